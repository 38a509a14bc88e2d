// The LFO modules driven through their records: direct_sync_lfo, fk_stereo_lfo and
// bx3_voltage_vibrato.

#include "modules/modulation/lfo_modules.h"
#include "tests/support/class_module_rig.h"
#include "engine/dsp/poly_sine.h"
#include "engine/sync_port.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

using class_module_test::Rig;

// --- DirectSyncLFO ---

using Lfo = DirectSyncLFO;

TEST(DirectSyncLFO, DefaultsGiveASineOfTwoCyclesPerSecondStartingAtPhaseZero)
{
    Rig<Lfo> rig(48000, 256);
    // The gate is input 3, the same port the gate tests below fill.
    EXPECT_EQ(rig.module().gatePort, 3);
    const std::vector<float> out = rig.gains(24000);
    // The default rate of 2 Hz advances the phase by 2/48000 per sample. poly_sine takes the phase
    // in cycles.
    const float step = 2.0f / 48000.0f;
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[1], poly_sine(step), 1e-6f);
    EXPECT_NEAR(out[6000], poly_sine(0.25f), 1e-3f);
    EXPECT_NEAR(out[18000], poly_sine(0.75f), 1e-3f);
    // Sample 12000 is half a cycle in, where the sine crosses 0.
    EXPECT_NEAR(out[12000], 0.0f, 2e-3f);
}

TEST(DirectSyncLFO, SyncDivisionFollowsTheMeasuredPulsePeriodFromTheSecondEdge)
{
    Rig<Lfo> rig(48000, 100);
    // A sync value of 20 selects one beat, with a factor of 0.25.
    rig.event(Lfo::kLfoSync, 20.0f);  // one beat
    EXPECT_EQ(rig.module().clock.synced, 1);
    EXPECT_EQ(rig.module().clock.syncFactor, 0.25f);
    const float freeStep = rig.module().clock.increment;
    std::fill(rig.input(1).begin(), rig.input(1).end(), 0.0f);
    rig.input(1)[0] = 1.0f;  // an edge every 100 samples
    rig.run(100);
    // A single edge gives no period yet, so the free-running step stays.
    EXPECT_EQ(rig.module().clock.increment, freeStep);  // the first edge only starts the count
    rig.run(100);
    // The second edge measures a 100-sample period, and the step becomes 1/6000.
    EXPECT_FLOAT_EQ(rig.module().clock.increment, 1.0f / 6000.0f);

    // Below 0.5 is free running; from 23.5 up the last division.
    rig.event(Lfo::kLfoSync, 0.4f);
    EXPECT_EQ(rig.module().clock.synced, 0);
    // Leaving sync mode restores the free 2 Hz step.
    EXPECT_FLOAT_EQ(rig.module().clock.increment, 2.0f / 48000.0f);
    rig.event(Lfo::kLfoSync, 23.6f);
    // Any value from 23.5 up selects the last division, whose factor is one sixth of a beat's.
    EXPECT_EQ(rig.module().clock.syncFactor, 0.25f * (1.0f / 6.0f));
}

TEST(DirectSyncLFO, SquareAndItsInvertedFormFollowTheCompatibilityFlagAtTheNextShapeChange)
{
    Rig<Lfo> rig(48000, 512);
    rig.event(Lfo::kWaveshape, 2.0f);
    // The rate is given per minute: 60 × 4800 per minute is 4800 Hz, which at 48000 Hz is 0.1
    // cycle per sample.
    rig.event(Lfo::kLfoRate, 60.0f * 4800.0f);  // 0.1 cycle per sample
    rig.run(10);
    // At phase 0.2 the square is in its low half. At phase 0.7, checked next, it is high.
    EXPECT_EQ(rig.output(1)[2], -1.0f);
    EXPECT_EQ(rig.output(1)[7], 1.0f);
    rig.event(Lfo::kFv1Compatibility, 1.0f);
    rig.run(10);
    EXPECT_EQ(rig.module().waveform.shape, LfoWaveform::kSquare);  // the flag alone changes nothing
    rig.event(Lfo::kWaveshape, 0.0f);
    // Choosing another shape and then the square again is what applies the flag.
    rig.event(Lfo::kWaveshape, 2.0f);
    EXPECT_EQ(rig.module().waveform.shape, LfoWaveform::kInvertedSquare);
    rig.event(Lfo::kWaveshape, 6.0f);
    EXPECT_EQ(rig.module().waveform.shape, LfoWaveform::kInvertedSquare);  // 6 keeps the shape
}

TEST(DirectSyncLFO, RisingGateRestartsAtTheDephaseOnlyWithResetOnGate)
{
    Rig<Lfo> rig(48000, 64);
    rig.event(Lfo::kDephase, 0.25f);
    rig.run(64);
    const float before = rig.module().clock.phase;
    rig.event(Lfo::kResetOnGate, 1.0f);
    std::fill(rig.input(3).begin() + 20, rig.input(3).end(), 1.0f);
    // The gate rises at sample 20 of this block, and the run is split there.
    rig.run(64);
    // The block was split at the gate: its second run starts at the dephase phase.
    EXPECT_EQ(rig.output(1)[20], poly_sine(0.25f));
    // The sample before the edge still follows the old phase.
    EXPECT_NE(rig.output(1)[19], poly_sine(0.25f));

    Rig<Lfo> free(48000, 64);
    free.run(64);
    std::fill(free.input(3).begin() + 20, free.input(3).end(), 1.0f);
    free.run(64);
    // `before` holds the 0.25 dephase plus 64 steps. This rig has no dephase and no reset on gate,
    // so it simply runs 128 steps and the edge leaves its phase alone.
    EXPECT_NEAR(free.module().clock.phase, before - 0.25f + 64.0f * 2.0f / 48000.0f, 1e-6f);
}

TEST(DirectSyncLFO, OnFadesOutOverFiftyMillisecondsThenOutputsExactZeroWhileThePhaseRuns)
{
    Rig<Lfo> rig(48000, 500);
    rig.event(Lfo::kOn, 0.0f);
    // 50 ms at 48000 Hz is 2400 samples, so the fade ends after sample 2399.
    const std::vector<float> out = rig.gains(3000);
    EXPECT_NE(out[2399], 0.0f);
    for (int i = 2400; i < 3000; ++i)
        ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << i;
    const float phase = rig.module().clock.phase;
    rig.run(500);
    // The clock keeps advancing at 2 Hz while the output is held at 0.
    EXPECT_NEAR(rig.module().clock.phase, phase + 500.0f * 2.0f / 48000.0f, 1e-5f);
    for (float v : rig.output(1))
        EXPECT_EQ(v, 0.0f);
}

TEST(DirectSyncLFO, RateModulatorOfOneOctaveDoublesTheSpeed)
{
    Rig<Lfo> rig(48000, 100);
    // The auto-modulator of the rate sits 2743 above the rate's id, the same offset the proxy
    // uses. One octave doubles 2 Hz to 4 Hz.
    rig.event(Lfo::kLfoRate + 2743, 1.0f);
    rig.run(100);
    // The phase shows 99 steps of 4/48000 after this 100-sample block.
    EXPECT_NEAR(rig.module().clock.phase, 99.0f * 4.0f / 48000.0f, 1e-6f);
}

// --- FkStereoLfoModule ---

using Stereo = FkStereoLfoModule;

TEST(FkStereoLfo, OffGivesZerosAndHoldsThePhases)
{
    Rig<Stereo> rig(48000, 64);
    rig.run(64);
    const float p = rig.module().phases[0];
    rig.event(Stereo::kOnOff, 0.0f);
    rig.run(64);
    for (int c = 1; c <= 2; ++c)
        for (float v : rig.output(c))
            EXPECT_EQ(v, 0.0f);
    // While off, the phase is held, not advanced.
    EXPECT_EQ(rig.module().phases[0], p);
}

TEST(FkStereoLfo, DefaultsGiveTheSameTwoHertzSineOnBothOutputs)
{
    Rig<Stereo> rig(48000, 1000);
    const std::vector<float> left = rig.gains(6001, 1);
    EXPECT_EQ(rig.output(1), rig.output(2));
    EXPECT_EQ(left[0], 0.0f);
    // 6000 samples is a quarter of a 2 Hz cycle at 48000 Hz, the peak of the sine.
    EXPECT_NEAR(left[6000], 1.0f, 1e-3f);  // a quarter of a 2 Hz cycle
}

TEST(FkStereoLfo, SpinRunsTheSecondChannelFasterAndPhaseKeepsItAhead)
{
    Rig<Stereo> spin(48000, 64);
    spin.event(Stereo::kStereoMode, 0.0f);  // Spin, relative_spin 0.5 by default
    // In Spin mode the second channel runs at 2 × (1 + 0.5) = 3 Hz.
    EXPECT_FLOAT_EQ(spin.module().increments[1], 3.0f / 48000.0f);
    EXPECT_FLOAT_EQ(spin.module().increments[0], 2.0f / 48000.0f);

    Rig<Stereo> ahead(48000, 64);
    ahead.event(Stereo::kRelativePhase, 0.25f);
    ahead.run(64);
    for (int i = 0; i < 64; ++i) {
        const float p = static_cast<float>(i) * 2.0f / 48000.0f;
        // Channel 2 sits a quarter cycle ahead of channel 1 at every sample.
        EXPECT_NEAR(ahead.output(2)[static_cast<std::size_t>(i)], poly_sine(p + 0.25f), 1e-5f) << i;
    }
}

TEST(FkStereoLfo, SampleAndHoldChangesTwicePerCycleAndTheSecondChannelRepeatsTheFirst)
{
    // At 1000 Hz and a rate of 1, one cycle is 1000 samples.
    Rig<Stereo> rig(1000, 1000);
    rig.event(Stereo::kWaveform, 5.0f);  // Sample and Hold
    rig.event(Stereo::kRate, 1.0f);
    rig.event(Stereo::kRelativePhase, 0.5f);
    // The multiplier of 2 makes sample and hold draw two values per cycle.
    EXPECT_EQ(rig.module().multiplier, 2.0f);
    const std::vector<float> left = rig.gains(2000, 1);
    std::vector<int> changes;
    for (int i = 1; i < 2000; ++i)
        if (left[static_cast<std::size_t>(i)] != left[static_cast<std::size_t>(i - 1)])
            changes.push_back(i);
    // Two cycles with a change every 500 samples give three changes after sample 0: near 500, 1000
    // and 1500.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_NEAR(changes[0], 500, 1);
    EXPECT_EQ(changes[1] - changes[0], 500);
    EXPECT_EQ(changes[2] - changes[1], 500);
}

TEST(FkStereoLfo, InPhaseModeTheSecondChannelTakesTheFirstChannelsValueAtItsOwnWrap)
{
    // A one-sample block lets each output sample be read right after it is made.
    Rig<Stereo> rig(1000, 1);
    rig.event(Stereo::kWaveform, 5.0f);
    rig.event(Stereo::kRate, 1.0f);
    rig.event(Stereo::kRelativePhase, 0.5f);
    std::vector<float> left;
    std::vector<float> right;
    for (int i = 0; i < 2000; ++i) {
        rig.run(1);
        left.push_back(rig.output(1)[0]);
        right.push_back(rig.output(2)[0]);
    }
    // Channel 2, half a cycle ahead, wraps near 250, 750, ...: from then on every value it shows is
    // one channel 1 has shown before.
    std::set<float> seen;
    int rightChanges = 0;
    for (int i = 0; i < 2000; ++i) {
        seen.insert(left[static_cast<std::size_t>(i)]);
        if (i > 260) {
            EXPECT_TRUE(seen.count(right[static_cast<std::size_t>(i)])) << i;
        }
        if (i > 0 && right[static_cast<std::size_t>(i)] != right[static_cast<std::size_t>(i - 1)])
            ++rightChanges;
    }
    // The four changes of channel 2 come at its own wraps, near 250, 750, 1250 and 1750.
    EXPECT_EQ(rightChanges, 4);
}

TEST(FkStereoLfo, SyncedToTheGraphsPortRunsOneCyclePerBeatAtAQuarterBar)
{
    Rig<Stereo> rig(48000, 64);
    EXPECT_EQ(rig.record()->can_do(rig.record(), kCapabilitySyncInput), 1);
    EXPECT_EQ(rig.record()->can_do(rig.record(), 7), 0);
    CSyncInputPort port;
    port.current.tempo = 120.0f;
    port.current.playing = 1;
    // The dispatch keeps a pointer to the port but returns 0. The port must outlive its use in
    // this test.
    EXPECT_EQ(rig.record()->dispatch(rig.record(), kCapabilitySyncInput, &port), 0);  // kept, answered false
    EXPECT_EQ(rig.module().syncPort, &port);
    rig.event(Stereo::kSyncRate, 12.0f);  // "1/4"
    rig.event(Stereo::kPhase, 0.5f);
    rig.event(Stereo::kSync, 1.0f);
    rig.run(64);
    // At 120 bpm a beat is 0.5 s, or 24000 samples. One cycle per beat is a step of 1/24000.
    EXPECT_FLOAT_EQ(rig.module().increments[0], 1.0f / 24000.0f);
    // Playback started: both phases restarted at "phase".
    EXPECT_NEAR(rig.output(1)[0], poly_sine(0.5f), 1e-6f);
    // A rate change waits while synced.
    rig.event(Stereo::kRate, 5.0f);
    EXPECT_FLOAT_EQ(rig.module().increments[0], 1.0f / 24000.0f);
    rig.event(Stereo::kSync, 0.0f);
    // Leaving sync applies the pending rate at once: 5/48000.
    EXPECT_FLOAT_EQ(rig.module().increments[0], 5.0f / 48000.0f);
}

// --- VoltageVibrato ---

using Vibrato = VoltageVibrato;

TEST(VoltageVibrato, WithoutDelayOrFadeAGateBringsTheFullDepthAtOnce)
{
    Rig<Vibrato> rig(48000, 64);
    rig.load("depth 0.05 amount 0.1 rate 1 }");
    // Input 1 is the gate and input 2 the level the vibrato is added to.
    rig.fill({0.0f, 0.3f});
    rig.run(64);
    // With the gate low, only `depth` acts. The phase after 11 samples at 1 Hz is 11/48000.
    EXPECT_NEAR(rig.output(1)[10], 0.3f + 0.05f * poly_sine(11.0f / 48000.0f), 1e-6f);
    std::fill(rig.input(1).begin() + 5, rig.input(1).end(), 1.0f);
    rig.run(64);
    EXPECT_EQ(rig.module().fadeGain, 1.0f);
    // The phase restarted one step in at the edge; from the next sample the full depth acts.
    EXPECT_NEAR(rig.output(1)[5], 0.3f + 0.05f * poly_sine(1.0f / 48000.0f), 1e-6f);
    // After the edge, `depth` and `amount` add up: 0.05 + 0.1 = 0.15.
    EXPECT_NEAR(rig.output(1)[6], 0.3f + 0.15f * poly_sine(2.0f / 48000.0f), 1e-6f);
}

TEST(VoltageVibrato, DelayThenLinearFade)
{
    Rig<Vibrato> rig(48000, 1000);
    rig.load("delay 0.5 fade 1 amount 0.1 }");
    rig.fill({1.0f, 0.0f});  // gate high from the first sample: an edge
    // 0.5 s of delay is 24000 samples, all of them at a gain of 0.
    rig.gains(24000);
    EXPECT_EQ(rig.module().stage, Vibrato::kDelayStage);
    EXPECT_EQ(rig.module().fadeGain, 0.0f);
    rig.run(1);
    EXPECT_EQ(rig.module().stage, Vibrato::kFadeStage);
    // A 1 s fade at 48000 Hz adds 1/48000 per sample.
    EXPECT_FLOAT_EQ(rig.module().fadeStep, 1.0f / 48000.0f);
    rig.gains(24000);
    EXPECT_NEAR(rig.module().fadeGain, 0.5f, 1e-3f);
    rig.gains(24001);
    // 24001 samples after the midpoint, the fade has reached 1 and the steady stage begins.
    EXPECT_EQ(rig.module().stage, Vibrato::kSteadyStage);
    EXPECT_NEAR(rig.module().fadeGain, 1.0f, 1e-3f);
}

TEST(VoltageVibrato, RateHasAFloorAndTheDepthIsNeverInverted)
{
    Rig<Vibrato> rig(48000, 64);
    // A rate modulated below the floor runs at the floor. A depth of 0.1 - 0.3 = -0.2 is treated
    // as no vibrato, not as an inverted one.
    rig.load("rate_auto_modulator -20 depth 0.1 depth_auto_modulator -0.3 }");
    rig.run(64);
    for (float v : rig.output(1))
        EXPECT_EQ(v, 0.0f);  // depth below 0 gives no vibrato
    rig.load("depth_auto_modulator 0 }");
    rig.run(64);
    // 0.1 Hz: the phase moves by 0.1 / 48000 per sample.
    EXPECT_NEAR(rig.module().phase, 128.0f * 0.1f / 48000.0f, 1e-7f);
}

TEST(VoltageVibrato, ResetCompletesAFadeAndTheNextHighGateIsANewEdge)
{
    Rig<Vibrato> rig(48000, 64);
    rig.load("fade 1 amount 0.1 }");
    rig.fill({1.0f, 0.0f});
    rig.run(64);
    EXPECT_EQ(rig.module().stage, Vibrato::kFadeStage);
    rig.reset();
    // A reset in the middle of a fade jumps straight to full depth.
    EXPECT_EQ(rig.module().fadeGain, 1.0f);
    EXPECT_EQ(rig.module().stage, Vibrato::kSteadyStage);
    rig.run(1);
    EXPECT_EQ(rig.module().stage, Vibrato::kFadeStage);  // the still-high gate counted as an edge
    // The new edge restarts the fade from a gain of 0.
    EXPECT_EQ(rig.module().fadeGain, 0.0f);
}

} // namespace
