// The pitch-wheel, MIDI and velocity modulation sources and the custom LFO, driven through their
// records with test-owned event buffers.

#include "modules/modulation/lfo_modules.h"
#include "modules/modulation/modulation_sources.h"
#include "engine/sync_port.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Drives the pitch-wheel, MIDI controller, velocity and custom LFO modules through MidiRig. MIDI
// goes in with in().addEvent, constant audio goes in through audioIn, and audioOut is read after
// each run. An event's time is a frame offset within the next run, so an event stamped at the
// block length is not seen by that block. The CustomLfo fixture runs 480-sample blocks at kRate,
// so 48000 samples are one second and a 2 Hz cycle lasts 24000 samples.
constexpr int kRate = 48000;

// --- Pitch-bend bytes ---

struct BendCase {
    // As MIDI defines, data1 carries the low seven bits and data2 the high seven. For example,
    // data1 0 with data2 32 gives 4096, half of the 8192 centre, hence -0.5; data1 127 with data2
    // 63 gives 8191, one step below the centre.
    int data1;
    int data2;
    float bend;
    const char* name;
};

class PitchBendBytes : public ::testing::TestWithParam<BendCase> {};

TEST_P(PitchBendBytes, MapOntoMinusOneToJustBelowOne)
{
    const BendCase& c = GetParam();
    EXPECT_FLOAT_EQ(pitch_bend_value(static_cast<std::uint8_t>(c.data1), static_cast<std::uint8_t>(c.data2)), c.bend);
}

INSTANTIATE_TEST_SUITE_P(Bytes, PitchBendBytes,
                         ::testing::Values(BendCase{0, 0, -1.0f, "Bottom"}, BendCase{0, 64, 0.0f, "Centre"},
                                           BendCase{127, 127, 0.99999998f, "Top"},
                                           BendCase{0, 32, -0.5f, "HalfDown"},
                                           BendCase{127, 63, -0.0001220703125f, "OneStepBelowCentre"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- OneSamplePitchWheelSource ---

TEST(OneSamplePitchWheelSource, WritesOnlyTheFirstSampleAndABendAtTimeZeroShowsAtOnce)
{
    MidiRig<OneSamplePitchWheelSource> rig("", kRate, 64);
    // Parameter 1 is the bend range in semitones, so the expected first sample is range / 12 ×
    // bend.
    rig.set(1, 2.0f);
    std::fill(rig.audioOut(1).begin(), rig.audioOut(1).end(), 9.0f);
    // 0xE3 is pitch bend on the fourth channel; the top bend at frame 0 shows in this block's
    // first sample.
    rig.in().addEvent(0, 0xE3, 127, 127);
    rig.run(64);
    EXPECT_NEAR(rig.audioOut(1)[0], 2.0f / 12.0f * 0.99999998f, 1e-6f);
    // Only sample 0 is written, so the 9.0 fill survives at samples 1 to 63.
    EXPECT_EQ(rig.audioOut(1)[1], 9.0f);
    EXPECT_EQ(rig.audioOut(1)[63], 9.0f);
}

TEST(OneSamplePitchWheelSource, ALaterBendReachesTheNextBlockAndResetForgetsIt)
{
    MidiRig<OneSamplePitchWheelSource> rig("", kRate, 64);
    rig.in().addEvent(10, 0xE0, 0, 0);  // full bend down, 1 semitone range
    // The bend at frame 10 comes after sample 0, so this block still outputs 0.
    rig.run(64);
    EXPECT_EQ(rig.audioOut(1)[0], 0.0f);
    rig.run(64);
    // Full bend down at the default range of 1 semitone gives -1 / 12.
    EXPECT_FLOAT_EQ(rig.audioOut(1)[0], -0.083333336f);
    rig.in().addEvent(64, 0xE0, 0, 64);  // at the block's end: not seen in this block
    rig.run(64);
    EXPECT_FLOAT_EQ(rig.audioOut(1)[0], -0.083333336f);
    // reset drops the held bend, so the next block writes 0.
    rig.record()->reset(rig.record());
    rig.run(64);
    EXPECT_EQ(rig.audioOut(1)[0], 0.0f);
}

TEST(OneSamplePitchWheelSource, KeepsRunningWhileItsVoiceSleeps)
{
    MidiRig<OneSamplePitchWheelSource> rig("", kRate, 64);
    ASSERT_NE(rig.record()->idle_process, nullptr);
    rig.in().addEvent(0, 0xE0, 0, 0);
    // idle_process also reads the pending event and writes the first sample.
    rig.record()->idle_process(rig.record(), 64);
    EXPECT_FLOAT_EQ(rig.audioOut(1)[0], -0.083333336f);
}

// --- BrakkaMidiModulationSource ---

TEST(BrakkaMidiModulationSource, EachOutputStepsAtTheSampleOfItsEvent)
{
    MidiRig<BrakkaMidiModulationSource> rig("", kRate, 16);
    // Output 1 follows pitch bend, output 2 controller 1, and output 3 channel pressure, from
    // events on any of the channels used here.
    rig.in().addEvent(3, 0xE1, 0, 0);     // bend -1 from sample 3
    rig.in().addEvent(5, 0xB2, 1, 127);   // wheel 1 from sample 5
    rig.in().addEvent(6, 0xB0, 7, 100);   // another controller: ignored
    rig.in().addEvent(8, 0xD5, 127, 0);   // pressure from data1
    rig.run(16);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.audioOut(1)[i], i < 3 ? 0.0f : -1.0f);
        EXPECT_FLOAT_EQ(rig.audioOut(2)[i], i < 5 ? 0.0f : 1.0f);
        EXPECT_FLOAT_EQ(rig.audioOut(3)[i], i < 8 ? 0.0f : 1.0f);
    }
    // The next block starts where the last left; an identical value changes nothing.
    rig.in().addEvent(2, 0xB0, 1, 127);
    rig.in().addEvent(4, 0xB0, 1, 0);
    rig.run(16);
    EXPECT_EQ(rig.audioOut(1)[0], -1.0f);
    EXPECT_EQ(rig.audioOut(1)[15], -1.0f);
    EXPECT_FLOAT_EQ(rig.audioOut(2)[3], 1.0f);
    EXPECT_EQ(rig.audioOut(2)[4], 0.0f);
    EXPECT_EQ(rig.audioOut(2)[15], 0.0f);
}

TEST(BrakkaMidiModulationSource, ASteadyOutputIsLeftAsTheLastBlockWroteIt)
{
    MidiRig<BrakkaMidiModulationSource> rig("", kRate, 16);
    rig.in().addEvent(0, 0xB0, 1, 127);
    rig.run(16);  // the whole block holds one value: steady from now on
    rig.run(16);
    // After a block that held one value, a later block without events leaves the buffer untouched.
    // The 5.0 poked at sample 7 therefore survives while sample 8 keeps the earlier 1.0.
    rig.audioOut(2)[7] = 5.0f;
    rig.run(16);
    EXPECT_EQ(rig.audioOut(2)[7], 5.0f);
    EXPECT_FLOAT_EQ(rig.audioOut(2)[8], 1.0f);
}

// --- BowlanePitchWheelHandler ---

TEST(BowlanePitchWheelHandler, ANonPositiveOffsetBendsThePitchDownAndKeepsTheCrossfadeAtOne)
{
    MidiRig<BowlanePitchWheelHandler> rig("", kRate, 64);
    std::fill(rig.audioIn(1).begin(), rig.audioIn(1).end(), 0.5f);
    std::fill(rig.audioIn(2).begin(), rig.audioIn(2).end(), -0.25f);
    rig.run(64);
    // Output 1 is the pitch input plus the non-positive offset: 0.5 - 0.25 = 0.25. Output 2 stays
    // 0 and the crossfade on output 3 stays 1.
    EXPECT_FLOAT_EQ(rig.audioOut(1)[10], 0.25f);
    EXPECT_EQ(rig.audioOut(2)[10], 0.0f);
    EXPECT_EQ(rig.audioOut(3)[10], 1.0f);
    EXPECT_EQ(rig.audioOut(4)[10], 0.0f);
}

TEST(BowlanePitchWheelHandler, APositiveOffsetGoesToOutputTwoAndTheCrossfadeFallsOverATenthOfASecond)
{
    MidiRig<BowlanePitchWheelHandler> rig("", kRate, 480);
    std::fill(rig.audioIn(1).begin(), rig.audioIn(1).end(), 0.5f);
    rig.run(480);  // the pending jump happens in the first block
    // This sets a positive offset of 2, which glides on output 2 while output 1 keeps the plain
    // pitch input.
    rig.set(2, 2.0f);
    std::vector<float> out2;
    std::vector<float> out3;
    for (int b = 0; b < 20; ++b) {
        rig.run(480);
        out2.insert(out2.end(), rig.audioOut(2).begin(), rig.audioOut(2).end());
        out3.insert(out3.end(), rig.audioOut(3).begin(), rig.audioOut(3).end());
        EXPECT_FLOAT_EQ(rig.audioOut(1)[100], 0.5f);
    }
    // The glide lasts 2400 samples (50 ms at 48000), so sample 1199 is about halfway to 2.
    EXPECT_NEAR(out2[1199], 1.0f, 2e-3f);  // halfway through the 50 ms glide
    EXPECT_FLOAT_EQ(out2[2400], 2.0f);
    EXPECT_EQ(out3[0], 1.0f);
    // The crossfade falls linearly from 1 to 0 over 4800 samples, a tenth of a second, so sample
    // 2400 is 0.5.
    EXPECT_NEAR(out3[2400], 0.5f, 1e-3f);  // linear over 4800 samples
    EXPECT_NEAR(out3[4801], 0.0f, 1e-6f);
}

TEST(BowlanePitchWheelHandler, ResetMakesTheGlidesJump)
{
    MidiRig<BowlanePitchWheelHandler> rig("", kRate, 64);
    rig.run(64);
    rig.set(2, 3.0f);
    // After reset, the next block starts at the new offset instead of gliding toward it.
    rig.record()->reset(rig.record());
    rig.run(64);
    EXPECT_FLOAT_EQ(rig.audioOut(2)[0], 3.0f);
}

// --- Brightmere2VelocityAdapter ---

TEST(Brightmere2VelocityAdapter, MapsZeroToOneOntoMinusOneToOne)
{
    MidiRig<Brightmere2VelocityAdapter> rig("", kRate, 3);
    rig.audioIn(1) = {0.0f, 0.5f, 1.0f};
    rig.run(3);
    // The output is 2v - 1, so 0.5 maps to 0.
    EXPECT_EQ(rig.audioOut(1), (std::vector<float>{-1.0f, 0.0f, 1.0f}));
}

// --- BrakkaCustomLfoModule ---

class CustomLfo : public ::testing::Test {
protected:
    CustomLfo() : rig("", kRate, 480) {}

    // `samples` samples of output with constant inputs (gate, amplitude, rate).
    std::vector<float> run(int samples, float gate = 0.0f, float amp = 0.0f, float rate = 0.0f)
    {
        std::vector<float> result;
        for (int done = 0; done < samples; done += 480) {
            std::fill(rig.audioIn(1).begin(), rig.audioIn(1).end(), gate);
            std::fill(rig.audioIn(2).begin(), rig.audioIn(2).end(), amp);
            std::fill(rig.audioIn(3).begin(), rig.audioIn(3).end(), rate);
            rig.run(480);
            result.insert(result.end(), rig.audioOut(1).begin(), rig.audioOut(1).end());
        }
        return result;
    }

    // Samples between the first two upward zero crossings.
    static int period(const std::vector<float>& v)
    {
        std::vector<int> ups;
        for (std::size_t i = 1; i < v.size() && ups.size() < 2; ++i)
            if (v[i - 1] < 0.0f && v[i] >= 0.0f)
                ups.push_back(static_cast<int>(i));
        // Returns -1 when fewer than two upward crossings appear.
        return ups.size() == 2 ? ups[1] - ups[0] : -1;
    }

    MidiRig<BrakkaCustomLfoModule> rig;
};

TEST_F(CustomLfo, DefaultsGiveATwoHertzSineOfAmplitudeOne)
{
    const std::vector<float> v = run(48960);
    // The sine starts at 0, reaches its peak a quarter cycle in (sample 6000) and its trough at
    // three quarters (sample 18000).
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_NEAR(v[6000], 1.0f, 0.02f);
    EXPECT_NEAR(v[18000], -1.0f, 0.02f);
    EXPECT_NEAR(period(v), 24000, 2);
}

TEST_F(CustomLfo, TheRateIsCappedAtTenHertzBeforeTheSpeedFactor)
{
    rig.set(BrakkaCustomLfoModule::kRate, 10.0f);
    // A period of 4800 samples is 48000 / 10 Hz, even with the rate input at 1.
    EXPECT_NEAR(period(run(24000, 0.0f, 0.0f, 1.0f)), 4800, 2);
}

struct SyncCase {
    int item;
    float seconds;
    const char* name;
};

class CustomLfoSync : public CustomLfo, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(CustomLfoSync, OneCycleLastsTheDivisionAtTheHostTempo)
{
    CSyncInputPort port;
    port.current.tempo = 120.0f;
    port.current.playing = 1;
    // canDo reports code 8 while this dispatch of the sync port is expected to return 0.
    EXPECT_EQ(rig.canDo(8), 1);
    EXPECT_EQ(rig.dispatch(8, &port), 0);
    rig.set(BrakkaCustomLfoModule::kWaveform, 3);  // ramp up: a cycle is one rise
    rig.set(BrakkaCustomLfoModule::kPhase, 0.5f);
    rig.set(BrakkaCustomLfoModule::kSyncRate, static_cast<float>(GetParam().item));
    rig.set(BrakkaCustomLfoModule::kSync, 1);
    // At 120 BPM a whole note lasts 2 s, so each case's length is its table entry in whole notes ×
    // 2 s; for example 0.1875 × 2 = 0.375 s.
    const int length = static_cast<int>(GetParam().seconds * kRate);
    const std::vector<float> v = run(length + 960);
    EXPECT_NEAR(v[0], 0.0f, 1e-6f);  // the transport started: the phase jumped to "phase"
    // The ramp value is 2p - 1, so starting phase 0.5 gives 0, a quarter cycle later phase 0.75
    // gives 0.5, and after one full cycle the value is back at 0.
    EXPECT_NEAR(v[static_cast<std::size_t>(length / 4)], 0.5f, 1e-2f);
    EXPECT_NEAR(v[static_cast<std::size_t>(length)], 0.0f, 1e-2f);
}

INSTANTIATE_TEST_SUITE_P(Divisions, CustomLfoSync,
                         ::testing::Values(SyncCase{12, 0.5f, "QuarterIsOneBeat"}, SyncCase{0, 16.0f, "EightBars"},
                                           SyncCase{13, 0.375f, "DefaultThreeSixteenths"},
                                           SyncCase{17, 0.125f, "Sixteenth"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CustomLfoTable, SyncLengthsInWholeNotes)
{
    const float* lengths = FkStereoLfoModule::kSyncRateBars;
    EXPECT_EQ(lengths[0], 8.0f);
    EXPECT_EQ(lengths[6], 1.0f);
    EXPECT_EQ(lengths[10], 0.33333334f);
    EXPECT_EQ(lengths[13], 0.1875f);
    EXPECT_EQ(lengths[16], 0.083333336f);
    EXPECT_EQ(lengths[21], 0.015625f);
    // Each entry is strictly shorter than the one before, so a higher index always means a faster
    // rate.
    for (int i = 1; i < BrakkaCustomLfoModule::kSyncRateCount; ++i)
        EXPECT_LT(lengths[i], lengths[i - 1]);
}

TEST_F(CustomLfo, SampleAndHoldTakesANewValueTwicePerCycle)
{
    rig.set(BrakkaCustomLfoModule::kWaveform, 5);
    rig.set(BrakkaCustomLfoModule::kRate, 1.0f);
    // At 1 Hz a cycle is 48000 samples, so new values fall near multiples of 24000 within the
    // 96000 samples.
    const std::vector<float> v = run(96000);
    int changes = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i] != v[i - 1]) {
            ++changes;
            EXPECT_NEAR(static_cast<double>(i), std::round(i / 24000.0) * 24000.0, 8.0) << i;
        }
    // The count allows for one change that leaves the value the same and so goes uncounted.
    EXPECT_GE(changes, 3);
    EXPECT_LE(changes, 4);
}

TEST_F(CustomLfo, ARisingGateRestartsAtThePhaseOnlyWithRetrig)
{
    rig.set(BrakkaCustomLfoModule::kWaveform, 3);  // ramp up: the value shows the phase
    rig.set(BrakkaCustomLfoModule::kPhase, 0.25f);
    // 4800 samples at 2 Hz are 0.2 cycles, so the ramp is away from phase 0.25 before the gate
    // rises.
    run(4800);
    std::vector<float> v = run(480, 1.0f);
    // The rising gate restarts at phase 0.25, and 2 × 0.25 - 1 gives -0.5.
    EXPECT_FLOAT_EQ(v[0], -0.5f);  // phase 0.25
    run(480, 0.0f);
    rig.set(BrakkaCustomLfoModule::kRetrig, 0);
    const float before = run(480, 0.0f).back();
    v = run(480, 1.0f);
    // With retrig off, the gate does not restart the cycle and the ramp keeps rising from its last
    // value.
    EXPECT_GT(v[0], before);
}

TEST_F(CustomLfo, ChangingThePhaseShiftsTheCycleWithoutARestart)
{
    rig.set(BrakkaCustomLfoModule::kWaveform, 3);
    const float before = run(4800).back();  // 0.2 cycles
    rig.set(BrakkaCustomLfoModule::kPhase, 0.25f);
    const float after = run(480).front();
    // Adding phase 0.25 shifts the ramp by 2 × 0.25 = 0.5 without restarting it.
    EXPECT_NEAR(after - before, 0.5f, 1e-3f);
}

TEST_F(CustomLfo, AmplitudeModulationIsClippedAndOffHoldsThePhase)
{
    rig.set(BrakkaCustomLfoModule::kWaveform, 1);  // square
    const std::vector<float> v = run(24000, 0.0f, 1.0f);
    for (float x : v)
        EXPECT_EQ(std::fabs(x), 1.0f);
    rig.set(BrakkaCustomLfoModule::kWaveform, 3);
    const float before = run(480).back();
    rig.set(BrakkaCustomLfoModule::kOnOff, 0);
    for (float x : run(4800))
        EXPECT_EQ(x, 0.0f);
    rig.set(BrakkaCustomLfoModule::kOnOff, 1);
    // While off, the output is 0 and the phase holds, so after 4800 samples off the ramp resumes
    // near its last value.
    EXPECT_NEAR(run(480).front(), before, 1e-3f);
}

} // namespace
