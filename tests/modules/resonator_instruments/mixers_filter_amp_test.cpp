// The instrument engines' small modules driven through their records: the resonator mixer, the two
// post-polyphony mixers, the resonator band filter and the stereo amplifier.

#include "modules/resonator_instruments/brakka_stereo_amp.h"
#include "modules/resonator_instruments/korvel_filter.h"
#include "modules/resonator_instruments/resonator_mixers.h"
#include "engine/fast_math.h"
#include "tests/support/class_module_rig.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using class_module_test::Rig;

// --- orv::brightmere_3::ResonatorMixer ---

using ResonatorMixer = orv::brightmere_3::ResonatorMixer;

// A new mixer passes input one at unity and mutes input two, so with 0.25, 1 and 0 on the inputs
// its output is 0.25. The mallet gain event retargets the sum to 0.25 + 0.5 · 1 = 0.75, and the
// checks expect a straight glide of 10 ms × 44100 Hz = 441 steps.
TEST(ResonatorMixer, NewMixerPassesInputOneAndGainsGlideOverTenMilliseconds)
{
    Rig<ResonatorMixer> rig(44100, 512);
    rig.fill({0.25f, 1.0f, 0.0f});
    rig.run(8);
    EXPECT_EQ(rig.output(1)[7], 0.25f);
    rig.event(ResonatorMixer::kMalletGainId, 0.5f);
    const std::vector<float> out = rig.gains(600);
    EXPECT_EQ(out[0], 0.25f);  // the first sample still uses the old gain
    // Halfway, after 220 of 441 steps: 0.25 + 0.5 · 0.4989 ≈ 0.4994.
    EXPECT_NEAR(out[220], 0.25f + 0.5f * 220.0f / 441.0f, 1e-5f);
    EXPECT_NE(out[440], 0.75f);
    // One step before the end the value is still short of the target; the last step lands on it
    // exactly, not merely near it.
    EXPECT_EQ(out[441], 0.75f);
}

// One row of the modulation table: an auto-modulator value in octaves and the factor 2^modulation
// it should put on both gains.
struct OctaveCase {
    const char* name;
    float modulation;
    float factor;
};

// Failure messages name the case, not its bytes.
void PrintTo(const OctaveCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResonatorMixerModulation : public ::testing::TestWithParam<OctaveCase> {};

TEST_P(ResonatorMixerModulation, ScalesEachPathByTwoToItsModulation)
{
    Rig<ResonatorMixer> rig(44100, 64);
    rig.fill({0.0f, 1.0f, 0.5f});
    // Gains 0.25 and 0.5 on inputs carrying 1 and 0.5 give 0.25 + 0.25 = 0.5 before modulation, so
    // the rows expect 0.5, 1 and 0.25. Loaded values take effect without the 441-sample glide, so
    // 64 samples are enough.
    rig.load("MalletGain 0.25 NoiseGain 0.5 MalletGain_auto_modulator " + std::to_string(GetParam().modulation) +
             " NoiseGain_auto_modulator " + std::to_string(GetParam().modulation) + " }");
    rig.run(64);
    EXPECT_FLOAT_EQ(rig.output(1)[63], (0.25f + 0.5f * 0.5f) * GetParam().factor);
}

// The name generator names each run after its row (None, UpOne, DownOne) rather than by index.
INSTANTIATE_TEST_SUITE_P(Octaves, ResonatorMixerModulation,
                         ::testing::Values(OctaveCase{"None", 0.0f, 1.0f}, OctaveCase{"UpOne", 1.0f, 2.0f},
                                           OctaveCase{"DownOne", -1.0f, 0.5f}),
                         [](const ::testing::TestParamInfo<OctaveCase>& info) { return std::string(info.param.name); });

// --- The post-polyphony mixers: one design under two type ids ---

template <typename Mixer>
class PostPolyphonyMixer : public ::testing::Test {};

using Mixers = ::testing::Types<brightmere::PostPolyphonyMixer, velorix::MalletPostPolyphonyMixer>;
// Every typed test below runs once for each of the two mixer types, so both must behave the same
// way.
TYPED_TEST_SUITE(PostPolyphonyMixer, Mixers);

// Inputs one and two reach outputs one and two unchanged while inputs three and four, both at 1,
// add nothing: a new mixer has the first pair at unity and the other two gains at zero.
TYPED_TEST(PostPolyphonyMixer, PassesTheResonatorAndSilencesMalletAndNoiseWhenNew)
{
    Rig<TypeParam> rig(44100, 16);
    rig.fill({0.5f, -0.25f, 1.0f, 1.0f});
    rig.run(16);
    EXPECT_EQ(rig.output(1)[15], 0.5f);
    EXPECT_EQ(rig.output(2)[15], -0.25f);
}

TYPED_TEST(PostPolyphonyMixer, NoiseGainIsCappedAndModulatedLinearlyMalletGainByOctaves)
{
    struct Case {
        const char* text;
        float left;  // with resonator 0, mallet 1, noise 1 on every input
    };
    // Expected left outputs: noise gain 3 is capped, so the noise adds 1; a linear noise
    // modulation of -1 takes 0.5 down to silence; a one-octave mallet modulation doubles 0.5 to 1;
    // without modulation 0.5 + 0.25 = 0.75.
    const Case cases[] = {
        {"NoiseGain 3 }", 1.0f},
        {"NoiseGain 0.5 NoiseGain_auto_modulator -1 }", 0.0f},
        {"MalletGain 0.5 MalletGain_auto_modulator 1 }", 1.0f},
        {"MalletGain 0.5 NoiseGain 0.25 }", 0.75f},
    };
    for (const Case& c : cases) {
        Rig<TypeParam> rig(44100, 16);
        rig.fill({0.0f, 0.0f, 1.0f, 1.0f});
        rig.load(c.text);
        rig.run(16);
        EXPECT_FLOAT_EQ(rig.output(1)[15], c.left) << c.text;
        // Mallet and noise feed both sides alike, so the right output must equal the left in every
        // row.
        EXPECT_EQ(rig.output(2)[15], rig.output(1)[15]) << c.text;
    }
}

// Inputs one and two carry 1 while the resonator gain glides to 0: the first sample keeps the old
// gain, sample 440 is still above zero and sample 441 is silent.
TYPED_TEST(PostPolyphonyMixer, AGainChangeReachesItsTargetAfter441Samples)
{
    Rig<TypeParam> rig(44100, 100);
    rig.fill({1.0f, 1.0f, 0.0f, 0.0f});
    rig.event(TypeParam::kResonatorGainId, 0.0f);
    const std::vector<float> out = rig.gains(500);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_GT(out[440], 0.0f);
    EXPECT_EQ(out[441], 0.0f);
}

TYPED_TEST(PostPolyphonyMixer, ExtremeModulationStaysFinite)
{
    Rig<TypeParam> rig(44100, 16);
    rig.fill({1.0f, 1.0f, 1.0f, 1.0f});
    // A one-octave-per-unit modulation of 1e30 would make 2^modulation overflow, and the noise
    // modulator is NaN; the mix must stay finite even so.
    rig.load("MalletGain_auto_modulator 1e30 NoiseGain_auto_modulator nan }");
    rig.run(16);
    EXPECT_TRUE(std::isfinite(rig.output(1)[15]));
    rig.load("MalletGain 0 }");
    rig.run(16);
    EXPECT_EQ(rig.output(1)[15], 1.0f);  // 0 · 2^huge is silence, not NaN
}

// --- KorvelFilter ---

RampedBiquad expectedSection(bool low, float frequency)
{
    // Builds the section the filter is expected to hold at 44100 Hz with the filter's own Q, so
    // the comparison needs no hard-coded coefficients.
    RampedBiquad section;
    section.init(44100.0f);
    if (low)
        section.setLowPass(frequency, KorvelFilter::kQ, true);
    else
        section.setHighPass(frequency, KorvelFilter::kQ, true);
    return section;
}

void expectSectionsAt(KorvelFilter& filter, float upper, float lower)
{
    const RampedBiquad low = expectedSection(true, upper);
    const RampedBiquad high = expectedSection(false, lower);
    // Only the ramp targets are compared, and exactly: they show where each coefficient is heading
    // whether or not a glide is under way.
    for (int c = 0; c < RampedBiquad::kCoefficientCount; ++c) {
        EXPECT_EQ(filter.lowPass.ramps[c].target, low.ramps[c].target) << c;
        EXPECT_EQ(filter.highPass.ramps[c].target, high.ramps[c].target) << c;
    }
}

// The default band is centred on 1000 Hz and one octave wide, so its edges are 1000 · 2^0.5 ≈ 1414
// Hz and 1000 / 2^0.5 ≈ 707 Hz; a bandwidth of 2 gives 2000 and 500 Hz.
TEST(KorvelFilter, BandEdgesLieHalfTheBandwidthAboveAndBelowTheMiddle)
{
    Rig<KorvelFilter> rig(44100, 64);
    expectSectionsAt(rig.module(), 1000.0f * fast_exp2(0.5f), 1000.0f / fast_exp2(0.5f));
    rig.load("bandwidth 2 }");
    expectSectionsAt(rig.module(), 2000.0f, 500.0f);
    EXPECT_FALSE(rig.module().lowPass.isGliding());  // loaded: immediate
    rig.load("mid_freq 12000 bandwidth 9 }");
    // With 12000 Hz and 9 octaves the upper edge would be 12000 · 2^4.5 ≈ 271,500 Hz, so it is
    // held at 18000, while the lower edge is 12000 / 22.63 ≈ 530 Hz.
    const float k = fast_exp2(4.5f);
    EXPECT_NEAR(12000.0f / k, 530.0f, 1.0f);
    expectSectionsAt(rig.module(), 18000.0f, 12000.0f / k);
    rig.event(KorvelFilter::kMidFreqId, 3000.0f);  // live: the lower edge glides (the upper stays at 18000)
    EXPECT_TRUE(rig.module().highPass.isGliding());
    // 3000 · 22.63 ≈ 67,900 Hz is still above 18000, so the low-pass target does not move and that
    // section does not glide.
    EXPECT_FALSE(rig.module().lowPass.isGliding());
}

TEST(KorvelFilter, SwitchingOffLiveCrossfadesToTheDryInputThenCopiesIt)
{
    Rig<KorvelFilter> rig(44100, 100);
    for (std::size_t i = 0; i < 100; ++i)
        rig.input(1)[i] = std::sin(0.05f * static_cast<float>(i));
    rig.run(100);
    // A live off starts a 441-sample crossfade: four blocks of 100 leave 41 steps, the fifth block
    // finishes it, and the sixth block's output is checked to be an exact copy of the input.
    rig.event(KorvelFilter::kOnOffId, 0.0f);
    EXPECT_TRUE(rig.module().transition);
    for (int b = 0; b < 4; ++b)
        rig.run(100);
    EXPECT_TRUE(rig.module().transition);  // 400 of 441 samples
    EXPECT_NE(rig.output(1)[99], rig.input(1)[99]);
    rig.run(100);
    EXPECT_FALSE(rig.module().transition);
    rig.run(100);
    EXPECT_EQ(rig.output(1), rig.input(1));
}

TEST(KorvelFilter, SwitchingBackWithinTheFadeReversesItFromWhereItIs)
{
    Rig<KorvelFilter> rig(44100, 100);
    rig.event(KorvelFilter::kOnOffId, 0.0f);
    rig.run(100);
    // After 100 of the 441 steps toward the dry signal the weight lies somewhere between the two
    // ends.
    const float weight = rig.module().crossfade.current;
    rig.event(KorvelFilter::kOnOffId, 1.0f);
    EXPECT_EQ(rig.module().crossfade.current, weight);
    EXPECT_EQ(rig.module().crossfade.target, 1.0f);
    // The reverse fade starts from the current weight but takes a full 441 steps, not just the 100
    // already spent.
    EXPECT_EQ(rig.module().crossfade.stepsLeft, 441);
    // Loaded off: at once, no transition.
    rig.load("on_off 0 }");
    // A loaded off skips the fade: the weight goes straight to 0.
    EXPECT_FALSE(rig.module().on);
    EXPECT_FALSE(rig.module().transition);
    EXPECT_EQ(rig.module().crossfade.current, 0.0f);
}

TEST(KorvelFilter, OtherIdsLeaveTheModuleUnchanged)
{
    Rig<KorvelFilter> rig(44100, 64);
    const float target = rig.module().lowPass.ramps[0].target;
    // Notifying ids 3 and 0 as if from a live event must neither retarget the low-pass section nor
    // switch the filter off.
    rig.record()->notify(rig.record(), 3, kNotifyFromEvent);
    rig.record()->notify(rig.record(), 0, kNotifyFromEvent);
    EXPECT_EQ(rig.module().lowPass.ramps[0].target, target);
    EXPECT_TRUE(rig.module().on);
}

// --- BrakkaStereoAmp ---

struct BalanceCase {
    // The loaded parameter text, the constant on input three, and the expected outputs with 1 on
    // both audio inputs.
    const char* name;
    const char* loaded;
    float modulation;
    float left;
    float right;
};

// Failure messages name the case, not its bytes.
void PrintTo(const BalanceCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrakkaBalance : public ::testing::TestWithParam<BalanceCase> {};

TEST_P(BrakkaBalance, TheSideTheBalancePointsToKeepsTheGain)
{
    const BalanceCase& c = GetParam();
    Rig<BrakkaStereoAmp> rig(44100, 256);
    // The expectations fit a balance of pan plus input three, limited to -1..1: 0.5 + 1 = 1.5 acts
    // as 1 (left silent) and -3 acts as -1 (right silent); the far side is scaled by 1 -
    // |balance|, so pan -0.5 leaves right at 0.5.
    rig.fill({1.0f, 1.0f, c.modulation});
    rig.load(c.loaded);
    rig.run(256);  // a modulation glides in over 2 ms
    EXPECT_FLOAT_EQ(rig.output(1)[255], c.left);
    EXPECT_FLOAT_EQ(rig.output(2)[255], c.right);
}

// Gain multiplies both sides and is limited to 2, so gain 1e30 plays like gain 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrakkaBalance,
    ::testing::Values(BalanceCase{"Defaults", "}", 0.0f, 1.0f, 1.0f},
                      BalanceCase{"PanLeftHalf", "pan -0.5 }", 0.0f, 1.0f, 0.5f},
                      BalanceCase{"PanRightHalfPlusModulationOne", "pan 0.5 }", 1.0f, 0.0f, 1.0f},
                      BalanceCase{"ModulationBeyondLeft", "}", -3.0f, 1.0f, 0.0f},
                      BalanceCase{"GainTwo", "gain 2 }", 0.0f, 2.0f, 2.0f},
                      BalanceCase{"GainBeyondItsRange", "gain 1e30 }", 0.0f, 2.0f, 2.0f}),
    [](const ::testing::TestParamInfo<BalanceCase>& info) { return std::string(info.param.name); });

// A live gain change from 1 to 2 glides over 88 samples, 2 ms at 44100 Hz rounded down from 88.2:
// sample 0 still uses gain 1, sample 44 is halfway at 1.5, and sample 88 lands exactly on 2. A
// loaded gain applies from the next sample.
TEST(BrakkaStereoAmp, LiveChangesGlideOverTwoMillisecondsAndLoadedOnesJump)
{
    Rig<BrakkaStereoAmp> rig(44100, 128);
    rig.fill({1.0f, 1.0f, 0.0f});
    rig.event(BrakkaStereoAmp::kGainId, 2.0f);
    rig.run(128);
    EXPECT_EQ(rig.output(1)[0], 1.0f);
    EXPECT_NEAR(rig.output(1)[44], 1.5f, 1e-5f);
    EXPECT_EQ(rig.output(1)[88], 2.0f);  // 88 steps at 44.1 kHz
    rig.load("gain 1 }");
    rig.run(1);
    EXPECT_EQ(rig.output(1)[0], 1.0f);
}

TEST(BrakkaStereoAmp, ModulationIsSampledOnlyWhileBothGainsRest)
{
    Rig<BrakkaStereoAmp> rig(44100, 200);
    rig.fill({1.0f, 1.0f, 0.0f});
    for (std::size_t i = 0; i < 200; ++i)
        rig.input(3)[i] = i % 2 ? 0.5f : -0.5f;  // changes every sample
    rig.run(200);
    // Taken at sample 0 (-0.5: right heads for 0.5) and held while the glide runs; at rest at 88
    // the same -0.5 starts nothing; at 89 +0.5 starts the next 88-sample segment.
    EXPECT_NEAR(rig.output(2)[44], 0.75f, 1e-5f);
    EXPECT_EQ(rig.output(2)[88], 0.5f);
    EXPECT_EQ(rig.output(1)[88], 1.0f);
    EXPECT_EQ(rig.output(1)[89], 1.0f);
    // Sample 133 is 44 steps into the second segment, where left falls from 1 toward 0.5 and right
    // rises from 0.5 toward 1, both at 0.75; they arrive at 89 + 88 = 177.
    EXPECT_NEAR(rig.output(1)[133], 0.75f, 1e-5f);
    EXPECT_NEAR(rig.output(2)[133], 0.75f, 1e-5f);
    EXPECT_EQ(rig.output(1)[177], 0.5f);
    EXPECT_EQ(rig.output(2)[177], 1.0f);
}

} // namespace
