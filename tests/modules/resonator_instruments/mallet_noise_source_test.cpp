// The mallet noise source driven through its record: event density (counted), both envelope
// families, the five main-filter types and the ten-band bank against their formulas, the
// pass-through setting, the volume's pitch, velocity and LFO modulation, level keeping on repeated
// strikes and the audio input.

#include "engine/modulatable_parameter.h"
#include "modules/resonator_instruments/mallet_noise_source.h"
#include "tests/support/class_module_rig.h"
#include "tests/support/noise_source_scenario.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

namespace {

using class_module_test::Rig;
using Noise = MalletNoiseSource;

// Every time in these tests is turned into samples at this rate, so the rigs below are built at
// 44100 to match it.
constexpr double kRate = 44100.0;
constexpr double kUniformRms = 0.5773502691896258;  // of values spread evenly over -1 .. 1

// Inputs at sample n: gate, pitch, velocity, LFO, audio.
struct Feed {
    std::function<float(long)> gate = [](long) { return 1.0f; };
    float pitch = 0.0f;
    float velocity = 0.0f;
    float lfo = 0.0f;
    std::function<float(long)> audio = [](long) { return 0.0f; };
};

// Fills the five inputs sample by sample and runs the rig one input-buffer length at a time, with
// a shorter final block when samples is not a multiple of it. The time passed to the gate and
// audio callbacks is start plus the samples already done, so a second call with start set carries
// on the same timeline.
std::vector<float> render(Rig<Noise>& rig, long samples, const Feed& feed = {}, long start = 0)
{
    std::vector<float> out;
    const long block = static_cast<long>(rig.input(1).size());
    for (long done = 0; done < samples; done += block) {
        const int n = static_cast<int>(std::min(block, samples - done));
        for (int i = 0; i < n; ++i) {
            const long t = start + done + i;
            const auto k = static_cast<std::size_t>(i);
            rig.input(1)[k] = feed.gate(t);
            rig.input(2)[k] = feed.pitch;
            rig.input(3)[k] = feed.velocity;
            rig.input(4)[k] = feed.lfo;
            rig.input(5)[k] = feed.audio(t);
        }
        rig.run(n);
        // Only the first n output samples belong to this block; the rest of the buffer may hold
        // data from an earlier, longer block.
        out.insert(out.end(), rig.output(1).begin(), rig.output(1).begin() + n);
    }
    return out;
}

// A source whose envelope stands at 1 from the first sample and whose filter passes the noise.
void steady(Rig<Noise>& rig, const std::string& more = "")
{
    // A fixed noise seed makes every run of the same settings give the same samples, which the
    // comparisons between two rigs rely on.
    rig.module().noise.state = 4242;
    // The extra settings go inside the record, ahead of its closing brace.
    rig.load("Delay 0 A 0 S 1 FilterType 0 " + more + " }");
}

double windowRms(const std::vector<float>& x, double from, double seconds = 0.01)
{
    // For example, from 0.295 with the default 10 ms reads samples 13009 to 13450.
    const auto start = static_cast<std::size_t>(from * kRate);
    return test_support::rms(x, start, start + static_cast<std::size_t>(seconds * kRate));
}

// --- Density ---

struct DensityCase {
    float density;
    float velocityMod;
    float velocity;
    bool impulses;
    double perSecond;
};

void PrintTo(const DensityCase& c, std::ostream* os)
{
    *os << c.density << (c.impulses ? " impulses" : " held values");
}

class NoiseDensity : public ::testing::TestWithParam<DensityCase> {};

// Impulses are counted as non-zero samples and held values as changes from one sample to the next.
// The first 200 samples are skipped.
TEST_P(NoiseDensity, EventsPerSecondAsAsked)
{
    const DensityCase& c = GetParam();
    Rig<Noise> rig(44100, 512);
    steady(rig, "Density " + std::to_string(c.density) + " DensityVelMod " + std::to_string(c.velocityMod) +
                    (c.impulses ? " Dirac 1" : " Dirac 0"));
    Feed feed;
    feed.velocity = c.velocity;
    const double seconds = 2.0;
    const std::vector<float> out = render(rig, static_cast<long>(kRate * seconds) + 200, feed);
    long events = 0;
    for (std::size_t i = 200; i < out.size(); ++i) {
        // Float rounding in the pass-through sections leaves residues far below 1e-5.
        if (c.impulses)
            events += std::fabs(out[i]) > 1e-5f ? 1 : 0;
        else
            events += std::fabs(out[i] - out[i - 1]) > 1e-5f ? 1 : 0;
    }
    const double expected = c.perSecond * seconds;
    // Events arrive at random: four standard deviations of the count.
    const double spread = c.perSecond >= kRate ? 0.0 : 4.0 * std::sqrt(expected);
    EXPECT_NEAR(static_cast<double>(events), expected, spread + 1.0);
}

// Velocity 1 with DensityVelMod 1 doubles 1000 to 2000 events per second, and a density of 50000
// is expected to stop at one event per sample, 44100.
INSTANTIATE_TEST_SUITE_P(Densities, NoiseDensity,
                         ::testing::Values(DensityCase{100.0f, 0.0f, 0.0f, true, 100.0},
                                           DensityCase{1000.0f, 0.0f, 0.0f, true, 1000.0},
                                           DensityCase{1000.0f, 0.0f, 0.0f, false, 1000.0},
                                           DensityCase{1000.0f, 1.0f, 1.0f, true, 2000.0},
                                           DensityCase{5000.0f, 0.0f, 0.0f, false, 5000.0},
                                           DensityCase{50000.0f, 0.0f, 0.0f, false, 44100.0}),
                         [](const ::testing::TestParamInfo<DensityCase>& info) {
                             const DensityCase& c = info.param;
                             return std::string(c.impulses ? "Impulses" : "HeldValues") +
                                    std::to_string(static_cast<int>(c.perSecond)) + "PerSecond";
                         });

TEST(NoiseImpulses, AreIsolatedAndScaledByTheSampleRate)
{
    for (unsigned rate : {44100u, 88200u}) {
        Rig<Noise> rig(rate, 512);
        steady(rig, "Density 200 Dirac 1");
        const std::vector<float> out = render(rig, 40000);
        int quiet = 0;
        float loudest = 0.0f;
        for (std::size_t i = 200; i < out.size(); ++i) {
            // Of the 39800 samples checked, more than 39000 must be near zero, so at 200 impulses
            // per second each impulse lasts about a sample.
            quiet += std::fabs(out[i]) < 1e-6f ? 1 : 0;
            loudest = std::max(loudest, std::fabs(out[i]));
        }
        EXPECT_GT(quiet, 39000) << rate;
        // The impulse height is expected to grow with the sample rate, between 0.9 and 1.001 times
        // rate/44100, e.g. about 2 at 88200.
        EXPECT_GT(loudest, 0.9f * static_cast<float>(rate) / 44100.0f) << rate;
        EXPECT_LE(loudest, 1.001f * static_cast<float>(rate) / 44100.0f) << rate;
    }
}

// --- Envelopes ---

TEST(NoiseEnvelopes, SustainingFamilyDelaysRisesDecaysToSustainAndReleases)
{
    Rig<Noise> rig(44100, 512);
    rig.module().noise.state = 99;
    rig.load("Density 44100 FilterType 0 S 0.5 }");  // Delay 0.2, A 0.2, D 0.2, R 0.2
    Feed feed;
    // The gate falls after one second, so the release starts at 1.0 s and runs over its 0.2 s.
    feed.gate = [](long t) { return t < 44100 ? 1.0f : 0.0f; };
    const std::vector<float> out = render(rig, 66150, feed);
    // Nothing may sound during the 0.2 s delay; the window stops 5 ms short of its end.
    EXPECT_LT(test_support::peak(out, 0, static_cast<std::size_t>(0.195 * kRate)), 1e-6);
    EXPECT_NEAR(windowRms(out, 0.295), 0.5 * kUniformRms, 0.08 * kUniformRms);  // half-way up the attack
    EXPECT_NEAR(windowRms(out, 0.39), kUniformRms, 0.1 * kUniformRms);
    // 0.95 s is well past the decay, which ends at 0.6 s, and before the gate falls.
    EXPECT_NEAR(windowRms(out, 0.95), 0.5 * kUniformRms, 0.06 * kUniformRms);   // at the sustain level
    EXPECT_LT(windowRms(out, 1.25), 0.03 * kUniformRms);                        // released over 0.2 s
}

TEST(NoiseEnvelopes, OneShotFamilyRunsAttackHoldAndDecayWhileTheGateStaysOn)
{
    Rig<Noise> rig(44100, 512);
    rig.module().noise.state = 99;
    // Attack runs from 0 to 0.1 s, hold to 0.3 s and decay to 0.4 s, so the 0.045 window straddles
    // mid-attack, 0.2 sits in the hold, and both later windows must be silent although the gate
    // stays on for the whole second.
    rig.load("Density 44100 FilterType 0 EnvType 1 Delay 0 A 0.1 H 0.2 D 0.1 }");
    const std::vector<float> out = render(rig, 44100);
    EXPECT_NEAR(windowRms(out, 0.045), 0.5 * kUniformRms, 0.08 * kUniformRms);
    EXPECT_NEAR(windowRms(out, 0.2), kUniformRms, 0.1 * kUniformRms);
    EXPECT_LT(windowRms(out, 0.45), 1e-6);
    EXPECT_LT(windowRms(out, 0.9), 1e-6);
}

TEST(NoiseEnvelopes, ModulatorsOfTheTimesChangeTheSegmentsLikeTheParameters)
{
    Rig<Noise> rig(44100, 64);
    // An auto-modulator value v scales a time by 2 to the power v; from the 0.2 s defaults this
    // gives attack 0.4, decay 0.1 and release 0.8.
    rig.event(Noise::kAttack + kAutoModulatorIdOffset, 1.0f);   // A · 2
    rig.event(Noise::kDecay + kAutoModulatorIdOffset, -1.0f);   // D / 2
    rig.event(Noise::kRelease + kAutoModulatorIdOffset, 2.0f);  // R · 4
    Noise& m = rig.module();
    // Each family keeps its own segment list, so each modulated time is checked in every list
    // where it appears: attack at index 1, decay at 3 in the one-shot list and 2 in the sustaining
    // control list, release at 3 in the sustaining audio list.
    EXPECT_FLOAT_EQ(m.sustainingAudio.segments[1].time, 0.4f);
    EXPECT_FLOAT_EQ(m.oneShotAudio.segments[1].time, 0.4f);
    EXPECT_FLOAT_EQ(m.oneShotAudio.segments[3].time, 0.1f);
    EXPECT_FLOAT_EQ(m.sustainingControl.segments[2].time, 0.1f);
    EXPECT_FLOAT_EQ(m.sustainingAudio.segments[3].time, 0.8f);
}

// --- Filters ---

// The response at f of a section set by RampedBiquad's formulas, in double precision.
std::complex<double> section(char kind, double fc, double q, double f)
{
    // The angular cutoff is clamped and Q capped at 100 before the coefficients are formed; the
    // last case of the cutoff test relies on that upper limit.
    double w = fc * 6.2831855 / kRate;
    w = std::clamp(w, 0.0018849557, 2.8274333);
    q = std::min(q, 100.0);
    const double c = std::cos(w);
    const double s = std::sin(w);
    const double alpha = s / (2.0 * q);
    double b0 = 0, b1 = 0, b2 = 0;
    switch (kind) {
    case 'l': b0 = (1 - c) / 2; b1 = 1 - c; b2 = b0; break;
    case 'h': b0 = (1 + c) / 2; b1 = -(1 + c); b2 = b0; break;
    default: b0 = s / 2; b1 = 0; b2 = -s / 2; break;
    }
    // The transfer function is evaluated at z = e^(i·2πf/rate); z1 and z2 stand for z^-1 and z^-2.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / kRate);
    const std::complex<double> z2 = z1 * z1;
    return (b0 + b1 * z1 + b2 * z2) / ((1 + alpha) - 2 * c * z1 + (1 - alpha) * z2);
}

// The gain of the module's filter section for a sine at f, measured over whole periods once the
// filter has settled.
double measuredGain(Noise& m, double f)
{
    // One second lets the ramps and the filter state settle. The next second holds a whole number
    // of periods for every test frequency, which are whole hertz, so the ratio of summed squares
    // is the gain without partial-cycle error.
    const int settle = 44100;
    const int count = 44100;
    double sumIn = 0.0;
    double sumOut = 0.0;
    for (int i = 0; i < settle + count; ++i) {
        const double x = std::sin(2.0 * M_PI * f * i / kRate);
        const double y = m.filter(static_cast<float>(x));
        if (i >= settle) {
            sumIn += x * x;
            sumOut += static_cast<double>(y) * y;
        }
    }
    return std::sqrt(sumOut / sumIn);
}

struct FilterCase {
    const char* name;
    const char* text;
    std::function<std::complex<double>(double)> response;
};

void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<FilterCase>& filterCases()
{
    // The module runs two identical sections in series, and each expected section uses the square
    // root of FilterQ, here 2 for FilterQ 4.
    const double qs = std::sqrt(4.0);
    // Two same-kind sections in series give each expected response as the square of one section.
    static const std::vector<FilterCase> cases = {
        {"LowPass", "FilterType 1 FilterCutoff 1000 FilterQ 4",
         [qs](double f) { return section('l', 1000, qs, f) * section('l', 1000, qs, f); }},
        {"HighPass", "FilterType 2 FilterCutoff 1000 FilterQ 4",
         [qs](double f) { return section('h', 1000, qs, f) * section('h', 1000, qs, f); }},
        {"BandPass", "FilterType 3 FilterCutoff 1000 FilterQ 4",
         [qs](double f) { return section('b', 1000, qs, f) * section('b', 1000, qs, f); }},
        {"Band", "FilterType 4 FilterCutoff 1000 FilterWidth 1",
         [](double f) { return section('l', 2000, 0.70711, f) * section('h', 500, 0.70711, f); }},
        {"BandOfNegativeWidth", "FilterType 4 FilterCutoff 1000 FilterWidth_auto_modulator -3",
         [](double f) { return section('l', 1000, 0.70711, f) * section('h', 1000, 0.70711, f); }},
        {"PassThrough", "FilterType 0", [](double) { return std::complex<double>(1.0); }},
        {"TypeFiveAndAHalfPassesThrough", "FilterType 5.5", [](double) { return std::complex<double>(1.0); }},
        {"Bank", "FilterType 5 FilterBankAmp3 0.5 FilterBankAmp9 2",
         [](double f) {
             static const double centre[10] = {100, 160, 260, 410, 660, 1100, 1700, 2700, 4400, 7000};
             std::complex<double> sum = 0.0;
             for (int b = 0; b < 10; ++b) {
                 // The lowest band is a low-pass and the highest a high-pass; the eight between
                 // are band-passes.
                 const char kind = b == 0 ? 'l' : (b == 9 ? 'h' : 'b');
                 // FilterBankAmp3 and FilterBankAmp9 are counted from 1, so they set bands 2 and 8
                 // here; band 0 is expected at four times its level.
                 const double level = (b == 0 ? 4.0 : 1.0) * (b == 2 ? 0.5 : (b == 8 ? 2.0 : 1.0));
                 const std::complex<double> h = section(kind, centre[b], 0.707, f);
                 sum += level * h * h;
             }
             return sum;
         }},
    };
    return cases;
}

class NoiseFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(NoiseFilter, GainFollowsItsFormula)
{
    const FilterCase& c = GetParam();
    Rig<Noise> rig(44100, 64);
    rig.load(std::string(c.text) + " }");
    Noise& m = rig.module();
    // The final argument and the snap put every coefficient and bank level at its target, so ramps
    // still moving cannot bias the measured gain.
    m.updateFilter(0.0f, 0.0f, 0.0f, 0.0f, true);
    for (std::size_t b = 0; b < m.bankLevels.size(); ++b)
        m.bankLevels[b].smoother.snap();
    for (double f : {90.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 9000.0}) {
        const double expected = std::abs(c.response(f));
        // The tolerance is 1 % of the expected gain, with 1e-5 added for frequencies where the
        // formula gives almost nothing.
        EXPECT_NEAR(measuredGain(m, f), expected, 0.01 * expected + 1e-5) << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Types, NoiseFilter, ::testing::ValuesIn(filterCases()),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(NoiseFilterCutoff, ModulationSourcesMoveTheCutoffByOctavesAndTheLimitHolds)
{
    struct Case {
        const char* text;
        float pitch, velocity, envelope, lfo;
        float cutoff;
    };
    // Each source moves the 1000 Hz cutoff by depth times value octaves: env 1 gives 2000,
    // velocity 0.5 with depth 2 also one octave, LFO -1 one octave down to 500. A depth of 40
    // would go far above, so the cutoff is expected to stop at 0.46 of the sample rate.
    const Case cases[] = {
        {"FilterEnvMod 1", 0, 0, 1, 0, 2000.0f},
        {"FilterPitchMod 1", 1, 0, 0, 0, 2000.0f},
        {"FilterVelMod 2", 0, 0.5f, 0, 0, 2000.0f},
        {"FilterLfoMod 1", 0, 0, 0, -1, 500.0f},
        {"FilterLfoMod_auto_modulator 1", 0, 0, 0, 1, 2000.0f},
        {"FilterCutoff_auto_modulator -1", 0, 0, 0, 0, 500.0f},
        {"FilterEnvMod 40", 0, 0, 1, 0, 0.46f * 44100.0f},
    };
    for (const Case& c : cases) {
        Rig<Noise> rig(44100, 64);
        rig.load(std::string("FilterType 1 FilterCutoff 1000 FilterQ 2 ") + c.text + " }");
        Noise& m = rig.module();
        m.updateFilter(c.pitch, c.velocity, c.envelope, c.lfo, true);
        RampedBiquad expected;
        expected.init(44100.0f);
        // FilterQ 2 in the record becomes Q sqrt(2) for each section, so the reference is built
        // with the same value.
        expected.setLowPass(c.cutoff, std::sqrt(2.0f), true);
        for (int k = 0; k < RampedBiquad::kCoefficientCount; ++k) {
            // Targets are compared exactly, so the module must derive both sections' coefficients
            // by the same arithmetic as a plain RampedBiquad.
            EXPECT_EQ(m.s1.ramps[k].target, expected.ramps[k].target) << c.text << " coefficient " << k;
            EXPECT_EQ(m.s2.ramps[k].target, expected.ramps[k].target) << c.text << " coefficient " << k;
        }
    }
}

// --- Volume ---

struct VolumeCase {
    const char* name;
    const char* text;
    float pitch, velocity, lfo;
    double factor;
};

void PrintTo(const VolumeCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoiseVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(NoiseVolume, ScalesTheNoiseByTwoToTheModulation)
{
    const VolumeCase& c = GetParam();
    Feed feed;
    feed.pitch = c.pitch;
    feed.velocity = c.velocity;
    feed.lfo = c.lfo;
    // Both rigs share the seed and the feed, so sample by sample the only difference is the volume
    // factor.
    Rig<Noise> plain(44100, 256);
    steady(plain, "Volume 0.25");
    Rig<Noise> modulated(44100, 256);
    steady(modulated, std::string("Volume 0.25 ") + c.text);
    const std::vector<float> a = render(plain, 4000, feed);
    const std::vector<float> b = render(modulated, 4000, feed);
    for (std::size_t i = 200; i < a.size(); ++i)
        ASSERT_NEAR(b[i], a[i] * c.factor, 1e-5 * std::fabs(a[i] * c.factor) + 1e-12) << i;
}

// Expected factors are 2 to the power depth times source, e.g. pitch -2 at depth 1 gives 0.25. An
// LFO depth of 9 is expected to stop at 4, giving 16. Volume 3 stops at 1, four times the plain
// 0.25.
INSTANTIATE_TEST_SUITE_P(Sources, NoiseVolume,
                         ::testing::Values(VolumeCase{"Pitch", "VolumePitchMod 1", 1.0f, 0.0f, 0.0f, 2.0},
                                           VolumeCase{"PitchDown", "VolumePitchMod 1", -2.0f, 0.0f, 0.0f, 0.25},
                                           VolumeCase{"Velocity", "VolumeVelMod 2", 0.0f, 0.5f, 0.0f, 2.0},
                                           VolumeCase{"Lfo", "VolumeLfoMod 1", 0.0f, 0.0f, 1.0f, 2.0},
                                           VolumeCase{"LfoDepthLimitedToFour", "VolumeLfoMod 9", 0.0f, 0.0f, 1.0f,
                                                      16.0},
                                           VolumeCase{"VolumeAboveOneIsOne", "Volume 3", 0.0f, 0.0f, 0.0f, 4.0}),
                         [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

TEST(NoiseVolume, ARepeatedStrikeOnTheSamePitchKeepsThePreviousLevel)
{
    Rig<Noise> rig(44100, 256);
    // A two-second release keeps the first strike sounding when the second strike starts.
    steady(rig, "Density 44100 VolumeVelMod 1 R 2");
    Feed first;
    first.velocity = 1.0f;
    // The first gate closes at 0.1 s; the second feed keeps the gate on from sample 8820, so the
    // second strike starts there at the same pitch.
    first.gate = [](long t) { return t < 4410 ? 1.0f : 0.0f; };
    const std::vector<float> before = render(rig, 8820, first);
    Feed second;
    second.velocity = 0.0f;  // half the gain of the first strike
    const std::vector<float> after = render(rig, 4410, second, 8820);
    // The last 10 ms before the second strike are compared with 10 to 20 ms after it starts.
    const double previous = test_support::rms(before, 8820 - 441, 8820);
    const double now = test_support::rms(after, 441, 882);
    // The second strike has half the velocity gain, so the module must raise its level factor
    // above 1.5 to keep the level within 15 %.
    EXPECT_GT(rig.module().levelFactor, 1.5f);
    EXPECT_NEAR(now, previous, 0.15 * previous);
}

// --- Audio input ---

TEST(NoiseAudioInput, SwitchedOffTheOutputIsTheInputTimesMixVolumeExactly)
{
    Rig<Noise> rig(44100, 256);
    // With the module switched off the noise path is expected to add nothing, so equality is exact
    // rather than near.
    rig.load("OnOff 0 MixVolume 0.5 }");
    Feed feed;
    feed.audio = [](long t) { return static_cast<float>(std::sin(0.01 * t)); };
    const std::vector<float> out = render(rig, 2000, feed);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], feed.audio(static_cast<long>(i)) * 0.5f) << i;
}

TEST(NoiseAudioInput, IsMixedIntoTheNoise)
{
    Feed feed;
    feed.audio = [](long t) { return static_cast<float>(0.3 * std::sin(0.02 * t)); };
    Rig<Noise> silent(44100, 256);
    steady(silent, "Volume 0 MixVolume 2");
    const std::vector<float> out = render(silent, 2000, feed);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 1e-22f + 2.0f * feed.audio(static_cast<long>(i))) << i;

    Rig<Noise> plain(44100, 256);
    steady(plain, "Density 44100");
    Rig<Noise> mixed(44100, 256);
    steady(mixed, "Density 44100 MixVolume 0.5");
    // The plain and mixed rigs share the seed, so their noise is identical and the mixed output
    // must equal it plus half the input.
    const std::vector<float> noise = render(plain, 2000, Feed{});
    Feed withAudio = feed;
    const std::vector<float> both = render(mixed, 2000, withAudio);
    for (std::size_t i = 0; i < noise.size(); ++i)
        ASSERT_NEAR(both[i], noise[i] + 0.5f * feed.audio(static_cast<long>(i)), 1e-6f) << i;
}


// The whole module through a fixed run of notes, settings and modulation at two rates: the
// fingerprints hold the output bit for bit.
TEST(MalletNoiseFingerprint, AFixedRunGivesTheSameOutputBitForBit)
{
    // The seed fixes the noise, so any change in the output at either rate changes the
    // fingerprint.
    const auto seeded = [](Noise& m) { m.noise.state = 12345u; };
    EXPECT_EQ(noise_source_scenario::render<Noise>(44100, seeded), 1286705511525771742ull) << "44.1 kHz";
    EXPECT_EQ(noise_source_scenario::render<Noise>(96000, seeded), 10580480865646494089ull) << "96 kHz";
}

} // namespace
