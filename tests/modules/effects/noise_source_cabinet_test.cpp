// The noise source and the first guitar cabinet: the same signal whatever the block length (the
// rest of the module checklist is the class family's table in graph_script), the noise's
// statistics and the slopes of its filter responses, and the cabinet's reflections, switch and
// reset.

#include "tests/support/module_checks.h"
#include "tests/support/module_harness.h"
#include "modules/effects/guitar_cabinet.h"
#include "modules/effects/noise_source.h"
#include "engine/dsp/bandpass_svf.h"
#include "engine/module.h"
#include "engine/standard_module.h"
#include "platform/random.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace {

// ===================================================================== both modules

struct ClassType {
    const char* id;
    module_record* (*create)(const char*);
    int outputs;
    // Parameter values (kind 7) that put every part of the module to work.
    std::vector<std::pair<int, float>> working;
};

const std::vector<ClassType>& classTypes()
{
    static const std::vector<ClassType> types = {
        {"brakka_noise_source", standard_module_create<BrakkaNoiseSource>, 1,
         {{4, 3.0f}, {2, 0.5f}, {7, 1.5f}, {10, 0.01f}, {11, 0.05f}, {12, 0.5f}, {13, 0.02f}}},
        {"guitar_cabinet", standard_module_create<GuitarCabinetModule>, 2, {{1, 0.6f}}},
    };
    return types;
}

// Input 1 is a gate (or the audio of a one-input module): on and off every 1500 samples, with a
// little movement; the others slow sines.
float signal(long n, int input)
{
    if (input == 1)
        return ((n / 1500) % 2 ? -0.2f : 0.9f) + 0.05f * std::sin(0.3f * static_cast<float>(n));
    return 0.3f * std::sin(0.01f * static_cast<float>(n * input));
}

void setToWork(ModuleHarness& h, const ClassType& type)
{
    for (const auto& [id, value] : type.working)
        h.applyValue(id, value);
}

std::vector<float> renderAlone(const ClassType& type, int block, long total)
{
    platform::seedRandom(1);
    return module_checks::render_in_blocks(type.create("44100 1024 m"), block, total, signal,
                                           [&type](ModuleHarness& h) { setToWork(h, type); });
}

class ClassTypes : public ::testing::TestWithParam<ClassType> {};

TEST_P(ClassTypes, AnyBlockLengthUpTo1024GivesTheSameSignal)
{
    const ClassType& type = GetParam();
    const std::vector<float> reference = renderAlone(type, 1024, 9000);
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(9000 * type.outputs));
    for (float x : reference)
        ASSERT_TRUE(std::isfinite(x));
    for (int block : {1, 7, 64, 500, 1000})
        EXPECT_EQ(renderAlone(type, block, 9000), reference) << "block " << block;
}

INSTANTIATE_TEST_SUITE_P(Types, ClassTypes, ::testing::ValuesIn(classTypes()),
                         [](const ::testing::TestParamInfo<ClassType>& info) { return std::string(info.param.id); });

// ===================================================================== BrakkaNoiseSource

using Noise = BrakkaNoiseSource;

// A noise source with the gate open, a 0.5 ms attack to a sustain of 1 and the volume at 1, at
// `rate`, with the given filter; renders `total` samples after skipping `settle`.
std::vector<float> openNoise(unsigned rate, int filterType, float frequency, long total, long settle = 2000)
{
    const std::string text = std::to_string(rate) + " 1024 n";
    ModuleHarness h(standard_module_create<Noise>(text.c_str()), 4096);
    h.read("volume 1 attack_time 0.0005 sustain_amp 1 filter_freq_mod 0 filter_type " + std::to_string(filterType) +
           " filter_freq " + std::to_string(frequency) + " }");
    h.setIn(1, 1.0f);
    platform::seedRandom(1);
    std::vector<float> out;
    for (long done = 0; done < settle + total; done += 4096) {
        h.process();
        out.insert(out.end(), h.out(1).begin(), h.out(1).end());
    }
    return std::vector<float>(out.begin() + settle, out.begin() + settle + total);
}

TEST(BrakkaNoiseSource, IsUniformWhiteNoiseFromMinusOneToOne)
{
    // Mean through a low-pass that keeps the constant part.
    const std::vector<float> low = openNoise(44100, Noise::kLowpass, 18000.0f, 1 << 17);
    double sum = 0.0;
    for (float x : low)
        sum += x;
    EXPECT_NEAR(sum / static_cast<double>(low.size()), 0.0, 0.01);

    // Variance and kurtosis through a 50 Hz high-pass that keeps nearly everything: uniform noise
    // on -1 .. 1 has variance 1/3 and kurtosis 1.8 (a normal distribution has 3).
    const std::vector<float> x = openNoise(44100, Noise::kHighpass, 50.0f, 1 << 17);
    double second = 0.0;
    double fourth = 0.0;
    for (float v : x) {
        second += static_cast<double>(v) * v;
        fourth += static_cast<double>(v) * v * v * v;
    }
    second /= static_cast<double>(x.size());
    fourth /= static_cast<double>(x.size());
    EXPECT_NEAR(second, 1.0 / 3.0, 0.01);
    EXPECT_NEAR(fourth / (second * second), 1.8, 0.1);
}

// Power per hertz averaged over [0.8 f, 1.25 f], from Hann-windowed segments of 16384 samples.
class Spectrum {
public:
    Spectrum(const std::vector<float>& x, unsigned rate) : rate_(rate), power_(kSegment / 2 + 1, 0.0)
    {
        for (std::size_t start = 0; start + kSegment <= x.size(); start += kSegment) {
            const std::vector<std::complex<double>> a = test_support::hannSpectrum(x, start, kSegment);
            for (std::size_t k = 0; k < power_.size(); ++k)
                power_[k] += std::norm(a[k]);
        }
    }

    double decibelsAround(double frequency) const
    {
        const double binWidth = static_cast<double>(rate_) / kSegment;
        double sum = 0.0;
        int count = 0;
        for (auto k = static_cast<std::size_t>(std::ceil(0.8 * frequency / binWidth));
             static_cast<double>(k) * binWidth <= 1.25 * frequency; ++k, ++count)
            sum += power_[k];
        return 10.0 * std::log10(sum / count);
    }

private:
    static constexpr std::size_t kSegment = 16384;
    unsigned rate_;
    std::vector<double> power_;
};

struct SlopeCase {
    const char* name;
    int filterType;
    float frequency;
    double from;      // Hz
    double to;        // Hz, an octave above
    double decibels;  // level at `to` minus level at `from`
};

class NoiseFilterSlope : public ::testing::TestWithParam<SlopeCase> {};

// Two-pole sections: 12 dB per octave outside the pass band, 6 on each side of a band-pass.
TEST_P(NoiseFilterSlope, FallsOrRisesByTheSectionsOrder)
{
    const SlopeCase& c = GetParam();
    const Spectrum spectrum(openNoise(96000, c.filterType, c.frequency, 1 << 19), 96000);
    EXPECT_NEAR(spectrum.decibelsAround(c.to) - spectrum.decibelsAround(c.from), c.decibels, 1.5);
}

INSTANTIATE_TEST_SUITE_P(
    Types, NoiseFilterSlope,
    ::testing::Values(SlopeCase{"lowpass_above_cutoff", Noise::kLowpass, 1000.0f, 4000.0, 8000.0, -12.0},
                      SlopeCase{"highpass_below_cutoff", Noise::kHighpass, 8000.0f, 1000.0, 2000.0, 12.0},
                      SlopeCase{"bandpass_below_centre", Noise::kBandpass, 4000.0f, 500.0, 1000.0, 6.0},
                      SlopeCase{"lp_hp_below_band", Noise::kLowAndHighPass, 1000.0f, 62.5, 125.0, 12.0},
                      SlopeCase{"lp_hp_above_band", Noise::kLowAndHighPass, 1000.0f, 4000.0, 8000.0, -12.0},
                      SlopeCase{"highpass_flat_above_cutoff", Noise::kHighpass, 50.0f, 1000.0, 8000.0, 0.0}),
    [](const ::testing::TestParamInfo<SlopeCase>& info) { return std::string(info.param.name); });

TEST(BrakkaNoiseSource, LpHpOfWidthTwoOctavesIsALowPassAtTwiceAndAHighPassAtHalfTheFrequency)
{
    ModuleHarness h(standard_module_create<Noise>("44100 1024 n"));
    h.read("filter_type 3 filter_freq 1000 filter_width 2 }");
    Noise& noise = *module_state_as<Noise>(h.record());
    RampedBiquad low;
    RampedBiquad high;
    low.init(44100.0f);
    high.init(44100.0f);
    low.setLowPass(2000.0f, 0.707f, true);
    high.setHighPass(500.0f, 0.707f, true);
    for (int k = 0; k < RampedBiquad::kCoefficientCount; ++k) {
        EXPECT_FLOAT_EQ(noise.filter1.ramps[k].current, low.ramps[k].current) << k;
        EXPECT_FLOAT_EQ(noise.filter2.ramps[k].current, high.ramps[k].current) << k;
    }
}

TEST(BrakkaNoiseSource, OffOrAClosedGatePassesInputFourExactly)
{
    for (bool off : {true, false}) {
        ModuleHarness h(standard_module_create<Noise>("44100 1024 n"), 512);
        if (off)
            h.applyValue(Noise::kOnOffId, 0.0f);
        h.setIn(1, off ? 1.0f : 0.0f);
        for (int i = 0; i < 512; ++i)
            h.in(4)[static_cast<std::size_t>(i)] = std::sin(0.01f * static_cast<float>(i));
        for (int block = 0; block < 4; ++block) {
            h.process();
            EXPECT_EQ(h.out(1), h.in(4)) << (off ? "off" : "gate closed");
        }
        const Noise& noise = *module_state_as<Noise>(h.record());
        EXPECT_EQ(noise.envelope.value, 0.0f);
        EXPECT_TRUE(noise.envelope.isIdle());
    }
}

// The cutoff follows input 2 every rate / 100 + 1 frames: at 44.1 kHz first after 441 frames.
TEST(BrakkaNoiseSource, CutoffModulationIsEvaluatedEveryHundredthOfTheRatePlusOneFrames)
{
    ModuleHarness h(standard_module_create<Noise>("44100 1024 n"), 441);
    Noise& noise = *module_state_as<Noise>(h.record());
    h.setIn(1, 1.0f);
    h.setIn(2, 1.0f);  // one octave up, "filter_freq_mod" 1 by default
    h.process();
    EXPECT_EQ(noise.cutoffFactor, 1.0f);
    h.process(1);
    EXPECT_EQ(noise.cutoffFactor, 2.0f);
    RampedBiquad expected;
    expected.init(44100.0f);
    expected.setLowPass(2000.0f, 0.707f, true);
    EXPECT_FLOAT_EQ(noise.filter1.ramps[RampedBiquad::kB0].target, expected.ramps[RampedBiquad::kB0].target);
    h.setIn(2, 0.0f);
    h.process(441);
    EXPECT_EQ(noise.cutoffFactor, 2.0f);
    h.process(1);
    EXPECT_EQ(noise.cutoffFactor, 1.0f);
}

TEST(BrakkaNoiseSource, VolumeModulationScalesByTwoToTheInputTimesTheAmount)
{
    std::vector<float> outs[2];
    for (int k = 0; k < 2; ++k) {
        ModuleHarness h(standard_module_create<Noise>("44100 1024 n"), 1024);
        h.read("volume 1 attack_time 0.0005 sustain_amp 1 volume_mod 0.5 }");
        h.setIn(1, 1.0f);
        h.setIn(3, k == 0 ? 0.0f : 2.0f);
        platform::seedRandom(7);
        h.process();
        outs[k] = h.out(1);
    }
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(outs[1][static_cast<std::size_t>(i)], 2.0f * outs[0][static_cast<std::size_t>(i)]) << i;
}

TEST(BandpassSvf, SetupLimitsTheFrequencyAndTheQuality)
{
    BandpassSvf at5;
    BandpassSvf at10;
    EXPECT_EQ(BandpassSvf::setup(at5, 48000.0f, 5.0f, 0.7f), BandpassSvf::setup(at10, 48000.0f, 10.0f, 0.7f));
    EXPECT_EQ(at5.a11, at10.a11);
    BandpassSvf high;
    BandpassSvf limit;
    BandpassSvf::setup(high, 48000.0f, 30000.0f, 500.0f);
    BandpassSvf::setup(limit, 48000.0f, 0.49f * 48000.0f, 100.0f);
    EXPECT_EQ(high.a12, limit.a12);
    EXPECT_EQ(high.k, 0.01f);
    // At 1 kHz and Q 2 the fields are those of g = tan(π f / fs), k = 1/Q, d = 1/(g² + kg + 1).
    BandpassSvf c;
    const double g = std::tan(std::numbers::pi * 1000.0 / 48000.0);
    const double d = 1.0 / (g * g + 0.5 * g + 1.0);
    EXPECT_NEAR(BandpassSvf::setup(c, 48000.0f, 1000.0f, 2.0f), g * d, 1e-6);
    EXPECT_NEAR(c.a11, (0.5 * g + 1.0 - g * g) * d, 1e-6);
    EXPECT_NEAR(c.a12, 2.0 * g * d, 1e-6);
    EXPECT_NEAR(c.a21, -2.0 * g * d, 1e-6);
    EXPECT_NEAR(c.a22, (1.0 - (0.5 * g + g * g)) * d, 1e-6);
    EXPECT_NEAR(c.b1, g * g * d, 1e-6);
    EXPECT_NEAR(c.b2, g * d, 1e-6);
}

// ===================================================================== GuitarCabinetModule

using Cabinet = GuitarCabinetModule;

// Both outputs for an impulse at sample 0, over `total` samples, with the air mix loaded (at rest).
std::pair<std::vector<float>, std::vector<float>> cabinetImpulse(unsigned rate, float air, int total)
{
    const std::string text = std::to_string(rate) + " 1024 c";
    ModuleHarness h(standard_module_create<Cabinet>(text.c_str()), total);
    h.read("AirMix " + std::to_string(air) + " }");
    h.in(1)[0] = 1.0f;
    h.process();
    return {h.out(1), h.out(2)};
}

struct ReflectionCase {
    const char* name;
    unsigned rate;
    int offsets[4];
};

class CabinetReflections : public ::testing::TestWithParam<ReflectionCase> {};

// With the air at 1 (dry gain 0, wet gain 0.9743), output k minus the cabinet signal is half the
// weighted, negated input at 7, 8, 9 and 10 ms.
TEST_P(CabinetReflections, ComeAtSevenToTenMillisecondsWithEachOutputsWeights)
{
    const ReflectionCase& c = GetParam();
    const int total = c.offsets[3] + 50;
    const auto [plain, plainRight] = cabinetImpulse(c.rate, 0.0f, total);
    EXPECT_EQ(plain, plainRight);
    const auto [left, right] = cabinetImpulse(c.rate, 1.0f, total);
    const float wet = ConstantPowerMixParameter::gain(0.25f);
    const float leftWeights[4] = {0.9058469f, 0.7501478f, 0.9313345f, 0.6578631f};
    const float rightWeights[4] = {0.7861011f, 0.92657757f, 0.7406791f, 0.9634084f};
    for (int n = 0; n < total; ++n) {
        float expectedLeft = 0.0f;
        float expectedRight = 0.0f;
        for (int k = 0; k < 4; ++k)
            if (n == c.offsets[k]) {
                expectedLeft = -0.5f * leftWeights[k];
                expectedRight = -0.5f * rightWeights[k];
            }
        const auto i = static_cast<std::size_t>(n);
        ASSERT_NEAR(left[i] / wet - plain[i], expectedLeft, 1e-5f) << n;
        ASSERT_NEAR(right[i] / wet - plain[i], expectedRight, 1e-5f) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, CabinetReflections,
                         ::testing::Values(ReflectionCase{"at44100", 44100, {308, 352, 396, 441}},
                                           // 0.009 · 48000 in single precision is just below 432.
                                           ReflectionCase{"at48000", 48000, {336, 384, 431, 480}}),
                         [](const ::testing::TestParamInfo<ReflectionCase>& info) {
                             return std::string(info.param.name);
                         });

// Delays and coefficients are fixed by the sample rate at creation.
TEST(GuitarCabinetModule, DelaysAndSectionsFollowTheSampleRate)
{
    ModuleHarness at44(standard_module_create<Cabinet>("44100 1024 c"));
    const Cabinet& c44 = *module_state_as<Cabinet>(at44.record());
    EXPECT_EQ(c44.ring.read, 4096 - 88);
    EXPECT_EQ(c44.ring.write, 0);
    EXPECT_EQ(c44.reflectionTaps[0], 4096 - 308);
    EXPECT_EQ(c44.reflectionTaps[3], 4096 - 441);

    // Past 2,047,500 Hz the 2 ms delay is held at 4095 samples.
    ModuleHarness fast(standard_module_create<Cabinet>("2100000 1024 c"));
    EXPECT_EQ(module_state_as<Cabinet>(fast.record())->ring.read, 1);

    // At 8 kHz the 4300 Hz low-pass sections sit at the 0.9π limit.
    ModuleHarness slow(standard_module_create<Cabinet>("8000 1024 c"));
    const Cabinet& c8 = *module_state_as<Cabinet>(slow.record());
    const float w = 2.8274333f;
    for (const RampedBiquad& section : c8.lowPass4) {
        EXPECT_FLOAT_EQ(section.ramps[RampedBiquad::kA1].current, -2.0f * std::cos(w));
        EXPECT_FLOAT_EQ(section.ramps[RampedBiquad::kA0].current, 1.0f + std::sin(w) * 0.44251f);
        EXPECT_FLOAT_EQ(section.ramps[RampedBiquad::kB1].current, 1.0f - std::cos(w));
        EXPECT_FALSE(section.isGliding());
    }
    EXPECT_FLOAT_EQ(c8.lowPass1.ramps[RampedBiquad::kB0].current, 3769.9114f / 8000.0f);
    EXPECT_FLOAT_EQ(c8.highPass1.ramps[RampedBiquad::kA0].current, 1.0f + 474.38049f / 8000.0f);
}

// Off copies the input and freezes everything, the ring included: switched on again, the cabinet
// carries on exactly where it stopped.
TEST(GuitarCabinetModule, OffCopiesTheInputAndTheRingWaitsForItsReturn)
{
    ModuleHarness reference(standard_module_create<Cabinet>("44100 1024 c"), 100);
    ModuleHarness switched(standard_module_create<Cabinet>("44100 1024 c"), 100);
    for (ModuleHarness* h : {&reference, &switched}) {
        h->read("AirMix 1 }");
        h->in(1)[0] = 1.0f;
        h->process();
        h->in(1)[0] = 0.0f;
    }
    switched.applyValue(Cabinet::kOnOffId, 0.0f);
    for (int block = 0; block < 3; ++block) {
        for (int i = 0; i < 100; ++i)
            switched.in(1)[static_cast<std::size_t>(i)] = 0.01f * static_cast<float>(i);
        switched.process();
        EXPECT_EQ(switched.out(1), switched.in(1));
        EXPECT_EQ(switched.out(2), switched.in(1));
    }
    switched.applyValue(Cabinet::kOnOffId, 1.0f);
    switched.setIn(1, 0.0f);
    for (int block = 0; block < 5; ++block) {
        reference.process();
        switched.process();
        EXPECT_EQ(switched.out(1), reference.out(1)) << block;
        EXPECT_EQ(switched.out(2), reference.out(2)) << block;
    }
}

// With the air at 0 and at rest the outputs are the cabinet signal at unit gain; a gliding mix
// switches the whole block to the weighted formula.
TEST(GuitarCabinetModule, SettledAirZeroIsThePlainCabinetSignalAtUnitGain)
{
    ModuleHarness plain(standard_module_create<Cabinet>("44100 1024 c"), 64);
    ModuleHarness moved(standard_module_create<Cabinet>("44100 1024 c"), 64);
    std::vector<bool> same;
    for (int block = 0; block < 4; ++block) {
        if (block == 0)
            moved.applyValue(Cabinet::kAirMixId, 0.5f);
        if (block == 2)
            moved.applyValue(Cabinet::kAirMixId, 0.0f);  // the gains glide back over 44 samples
        for (ModuleHarness* h : {&plain, &moved})
            for (int i = 0; i < 64; ++i)
                h->in(1)[static_cast<std::size_t>(i)] = std::sin(0.2f * static_cast<float>(block * 64 + i));
        plain.process();
        moved.process();
        EXPECT_EQ(plain.out(1), plain.out(2));
        same.push_back(moved.out(1) == plain.out(1));
    }
    EXPECT_EQ(same, (std::vector<bool>{false, false, false, true}));
}

TEST(GuitarCabinetModule, ResetClearsTheRingAndSectionsButLeavesTheAirGlide)
{
    ModuleHarness h(standard_module_create<Cabinet>("44100 1024 c"), 200);
    h.read("AirMix 1 }");
    h.in(1)[0] = 1.0f;
    h.process();
    h.in(1)[0] = 0.0f;
    h.applyValue(Cabinet::kAirMixId, 0.5f);
    const Cabinet& cabinet = *module_state_as<Cabinet>(h.record());
    const std::int32_t read = cabinet.ring.read;
    h.record()->reset(h.record());
    EXPECT_TRUE(cabinet.airMix.wetGain.remaining > 0);
    EXPECT_EQ(cabinet.ring.read, read);
    for (int block = 0; block < 3; ++block) {
        h.process();
        for (int k = 1; k <= 2; ++k)
            for (float x : h.out(k))
                ASSERT_LT(std::fabs(x), 1e-15f);
    }
}

} // namespace
