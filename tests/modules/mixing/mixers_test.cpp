// Mono and stereo mixers, the crossfading stereo mixer and the selectors: the sums and weights each
// one applies, how its changes glide, and what it does with choices that name nothing.

#include "tests/support/class_module_rig.h"

#include "modules/mixing/mixers.h"
#include "modules/mixing/selectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using class_module_test::Rig;

TEST(MonoMixers, UnityGainsSumTheInputsAndAGainFadesLinearlyOverTenMilliseconds)
{
    // The inputs 1 and 2 sum to 3. Setting Gain1 to 0 fades input 1 out over 441 samples (10 ms at
    // 44100). Sample 220 still carries 1 − 220/441 of it, and sample 440 carries 1/441. The next
    // block reads 2 alone.
    Rig<MixerWithGain2> two(44100, 441);
    two.fill({1.0f, 2.0f});
    two.run(441);
    EXPECT_EQ(two.output(1)[100], 3.0f);
    two.event(1, 0.0f);  // Gain1
    two.run(441);
    EXPECT_EQ(two.output(1)[0], 3.0f);
    EXPECT_NEAR(two.output(1)[220], 2.0f + (1.0f - 220.0f / 441.0f), 1e-5f);
    EXPECT_NEAR(two.output(1)[440], 2.0f + 1.0f / 441.0f, 1e-5f);
    two.run(1);
    EXPECT_EQ(two.output(1)[0], 2.0f);

    // Unity gains sum all four inputs: 1 + 2 + 4 + 8 = 15.
    Rig<MixerWithGain4> four(44100, 64);
    four.fill({1.0f, 2.0f, 4.0f, 8.0f});
    four.run(64);
    EXPECT_EQ(four.output(1)[10], 15.0f);
}

TEST(MonoMixers, AModulationSumBelowZeroMutesItsInput)
{
    Rig<MixerWithGain3> rig(44100, 64);
    // Gain2 0.2 plus its modulator −0.5 gives −0.3, so input 2 (10) is dropped. Gain3 0.5 plus
    // 0.25 gives 0.75, so input 3 adds 0.75 × 4 = 3. Input 1 passes at unity, for 1 + 3 = 4.
    rig.load("Gain2 0.2 Gain2_auto_modulator -0.5 Gain3 0.5 Gain3_auto_modulator 0.25 }");
    rig.fill({1.0f, 10.0f, 4.0f});
    rig.run(64);
    EXPECT_EQ(rig.output(1)[5], 1.0f + 3.0f);
}

TEST(ResMixerModule, SumsThePairsAndScalesThemByTheVolumeInOctaves)
{
    // Output 1 sums inputs 1 and 3 (1 + 3 = 4), and output 2 sums inputs 2 and 4 (2 + 5 = 7). The
    // fifth input scales both by 2 to the power of the volume, so −1 gives half and 2 gives four
    // times.
    for (const auto& [volume, factor] : {std::pair{0.0f, 1.0f}, std::pair{-1.0f, 0.5f}, std::pair{2.0f, 4.0f}}) {
        Rig<ResMixerModule> rig(44100, 16);
        rig.fill({1.0f, 2.0f, 3.0f, 5.0f, volume});
        rig.run(16);
        EXPECT_EQ(rig.output(1)[4], 4.0f * factor) << volume;
        EXPECT_EQ(rig.output(2)[4], 7.0f * factor) << volume;
    }
}

// --- StereoMixWithGain ---

struct CrossfadeCase {
    // Display name for the instantiated case.
    const char* name;
    // Parameter text that is loaded before the block; the test appends the closing brace.
    const char* settings;
    // Expected weight on pair A, which is inputs 1 and 2.
    float weightA;
    // Expected weight on pair B, which is inputs 3 and 4.
    float weightB;
};

class StereoMixWithGainWeights : public ::testing::TestWithParam<CrossfadeCase> {};

TEST_P(StereoMixWithGainWeights, StartAtTheComputedWeights)
{
    Rig<StereoMixWithGain> rig(44100, 64);
    rig.load(std::string(GetParam().settings) + " }");
    rig.fill({1.0f, 10.0f, 100.0f, 1000.0f});
    rig.run(64);
    const float a = GetParam().weightA;
    const float b = GetParam().weightB;
    // Pair A is (1, 10) and pair B is (100, 1000), so each output is a + 100b or 10a + 1000b. The
    // tolerance is relative to the size of those terms.
    EXPECT_NEAR(rig.output(1)[0], a + 100.0f * b, 1e-4f * (std::fabs(a) + 100.0f * std::fabs(b)));
    EXPECT_NEAR(rig.output(2)[63], 10.0f * a + 1000.0f * b, 1e-4f * (10.0f * std::fabs(a) + 1000.0f * std::fabs(b)));
}

// At the centre each weight is 0.5. Exponent 3 gives 0.5³ = 0.125 and exponent 2.5 gives 0.5^2.5 ≈
// 0.1768. A gain modulation of 1 octave doubles 0.5 to 1. Mix 0.5 plus modulation 0.5 sums to 1,
// which is pair B alone.
const CrossfadeCase kCrossfadeCases[] = {
    {"CentreHalvesEachPair", "Mix 0", 0.5f, 0.5f},
    {"MinusOneIsPairAOnly", "Mix -1", 1.0f, 0.0f},
    {"OneIsPairBOnly", "Mix 1", 0.0f, 1.0f},
    {"ThreeDecibelsBoostTheCentreToRootTwo", "Mix 0 MiddleDBCompensation 3", 0.70710678f, 0.70710678f},
    {"CompensationLeavesTheEndsAlone", "Mix -1 MiddleDBCompensation 6", 1.0f, 0.0f},
    {"ExponentThreeCubesTheWeights", "Mix 0 MixExponent 3", 0.125f, 0.125f},
    {"ExponentTwoAndAHalf", "Mix 0 MixExponent 2.5", 0.1767767f, 0.1767767f},
    {"GainModulationActsInOctaves", "Mix 0 Gain_auto_modulator 1", 1.0f, 1.0f},
    {"NegativeGainInverts", "Mix 0 Gain -1", -0.5f, -0.5f},
    {"MixModulationAdds", "Mix 0.5 Mix_auto_modulator 0.5", 0.0f, 1.0f},
};

// Names each instance after its case rather than its index.
INSTANTIATE_TEST_SUITE_P(Cases, StereoMixWithGainWeights, ::testing::ValuesIn(kCrossfadeCases),
                         [](const ::testing::TestParamInfo<CrossfadeCase>& info) { return info.param.name; });

TEST(StereoMixWithGain, LaterChangesGlideOverFiftyMillisecondsAndResetJumps)
{
    // One block is the 2205-sample (50 ms) glide. Moving Mix from 0 to −1 takes pair A's weight
    // from 0.5 to 1, and sample 1102 reads 0.5 + 0.5 × 1102/2205. A reset after setting Mix 1
    // jumps straight to pair B only, so pair A reads 0 on the very first sample.
    Rig<StereoMixWithGain> rig(44100, 2205);
    rig.fill({1.0f, 1.0f, 0.0f, 0.0f});
    rig.run(2205);
    EXPECT_EQ(rig.output(1)[0], 0.5f);
    rig.event(0, -1.0f);  // Mix: pair A only
    rig.run(2205);
    EXPECT_EQ(rig.output(1)[0], 0.5f);
    EXPECT_NEAR(rig.output(1)[1102], 0.5f + 0.5f * 1102.0f / 2205.0f, 1e-4f);
    rig.run(1);
    EXPECT_EQ(rig.output(1)[0], 1.0f);
    rig.event(0, 1.0f);
    rig.reset();
    rig.run(1);
    EXPECT_EQ(rig.output(1)[0], 0.0f);
}

// --- StereoMixerWithGain2 ---

TEST(StereoMixerWithGain2, CentredPansAndUnityGainsGiveEachOutputRootHalfOfItsInputs)
{
    // A centred pan with unity gains weights each source by √½ on each side: left is 0.7071 × (1 +
    // 3).
    Rig<StereoMixerWithGain2> rig(44100, 64);
    rig.fill({1.0f, 2.0f, 3.0f, 5.0f});
    rig.run(64);
    EXPECT_NEAR(rig.output(1)[9], 0.70710678f * (1.0f + 3.0f), 1e-6f);
    EXPECT_NEAR(rig.output(2)[9], 0.70710678f * (2.0f + 5.0f), 1e-6f);
}

TEST(StereoMixerWithGain2, PansAreConstantPowerAndEachSideFeedsOnlyItsOwnOutput)
{
    struct Case {
        float pan1;
        float pan2;
        float left;
        float right;
    };
    // Inputs: source 1 (1, 2), source 2 (3, 5); Master 2.
    for (const Case& c : {Case{-1.0f, -1.0f, 8.0f, 0.0f}, Case{1.0f, 1.0f, 0.0f, 14.0f}, Case{-1.0f, 1.0f, 2.0f, 10.0f}}) {
        Rig<StereoMixerWithGain2> rig(44100, 64);
        rig.load("Pan1 " + std::to_string(c.pan1) + " Pan2 " + std::to_string(c.pan2) + " Master 2 }");
        rig.fill({1.0f, 2.0f, 3.0f, 5.0f});
        rig.run(64);
        EXPECT_NEAR(rig.output(1)[9], c.left, 1e-5f) << c.pan1 << " " << c.pan2;
        EXPECT_NEAR(rig.output(2)[9], c.right, 1e-5f) << c.pan1 << " " << c.pan2;
    }
}

TEST(MalletPostPolyphonyMixer, AddsMalletAndNoiseToBothSidesWithOctaveModulation)
{
    Rig<MalletPostPolyphonyMixer> rig(44100, 64);
    // ResonatorGain 2 scales inputs (1, 10) to (2, 20). MalletGain 1 raised one octave doubles
    // input 3 to 200. NoiseGain 0.5 lowered one octave takes input 4 to 0.25 × 1000 = 250. Both
    // sides receive 200 and 250.
    rig.load("ResonatorGain 2 MalletGain 1 MalletGain_auto_modulator 1 NoiseGain 0.5 NoiseGain_auto_modulator -1 }");
    rig.fill({1.0f, 10.0f, 100.0f, 1000.0f});
    rig.run(64);
    EXPECT_EQ(rig.output(1)[3], 2.0f + 200.0f + 250.0f);
    EXPECT_EQ(rig.output(2)[3], 20.0f + 200.0f + 250.0f);
}

// --- Selectors ---

TEST(StereoMultiSelector, TakesItsPairCountFromTheCreationTextAndCopiesTheChosenPair)
{
    ::testing::internal::CaptureStdout();
    // The count 3 in the creation text gives 3 pairs, that is 6 inputs and 2 outputs. Creation
    // prints a line, which is captured and compared.
    Rig<StereoMultiSelector> rig("44100 1024 3 sel", 8);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "DSKKkk 6 2\n");
    EXPECT_EQ(rig.record()->input_count, 6);
    EXPECT_EQ(rig.record()->output_count, 2);
    EXPECT_STREQ(rig.record()->instance_name, "sel");
    rig.fill({1, 2, 3, 4, 5, 6});
    struct Case {
        float choice;
        float left;
        float right;
    };
    // Choice 2.9 truncates to pair 2, the inputs (5, 6). Choices 3 and −1 name no pair, so both
    // outputs go silent.
    for (const Case& c : {Case{0.0f, 1.0f, 2.0f}, Case{2.9f, 5.0f, 6.0f}, Case{3.0f, 0.0f, 0.0f}, Case{-1.0f, 0.0f, 0.0f}}) {
        rig.event(StereoMultiSelector::kChoiceId, c.choice);
        rig.run(8);
        EXPECT_EQ(rig.output(1)[7], c.left) << c.choice;
        EXPECT_EQ(rig.output(2)[7], c.right) << c.choice;
    }
}

TEST(StereoMultiSelector, ACountNoModuleCanHaveIsRefused)
{
    for (const char* text : {"44100 1024 -1 sel", "44100 1024 513 sel"}) {
        ::testing::internal::CaptureStdout();
        // Standard output is captured only to keep the creation line out of the test log.
        EXPECT_EQ(standard_module_create<StereoMultiSelector>(text), nullptr) << text;
        ::testing::internal::GetCapturedStdout();
    }
}

TEST(SmoothStereoSelector, StartsOnPairZeroAndCrossfadesLinearlyOverTenMilliseconds)
{
    // Pair p carries 2^p on the left and −2^p on the right, so each output's value identifies its
    // pair. Selecting 3 crossfades from 1 to 8 over 441 samples. Unlike the multi-selector's
    // truncation, 1.5 here names no pair, and every pair fades to 0.
    Rig<SmoothStereoSelector> rig(44100, 441);
    for (int pair = 0; pair < 10; ++pair) {
        std::fill(rig.input(2 * pair + 1).begin(), rig.input(2 * pair + 1).end(), static_cast<float>(1 << pair));
        std::fill(rig.input(2 * pair + 2).begin(), rig.input(2 * pair + 2).end(), -static_cast<float>(1 << pair));
    }
    rig.run(441);
    EXPECT_EQ(rig.output(1)[0], 1.0f);
    EXPECT_EQ(rig.output(2)[440], -1.0f);
    rig.event(SmoothStereoSelector::kSelectorId, 3.0f);
    rig.run(441);
    EXPECT_EQ(rig.output(1)[0], 1.0f);
    const float risen = 220.0f / 441.0f;
    EXPECT_NEAR(rig.output(1)[220], (1.0f - risen) * 1.0f + risen * 8.0f, 1e-4f);
    rig.run(441);
    EXPECT_EQ(rig.output(1)[0], 8.0f);
    rig.event(SmoothStereoSelector::kSelectorId, 1.5f);  // no pair: every pair fades out
    rig.run(441);
    rig.run(441);
    EXPECT_EQ(rig.output(1)[0], 0.0f);
    EXPECT_EQ(rig.output(2)[440], 0.0f);
}

TEST(KorvelStereoCrossfade, GoesFromMonoAtZeroToTheUnchangedPairAtOne)
{
    struct Case {
        float crossfade;
        float left;
        float right;
    };
    // With inputs (1, 3), crossfade 0 sends their mean, 2, to both outputs. At 1 the pair passes
    // unchanged. At 0.5 each output lies halfway: 1.5 and 2.5.
    for (const Case& c : {Case{0.0f, 2.0f, 2.0f}, Case{1.0f, 1.0f, 3.0f}, Case{0.5f, 1.5f, 2.5f}}) {
        Rig<KorvelStereoCrossfade> rig(44100, 64);
        rig.load("crossfade " + std::to_string(c.crossfade) + " }");
        rig.fill({1.0f, 3.0f});
        rig.run(64);
        EXPECT_EQ(rig.output(1)[5], c.left) << c.crossfade;
        EXPECT_EQ(rig.output(2)[5], c.right) << c.crossfade;
    }
}

} // namespace
