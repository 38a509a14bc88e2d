// The brass model playing: pitch, level, release, breath, pitch correction and the tuning pass;
// and the checks every module type passes (graph creation, block lengths, text, odd values).

#include "brass_fixture.h"

#include "tests/support/module_checks.h"
#include "tests/support/graph_script_fixture.h"
#include "tests/support/case_names.h"

#include "engine/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace brass_test;

namespace {

constexpr int kBlock = 512;
constexpr double kRate = 44100;

// --- Playing ---

class BrassNotes : public ::testing::TestWithParam<int> {};

// Untuned, the bore plays its own note, somewhat flat (the tuning brings it to pitch).
TEST_P(BrassNotes, ABlownNoteSoundsAtItsPitch)
{
    const int note = GetParam();
    platform::seedRandom(1);
    ModuleHarness h(make(), kBlock);
    const std::vector<float> out = play(h, note, 0.6f, 1, 40);
    EXPECT_GT(rms(out, 8192, 16384), 1e-3);
    const double f = strongestPartial(out, 8192, 8192, kRate);
    EXPECT_LT(std::fabs(cents(f, noteFrequency(note))), 100.0) << f << " Hz for note " << note;
}

INSTANTIATE_TEST_SUITE_P(AcrossTheRange, BrassNotes, ::testing::Values(36, 48, 55, 60, 67, 72),
                         [](const ::testing::TestParamInfo<int>& info) { return "Note" + std::to_string(info.param); });

TEST(BrassPlaying, VelocityRaisesTheLevel)
{
    double previous = 0;
    for (float velocity : {0.2f, 0.45f, 0.7f}) {
        platform::seedRandom(1);
        ModuleHarness h(make(), kBlock);
        const double level = rms(play(h, 60, velocity, 1, 40), 8192, 16384);
        EXPECT_GT(level, previous * 1.1) << velocity;
        previous = level;
    }
}

TEST(BrassPlaying, GateOffDecays)
{
    ModuleHarness h(make(), kBlock);
    const double held = rms(play(h, 55, 0.6f, 1, 30), 8192, 15360);
    const std::vector<float> after = play(h, 55, 0.6f, 0, 20);
    EXPECT_LT(rms(after, 4096, 10240), held * 0.01);
    for (float x : after)
        ASSERT_TRUE(std::isfinite(x));
}

TEST(BrassPlaying, BreathDrivesThePressure)
{
    double previous = 0;
    for (float breath : {0.0f, 0.45f, 0.7f}) {
        platform::seedRandom(1);
        ModuleHarness h(make(), kBlock);
        h.applyMidi(brass::kBreathId, 1);
        h.setIn(kBreath, breath);
        const double level = rms(play(h, 60, 1.0f, 1, 40), 8192, 16384);
        if (breath == 0.0f) {
            EXPECT_LT(level, 1e-6);
        } else {
            EXPECT_GT(level, previous * 1.1) << breath;
        }
        previous = level;
    }
}

TEST(BrassPlaying, PitchCorrectionBringsTheNoteToPitch)
{
    for (int note : {36, 48}) {
        ModuleHarness h(make(), kBlock);
        brass::BrassState& s = state(h);
        h.applyMidi(brass::kCorrectPitchId, 1);
        const std::vector<float> out = play(h, note, 0.6f, 1, 80);
        EXPECT_NE(s.U_a_value, 0.0);
        EXPECT_NEAR(s.pitch_detected.value(), 1.0, 0.002) << note;
        const double f = strongestPartial(out, 24576, 16384, kRate);
        EXPECT_LT(std::fabs(cents(f, noteFrequency(note))), 10.0) << f << " Hz for note " << note;
    }
}

// A note made flat by a longer bore is measured, its flow coupling tuned until it is in tune, and
// the result stored in its row: played again without the pass, it sounds at pitch.
TEST(BrassPlaying, TheTuningPassCorrectsADetunedEntry)
{
    const int note = 41;
    ModuleHarness h(make(), kBlock);
    brass::BrassState& s = state(h);
    play(h, note, 0.6f, 1, 1);
    play(h, note, 0.6f, 0, 10);
    for (int i = 0; i < 3; ++i) {
        h.applyMidi(brass::kLengthCorrectionPlusId, 1);
        h.applyMidi(brass::kLengthCorrectionPlusId, 0);
    }
    const std::vector<float> detuned = play(h, note, 0.6f, 1, 48);
    const double before = strongestPartial(detuned, 8192, 16384, kRate);
    EXPECT_LT(cents(before, noteFrequency(note)), -20.0);
    play(h, note, 0.6f, 0, 10);

    h.applyMidi(brass::kTuningSwitchId, 1);
    h.listener.reports.clear();
    play(h, note, 0.6f, 1, 1);
    EXPECT_EQ(s.tuning_state, brass::kTuneSettle);
    for (int b = 0; b < 300 && s.tuning_state == brass::kTuneSettle; ++b)
        play(h, note, 0.6f, 1, 1);
    ASSERT_EQ(s.tuning_state, brass::kTuneRaise);
    EXPECT_NEAR(s.pitch_ratio, 1.0, 0.0005);
    EXPECT_GT(s.baU_pitch_data[note], 0.0f);
    EXPECT_EQ(s.baU_pitch_data[note - 1], 0.0f);
    play(h, note, 0.6f, 0, 10);
    h.applyMidi(brass::kTuningSwitchId, 0);
    play(h, note, 0.6f, 0, 10);

    const std::vector<float> tuned = play(h, note, 0.6f, 1, 48);
    const double after = strongestPartial(tuned, 8192, 16384, kRate);
    EXPECT_LT(std::fabs(cents(after, noteFrequency(note))), 5.0) << before << " Hz, then " << after << " Hz";
}

TEST(BrassPlaying, AnOutOfRangePitchKeepsTheNoteAndStillAttacks)
{
    ModuleHarness h(make(), kBlock);
    brass::BrassState& s = state(h);
    h.setIn(kPitch, 20.0f);
    h.setIn(kVelocity, 0.6f);
    h.setIn(kGate, 1.0f);
    h.process();
    EXPECT_EQ(s.current_note, 60);
    EXPECT_EQ(s.envelope_state, brass::kEnvAttack1);
    EXPECT_GT(s.gamma_envelope, 0.0);
}

TEST(BrassPlaying, GateEdgesAreStrictAndEachNoteOnTakesTheNextVelocitySample)
{
    ModuleHarness h(make(), 64);
    brass::BrassState& s = state(h);
    h.setIn(kPitch, 0.5f);
    for (int i = 0; i < 64; ++i) {
        h.in(kGate)[i] = i >= 10 && i < 20 ? 0.5f : 0.0f;  // rises and falls by exactly 0.5
        h.in(kVelocity)[i] = 0.1f * static_cast<float>(i + 1);
    }
    h.process();
    EXPECT_EQ(s.current_note, 60);
    EXPECT_EQ(s.pitch_tracking_active, 0);
    for (int i = 0; i < 64; ++i)
        h.in(kGate)[i] = (i >= 10 && i < 20) || i >= 40 ? 1.0f : 0.0f;
    h.process();
    EXPECT_EQ(s.current_note, 66);
    EXPECT_FLOAT_EQ(static_cast<float>(s.velocity), 0.2f);  // the second note-on reads sample 1
    EXPECT_EQ(s.pitch_tracking_active, 1);
}

TEST(BrassPlaying, ALargeDownwardIntervalReleasesFirstThenAttacks)
{
    ModuleHarness h(make(), kBlock);
    brass::BrassState& s = state(h);
    play(h, 72, 0.6f, 1, 10);
    ASSERT_GT(s.gamma_envelope, 0.0);
    h.setIn(kPitch, 0.0f);
    h.in(kGate)[0] = 0.0f;
    h.process();  // the gate falls at sample 0 and rises at sample 1: a legato note-on
    EXPECT_EQ(s.current_note, 60);
    EXPECT_EQ(s.legato_flag, 1);
    EXPECT_EQ(s.reattack_pending, 1);
    EXPECT_EQ(s.envelope_state, brass::kEnvRelease);
    play(h, 60, 0.6f, 1, 10);
    EXPECT_EQ(s.reattack_pending, 0);
    EXPECT_GT(s.gamma_envelope, 0.5);
}

// --- The checks of every module type ---

class BrassGraph : public graph_script_test::GraphScript {};

TEST_F(BrassGraph, IsCreatedByItsTypeIdAndRuns)
{
    build("g.add('horn', 'brass')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('horn', 1, 'out', 1)\n");
    ASSERT_EQ(buildError(), "nil");
    module_record* horn = module("horn");
    ASSERT_NE(horn, nullptr);
    EXPECT_STREQ(horn->type_name, "brass");
    EXPECT_EQ(horn->input_count, 7);
    EXPECT_EQ(horn->output_count, 2);
    for (int block = 0; block < 4; ++block) {
        render(256);
        for (float x : left)
            ASSERT_TRUE(std::isfinite(x));
    }
}

float feed(long n, int inlet)
{
    switch (inlet) {
    case kPitch: return n < 6000 ? 0.0f : -0.25f;
    case kVelocity: return 0.6f;
    case kGate: return (n > 100 && n < 5000) || n > 6000 ? 1.0f : 0.0f;
    case kVibrato: return 0.05f * static_cast<float>(std::sin(n * 0.001));
    default: return 0.0f;
    }
}

TEST(BrassChecks, AnyBlockLengthUpTo1024GivesTheSameSignal)
{
    module_checks::expect_same_signal_at_every_block_length([](int block) {
        platform::seedRandom(1);
        return module_checks::render_in_blocks(make(), block, 12000, feed);
    });
}

TEST(BrassChecks, ParameterTextRoundTripsUnderACommaLocale)
{
    const module_checks::CommaLocale comma;
    ModuleHarness first(make());
    first.applyValue(brass::kTubeRadiusId, 0.0123f);
    first.applyValue(brass::kIntepolationTimeId, 12.5f);
    first.applyMidi(brass::kChocId, 1);
    const std::string written = first.write("  ");
    EXPECT_EQ(written.find(','), std::string::npos) << written;
    EXPECT_NE(written.find(" tube_radius 0.0123\n"), std::string::npos) << written;
    ModuleHarness again(make());
    EXPECT_EQ(again.read(written + "}\nrest"), "\nrest");
    EXPECT_EQ(again.write("  "), written);
    EXPECT_EQ(state(again).N_gamma, 551);
    EXPECT_EQ(state(again).choc_sign, 1.0);
}

// --- A saved brass reloaded (a project reopened): the text written by a brass, read into a fresh
// brass, makes it sound as the saved one did ---

struct SavedCase {
    const char* name;
    std::vector<std::pair<int, float>> values;  // parameter id and value, sent as events before saving
    bool same_render;
};

// A new bore radius reaches the saved brass by its event, which refilters the notes' bores but
// keeps their register delays; the reloaded brass also reads the overblow note after the radius,
// which rebuilds the note tables whole, register delays included. The notes above the overblow note
// then sound the same pitch with a slightly different waveform.
const std::vector<SavedCase> kSavedCases = {
    {"fresh", {}, true},
    {"noise zeta and lip gain changed", {{brass::kNoiseGainId, 0.5f}, {brass::kZetaId, 0.3f}, {brass::kReedGainId, 1.5f}}, true},
    {"bore radius changed", {{brass::kTubeRadiusId, 0.009f}}, false},
    {"lip reed tuning switched off", {{brass::kStrongReedId, 0}}, true},
    {"single mode lip and choc", {{brass::kModeId, 0}, {brass::kChocId, 1}}, true},
    {"live correction on", {{brass::kCorrectPitchId, 1}}, true},
};

class BrassSavedText : public ::testing::TestWithParam<SavedCase> {};

// Each note is played from silence on its own brass pair, from the same noise sequence.
TEST_P(BrassSavedText, ReloadedIntoAFreshBrassItSoundsTheSame)
{
    for (int note : {48, 60, 76}) {
        ModuleHarness saved(make(), kBlock);
        for (const auto& [id, value] : GetParam().values)
            saved.applyValue(id, value);
        ModuleHarness reloaded(make(), kBlock);
        ASSERT_EQ(reloaded.read(saved.write("") + "}"), "");

        platform::seedRandom(1);
        const std::vector<float> original = play(saved, note, 0.6f, 1, 80);
        platform::seedRandom(1);
        const std::vector<float> again = play(reloaded, note, 0.6f, 1, 80);
        const std::size_t frame = 16384, begin = original.size() - frame;
        const double f = fundamental(original, begin, frame, kRate, noteFrequency(note));
        const double g = fundamental(again, begin, frame, kRate, noteFrequency(note));
        ASSERT_GT(f, 0) << "note " << note;
        EXPECT_LT(std::fabs(cents(g, f)), 0.5) << "note " << note << ": " << cents(f, noteFrequency(note))
                                               << " cents saved, " << cents(g, noteFrequency(note)) << " reloaded";
        if (GetParam().same_render) {
            EXPECT_EQ(again, original) << "note " << note;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BrassSavedText, ::testing::ValuesIn(kSavedCases),
                         [](const ::testing::TestParamInfo<SavedCase>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

TEST(BrassChecks, EveryParameterSweptOrOddLeavesTheOutputFinite)
{
    ModuleHarness h(make(), 64);
    h.setIn(kPitch, 0.0f);
    h.setIn(kVelocity, 0.6f);
    std::vector<int> ids;
    for (parameter_node* node = h.record()->parameters->first; node; node = node->next)
        ids.push_back(node->parameter->getId());
    ASSERT_EQ(ids.size(), 107u);
    float gate = 0.0f;
    auto run = [&](const std::string& what) {
        gate = gate > 0.5f ? 0.0f : 1.0f;  // a note-on or note-off at every change
        h.setIn(kGate, gate);
        for (int i = 0; i < 2; ++i) {
            h.process();
            for (int k = 1; k <= 2; ++k)
                for (float x : h.out(k))
                    ASSERT_TRUE(std::isfinite(x)) << what;
        }
    };
    module_checks::sweep_parameters_and_odd_values(h, ids, {"nan", "inf", "-inf", "1e30", "-1e30", "word"}, 3, run);
}

}  // namespace
