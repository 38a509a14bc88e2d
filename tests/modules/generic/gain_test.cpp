// The gain modules: the square law and its report, the 4000-sample ramps, unity, saved text in both
// loader forms, lin_gain's linear map, volume's parameter and vca.

#include "modules/generic/gain.h"
#include "modules/generic/lin_gain.h"
#include "modules/generic/vca.h"
#include "modules/generic/volume.h"
#include "tests/support/module_harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Report = RecordingListener::Report;

// The gain the last of `samples` samples applies, read with a unit input and the denormal offset
// taken off (lin_gain adds none).
float gainAfter(ModuleHarness& m, int samples, int channel = 1, float offset = 1e-22f)
{
    // Resizing first makes `samples` the length of the next block, so the value read is the gain
    // after exactly that many samples of any running ramp.
    m.resize(samples);
    // Inlets are numbered from 1 and every one gets a unit input, so each outlet carries its own
    // channel's gain plus the offset.
    for (int k = 1; k <= m.record()->input_count; ++k)
        m.setIn(k, 1.0f);
    m.process();
    // Only the block's last sample is read; for the gain module it sits 1e-22 above the gain, and
    // the subtraction takes that off.
    return m.out(channel).back() - offset;
}

float linGainAfter(ModuleHarness& m, int samples)
{
    return gainAfter(m, samples, 1, 0.0f);
}

// Reads a parameter back: a known id must answer 0 with a MIDI-value event for that same id, and
// its panel position is returned.
int reported(ModuleHarness& m, int id)
{
    parameter_event e{};
    EXPECT_EQ(m.get(id, e), 0) << id;
    EXPECT_EQ(e.kind, kParameterEventMidiValue);
    EXPECT_EQ(e.parameter_id, id);
    return e.midi_value;
}

TEST(Gain, PanelPositionToGainAndBack)
{
    struct Case {
        int v;
        float gain;
        float tolerance;
        int report;
    };
    const Case cases[] = {
        {127, 2.0f, 1e-6f, 127},
        {64, 0.508f, 0.001f, 64},
        {90, 1.0044f, 0.0001f, 90},
        {1, 0.000124f, 1e-6f, 1},
        {0, 0.0f, 0.0f, 0},
    };
    for (const Case& c : cases) {
        // A fresh module per case, so no ramp left by an earlier case shifts the reading.
        ModuleHarness m(create_gain("44100 1024 0 g"));
        m.applyMidi(gain::kAmplitudeId, c.v);
        // 4000 samples is the whole ramp, so the last one carries the settled gain.
        EXPECT_NEAR(gainAfter(m, 4000), c.gain, c.tolerance) << c.v;
        EXPECT_EQ(reported(m, gain::kAmplitudeId), c.report) << c.v;
    }
}

TEST(Gain, RampTakes4000SamplesAndLandsExactly)
{
    ModuleHarness m(create_gain("44100 1024 0 g"), 4000);
    m.applyMidi(gain::kAmplitudeId, 127);
    m.setIn(1, 1.0f);
    m.process();
    // The ramp is linear from 0 to 2 in 4000 steps and the first output sample already holds one
    // step, 2/4000; sample 1999 is step 2000, that is 1.0.
    EXPECT_NEAR(m.out(1)[0], 2.0f / 4000.0f, 1e-7f);
    EXPECT_NEAR(m.out(1)[1999], 1.0f, 1e-4f);
    EXPECT_LT(m.out(1)[3998], 2.0f);
    // Exact equality: the last step lands on the target itself, not near it.
    EXPECT_EQ(m.out(1)[3999], 2.0f * 1.0f + 1e-22f);
}

TEST(Gain, NewModuleOutputsOnlyTheDenormalOffset)
{
    // This init line has no amplitude field; the gain starts at 0, so even a 0.8 input gives only
    // the offset.
    ModuleHarness m(create_gain("44100 1024 g"), 16);
    m.setIn(1, 0.8f);
    m.process();
    EXPECT_EQ(m.out(1), std::vector<float>(16, 1e-22f));
    EXPECT_STREQ(m.record()->instance_name, "g") << "the three-field init line";
}

TEST(Gain, SettingAChannelWhileRampingRestartsFromTheCurrentGain)
{
    ModuleHarness m(create_gain2("44100 1024 0 g2"));
    m.applyMidi(gain::kAmplitude2Id, 127);  // channel 2
    // Channel 2 after 1000 of the 4000 steps toward 2 sits at 0.5.
    const float midway = gainAfter(m, 1000, 2);
    EXPECT_NEAR(midway, 0.5f, 1e-4f);
    m.applyMidi(gain::kAmplitude2Id, 0);
    // 4000 more samples from 0.5 to 0: a quarter of the way after 1000.
    EXPECT_NEAR(gainAfter(m, 1000, 2), 0.375f, 1e-4f);
    // After 3999 steps of the new ramp: 0.375 − 0.374875 = 0.000125, one step short of 0.
    EXPECT_NEAR(gainAfter(m, 2999, 2), 0.375f - 0.5f * 2999.0f / 4000.0f, 1e-4f);
    // The 4000th step lands exactly on 0.
    EXPECT_EQ(gainAfter(m, 1, 2), 0.0f);
    EXPECT_EQ(gainAfter(m, 1, 1), 0.0f) << "channel 1 untouched";
}

TEST(Gain, EvenIndexRampsToUnity)
{
    ModuleHarness m(create_gain("44100 1024 0 g"));
    m.applyMidi(gain::kUnityId, 5);
    // The unity id sets gain 1 whatever its value, and the panel then reports 90, the position
    // whose square-law gain, 1.0044, lies nearest to 1.
    EXPECT_EQ(gainAfter(m, 4000), 1.0f);
    EXPECT_EQ(reported(m, gain::kAmplitudeId), 90);
    parameter_event e{};
    // The unity id and a second channel both answer 1 to a read: neither is a readable parameter
    // of the one-channel gain.
    EXPECT_EQ(m.get(gain::kUnityId, e), 1);
    EXPECT_EQ(m.get(gain::kAmplitude2Id, e), 1) << "gain has one channel";
}

TEST(Gain, OtherEventKindsChangeNothing)
{
    ModuleHarness m(create_gain("44100 1024 0 g"));
    // A plain-value event is not a panel position, so the gain stays at its starting 0.
    m.applyValue(gain::kAmplitudeId, 100.0f);
    EXPECT_EQ(gainAfter(m, 4000), 0.0f);
}

TEST(Gain, SavedTextNamesEveryChannel)
{
    ModuleHarness m(create_gain3("44100 1024 0 g3"));
    m.applyMidi(gain::kAmplitudeId, 127);
    m.applyMidi(gain::kUnity2Id, 0);
    // Each line is the indent, the name padded to a common column, then the value: amplitude 127
    // saved as 2, unity on channel 2 as 1, the untouched channel 3 as 0.
    EXPECT_EQ(m.write("  "), "  amplitude    2\n  amplitude2   1\n  amplitude3   0\n");
}

TEST(Gain, NamedTextAppliesAtOnceAndBareNumbersRampIn)
{
    ModuleHarness named(create_gain2("44100 1024 0 g"));
    // Named text: the unknown name is skipped, and read answers what follows the closing brace.
    EXPECT_EQ(named.read(" amplitude 0.5\n amplitude2 1.5\n other 3\n}\n"), "\n");
    // One sample is enough here: named values apply without a ramp.
    EXPECT_EQ(gainAfter(named, 1, 1), 0.5f);
    EXPECT_EQ(gainAfter(named, 1, 2), 1.5f);
    // Each known name loaded sends one 'p' report with value 0, in text order.
    EXPECT_EQ(named.listener.reports,
              (std::vector<Report>{{'p', gain::kAmplitudeId, 0}, {'p', gain::kAmplitude2Id, 0}}));

    ModuleHarness legacy(create_gain2("44100 1024 0 g"));
    // Bare numbers go to the channels in turn and wrap round: 0.5 to channel 1, 1.5 to channel 2,
    // then 0.25 to channel 1 again.
    legacy.read(" 0.5 1.5 0.25\n}\n");  // pass after pass: channel 1 takes 0.5, then 0.25
    // Bare numbers ramp: half of the 4000 steps toward 1.5 gives 0.75.
    EXPECT_NEAR(gainAfter(legacy, 2000, 2), 0.75f, 1e-4f);
    EXPECT_NEAR(gainAfter(legacy, 2000, 2), 1.5f, 1e-6f);
    // Channel 1 ramped alongside during the 4000 samples above and now sits at its last value,
    // 0.25.
    EXPECT_NEAR(gainAfter(legacy, 1, 1), 0.25f, 1e-6f);
}

TEST(Gain, TickStepsOncePerSample)
{
    // A one-sample harness: each tick call advances the ramp by one step, so 4000 ticks land on 2.
    ModuleHarness m(create_gain("44100 1024 0 g"), 1);
    m.applyMidi(gain::kAmplitudeId, 127);
    m.setIn(1, 1.0f);
    for (int i = 0; i < 4000; ++i)
        m.record()->tick(m.record());
    EXPECT_EQ(m.out(1)[0], 2.0f + 1e-22f);
}

TEST(LinGain, MapsThePanelLinearlyBetweenItsBounds)
{
    ModuleHarness m(create_lin_gain("44100 1024 0.5 1.5 lg"));
    // lin_gain starts at 0, not at its lower bound, until a panel event arrives.
    EXPECT_EQ(linGainAfter(m, 16), 0.0f) << "silent before the first event";
    // The map is linear from lower to upper bound: 127 gives 1.5 here and 0 gives 0.5.
    m.applyMidi(lin_gain::kGainId, 127);
    EXPECT_FLOAT_EQ(linGainAfter(m, 4000), 1.5f);
    EXPECT_EQ(reported(m, lin_gain::kGainId), 127);
    m.applyMidi(lin_gain::kGainId, 0);
    EXPECT_FLOAT_EQ(linGainAfter(m, 4000), 0.5f);
    EXPECT_EQ(reported(m, lin_gain::kGainId), 0);
    // The gain is already 0.5 from position 0, so one sample shows it without any ramp.
    m.applyValue(lin_gain::kGainId, 99.0f);  // no number: position 0
    EXPECT_FLOAT_EQ(linGainAfter(m, 1), 0.5f);
}

TEST(LinGain, RatioAndGranularityAreKeptAndSaved)
{
    ModuleHarness m(create_lin_gain("44100 1024 0 2 lg"));
    EXPECT_EQ(reported(m, lin_gain::kRatioId), 30);        // 0.2356 by default
    EXPECT_EQ(reported(m, lin_gain::kGranularityId), 15);  // 0.1204
    m.applyMidi(lin_gain::kRatioId, 127);
    m.applyMidi(lin_gain::kGainId, 127);
    EXPECT_EQ(reported(m, lin_gain::kRatioId), 127);
    // Gain 127 saves as the upper bound 2 and ratio 127 as 1, while granularity keeps its default.
    EXPECT_EQ(m.write(""), " gain         2\n ratio        1\n granularity  0.1204\n");
    // Named text on a single line also loads; gain 1 then ramps in over 4000 samples.
    m.read("gain 1 granularity 0.5 }");
    EXPECT_EQ(reported(m, lin_gain::kGranularityId), 63);  // trunc(63.5 + 0.4)
    EXPECT_NEAR(linGainAfter(m, 4000), 1.0f, 1e-6f);
    // After reset the record must still answer reads.
    m.record()->reset(m.record());
    parameter_event e{};
    EXPECT_EQ(m.get(4, e), 1);  // no parameter 4
}

TEST(Volume, SquareLawParameterWithExactCentre)
{
    ModuleHarness m(create_volume("44100 1024 1.0 0 vol"));
    // The init line's amplitude, 1.0, applies from the first sample without a ramp.
    EXPECT_EQ(gainAfter(m, 1), 1.0f) << "starts at the init line's amplitude";
    m.applyMidi(volume::kAmplitudeId, 64);
    // Position 64 is the exact centre: exactly 0.5 once the ramp ends.
    EXPECT_EQ(gainAfter(m, 4000), 0.5f);
    m.applyMidiFloat(volume::kAmplitudeId, 127.0f);
    EXPECT_FLOAT_EQ(gainAfter(m, 4000), 2.0f);
    parameter_event e{};
    // Set by a MIDI float, the parameter is read back as a MIDI float holding 127.
    EXPECT_EQ(m.get(volume::kAmplitudeId, e), 0);
    EXPECT_EQ(e.kind, kParameterEventMidiFloat);
    EXPECT_EQ(e.midi_float, 127.0f);
}

TEST(Volume, LoadedAmplitudeAppliesAtOnce)
{
    // The slider creator builds a module whose type name is volume.
    ModuleHarness m(create_slider("44100 1024 0.2 vol"));
    EXPECT_STREQ(m.record()->type_name, "volume");
    m.read(" amplitude 1.5\n}\n");
    EXPECT_EQ(gainAfter(m, 1), 1.5f);
    // The writer adds its own space after the given indent, hence two spaces.
    EXPECT_EQ(m.write(" "), "  amplitude 1.5\n");
}

TEST(Volume, IndexTwoRampsToUnityAndKeepsTheParameter)
{
    ModuleHarness m(create_knob("44100 1024 0.0 0 k"));
    EXPECT_STREQ(m.record()->type_name, "knob");
    // The unity id ramps the gain to 1 and reports amplitude 0, and the saved amplitude stays 0:
    // the parameter is kept apart from the gain.
    m.applyMidi(volume::kUnityId, 0);
    EXPECT_EQ(gainAfter(m, 4000), 1.0f);
    EXPECT_EQ(m.listener.reports, (std::vector<Report>{{'p', volume::kAmplitudeId, 0}}));
    EXPECT_EQ(m.write(""), " amplitude 0\n");
    m.record()->reset(m.record());
}

TEST(Vca, MultipliesItsInlets)
{
    ModuleHarness m(create_vca("44100 1024 v"), 3);
    m.in(1) = {0.5f, -2.0f, 0.0f};
    m.in(2) = {0.5f, 0.25f, 3.0f};
    m.process();
    // The outlet is inlet 1 times inlet 2 plus the offset: 0.5·0.5, −2·0.25 and 0·3.
    EXPECT_EQ(m.out(1), (std::vector<float>{0.25f + 1e-22f, -0.5f + 1e-22f, 1e-22f}));
    m.record()->tick(m.record());
    // A tick redoes sample 0 without the offset: exactly 0.25.
    EXPECT_EQ(m.out(1)[0], 0.25f);
    // With no parameters, read skips to the closing brace and answers the rest.
    EXPECT_EQ(m.read("a 1 b 2 }x"), "x");
}

} // namespace
