// The drum noise voice: density from silence to continuous noise and volume, each following the
// envelope, velocity and LFO inputs on the base-2 scale; its four filter shapes measured against
// the state-variable sections' formulas, with cutoff, resonance and width following the inputs; and
// the switch that silences the voice and freezes its generator.

#include "tests/support/case_names.h"
#include "tests/support/class_module_rig.h"
#include "tests/support/signals.h"

#include "engine/fast_math.h"
#include "modules/drums/drum_noise_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace {

using pellavin::Noise;
using Rig = class_module_test::Rig<Noise>;

constexpr int kRate = 44100;

// `frames` frames of output with the inputs held at envelope e, velocity v and LFO l.
std::vector<float> render(Rig& rig, int frames, float e, float v, float l)
{
    // The list gives the held input values in the order envelope, velocity, LFO, the same for
    // every frame of the run.
    return rig.run(frames, {e, v, l});
}

// --- Density ---

struct DensityCase {
    const char* name;
    std::string settings;
    float e, v, l;
    double density;  // the density the inputs make of the settings
};

class NoiseDensity : public ::testing::TestWithParam<DensityCase> {};

TEST_P(NoiseDensity, NonZeroValuesComeAtTheDensityTheInputsMakeInOctaves)
{
    const DensityCase& c = GetParam();
    Rig rig(kRate, 512);
    // Seeding before the load fixes the sequence of draws, so the count of sounding frames comes
    // out the same on every run.
    rig.module().generator.seed(11u);
    // The case's settings are parameter lines, followed by the closing brace that ends a load's
    // text. An empty setting string loads only the brace and leaves the defaults.
    rig.load(c.settings + "}");
    // Four seconds at 44100 Hz is 176400 frames.
    const std::vector<float> out = render(rig, 4 * kRate, c.e, c.v, c.l);
    int sounding = 0;
    for (float x : out)
        sounding += x != 0.0f;
    // Density maps linearly onto the chance that a frame sounds: 1 gives 0 and 40000 gives 1. For
    // density 1001, (1001 − 1) / 39999 ≈ 0.025, one frame in forty.
    const double expected = (c.density - 1.0) / 39999.0;
    // The allowance is 5% of the expectation but at least 0.0005. That floor gives the silent
    // case, whose expectation is 0, about 88 frames of room out of 176400.
    EXPECT_NEAR(static_cast<double>(sounding) / static_cast<double>(out.size()), expected,
                std::max(0.0005, 0.05 * expected))
        << c.name;
}

// Each expected density is the setting times 2 to the power of amount times input: 2001 ·
// 2^(2·0.5) = 4002 for the envelope, 1001 · 2^(4·0.5) = 4004 for velocity and 8001 · 2^(−2·0.5) =
// 4000.5 for the LFO. An amount's auto-modulator adds to the amount: 0.5 + 0.5 at velocity 1
// doubles 2001. On density itself the auto-modulator is an exponent of 2, so 1000 · 2² = 4000.
// 30000 · 2^8 is held at 40000.
INSTANTIATE_TEST_SUITE_P(
    Densities, NoiseDensity,
    ::testing::Values(DensityCase{"silent by default", "", 1.0f, 0.0f, 0.0f, 1.0},
                      DensityCase{"one tick in forty", "density 1001\n", 1.0f, 0.0f, 0.0f, 1001.0},
                      DensityCase{"continuous", "density 40000\n", 1.0f, 0.0f, 0.0f, 40000.0},
                      DensityCase{"an octave up by the envelope", "density 2001\ndensity_env_mod 2\n", 0.5f, 0.0f, 0.0f,
                                  4002.0},
                      DensityCase{"two octaves up by velocity", "density 1001\ndensity_vel_mod 4\n", 1.0f, 0.5f, 0.0f,
                                  4004.0},
                      DensityCase{"an octave down by the LFO", "density 8001\ndensity_lfo_mod -2\n", 1.0f, 0.0f, 0.5f,
                                  4000.5},
                      DensityCase{"amount plus its modulation",
                                  "density 2001\ndensity_vel_mod 0.5\ndensity_vel_mod_auto_modulator 0.5\n", 1.0f, 1.0f,
                                  0.0f, 4002.0},
                      DensityCase{"times two to its modulation", "density 1000\ndensity_auto_modulator 2\n", 1.0f, 0.0f,
                                  0.0f, 4000.0},
                      DensityCase{"held at 40000", "density 30000\ndensity_env_mod 8\n", 1.0f, 0.0f, 0.0f, 40000.0}),
    [](const ::testing::TestParamInfo<DensityCase>& info) { return case_names::fromText(info.param.name, info.index); });

TEST(NoiseContinuous, EveryTickDrawsANewUniformValueAndOneFrameInTwentyRepeats)
{
    Rig rig(kRate, 512);
    rig.module().generator.seed(12u);
    rig.load("density 40000\n}");
    // At density 40000 every frame sounds, so each frame is either a fresh draw or a repeat of the
    // previous one.
    const std::vector<float> out = render(rig, 2 * kRate, 1.0f, 0.0f, 0.0f);
    int repeats = 0;
    double sum = 0.0;
    float low = 1.0f;
    float high = -1.0f;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Values must lie in [−1, 1): the lower end may be reached, the upper never.
        ASSERT_GE(out[i], -1.0f);
        ASSERT_LT(out[i], 1.0f);
        if (i > 0)
            repeats += out[i] == out[i - 1];
        sum += out[i];
        low = std::min(low, out[i]);
        high = std::max(high, out[i]);
    }
    EXPECT_NEAR(static_cast<double>(repeats) / static_cast<double>(out.size()), 1.0 / 20.0, 0.001);
    // Uniform noise on [−1, 1) averages 0.
    EXPECT_NEAR(sum / static_cast<double>(out.size()), 0.0, 0.01);
    // The extremes must come within 0.001 of both ends, which a narrower range would fail.
    EXPECT_LT(low, -0.999f);
    EXPECT_GT(high, 0.999f);
}

// --- Volume ---

struct VolumeCase {
    const char* name;
    std::string settings;
    float e, v, l;
    double level;  // the factor on uniform noise
};

class NoiseVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(NoiseVolume, TheLevelIsTheEnvelopeTimesTheVolumeAndItsOctaves)
{
    const VolumeCase& c = GetParam();
    Rig rig(kRate, 512);
    rig.module().generator.seed(13u);
    // Density 40000 comes first so that every frame carries noise and the RMS measures the level
    // alone. The case's volume lines follow it.
    rig.load("density 40000\n" + c.settings + "}");
    const std::vector<float> out = render(rig, kRate, c.e, c.v, c.l);
    const double rms = test_support::rms(out, 0, out.size());
    const double peak = test_support::peak(out);
    // Uniform noise on [−L, L) has RMS L/√3, so level 0.5 expects about 0.289. The allowance of 2%
    // plus 1e-9 leaves the silent case almost no room.
    EXPECT_NEAR(rms, c.level / std::sqrt(3.0), 0.02 * c.level + 1e-9) << c.name;
    // No sample may exceed the level, allowing a millionth for rounding.
    EXPECT_LE(peak, c.level + 1e-6) << c.name;
}

// The level is envelope times volume (default 1) times 2 to the power of amount times input.
// Volume 3 is held at 1, and 0.25 plus an auto-modulator of 0.25 gives 0.5. For velocity 0.25 ·
// 2^(1·1) = 0.5, and for the LFO 1 · 2^(−2·0.5) = 0.5.
INSTANTIATE_TEST_SUITE_P(
    Volumes, NoiseVolume,
    ::testing::Values(VolumeCase{"full", "", 1.0f, 0.0f, 0.0f, 1.0},
                      VolumeCase{"half an envelope", "", 0.5f, 0.0f, 0.0f, 0.5},
                      VolumeCase{"no envelope", "", 0.0f, 0.0f, 0.0f, 0.0},
                      VolumeCase{"quarter volume", "volume 0.25\n", 1.0f, 0.0f, 0.0f, 0.25},
                      VolumeCase{"volume held at 1", "volume 3\n", 1.0f, 0.0f, 0.0f, 1.0},
                      VolumeCase{"volume plus its modulation", "volume 0.25\nvolume_auto_modulator 0.25\n", 1.0f, 0.0f,
                                 0.0f, 0.5},
                      VolumeCase{"an octave up by velocity", "volume 0.25\nvolume_vel_mod 1\n", 1.0f, 1.0f, 0.0f, 0.5},
                      VolumeCase{"an octave down by the LFO", "volume_lfo_mod -2\n", 1.0f, 0.0f, 0.5f, 0.5}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return case_names::fromText(info.param.name, info.index); });

TEST(NoiseSwitch, OffWritesZerosAndFreezesTheGenerator)
{
    Rig rig(kRate, 256);
    // The voice is switched off in the same load that makes it continuous, so any output at all
    // would show at once.
    rig.load("density 40000\non 0\n}");
    // A copy of the whole generator state is taken after the load and compared after rendering;
    // equality means no draw happened while the voice was off.
    const std::mt19937 before = rig.module().generator;
    for (float x : render(rig, 1024, 1.0f, 0.0f, 0.0f))
        ASSERT_EQ(x, 0.0f);
    EXPECT_TRUE(rig.module().generator == before);
    // The voice is switched on again without a reseed. A peak above 0.5 over 1024 frames of
    // continuous noise shows the output is live.
    rig.load("on 1\n}");
    float peak = 0.0f;
    for (float x : render(rig, 1024, 1.0f, 0.0f, 0.0f))
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.5f);
}

// --- Filters ---

// One section of the Part's trapezoidal state-variable filter, in double precision.
struct ReferenceSection {
    // These are A, B, C and E of the section's state-space form. The states s1 and s2 advance by A
    // and B, and the output takes the states through C and the input through E.
    double a11, a12, a21, a22, b1, b2, c1, c2, e;
    double s1 = 0.0, s2 = 0.0;

    ReferenceSection(Noise::Response response, double fs, double cutoff, double q)
    {
        const double pi = std::numbers::pi;
        // Cutoffs below 10 Hz are taken as 10 Hz, and those above 0.49 of the rate are held there.
        // The angle is π f / fs, so k = tan(w) is the prewarped gain: at 1000 Hz and 44100 Hz, w ≈
        // 0.0712 and k ≈ 0.0714.
        const double w = cutoff < 10.0 ? 10.0 * pi / fs : std::min(cutoff, 0.49 * fs) * pi / fs;
        const double k = std::tan(w);
        // Damping r is 1/q with q capped at 100, so r never falls below 0.01.
        const double r = 1.0 / std::min(q, 100.0);
        // a0 divides every coefficient by the denominator 1 + r k + k².
        const double a0 = 1.0 / (1.0 + r * k + k * k);
        a11 = (1.0 + r * k - k * k) * a0;
        a12 = 2.0 * k * a0;
        a21 = -2.0 * k * a0;
        a22 = (1.0 - r * k - k * k) * a0;
        b1 = k * k * a0;
        b2 = k * a0;
        // Only the output taps C and E depend on the response; the state update A and B is shared
        // by all three shapes.
        switch (response) {
        case Noise::Response::kLowPass: c1 = 1.0 + a11; c2 = a12; e = b1; break;
        case Noise::Response::kHighPass: c1 = -2.0 * a0; c2 = -(2.0 * k * a0 + (1.0 + a22) * r); e = a0; break;
        case Noise::Response::kBandPass: c1 = a21; c2 = 1.0 + a22; e = b2; break;
        }
    }

    double tick(double x)
    {
        // The output reads the states as they were before this step's update.
        const double y = c1 * s1 + c2 * s2 + e * x;
        // The new s1 waits in n1 because the s2 update below must still see the old s1.
        const double n1 = a11 * s1 + a12 * s2 + b1 * x;
        s2 = a21 * s1 + a22 * s2 + b2 * x;
        s1 = n1;
        return y;
    }

    // |H| at hz: E + C (zI - A)^-1 B.
    double gainAt(double hz, double fs) const
    {
        const std::complex<double> z = std::polar(1.0, 2.0 * std::numbers::pi * hz / fs);
        // This forms zI − A and solves (zI − A) x = B by Cramer's rule. The gain is then |E + C
        // x|.
        const std::complex<double> m11 = z - a11, m12 = -a12, m21 = -a21, m22 = z - a22;
        const std::complex<double> det = m11 * m22 - m12 * m21;
        const std::complex<double> x1 = (m22 * b1 - m12 * b2) / det;
        const std::complex<double> x2 = (m11 * b2 - m21 * b1) / det;
        return std::abs(e + c1 * x1 + c2 * x2);
    }
};

struct FilterCase {
    const char* name;
    std::string settings;
    float e, v, l;
    Noise::Response first, second;
    double firstCutoff, secondCutoff, sectionQ;
    double gainAtCutoff;  // of the pair at firstCutoff (types 1 to 3)
};

class NoiseFilter : public ::testing::TestWithParam<FilterCase> {};

// The same noise rendered unfiltered and filtered (the generator does not depend on the filter):
// the filtered output is the unfiltered one through the two sections of the formulas.
TEST_P(NoiseFilter, TheOutputIsTheNoiseThroughTheTwoSectionsOfItsFormulas)
{
    const FilterCase& c = GetParam();
    // Two rigs with the same seed draw identical noise, because the generator does not depend on
    // the filter. The plain rig's output is therefore the filtered rig's input.
    Rig plain(kRate, 512);
    Rig filtered(kRate, 512);
    plain.module().generator.seed(21u);
    filtered.module().generator.seed(21u);
    // filter_type 0 comes after the case's settings and overrides its type, while every other
    // setting, modulation included, stays the same.
    plain.load("density 40000\n" + c.settings + "filter_type 0\n}");
    filtered.load("density 40000\n" + c.settings + "}");
    const std::vector<float> x = render(plain, 16384, c.e, c.v, c.l);
    const std::vector<float> y = render(filtered, 16384, c.e, c.v, c.l);

    // The references run in double precision with the case's section cutoffs and Q.
    ReferenceSection first(c.first, kRate, c.firstCutoff, c.sectionQ);
    ReferenceSection second(c.second, kRate, c.secondCutoff, c.sectionQ);
    double peak = 0.0;
    std::vector<double> expected;
    for (float s : x) {
        // The sections are in series: the first section's output feeds the second.
        expected.push_back(second.tick(first.tick(s)));
        peak = std::max(peak, std::fabs(expected.back()));
    }
    // A near-silent reference would shrink the peak-relative tolerance below to almost nothing, so
    // the reference must reach 0.01.
    ASSERT_GT(peak, 0.01);
    for (std::size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], expected[i], 2e-4 * peak) << c.name << " frame " << i;

    // The pair's gain at the first section's cutoff is checked only where the case gives one;
    // cases with 0 skip the check.
    if (c.gainAtCutoff > 0.0)
        EXPECT_NEAR(first.gainAt(c.firstCutoff, kRate) * second.gainAt(c.firstCutoff, kRate), c.gainAtCutoff,
                    1e-3 * c.gainAtCutoff)
            << c.name;
}

using R = Noise::Response;
// Two low-pass or high-pass sections at Q √0.707 make a pair whose gain at the cutoff is 0.707.
const double kRootHalf = std::sqrt(0.707);

// In types 1 and 2 each section takes the square root of filter_q (4 gives 2, pair gain 4),
// defaulting to √0.707; type 3's sections take filter_q itself (3, pair gain 9). Type 4 puts a low
// pass at freq · 2^width and a high pass at freq / 2^width, so 1000 Hz at width 1 gives 2000 and
// 500. Width 0.5 + 0.5 on 2000 Hz gives 4000 and 1000. A cutoff of 5 Hz is held at 20.
INSTANTIATE_TEST_SUITE_P(
    Shapes, NoiseFilter,
    ::testing::Values(
        FilterCase{"low pass of gain Q at the cutoff", "filter_type 1\nfilter_freq 1000\n", 1, 0, 0, R::kLowPass,
                   R::kLowPass, 1000, 1000, kRootHalf, 0.707},
        FilterCase{"resonant high pass", "filter_type 2\nfilter_freq 3000\nfilter_q 4\n", 1, 0, 0, R::kHighPass,
                   R::kHighPass, 3000, 3000, 2.0, 4.0},
        FilterCase{"band pass of gain Q squared", "filter_type 3\nfilter_freq 1500\nfilter_q 3\n", 1, 0, 0,
                   R::kBandPass, R::kBandPass, 1500, 1500, 3.0, 9.0},
        FilterCase{"band an octave either side", "filter_type 4\nfilter_freq 1000\nfilter_width 1\n", 1, 0, 0,
                   R::kLowPass, R::kHighPass, 2000, 500, 0.707, 0.0},
        FilterCase{"band of width 0", "filter_type 4\nfilter_freq 1000\nfilter_width 0\n", 1, 0, 0, R::kLowPass,
                   R::kHighPass, 1000, 1000, 0.707, 0.0},
        FilterCase{"width plus its modulation and the Q",
                   "filter_type 4\nfilter_freq 2000\nfilter_width 0.5\nfilter_width_auto_modulator 0.5\nfilter_q 2\n", 1, 0,
                   0, R::kLowPass, R::kHighPass, 4000, 1000, 2.0, 0.0},
        FilterCase{"cutoff half an octave up by the envelope", "filter_type 3\nfilter_freq 1000\nfilter_freq_env_mod 1\n",
                   0.5f, 0, 0, R::kBandPass, R::kBandPass, 1000.0 * fast_exp2(0.5f), 1000.0 * fast_exp2(0.5f), 0.707,
                   0.0},
        FilterCase{"cutoff an octave down by the LFO", "filter_type 1\nfilter_freq 2000\nfilter_freq_lfo_mod -2\n", 1, 0,
                   0.5f, R::kLowPass, R::kLowPass, 1000, 1000, kRootHalf, 0.0},
        FilterCase{"cutoff times two to its modulation", "filter_type 2\nfilter_freq 1000\nfilter_freq_auto_modulator 1\n",
                   1, 0, 0, R::kHighPass, R::kHighPass, 2000, 2000, kRootHalf, 0.0},
        FilterCase{"resonance an octave up by velocity", "filter_type 3\nfilter_freq 1200\nfilter_q 1\nfilter_q_vel_mod 1\n",
                   1, 1.0f, 0, R::kBandPass, R::kBandPass, 1200, 1200, 2.0, 4.0},
        FilterCase{"resonance up by the envelope plus modulation",
                   "filter_type 1\nfilter_freq 800\nfilter_q 1\nfilter_q_env_mod 1\nfilter_q_env_mod_auto_modulator 1\n",
                   0.5f, 0, 0, R::kLowPass, R::kLowPass, 800, 800, std::sqrt(2.0), 2.0},
        FilterCase{"cutoff never below 20 Hz", "filter_type 2\nfilter_freq 5\n", 1, 0, 0, R::kHighPass, R::kHighPass, 20,
                   20, kRootHalf, 0.0}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return case_names::fromText(info.param.name, info.index); });

TEST(NoiseSmoothing, SmoothedParametersMoveOneStepPerFilterChunkAndOnlyWhileAFilterRuns)
{
    // A block of 441 frames is ten milliseconds at 44100 Hz.
    Rig rig(kRate, 441);
    rig.load("density 40000\n}");
    Noise& m = rig.module();
    render(rig, 441, 1.0f, 0.0f, 0.0f);
    // This sets a new cutoff target of 2000 Hz; the glide toward it advances only in filter
    // chunks.
    rig.event(Noise::kFilterFreq, 2000.0f);
    render(rig, 441, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(m.filterFreq.smoother.current, 10000.0f) << "no filter type: no chunk, no step";
    rig.load("filter_type 1\n}");
    render(rig, 441, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(m.filterFreq.smoother.current, 2000.0f) << "a new type snaps the glides";
    rig.event(Noise::kFilterFreq, 1000.0f);
    // 441 frames at 44 a millisecond: eleven chunks of 42 frames (the last of 21), a step each.
    render(rig, 441, 1.0f, 0.0f, 0.0f);
    // Eleven steps leave 39, so a glide takes 50 steps. 1000 Hz over 50 steps is 20 Hz a step, and
    // 2000 − 11 · 20 = 1780.
    EXPECT_EQ(m.filterFreq.smoother.remaining, 39);
    EXPECT_NEAR(m.filterFreq.smoother.current, 2000.0f - 11.0f * 20.0f, 0.01f);
}

} // namespace
