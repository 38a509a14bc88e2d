// MultiEffectImp over stand-in effects (probes with each effect's port counts): the chain it
// builds, the delay memory it hands over, the presets, the selected chain and the macro controls.

#include "tests/support/graph_script_fixture.h"

#include "modules/strumming/multi_effect_graph.h"
#include "engine/module_tree.h"

#include <gmock/gmock.h>

namespace graph_script_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Each creator gets a probe with the given input and output counts, so the graph wires real port
// numbers; for example standIn<25, 1> gives the selector one input per effect slot.
template <int Inputs, int Outputs>
module_record* standIn(const char* line)
{
    return createProbeWithPorts(line, Inputs, Outputs);
}

// The AutoWah stand-ins start with value 100 for parameter 1, so its control 1 has a base.
module_record* autoWahStandIn(const char* line)
{
    // A null record skips the preset value and is returned as it is.
    module_record* record = createProbeWithPorts(line, 1, 1);
    if (record)
        probeOf(record).values[1] = 100.0f;
    return record;
}

// One call the graph made to the delay creator, with the two buffers and the length it passed.
struct DelayCall {
    std::string line;
    float* left;
    float* right;
    std::int32_t length;
};
// Global so the plain creator function can reach it; it lives across tests, so every test that
// builds a graph clears it first.
std::vector<DelayCall> delayCalls;

// This creator alone receives the delay buffers and their length as arguments; it records them and
// still returns a probe with 3 inputs and 2 outputs.
module_record* delayStandIn(const char* line, float* left, float* right, std::int32_t length)
{
    delayCalls.push_back(DelayCall{line, left, right, length});
    return createProbeWithPorts(line, 3, 2);
}

// The graph calls these creators more than once, since its module list holds far more modules than
// there are creators.
MultiEffectCreators standIns()
{
    MultiEffectCreators creators;
    creators.stereoAudioIn = standIn<0, 2>;
    creators.transport = standIn<0, 3>;
    creators.pmSyncChorus = standIn<3, 2>;
    creators.syncPingPongDelay = delayStandIn;
    creators.phaser = standIn<3, 1>;
    creators.autoWah = autoWahStandIn;
    creators.autoWahMinus20Db = standIn<1, 1>;
    creators.wah = standIn<3, 1>;
    creators.distortion = standIn<1, 1>;
    creators.tremoloWithWaveMix = standIn<4, 2>;
    creators.effectEq3 = standIn<1, 1>;
    creators.distWaveshaperWithTone = standIn<1, 1>;
    creators.reverberator = standIn<2, 2>;
    creators.selector = standIn<25, 1>;
    creators.stereoAudioOut = standIn<2, 0>;
    return creators;
}

class MultiEffect : public ::testing::Test {
protected:
    void SetUp() override
    {
        delayCalls.clear();
        // No queues and a 44100 Hz rate; built() must hold, or every later expectation would touch
        // a half-built chain.
        effect = std::make_unique<MultiEffectImp>(standIns(), nullptr, nullptr, 44100);
        ASSERT_TRUE(effect->built());
    }

    // Modules are found by instance name; port numbers in the tests start at 1.
    module_record* named(const char* name) { return effect->moduleNamed(name); }
    Probe& probe(const char* name) { return probeOf(named(name)); }
    const float* out(const char* name, int n) { return module_get_output_buffer(named(name), n); }
    const float* in(const char* name, int n) { return module_get_input_buffer(named(name), n); }

    // Only output storage for two channels is supplied; no MIDI state and no input buffers are
    // passed.
    void runBlock(int frames = 64)
    {
        std::vector<float> left(static_cast<std::size_t>(frames));
        std::vector<float> right(static_cast<std::size_t>(frames));
        float* outputs[2] = {left.data(), right.data()};
        effect->processBlock(nullptr, outputs, frames, nullptr, 2);
    }

    std::unique_ptr<MultiEffectImp> effect;
};

// The lengths are powers of two: 2^20 up to 24000 Hz, 2^21 at 44100 and 48000, 2^22 at 96000, and
// one hertz more doubles it to 2^23.
TEST(MultiEffectMemory, DelayMemoryGrowsWithTheSampleRate)
{
    struct Case {
        int rate;
        std::int32_t length;
    };
    const Case cases[] = {{22050, 1048576}, {24000, 1048576}, {44100, 2097152}, {48000, 2097152},
                          {96000, 4194304}, {96001, 8388608}};
    for (const Case& c : cases)
        EXPECT_EQ(MultiEffectImp::delayMemoryLengthFor(c.rate), c.length) << c.rate;
}

// The root comes first, then input and clock, the 25 effects with any second voice right after its
// first, the two selector voices and the output.
TEST_F(MultiEffect, BuildsTheChainInItsOrder)
{
    std::vector<std::string> names;
    for (module_record* module : effect->moduleList())
        names.push_back(module->instance_name ? module->instance_name : "");
    EXPECT_THAT(names,
                ElementsAre("MultiEffect", "AudioIn", "Clock", "ChorusMono", "ChorusStereo", "FlangerMono",
                            "FlangerStereo", "Vibrato", "PingPongDelay", "DigitalDelay", "TapeDelay", "Phaser",
                            "Phaser_2", "AutoWah", "AutoWah_2", "LfoWah", "LfoWah_2", "LfoNotch", "LfoNotch_2",
                            "BrokenDistortion", "BrokenDistortion_2", "TremoloMono", "TremoloStereo", "AutoWah2",
                            "AutoWah2_2", "AutoWah3", "AutoWah3_2", "LfoWah2", "LfoWah2_2", "ThreeBandEq",
                            "ThreeBandEq_2", "Distortion2", "Distortion2_2", "Distortion3", "Distortion3_2",
                            "Distortion4", "Distortion4_2", "ClubReverb", "HallReverb", "LargeHallReverb",
                            "Selector", "Selector_2", "AudioOut"));
    // With every creator present, each of the kSlotCount slots holds a module.
    for (int slot = 0; slot < MultiEffectImp::kSlotCount; ++slot)
        EXPECT_NE(effect->effectSlot(slot), nullptr) << slot;
    // Second voices are listed, so they are saved with the graph.
    EXPECT_EQ(named("Phaser_2")->listed, 1);
    // A second voice names its first voice as master.
    EXPECT_EQ(named("Phaser_2")->master, named("Phaser"));
    // The init line holds the rate, 1024, the preset values and last the instance name.
    EXPECT_THAT(probe("Phaser").line, "44100 1024 550.0 0.5 0.0 0.0 Phaser");
    // The selector's init line carries its input count, 25.
    EXPECT_THAT(probe("Selector_2").line, "44100 1024 25 Selector_2");
}

TEST_F(MultiEffect, WiresEveryEffectBetweenInputAndSelector)
{
    // One-voice chorus: clock and both input channels; its two outputs reach the two selector voices.
    EXPECT_EQ(in("ChorusMono", 1), out("Clock", 1));
    EXPECT_EQ(in("ChorusMono", 2), out("AudioIn", 1));
    EXPECT_EQ(in("ChorusMono", 3), out("AudioIn", 2));
    // Selector input n + 1 takes slot n: the chorus (slot 0) reaches input 1, the phaser (slot 8)
    // input 9, LargeHallReverb (slot 24) input 25.
    EXPECT_EQ(in("Selector", 1), out("ChorusMono", 1));
    EXPECT_EQ(in("Selector_2", 1), out("ChorusMono", 2));
    // Two-voice phaser: the clock feeds both voices, each input channel its own voice.
    EXPECT_EQ(in("Phaser", 1), out("Clock", 1));
    // The second phaser voice reads clock output 3 on its input 2, not output 1.
    EXPECT_EQ(in("Phaser_2", 2), out("Clock", 3));
    EXPECT_EQ(in("Phaser", 3), out("AudioIn", 1));
    EXPECT_EQ(in("Phaser_2", 3), out("AudioIn", 2));
    EXPECT_EQ(in("Selector", 9), out("Phaser", 1));
    EXPECT_EQ(in("Selector_2", 9), out("Phaser_2", 1));
    // One-voice tremolo and reverb.
    EXPECT_EQ(in("TremoloMono", 2), out("Clock", 3));
    EXPECT_EQ(in("TremoloMono", 4), out("AudioIn", 2));
    EXPECT_EQ(in("ClubReverb", 2), out("AudioIn", 2));
    EXPECT_EQ(in("Selector_2", 25), out("LargeHallReverb", 2));
    // The selector voices reach the output's two channels.
    EXPECT_EQ(in("AudioOut", 1), out("Selector", 1));
    EXPECT_EQ(in("AudioOut", 2), out("Selector_2", 1));
}

TEST_F(MultiEffect, DelaysShareMemoryHandedOverThroughTheTypedCall)
{
    // PingPongDelay, DigitalDelay and TapeDelay each cause one creator call, and all three must
    // get the same pair of distinct, non-null buffers.
    ASSERT_EQ(delayCalls.size(), 3u);
    for (const DelayCall& call : delayCalls) {
        EXPECT_EQ(call.length, 2097152);
        EXPECT_EQ(call.left, delayCalls[0].left);
        EXPECT_EQ(call.right, delayCalls[0].right);
        EXPECT_NE(call.left, nullptr);
        EXPECT_NE(call.left, call.right);
    }
    // No address is written into the init line.
    EXPECT_EQ(delayCalls[0].line, "44100 1024 PingPongDelay");
    EXPECT_EQ(effect->delayMemoryLength(), 2097152);
    // Reading index 2097151 of the third call's buffer checks that the full length is there and
    // starts at zero.
    EXPECT_EQ(delayCalls[2].left[2097151], 0.0f);
    // Shutting down releases the memory, so the reported length drops to 0.
    effect->shutdown();
    EXPECT_EQ(effect->delayMemoryLength(), 0);
}

TEST_F(MultiEffect, LoadsThePresets)
{
    // Preset entries reach each probe as key and value text, compared here as exact strings.
    EXPECT_THAT(probe("ChorusStereo").loaded, Contains(Pair("spread", "0.826772")));
    EXPECT_THAT(probe("FlangerStereo").loaded, Contains(Pair("mode", "0")));
    EXPECT_THAT(probe("TapeDelay").loaded, Contains(Pair("cutoff", "500.0")));
    EXPECT_THAT(probe("Phaser_2").loaded, Contains(Pair("speed", "43")));
    EXPECT_THAT(probe("AutoWah3").loaded, Contains(Pair("filter_selector", "6")));
    EXPECT_THAT(probe("TremoloStereo").loaded, Contains(Pair("mono_stereo", "1")));
    EXPECT_THAT(probe("LargeHallReverb").loaded, Contains(Pair("diffusion", "-0.493307")));
    // ThreeBandEq gets no preset entries at all.
    EXPECT_TRUE(probe("ThreeBandEq").loaded.empty());
    // The clock gets exactly these two entries, in this order.
    EXPECT_THAT(probe("Clock").loaded, ElementsAre(Pair("tempo", "120"), Pair("sync_on_off", "1")));
    EXPECT_EQ(probe("ChorusMono").loaded.size(), 10u);
}

TEST_F(MultiEffect, RunsOnlyTheSelectedChain)
{
    struct Case {
        float slot;
        std::vector<const char*> running;
        std::vector<const char*> idle;
    };
    // The slot number goes to selector parameter 1; each case names modules that must run and
    // modules that must stay idle.
    const Case cases[] = {
        {0, {"ChorusMono"}, {"Phaser", "TremoloMono"}},
        {8, {"Phaser", "Phaser_2"}, {"ChorusMono", "TremoloMono"}},
        {13, {"TremoloMono"}, {"TremoloStereo", "Phaser", "Phaser_2"}},
    };
    for (const Case& c : cases) {
        // The root is skipped because it is not a probe.
        for (module_record* module : effect->moduleList())
            if (module != effect->rootModule())
                probeOf(module).frames.clear();
        effect->sendModuleParameter(effect->selector(), 1, c.slot);
        runBlock(64);
        // Input, clock, both selector voices and output run every block, whatever the slot.
        for (const char* name : {"AudioIn", "Clock", "Selector", "Selector_2", "AudioOut"})
            EXPECT_THAT(probe(name).frames, ElementsAre(64)) << name << " slot " << c.slot;
        for (const char* name : c.running)
            EXPECT_THAT(probe(name).frames, ElementsAre(64)) << name << " slot " << c.slot;
        // Modules of other slots must not be processed at all, not even for zero frames.
        for (const char* name : c.idle)
            EXPECT_TRUE(probe(name).frames.empty()) << name << " slot " << c.slot;
    }
}

TEST_F(MultiEffect, ControlsScaleAroundThePresetValue)
{
    // The base of control 1 in slot 9 is parameter 1's preset value, the 100 set by
    // autoWahStandIn.
    EXPECT_FLOAT_EQ(effect->controlBase(1, 9), 100.0f);
    struct Case {
        float control;
        float value;
    };
    // Below 1 the control scales the base (0.5 gives 50), 1 gives the base, and above 1 it moves
    // from the base toward 127: 1.5 gives 100 + 0.5 × (127 − 100) = 113.5, and 2 gives 127.
    const Case cases[] = {{2.0f, 127.0f}, {0.0f, 0.0f}, {1.0f, 100.0f}, {0.5f, 50.0f}, {1.5f, 113.5f}};
    for (const Case& c : cases) {
        // Slot 9 is AutoWah, and both of its voices must get the value.
        effect->applyEffectParam1(9, c.control);
        EXPECT_FLOAT_EQ(probe("AutoWah").values.at(1), c.value) << c.control;
        EXPECT_FLOAT_EQ(probe("AutoWah_2").values.at(1), c.value) << c.control;
    }
    // The third control acts on parameter 4, whose base is 0, so 2.0 reaches 127.
    effect->applyEffectParam3(9, 2.0f);
    EXPECT_FLOAT_EQ(probe("AutoWah").values.at(4), 0.0f + 127.0f);

    // AutoWah has no sync parameter; the phaser's is 7.
    const std::size_t before = probe("AutoWah").values.size();
    // Without a sync parameter no value is written, so the count of values stays the same.
    effect->applyEffectSync(9, 3.0f);
    EXPECT_EQ(probe("AutoWah").values.size(), before);
    effect->applyEffectSync(8, 3.0f);
    EXPECT_FLOAT_EQ(probe("Phaser").values.at(7), 3.0f);
    EXPECT_FLOAT_EQ(probe("Phaser_2").values.at(7), 3.0f);
    // Slots outside the chain change nothing.
    effect->applyEffectParam1(25, 1.0f);
    effect->applyEffectParam2(-1, 1.0f);
    effect->applyEffectSync(99, 1.0f);
    // Reading through a null module gives 0.
    EXPECT_EQ(effect->getModuleParameter(nullptr, 1), 0.0f);
}

TEST_F(MultiEffect, ResetsOneEffectWithItsSecondVoice)
{
    const int phaser = probe("Phaser").resets;
    const int phaser2 = probe("Phaser_2").resets;
    const int chorus = probe("ChorusMono").resets;
    // Resetting slot 8 resets both phaser voices once each and leaves other slots alone.
    effect->resetEffect(8);
    EXPECT_EQ(probe("Phaser").resets, phaser + 1);
    EXPECT_EQ(probe("Phaser_2").resets, phaser2 + 1);
    EXPECT_EQ(probe("ChorusMono").resets, chorus);
    // A reset of slot 25, past the last slot, must not fail.
    effect->resetEffect(25);
}

TEST(MultiEffectMissing, AMissingConstructorLeavesItsSlotsEmpty)
{
    delayCalls.clear();
    MultiEffectCreators creators = standIns();
    // Without these two creators the delay slots 5 to 7 and the reverb slots 22 to 24 stay empty,
    // and every per-slot call on them must do nothing.
    creators.reverberator = nullptr;
    creators.syncPingPongDelay = nullptr;
    MultiEffectImp effect(creators, nullptr, nullptr, 44100);
    ASSERT_TRUE(effect.built());
    for (int slot : {5, 6, 7, 22, 23, 24}) {
        EXPECT_EQ(effect.effectSlot(slot), nullptr) << slot;
        effect.applyEffectParam1(slot, 1.0f);
        effect.applyEffectSync(slot, 1.0f);
        effect.resetEffect(slot);
    }
    // Parameter 22 and then a selection of slot 22, a missing reverb, are sent to the selector;
    // the block must still reach the output.
    effect.sendModuleParameter(effect.selector(), 22, 22.0f);
    effect.sendModuleParameter(effect.selector(), 1, 22.0f);
    std::vector<float> left(32);
    std::vector<float> right(32);
    float* outputs[2] = {left.data(), right.data()};
    effect.processBlock(nullptr, outputs, 32, nullptr, 2);
    EXPECT_THAT(probeOf(effect.audioOut()).frames, ElementsAre(32));
}

} // namespace
} // namespace graph_script_test
