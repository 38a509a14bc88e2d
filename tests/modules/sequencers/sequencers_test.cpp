// The pattern sequencers: the checks every module type passes (created by type id, any block
// length, text round trip, parameters swept and not-a-number values, refused init lines), then the
// transport: play modes as step tables, swing, a single pass, values of the CV type, and the
// packed state text read from hostile input.

#include "tests/support/module_harness.h"
#include "tests/support/graph_script_fixture.h"

#include "modules/module_types.h"
#include "modules/sequencers/sequencers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One row of the type table: the type id passed to the creator, how many output ports the module
// must report, and the type-specific parameter ids that the sweep and round-trip tests set beside
// the common ones.
struct SequencerType {
    const char* id;
    int outputs;
    std::vector<int> parameters;  // type parameters to sweep beside the common ones
};

// Each type's step ids to sweep: the first and last of a band, or its first alone.
const std::vector<int> kCvSteps = {sequencer_cv::kSampleRateId,        sequencer_cv::kFirstStepValueId,
                                   sequencer_cv::kFirstStepValueId + 15, sequencer_cv::kFirstLastStepId,
                                   sequencer_cv::kFirstLastStepId + 15,  sequencer_cv::kSmoothId};
const std::vector<int> kDgSteps = {sequencer_dg::kFirstGate1Id,  sequencer_dg::kFirstGate2Id,
                                   sequencer_dg::kFirstDelay1Id, sequencer_dg::kFirstDelay2Id,
                                   sequencer_dg::kFirstLastStepId, sequencer_dg::kFirstLastStepId + 15};
const std::vector<int> kSgSteps = {sequencer_sg::kFirstGateId, sequencer_sg::kFirstGateId + 15};
// The multi sequencer sweeps note, velocity, delay, slide and gate bands at their first id. Only
// the note and last-step bands also get their last id (first + 15).
const std::vector<int> kMultiSteps = {sequencer::kPitchDisplayId,      sequencer::kFirstStepNoteId,
                                      sequencer::kFirstStepNoteId + 15, sequencer::kFirstStepVelocityId,
                                      sequencer::kFirstStepDelayId,     sequencer::kFirstStepSlideId,
                                      sequencer::kFirstStepGateId,      sequencer::kFirstLastStepId,
                                      sequencer::kFirstLastStepId + 15};

// The step ids followed by the song ids, with the type's own choice of the editor's buttons.
std::vector<int> withSongs(std::vector<int> ids, std::initializer_list<int> buttons)
{
    // Mode and restart entry always come first, then the type's own editor buttons, then the
    // shared song-table ids. The result stays a flat list, so the sweep and round-trip tests treat
    // song ids like any other parameter.
    ids.insert(ids.end(), {sequencer::kModeId, sequencer::kRestartEntryId});
    ids.insert(ids.end(), buttons);
    ids.insert(ids.end(), {sequencer::kViewOffsetId, sequencer::kSongId, sequencer::kFirstRowPatternId,
                           sequencer::kFirstRowMarkerId, sequencer::kFirstRowLoopCountId, sequencer::kFirstRowRepeatsId,
                           sequencer::kFirstRowPlayModeChangeId});
    return ids;
}

// Built once as a function-local static and returned by reference. Both parameterised suites
// instantiate from the same seven rows, so the output counts checked by the family tests and the
// graph tests cannot drift apart.
const std::vector<SequencerType>& sequencerTypes()
{
    static const std::vector<SequencerType> types = {
        {"sequencer_cv", 5, kCvSteps},
        {"sequencer_dg", 5, kDgSteps},
        {"sequencer_sg", 4, kSgSteps},
        {"sequencer_cv_s", 4,
         withSongs(kCvSteps, {sequencer::kViewDownId, sequencer::kInsertEntryId, sequencer::kDeleteEntryId})},
        {"sequencer_dg_s", 5,
         withSongs(kDgSteps, {sequencer::kViewDownId, sequencer::kInsertEntryId, sequencer::kDeleteEntryId})},
        {"sequencer", 7, withSongs(kMultiSteps, {sequencer::kInsertEntryId})},
        {"sequencer_sg_s", 4,
         withSongs(kSgSteps, {sequencer::kViewUpId, sequencer::kInsertEntryId, sequencer::kDeleteEntryId})},
    };
    return types;
}

// Returns null both for an unknown type id and when the creator refuses the init line; the refusal
// tests rely on the second case. The default line is what every test here uses unless it passes
// its own.
module_record* create(const char* id, const char* line = "48000 64 seq")
{
    ModuleCreator creator = module_types::findCreator(id);
    return creator ? creator(line) : nullptr;
}

// Transport and pattern ids shared by every sequencer type. The sweep applies these before the
// type-specific list.
const std::vector<int> kCommon = {sequencer::kPlayPauseId,  sequencer::kStopId,      sequencer::kTempoCoarseId,
                                  sequencer::kTempoFineId,  sequencer::kSwingId,     sequencer::kPlayModeId,
                                  sequencer::kReshuffleId,  sequencer::kClockSourceId, sequencer::kOnceId,
                                  sequencer::kPatternId};

class SequencerFamily : public testing::TestWithParam<SequencerType> {};

// Each type reports three inputs; the output count comes from the table row.
TEST_P(SequencerFamily, IsCreatedByTypeIdWithItsPorts)
{
    ModuleHarness h(create(GetParam().id));
    ASSERT_TRUE(h);
    EXPECT_EQ(h.record()->input_count, 3);
    EXPECT_EQ(h.record()->output_count, GetParam().outputs);
}

// Renders 20000 samples in block lengths 1, 7, 64 and 1024 and requires output 4 to be identical
// sample for sample each time. Every other step is set on the gate and value bands of all three
// step kinds, so each type has something to play. The identical setup is applied for each block
// length.
TEST_P(SequencerFamily, RendersTheSameInAnyBlockLength)
{
    const int total = 20000;
    std::vector<float> reference;
    for (int block : {1, 7, 64, 1024}) {
        ModuleHarness h(create(GetParam().id), block);
        std::vector<float> gate;
        for (int k = 0; k < 16; k += 2) {
            h.applyMidi(sequencer_sg::kFirstGateId + k, 1);
            h.applyMidi(sequencer_dg::kFirstGate1Id + k, 1);
            h.applyMidi(sequencer_cv::kFirstStepValueId + k, 100);
        }
        h.applyMidi(sequencer::kPlayPauseId, 1);
        // The final chunk is shortened to n so every block length covers exactly `total` samples.
        // For 1024: nineteen full blocks (19456 samples), then one block of 544.
        for (int done = 0; done < total; done += block) {
            const int n = std::min(block, total - done);
            h.process(n);
            gate.insert(gate.end(), h.out(4).begin(), h.out(4).begin() + n);
        }
        // The first block length (1) becomes the reference that the others must match.
        if (reference.empty())
            reference = gate;
        else
            EXPECT_EQ(gate, reference) << "block " << block;
    }
    // Requires at least one non-zero sample, so an all-silent output cannot pass the comparison
    // trivially.
    EXPECT_NE(std::count(reference.begin(), reference.end(), 0.0f), static_cast<long>(reference.size()));
}

TEST_P(SequencerFamily, TextRoundTripsInTheCLocale)
{
    ModuleHarness a(create(GetParam().id));
    a.applyMidi(sequencer::kTempoCoarseId, 99);
    a.applyMidi(sequencer::kTempoFineId, 5);
    a.applyMidi(sequencer::kSwingId, 64);
    a.applyMidi(sequencer::kPlayModeId, 2);
    a.applyMidi(sequencer::kOnceId, 1);
    a.applyMidi(sequencer::kPatternId, 3);
    for (int id : GetParam().parameters)
        a.applyMidi(id, id == sequencer::kFirstLastStepId || id == sequencer::kFirstLastStepId + 15 ? 1 : 37);
    const std::string text = a.write("  ");
    ModuleHarness b(create(GetParam().id));
    // `read` consumes up to and including the closing brace and returns what follows it. The
    // trailing "\nrest" checks that nothing past the block is eaten.
    EXPECT_EQ(b.read(text + "}\nrest"), "\nrest");
    EXPECT_EQ(b.write("  "), text);
    // Written tempo is one more than the MIDI value set: 99 is written as 100. Names are padded to
    // a fixed column.
    EXPECT_NE(text.find("  tempo_coarse      100\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  tempo_fine        5\n"), std::string::npos) << text;
}

TEST_P(SequencerFamily, SweptAndNonFiniteParametersKeepTheOutputFinite)
{
    std::vector<int> ids = kCommon;
    ids.insert(ids.end(), GetParam().parameters.begin(), GetParam().parameters.end());
    const float inf = std::numeric_limits<float>::infinity();
    // The sweep covers the MIDI range ends, negative and huge values, NaN and both infinities.
    // Each value gets a fresh module with 256-sample blocks.
    for (float v : {0.0f, 1.0f, 64.0f, 127.0f, -1.0f, 1e9f, std::nanf(""), inf, -inf}) {
        ModuleHarness h(create(GetParam().id), 256);
        for (int id : ids)
            h.applyMidiFloat(id, v);
        h.applyMidi(sequencer::kPlayPauseId, 1);
        // Twenty blocks of 5120 samples in all. Every output is checked after every block, and the
        // first non-finite sample stops this value's run.
        for (int pass = 0; pass < 20; ++pass) {
            h.process();
            for (int k = 1; k <= GetParam().outputs; ++k)
                for (float x : h.out(k))
                    ASSERT_TRUE(std::isfinite(x)) << "value " << v << " output " << k;
        }
        // Every swept id is also read back through `get`, and the written state is reloaded into a
        // fresh module. The extreme values therefore pass through get, write and read as well as
        // rendering.
        parameter_event e{};
        for (int id : ids)
            h.get(id, e);
        ModuleHarness b(create(GetParam().id));
        b.read(h.write() + "}");
    }
}

TEST_P(SequencerFamily, RefusesInitLinesWithoutARate)
{
    // Empty text, a non-numeric rate, zero and a negative rate must all be refused.
    for (const char* line : {"", "abc 64 seq", "0 64 seq", "-48000 64 seq"})
        EXPECT_EQ(create(GetParam().id, line), nullptr) << "'" << line << "'";
    // A line holding only the rate is accepted, so the fields after it are optional.
    ModuleHarness h(create(GetParam().id, "44100"));
    EXPECT_TRUE(h);
}

class SequencerInGraph : public graph_script_test::GraphScript,
                         public ::testing::WithParamInterface<SequencerType> {};

TEST_P(SequencerInGraph, IsCreatedByItsTypeIdAndRuns)
{
    // The module is added through the graph script with an empty init string. `buildError` returns
    // the text "nil" when the build succeeded.
    build(std::string("g.add('m', '") + GetParam().id + "', '')");
    ASSERT_EQ(buildError(), "nil");
    module_record* m = module("m");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_name, GetParam().id);
    EXPECT_EQ(m->output_count, GetParam().outputs);
    // Four 256-sample renders run the module inside the graph with no parameters set.
    for (int i = 0; i < 4; ++i)
        render(256);
}

// Test names use the type id, so a failure names the sequencer type directly.
INSTANTIATE_TEST_SUITE_P(Types, SequencerInGraph, testing::ValuesIn(sequencerTypes()),
                         [](const testing::TestParamInfo<SequencerType>& info) { return std::string(info.param.id); });

INSTANTIATE_TEST_SUITE_P(Types, SequencerFamily, testing::ValuesIn(sequencerTypes()),
                         [](const testing::TestParamInfo<SequencerType>& info) { return std::string(info.param.id); });

// --- Transport -------------------------------------------------------------------------------

// The steps a single gate sequencer fires, in order: its step buttons light as each step fires.
std::vector<int> firedSteps(ModuleHarness& h, int samples)
{
    // Clears earlier reports so only steps fired in this window are counted. `samples` is rounded
    // up to a multiple of 64, so 3000 extra samples render as 3008.
    h.listener.reports.clear();
    for (int done = 0; done < samples; done += 64)
        h.process(64);
    std::vector<int> steps;
    // Only 'i' reports of the sixteen gate-button ids carrying value 1 count as a fired step. The
    // id offset from the first gate is the step number.
    for (const auto& r : h.listener.reports)
        if (r.kind == 'i' && r.id >= sequencer_sg::kFirstGateId && r.id < sequencer_sg::kFirstGateId + 16 &&
            r.value == 1)
            steps.push_back(r.id - sequencer_sg::kFirstGateId);
    return steps;
}

// One play-mode row: test name, play-mode MIDI value, the last-step word written into the pattern
// line, and the expected order of steps.
struct PlayModeCase {
    const char* name;
    int mode;
    const char* flags;  // packed last-step word of pattern 0
    std::vector<int> steps;
};

class PlayModes : public testing::TestWithParam<PlayModeCase> {};

TEST_P(PlayModes, FireTheStepsInOrder)
{
    // 48000 Hz at 120 bpm: 100 samples per pulse, 6000 per step.
    ModuleHarness h(create("sequencer_sg"), 64);
    // A one-pattern state block with the case's last-step word. It is read before the play mode is
    // set, so the block's defaults cannot override the mode.
    h.read(std::string("patterns 1\np 7f ") + GetParam().flags + " 0 \n}");
    h.applyMidi(sequencer::kPlayModeId, GetParam().mode);
    h.applyMidi(sequencer::kPlayPauseId, 1);
    const auto& want = GetParam().steps;
    // Renders one step per expected entry plus half a step. For the forward case: 11 × 6000 + 3000
    // = 69000 samples.
    std::vector<int> got = firedSteps(h, 6000 * static_cast<int>(want.size()) + 3000);
    // Extra fired steps are dropped, while missing ones remain and fail the comparison.
    got.resize(std::min(got.size(), want.size()));
    EXPECT_EQ(got, want);
}

// The pendulum table repeats each end step (3, 3 and 0, 0), so a turn plays the end twice.
// Backward starts at the last step, 3.
INSTANTIATE_TEST_SUITE_P(
    Sequencers, PlayModes,
    testing::Values(PlayModeCase{"ForwardToStep7", 0, "777", {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2}},
                    PlayModeCase{"BackwardFromStep3", 1, "333", {3, 2, 1, 0, 3, 2, 1, 0}},
                    PlayModeCase{"PendulumToStep3", 2, "333", {0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0}}),
    [](const testing::TestParamInfo<PlayModeCase>& info) { return std::string(info.param.name); });

TEST(SequencerTransport, RandomModesStayWithinTheLastStep)
{
    for (int mode : {3, 4}) {
        ModuleHarness h(create("sequencer_sg"), 64);
        h.read("patterns 1\np 7f 555 0 \n}");
        h.applyMidi(sequencer::kPlayModeId, mode);
        h.applyMidi(sequencer::kPlayPauseId, 1);
        // Forty steps of time must fire at least 39 steps, and no step may pass the last step, 5,
        // in either random mode.
        const std::vector<int> steps = firedSteps(h, 6000 * 40);
        ASSERT_GE(steps.size(), 39u);
        for (int s : steps)
            EXPECT_LE(s, 5) << "mode " << mode;
    }
}

// Block length 1 gives each gate press an exact sample index.
TEST(SequencerTransport, SwingDelaysOddStepsByHalfAStep)
{
    ModuleHarness h(create("sequencer_sg"), 1);
    h.applyMidi(sequencer::kSwingId, 127);
    h.applyMidi(sequencer::kPlayPauseId, 1);
    std::vector<long> fired;
    // Four steps plus 100 samples, so at least four gate presses fall in the window.
    for (long n = 0; n < 6000 * 4 + 100; ++n) {
        h.listener.reports.clear();
        h.process(1);
        for (const auto& r : h.listener.reports)
            if (r.kind == 'i' && r.id >= sequencer_sg::kFirstGateId && r.value == 1)
                fired.push_back(n);
    }
    ASSERT_GE(fired.size(), 4u);
    // fired[0] and fired[2] lie two steps apart, taken as 120 pulses. At 48000 Hz and 120 bpm that
    // is 12000 / 120 = 100 samples per pulse.
    const long pulse = (fired[2] - fired[0]) / 120;
    // Full swing moves the odd step 30 pulses late: 60 + 30 = 90 pulses after step 0, leaving 30
    // pulses to step 2.
    EXPECT_EQ(fired[1] - fired[0], 90 * pulse);
    EXPECT_EQ(fired[2] - fired[1], 30 * pulse);
}

TEST(SequencerTransport, OncePlaysOnePassThenStopsAndResets)
{
    ModuleHarness h(create("sequencer_sg"), 64);
    // Once is set inside the state block, and the last-step word 111 makes a two-step pattern.
    h.read("once 1\npatterns 1\np 7f 111 0 \n}");
    h.applyMidi(sequencer::kPlayPauseId, 1);
    // Six steps of time but only steps 0 and 1 fire, so playback stops after one pass.
    const std::vector<int> steps = firedSteps(h, 6000 * 6);
    EXPECT_EQ(steps, (std::vector<int>{0, 1}));
    const auto& reports = h.listener.reports;
    // The stop is reported to the listener as an 'i' report setting play/pause to 0, and the
    // parameter itself also reads 0.
    EXPECT_NE(std::find(reports.begin(), reports.end(), RecordingListener::Report{'i', sequencer::kPlayPauseId, 0}),
              reports.end());
    parameter_event e{};
    h.get(sequencer::kPlayPauseId, e);
    EXPECT_EQ(e.midi_value, 0);
    // Output 2, which follows the start/stop input in the next test, ends at 0 after the pass.
    EXPECT_EQ(h.out(2).back(), 0.0f);
}

TEST(SequencerTransport, StartAndStopFollowTheStartStopInput)
{
    ModuleHarness h(create("sequencer_sg"), 64);
    h.applyMidi(sequencer_sg::kFirstGateId, 1);
    // Input 2 starts and stops playback without the play/pause parameter. Two blocks follow each
    // change so the edge has taken effect before checking.
    h.setIn(2, 1.0f);
    h.process();
    h.process();
    EXPECT_EQ(h.out(2).back(), 1.0f);
    h.setIn(2, 0.0f);
    h.process();
    h.process();
    EXPECT_EQ(h.out(2).back(), 0.0f);
    // After the stop, the gate output is closed as well as output 2.
    EXPECT_EQ(h.out(4).back(), 0.0f);
}

TEST(SequencerTransport, PatternChosenWhileRunningWaitsForThePassEnd)
{
    ModuleHarness h(create("sequencer_sg"), 64);
    h.applyMidi(sequencer::kPlayPauseId, 1);
    h.process();
    // Choosing pattern 5 while running leaves the parameter at 0 for now.
    h.applyMidi(sequencer::kPatternId, 5);
    parameter_event e{};
    h.get(sequencer::kPatternId, e);
    EXPECT_EQ(e.midi_value, 0);
    // 1593 blocks of 64 samples (101952) cover seventeen steps. That passes the end of the default
    // sixteen-step pass, where the chosen pattern takes over.
    for (int n = 0; n < 6000 * 17 / 64; ++n)
        h.process();
    h.get(sequencer::kPatternId, e);
    EXPECT_EQ(e.midi_value, 5);
}

// --- The CV type -----------------------------------------------------------------------------

TEST(SequencerCv, StepValuesMapToVoltages)
{
    // Step values map as (value − 64) / 64: 0 gives −1, 64 gives 0, and 127 gives 63/64 =
    // 0.984375.
    const struct {
        int value;
        float volts;
    } cases[] = {{0, -1.0f}, {64, 0.0f}, {127, 0.984375f}};
    for (const auto& c : cases) {
        ModuleHarness h(create("sequencer_cv"), 64);
        h.applyMidi(sequencer_cv::kFirstStepValueId, c.value);
        h.process();
        // Output 4 stays at 0 while stopped, whatever the step value.
        EXPECT_EQ(h.out(4).back(), 0.0f) << "stopped";
        h.applyMidi(sequencer::kPlayPauseId, 1);
        h.process();
        h.process();
        EXPECT_EQ(h.out(4).back(), c.volts) << c.value;
    }
}

TEST(SequencerCv, SmoothGlidesOverOneStep)
{
    // 44100 Hz makes a step 44100 / 8 = 5512.5 samples at 120 bpm. Block length 1 records every
    // sample.
    ModuleHarness h(create("sequencer_cv", "44100 64 seq"), 1);
    h.applyMidi(sequencer_cv::kFirstStepValueId, 0);
    h.applyMidi(sequencer_cv::kFirstStepValueId + 1, 127);
    h.applyMidi(sequencer_cv::kSmoothId, 1);
    h.applyMidi(sequencer::kPlayPauseId, 1);
    std::vector<float> out;
    for (int n = 0; n < 5600; ++n) {
        h.process(1);
        out.push_back(h.out(4)[0]);
    }
    // Rising from -1 toward 0.984375 in 5512 samples, then holding.
    const auto first = std::find_if(out.begin(), out.end(), [](float x) { return x != 0.0f; });
    ASSERT_NE(first, out.end());
    const long start = first - out.begin();
    // Halfway through the glide, sample 2756, the value is near the midpoint of −1 and 0.984375,
    // about −0.008, so within 0.01 of zero.
    EXPECT_NEAR(out[start + 2756], 0.0f, 0.01f);
    // The value is still rising early in the glide, not jumping straight to the target.
    EXPECT_LT(out[start + 100], out[start + 200]);
}

// --- State text ------------------------------------------------------------------------------

std::string patternItem(ModuleHarness& h)
{
    // Writes only the pattern item selected by tag 10000, with no indent, so the pattern line can
    // be compared on its own.
    std::ostringstream text;
    h.record()->write_state(h.record(), text, "", 10000);
    return text.str();
}

TEST(SequencerText, PatternLinesArePackedInHex)
{
    ModuleHarness cv(create("sequencer_cv"));
    // The sixteen default CV values of 64 (hex 40) are packed four per word into four words.
    EXPECT_EQ(patternItem(cv), "p 7f fff 40404040 40404040 40404040 40404040 \n");
    for (int k = 0; k < 16; ++k)
        cv.applyMidi(sequencer_cv::kFirstStepValueId + k, 0);
    // Zero words are written as a bare "0", not padded.
    EXPECT_EQ(patternItem(cv), "p 7f fff 0 0 0 0 \n");
    ModuleHarness sg(create("sequencer_sg"));
    // The single-gate type packs its sixteen gates into one word, all clear by default.
    EXPECT_EQ(patternItem(sg), "p 7f fff 0 \n");
}

TEST(SequencerText, PatternLinesUnpack)
{
    ModuleHarness h(create("sequencer_cv"));
    // Values are packed from the most significant byte down. In word 0 (hex 1) the low byte is
    // step 3; in word 1 (hex 100) the second-lowest byte is step 4 + 2 = 6.
    std::istringstream line("p 70 f00 1 100 0 0\n");
    h.record()->read_state(h.record(), line, 10000);
    parameter_event e{};
    for (int k = 0; k < 16; ++k) {
        h.get(sequencer_cv::kFirstStepValueId + k, e);
        EXPECT_EQ(e.midi_value, k == 3 || k == 6 ? 1 : 0) << k;
    }
    // With last-step word f00, the last-step band reads step 15 as set and Smooth as off.
    h.get(sequencer_cv::kFirstLastStepId + 15, e);
    EXPECT_EQ(e.midi_value, 1);
    h.get(sequencer_cv::kSmoothId, e);
    EXPECT_EQ(e.midi_value, 0);
    // The flagged word differs only by its leading digit, and that turns Smooth on.
    std::istringstream flagged("p 70 1f0f 0 0 0 0\n");
    h.record()->read_state(h.record(), flagged, 10000);
    h.get(sequencer_cv::kSmoothId, e);
    EXPECT_EQ(e.midi_value, 1);
    // Writing back reproduces the word exactly as read.
    EXPECT_EQ(patternItem(h), "p 70 1f0f 0 0 0 0 \n");
}

TEST(SequencerText, DualGateDelaysRoundTripExactly)
{
    ModuleHarness a(create("sequencer_dg"));
    for (int k = 0; k < 16; ++k) {
        // Delay 1 covers 0 to 120 in steps of 8, delay 2 covers 127 down to 112, and gate 1
        // alternates. The packed text must keep every value exactly.
        a.applyMidi(sequencer_dg::kFirstDelay1Id + k, 8 * k);
        a.applyMidi(sequencer_dg::kFirstDelay2Id + k, 127 - k);
        a.applyMidi(sequencer_dg::kFirstGate1Id + k, k & 1);
    }
    ModuleHarness b(create("sequencer_dg"));
    b.read(a.write() + "}");
    parameter_event e{};
    for (int k = 0; k < 16; ++k) {
        b.get(sequencer_dg::kFirstDelay1Id + k, e);
        EXPECT_EQ(e.midi_value, 8 * k);
        b.get(sequencer_dg::kFirstDelay2Id + k, e);
        EXPECT_EQ(e.midi_value, 127 - k);
        b.get(sequencer_dg::kFirstGate1Id + k, e);
        EXPECT_EQ(e.midi_value, k & 1);
    }
}

TEST(SequencerText, PositionalFormIsRead)
{
    // A positional state: a nine-field header, then 32 patterns of four numbers and sixteen gates.
    // Only pattern 1, step 2 has its gate set.
    std::string text = "0 1 99 5 0.25 2 1 1 1";
    for (int p = 0; p < 32; ++p) {
        text += " 7 7 119 7";
        for (int k = 0; k < 16; ++k)
            text += p == 1 && k == 2 ? " 1" : " 0";
    }
    ModuleHarness h(create("sequencer_sg"));
    // The positional form ends at the brace like the named form, leaving the rest of the stream.
    EXPECT_EQ(h.read(text + "\n}\nrest"), "\nrest");
    parameter_event e{};
    h.get(sequencer_sg::kFirstGateId + 2, e);
    EXPECT_EQ(e.midi_value, 1);
    h.get(sequencer::kTempoCoarseId, e);
    // The header's tempo 99 reads as MIDI value 98, the same offset of one seen in the named text.
    EXPECT_EQ(e.midi_value, 98);
    h.get(sequencer::kPlayModeId, e);
    EXPECT_EQ(e.midi_value, 2);
    h.get(sequencer::kClockSourceId, e);
    EXPECT_EQ(e.midi_value, 1);
}

TEST(SequencerText, OnlyABraceStillNotifies)
{
    ModuleHarness h(create("sequencer_sg"));
    h.read("}");
    // An empty block still reports every parameter with 'p': at least the common ids plus sixteen
    // gates.
    ASSERT_GE(h.listener.reports.size(), 8u + 16u);
    // Reports come in a fixed order: play/pause first, pattern at index 6, and the last gate at
    // the end.
    EXPECT_EQ(h.listener.reports[0], (RecordingListener::Report{'p', sequencer::kPlayPauseId, 0}));
    EXPECT_EQ(h.listener.reports[6], (RecordingListener::Report{'p', sequencer::kPatternId, 0}));
    EXPECT_EQ(h.listener.reports.back(), (RecordingListener::Report{'p', sequencer_sg::kFirstGateId + 15, 0}));
}

// Saved files are outside input: whatever they hold, a load ends, keeps pattern numbers on the
// table and step numbers on the pattern, and leaves the rest of the stream after the block.
TEST(SequencerText, HostileTextIsBounded)
{
    // Each body is malformed differently: truncated, non-hex, huge counts, out-of-range pattern
    // numbers, a 5000-character word, and broken positional forms. Some end without a brace.
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"truncated pattern line", "patterns 3\np 7f 8"},
        {"non-hex pattern word", "patterns 2\np 7f fff zz\np 7f fff 8000\n}"},
        {"huge pattern count", "patterns 2000000000\np 7f fff 8000\n}"},
        {"pattern number out of range", "current_pattern 99999\nget_pattern -7\npatterns 0\n}"},
        {"word too long", std::string(5000, 'x') + " 1\n}"},
        {"positional, truncated", "0 0 120 0 0 0 0 0 0 99"},
        {"positional, non-numeric", "0 0 120 0 0 0 0 0 0 99 99 99 x 1 1 1\n}"},
        {"positional, huge last steps", "0 0 120 0 0 1 40 40 0 1000 -5 127 99999\n}"},
    };
    for (const auto& c : cases) {
        ModuleHarness h(create("sequencer_sg"), 64);
        h.read(c.body);
        parameter_event e{};
        h.get(sequencer::kPatternId, e);
        // The selected pattern must land in the range 0 to 32, whatever the text asked for.
        EXPECT_GE(e.midi_value, 0) << c.name;
        EXPECT_LE(e.midi_value, 32) << c.name;
        h.applyMidi(sequencer::kPlayPauseId, 1);
        // 400 blocks of 64 samples play whatever was loaded.
        for (int n = 0; n < 400; ++n)
            h.process();
        ModuleHarness again(create("sequencer_sg"));
        again.read(h.write() + "}");
        // Write, read and write again must give the same text, so the loaded state is one the
        // module can itself represent.
        EXPECT_EQ(again.write(), h.write()) << c.name;
    }
}

TEST(SequencerText, FailedPatternLineLeavesTheSlotAndEndsTheBlock)
{
    ModuleHarness h(create("sequencer_sg"));
    // The bad second pattern line ends the block early. The read still returns only what follows
    // the brace.
    EXPECT_EQ(h.read("patterns 2\np 7f fff 8000\np 7f zz 1\nonce 1\n}\nrest"), "\nrest");
    parameter_event e{};
    h.get(sequencer_sg::kFirstGateId, e);
    // The first good line, 8000, sets step 0's gate, so the first gate is the word's top bit.
    EXPECT_EQ(e.midi_value, 1);
    h.get(sequencer::kOnceId, e);
    // Once is left unset because the line after the failure is never read.
    EXPECT_EQ(e.midi_value, 0);
}

// --- The multi sequencer ---------------------------------------------------------------------

TEST(MultiSequencer, NotesDrivePitchVelocityAndGate)
{
    ModuleHarness h(create("sequencer"), 64);
    // The note value packs the note in the low seven bits and the fine value above them: 60 + 128
    // × 63 = 8124.
    h.applyMidi(sequencer::kFirstStepNoteId, 8124);  // note 60, fine 63
    h.applyMidi(sequencer::kFirstStepVelocityId, 127);
    h.applyMidi(sequencer::kFirstStepGateId, 1);
    h.applyMidi(sequencer::kFirstStepNoteId + 1, 72 + 128 * 63);  // an octave up, no gate: plays nothing
    h.process();
    for (int k : {2, 4, 5, 6, 7})
        EXPECT_EQ(h.out(k).back(), 0.0f) << "stopped, output " << k;
    h.applyMidi(sequencer::kPlayPauseId, 1);
    h.process();
    h.process();
    // After starting, step 0 opens the gate on output 4. Output 6 reads 1 at velocity 127, and
    // output 5 reads 0 for note 60.
    EXPECT_EQ(h.out(4).back(), 1.0f);
    EXPECT_EQ(h.out(5).back(), 0.0f);
    EXPECT_EQ(h.out(6).back(), 1.0f);
    // Ninety-five blocks (6080 samples) carry playback past step 0 into the gateless step 1.
    for (int n = 0; n < 6000 / 64 + 2; ++n)
        h.process();
    EXPECT_EQ(h.out(5).back(), 0.0f) << "a step without a gate keeps the pitch";
    parameter_event e{};
    h.get(sequencer::kFirstStepNoteId, e);
    EXPECT_EQ(e.midi_value, 8124);
    // A note value beyond fourteen bits, 8124 + 16384, is stored and read back unchanged.
    h.applyMidi(sequencer::kFirstStepNoteId, 8124 + 16384);
    h.get(sequencer::kFirstStepNoteId, e);
    EXPECT_EQ(e.midi_value, 8124 + 16384);
}

TEST(MultiSequencer, SlideKeepsTheGateOpenIntoTheNextNote)
{
    // Steps 0 and 1 are both gated and step 0 slides. Per-sample blocks expose any single closed
    // sample.
    ModuleHarness h(create("sequencer"), 1);
    h.applyMidi(sequencer::kFirstStepGateId, 1);
    h.applyMidi(sequencer::kFirstStepGateId + 1, 1);
    h.applyMidi(sequencer::kFirstStepSlideId, 1);
    h.applyMidi(sequencer::kPlayPauseId, 1);
    std::vector<float> gate;
    for (int n = 0; n < 6000 * 2 + 200; ++n) {
        h.process(1);
        gate.push_back(h.out(4)[0]);
    }
    const auto open = std::find(gate.begin(), gate.end(), 1.0f);
    ASSERT_NE(open, gate.end());
    // No zero may appear in the 6100 samples after the gate first opens. That spans step 0 and the
    // start of step 1.
    EXPECT_EQ(std::find(open, open + 6000 + 100, 0.0f), open + 6000 + 100) << "closed before the next note";
}

TEST(MultiSequencer, LastStepButtonsWhileStopped)
{
    ModuleHarness h(create("sequencer"));
    parameter_event e{};
    // While stopped, the last-step buttons act at once: step 7 can be set and read back.
    h.applyMidi(sequencer::kFirstLastStepId + 7, 1);
    h.get(sequencer::kFirstLastStepId + 7, e);
    EXPECT_EQ(e.midi_value, 1);
    h.listener.reports.clear();
    // Clearing last step 0 moves the last step to 15. The first report after the change is an 'i'
    // report lighting button 15.
    h.applyMidi(sequencer::kFirstLastStepId, 0);
    h.get(sequencer::kFirstLastStepId + 15, e);
    EXPECT_EQ(e.midi_value, 1);
    ASSERT_FALSE(h.listener.reports.empty());
    EXPECT_EQ(h.listener.reports.front(), (RecordingListener::Report{'i', sequencer::kFirstLastStepId + 15, 1}));
    // The written text opens with pitch_display, its value at column 18: 13 letters and 5 spaces,
    // then "0\n", which is 20 characters.
    EXPECT_EQ(h.write().substr(0, 20), "pitch_display     0\n");
}

// Reading a pattern item tells the listener once about each parameter it changed.
TEST_P(SequencerFamily, APatternItemReadNotifiesEachParameterOnce)
{
    ModuleHarness h(create(GetParam().id));
    std::ostringstream item;
    // The pattern item is written with tag 10000, and both write and read must return 0.
    ASSERT_EQ(h.record()->write_state(h.record(), item, "", 10000), 0);
    h.listener.reports.clear();
    std::istringstream again(item.str() + "}");
    ASSERT_EQ(h.record()->read_state(h.record(), again, 10000), 0);
    // Only 'p' reports are counted per id. Any parameter reported twice fails, and at least one
    // report is required.
    std::map<int, int> notified;
    for (const auto& r : h.listener.reports)
        if (r.kind == 'p')
            ++notified[r.id];
    EXPECT_FALSE(notified.empty());
    for (const auto& [id, count] : notified)
        EXPECT_EQ(count, 1) << "parameter " << id;
}

// --- Songs -----------------------------------------------------------------------------------

// The patterns each song step selects, as the module shows them, over `passes` one-step passes.
std::vector<int> songPatterns(ModuleHarness& h, int passes)
{
    h.listener.reports.clear();
    // Renders one step per pass plus half a step, in blocks of 64. The pattern parameter's 'i'
    // reports list the pattern each pass plays.
    for (int done = 0; done < 6000 * passes + 3000; done += 64)
        h.process(64);
    std::vector<int> patterns;
    for (const auto& r : h.listener.reports)
        if (r.kind == 'i' && r.id == sequencer::kPatternId)
            patterns.push_back(r.value);
    return patterns;
}

// A song of one-step patterns: A (pattern 0) twice, B (pattern 1) once, then the end.
void loadRepeatSong(ModuleHarness& h)
{
    // Both patterns have last-step word 0, so each pass is a single step. Mode 1 switches on song
    // playback.
    h.read("patterns 2\np 7f 0 0 \np 7f 0 0 \nmode 1\n}");
    // Row pattern values are one-based here: 1 selects pattern A (0), 2 selects B (1).
    h.applyMidi(sequencer::kFirstRowPatternId, 1);
    h.applyMidi(sequencer::kFirstRowRepeatsId, 1);  // two passes
    h.applyMidi(sequencer::kFirstRowPatternId + 1, 2);
    h.applyMidi(sequencer::kFirstRowRepeatsId + 1, 0);  // one pass
}

TEST(SequencerSongs, RepeatsLoopAndEnd)
{
    ModuleHarness h(create("sequencer_sg_s"), 64);
    loadRepeatSong(h);
    h.applyMidi(sequencer::kPlayPauseId, 1);
    std::vector<int> got = songPatterns(h, 7);
    // The song restarts after its end, so seven passes give A A B A A B A.
    got.resize(7);
    EXPECT_EQ(got, (std::vector<int>{0, 0, 1, 0, 0, 1, 0}));
}

TEST(SequencerSongs, OnceStopsAtTheEndOfTheSong)
{
    ModuleHarness h(create("sequencer_sg_s"), 64);
    loadRepeatSong(h);
    h.applyMidi(sequencer::kOnceId, 1);
    h.applyMidi(sequencer::kPlayPauseId, 1);
    // The stop takes effect on the next clock edge; the reset before it does not take the first
    // entry again.
    EXPECT_EQ(songPatterns(h, 7), (std::vector<int>{0, 0, 1}));
    parameter_event e{};
    h.get(sequencer::kPlayPauseId, e);
    EXPECT_EQ(e.midi_value, 0);
}

// A once-song plays exactly its passes, each of one step with a gate: A twice, B once. Started
// again, it plays the same from its start.
TEST(SequencerSongs, AOnceSongPlaysExactlyItsSteps)
{
    struct Case {
        const char* type;
        const char* patterns;  // two one-step patterns
        int gate;              // the parameter id of step 0's gate
    };
    const Case cases[] = {
        {"sequencer_sg_s", "patterns 2\np 7f 0 0 \np 7f 0 0 \n", sequencer_sg::kFirstGateId},
        {"sequencer_dg_s", "patterns 2\np 7f 0 0 0 0 0 0 0 0 0 0 \np 7f 0 0 0 0 0 0 0 0 0 0 \n",
         sequencer_dg::kFirstGate1Id},
    };
    for (const Case& c : cases) {
        ModuleHarness h(create(c.type), 64);
        h.read(std::string(c.patterns) + "mode 1\nonce 1\n}");
        // In song mode the pattern parameter picks the pattern to edit. This puts a gate on step 0
        // of both patterns.
        for (int pattern : {0, 1}) {
            h.applyMidi(sequencer::kPatternId, pattern);
            h.applyMidi(c.gate, 1);
        }
        h.applyMidi(sequencer::kFirstRowPatternId, 1);
        h.applyMidi(sequencer::kFirstRowRepeatsId, 1);  // A: two passes
        h.applyMidi(sequencer::kFirstRowPatternId + 1, 2);
        h.applyMidi(sequencer::kFirstRowRepeatsId + 1, 0);  // B: one pass
        // The second round starts the stopped song again and must repeat the first exactly.
        for (int round = 0; round < 2; ++round) {
            h.applyMidi(sequencer::kPlayPauseId, 1);
            h.listener.reports.clear();
            int gates = 0;
            float previous = 0.0f;
            for (int done = 0; done < 6000 * 7; done += 64) {
                h.process(64);
                for (float g : h.out(4)) {
                    // Rising edges of output 4 through 0.5 are counted. previous carries across
                    // blocks, so an edge on a block boundary is counted once.
                    gates += g > 0.5f && previous <= 0.5f;
                    previous = g;
                }
            }
            EXPECT_EQ(gates, 3) << c.type << " round " << round;
            std::vector<int> patterns;
            for (const auto& r : h.listener.reports)
                if (r.kind == 'i' && r.id == sequencer::kPatternId)
                    patterns.push_back(r.value);
            EXPECT_EQ(patterns, (std::vector<int>{0, 0, 1})) << c.type << " round " << round;
            // Output 2 reads 0 at the end of each round, so playback has stopped.
            EXPECT_EQ(h.out(2).back(), 0.0f) << c.type << " stopped, round " << round;
        }
    }
}

TEST(SequencerSongs, LoopMarkersRepeatASpan)
{
    ModuleHarness h(create("sequencer_dg_s"), 64);
    h.read("patterns 2\np 7f 0 0 0 0 0 0 0 0 0 0 \np 7f 0 0 0 0 0 0 0 0 0 0 \nmode 1\n}");
    h.applyMidi(sequencer::kFirstRowPatternId, 1);
    h.applyMidi(sequencer::kFirstRowMarkerId, 1);
    // Row 0 is a loop start with count 3, and row 1 is a loop end, so the span is patterns A and
    // B.
    h.applyMidi(sequencer::kFirstRowLoopCountId, 3);  // three cycles
    h.applyMidi(sequencer::kFirstRowPatternId + 1, 2);
    h.applyMidi(sequencer::kFirstRowMarkerId + 1, 2);  // loop end
    h.applyMidi(sequencer::kPlayPauseId, 1);
    std::vector<int> got = songPatterns(h, 8);
    got.resize(8);
    // Over eight passes the span alternates A and B.
    EXPECT_EQ(got, (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1}));
}

TEST(SequencerSongs, PatternChosenInSongModeIsEditedNotPlayed)
{
    ModuleHarness h(create("sequencer_sg_s"));
    h.applyMidi(sequencer::kModeId, 1);
    h.applyMidi(sequencer::kPatternId, 5);
    h.applyMidi(sequencer_sg::kFirstGateId, 1);  // edits pattern 5
    std::ostringstream text;
    h.record()->write_state(h.record(), text, "", 10000);
    // Pattern 0 is still the empty one-word pattern. The full state text holds a pattern whose
    // first gate is set, the edited pattern 5.
    EXPECT_EQ(text.str(), "p 7f fff 0 \n");
    EXPECT_NE(h.write().find("p 7f fff 8000 \n"), std::string::npos);
}

TEST(SequencerSongs, EditingKeepsIndexesInTheSong)
{
    ModuleHarness h(create("sequencer_cv_s"));
    parameter_event e{};
    h.applyMidi(sequencer::kViewUpId, 1);
    h.get(sequencer::kFirstRowEntryId, e);
    EXPECT_EQ(e.midi_value, 0) << "up at the top stays";
    // An offset of 5000 is clamped to 990, and "down" there leaves it at 990.
    h.applyMidi(sequencer::kViewOffsetId, 5000);
    h.get(sequencer::kFirstRowEntryId, e);
    EXPECT_EQ(e.midi_value, 990);
    h.applyMidi(sequencer::kViewDownId, 1);
    h.get(sequencer::kFirstRowEntryId, e);
    EXPECT_EQ(e.midi_value, 990) << "down at the bottom stays";
    // Row 15 at offset 990 is entry 1005, beyond the table. The write is dropped and reads back as
    // 0.
    h.applyMidi(sequencer::kFirstRowPatternId + 15, 7);  // entry 1005: past the table, dropped
    h.get(sequencer::kFirstRowPatternId + 15, e);
    EXPECT_EQ(e.midi_value, 0);
    // Row 9 is entry 999, the last one kept. A pattern value of 99 is clamped to 32.
    h.applyMidi(sequencer::kFirstRowPatternId + 9, 99);  // entry 999, pattern clamped to the table
    h.get(sequencer::kFirstRowPatternId + 9, e);
    EXPECT_EQ(e.midi_value, 32);
    h.applyMidi(sequencer::kInsertEntryId, 1);  // insert with the song full: its last entry falls off
    std::ostringstream item;
    h.record()->write_state(h.record(), item, " ", 10001);
    // The song item written with tag 10001 and a single-space indent starts with these two lines
    // after the full-song insert.
    EXPECT_EQ(item.str().substr(0, 10), " 990\n 999\n");
    h.applyMidi(sequencer::kSongId, 99);
    h.get(sequencer::kSongId, e);
    // Song numbers are clamped to 7, matching the eight songs written.
    EXPECT_EQ(e.midi_value, 7);
    h.applyMidi(sequencer::kFirstRowMarkerId, 2);
    h.get(sequencer::kFirstRowLoopCountId, e);
    // Setting a row's marker to loop end clears its loop count.
    EXPECT_EQ(e.midi_value, 0) << "a loop end has no count";
}

TEST(SequencerSongs, SongLinesRoundTripAndAreBounded)
{
    ModuleHarness fresh(create("sequencer_sg_s"));
    const std::string text = fresh.write();
    // A fresh module writes eight songs, each as a line of zeros.
    EXPECT_NE(text.find("songs             8\n0 0 0 0 0 0 0 0 \n"), std::string::npos) << text;

    const struct {
        const char* name;
        const char* body;
        const char* firstSong;  // the first song line written back
    } cases[] = {
        {"no entries", "songs 1\n0 -1 0\n}", "0 -1 0 \n"},
        {"none", "songs 0\n}", "0 0 0 0 0 0 0 0 \n"},
        {"out of range counters", "songs 1\n5000 1 -4 77 1 3 2 9\n}", "990 1 0 32 1 3 2 9 0 0 0 0 0 \n"},
        {"truncated", "songs 2\n0 1 0 2 0 0 1", "0 1 0 2 0 0 1 0 0 0 0 0 0 \n"},
        {"not a number", "songs 1\n0 2 0 2 0 0 1 0 x 0\n}", "0 2 0 2 0 0 1 0 0 0 0 0 0 0 0 0 0 0 \n"},
        {"too many songs", "songs 99999\n}", "0 0 0 0 0 0 0 0 \n"},
    };
    for (const auto& c : cases) {
        ModuleHarness h(create("sequencer_sg_s"));
        h.read(c.body);
        const std::string written = h.write();
        const std::size_t at = written.find("songs             8\n");
        ASSERT_NE(at, std::string::npos) << c.name;
        // The song header, "songs" padded to column 18 plus "8\n", is 20 characters. The first
        // song line follows it.
        EXPECT_EQ(written.substr(at + 20, std::strlen(c.firstSong)), c.firstSong) << c.name;
        ModuleHarness again(create("sequencer_sg_s"));
        again.read(written + "}");
        // Whatever was read, the written text must survive a second read unchanged.
        EXPECT_EQ(again.write(), written) << c.name;
    }
}

TEST(SequencerSongs, SongItemReadsUpToTheBrace)
{
    ModuleHarness h(create("sequencer_dg_s"));
    // A song item read alone stops before the brace and leaves it in the stream for the caller.
    std::istringstream item("  0\n  1\n  0\n  3  0  0  1  0\n  4  0  0  1  0\n}\n");
    h.record()->read_state(h.record(), item, 10001);
    EXPECT_EQ(item.peek(), '}');
    std::ostringstream out;
    h.record()->write_state(h.record(), out, "  ", 10001);
    // Written back with the same two-space indent, the item matches its input line for line.
    EXPECT_EQ(out.str(), "  0\n  1\n  0\n  3  0  0  1  0\n  4  0  0  1  0\n");
}

} // namespace
