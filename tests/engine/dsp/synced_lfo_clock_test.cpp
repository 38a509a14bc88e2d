// The synced LFO clock and the LFO wave shapes: free and synced phase steps, restarts, limits, and
// the values of every shape at its key phases.

#include "engine/dsp/lfo_waveform.h"
#include "engine/dsp/synced_lfo_clock.h"
#include "platform/random.h"

#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

SyncedLfoClock clockAt(float sampleRate)
{
    SyncedLfoClock clock;
    clock.init(sampleRate);
    return clock;
}

// Rising edges of the sync input every `period` samples, the first at sample `period / 2`.
float pulse(long sample, long period)
{
    return (sample % period) >= period / 2 ? 1.0f : 0.0f;
}

// --- Set-up and the free-running rate ---

TEST(SyncedLfoClock, InitRunsFreeAtTwoCyclesPerSecondWithARestartPending)
{
    SyncedLfoClock clock;
    clock.phase = 0.7f;
    clock.synced = 1;
    clock.pulseCount = 12;
    clock.init(48000.0f);
    EXPECT_EQ(clock.sampleRate, 48000.0f);
    EXPECT_EQ(clock.phase, 0.0f);
    EXPECT_EQ(clock.phaseOffset, 0.0f);
    EXPECT_EQ(clock.rate, 120.0f);
    EXPECT_EQ(clock.syncFactor, 1.0f);
    EXPECT_EQ(clock.resetOnEdge, 0);
    EXPECT_EQ(clock.resetPending, 1);
    EXPECT_EQ(clock.skipNextPulse, 0);
    EXPECT_EQ(clock.synced, 0);
    EXPECT_EQ(clock.pulseCount, 0);
    EXPECT_FLOAT_EQ(clock.increment, 2.0f / 48000.0f);
}

struct RateCase {
    float sampleRate;
    float rate;       // cycles per minute
    float increment;  // expected cycles per sample
};

class FreeRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(FreeRate, StepIsRateOverSixtyLimitedToHalfTheSampleRate)
{
    const RateCase& c = GetParam();
    SyncedLfoClock clock = clockAt(c.sampleRate);
    clock.setRate(c.rate);
    EXPECT_FLOAT_EQ(clock.increment, c.increment);
    EXPECT_GE(clock.rate, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FreeRate,
    ::testing::Values(RateCase{48000.0f, 120.0f, 2.0f / 48000.0f},
                      RateCase{8000.0f, 600.0f, 10.0f / 8000.0f},
                      // A rate of 0 holds the phase; a negative one counts as 0.
                      RateCase{48000.0f, 0.0f, 0.0f},
                      RateCase{48000.0f, -30.0f, 0.0f},
                      // Above 60 · rate / 2 cycles per minute the step is held at half a cycle.
                      RateCase{1000.0f, 60.0f * 1000.0f, 0.5f},
                      RateCase{1000.0f, std::numeric_limits<float>::infinity(), 0.5f},
                      // A rate that is not a number, or a sample rate that is not positive, gives
                      // no advance instead of a NaN step.
                      RateCase{48000.0f, kNaN, 0.0f},
                      RateCase{0.0f, 120.0f, 0.0f},
                      RateCase{-44100.0f, 120.0f, 0.0f}),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return case_names::fromText("rate " + case_names::number(info.param.rate) + " at " + case_names::number(info.param.sampleRate), info.index); });

// --- Stepping ---

TEST(SyncedLfoClock, FirstSampleStartsAtThePhaseOffsetThenAdvancesEverySample)
{
    SyncedLfoClock clock = clockAt(1000.0f);
    clock.setRate(6000.0f);  // 0.1 cycle per sample
    clock.phaseOffset = 0.25f;
    EXPECT_FLOAT_EQ(clock.advance(0.0f, 0.0f, 1.0f), 0.25f);
    EXPECT_FLOAT_EQ(clock.advance(0.0f, 0.0f, 1.0f), 0.35f);
    EXPECT_FLOAT_EQ(clock.advance(0.0f, 0.0f, 1.0f), 0.45f);
    EXPECT_EQ(clock.resetPending, 0);
}

TEST(SyncedLfoClock, PhaseReachingExactlyOneStaysForThatSampleThenWraps)
{
    SyncedLfoClock clock = clockAt(1000.0f);
    clock.resetPending = 0;
    clock.phase = 0.75f;
    clock.increment = 0.25f;
    EXPECT_EQ(clock.advance(0.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(clock.advance(0.0f, 0.0f, 1.0f), 0.25f);
}

struct FactorCase {
    float increment;
    float factor;
    float step;  // expected phase advance
};

class RateFactor : public ::testing::TestWithParam<FactorCase> {};

TEST_P(RateFactor, StepIsIncrementTimesFactorLimitedToZeroAndJustUnderHalf)
{
    const FactorCase& c = GetParam();
    SyncedLfoClock clock = clockAt(1000.0f);
    clock.resetPending = 0;
    clock.phase = 0.1f;
    clock.increment = c.increment;
    EXPECT_NEAR(clock.advance(0.0f, 0.0f, c.factor) - 0.1f, c.step, 1e-7f);
}

INSTANTIATE_TEST_SUITE_P(
    Factors, RateFactor,
    ::testing::Values(FactorCase{0.01f, 1.0f, 0.01f},
                      FactorCase{0.01f, 2.0f, 0.02f},   // one octave of modulation up
                      FactorCase{0.01f, 0.5f, 0.005f},
                      FactorCase{0.3f, 2.0f, 0.49999f}, // held just under half a cycle
                      FactorCase{0.01f, -1.0f, 0.0f},   // never backwards
                      FactorCase{0.01f, kNaN, 0.0f},
                      FactorCase{0.0f, std::numeric_limits<float>::infinity(), 0.0f}),
                         [](const ::testing::TestParamInfo<FactorCase>& info) { return case_names::fromText("increment " + case_names::number(info.param.increment) + " factor " + case_names::number(info.param.factor), info.index); });

TEST(SyncedLfoClock, ResetEdgeRestartsOnlyWhenResetOnEdgeIsSet)
{
    for (std::uint8_t onEdge : {0, 1}) {
        SyncedLfoClock clock = clockAt(1000.0f);
        clock.setRate(6000.0f);
        clock.phaseOffset = 0.5f;
        clock.resetOnEdge = onEdge;
        clock.advance(0.0f, 0.0f, 1.0f);  // restart pending from init: 0.5
        clock.advance(0.0f, 0.0f, 1.0f);  // 0.6
        const float atEdge = clock.advance(0.0f, 1.0f, 1.0f);
        const float held = clock.advance(0.0f, 1.0f, 1.0f);  // still high: no new edge
        if (onEdge) {
            EXPECT_FLOAT_EQ(atEdge, 0.5f);
            EXPECT_FLOAT_EQ(held, 0.6f);
        } else {
            EXPECT_FLOAT_EQ(atEdge, 0.7f);
            EXPECT_FLOAT_EQ(held, 0.8f);
        }
        EXPECT_EQ(clock.lastReset, 1.0f);
    }
}

// --- Following a sync input ---

TEST(SyncedLfoClock, SyncTakesEffectAtTheSecondEdgeAndMeasuresEveryPeriodAfter)
{
    SyncedLfoClock clock = clockAt(48000.0f);
    const float freeIncrement = clock.increment;
    clock.syncFactor = 0.25f;
    clock.setSyncMode(true);
    EXPECT_EQ(clock.skipNextPulse, 1);

    long sample = 0;
    // Up to and including the first edge (sample 50) the free step holds.
    for (; sample <= 50; ++sample)
        clock.advance(pulse(sample, 100), 0.0f, 1.0f);
    EXPECT_EQ(clock.skipNextPulse, 0);
    EXPECT_EQ(clock.increment, freeIncrement);
    EXPECT_EQ(clock.pulseCount, 0);
    // The second edge, 100 samples later: one cycle per 100 · 240 · 0.25 samples.
    for (; sample <= 150; ++sample)
        clock.advance(pulse(sample, 100), 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(clock.increment, 1.0f / 6000.0f);
    // From sample 200 the edges come 50 samples apart (the first at 225): the first of them measures
    // the 75 samples since the edge at 150, the next one the new period.
    for (; sample <= 225; ++sample)
        clock.advance(sample < 200 ? pulse(sample, 100) : pulse(sample - 200, 50), 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(clock.increment, 1.0f / 4500.0f);
    for (; sample <= 275; ++sample)
        clock.advance(pulse(sample - 200, 50), 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(clock.increment, 1.0f / 3000.0f);
}

TEST(SyncedLfoClock, SwitchingSyncOffKeepsTheMeasuredStepUntilTheRateIsSetAgain)
{
    SyncedLfoClock clock = clockAt(48000.0f);
    clock.syncFactor = 0.25f;
    clock.setSyncMode(true);
    for (long sample = 0; sample <= 150; ++sample)
        clock.advance(pulse(sample, 100), 0.0f, 1.0f);
    ASSERT_FLOAT_EQ(clock.increment, 1.0f / 6000.0f);

    clock.setRate(240.0f);  // while synced only the rate is stored
    EXPECT_EQ(clock.rate, 240.0f);
    EXPECT_FLOAT_EQ(clock.increment, 1.0f / 6000.0f);

    clock.setSyncMode(true);  // already synced: nothing re-armed
    EXPECT_EQ(clock.skipNextPulse, 0);

    clock.setSyncMode(false);
    EXPECT_FLOAT_EQ(clock.increment, 1.0f / 6000.0f);
    clock.setRate(240.0f);
    EXPECT_FLOAT_EQ(clock.increment, 4.0f / 48000.0f);
}

TEST(SyncedLfoClock, PulseCountSaturatesWhileTheSyncInputStandsStill)
{
    // A transport at tempo 0 stops its clock: the count must not overflow, and the next edge must
    // give a small finite step, never a division by zero.
    SyncedLfoClock clock = clockAt(48000.0f);
    clock.syncFactor = 0.25f;
    clock.setSyncMode(true);
    clock.skipNextPulse = 0;
    clock.pulseCount = kInt32Max - 3;
    for (int i = 0; i < 10; ++i)
        clock.advance(0.0f, 0.0f, 1.0f);
    EXPECT_EQ(clock.pulseCount, kInt32Max);

    clock.advance(1.0f, 0.0f, 1.0f);
    EXPECT_EQ(clock.pulseCount, 0);
    EXPECT_GT(clock.increment, 0.0f);
    EXPECT_TRUE(std::isfinite(clock.increment));
    EXPECT_LT(clock.increment, 1e-11f);
}

// --- Wave shapes ---

struct ShapeCase {
    std::int32_t shape;
    float pulseWidth;
    float phase;
    float value;
};

class WaveShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(WaveShape, ValueAtPhase)
{
    const ShapeCase& c = GetParam();
    LfoWaveform wave;
    wave.init();
    wave.shape = c.shape;
    wave.pulseWidth = c.pulseWidth;
    wave.pulseWidthComplement = 1.0f - c.pulseWidth;
    EXPECT_NEAR(wave.evaluate(c.phase), c.value, 2e-4f) << "shape " << c.shape << " at " << c.phase;
}

INSTANTIATE_TEST_SUITE_P(
    KeyPhases, WaveShape,
    ::testing::Values(
        // square: -1 before the pulse width, +1 from it on
        ShapeCase{0, 0.5f, 0.0f, -1.0f}, ShapeCase{0, 0.5f, 0.49f, -1.0f}, ShapeCase{0, 0.5f, 0.5f, 1.0f},
        ShapeCase{0, 0.25f, 0.3f, 1.0f},
        // triangle: -1 at 0, +1 at the pulse width, -1 again at 1
        ShapeCase{1, 0.5f, 0.0f, -1.0f}, ShapeCase{1, 0.5f, 0.25f, 0.0f}, ShapeCase{1, 0.5f, 0.5f, 1.0f},
        ShapeCase{1, 0.5f, 0.75f, 0.0f}, ShapeCase{1, 0.5f, 1.0f, -1.0f}, ShapeCase{1, 0.25f, 0.25f, 1.0f},
        ShapeCase{1, 0.25f, 0.625f, 0.0f},
        // a pulse width of 1 rises over the whole cycle, the top included (no 0/0)
        ShapeCase{1, 1.0f, 1.0f, 1.0f}, ShapeCase{1, 1.0f, 0.5f, 0.0f},
        // sine polynomial
        ShapeCase{2, 0.5f, 0.0f, 0.0f}, ShapeCase{2, 0.5f, 0.25f, 1.0f}, ShapeCase{2, 0.5f, 0.5f, 0.0f},
        ShapeCase{2, 0.5f, 0.75f, -1.0f}, ShapeCase{2, 0.5f, 1.0f, 0.0f},
        // ramps
        ShapeCase{3, 0.5f, 0.0f, -1.0f}, ShapeCase{3, 0.5f, 0.75f, 0.5f},
        ShapeCase{4, 0.5f, 0.0f, 1.0f}, ShapeCase{4, 0.5f, 0.75f, -0.5f},
        // shaped triangle with its initial segments: +1 at 0, -1 at 0.5, +1 again at 1
        ShapeCase{9, 0.5f, 0.0f, 1.0f}, ShapeCase{9, 0.5f, 0.5f, -1.0f}, ShapeCase{9, 0.5f, 0.75f, 0.0f},
        // phase 1 gives the cycle's start value, not the falling segment extended to -3
        ShapeCase{9, 0.5f, 1.0f, 1.0f},
        // inverted square
        ShapeCase{10, 0.5f, 0.2f, 1.0f}, ShapeCase{10, 0.5f, 0.5f, -1.0f},
        // unknown codes fall back to the sine
        ShapeCase{11, 0.5f, 0.25f, 1.0f}, ShapeCase{-1, 0.5f, 0.75f, -1.0f}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return case_names::fromText("shape " + case_names::number(info.param.shape) + " width " + case_names::number(info.param.pulseWidth) + " phase " + case_names::number(info.param.phase), info.index); });

// The engine's generator, stepped here to know what the wave draws.
struct GeneratorCopy {
    std::uint32_t state = 1;
    float nextBipolar()
    {
        state = state * 214013u + 2531011u;
        const int r = static_cast<int>((state >> 16) & 0x7FFF);
        return static_cast<float>(r) / 32768.0f * 2.0f - 1.0f;
    }
};

TEST(LfoWaveform, InitDrawsTwoValuesFromTheEngineGenerator)
{
    platform::seedRandom(1);
    GeneratorCopy expected;
    const float first = expected.nextBipolar();
    const float second = expected.nextBipolar();

    LfoWaveform wave;
    wave.init();
    EXPECT_EQ(wave.shape, LfoWaveform::kSine);
    EXPECT_EQ(wave.previousRandom, first);
    EXPECT_EQ(wave.currentRandom, second);
    EXPECT_GE(first, -1.0f);
    EXPECT_LT(first, 1.0f);
}

TEST(LfoWaveform, SampleAndHoldRenewsExactlyOncePerCycle)
{
    platform::seedRandom(7);
    LfoWaveform wave;
    wave.init();
    wave.shape = LfoWaveform::kSampleAndHold;
    std::vector<float> heldValues;
    for (int cycle = 0; cycle < 3; ++cycle) {
        float held = wave.evaluate(0.05f);
        for (float v = 0.15f; v < 1.0f; v += 0.1f)
            EXPECT_EQ(wave.evaluate(v), held);
        heldValues.push_back(held);
    }
    // The first evaluation after init is no new cycle (0.05 is not below lastPhase 0); each later
    // cycle start draws once.
    EXPECT_NE(heldValues[1], heldValues[0]);
    EXPECT_NE(heldValues[2], heldValues[1]);
    EXPECT_EQ(wave.previousRandom, heldValues[1]);
}

TEST(LfoWaveform, SmoothRandomGlidesFromThePreviousValueToTheNewOne)
{
    platform::seedRandom(3);
    LfoWaveform wave;
    wave.init();
    wave.shape = LfoWaveform::kSmoothRandom;
    wave.evaluate(0.9f);
    const float before = wave.currentRandom;
    const float start = wave.evaluate(0.0f);  // new cycle: previous := current, one new draw
    EXPECT_EQ(wave.previousRandom, before);
    EXPECT_EQ(start, before);
    EXPECT_FLOAT_EQ(wave.evaluate(0.5f), 0.5f * before + 0.5f * wave.currentRandom);
}

TEST(LfoWaveform, HeldRandomAndRandomRampAreRenewedOnlyByTheirOwner)
{
    platform::seedRandom(5);
    LfoWaveform wave;
    wave.init();
    const float current = wave.currentRandom;
    const float previous = wave.previousRandom;
    wave.shape = LfoWaveform::kHeldRandom;
    for (float v : {0.9f, 0.1f, 0.8f, 0.0f})
        EXPECT_EQ(wave.evaluate(v), current);
    wave.shape = LfoWaveform::kRandomRamp;
    EXPECT_FLOAT_EQ(wave.evaluate(0.0f), previous);
    EXPECT_FLOAT_EQ(wave.evaluate(0.25f), 0.75f * previous + 0.25f * current);
    EXPECT_EQ(wave.currentRandom, current);
}

} // namespace
