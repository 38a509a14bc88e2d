// The segment envelope: segment paths, short segments, modulation, gate handling (attack, release,
// legato, retrigger fade), sustain, loops, free run and live edits.

#include "engine/dsp/segment_envelope.h"
#include "engine/fast_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// An envelope as the owners set it up, at `rate` samples per second.
SegmentEnvelope makeEnvelope(float rate)
{
    SegmentEnvelope e;
    e.sampleRate = rate;
    e.skipRate = rate;
    return e;
}

// The results of `calls` calls with one sample each.
std::vector<float> run(SegmentEnvelope& e, bool gate, int calls, float a = 0.0f, float b = 0.0f)
{
    std::vector<float> values;
    for (int i = 0; i < calls; ++i)
        values.push_back(e.process(gate, a, b, 1));
    return values;
}

// --- Segment paths ---

TEST(SegmentEnvelope, LinearFourSampleSegmentStepsThenSpendsATransitionSample)
{
    SegmentEnvelope e = makeEnvelope(4.0f);  // 1 s = 4 samples
    e.addSegment(1.0f, 1.0f, 0, false);
    e.addSegment(0.0f, 1.0f, 0, false);
    const std::vector<float> v = run(e, true, 7);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.25f);
    EXPECT_EQ(v[2], 0.5f);
    EXPECT_EQ(v[3], 0.75f);
    EXPECT_EQ(v[4], 1.0f);  // the transition sample: segment 1 starts here
    EXPECT_EQ(v[5], 1.0f);  // segment 1 steps from this call on
    EXPECT_EQ(v[6], 0.75f);
    EXPECT_EQ(e.currentSegment, 1);
}

TEST(SegmentEnvelope, ExponentialSegmentOvershootsAndLandsExactlyOnItsLevel)
{
    struct Case {
        float rate;         // samples of the 1 s segment
        float overshoot;    // where the steps end
        float tolerance;
    };
    for (const Case c : {Case{100.0f, 1.0019f, 0.0002f}, Case{4.0f, 1.031f, 0.001f}}) {
        SegmentEnvelope e = makeEnvelope(c.rate);
        e.addSegment(1.0f, 1.0f, 1, true);
        const int steps = static_cast<int>(c.rate);
        const std::vector<float> v = run(e, true, steps + 2);
        EXPECT_EQ(v[0], 0.0f);
        for (int i = 1; i < steps; ++i)
            EXPECT_LT(v[i - 1], v[i]) << "rising at " << i;
        EXPECT_NEAR(v[steps], c.overshoot, c.tolerance) << c.rate;
        EXPECT_GT(v[steps], 1.0f);
        EXPECT_EQ(v[steps + 1], 1.0f) << "the transition sets the level exactly";
    }
}

TEST(SegmentEnvelope, ShortSegmentsArePassedOverTakingTheirLevels)
{
    SegmentEnvelope e = makeEnvelope(10.0f);
    e.addSegment(1.0f, 0.2f, 0, false);   // 2 samples
    e.addSegment(0.3f, 0.05f, 0, false);  // shorter than a sample: passed over
    e.addSegment(0.0f, 0.2f, 0, false);
    const std::vector<float> v = run(e, true, 8);
    // 0, 0.5, 1 (transition: segment 1 passed over, value 0.3, segment 2 starts), 0.15, 0, 0 ...
    EXPECT_EQ(v[1], 0.5f);
    EXPECT_EQ(v[2], 1.0f);
    EXPECT_FLOAT_EQ(v[3], 0.3f);
    EXPECT_FLOAT_EQ(v[4], 0.15f);
    EXPECT_FLOAT_EQ(v[5], 0.0f);
    EXPECT_TRUE(e.isIdle());
}

TEST(SegmentEnvelope, AttackStartsAtTheFirstSegmentThatIsNotShort)
{
    SegmentEnvelope e = makeEnvelope(100.0f);
    e.addSegment(0.4f, 0.0f, 0, false);
    e.addSegment(0.9f, 0.0f, 0, false);
    e.addSegment(0.1f, 0.5f, 0, false);
    // Segments 0 and 1 are shorter than a sample: segment 2 starts from segment 1's level.
    EXPECT_EQ(e.process(true, 0.0f, 0.0f, 1), 0.9f);
    EXPECT_EQ(e.currentSegment, 2);
    EXPECT_FLOAT_EQ(e.process(true, 0.0f, 0.0f, 1), 0.9f + (0.1f - 0.9f) / 50.0f);
}

TEST(SegmentEnvelope, AllShortSegmentsStartSegmentZeroAndRunThrough)
{
    SegmentEnvelope e = makeEnvelope(100.0f);
    e.addSegment(0.4f, 0.0f, 0, false);
    e.addSegment(0.9f, 0.0f, 0, false);
    EXPECT_EQ(e.process(true, 0.0f, 0.0f, 1), 0.4f);  // segment 0 started, ends at once
    // Passing over the last segment ends the run idle at the target of the last segment started.
    EXPECT_EQ(e.process(true, 0.0f, 0.0f, 1), 0.4f);
    EXPECT_TRUE(e.isIdle());
}

TEST(SegmentEnvelope, LevelAndTimeModulationScaleAtTheSegmentStart)
{
    SegmentEnvelope e = makeEnvelope(100.0f);
    e.addSegment(0.5f, 1.0f, 0, true);
    e.setSegmentLevelModulation(0, 1.0f);
    e.setSegmentTimeModulation(0, 1.0f);
    e.process(true, 1.0f, 1.0f, 0);
    EXPECT_EQ(e.target, 1.0f);        // 0.5 × 2^1
    EXPECT_EQ(e.samplesLeft, 50);     // 1 s × 2^-1 at 100 Hz
    EXPECT_EQ(e.segmentDuration, 0.5f);
    // Gate start does not remember the modulation; only automatic advances do.
    EXPECT_EQ(e.levelModulation, 0.0f);
}

TEST(SegmentEnvelope, SampleCountZeroOnlyHandlesTheGateAndABlockReturnsItsStartValue)
{
    SegmentEnvelope e = makeEnvelope(10.0f);
    e.addSegment(1.0f, 1.0f, 0, true);
    EXPECT_EQ(e.process(true, 0.0f, 0.0f, 0), 0.0f);
    EXPECT_EQ(e.currentSegment, 0);
    EXPECT_EQ(e.samplesLeft, 10);
    EXPECT_EQ(e.process(true, 0.0f, 0.0f, 5), 0.0f);
    EXPECT_FLOAT_EQ(e.value, 0.5f);
    EXPECT_FLOAT_EQ(e.process(true, 0.0f, 0.0f, 5), 0.5f);
}

// --- Gate handling ---

TEST(SegmentEnvelope, ReleaseStartsAfterTheSustainAndEndsIdleAtTheLastLevel)
{
    SegmentEnvelope e = makeEnvelope(10.0f);
    e.addSegment(1.0f, 0.2f, 0, true);
    e.addSegment(0.0f, 0.4f, 0, false);
    run(e, true, 10);
    EXPECT_EQ(e.value, 1.0f);  // held at the sustain level
    EXPECT_EQ(e.currentSegment, 0);
    const std::vector<float> v = run(e, false, 6);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_FLOAT_EQ(v[1], 0.75f);
    EXPECT_FLOAT_EQ(v[4], 0.0f);
    EXPECT_TRUE(e.isIdle());
}

TEST(SegmentEnvelope, ReleaseWithTheSustainSegmentLastJumpsOrFreezes)
{
    for (bool freeze : {false, true}) {
        SegmentEnvelope e = makeEnvelope(10.0f);
        e.addSegment(1.0f, 0.5f, 0, false);
        e.addSegment(0.25f, 0.5f, 0, true);
        e.freezeWithoutRelease = freeze;
        run(e, true, 3);
        const float before = e.value;
        EXPECT_EQ(e.process(false, 0.0f, 0.0f, 1), freeze ? before : 0.25f);
        EXPECT_EQ(e.currentSegment, -1);
        EXPECT_EQ(run(e, false, 3).back(), freeze ? before : 0.25f);
    }
}

TEST(SegmentEnvelope, NewGateDuringReleaseIsLegatoWithoutRetriggerFade)
{
    SegmentEnvelope e = makeEnvelope(10.0f);
    e.addSegment(1.0f, 0.2f, 0, true);
    e.addSegment(0.0f, 1.0f, 0, false);
    run(e, true, 5);
    run(e, false, 3);
    const float during = e.value;
    EXPECT_LT(during, 1.0f);
    EXPECT_GT(during, 0.0f);
    EXPECT_EQ(e.process(true, 0.0f, 0.0f, 1), during);  // no jump
    EXPECT_EQ(e.currentSegment, 0);
    EXPECT_FLOAT_EQ(e.increment, (1.0f - during) / 2.0f);
}

TEST(SegmentEnvelope, RetriggerFadeRunsLinearlyToTheStartLevelThenAttacks)
{
    SegmentEnvelope e = makeEnvelope(44100.0f);
    e.addSegment(1.0f, 0.01f, 0, true);
    e.retriggerFade = true;
    e.retriggerFadeTime = 0.001f;
    e.value = 0.5f;  // as if a note were still sounding
    e.currentSegment = 0;
    e.samplesLeft = 0;
    e.target = 0.5f;
    const std::vector<float> v = run(e, true, 46);
    EXPECT_EQ(v[0], 0.5f);
    EXPECT_TRUE(e.currentSegment == 0);
    // 44 linear steps of -0.5/44; then the transition sample starts the attack from 0.
    EXPECT_NEAR(v[22], 0.25f, 1e-5f);
    EXPECT_NEAR(v[44], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(v[45], 0.0f);
    EXPECT_FALSE(e.fading);
    EXPECT_EQ(e.samplesLeft, 441 - 1);
}

TEST(SegmentEnvelope, RetriggerWithoutFadeTimeOrFromSilenceJumpsToTheStartLevel)
{
    SegmentEnvelope e = makeEnvelope(100.0f);
    e.addSegment(1.0f, 0.1f, 0, true);
    e.retriggerFade = true;
    e.startLevel = 0.2f;
    run(e, true, 20);
    EXPECT_EQ(e.value, 1.0f);
    run(e, false, 1);
    EXPECT_EQ(e.process(true, 0.0f, 0.0f, 1), 0.2f);
    EXPECT_FALSE(e.fading);
}

TEST(SegmentEnvelope, RetriggerFadeLeadsIntoTheAttackWithoutASustainSegment)
{
    SegmentEnvelope e = makeEnvelope(1000.0f);
    e.addSegment(1.0f, 0.01f, 0, false);
    e.addSegment(0.5f, 0.01f, 0, false);
    e.retriggerFade = true;
    e.retriggerFadeTime = 0.002f;
    e.value = 0.8f;
    const std::vector<float> v = run(e, true, 5);
    EXPECT_FLOAT_EQ(v[1], 0.4f);
    EXPECT_FLOAT_EQ(v[2], 0.0f);
    EXPECT_FLOAT_EQ(v[3], 0.0f);
    EXPECT_FLOAT_EQ(v[4], 0.1f);
    EXPECT_EQ(e.currentSegment, 0);
}

TEST(SegmentEnvelope, ResetDuringAFadeLeavesTheEnvelopeIdle)
{
    SegmentEnvelope e = makeEnvelope(1000.0f);
    e.addSegment(1.0f, 0.01f, 0, true);
    e.retriggerFade = true;
    e.retriggerFadeTime = 0.01f;
    e.value = 0.8f;
    e.process(true, 0.0f, 0.0f, 1);
    EXPECT_TRUE(e.fading);
    e.reset();
    EXPECT_TRUE(e.isIdle());
    EXPECT_EQ(e.value, 0.0f);
    EXPECT_EQ(run(e, false, 20).back(), 0.0f);  // it stays idle until the next rising gate
    EXPECT_TRUE(e.isIdle());
    run(e, true, 1);
    EXPECT_EQ(e.currentSegment, 0);
}

TEST(SegmentEnvelope, FreeRunIgnoresTheEndOfTheGate)
{
    SegmentEnvelope e = makeEnvelope(10.0f);
    e.addSegment(1.0f, 0.2f, 0, true);
    e.addSegment(0.0f, 0.2f, 0, false);
    e.freeRun = true;
    run(e, true, 1);
    const std::vector<float> rest = run(e, false, 6);
    // No hold at the sustain segment, no release: both segments run to their ends.
    const std::vector<float> expected{0.5f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f};
    EXPECT_EQ(rest, expected);
    EXPECT_TRUE(e.isIdle());
}

TEST(SegmentEnvelope, WithoutSustainOrLoopTheEnvelopeRunsThroughWhileTheGateIsOn)
{
    SegmentEnvelope e = makeEnvelope(10.0f);
    e.addSegment(1.0f, 0.2f, 0, false);
    e.addSegment(0.25f, 0.2f, 0, false);
    run(e, true, 8);
    EXPECT_TRUE(e.isIdle());
    EXPECT_EQ(e.value, 0.25f);
}

TEST(SegmentEnvelope, WithoutSegmentsTheValueStaysAndTheGateIsIgnored)
{
    SegmentEnvelope e = makeEnvelope(10.0f);
    e.value = 0.7f;
    e.target = 0.7f;
    EXPECT_EQ(e.process(true, 0.0f, 0.0f, 4), 0.7f);
    EXPECT_EQ(e.process(false, 0.0f, 0.0f, 4), 0.7f);
    EXPECT_EQ(e.currentSegment, -1);
}

// --- Loops ---

TEST(SegmentEnvelope, LoopRepeatsWhileTheGateIsOnAndReleasesAtItsEnd)
{
    SegmentEnvelope e = makeEnvelope(10.0f);
    e.addSegment(1.0f, 0.2f, 0, false);   // 0
    e.addSegment(0.5f, 0.2f, 0, false);   // 1
    e.addSegment(0.25f, 0.2f, 0, true);   // 2
    e.addSegment(0.0f, 0.2f, 0, false);   // 3
    e.addSegment(0.0f, 0.2f, 0, false);   // 4
    e.setLoop(0, 2);
    const std::vector<float> v = run(e, true, 13);
    // Each segment takes 3 samples: 2 steps and the transition, in which the next one starts.
    const std::vector<float> expected{0.0f, 0.5f, 1.0f, 1.0f, 0.75f, 0.5f, 0.5f, 0.75f, 1.0f, 1.0f, 0.75f, 0.5f, 0.5f};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(v[i], expected[i]) << i;
    EXPECT_EQ(e.process(false, 0.0f, 0.0f, 1), 0.75f);
    EXPECT_EQ(e.currentSegment, 2);  // the release starts at the loop end
    EXPECT_FLOAT_EQ(e.target, 0.25f);
}

TEST(SegmentEnvelope, LoopOverTheWholeListReleasesAtTheLastSegment)
{
    SegmentEnvelope e = makeEnvelope(10.0f);
    e.addSegment(1.0f, 0.2f, 0, false);
    e.addSegment(0.0f, 0.2f, 0, false);
    e.setLoop(0, 2);
    const std::vector<float> v = run(e, true, 8);
    EXPECT_FLOAT_EQ(v[6], 0.0f);   // back to the start after both segments
    EXPECT_FLOAT_EQ(v[7], 0.5f);
    EXPECT_EQ(e.currentSegment, 0);
    run(e, false, 1);
    EXPECT_EQ(e.currentSegment, 1);
}

TEST(SegmentEnvelope, SetLoopClearsInvalidLoops)
{
    SegmentEnvelope e = makeEnvelope(10.0f);
    e.addSegment(1.0f, 0.2f, 0, false);
    e.addSegment(0.0f, 0.2f, 0, false);
    struct Case {
        int start, end, loopStart, loopEnd;
    };
    for (const Case c : {Case{0, 2, 0, 2}, Case{1, 1, 1, 1}, Case{-1, -1, -1, -1}, Case{-1, 1, -1, -1},
                         Case{0, 3, -1, -1}, Case{1, -1, 1, -1}}) {
        e.setLoop(c.start, c.end);
        EXPECT_EQ(e.loopStart, c.loopStart) << c.start << "," << c.end;
        EXPECT_EQ(e.loopEnd, c.loopEnd) << c.start << "," << c.end;
    }
    EXPECT_FALSE(e.loopDefined());  // an end of -1 leaves the loop undefined
}

// --- List edits and live edits ---

TEST(SegmentEnvelope, ListEditsRefuseBadInputAndKeepTheSustainIndex)
{
    SegmentEnvelope e = makeEnvelope(10.0f);
    EXPECT_FALSE(e.addSegment(1.0f, -0.1f, 0, false));
    EXPECT_FALSE(e.addSegment(1.0f, std::numeric_limits<float>::quiet_NaN(), 0, false));
    EXPECT_TRUE(e.addSegment(1.0f, 0.1f, 0, false));
    EXPECT_TRUE(e.addSegment(0.5f, 0.1f, 0, true));
    EXPECT_TRUE(e.addSegment(0.2f, 0.1f, 0, true));  // a second sustain request adds a plain segment
    EXPECT_EQ(e.sustainSegment, 1);
    EXPECT_FALSE(e.segments[2].sustainMark);

    EXPECT_FALSE(e.removeSegment(3));
    EXPECT_FALSE(e.removeSegment(-1));
    EXPECT_TRUE(e.removeSegment(0));
    EXPECT_EQ(e.sustainSegment, 0);
    EXPECT_TRUE(e.removeSegment(0));
    EXPECT_EQ(e.sustainSegment, -1);

    e.addSegment(0.0f, 0.1f, 0, false);
    e.setSustainSegment(1);
    EXPECT_TRUE(e.segments[1].sustainMark);
    e.setSustainSegment(5);  // beyond the list: only the mark goes
    EXPECT_FALSE(e.segments[1].sustainMark);
    EXPECT_EQ(e.sustainSegment, 1);
    e.setSustainSegment(-3);
    EXPECT_EQ(e.sustainSegment, -1);

    e.setSegmentLevel(7, 1.0f);
    e.setSegmentTime(-1, 1.0f);
    e.setSegmentShape(2, 1);
    EXPECT_EQ(e.segments.size(), 2u);
}

TEST(SegmentEnvelope, ShorteningTheRunningSegmentBelowItsElapsedTimeEndsIt)
{
    SegmentEnvelope e = makeEnvelope(100.0f);
    e.addSegment(1.0f, 1.0f, 0, true);
    run(e, true, 40);  // 40 steps done
    EXPECT_FLOAT_EQ(e.value, 0.4f);
    e.setSegmentTime(0, 0.3f);
    EXPECT_EQ(e.samplesLeft, 0);
    EXPECT_EQ(e.value, 1.0f);
    EXPECT_EQ(e.segmentDuration, 0.3f);
}

TEST(SegmentEnvelope, LengtheningOrRetargetingTheRunningSegmentKeepsItsPathContinuous)
{
    SegmentEnvelope e = makeEnvelope(100.0f);
    e.addSegment(1.0f, 1.0f, 0, true);
    run(e, true, 50);  // half way: 0.5, 50 samples left
    e.setSegmentTime(0, 2.0f);
    EXPECT_EQ(e.samplesLeft, 150);
    EXPECT_NEAR(e.increment, 0.5f / 150.0f, 1e-7f);
    EXPECT_EQ(e.segmentDuration, 2.0f);
    e.setSegmentLevel(0, 0.5f);  // the target is where the value stands: it stays
    EXPECT_EQ(e.samplesLeft, 150);
    EXPECT_NEAR(e.increment, 0.0f, 1e-7f);
    // A segment that is not running only stores the change.
    e.addSegment(0.0f, 1.0f, 0, false);
    e.setSegmentTime(1, 0.5f);
    EXPECT_EQ(e.segments[1].time, 0.5f);
    EXPECT_EQ(e.samplesLeft, 150);
}

} // namespace
