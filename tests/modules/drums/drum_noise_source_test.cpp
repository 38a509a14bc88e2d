// The drum noise source: its generator's rate at each sample rate, held values and single-frame
// impulses, density from silence to continuous noise, the filter arrangements measured against the
// cookbook formulas, the amplitude envelope the gate starts, the retrigger gain of repeated notes,
// and the audio input mixed in.

#include "tests/support/case_names.h"
#include "tests/support/class_module_rig.h"
#include "tests/support/noise_source_scenario.h"
#include "tests/support/signals.h"

#include "modules/drums/drum_noise_source.h"
#include "engine/modulatable_parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace {

using pellavin::NoiseSource;
using Rig = class_module_test::Rig<NoiseSource>;

constexpr int kRate = 44100;

// --- The generator ---

struct RateCase {
    unsigned rate;
    int divisor;  // frames per noise sample
};

class NoiseRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(NoiseRate, TheGeneratorStepsAtTheRateDividedByItsWholeMultipleOf44100)
{
    // The generator is driven directly through next below, so no blocks are rendered here.
    Rig rig(GetParam().rate, 64);
    NoiseSource& m = rig.module();
    // The divisor is the rate's whole multiple of 44100, at least 1: 22050 and 48000 give 1, 96000
    // gives 2 and 192000 gives 4.
    EXPECT_EQ(m.noise.divisor, GetParam().divisor);
    // The noise rate is the sample rate over the divisor, so 96000 / 2 = 48000.
    EXPECT_FLOAT_EQ(m.noise.rate, static_cast<float>(GetParam().rate) / static_cast<float>(GetParam().divisor));
    // Impulse heights scale with the sample rate over 44100, which is about 2.18 at 96000.
    EXPECT_FLOAT_EQ(m.noise.impulseScale, static_cast<float>(GetParam().rate) / 44100.0f);
    // At probability 1 every noise sample is a new value, held for `divisor` frames.
    m.noise.state = 777u;
    std::vector<float> x;
    for (int i = 0; i < 400; ++i)
        x.push_back(m.noise.next(1.0f, m.dirac.value > 0.0f));
    for (std::size_t i = 1; i < x.size(); ++i) {
        // A new value starts at each multiple of the divisor and the previous value repeats
        // otherwise: at 96000 Hz, frames 2, 4, 6 change and odd frames repeat.
        if (i % static_cast<std::size_t>(GetParam().divisor) == 0)
            EXPECT_NE(x[i], x[i - 1]) << "frame " << i;
        else
            EXPECT_EQ(x[i], x[i - 1]) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, NoiseRate,
                         ::testing::Values(RateCase{22050, 1}, RateCase{44100, 1}, RateCase{48000, 1},
                                           RateCase{88200, 2}, RateCase{96000, 2}, RateCase{176400, 4},
                                           RateCase{192000, 4}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                             // Case names come from the rate, as in "96000 Hz".
                             return case_names::fromText(std::to_string(info.param.rate) + " Hz", info.index);
                         });

TEST(NoiseSourceNoise, HeldValuesAreUniformAndKeptBetweenEvents)
{
    Rig rig(kRate, 64);
    NoiseSource& m = rig.module();
    m.noise.state = 4242u;
    const float p = 0.1f;
    int events = 0;
    float low = 1.0f;
    float high = -1.0f;
    double sum = 0.0;
    // The first draw is the baseline that the loop compares against.
    float previous = m.noise.next(p, m.dirac.value > 0.0f);
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const float x = m.noise.next(p, m.dirac.value > 0.0f);
        ASSERT_GE(x, -1.0f);
        ASSERT_LT(x, 1.0f);
        // Each value that differs from the one before counts as an event; at p = 0.1, about 20000
        // of the 200000.
        events += x != previous;
        previous = x;
        low = std::min(low, x);
        high = std::max(high, x);
        sum += x;
    }
    EXPECT_NEAR(static_cast<double>(events) / n, p, 0.005);
    // The held values must reach within 0.01 of both ends of [−1, 1).
    EXPECT_LT(low, -0.99f);
    EXPECT_GT(high, 0.99f);
    EXPECT_NEAR(sum / n, 0.0, 0.02);
}

TEST(NoiseSourceNoise, DiracMakesSingleFrameImpulsesOfRandomHeightScaledByTheRate)
{
    // At 96000 Hz the divisor is 2, so impulses fall on even frames and odd frames must be zero.
    Rig rig(96000, 64);
    NoiseSource& m = rig.module();
    // kDirac turns on single-frame impulses; m.dirac.value is passed as the flag in each call to
    // next.
    rig.event(NoiseSource::kDirac, 1.0f);
    m.noise.state = 99u;
    float largest = 0.0f;
    for (int i = 0; i < 20000; ++i) {
        const float x = m.noise.next(1.0f, m.dirac.value > 0.0f);
        if (i % 2 == 1) {
            ASSERT_EQ(x, 0.0f) << "frame " << i;
        } else {
            ASSERT_NE(x, 0.0f) << "frame " << i;
            largest = std::max(largest, std::fabs(x));
        }
    }
    // Heights are random but bounded by the impulse scale, 96000 / 44100 ≈ 2.18, and the largest
    // of 10000 impulses must come within 1% of it.
    EXPECT_LE(largest, 96000.0f / 44100.0f);
    EXPECT_GT(largest, 0.99f * 96000.0f / 44100.0f);
}

// --- Density, through the module: impulses at the event rate counted at the output ---

struct DensityCase {
    const char* name;
    float density;
    int modulation;   // parameter id of the octave amount, or 0
    float amount;
    float pitch, velocity, lfo;
    double probability;  // expected events per frame
};

class NoiseSourceDensity : public ::testing::TestWithParam<DensityCase> {};

TEST_P(NoiseSourceDensity, EventsPerSecondFollowTheDensityAndItsModulationInOctaves)
{
    const DensityCase& c = GetParam();
    // Blocks of 441 frames are ten milliseconds each.
    Rig rig(kRate, 441);
    rig.module().noise.state = 31337u;
    // Impulses make every event a single frame, so counting sounding frames counts events.
    rig.event(NoiseSource::kDirac, 1.0f);
    rig.event(NoiseSource::kEnvType, 1.0f);  // one-shot: delay, attack ...
    rig.event(NoiseSource::kDelay, 0.0f);
    rig.event(NoiseSource::kAttack, 0.0f);
    rig.event(NoiseSource::kHold, 100.0f);   // ... and a long hold at 1
    rig.event(NoiseSource::kDensity, c.density);
    if (c.modulation)
        rig.event(c.modulation, c.amount);
    int events = 0;
    const int blocks = 200;
    // The input list is gate, pitch, velocity, LFO and the audio input, all held for the block.
    rig.run(441, {1.0f, c.pitch, c.velocity, c.lfo, 0.0f});  // the level glides in: not counted
    for (int b = 0; b < blocks; ++b)
        for (float x : rig.run(441, {1.0f, c.pitch, c.velocity, c.lfo, 0.0f}))
            events += std::fabs(x) > 1e-4f;
    // 200 blocks of 441 frames make 88200 frames, two seconds.
    const double measured = static_cast<double>(events) / (blocks * 441.0);
    // The allowance is 8% of the expectation, at least 0.002.
    EXPECT_NEAR(measured, c.probability, std::max(0.002, 0.08 * c.probability)) << c.name;
}

// Events per frame are density over 44100, capped at 1 from 44100 up: 1000 gives about 0.0227.
// Modulation is an octave amount times its input, so 2000 · 2^(1·1), 8000 · 2^(−2·0.5) and 1000 ·
// 2^(4·0.5) all give 4000. The auto-modulator on density is an exponent, so 1000 · 2² = 4000.
INSTANTIATE_TEST_SUITE_P(
    Densities, NoiseSourceDensity,
    ::testing::Values(DensityCase{"silent at 0", 0.0f, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0},
                      DensityCase{"1000 per second", 1000.0f, 0, 0.0f, 0.0f, 0.0f, 0.0f, 1000.0 / 44100.0},
                      DensityCase{"10000 per second", 10000.0f, 0, 0.0f, 0.0f, 0.0f, 0.0f, 10000.0 / 44100.0},
                      DensityCase{"continuous at the noise rate", 44100.0f, 0, 0.0f, 0.0f, 0.0f, 0.0f, 1.0},
                      DensityCase{"continuous above it", 1e6f, 0, 0.0f, 0.0f, 0.0f, 0.0f, 1.0},
                      DensityCase{"an octave up by velocity", 2000.0f, NoiseSource::kDensityVelMod, 1.0f, 0.0f, 1.0f,
                                  0.0f, 4000.0 / 44100.0},
                      DensityCase{"an octave down by pitch", 8000.0f, NoiseSource::kDensityPitchMod, -2.0f, 0.5f, 0.0f,
                                  0.0f, 4000.0 / 44100.0},
                      DensityCase{"two octaves up by the LFO", 1000.0f, NoiseSource::kDensityLfoMod, 4.0f, 0.0f, 0.0f,
                                  0.5f, 4000.0 / 44100.0},
                      DensityCase{"scaled by its modulation", 1000.0f,
                                  NoiseSource::kDensity + kAutoModulatorIdOffset, 2.0f, 0.0f, 0.0f, 0.0f,
                                  4000.0 / 44100.0}),
    [](const ::testing::TestParamInfo<DensityCase>& info) { return case_names::fromText(info.param.name, info.index); });

// --- Filters ---

// |H| at `hz` of one cookbook section, w = 2π f / rate held to 2π·0.0003 .. 0.9π, q to at most 100.
enum class Shape { kLowPass, kHighPass, kBandPass };
struct Stage {
    Shape shape;
    double frequency;
    double q;
};

// This returns the complex response rather than its magnitude, so cascades and the bank's sums can
// multiply and add before |H| is taken.
std::complex<double> cookbook(const Stage& stage, double hz, double rate)
{
    const double pi = std::numbers::pi;
    double w = 2.0 * pi * stage.frequency / rate;
    // The angle is held between 2π · 0.0003 (about 13 Hz at 44100) and 0.9π (19845 Hz).
    w = std::clamp(w, 2.0 * pi * 0.0003, 0.9 * pi);
    const double q = std::min(stage.q, 100.0);
    const double c = std::cos(w);
    const double s = std::sin(w);
    // alpha = sin w / 2q sets the bandwidth. With b0 = sin w / 2, the band pass peaks at a gain of
    // q.
    const double alpha = s / (2.0 * q);
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    switch (stage.shape) {
    case Shape::kLowPass: b0 = (1.0 - c) / 2.0; b1 = 1.0 - c; b2 = b0; break;
    case Shape::kHighPass: b0 = (1.0 + c) / 2.0; b1 = -(1.0 + c); b2 = b0; break;
    case Shape::kBandPass: b0 = s / 2.0; b1 = 0.0; b2 = -s / 2.0; break;
    }
    // These are z^-1 and z^-2 at hz.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * hz / rate);
    const std::complex<double> z2 = z1 * z1;
    // Numerator and denominator are left undivided by a0 = 1 + alpha, which leaves their ratio
    // unchanged.
    return (b0 + b1 * z1 + b2 * z2) / ((1.0 + alpha) + (-2.0 * c) * z1 + (1.0 - alpha) * z2);
}

// The amplitude of the steady response of `filter` to a unit sine at `hz`: the least-squares fit
// of a sine and a cosine at `hz` to the output after it settled.
template <typename Filter>
double measuredGain(Filter filter, double hz, double rate)
{
    // The first 8192 frames let the start-up transient fade before the fit; the 16384 after them
    // are fitted.
    const int settle = 8192;
    const int n = 16384;
    double ss = 0.0, cc = 0.0, sc = 0.0, ys = 0.0, yc = 0.0;
    const double pi = std::numbers::pi;
    for (int i = 0; i < settle + n; ++i) {
        const double phase = 2.0 * pi * hz * i / rate;
        const double y = filter(static_cast<float>(std::sin(phase)));
        if (i >= settle) {
            const double s = std::sin(phase);
            const double c = std::cos(phase);
            ss += s * s;
            cc += c * c;
            sc += s * c;
            ys += y * s;
            yc += y * c;
        }
    }
    // These are the normal equations of y ≈ a sin + b cos, solved by Cramer's rule; the amplitude
    // is √(a² + b²).
    const double det = ss * cc - sc * sc;
    return std::hypot((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det);
}

struct FilterCase {
    const char* name;
    std::string settings;        // parameter text loaded first
    float pitch, velocity, envelope, lfo;
    std::vector<Stage> stages;   // in series; none: flat
};

class NoiseSourceFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(NoiseSourceFilter, TheMeasuredResponseIsTheOneOfItsStagesFormulas)
{
    const FilterCase& c = GetParam();
    // The ten frequencies run from 60 Hz to 19 kHz, crossing each shape's pass and stop bands.
    for (double hz : {60.0, 250.0, 700.0, 1000.0, 1414.0, 2000.0, 3000.0, 6000.0, 12000.0, 19000.0}) {
        // An empty stage list leaves the expectation at 1, a flat response.
        std::complex<double> expected = 1.0;
        for (const Stage& stage : c.stages)
            expected *= cookbook(stage, hz, kRate);
        // A fresh rig for each frequency keeps one measurement's filter state out of the next.
        Rig fresh(kRate, 64);
        fresh.load(c.settings + "}");
        // Passing true sets the coefficients at once, without a glide (as the update test below
        // checks), so the measurement sees the final filter.
        fresh.module().updateFilter(c.pitch, c.velocity, c.envelope, c.lfo, true);
        // Samples go through filterSample alone, with no noise or envelope.
        const double measured = measuredGain([&](float x) { return fresh.module().filterSample(x); }, hz, kRate);
        // The allowance is 0.5% of the expected gain, at least 1e-4 for deep stop bands.
        EXPECT_NEAR(measured, std::abs(expected), std::max(1e-4, 0.005 * std::abs(expected)))
            << c.name << " at " << hz << " Hz";
    }
}

// 0.70711 is 1/√2; each low-pass or high-pass stage then takes its square root, 0.8408964.
const std::string kQuarterOctaveQ = "FilterQ 0.70711\n";

// In types 1 to 3, both stages take the square root of FilterQ, so 4 gives 2 and 9 gives 3. Type 4
// puts its edges at cutoff · 2^width and cutoff / 2^width with Q 0.70711 whatever FilterQ is;
// width 0.5 + 0.5 makes 1, and a width of −3 counts as 0. Cutoff modulation is in octaves: 700 ·
// 2^(2·0.5) = 1400 and 500 · 2^(4·0.5) = 2000. 15000 · 2^3 is held at 0.46 · 44100 = 20286 Hz.
// Zeroing every bank level but the sixth leaves its 1100 Hz band, applied twice.
INSTANTIATE_TEST_SUITE_P(
    Arrangements, NoiseSourceFilter,
    ::testing::Values(
        FilterCase{"flat by default", "", 0, 0, 0, 0, {}},
        FilterCase{"low pass two stages of root Q", "FilterType 1\nFilterCutoff 1000\n" + kQuarterOctaveQ, 0, 0, 0, 0,
                   {{Shape::kLowPass, 1000, 0.8408964}, {Shape::kLowPass, 1000, 0.8408964}}},
        FilterCase{"high pass", "FilterType 2\nFilterCutoff 2000\nFilterQ 4\n", 0, 0, 0, 0,
                   {{Shape::kHighPass, 2000, 2}, {Shape::kHighPass, 2000, 2}}},
        FilterCase{"band pass", "FilterType 3\nFilterCutoff 1500\nFilterQ 9\n", 0, 0, 0, 0,
                   {{Shape::kBandPass, 1500, 3}, {Shape::kBandPass, 1500, 3}}},
        FilterCase{"band of two edges an octave either side", "FilterType 4\nFilterCutoff 1000\nFilterWidth 1\nFilterQ 50\n",
                   0, 0, 0, 0, {{Shape::kLowPass, 2000, 0.70711}, {Shape::kHighPass, 500, 0.70711}}},
        FilterCase{"band width plus its modulation",
                   "FilterType 4\nFilterCutoff 1000\nFilterWidth 0.5\nFilterWidth_auto_modulator 0.5\n", 0, 0, 0, 0,
                   {{Shape::kLowPass, 2000, 0.70711}, {Shape::kHighPass, 500, 0.70711}}},
        FilterCase{"band width below 0 counts as 0", "FilterType 4\nFilterCutoff 1000\nFilterWidth_auto_modulator -3\n",
                   0, 0, 0, 0, {{Shape::kLowPass, 1000, 0.70711}, {Shape::kHighPass, 1000, 0.70711}}},
        FilterCase{"cutoff an octave up by pitch", "FilterType 1\nFilterCutoff 700\nFilterPitchMod 2\n" + kQuarterOctaveQ,
                   0.5f, 0, 0, 0, {{Shape::kLowPass, 1400, 0.8408964}, {Shape::kLowPass, 1400, 0.8408964}}},
        FilterCase{"cutoff an octave down by velocity", "FilterType 1\nFilterCutoff 2000\nFilterVelMod -1\n" + kQuarterOctaveQ,
                   0, 1.0f, 0, 0, {{Shape::kLowPass, 1000, 0.8408964}, {Shape::kLowPass, 1000, 0.8408964}}},
        FilterCase{"cutoff two octaves up by the envelope", "FilterType 3\nFilterCutoff 500\nFilterEnvMod 4\nFilterQ 4\n",
                   0, 0, 0.5f, 0, {{Shape::kBandPass, 2000, 2}, {Shape::kBandPass, 2000, 2}}},
        FilterCase{"cutoff up by the LFO and its modulation",
                   "FilterType 2\nFilterCutoff 500\nFilterLfoMod 1\nFilterLfoMod_auto_modulator 1\n" + kQuarterOctaveQ, 0, 0,
                   0, 0.5f, {{Shape::kHighPass, 1000, 0.8408964}, {Shape::kHighPass, 1000, 0.8408964}}},
        FilterCase{"cutoff times two to its modulation", "FilterType 1\nFilterCutoff 1000\nFilterCutoff_auto_modulator 1\n" +
                                                             kQuarterOctaveQ,
                   0, 0, 0, 0, {{Shape::kLowPass, 2000, 0.8408964}, {Shape::kLowPass, 2000, 0.8408964}}},
        FilterCase{"resonance times two to its modulation", "FilterType 3\nFilterCutoff 1000\nFilterQ 1\nFilterQ_auto_modulator 2\n",
                   0, 0, 0, 0, {{Shape::kBandPass, 1000, 2}, {Shape::kBandPass, 1000, 2}}},
        FilterCase{"cutoff held at 0.46 of the rate and 0.9 pi", "FilterType 1\nFilterCutoff 15000\nFilterPitchMod 3\n" + kQuarterOctaveQ,
                   1.0f, 0, 0, 0, {{Shape::kLowPass, 20286, 0.8408964}, {Shape::kLowPass, 20286, 0.8408964}}},
        FilterCase{"type 5.5 is neither bank nor filter", "FilterType 5.5\nFilterCutoff 1000\n", 0, 0, 0, 0, {}},
        FilterCase{"type above 5 is flat", "FilterType 9\n", 0, 0, 0, 0, {}},
        FilterCase{"one band of the bank", "FilterType 5\nFilterBankAmp1 0\nFilterBankAmp2 0\nFilterBankAmp3 0\n"
                                           "FilterBankAmp4 0\nFilterBankAmp5 0\nFilterBankAmp7 0\nFilterBankAmp8 0\n"
                                           "FilterBankAmp9 0\nFilterBankAmp10 0\n",
                   0, 0, 0, 0, {{Shape::kBandPass, 1100, 0.707}, {Shape::kBandPass, 1100, 0.707}}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return case_names::fromText(info.param.name, info.index); });

TEST(NoiseSourceBank, SumsItsTenBandsWithTheLowestFourTimesAsStrong)
{
    Rig rig(kRate, 64);
    // Band 3 is set to half and band 10 to twice its level; the rest keep their defaults, 4 for
    // the lowest band and 1 for the others.
    rig.load("FilterType 5\nFilterBankAmp3 0.5\nFilterBankAmp10 2\n}");
    NoiseSource& m = rig.module();
    const Stage bands[10] = {{Shape::kLowPass, 100, 0.707},    {Shape::kBandPass, 160, 0.707},
                             {Shape::kBandPass, 260, 0.707},   {Shape::kBandPass, 410, 0.707},
                             {Shape::kBandPass, 660, 0.707},   {Shape::kBandPass, 1100, 0.707},
                             {Shape::kBandPass, 1700, 0.707},  {Shape::kBandPass, 2700, 0.707},
                             {Shape::kBandPass, 4400, 0.707},  {Shape::kHighPass, 7000, 0.707}};
    const double levels[10] = {4.0, 1.0, 0.5, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 2.0};
    for (double hz : {50.0, 130.0, 300.0, 1000.0, 3500.0, 9000.0}) {
        std::complex<double> expected = 0.0;
        for (int k = 0; k < 10; ++k)
            expected += levels[k] * cookbook(bands[k], hz, kRate) * cookbook(bands[k], hz, kRate);
        Rig fresh(kRate, 64);
        fresh.load("FilterType 5\nFilterBankAmp3 0.5\nFilterBankAmp10 2\n}");
        const double measured = measuredGain([&](float x) { return fresh.module().filterSample(x); }, hz, kRate);
        EXPECT_NEAR(measured, std::abs(expected), 0.005 * std::abs(expected)) << hz << " Hz";
    }
    // A level change reaches its target 0.1 s later, in equal steps.
    rig.event(NoiseSource::kFilterBankAmp1 + 3, 0.0f);
    // 0.1 s at 44100 Hz is 4410 steps, one per frame.
    EXPECT_EQ(m.bankLevels[3].smoother.remaining, 4410);
    rig.run(4409, {0, 0, 0, 0, 0});
    // After 4409 of the 4410 steps, one step of 1/4410 remains.
    EXPECT_NEAR(m.bankLevels[3].smoother.current, 1.0f / 4410.0f, 1e-4f);  // float steps add up
    rig.run(1, {0, 0, 0, 0, 0});
    // The last step lands exactly on the target rather than on an accumulated sum.
    EXPECT_EQ(m.bankLevels[3].smoother.current, 0.0f);
}

TEST(NoiseSourceFilterUpdate, ANoteStartSetsTheFilterAtOnceAndLaterChangesGlideOver30Samples)
{
    Rig rig(kRate, 64);
    rig.load("FilterType 1\nFilterCutoff 1000\nFilterEnvMod 1\n}");
    NoiseSource& m = rig.module();
    // A note start (true) sets the coefficients without a glide, and the test expects stage A's x1
    // to read 0.
    m.updateFilter(0, 0, 0, 0, true);
    EXPECT_FALSE(m.stageA.isGliding());
    EXPECT_EQ(m.stageA.x1, 0.0f);
    // A later change, at envelope 1, raises the cutoff by an octave and starts 30-step ramps; the
    // test checks b0 of stage A and a1 of stage B.
    m.updateFilter(0, 0, 1.0f, 0, false);
    EXPECT_EQ(m.stageA.ramps[RampedBiquad::kB0].stepsLeft, 30);
    EXPECT_EQ(m.stageB.ramps[RampedBiquad::kA1].stepsLeft, 30);
    // A resonance beyond 10000 gives each stage the largest quality, 100.
    rig.load("FilterQ 20000\n}");
    m.updateFilter(0, 0, 0, 0, true);
    const double w = 2.0 * std::numbers::pi * 1000.0 / kRate;
    // The stored coefficients are not normalised: a0 = 1 + alpha = 1 + sin w / (2 · 100).
    EXPECT_NEAR(m.stageA.ramps[RampedBiquad::kA0].current, 1.0 + std::sin(w) / 200.0, 1e-6);
}

// --- Envelope, retrigger, mix ---

// The output of `blocks` blocks of 441 frames with the gate rising at frame 300 of the first.
std::vector<float> noteFromFrame300(Rig& rig, int blocks, int gateOffAt = 1 << 30)
{
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 441; ++i) {
            const int n = b * 441 + i;
            // The gate is high from absolute frame 300 until gateOffAt; the default, 2^30, keeps
            // it on for the whole call.
            rig.input(1)[static_cast<std::size_t>(i)] = n >= 300 && n < gateOffAt ? 1.0f : 0.0f;
        }
        rig.run(441);
        // Each block's 441 output frames are appended in order.
        out.insert(out.end(), rig.output(1).begin(), rig.output(1).begin() + 441);
    }
    return out;
}

TEST(NoiseSourceEnvelope, TheOneShotEnvelopeStartsAtTheGateFrameHoldsAndDecays)
{
    Rig rig(kRate, 441);
    rig.module().noise.state = 5u;
    // One-shot envelope at 44100 Hz: delay 441 frames, attack 441, hold 2205 and decay 882.
    // Density 1000000 makes the noise continuous.
    rig.load("EnvType 1\nDelay 0.01\nA 0.01\nH 0.05\nD 0.02\nDensity 1000000\n}");
    const std::vector<float> out = noteFromFrame300(rig, 30);
    // Segment lengths are whole samples of a float product: a frame either way.
    const int attackStart = 300 + 441;
    // Silence is required up to one frame before the attack, leaving that frame for rounding.
    for (int i = 0; i < attackStart - 1; ++i)
        ASSERT_LT(std::fabs(out[static_cast<std::size_t>(i)]), 1e-6f) << "frame " << i << " (delay)";
    // The gate rose inside the block, at frame 300: the attack runs from its delay after that frame
    // (a gate read at the block's start would begin a block later).
    for (int i = attackStart + 20; i < attackStart + 40; ++i)
        EXPECT_GT(std::fabs(out[static_cast<std::size_t>(i)]), 0.0f) << "frame " << i;
    // Holding at 1: uniform noise, whose level is 1/√3.
    EXPECT_NEAR(test_support::rms(out, attackStart + 441 + 100, attackStart + 441 + 2100), 1.0 / std::sqrt(3.0), 0.04);
    // The decay ends at 741 + 441 + 2205 + 882 = 4269; four frames of slack give 4273.
    const int silentFrom = attackStart + 441 + 2205 + 882 + 4;
    for (int i = silentFrom; i < 30 * 441; ++i)
        ASSERT_LT(std::fabs(out[static_cast<std::size_t>(i)]), 1e-6f) << "frame " << i << " (after the decay)";
}

TEST(NoiseSourceEnvelope, TheSustainingEnvelopeDecaysToSilenceWhileTheGateStaysOn)
{
    Rig rig(kRate, 441);
    rig.module().noise.state = 6u;
    // Attack lasts 441 frames and decay 882, both from frame 300; the gate never falls in this
    // call.
    rig.load("EnvType 0\nDelay 0\nA 0.01\nD 0.02\nS 1\nDensity 1000000\n}");
    const std::vector<float> out = noteFromFrame300(rig, 10);
    for (int i = 0; i < 300; ++i)
        ASSERT_LT(std::fabs(out[static_cast<std::size_t>(i)]), 1e-6f) << "frame " << i;
    // Frames 700 to 800, near the end of the attack, must carry clear noise.
    EXPECT_GT(test_support::rms(out, 300 + 400, 300 + 500), 0.4);
    // From frame 300 + 441 + 882 + 4 = 1627 on, the output must be silent although the gate is
    // still high.
    for (int i = 300 + 441 + 882 + 4; i < 10 * 441; ++i)
        ASSERT_LT(std::fabs(out[static_cast<std::size_t>(i)]), 1e-6f) << "frame " << i << ", gate still on";
    // "H" is the one-shot pair's alone, and "S" is read nowhere.
    NoiseSource& m = rig.module();
    const float sustainingDecay = m.e1.segments[2].time;
    rig.event(NoiseSource::kHold, 3.0f);
    rig.event(NoiseSource::kSustain, 0.5f);
    // kHold writes segment 2's time in e3 and e4 but not in e1, and kSustain leaves e2's segment 2
    // level at 0.
    EXPECT_EQ(m.e3.segments[2].time, 3.0f);
    EXPECT_EQ(m.e4.segments[2].time, 3.0f);
    EXPECT_EQ(m.e1.segments[2].time, sustainingDecay);
    EXPECT_EQ(m.e2.segments[2].level, 0.0f);
}

struct RetriggerCase {
    const char* name;
    float secondPitch;
    float levelStillSounding;
    float expectedGain;
};

class NoiseSourceRetrigger : public ::testing::TestWithParam<RetriggerCase> {};

// "VolumeVelMod" 1: a note of velocity 1, then one of velocity 0 while the amplitude envelope
// stands at a given level.
TEST_P(NoiseSourceRetrigger, ASofterRepeatOfTheSameNoteStartsNoQuieterThanWhatStillSounds)
{
    const RetriggerCase& c = GetParam();
    Rig rig(kRate, 64);
    // VolumeVelMod 1 lets the two notes' different velocities change their volume.
    rig.event(NoiseSource::kVolumeVelMod, 1.0f);
    NoiseSource& m = rig.module();
    // The first note has gate 1, pitch 0.5 and velocity 1.
    rig.run(64, {1.0f, 0.5f, 1.0f, 0.0f, 0.0f});
    EXPECT_EQ(m.retriggerGain, 1.0f) << "the first note is never a repeat";
    // The gate falls for a block, so the next rising gate starts a new note.
    rig.run(64, {0.0f, 0.5f, 1.0f, 0.0f, 0.0f});
    // The amplitude envelope's value is forced to the level that still sounds when the repeat
    // arrives.
    m.e2.value = c.levelStillSounding;
    // A single frame is enough for the repeat's rising gate to set the gain.
    rig.run(1, {1.0f, c.secondPitch, 0.0f, 0.0f, 0.0f});
    EXPECT_NEAR(m.retriggerGain, c.expectedGain, 1e-6f) << c.name;
}

// Pitches 0.5 and 0.509 lie within 0.01 and count as the same note; 0.52 does not, and its gain
// stays 1. At level 0.8 the repeat expects 1.6, twice the level; at 0.4, twice is 0.8 and the gain
// stays 1.
INSTANTIATE_TEST_SUITE_P(
    Repeats, NoiseSourceRetrigger,
    ::testing::Values(RetriggerCase{"same pitch at 0.8", 0.5f, 0.8f, 1.6f},
                      RetriggerCase{"same pitch at 0.4", 0.5f, 0.4f, 1.0f},
                      RetriggerCase{"pitch within 0.01", 0.509f, 0.8f, 1.6f},
                      RetriggerCase{"another pitch", 0.52f, 0.8f, 1.0f}),
    [](const ::testing::TestParamInfo<RetriggerCase>& info) { return case_names::fromText(info.param.name, info.index); });

struct MixCase {
    const char* name;
    float onOff;
    float mixVolume;
    bool exact;  // the switched-off path: input × "MixVolume", nothing added
};

class NoiseSourceMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(NoiseSourceMix, TheAudioInputIsAddedAtMixVolume)
{
    const MixCase& c = GetParam();
    Rig rig(kRate, 64);
    // Density 0 silences the noise, and Delay 0 removes the envelope's delay.
    rig.load("Density 0\nDelay 0\n}");
    rig.event(NoiseSource::kMixVolume, c.mixVolume);
    // OnOff 0 takes the switched-off path.
    rig.event(NoiseSource::kOnOff, c.onOff);
    for (int block = 0; block < 4; ++block) {
        for (int i = 0; i < 64; ++i) {
            // The gate is held high on input 1, and input 5 carries a slow sine of amplitude 0.8
            // that continues across blocks.
            rig.input(1)[static_cast<std::size_t>(i)] = 1.0f;
            rig.input(5)[static_cast<std::size_t>(i)] = std::sin(0.01f * static_cast<float>(block * 64 + i)) * 0.8f;
        }
        rig.run(64);
        for (int i = 0; i < 64; ++i) {
            const float in = rig.input(5)[static_cast<std::size_t>(i)];
            // Off: the output must equal input times MixVolume exactly.
            if (c.exact)
                ASSERT_EQ(rig.output(1)[static_cast<std::size_t>(i)], in * c.mixVolume) << c.name;
            else
                ASSERT_FLOAT_EQ(rig.output(1)[static_cast<std::size_t>(i)], 1e-22f + c.mixVolume * in) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Mixes, NoiseSourceMix,
                         ::testing::Values(MixCase{"switched off passes the input", 0.0f, 1.0f, true},
                                           MixCase{"switched off at half", 0.0f, 0.5f, true},
                                           MixCase{"on without noise", 1.0f, 1.0f, false},
                                           MixCase{"on at three times", 1.0f, 3.0f, false}),
                         [](const ::testing::TestParamInfo<MixCase>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });


// The whole module through a fixed run of notes, settings and modulation at two rates: the
// fingerprints hold the output bit for bit.
TEST(NoiseSourceFingerprint, AFixedRunGivesTheSameOutputBitForBit)
{
    // The same noise state at both rates makes the fingerprints repeatable.
    const auto seeded = [](NoiseSource& m) { m.noise.state = 12345u; };
    // The scenario returns one 64-bit value per rate, which the test compares exactly.
    EXPECT_EQ(noise_source_scenario::render<NoiseSource>(44100, seeded), 11334940612623733898ull) << "44.1 kHz";
    EXPECT_EQ(noise_source_scenario::render<NoiseSource>(96000, seeded), 1080934593748755164ull) << "96 kHz";
}

} // namespace
