// The pitch modules: transpose and fine tune, the exponential pitch envelope of the brakka module,
// and the two linear-envelope channels of the mallet modulator.

#include "modules/modulation/pitch_modules.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kRate = 48000;

template <typename Module>
void fill(MidiRig<Module>& rig, std::vector<float> inputs)
{
    for (std::size_t k = 0; k < inputs.size(); ++k)
        std::fill(rig.audioIn(static_cast<int>(k + 1)).begin(), rig.audioIn(static_cast<int>(k + 1)).end(), inputs[k]);
}

TEST(BrakkaPitchModule, TransposeAndFineTuneAddToBothPitchInputs)
{
    MidiRig<BrakkaPitchModule> rig("", kRate, 16);
    rig.set(BrakkaPitchModule::kTranspose, 12.0f);
    fill(rig, {1.0f, 0.25f, 0.5f, 0.0f});
    rig.run(16);
    EXPECT_FLOAT_EQ(rig.audioOut(1)[7], 1.75f);
    rig.set(BrakkaPitchModule::kFineTune, 0.5f);
    rig.run(16);
    EXPECT_FLOAT_EQ(rig.audioOut(1)[7], 0.75f + 12.5f * 0.083333336f);
}

TEST(BrakkaPitchModule, ANegativeAmountDropsThePitchAtEachGateStartAndItReturnsExponentially)
{
    MidiRig<BrakkaPitchModule> rig("", kRate, 480);
    rig.set(BrakkaPitchModule::kAmount, -0.5f);
    rig.set(BrakkaPitchModule::kTime, 0.01f);
    fill(rig, {0.0f, 2.0f, 0.0f, 0.0f});
    rig.run(480);
    EXPECT_FLOAT_EQ(rig.audioOut(1)[100], 2.0f);
    fill(rig, {1.0f, 2.0f, 0.0f, 0.0f});
    rig.run(480);
    const std::vector<float> first = rig.audioOut(1);
    EXPECT_FLOAT_EQ(first[0], 1.5f);
    for (std::size_t i = 1; i < first.size(); ++i)
        EXPECT_GE(first[i], first[i - 1]);
    EXPECT_GT(first[240], 1.5f);
    EXPECT_LT(first[240], 2.0f);
    // Off and on again while it still rises: the new start is at |amount| again, with no stop at 0.
    fill(rig, {0.0f, 2.0f, 0.0f, 0.0f});
    rig.run(10);
    fill(rig, {1.0f, 2.0f, 0.0f, 0.0f});
    rig.run(480);
    EXPECT_FLOAT_EQ(rig.audioOut(1)[0], 1.5f);
    for (int b = 0; b < 10; ++b)
        rig.run(480);
    EXPECT_NEAR(rig.audioOut(1)[479], 2.0f, 1e-4f);
}

TEST(MalletPitchModulator, BasePitchFollowsTheKeyAndTheLfoDepthOfChannelAIsLimited)
{
    MidiRig<MalletPitchModulator> rig("", kRate, 64);
    rig.set(1, 0.5f);   // BasePitchA
    rig.set(8, 2.0f);   // KeyFollowB
    rig.set(3, 1.0f);   // LfoAmountA: held to two semitones
    rig.set(9, 1.0f);   // LfoAmountB: a full octave per unit
    fill(rig, {0.0f, 0.25f, 0.125f, 0.0f, 1.0f});
    rig.run(64);
    EXPECT_FLOAT_EQ(rig.audioOut(1)[10], 0.75f);
    EXPECT_FLOAT_EQ(rig.audioOut(3)[10], 0.5f);
    EXPECT_FLOAT_EQ(rig.audioOut(2)[10], 0.16666667f + 0.125f);
    EXPECT_FLOAT_EQ(rig.audioOut(4)[10], 1.0f + 0.125f);
}

TEST(MalletPitchModulator, EachGateStartJumpsToTheVelocityScaledAmountAndFallsLinearly)
{
    MidiRig<MalletPitchModulator> rig("", kRate, 480);
    rig.set(6, 1.0f);    // PitchEnvVelModA
    rig.set(4, 0.5f);    // PitchEnvAmountA
    rig.set(5, 0.01f);   // PitchEnvTimeA: 480 samples
    rig.set(10, 0.5f);   // PitchEnvAmountB, no velocity depth
    rig.set(11, 0.0f);   // PitchEnvTimeB 0: nothing from channel B
    fill(rig, {1.0f, 0.0f, 0.0f, 0.5f, 0.0f});
    rig.run(480);
    EXPECT_FLOAT_EQ(rig.audioOut(2)[0], 0.75f);
    EXPECT_NEAR(rig.audioOut(2)[240], 0.375f, 2e-3f);
    EXPECT_EQ(rig.audioOut(4)[0], 0.0f);
    rig.run(480);
    EXPECT_EQ(rig.audioOut(2)[100], 0.0f);
    // The gate's end changes nothing; the next start jumps again.
    fill(rig, {0.0f, 0.0f, 0.0f, 0.5f, 0.0f});
    rig.run(64);
    EXPECT_EQ(rig.audioOut(2)[10], 0.0f);
    fill(rig, {1.0f, 0.0f, 0.0f, 1.0f, 0.0f});
    rig.run(64);
    EXPECT_FLOAT_EQ(rig.audioOut(2)[0], 1.0f);  // (1 × 1 + 1) × 0.5
}

TEST(MalletPitchModulator, KeyVelocityAndLfoAreReadOncePerGateRun)
{
    MidiRig<MalletPitchModulator> rig("", kRate, 8);
    rig.set(9, 1.0f);
    fill(rig, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    rig.audioIn(2) = {1.0f, 1.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f, 2.0f};
    rig.audioIn(5) = {0.5f, 0.5f, 0.5f, 0.5f, 0.7f, 0.7f, 0.7f, 0.7f};
    rig.audioIn(1) = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    rig.run(8);
    EXPECT_EQ(rig.audioOut(1)[3], 1.0f);
    EXPECT_EQ(rig.audioOut(1)[7], 2.0f);  // the gate change starts a new run
    EXPECT_FLOAT_EQ(rig.audioOut(4)[3], 0.5f);
    EXPECT_FLOAT_EQ(rig.audioOut(4)[7], 0.7f);
}

} // namespace
