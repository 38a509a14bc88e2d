// PmVadsr2Module driven through its record: stages, modulation input, on/off, legato gap bridging,
// loop modes, free run, the curve choices of both state versions and the voice-stop answer.

#include "modules/modulation/pm_vadsr2.h"
#include "engine/module.h"
#include "engine/vocabulary.h"
#include "tests/modules/modulation/module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using Vadsr = PmVadsr2Module;
// Stage times are in seconds, so at this rate 0.01 s is 480 samples and 0.1 s is 4800 samples.
constexpr int kRate = 48000;

class Vadsr2 : public ::testing::Test {
protected:
    ModuleRig<Vadsr> rig{kRate};

    // Inputs are {gate level, modulation}. 0.5 is the neutral modulation point, since the
    // modulation test treats 1.5 as m = 1.
    std::vector<float> gate(int samples, float level = 1.0f, float modulation = 0.5f)
    {
        return rig.run(samples, {level, modulation});
    }
    // Short stages so that a whole envelope fits in a few thousand samples.
    void shortStages(float attack = 0.01f, float decay = 0.01f, float sustain = 0.5f, float release = 0.01f)
    {
        rig.set(Vadsr::kAttack, attack);
        rig.set(Vadsr::kDecay, decay);
        rig.set(Vadsr::kSustain, sustain);
        rig.set(Vadsr::kRelease, release);
    }
};

// The default attack takes 4800 samples plus one transition sample. The stop-voice answer is 1
// only while the envelope is idle.
TEST_F(Vadsr2, DefaultsHoldAfterAttackAndDecayAndReleaseExponentially)
{
    EXPECT_EQ(rig.canDo(kCapabilityCanStopVoice), 1);
    const std::vector<float> attack = gate(4802);
    EXPECT_EQ(attack[0], 0.0f);
    EXPECT_NEAR(attack[2400], 0.85f, 0.01f);  // an exponential approach, not a line
    EXPECT_NEAR(attack[4800], 1.0f, 3e-3f);   // after its 4800 steps
    EXPECT_EQ(attack[4801], 1.0f);            // the transition sets the level exactly
    EXPECT_EQ(rig.canDo(kCapabilityCanStopVoice), 0);
    // This runs the decay for one second beyond the attack, during which the sustain of 1 has
    // hardly fallen.
    const std::vector<float> decayAndSustain = gate(48000 + 4800 - 1);
    EXPECT_NEAR(decayAndSustain.back(), 1.0f, 1e-3f);  // sustain 1 falling over 1000 s
    EXPECT_LT(decayAndSustain.back(), 1.0f);
    EXPECT_EQ(rig.module().envelope.currentSegment, 2);
    const std::vector<float> release = gate(4802, 0.0f);
    // Half way through the release, the level is 0.1487 where a linear release would give 0.5.
    EXPECT_NEAR(release[2400], 0.1487f, 0.005f);  // exponential, not linear (0.5)
    EXPECT_EQ(release[4801], 0.0f);
    EXPECT_EQ(rig.canDo(kCapabilityCanStopVoice), 1);
    EXPECT_EQ(rig.canDo(0), 0);
}

// The three outputs are compared as whole blocks, so they must agree sample for sample.
TEST_F(Vadsr2, AllThreeOutputsCarryTheEnvelope)
{
    shortStages();
    gate(100);
    EXPECT_EQ(rig.output(1), rig.output(2));
    EXPECT_EQ(rig.output(1), rig.output(3));
    EXPECT_GT(rig.output(1)[63], 0.0f);
}

// The switch also freezes the envelope. A gate of 0.05 reads as off on output 2.
TEST_F(Vadsr2, OffSwitchOutputsGateAndOneAndFreezesTheEnvelope)
{
    shortStages(0.1f);
    const float before = gate(1000).back();
    rig.set(Vadsr::kOnOff, 0.0f);
    EXPECT_EQ(gate(64).back(), 0.0f);
    EXPECT_EQ(rig.output(2)[10], 1.0f);
    EXPECT_EQ(rig.output(3)[10], 1.0f);
    rig.run(64, {0.05f, 0.5f});
    EXPECT_EQ(rig.output(2)[10], 0.0f);
    rig.set(Vadsr::kOnOff, 1.0f);
    const float after = gate(1)[0];
    EXPECT_GT(after, before);                       // resumes where it stopped
    // before / 1000 is the mean rise per sample so far. The attack curve flattens, so a frozen
    // envelope's next step stays below twice that mean.
    EXPECT_LT(after - before, 2.0f * (before / 1000.0f) + 1e-3f);
}

TEST_F(Vadsr2, ModulationInputScalesLevelAndAttackTime)
{
    rig.set(Vadsr::kAttack, 0.01f);  // 480 samples
    rig.set(Vadsr::kAmpMod, 1.0f);
    rig.set(Vadsr::kAttackMod, 1.0f);
    // m = 1 doubles the level and halves the attack to 240 samples, so v[240] is at the peak. The
    // maximum allows for the exponential overshoot above the doubled level.
    const std::vector<float> v = gate(500, 1.0f, 1.5f);  // m = 1: level × 2, time / 2
    EXPECT_NEAR(v[240], 2.0f, 2e-3f);
    EXPECT_NEAR(*std::max_element(v.begin(), v.end()), 2.0f * 1.0019f, 0.01f);
}

TEST_F(Vadsr2, LegatoBridgesShortGapsAndRestartsFromThePresentValue)
{
    shortStages(0.05f, 0.05f, 0.5f, 0.05f);
    rig.set(Vadsr::kLegato, 1.0f);
    gate(1000);
    // output(1) holds the last 64-sample block, so the final sample of a 1000-sample run sits at
    // index 999 % 64 = 39.
    const float before = rig.output(1)[999 % 64];
    const std::vector<float> gap = gate(10, 0.0f);
    const std::vector<float> again = gate(200);
    // One uninterrupted envelope: still rising through the gap.
    EXPECT_GT(gap.front(), before);
    EXPECT_GT(again.front(), gap.back());

    gate(5000);  // into the sustain
    const float held = rig.output(1)[(6200 - 1) % 64];
    // A 0.002 s release is 96 samples, so it runs out within the 100-sample gap.
    rig.set(Vadsr::kRelease, 0.002f);
    const std::vector<float> longGap = gate(100, 0.0f);
    EXPECT_LT(longGap.back(), held * 0.5f);  // the release ran
    const std::vector<float> restart = gate(10);
    EXPECT_NEAR(restart[0], longGap.back(), 0.02f);  // no jump: the attack starts from here
    EXPECT_GT(restart[9], restart[0]);
}

// The 0.5 s release keeps the value above 0.4 after the 10-sample gap. The fade then takes 48
// samples to reach 0.
TEST_F(Vadsr2, WithoutLegatoANewGateFadesToZeroFirst)
{
    shortStages(0.05f, 0.05f, 0.5f, 0.5f);
    gate(6000);
    gate(10, 0.0f);
    const std::vector<float> v = gate(60);
    EXPECT_GT(v[0], 0.4f);
    EXPECT_NEAR(v[48], 0.0f, 1e-5f);  // 1 ms fade at 48 kHz
    EXPECT_GT(v[59], 0.0f);           // then the attack
}

// With linear curves, each cycle is 480 attack and 480 decay samples, so 5000 samples give at
// least 4 rises to exactly 1.0.
TEST_F(Vadsr2, LoopADRepeatsAttackAndDecayAndReleasesFromThePresentValue)
{
    shortStages(0.01f, 0.01f, 0.25f, 0.02f);
    rig.set(Vadsr::kLinExp, 0.0f);
    rig.set(Vadsr::kLinExpD, 0.0f);
    rig.set(Vadsr::kLoop, 1.0f);
    const std::vector<float> v = gate(5000);
    int peaks = 0;
    for (std::size_t i = 1; i + 1 < v.size(); ++i)
        if (v[i] == 1.0f && v[i - 1] < 1.0f)
            ++peaks;
    EXPECT_GE(peaks, 4);  // about 960 samples per cycle
    const float present = rig.output(1)[(5000 - 1) % 64];
    const std::vector<float> release = gate(1000, 0.0f);
    EXPECT_NEAR(release[0], present, 0.01f);
    // The 0.02 s release is 960 samples, after which the envelope is at 0 and idle by index 980.
    EXPECT_EQ(release[980], 0.0f);  // 0.02 s exponential release, then idle
    EXPECT_EQ(rig.canDo(kCapabilityCanStopVoice), 1);
}

// The held sustain of 0.3 rises back to 1 when the gate ends. 481 is the 480 attack samples plus
// the transition, and the 960-sample release follows.
TEST_F(Vadsr2, OnceRisesAgainWhenTheGateEndsThenReleases)
{
    shortStages(0.01f, 0.01f, 0.3f, 0.02f);
    rig.set(Vadsr::kLoop, 3.0f);
    gate(2000);
    EXPECT_NEAR(rig.output(1)[(2000 - 1) % 64], 0.3f, 1e-3f);
    const std::vector<float> v = gate(1600, 0.0f);
    EXPECT_EQ(v[481], 1.0f);  // back up along the attack (480 samples)
    EXPECT_EQ(v[482 + 960], 0.0f);
}

// Free run has only a 10-sample gate. The attack ends about 480 samples later, the decay ends
// after about 480 more, and the sustain is then skipped so the value is 0. The envelope counts as
// running until the 480-sample release time has passed.
TEST_F(Vadsr2, FreeRunRunsAttackAndDecayThenDropsToZeroForTheReleaseTime)
{
    shortStages(0.01f, 0.01f, 0.5f, 0.01f);
    rig.set(Vadsr::kFreeRun, 1.0f);
    gate(10);
    const std::vector<float> v = rig.run(1200, {0.0f, 0.5f});
    EXPECT_EQ(v[471], 1.0f);  // the attack completes although the gate ended
    EXPECT_NEAR(v[951], 0.5f, 3e-3f);
    EXPECT_EQ(v[952], 0.0f);  // segment 2 passed over: its level 0 at once
    EXPECT_EQ(rig.module().envelope.currentSegment, 3);
    EXPECT_EQ(rig.canDo(kCapabilityCanStopVoice), 0);
    rig.run(500, {0.0f, 0.5f});
    EXPECT_EQ(rig.canDo(kCapabilityCanStopVoice), 1);
}

// A fresh module has every segment exponential, shape 1.
TEST_F(Vadsr2, LinExpOfAVersionOneStateSetsEveryStageCurve)
{
    const SegmentEnvelope& e = rig.module().envelope;
    for (const auto& segment : e.segments)
        EXPECT_EQ(segment.shape, 1);  // "lin_exp_not_saved" registered last: every curve "Exp"

    // Under version 2, kLinExp changes only the attack, and the decay curve parameter keeps 1.
    rig.set(Vadsr::kLinExp, 0.0f);  // version 2: the attack curve only
    EXPECT_EQ(e.segments[0].shape, 0);
    EXPECT_EQ(e.segments[1].shape, 1);
    EXPECT_EQ(rig.module().linExpD.getValue(), 1.0f);

    rig.set(Vadsr::kLinExp, 1.0f);
    // With loaded_version 1, the same edit sets every curve and also rewrites the decay, sustain
    // and release curve parameters.
    rig.record()->loaded_version = 1;
    rig.set(Vadsr::kLinExp, 0.0f);
    for (const auto& segment : e.segments)
        EXPECT_EQ(segment.shape, 0);
    EXPECT_EQ(rig.module().linExpD.getValue(), 0.0f);
    EXPECT_EQ(rig.module().linExpS.getValue(), 0.0f);
    EXPECT_EQ(rig.module().linExpR.getValue(), 0.0f);

    // The value is toggled through 0 so that the write of 1 is a real change. It sets every curve
    // back to exponential and kLinExp to 1.
    rig.set(Vadsr::kLinExpNotSaved, 0.0f);
    rig.set(Vadsr::kLinExpNotSaved, 1.0f);
    for (const auto& segment : e.segments)
        EXPECT_EQ(segment.shape, 1);
    EXPECT_EQ(rig.module().linExp.getValue(), 1.0f);
}

TEST_F(Vadsr2, RegistrationVersionAndParameterFlags)
{
    EXPECT_EQ(rig.module().getVersion(), 2);
    // The ids come from the registration and include the auto modulators at 2744 to 2748, which
    // the next test reaches as a stage id plus 2743.
    const int ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 65535, 12, 2744, 2745, 2746, 2747, 2748};
    for (int id : ids)
        EXPECT_NE(module_find_parameter_by_id(rig.record(), id), nullptr) << id;
    EXPECT_EQ(module_find_parameter_by_id(rig.record(), 12)->flags, 5);
    EXPECT_EQ(module_find_parameter_by_id(rig.record(), 1)->flags, 0);
    EXPECT_EQ(module_find_parameter_by_id(rig.record(), 2744)->parameter->getName(),
              std::string("attack_auto_modulator"));
}

// The auto modulator works in octaves: 0.01 s × 2^1 = 0.02 s. A sustain modulation of -2 is held
// at level 0.
TEST_F(Vadsr2, AutoModulatorOfTheAttackScalesItsTimeInOctaves)
{
    rig.set(Vadsr::kAttack, 0.01f);
    rig.set(Vadsr::kAttack + 2743, 1.0f);  // twice as long
    EXPECT_EQ(rig.module().envelope.segments[0].time, 0.02f);
    rig.set(Vadsr::kSustain + 2743, -2.0f);  // sustain + modulation, limited at 0
    EXPECT_EQ(rig.module().envelope.segments[1].level, 0.0f);
}

// After reset, the envelope value and the gate memory are both 0, and the envelope reports idle
// again.
TEST_F(Vadsr2, ResetReturnsToIdle)
{
    shortStages();
    gate(100);
    rig.record()->reset(rig.record());
    EXPECT_EQ(rig.canDo(kCapabilityCanStopVoice), 1);
    EXPECT_EQ(rig.module().envelope.value, 0.0f);
    EXPECT_EQ(rig.module().gateMemory, 0.0f);
}

} // namespace
