// The delay-fade envelopes and the fvs2 filter envelope, driven through their records.

#include "modules/modulation/delay_fade_envelopes.h"
#include "modules/modulation/fvs2_filter_env.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "engine/vocabulary.h"
#include "tests/modules/modulation/module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Times in seconds are turned into samples at this rate: 0.5 s is 24000 samples, 0.01 s is 480 and
// 0.001 s is 48.
constexpr int kRate = 48000;

// Output 1 of a gate that is on for `on` samples and then off, over `total` samples.
template <typename Module>
std::vector<float> gateRun(ModuleRig<Module>& rig, int on, int total, float signal = 1.0f)
{
    // The gate is input 1 and `signal` is input 2. The on and off parts are joined so that an
    // index into the result counts samples from the gate's rising edge.
    std::vector<float> result = rig.run(on, {1.0f, signal});
    // When `total` equals `on`, as in the combined test, this run is zero samples long and the
    // gate never falls.
    const std::vector<float> rest = rig.run(total - on, {0.0f, signal});
    result.insert(result.end(), rest.begin(), rest.end());
    return result;
}

// --- DirectDelayFadeEnvelope ---

TEST(DirectDelayFadeEnvelope, HalfSecondDelayThenOneSecondLinearFadeThatRunsFree)
{
    ModuleRig<DirectDelayFadeEnvelope> rig(kRate, 512);
    rig.set(1, 0.5f);
    rig.set(2, 1.0f);
    // The fade covers samples 24001 to 72001. The gate falls at 30000, inside the fade, yet the
    // level still climbs to 1. That is the free running the test name refers to.
    const std::vector<float> v = gateRun(rig, 30000, 80000);  // the gate ends during the fade
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[23999], 0.0f);
    EXPECT_EQ(v[24001], 0.0f);  // the transition sample starts the fade
    // A 1 s fade is 48000 samples, so each sample after the transition adds 1/48000.
    EXPECT_NEAR(v[24002], 1.0f / 48000.0f, 1e-7f);
    // Sample 48001 is 24000 steps into the fade: 24000 / 48000 = 0.5.
    EXPECT_NEAR(v[48001], 0.5f, 1e-3f);
    // Sample 72001 is 48000 steps in. The tolerance covers the error that builds up from adding
    // the step 48000 times.
    EXPECT_NEAR(v[72001], 1.0f, 2e-3f);
    // One sample later the level is held at exactly 1, not just close to it.
    EXPECT_EQ(v[72002], 1.0f);
    EXPECT_EQ(v[79999], 1.0f);
}

// Parameter 2 is never set here, so there is no fade and the output jumps from 0 to 1 once the
// 480-sample delay ends.
TEST(DirectDelayFadeEnvelope, ZeroFadeHoldsOneWhileTheGateIsOnAndKeepsTheLevelAfterwards)
{
    ModuleRig<DirectDelayFadeEnvelope> rig(kRate);
    rig.set(1, 0.01f);  // 480 samples
    std::vector<float> v = gateRun(rig, 1000, 2000);
    EXPECT_EQ(v[479], 0.0f);
    EXPECT_EQ(v[481], 1.0f);   // jumps to 1 after the delay
    EXPECT_EQ(v[1999], 1.0f);  // and stays after the gate ended

    // The rig is not reset. The new rising edge alone drops the level back to 0. Because the gate
    // falls at 100, inside the delay, the envelope never rises, unlike a gate that falls during
    // the fade.
    v = gateRun(rig, 100, 2000);  // a new gate: back to 0; it ends during the delay
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1999], 0.0f);
}

TEST(DirectDelayFadeEnvelope, ASecondGateDuringTheFadeRestartsTheDelay)
{
    ModuleRig<DirectDelayFadeEnvelope> rig(kRate);
    rig.set(1, 0.01f);
    rig.set(2, 0.01f);
    std::vector<float> v = gateRun(rig, 700, 800);
    // The first fade began near sample 481. By sample 799, about 318 of its 480 steps have passed,
    // so the level is near 0.66.
    EXPECT_GT(v[799], 0.3f);
    v = rig.run(600, {1.0f});
    // The new edge drops the level to 0 in the middle of the fade, and it stays there for the
    // whole new 480-sample delay.
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[479], 0.0f);
    // About 118 of 480 fade steps have passed by sample 599, so the level is near 0.25.
    EXPECT_GT(v[599], 0.2f);
}

TEST(DirectDelayFadeEnvelope, OnlyConnectedChannelPairsAreScaled)
{
    ModuleRig<DirectDelayFadeEnvelope> rig(kRate);
    std::unique_ptr<module_record, TreeDeleter> source(create_module_from_line("0 11 source"));
    std::unique_ptr<module_record, TreeDeleter> sink(create_module_from_line("11 0 sink"));
    // Pair 3 fully connected; pair 2 only on its input side.
    ASSERT_EQ(connect_output_to_input(source.get(), 2, rig.record(), 2), 1);
    ASSERT_EQ(connect_output_to_input(source.get(), 3, rig.record(), 3), 1);
    ASSERT_EQ(connect_output_to_input(rig.record(), 3, sink.get(), 3), 1);
    // Output 2 is pre-filled with 7 so that any write to it would show. Its output side is left
    // unconnected, so the 7 must survive the run.
    std::fill(rig.output(2).begin(), rig.output(2).end(), 7.0f);
    // With no delay set, the fade starts at once and takes 48 samples.
    rig.set(2, 0.001f);  // 48-sample fade, no delay
    // Input 1 is the gate and inputs 2 and 3 carry the two channel signals. Output 1 carries the
    // envelope itself.
    rig.run(64, {1.0f, 0.5f, 0.25f});
    EXPECT_EQ(rig.output(2)[40], 7.0f);
    // During the fade, output 3 is input 3 times the envelope on output 1.
    EXPECT_NEAR(rig.output(3)[24], 0.25f * rig.output(1)[24], 1e-7f);
    // At sample 63 the 48-sample fade is over, so input 3 passes through unscaled.
    EXPECT_EQ(rig.output(3)[63], 0.25f);
    EXPECT_LT(rig.output(3)[10], 0.25f);
}

// --- CombinedDelayFadeEnvelope ---

TEST(CombinedDelayFadeEnvelope, TimeSplitsIntoSilenceAndALinearFadeIn)
{
    // A 2 s time is 96000 samples. The checks show it split in half: 48000 samples of silence,
    // then a 48000-sample linear rise to the signal level.
    ModuleRig<CombinedDelayFadeEnvelope> rig(kRate, 512);
    rig.set(1, 2.0f);
    // The gate stays high for the whole run, so the second part of gateRun is empty.
    const std::vector<float> v = gateRun(rig, 96100, 96100, 0.5f);
    EXPECT_EQ(v[47999], 0.0f);
    // Sample 72000 is halfway through the fade: 0.5 × 0.5 = 0.25.
    EXPECT_NEAR(v[72000], 0.25f, 1e-3f);
    // From the end of the fade, the output equals the 0.5 input exactly.
    EXPECT_EQ(v[96002], 0.5f);
    EXPECT_TRUE(rig.module().envelope.freeRun);
}

// --- FerrovoltSession2FilterEnv ---

using Env = FerrovoltSession2FilterEnv;

class FilterEnv : public ::testing::Test {
protected:
    // One rig per test, built at 48000 Hz, so every test starts from a fresh module.
    ModuleRig<FerrovoltSession2FilterEnv> rig{kRate};
};

TEST_F(FilterEnv, GateStartsAtTheAmplitudeAndDecaysExponentiallyToZero)
{
    // Input 2 is held at 0.5 throughout, but with amp_mod at its default the start level stays at
    // 1.
    rig.set(Env::kDecayId, 0.01f);  // decay of 480 samples
    const std::vector<float> v = rig.run(600, {1.0f, 0.5f});
    EXPECT_EQ(v[0], 1.0f);
    // Halfway through the decay the level is already down to about 0.15. A linear fall would give
    // 0.5, so the decay is exponential.
    EXPECT_NEAR(v[240], 1.0f - 0.85f, 0.01f);
    EXPECT_NEAR(v[480], 0.0f, 3e-3f);
    // From the sample after the decay ends, the output is exactly 0, not just small.
    EXPECT_EQ(v[481], 0.0f);
    EXPECT_EQ(v[599], 0.0f);
    // Output 2 is 1 while the gate is high. It reads 0 once the gate falls.
    EXPECT_EQ(rig.output(2)[10], 1.0f);
    // Silent block while the sustain holds: still not stoppable.
    rig.run(64, {1.0f, 0.5f});
    EXPECT_TRUE(rig.module().silent);
    // The whole 64-sample block was silent, so the count equals the block length.
    EXPECT_EQ(rig.module().silentSamples, 64);
    EXPECT_EQ(rig.canDo(kCapabilityCanStopVoice), 0);
    rig.run(64, {0.0f, 0.5f});  // release from 0 over 0.1 s, still silent
    EXPECT_EQ(rig.output(2)[10], 0.0f);
    // After 4800 samples, the 0.1 s release has run out, and only now may the voice be stopped.
    rig.run(4800, {0.0f, 0.5f});
    EXPECT_EQ(rig.canDo(kCapabilityCanStopVoice), 1);
}

TEST_F(FilterEnv, AmpModScalesTheStartLevelByTheModulationInput)
{
    rig.set(Env::kAmpModId, 1.0f);
    const std::vector<float> v = rig.run(4, {1.0f, 1.0f});
    // A depth of 1 at input 1 raises the start level by half an octave: 2^0.5 = √2.
    EXPECT_NEAR(v[0], std::sqrt(2.0f), 2e-3f);
}

// "amp_mod" has no range: a depth of 127 (2^63.5 at input 1) starts at the widest swing of a
// level, 2^16, and a depth of 16 octaves or less is left exactly as asked.
TEST_F(FilterEnv, AmpModBeyondSixteenOctavesStartsAtTheWidestSwing)
{
    rig.set(Env::kAmpModId, 127.0f);
    const std::vector<float> high = rig.run(4, {1.0f, 1.0f});
    EXPECT_NEAR(high[0] / 65536.0f, 1.0f, 2e-3f);
    // A low gate between the checks makes the next high gate a new start at the new amplitude.
    rig.run(4, {0.0f, 0.5f});
    // A depth of 32 at input 1 is 32 × 0.5 = 16 octaves, exactly at the limit, so it gives 2^16 as
    // well.
    rig.set(Env::kAmpModId, 32.0f);
    const std::vector<float> edge = rig.run(4, {1.0f, 1.0f});
    EXPECT_NEAR(edge[0] / 65536.0f, 1.0f, 2e-3f);
    rig.run(4, {0.0f, 0.5f});
    rig.set(Env::kAmpModId, -127.0f);
    const std::vector<float> low = rig.run(4, {1.0f, 1.0f});
    // A depth of -127 is clamped the other way, to 2^-16.
    EXPECT_NEAR(low[0] * 65536.0f, 1.0f, 2e-2f);
}

TEST_F(FilterEnv, GateEndDuringTheDecayFallsLinearlyOverTheRelease)
{
    rig.set(Env::kDecayId, 0.02f);  // 960 samples
    rig.set(Env::kReleaseId, 0.01f);  // 480 samples
    const std::vector<float> on = rig.run(480, {1.0f, 0.5f});
    // After 480 samples, half of the 960-sample decay, the level is well above 0.
    const float level = on.back();
    EXPECT_GT(level, 0.1f);
    const std::vector<float> off = rig.run(600, {0.0f, 0.5f});
    // The release falls linearly from the level the decay had reached, losing level/480 per sample
    // over its 480 samples.
    EXPECT_NEAR(off[1] - off[2], level / 480.0f, 1e-4f);
    EXPECT_NEAR(off[241], level * 0.5f, 2e-3f);
    // The release ends after 480 steps, and the level is then exactly 0.
    EXPECT_EQ(off[481], 0.0f);
}

TEST_F(FilterEnv, LegatoBridgesGapsOfUpTo43Samples)
{
    rig.set(Env::kDecayId, 0.1f);
    rig.set(Env::kLegatoId, 1.0f);
    for (int gap : {43, 44}) {
        // Each gap length starts from a reset module, so the two runs compare like with like.
        rig.record()->reset(rig.record());
        rig.run(200, {0.0f, 0.5f});
        // With a 0.1 s decay, 1000 samples of gate leave the level below 1, so a bridged gap must
        // give a value below `before`.
        const float before = rig.run(1000, {1.0f, 0.5f}).back();
        rig.run(gap, {0.0f, 0.5f});
        const float after = rig.run(1, {1.0f, 0.5f})[0];
        if (gap == 43)
            EXPECT_LT(after, before) << "bridged: the fall goes on";
        else
            EXPECT_EQ(after, 1.0f) << "not bridged: a new start at the amplitude";
    }
}

TEST_F(FilterEnv, ANewGateJumpsBackToTheAmplitude)
{
    rig.set(Env::kDecayId, 0.1f);
    rig.run(1000, {1.0f, 0.5f});
    rig.run(10, {0.0f, 0.5f});
    // Legato is off here, so even a 10-sample gap makes the next gate restart at 1.
    EXPECT_EQ(rig.run(2, {1.0f, 0.5f})[0], 1.0f);
}

TEST_F(FilterEnv, ZeroFramesReportSilenceAndResetForgetsIt)
{
    rig.run(64, {1.0f, 0.5f});
    // A call with zero frames still marks the module silent, with a silent count of 0.
    rig.record()->process(rig.record(), 0);
    EXPECT_TRUE(rig.module().silent);
    EXPECT_EQ(rig.module().silentSamples, 0);
    rig.record()->reset(rig.record());
    EXPECT_FALSE(rig.module().silent);
    // After the reset, the module no longer counts as silent and does not report that the voice
    // may stop.
    EXPECT_EQ(rig.canDo(kCapabilityCanStopVoice), 0);
}

} // namespace
