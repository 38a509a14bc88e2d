// Waveshapers and oversamplers: the curves at a table of inputs, the oversampling chains' impulse
// and frequency responses, their latency and DC gain, reset, and the aliasing of a driven sine.

#include "engine/dsp/waveshaper.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One row of the curve table: a callable, an input, and the output it must give within 2e-7. The
// name is both the generated test's name and its failure printout.
struct CurvePoint {
    const char* name;
    std::function<float(float)> curve;
    float in;
    float out;
};

// Failure messages name the case, not its bytes.
void PrintTo(const CurvePoint& c, std::ostream* os)
{
    *os << c.name;
}

class WaveshaperCurve : public ::testing::TestWithParam<CurvePoint> {};

TEST_P(WaveshaperCurve, GivesTheTabledValue)
{
    EXPECT_NEAR(GetParam().curve(GetParam().in), GetParam().out, 2e-7f);
}

// Its orders are 3 and 3, which the factor-one test shows is the curve Asym1Waveshaper applies.
// Inputs between the knees -0.5 and 0.25 pass unchanged. Beyond them the output bends toward -1
// below and 0.5 above, for example 1.0 → 0.46875 and -1.0 → -0.7890625.
const Asym2Curve kAsym1Example(-0.5f, 0.25f, -1.0f, 0.5f, 3, 3);
// These are the same knees and limits with orders 1 and 2. At ±1 the output moves from Asym1's
// -0.7890625 and 0.46875 to -0.75 and 0.46.
const Asym2Curve kAsym2Example(-0.5f, 0.25f, -1.0f, 0.5f, 1, 2);
// Beyond ±1 the output holds at a value set by each side's order. Order 1 below gives -0.5 and
// order 3 above gives 0.75; the factor-one test's orders 7 and 1 give 1/8 - 1 and 0.5.
const Asym3Curve kAsym3Example(1, 3);

// These wrappers give each table row a plain callable over the curve objects, which are built once
// at namespace scope.
float asym1(float v) { return kAsym1Example(v); }
float asym2(float v) { return kAsym2Example(v); }
float asym3(float v) { return kAsym3Example(v); }

// The name generator turns each row's name into its test name, so names must stay unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Curves, WaveshaperCurve,
    ::testing::Values(CurvePoint{"Asym1FarBelow", asym1, -3.0f, -0.9736328f},
                      CurvePoint{"Asym1Below", asym1, -1.0f, -0.7890625f},
                      CurvePoint{"Asym1AtLowKnee", asym1, -0.5f, -0.5f},
                      CurvePoint{"Asym1Linear", asym1, 0.1f, 0.1f},
                      CurvePoint{"Asym1AtHighKnee", asym1, 0.25f, 0.25f},
                      CurvePoint{"Asym1Above", asym1, 0.5f, 0.3945313f},
                      CurvePoint{"Asym1One", asym1, 1.0f, 0.46875f},
                      CurvePoint{"Asym1FarAbove", asym1, 3.0f, 0.4975401f},
                      CurvePoint{"Asym2LinearLowSide", asym2, -1.0f, -0.75f},
                      CurvePoint{"Asym2SquareHighSide", asym2, 1.0f, 0.46f},
                      CurvePoint{"Asym3BeyondMinusOne", asym3, -2.0f, -0.5f},
                      CurvePoint{"Asym3MinusHalf", asym3, -0.5f, -0.375f},
                      CurvePoint{"Asym3Zero", asym3, 0.0f, 0.0f},
                      CurvePoint{"Asym3Half", asym3, 0.5f, 0.484375f},
                      CurvePoint{"Asym3BeyondOne", asym3, 2.0f, 0.75f}),
    [](const ::testing::TestParamInfo<CurvePoint>& info) { return std::string(info.param.name); });

// Finite inputs, even at ±40, stay strictly inside the limits. Only the infinities land exactly on
// -1 and 0.5.
TEST(WaveshaperCurve, ApproachesItsLimitsWithoutReachingThemAndHoldsBadExponents)
{
    EXPECT_LT(kAsym1Example(40.0f), 0.5f);
    EXPECT_GT(kAsym1Example(40.0f), 0.499f);
    EXPECT_GT(kAsym1Example(-40.0f), -1.0f);
    EXPECT_EQ(kAsym1Example(std::numeric_limits<float>::infinity()), 0.5f);
    EXPECT_EQ(kAsym1Example(-std::numeric_limits<float>::infinity()), -1.0f);
    // An order below 1 acts as 1 instead of dividing by zero.
    EXPECT_EQ(Asym3Curve(-1, 0)(2.0f), Asym3Curve(1, 1)(2.0f));
    // Orders of 0 on both sides must match orders of 1.
    EXPECT_EQ(Asym2Curve(-0.5f, 0.25f, -1.0f, 0.5f, 0, 0)(1.0f), Asym2Curve(-0.5f, 0.25f, -1.0f, 0.5f, 1, 1)(1.0f));
}

// --- The oversampling chains, in the curves' linear region ---

struct Chain {
    const char* name;
    std::function<std::unique_ptr<Waveshaper>()> make;
    // Delay in samples at the base rate, compared exactly with latency() and within 0.05 with the
    // impulse response's centre.
    float latency;
    // Sum of the impulse response, which is also the level that a constant input of 1 settles to.
    float dcGain;
    // Each value is checked within 0.15 dB at the rounded bin of a 4096-point transform.
    float gainDb[5];  // at 0.1, 0.2, 0.3, 0.4, 0.45 of the sample rate
};

// Failure messages name the case, not its bytes.
void PrintTo(const Chain& c, std::ostream* os)
{
    *os << c.name;
}

// Knees far outside every value the chain meets: the curve is the identity.
template <typename Oversampler>
std::unique_ptr<Waveshaper> linearShaper()
{
    // Every test input stays within ±1, so with knees at ±4 and limits at ±5 the curve leaves
    // samples untouched. Only the oversampler's filters shape the response, at the factor it
    // declares.
    return std::make_unique<Asym1Waveshaper<Oversampler, Oversampler::kFactor>>(-4.0f, 4.0f, -5.0f, 5.0f);
}

// Latencies are fractional except Kelmark's 6.0, which matches its impulse response being
// symmetric about sample 6.
const Chain kChains[] = {
    {"Oversampler4x", linearShaper<Oversampler4x>, 5.75f, 1.0f, {-0.41f, -3.88f, -14.5f, -37.7f, -59.0f}},
    {"BetterOversampler4x", linearShaper<BetterOversampler4x>, 5.8f, 1.0003f, {-0.10f, 0.09f, -4.0f, -24.7f, -50.4f}},
    {"KelmarkOversampler4x", linearShaper<KelmarkOversampler4x>, 6.0f, 1.0102f, {0.00f, 0.06f, -3.6f, -19.1f, -36.3f}},
};

class OversamplingChain : public ::testing::TestWithParam<Chain> {
protected:
    // Sends an impulse of the given height at sample 0 through a single process call of length
    // samples, starting from the shaper's current memory.
    std::vector<float> response(Waveshaper& shaper, std::size_t length, float height = 1.0f)
    {
        std::vector<float> x(length, 0.0f);
        x[0] = height;
        std::vector<float> y(length);
        shaper.process(x.data(), y.data(), static_cast<std::uint32_t>(length));
        return y;
    }
};

TEST_P(OversamplingChain, ImpulseResponseLastsThirteenSamplesAndItsCentreIsTheLatency)
{
    auto shaper = GetParam().make();
    const std::vector<float> h = response(*shaper, 64);
    double sum = 0.0;
    double moment = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n) {
        // Every sample from 13 on must be exactly zero, and sample 12 must be nonzero, so the
        // response spans samples 0–12.
        if (n >= 13) {
            EXPECT_EQ(h[n], 0.0f) << n;
        }
        sum += h[n];
        moment += static_cast<double>(n) * h[n];
    }
    EXPECT_NE(h[12], 0.0f);
    // The group delay at DC of an FIR chain is the centre of its impulse response.
    EXPECT_NEAR(moment / sum, GetParam().latency, 0.05);
    // This is an exact float comparison, so latency() must return the table's value bit for bit.
    EXPECT_EQ(shaper->latency(), GetParam().latency);
    EXPECT_NEAR(sum, GetParam().dcGain, 1e-4);
}

TEST_P(OversamplingChain, DcSettlesAtTheChainsGain)
{
    auto shaper = GetParam().make();
    std::vector<float> x(32, 1.0f);
    // After 31 samples the 13-sample response has filled. Every output from sample 12 on sums all
    // taps, which gives the DC gain.
    shaper->process(x.data(), x.data(), 32);  // in place
    EXPECT_NEAR(x[31], GetParam().dcGain, 1e-4f);
}

TEST_P(OversamplingChain, FrequencyResponseFollowsTheTable)
{
    auto shaper = GetParam().make();
    constexpr std::size_t kN = 4096;
    // The response is zero after sample 12, so 4096 samples hold it whole. A fraction maps to a
    // bin by rounding, for example 0.45 · 4096 = 1843.2 → bin 1843.
    const std::vector<double> m = test_support::magnitudes(response(*shaper, kN), kN);
    const double fractions[5] = {0.1, 0.2, 0.3, 0.4, 0.45};
    for (int i = 0; i < 5; ++i) {
        const auto bin = static_cast<std::size_t>(std::lround(fractions[i] * kN));
        EXPECT_NEAR(test_support::decibels(m[bin]), GetParam().gainDb[i], 0.15) << fractions[i] << " fs";
    }
}

TEST_P(OversamplingChain, ResetClearsTheMemoryAndAnEmptyBlockTouchesNothing)
{
    auto shaper = GetParam().make();
    // This is the first impulse response of a freshly made shaper, which the last check must
    // reproduce bit for bit after reset.
    const std::vector<float> fresh = response(*shaper, 20);
    std::vector<float> noise(50);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sin(0.7f * static_cast<float>(i));
    shaper->process(noise.data(), noise.data(), 50);

    // n = 0 neither writes the output nor moves the memory.
    float untouched = 42.0f;
    // A count of zero must write nothing and move no memory, so both pointers may target a single
    // float.
    shaper->process(&untouched, &untouched, 0);
    EXPECT_EQ(untouched, 42.0f);
    std::vector<float> silence(20, 0.0f);
    shaper->process(silence.data(), silence.data(), 20);
    // The first output after the noise still carries its last samples, because the response lasts
    // 13 samples.
    EXPECT_NE(silence[0], 0.0f);  // the noise's tail was still there

    shaper->reset();
    std::vector<float> quiet(20, 0.0f);
    shaper->process(quiet.data(), quiet.data(), 20);
    for (float v : quiet)
        EXPECT_EQ(v, 0.0f);
    // Reset runs again after the silent block, so the impulse meets the same state as the fresh
    // shaper.
    shaper->reset();
    EXPECT_EQ(response(*shaper, 20), fresh);
}

INSTANTIATE_TEST_SUITE_P(Oversamplers, OversamplingChain, ::testing::ValuesIn(kChains),
                         [](const ::testing::TestParamInfo<Chain>& info) { return std::string(info.param.name); });

TEST(OversamplingChain, KelmarkImpulseResponseIsSymmetricAboutTheSixthSample)
{
    // Knees ±4 and limits ±5 keep the curve linear, so the output is the Kelmark chain's impulse
    // response. Its 13 samples are processed in place.
    Asym1Waveshaper<KelmarkOversampler4x, 4> shaper(-4.0f, 4.0f, -5.0f, 5.0f);
    std::vector<float> x(13, 0.0f);
    x[0] = 1.0f;
    shaper.process(x.data(), x.data(), 13);
    EXPECT_NEAR(x[6], 0.656908f, 1e-5f);
    EXPECT_NEAR(x[5], 0.266231f, 1e-5f);
    EXPECT_NEAR(x[7], 0.266231f, 1e-5f);
    // Sample n must equal sample 12 - n, for example 0 with 12 and 5 with 7.
    for (int n = 0; n < 6; ++n)
        EXPECT_NEAR(x[static_cast<std::size_t>(n)], x[static_cast<std::size_t>(12 - n)], 1e-6f) << n;
}

// With factor one there is no filtering, so each output is the curve at its own input sample.
// Asym1 must match Asym2Curve with orders 3 and 3 exactly.
TEST(Waveshaper, FactorOneAppliesTheCurvePerSampleAndIdentityCopies)
{
    Asym1Waveshaper<Oversampler1x, 1> asym1(-0.15f, 0.15f, -1.0f, 1.0f);
    Asym2Waveshaper<Oversampler1x, 1> asym2(-0.5f, 0.25f, -1.0f, 0.5f, 1, 2);
    Asym3Waveshaper<Oversampler1x, 1> asym3(7, 1);
    IdentityWaveshaper identity;
    const std::vector<float> in = {-3.0f, -1.0f, -0.15f, 0.0f, 0.1f, 1.0f, 3.0f};
    std::vector<float> out(in.size());
    asym1.process(in.data(), out.data(), 7);
    const Asym2Curve one(-0.15f, 0.15f, -1.0f, 1.0f, 3, 3);
    for (std::size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(out[i], one(in[i]));
    asym2.process(in.data(), out.data(), 7);
    EXPECT_NEAR(out[1], -0.75f, 1e-7f);
    EXPECT_NEAR(out[5], 0.46f, 1e-7f);
    asym3.process(in.data(), out.data(), 7);
    // Asym3 with orders 7 and 1: -3 lands at 1/8 - 1 = -0.875, and 3 lands at 0.5.
    EXPECT_EQ(out[0], 1.0f / 8.0f - 1.0f);
    EXPECT_EQ(out[6], 0.5f);
    identity.process(in.data(), out.data(), 7);
    EXPECT_EQ(out, in);
    EXPECT_EQ(asym1.latency(), 0.0f);
}

// --- Aliasing of a sine driven hard into the curve ---

// Energy outside the harmonics' bins relative to the harmonics' own, in dB, for a sine of
// amplitude 1 at bin 373 of 4096 (about 0.091 of the sample rate) through Asym1 with knees ±0.15.
// Every harmonic and every alias falls on a bin of its own: no window needed.
template <typename Oversampler>
double aliasRatioDb()
{
    // Knees at ±0.15 with a unit sine drive the curve far past them, producing many harmonics.
    Asym1Waveshaper<Oversampler, Oversampler::kFactor> shaper(-0.15f, 0.15f, -1.0f, 1.0f);
    constexpr std::size_t kN = 4096;
    constexpr std::size_t kBin = 373;
    // The buffer is twice the transform length, and only the second half is measured. This keeps
    // the chain's startup out. A sine with 373 whole cycles in 4096 samples repeats exactly.
    std::vector<float> x(2 * kN);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2.0 * M_PI * kBin * static_cast<double>(i) / kN));
    shaper.process(x.data(), x.data(), static_cast<std::uint32_t>(x.size()));
    const std::vector<float> settled(x.begin() + kN, x.end());
    const std::vector<double> m = test_support::magnitudes(settled, kN);
    double harmonics = 0.0;
    double aliases = 0.0;
    // Bin 0 counts in neither sum. Harmonics above half the sample rate fold back off the
    // multiples of 373; for example the 6th, at 2238, lands on bin 4096 - 2238 = 1858 and counts
    // as an alias.
    for (std::size_t k = 1; k < m.size(); ++k) {
        const double power = m[k] * m[k];
        if (k % kBin == 0)
            harmonics += power;
        else
            aliases += power;
    }
    // A result of -80 means the off-harmonic power is 10⁻⁸ of the harmonic power.
    return 10.0 * std::log10(aliases / harmonics);
}

TEST(WaveshaperAliasing, FourTimesOversamplingKeepsAliasesBelowTheStatedBounds)
{
    // The factor-one shaper has no filter against folding, so its ratio being above -50 shows the
    // measurement does see aliasing.
    const double plain = aliasRatioDb<Oversampler1x>();
    const double fourTimes = aliasRatioDb<Oversampler4x>();
    const double better = aliasRatioDb<BetterOversampler4x>();
    const double kelmark = aliasRatioDb<KelmarkOversampler4x>();
    // The plain curve aliases audibly (about -44 dB); the chains stay below -80, -68 and -66 dB.
    EXPECT_GT(plain, -50.0);
    EXPECT_LT(fourTimes, -80.0);
    EXPECT_LT(better, -68.0);
    EXPECT_LT(kelmark, -66.0);
}

} // namespace
