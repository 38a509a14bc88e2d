// The nano-DSP synth wrapper: twelve controls with their ranges and clamps, the host transport on
// the object's controls, sub-blocks of about a millisecond that add up to the whole block; and
// the DSP interface module hosting it: "Param" parameters, output floats, the ramped "Volume" and
// its bypass modes.

#include "modules/nano_dsp/nano_dsp_synth_wrapper.h"
#include "modules/nano_dsp/nano_object.h"
#include "modules/generic/dsp_interface_module.h"
#include "synth/sub_synth.h"
#include "tests/support/midi_rig.h"

#include "engine/host_listener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace fake {

// A processor that records its calls: the length of each and what its restart control held.
struct Processor {
    // The fake reads its input through these two pointers. The sub-block test expects each call's
    // output to match the host input at the same offset, so the wrapper must repoint them for
    // every slice. tonkelPrepare starts both at the default buffer.
    const float* input1 = nullptr;
    const float* input2 = nullptr;
    // process writes only the first n frames of these capacity-sized buffers. The tests expect
    // exactly those frames to appear in the host output at the sub-block's offset.
    float output1[nano::kBlockCapacity] = {};
    float output2[nano::kBlockCapacity] = {};
    // Twelve slots, laid out like the real object's. Slot 11 is the restart control, and slots 8
    // to 10 receive the host transport in the transport test.
    nano::NanoControl controls[12];
    nano::NanoOutputValue limiterActiveOut{"kLimiterActive", 0.0f};
    nano::NanoOutputValue limiterClipOut{"kLimiterClip", 0.0f};
    // One entry per process call, in call order. The sub-block test compares this against the
    // expected slicing of each block.
    std::vector<std::uint32_t> lengths;
    // The restart control's target as it stood at the start of each call. A pulse shows up as 1 in
    // the first entry only.
    std::vector<float> restarts;
    // Set by tonkelPrepare, so the sample-rate test can tell a rebuilt processor from the one it
    // replaced.
    float preparedRate = 0.0f;
    // Only counts calls. The same-rate test expects exactly one.
    int snaps = 0;

    // Clears all twelve controls to blank names. tonkelPrepare then configures them, the same
    // reset-then-prepare order the by-hand run below uses on the real object.
    void reset()
    {
        for (nano::NanoControl& c : controls)
            nano::nanoInitControl(c, "");
    }
    void snapControls() { ++snaps; }
    // Records the length and the restart value, then writes left doubled and right negated. Every
    // output sample can therefore be checked against its own input, whatever the sub-block
    // boundaries were.
    void process(std::uint32_t n)
    {
        lengths.push_back(n);
        restarts.push_back(controls[11].target);
        for (std::uint32_t i = 0; i < n; ++i) {
            output1[i] = 2.0f * input1[i];
            output2[i] = -input2[i];
        }
    }
};

// Same signature as nano::tonkelPrepare, applied to the fake.
void tonkelPrepare(Processor& p, float rate)
{
    p.preparedRate = rate;
    // An indexed control (mode 1) with range 0 to 2 and start 1. The host value 3 becomes target 2
    // in the parameter test.
    nano::nanoSetup(p.controls[0], "kIndexed", 0.0f, 2.0f, 1, 1.0f);
    // A timed ramp (mode 6) over 4 calls. The rate is distance over time, so moving from 2 to 6
    // gives rate 1.
    nano::nanoSetup(p.controls[1], "kRamped", 0.0f, 10.0f, 6, 2.0f);
    p.controls[1].time = 4.0f;
    // Controls 2 to 10 get a wide plain range of ±1e6. This lets the test reach both clamp ends:
    // 5e6 goes to 1e6, and NaN is expected to land on -1e6.
    for (int i = 2; i < 11; ++i)
        nano::nanoSetup(p.controls[i], "kPlain", -1.0e6f, 1.0e6f, 0, 0.5f);
    nano::nanoSetup(p.controls[11], "kRestart", 0.0f, 1.0f, 1, 0.0f);
    // Both inputs start at the default buffer, so a call made before any slicing still has
    // something to read.
    p.input1 = p.input2 = nano::nanoDefaultBuffer();
}

} // namespace fake

namespace {

using FakeWrapper = NanoDSPSynthWrapper<fake::Processor>;
using NanoWrapper = NanoDSPSynthWrapper<nano::NanoObject>;

// Host-shaped stereo buffers. Outputs are prefilled with 9, so any frame the wrapper leaves
// unwritten fails the exact comparisons.
struct Block {
    std::vector<float> inLeft, inRight, outLeft, outRight;
    float* in[2];
    float* out[2];
    explicit Block(int frames)
        : inLeft(frames), inRight(frames), outLeft(frames, 9.0f), outRight(frames, 9.0f),
          in{inLeft.data(), inRight.data()}, out{outLeft.data(), outRight.data()}
    {
        // Different amplitudes and frequencies per channel, so a swapped or shifted channel cannot
        // pass.
        for (int i = 0; i < frames; ++i) {
            inLeft[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));
            inRight[i] = 0.3f * std::sin(0.031f * static_cast<float>(i));
        }
    }
};

// No MIDI buffers, two input and two output channels, and one block of the Block's length. Returns
// the wrapper's status: 1 when processed, 0 without a processor or with a null buffer array.
int run(OrvDSPInterface& dsp, Block& b, const TransportInfo* transport = nullptr)
{
    return dsp.process(nullptr, nullptr, b.in, b.out, static_cast<int>(b.inLeft.size()), 2, 2, transport);
}

} // namespace

TEST(NanoDSPSynthWrapper, TwelveControlsWithTheObjectsRangesStartTheParameterMirror)
{
    struct Expected {
        const char* name;
        float minimum, maximum, start;
        std::int32_t mode;
    };
    // Listed in the object's control order. minimum, maximum and mode are the object's own; start
    // is what getParameter reports right after initialize.
    const Expected expected[12] = {
        {"kTonkelType", 0.0f, 2.0f, 1.0f, 1},          {"kTonkelPitch", 20.0f, 4000.0f, 261.62558f, 0},
        {"kTonkelMaterial", -3.0f, 0.5f, -1.0f, 0},    {"kTonkelPosition", 0.05f, 0.5f, 0.25f, 0},
        {"kTonkelTone", -1.0f, 1.0f, 0.0f, 0},         {"kTonkelDecay", 0.005f, 5.0f, 0.005f, 0},
        {"kTonkelMix", -1.0f, 1.0f, 0.0f, 0},          {"kTonkelBypass", 0.0f, 1.0f, 0.0f, 1},
        {"kSyncTempo", 0.0f, 100000.0f, 120.0f, 0},    {"kSyncPlaying", 0.0f, 1.0f, 0.0f, 1},
        {"kSyncPlayingPosition", -8388608.0f, 8388608.0f, 1.0f, 0}, {"kSyncReset", 0.0f, 1.0f, 0.0f, 1},
    };
    NanoWrapper w;
    EXPECT_EQ(w.initialize(44100.0f), 1);
    EXPECT_EQ(w.getParameterCount(), 12u);
    // Eight of the twelve are automatable: the Tonkel controls, not the four Sync controls that
    // the transport feeds.
    EXPECT_EQ(w.getAutomatableParameterCount(), 8u);
    // Two output floats, matching the object's two output values.
    EXPECT_EQ(w.getOutputFloatCount(), 2u);
    for (int i = 0; i < 12; ++i) {
        const nano::NanoControl& c = w.object->controls[i];
        EXPECT_STREQ(c.name, expected[i].name);
        EXPECT_EQ(c.minimum, expected[i].minimum) << expected[i].name;
        EXPECT_EQ(c.maximum, expected[i].maximum) << expected[i].name;
        EXPECT_EQ(c.mode, expected[i].mode) << expected[i].name;
        EXPECT_EQ(w.getParameter(static_cast<std::uint64_t>(i)), expected[i].start) << expected[i].name;
    }
    // Index 12 is one past the end: it reads 0, and the following set is expected to change
    // nothing.
    EXPECT_EQ(w.getParameter(12), 0.0f);
    w.setParameter(12, 5.0f);  // ignored
    // No block has run yet, so output 0 is still 0. Index 2 is past the two outputs and also reads
    // 0.
    EXPECT_EQ(w.getOutputFloat(0), 0.0f);
    EXPECT_EQ(w.getOutputFloat(2), 0.0f);
    EXPECT_EQ(w.specialRequest(4, nullptr, nullptr), 0);
}

TEST(NanoDSPSynthWrapper, HostParametersReachTheirControlsClampedIndexedFromOneAndRamped)
{
    FakeWrapper w;
    w.initialize(44100.0f);
    Block b(44);
    w.setParameter(0, 3.0f);   // an index control takes the value minus 1
    w.setParameter(1, 6.0f);   // a ramped control takes 4 calls for any distance
    w.setParameter(2, 5.0e6f); // clamped to its maximum
    w.setParameter(8, 77.0f);  // stored, but feeds no control
    // The values are checked only after a processed block; that is where the tests see the mirror
    // reach the controls.
    run(w, b);
    EXPECT_EQ(w.object->controls[0].target, 2.0f);
    EXPECT_EQ(w.object->controls[1].target, 6.0f);
    EXPECT_EQ(w.object->controls[1].rate, 1.0f);  // |2 - 6| / 4
    EXPECT_EQ(w.object->controls[2].target, 1.0e6f);
    // Parameter 8 holds 77, but control 8 keeps its tonkelPrepare start of 0.5. This slot is fed
    // by the transport, not by the mirror.
    EXPECT_EQ(w.object->controls[8].target, 0.5f);
    EXPECT_EQ(w.getParameter(8), 77.0f);
    // 4 minus 1 is 3, which clamps to the maximum 2, so the target stays where it was.
    w.setParameter(0, 4.0f);
    // NaN is expected to land on the minimum, -1e6, rather than reach the target.
    w.setParameter(2, std::numeric_limits<float>::quiet_NaN());
    run(w, b);
    EXPECT_EQ(w.object->controls[0].target, 2.0f);
    EXPECT_EQ(w.object->controls[2].target, -1.0e6f);

    // The object's own index control: "Type" 3 is kTonkelType 2, 4 clamps to 2 as well.
    NanoWrapper n;
    n.initialize(44100.0f);
    n.setParameter(0, 3.0f);
    // 10 is below kTonkelPitch's minimum of 20, so the target is clamped up to 20.
    n.setParameter(1, 10.0f);
    Block nb(44);
    run(n, nb);
    EXPECT_EQ(n.object->controls[nano::kTonkelType].target, 2.0f);
    EXPECT_EQ(n.object->controls[nano::kTonkelPitch].target, 20.0f);
}

TEST(NanoDSPSynthWrapper, SubBlocksShareTheBlockEvenlyAtAboutOneMillisecond)
{
    struct Case {
        float rate;
        int frames;
        std::vector<std::uint32_t> lengths;
    };
    // The cases follow count = ceil(frames / ms), length = ceil(frames / count), with the
    // remainder in the last slice. At 44100 Hz with 512 frames: ceil(512/44.1) = 12 slices,
    // ceil(512/12) = 43, and 512 − 11·43 = 39. At 48000 Hz: 11 slices of 47, and 512 − 470 = 42.
    // With 45 frames at 44100 Hz: 2 slices, 23 and 22.
    const Case cases[] = {
        {44100.0f, 512, {43, 43, 43, 43, 43, 43, 43, 43, 43, 43, 43, 39}},
        {48000.0f, 512, {47, 47, 47, 47, 47, 47, 47, 47, 47, 47, 42}},
        {48000.0f, 96, {48, 48}},
        {44100.0f, 44, {44}},
        {44100.0f, 45, {23, 22}},
        {44100.0f, 0, {}},
        {500.0f, 3, {1, 1, 1}},               // below 1 kHz: one frame per sub-block
        {1.0e6f, 512, {256, 256}},            // a millisecond beyond the buffers: the buffer length
    };
    for (const Case& c : cases) {
        FakeWrapper w;
        w.initialize(c.rate);
        Block b(c.frames);
        // Status 1 is expected even for zero frames, which make no process call.
        EXPECT_EQ(run(w, b), 1);
        EXPECT_EQ(w.object->lengths, c.lengths) << c.rate << " Hz, " << c.frames << " frames";
        // Every frame is checked, so each slice must have been written back at its own offset.
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_EQ(b.outLeft[i], 2.0f * b.inLeft[i]) << i;
            ASSERT_EQ(b.outRight[i], -b.inRight[i]) << i;
        }
    }
}

TEST(NanoDSPSynthWrapper, AWholeBlockRendersAsTheObjectRunOverItsSubBlocks)
{
    NanoWrapper w;
    w.initialize(44100.0f);
    w.setParameter(nano::kTonkelMix, 0.5f);
    // A second, independent object driven by hand. The wrapper's output must equal it bit for bit.
    auto object = std::make_unique<nano::NanoObject>();
    object->reset();
    nano::tonkelPrepare(*object, 44100.0f);
    // Starts the reference controls from the wrapper's mirror values, before any block runs.
    for (int i = 0; i < 12; ++i)
        nano::nanoLink(object->controls[i], w.getParameter(static_cast<std::uint64_t>(i)));
    // Twenty blocks, so glides and filter state carried across blocks must match as well.
    for (int block = 0; block < 20; ++block) {
        Block b(512);
        run(w, b);
        // By hand: the mirror onto the first eight controls, then 11 slices of 43 and one of 39.
        for (int i = 0; i < 8; ++i) {
            nano::NanoControl& c = object->controls[i];
            // Indexed (mode 1) controls take the mirror minus one, the wrapper's count-from-one
            // rule. Other controls take the mirror value unchanged.
            nano::nanoLink(c, c.mode == 1 ? w.getParameter(static_cast<std::uint64_t>(i)) - 1.0f
                                          : w.getParameter(static_cast<std::uint64_t>(i)));
        }
        std::vector<float> left(512), right(512);
        for (std::uint32_t done = 0; done < 512;) {
            // done passes 11·43 = 473 after the eleventh slice, so the twelfth is 39 and done ends
            // exactly at 512.
            const std::uint32_t n = done < 11 * 43 ? 43 : 39;
            object->input1 = b.inLeft.data() + done;
            object->input2 = b.inRight.data() + done;
            object->process(n);
            std::memcpy(left.data() + done, object->output1, n * sizeof(float));
            std::memcpy(right.data() + done, object->output2, n * sizeof(float));
            done += n;
        }
        // Exact equality: the wrapper must feed the same slices, in the same order, with the same
        // control values.
        ASSERT_EQ(b.outLeft, left) << "block " << block;
        ASSERT_EQ(b.outRight, right) << "block " << block;
    }
}

TEST(NanoDSPSynthWrapper, TheTransportDrivesTheSyncControlsAndARestartPulsesTheFirstSubBlock)
{
    FakeWrapper w;
    w.initialize(44100.0f);
    // At 44100 Hz, 128 frames give ceil(128/44.1) = 3 slices of 43, 43 and 42.
    Block b(128);  // three sub-blocks
    // Clears the record, runs one block, and returns the restart value the fake saw at the start
    // of each slice.
    const auto restarts = [&w, &b](const TransportInfo* t) {
        w.object->restarts.clear();
        run(w, b, t);
        return w.object->restarts;
    };
    const std::vector<float> pulse = {1.0f, 0.0f, 0.0f};
    const std::vector<float> none = {0.0f, 0.0f, 0.0f};
    // The field order is read off the checks below: playing flag 0, position 4, tempo 100. They
    // land on controls 9, 10 and 8.
    TransportInfo stopped{0, 4.0, 100.0};
    EXPECT_EQ(restarts(&stopped), none);
    EXPECT_EQ(w.object->controls[8].target, 100.0f);
    EXPECT_EQ(w.object->controls[9].target, 0.0f);
    EXPECT_EQ(w.object->controls[10].target, 4.0f);
    TransportInfo playing{1, 4.0, 90.0};
    // Going from stopped to playing raises the restart control for the first slice only, and it is
    // back at 0 after the block.
    EXPECT_EQ(restarts(&playing), pulse);  // play pressed
    EXPECT_EQ(w.object->controls[9].target, 1.0f);
    EXPECT_EQ(w.object->controls[11].target, 0.0f);
    playing.position = 5.0;
    // Moving forward from 4 to 5 while playing gives no pulse.
    EXPECT_EQ(restarts(&playing), none);
    playing.position = 2.0;
    EXPECT_EQ(restarts(&playing), pulse);  // a jump back while playing
    // Without transport info no pulse is sent, and the sync controls keep their last values, so
    // the position stays 2.
    EXPECT_EQ(restarts(nullptr), none);    // no transport: nothing changes
    EXPECT_EQ(w.object->controls[10].target, 2.0f);
}

TEST(NanoDSPSynthWrapper, ASampleRateChangeRebuildsTheProcessorAndTheSameRateSnapsIt)
{
    FakeWrapper w;
    Block b(16);
    // Before initialize there is no processor, so process returns 0.
    EXPECT_EQ(run(w, b), 0);  // no processor before initialize
    // A rate change with no processor does not create one.
    w.setSampleRate(48000.0f);
    EXPECT_EQ(w.object, nullptr);
    w.initialize(44100.0f);
    w.setParameter(2, 7.0f);
    run(w, b);
    fake::Processor* first = w.object.get();
    // Disturbs current so the same-rate call's effect on it can be observed.
    w.object->controls[2].current = 3.0f;
    // The same rate keeps the processor, calls snapControls once, and is expected to leave current
    // at the mirrored 7 again.
    w.setSampleRate(44100.0f);
    EXPECT_EQ(w.object.get(), first);
    EXPECT_EQ(w.object->snaps, 1);
    EXPECT_EQ(w.object->controls[2].current, 7.0f);
    // A different rate builds a new processor, prepared at 96000, with the mirror values applied
    // to it again.
    w.setSampleRate(96000.0f);
    EXPECT_NE(w.object, nullptr);
    EXPECT_EQ(w.object->preparedRate, 96000.0f);
    EXPECT_EQ(w.object->controls[2].target, 7.0f);  // the mirror carried over
    EXPECT_EQ(w.object->controls[0].target, 1.0f);
    float* none[2] = {nullptr, nullptr};
    // A null input or output array makes process return 0.
    EXPECT_EQ(w.process(nullptr, nullptr, nullptr, b.out, 16, 2, 2, nullptr), 0);
    EXPECT_EQ(w.process(nullptr, nullptr, b.in, nullptr, 16, 2, 2, nullptr), 0);
    EXPECT_EQ(w.process(nullptr, nullptr, none, b.out, 16, 2, 2, nullptr), 1);  // silent inputs
    w.terminate();
    EXPECT_EQ(w.object, nullptr);
}

// --- the DSP interface module hosting a synth interface ---

namespace {

// A synth that writes a constant into both outputs and counts its resets.
class ConstantSynth : public OrvDSPInterface {
public:
    // The constant written to both outputs on every call, whatever the input.
    float level = 1.0f;
    int resets = 0;
    float lastParameter[3] = {};
    std::uint64_t getParameterCount() override { return 3; }
    // Distinct per index (10, 11, 12), so a mismatched parameter mapping shows up.
    float getParameter(std::uint64_t i) override { return 10.0f + static_cast<float>(i); }
    void setParameter(std::uint64_t i, float v) override { lastParameter[i] = v; }
    std::uint64_t getOutputFloatCount() override { return 2; }
    // Fixed output floats, so the posted messages can be matched by value.
    float getOutputFloat(std::uint64_t i) override { return i == 0 ? 0.25f : 0.75f; }
    // Counts as a reset. The bypass test expects exactly one when the bypass is entered.
    void setSampleRate(float) override { ++resets; }
    int process(CMidiEventBuffer*, CMidiEventBuffer*, float**, float** outputs, int frames, int, int,
                const TransportInfo*) override
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                outputs[c][i] = level;
        return 1;
    }
};

OrvDSPInterface* createConstant(const char*, lua_State*, CTypeRepository*)
{
    return new ConstantSynth();
}

// Initializes the wrapper at 44100 Hz before handing it to the host module.
OrvDSPInterface* createNano(const char*, lua_State*, CTypeRepository*)
{
    auto* w = new NanoWrapper();
    w->initialize(44100.0f);
    return w;
}

// Pairs with both factories. The host is handed this function through SubSynthSetup.
void destroySynth(OrvDSPInterface* synth)
{
    delete synth;
}

struct MessageRecorder : OrvGuiQueueWriter {
    std::vector<std::pair<int, float>> floats;
    // Keeps the code and float value of every posted message, in posting order.
    void postMessage(const OrvGuiMessage& m) override { floats.emplace_back(m.code, m.float_value); }
};

using HostRig = MidiRig<OrvDSPInterfaceModule>;

// Walks the record's linked parameter list in order, producing "name#id" for each entry.
std::vector<std::string> parameterNames(module_record* record)
{
    std::vector<std::string> names;
    for (parameter_node* node = record->parameters->first; node; node = node->next)
        names.push_back(std::string(node->parameter->getName()) + "#" + std::to_string(node->parameter->getId()));
    return names;
}

void setVolume(HostRig& rig, float value)
{
    // Parameter 0 of the host module is Volume.
    rig.set(0, value);
}

} // namespace

TEST(OrvDSPInterfaceModule, AnInstalledInterfaceShowsItsParametersAsParamNumbersAndItsOutputFloats)
{
    HostRig rig("", 44100, 64);
    // Before any interface is installed, Volume is the only parameter.
    EXPECT_EQ(parameterNames(rig.record()), (std::vector<std::string>{"Volume#0"}));
    SubSynthSetup setup{createNano, destroySynth, "", nullptr, nullptr};
    // Request 17 with the setup installs the interface and returns 1.
    EXPECT_EQ(rig.dispatch(17, &setup), 1);
    const std::vector<std::string> names = parameterNames(rig.record());
    // Volume plus the twelve interface parameters. The loop below uses find, so it does not depend
    // on the list order.
    ASSERT_EQ(names.size(), 13u);
    for (int i = 1; i <= 12; ++i)
        EXPECT_NE(std::find(names.begin(), names.end(), "Param" + std::to_string(i) + "#" + std::to_string(i)),
                  names.end())
            << i;
    OrvDSPInterfaceModule& host = rig.module();
    EXPECT_EQ(host.params[1]->getValue(), 261.62558f);
    OrvDSPInterface* first = host.dsp;
    // A second install request keeps the existing interface rather than creating another.
    EXPECT_EQ(rig.dispatch(17, &setup), 1);
    EXPECT_EQ(host.dsp, first);  // created once

    rig.set(2, 440.0f);  // "Param2": the interface's parameter 1
    EXPECT_EQ(host.dsp->getParameter(1), 440.0f);

    MessageRecorder listener;
    // The listener is attached for one 64-frame run only. Exactly two messages are expected: codes
    // 10000 and 10001, carrying the interface's output floats 0 and 1.
    rig.record()->listener = &listener;
    rig.run(64);
    rig.record()->listener = nullptr;
    EXPECT_EQ(listener.floats, (std::vector<std::pair<int, float>>{{10000, host.dsp->getOutputFloat(0)},
                                                                   {10001, host.dsp->getOutputFloat(1)}}));
    for (int c : {8, 17, 18})
        EXPECT_EQ(rig.canDo(c), 1) << c;
    EXPECT_EQ(rig.canDo(19), 0);
}

// The ramp is 4,410 samples long; block lengths that divide it and ones that do not (so that the
// ramp ends inside a block) must all fade without a step.
class OrvDSPInterfaceModuleBypass : public ::testing::TestWithParam<int> {};

TEST_P(OrvDSPInterfaceModuleBypass, TheVolumeRampsTheBypassInAndOutOverATenthOfASecondWithoutAStep)
{
    const int frames = GetParam();
    // Enough blocks to cover the 4410-sample ramp twice, plus two. With 64 frames that is 68 + 2 =
    // 70 blocks, or 4480 samples. With 1000 frames it is 8 + 2 = 10 blocks.
    const int blocks = 2 * 4410 / frames + 2;
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "pass-through");
        HostRig rig("", 44100, frames);
        SubSynthSetup setup{createConstant, destroySynth, "", nullptr, nullptr};
        rig.dispatch(17, &setup);
        if (!silent) {
            // Selects the pass-through bypass. The silent case keeps the default.
            EXPECT_EQ(rig.dispatch(18, "passthrough_bypass"), 1);
        }
        // In both modes this request is expected to return 0.
        EXPECT_EQ(rig.dispatch(18, "bypass"), 0);
        auto& synth = *static_cast<ConstantSynth*>(rig.module().dsp);
        // The dry input is 0.5 on channel 1. The pass-through bypass ends at this level.
        std::fill(rig.audioIn(1).begin(), rig.audioIn(1).end(), 0.5f);
        // Volume 0 starts the fade from the synth's output to the bypass.
        setVolume(rig, 0.0f);
        std::vector<float> out;
        for (int block = 0; block < blocks; ++block) {
            rig.run(frames);
            out.insert(out.end(), rig.audioOut(1).begin(), rig.audioOut(1).end());
        }
        // The synth gives 1 and the dry input 0.5: a straight line over 4410 samples, then the bypass.
        const float from = 1.0f;
        const float to = silent ? 0.0f : 0.5f;
        float largestStep = 0.0f;
        for (std::size_t i = 1; i < out.size(); ++i)
            largestStep = std::max(largestStep, std::fabs(out[i] - out[i - 1]));
        // No sample moves by more than twice the ramp's step (the last step also takes up the
        // rounding the 4410 single-precision additions gathered).
        EXPECT_LE(largestStep, 2.0f * std::fabs(from - to) / 4410.0f);
        EXPECT_NEAR(out[0], from, 1e-3f);
        // From sample 4410 on, the output must equal the bypass value exactly, whatever the block
        // length.
        for (std::size_t i = 4410; i < out.size(); ++i)
            ASSERT_EQ(out[i], to) << "sample " << i << ": the bypass plays from the ramp's end";
        EXPECT_EQ(synth.resets, 1) << "entering the bypass resets the interface once";

        // Back up: the synth runs again and the ramp rises the same way.
        setVolume(rig, 1.0f);
        out.clear();
        for (int block = 0; block < blocks; ++block) {
            rig.run(frames);
            out.insert(out.end(), rig.audioOut(1).begin(), rig.audioOut(1).end());
        }
        largestStep = 0.0f;
        for (std::size_t i = 1; i < out.size(); ++i)
            largestStep = std::max(largestStep, std::fabs(out[i] - out[i - 1]));
        // Same bound on the way back up. From sample 4410 the synth's 1 must come through
        // unchanged.
        EXPECT_LE(largestStep, 2.0f * std::fabs(from - to) / 4410.0f);
        for (std::size_t i = 4410; i < out.size(); ++i)
            ASSERT_EQ(out[i], from) << "sample " << i;
    }
}

// 441 divides 4410 ten times. With 64, 512 and 1000 the ramp ends inside a block. The test names
// become "Blocks64" and so on.
INSTANTIATE_TEST_SUITE_P(BlockLengths, OrvDSPInterfaceModuleBypass, ::testing::Values(64, 441, 512, 1000),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Blocks" + std::to_string(info.param);
                         });
