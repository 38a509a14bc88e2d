// Behaviour of the soundboard: its line and allpass lengths, what an impulse meets, the stereo
// spread, the size classes, presets, switching and its parameter text.

#include "tests/support/module_harness.h"

#include "engine/dsp/constants.h"
#include "engine/module.h"
#include "modules/effects/soundboard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

int panelOf(ModuleHarness& h, int id)
{
    parameter_event e{};
    EXPECT_EQ(h.get(id, e), 0) << id;
    return e.midi_value;
}

struct LengthCase {
    const char* name;
    std::int32_t preset;
    float ratio;
    SoundboardLengths expected;
};

class SoundboardLengthsAt44100 : public ::testing::TestWithParam<LengthCase> {};

TEST_P(SoundboardLengthsAt44100, AreThePresetTableScaledAndRoundedDownToPrimes)
{
    const LengthCase& c = GetParam();
    const SoundboardLengths got = soundboard_lengths(c.preset, c.ratio, 44100.0f);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got.line[i], c.expected.line[i]) << "line " << i;
        EXPECT_EQ(got.allpass[i], c.expected.allpass[i]) << "allpass " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Presets, SoundboardLengthsAt44100,
    ::testing::Values(LengthCase{"preset0_ratio07", 0, 0.7f, {{167, 199, 233, 283}, {29, 31, 41, 47}}},
                      LengthCase{"preset0_ratio1", 0, 1.0f, {{239, 283, 331, 409}, {43, 47, 61, 71}}},
                      LengthCase{"preset2_ratio1", 2, 1.0f, {{53, 79, 107, 151}, {43, 47, 61, 71}}}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

TEST(Soundboard, PresetsFourAndFiveReadAsThreeAndOthersOutsideTheTableAsZero)
{
    const auto same = [](std::int32_t a, std::int32_t b) {
        const SoundboardLengths x = soundboard_lengths(a, 1.0f, 44100.0f);
        const SoundboardLengths y = soundboard_lengths(b, 1.0f, 44100.0f);
        for (int i = 0; i < 4; ++i)
            if (x.line[i] != y.line[i] || x.allpass[i] != y.allpass[i])
                return false;
        return true;
    };
    EXPECT_TRUE(same(4, 3));
    EXPECT_TRUE(same(5, 3));
    EXPECT_TRUE(same(6, 0));
    EXPECT_TRUE(same(-1, 0));
    EXPECT_FALSE(same(1, 0));
    // A size ratio far beyond the panel's keeps every line inside its 32,768 samples.
    const SoundboardLengths huge = soundboard_lengths(3, 1000.0f, 384000.0f);
    for (int i = 0; i < 4; ++i) {
        EXPECT_GT(huge.line[i], 0);
        EXPECT_LT(huge.line[i], 32768);
    }
}

// An impulse: the dry gain at once, nothing more until the shortest line minus its allpass
// (167 - 29 = 138 samples at size ratio 0.7), the same on both sides at stereo 0, then a decaying tail.
TEST(Soundboard, AnImpulseMeetsTheDryGainThenTheLinesAndDecaysTheSameOnBothSides)
{
    const int frames = 22050;
    ModuleHarness h(create_soundboard("44100 1024 sb"), frames);
    ASSERT_TRUE(h);
    h.in(1)[0] = 1.0f;
    h.process();
    const std::vector<float>& left = h.out(1);
    const std::vector<float>& right = h.out(2);
    EXPECT_FLOAT_EQ(left[0], std::cos(dsp::kQuarterPiF));
    for (int n = 1; n < 138; ++n)
        ASSERT_EQ(left[static_cast<std::size_t>(n)], 0.0f) << n;
    EXPECT_NE(left[138], 0.0f);
    EXPECT_EQ(left, right);
    double energy[5] = {};
    for (int n = 138; n < frames; ++n)
        energy[((n - 138) * 5) / (frames - 138)] +=
            static_cast<double>(left[static_cast<std::size_t>(n)]) * left[static_cast<std::size_t>(n)];
    EXPECT_GT(energy[0], 0.0);
    for (int k = 1; k < 5; ++k)
        EXPECT_LT(energy[k], energy[k - 1]) << k;
}

// Full width: lines 0 and 2 reach the left side only, lines 1 and 3 the right. Line 0 sounds first
// (after 138 samples), line 1 after 199 - 31 = 168.
TEST(Soundboard, FullStereoWidthSendsLinesZeroAndTwoLeftAndOneAndThreeRight)
{
    ModuleHarness h(create_soundboard("44100 1024 sb"), 200);
    h.read("stereo 1 }");
    h.in(1)[0] = 1.0f;
    h.process();
    EXPECT_NE(h.out(1)[138], 0.0f);
    for (int n = 1; n < 168; ++n)
        ASSERT_EQ(h.out(2)[static_cast<std::size_t>(n)], 0.0f) << n;
    EXPECT_NE(h.out(2)[168], 0.0f);
}

// A width event glides: one step of 1/400 every 10 samples. By sample 138, where only line 0
// sounds, 14 steps have passed, so (left - right) / (left + right) is the width factor
// sin(π/2 · 0.035).
TEST(Soundboard, WidthEventsGlideOneStepEveryTenSamples)
{
    ModuleHarness h(create_soundboard("44100 1024 sb"), 200);
    h.process();
    h.applyMidi(soundboard::kStereo, 127);
    EXPECT_EQ(panelOf(h, soundboard::kStereo), 127);
    h.in(1)[0] = 1.0f;
    h.process();
    const float left = h.out(1)[138];
    const float right = h.out(2)[138];
    EXPECT_NEAR((left - right) / (left + right), std::sin(1.570795f * 0.035f), 1e-4f);
}

TEST(Soundboard, MixZeroGivesTheInputOnBothSides)
{
    ModuleHarness h(create_soundboard("44100 1024 sb"), 1024);
    h.read("mix 0 stereo 1 }");
    for (int i = 0; i < 1024; ++i)
        h.in(1)[static_cast<std::size_t>(i)] = std::sin(0.1f * static_cast<float>(i));
    for (int block = 0; block < 3; ++block) {
        h.process();
        EXPECT_EQ(h.out(1), h.in(1));
        EXPECT_EQ(h.out(2), h.in(1));
    }
}

TEST(Soundboard, SizeClassFourTakesRatioTwoOnlyFromASizeBelowOne)
{
    ModuleHarness h(create_soundboard("44100 1024 sb"));
    auto ratio = [&] {
        std::istringstream lines(h.write(""));
        for (std::string key, value; lines >> key >> value;)
            if (key == "size_ratio")
                return std::stof(value);
        return -1.0f;
    };
    EXPECT_EQ(panelOf(h, soundboard::kSize), 1);
    EXPECT_FLOAT_EQ(ratio(), 0.7f);
    h.applyMidi(soundboard::kSize, 4);
    EXPECT_EQ(panelOf(h, soundboard::kSize), 4);
    EXPECT_FLOAT_EQ(ratio(), 2.0f);
    h.applyMidi(soundboard::kSize, 3);
    EXPECT_FLOAT_EQ(ratio(), 1.3f);
    h.applyMidi(soundboard::kSize, 0);
    EXPECT_FLOAT_EQ(ratio(), 0.3f);
    // Already at or above 1: class 4 stays in the same interval and changes nothing.
    h.read("size 1.1 size_ratio 0.7 }");
    h.applyMidi(soundboard::kSize, 4);
    EXPECT_EQ(panelOf(h, soundboard::kSize), 4);
    EXPECT_FLOAT_EQ(ratio(), 0.7f);
}

// Noise fills the lines; a preset change (or a reset) clears them, so silence after it is silence
// (but for the tiny offset the lines carry against subnormal numbers).
TEST(Soundboard, APresetChangeAndAResetClearTheLines)
{
    for (bool presetChange : {true, false}) {
        ModuleHarness h(create_soundboard("44100 1024 sb"), 512);
        for (int i = 0; i < 512; ++i)
            h.in(1)[static_cast<std::size_t>(i)] = std::sin(0.37f * static_cast<float>(i * i));
        h.process();
        if (presetChange) {
            h.applyMidi(soundboard::kPreset, 2);
            EXPECT_EQ(panelOf(h, soundboard::kPreset), 2);
        } else {
            h.record()->reset(h.record());
        }
        h.setIn(1, 0.0f);
        h.process();
        for (int k = 1; k <= 2; ++k)
            for (float x : h.out(k))
                ASSERT_LT(std::fabs(x), 1e-15f) << (presetChange ? "preset" : "reset");
    }
}

// Off fades the whole output to 0 over 10 ms (441 samples), then copies the input. A block with
// known lines but no "bypass" line clears bypass without restoring the gain: silent until on.
TEST(Soundboard, SwitchingOffFadesOutThenCopiesAndALoadWithoutBypassStaysSilent)
{
    ModuleHarness h(create_soundboard("44100 1024 sb"), 512);
    for (int i = 0; i < 512; ++i)
        h.in(1)[static_cast<std::size_t>(i)] = 0.5f + 0.25f * std::sin(0.02f * static_cast<float>(i));
    h.process();
    h.applyMidi(soundboard::kOn, 0);
    EXPECT_EQ(panelOf(h, soundboard::kOn), 0);
    h.process();
    EXPECT_NE(h.out(1)[0], 0.0f);
    EXPECT_NE(h.out(1)[440], 0.0f);
    for (int n = 441; n < 512; ++n)
        ASSERT_EQ(h.out(1)[static_cast<std::size_t>(n)], 0.0f) << n;
    h.process();
    EXPECT_EQ(h.out(1), h.in(1));
    EXPECT_EQ(h.out(2), h.in(1));

    h.read("decay 0.3 }");
    EXPECT_EQ(panelOf(h, soundboard::kOn), 1);
    h.process();
    for (int k = 1; k <= 2; ++k)
        for (float x : h.out(k))
            ASSERT_EQ(x, 0.0f);
    h.applyMidi(soundboard::kOn, 1);
    h.process();
    EXPECT_EQ(h.out(1)[0], 0.0f);
    EXPECT_GT(std::fabs(h.out(1)[511]), 0.05f);
}

TEST(Soundboard, WritesItsTextInFixedOrderWithItsOwnPadding)
{
    ModuleHarness h(create_soundboard("44100 1024 sb"));
    EXPECT_EQ(h.write(""), " decay            0.2\n"
                           " cutoff           0.25\n"
                           " diffusion        -0.4\n"
                           " size             0.377953\n"
                           " size_ratio       0.7\n"
                           " low_freq_cutoff  50\n"
                           " mix              0.785398\n"
                           " type             0\n"
                           " stereo            0\n"
                           " bypass           0\n");
    EXPECT_EQ(h.write("  ").substr(0, 9), "   decay ");
}

TEST(Soundboard, PlainEventsSetTwoToSixWhileSizePresetAndWidthTakePanelValues)
{
    ModuleHarness h(create_soundboard("44100 1024 sb"));
    h.applyValue(2, 0.5f);
    h.applyValue(4, 0.7f);   // the plain cutoff, not inverted
    h.applyValue(8, 2.0f);   // a MIDI value: preset 2
    h.applyValue(9, 64.0f);  // a MIDI value: width 0.25 on the square curve
    const std::string text = h.write("");
    EXPECT_NE(text.find(" decay            0.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" cutoff           0.7\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" type             2\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" stereo            0.25\n"), std::string::npos) << text;
    // Panel events of the cutoff carry 127 minus its MIDI value.
    h.applyMidi(soundboard::kCutoff, 100);
    EXPECT_EQ(panelOf(h, soundboard::kCutoff), 100);
    parameter_event none{};
    EXPECT_EQ(h.get(10, none), 1);
}

TEST(Soundboard, ALoadReportsItsParametersInItsOwnOrder)
{
    ModuleHarness h(create_soundboard("44100 1024 sb"));
    h.listener.reports.clear();
    h.read("decay 0.3 }");
    std::vector<int> ids;
    for (const RecordingListener::Report& r : h.listener.reports)
        ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<int>{2, 4, 5, 1, 3, 6, 7, 8, 9}));
}

} // namespace
