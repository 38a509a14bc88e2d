// The equalisers: responses measured by FFT against the cookbook filters (DC, Nyquist, centre and
// the shapes in between), glides on live changes against immediate loads, the frequency readout,
// bypass, and what each module's own layout adds. effect_eq_3, which no script creates by name,
// also runs the module checklist here.

#include "filter_signals.h"
#include "tests/support/signals.h"

#include "modules/module_types.h"
#include "modules/filters/band_equalisers.h"
#include "engine/module.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <complex>
#include <limits>
#include <locale>
#include <ostream>
#include <string>
#include <vector>

namespace {

using class_module_test::Rig;
using filter_test::impulseResponse;
using filter_test::noise;
using Complex = std::complex<double>;

// --- Cookbook sections in double precision, evaluated on the unit circle ---

struct Section {
    // Numerator taps b0, b1, b2 multiply z^0, z^-1 and z^-2, and the denominator taps a0, a1, a2
    // do the same. Nothing divides them by a0, which leaves the ratio that `at` returns unchanged.
    double b[3];
    double a[3];
    Complex at(double frequency, double rate) const
    {
        // This is z^-1 on the unit circle. At DC it is 1, and at Nyquist (frequency = rate / 2) it
        // is -1, so the edge gains reduce to sums of the taps.
        const Complex z1 = std::polar(1.0, -2.0 * M_PI * frequency / rate);
        // H(e^jw) as a plain ratio of the two quadratics in z^-1. Because every tap is a double,
        // the expected curve carries none of the single-precision error of the module under test.
        return (b[0] + b[1] * z1 + b[2] * z1 * z1) / (a[0] + a[1] * z1 + a[2] * z1 * z1);
    }
};

// Cookbook shapes only. The ChannelEq cases map each module type number onto one of these.
enum Kind { kLow, kBand, kHigh, kPeak, kLowShelf, kHighShelf };

// Builds one second-order section in double precision. `decibels` enters only through `a`, so the
// low-pass, band-pass and high-pass ignore it.
Section cookbook(Kind kind, double f, double q, double rate, double decibels = 0.0)
{
    const double w = 2.0 * M_PI * f / rate;
    const double c = std::cos(w);
    const double s = std::sin(w);
    // For example, f = 1000, rate = 48000 and q = 2 give w ≈ 0.1309, s ≈ 0.1305 and alpha ≈
    // 0.0326.
    const double alpha = s / (2.0 * q);
    // This is the square root of the linear gain. For +12 dB, a ≈ 1.995, and the peak and shelves
    // reach a² ≈ 3.98, which is 10^(12/20).
    const double a = std::pow(10.0, decibels / 40.0);
    // The shelf slope term, equal to 2·sqrt(a)·alpha, so q also sets how steep the shelves are.
    const double beta = std::sqrt(a) * s / q;
    switch (kind) {
    // Evaluated at DC (z^-1 = 1), the numerator sums to 2(1 - c) and so does the denominator,
    // which gives a gain of 1. At Nyquist the numerator sums to 0.
    case kLow: return {{(1 - c) / 2, 1 - c, (1 - c) / 2}, {1 + alpha, -2 * c, 1 - alpha}};
    // The constant-skirt band-pass: b0 = s/2 = q·alpha, so the gain at the centre frequency is q
    // rather than 1.
    case kBand: return {{s / 2, 0, -s / 2}, {1 + alpha, -2 * c, 1 - alpha}};
    // At DC the numerator sums to (1+c)/2 - (1+c) + (1+c)/2 = 0, so DC is fully stopped.
    case kHigh: return {{(1 + c) / 2, -(1 + c), (1 + c) / 2}, {1 + alpha, -2 * c, 1 - alpha}};
    // At DC both sums are 2 - 2c, so the gain there is 1. At the centre frequency the gain is a²,
    // the requested decibels.
    case kPeak: return {{1 + alpha * a, -2 * c, 1 - alpha * a}, {1 + alpha / a, -2 * c, 1 - alpha / a}};
    case kLowShelf:
        // At DC the ratio reduces to a², so the full shelf gain appears at 0 Hz and unity at
        // Nyquist.
        return {{a * ((a + 1) - (a - 1) * c + beta), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - beta)},
                {(a + 1) + (a - 1) * c + beta, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - beta}};
    // The mirror of the low shelf: unity at DC and a² at Nyquist.
    case kHighShelf:
        return {{a * ((a + 1) + (a - 1) * c + beta), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - beta)},
                {(a + 1) - (a - 1) * c + beta, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - beta}};
    }
    return {};
}

// Compares a measured spectrum with the product of sections wherever the expected gain is above
// -50 dB (below it single-precision coefficients set the floor); returns how many bins were
// compared.
int expectMatches(const std::vector<double>& measured, const std::vector<Section>& sections, double rate,
                  std::size_t n, double toleranceDb = 0.05)
{
    // Counts only the bins that actually reached EXPECT_NEAR, so a caller can require enough
    // coverage.
    int compared = 0;
    // Steps by 3 bins up to bin 300, then by 41. For n = 16384 that gives bins 0..300 (101 of
    // them, about 0–880 Hz at 48 kHz), then about 192 more up to n / 2.
    for (std::size_t bin = 0; bin <= n / 2; bin += (bin < 300 ? 3 : 41)) {
        // Bin centre in hertz: bin 3 of 16384 at 48000 Hz is about 8.79 Hz.
        const double at = static_cast<double>(bin) * rate / static_cast<double>(n);
        Complex h = 1.0;
        for (const Section& s : sections)
            h *= s.at(at, rate);
        // A magnitude of 3e-3 is about -50.5 dB. This is the threshold that skips deep stop bands.
        if (std::abs(h) < 3e-3)
            continue;
        ++compared;
        // The comparison is in decibels, so a 0.05 dB tolerance is a relative error of about 0.6%
        // at any level. On failure the bin's frequency is printed.
        EXPECT_NEAR(test_support::decibels(measured[bin]), test_support::decibels(std::abs(h)), toleranceDb) << at << " Hz";
    }
    return compared;
}

// ===================================================================== EqBand

struct BandCase {
    // Used only for printing and for the test's instance name.
    const char* name;
    // The module's `type` value as written in its text. The cases pair 0 with the low shelf, 1
    // peak, 2 high shelf, 3 low-pass, 4 band-pass and 5 high-pass.
    int type;
    // The `order` value as an index, not a pole count. For example, the low-pass cases use 1 for 2
    // poles, 3 for 4 and 5 for 8.
    int order;
    float frequency;
    float q;
    // Whole decibels, so std::to_string writes no fraction for it.
    int decibels;
    // The cascade the measured response must equal, multiplied section by section.
    std::vector<Section> expected;
};

// Makes gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const BandCase& c, std::ostream* os)
{
    *os << c.name;
}

// Matches the 48000 Hz rate of every Rig these cases are measured with.
constexpr double kRate = 48000.0;

// Models a cascade of identical sections, each one a copy of `s`.
std::vector<Section> repeated(const Section& s, int count)
{
    return std::vector<Section>(static_cast<std::size_t>(count), s);
}

// Q is shared across the sections as a root: Q 4 over two sections runs each at 2, Q 19 over four
// at 19^(1/4) ≈ 2.088, and Q 8 over three at 2. The peak with order 5 still expects a single
// section.
const BandCase kBandCases[] = {
    {"PeakPlus12", 1, 1, 1000.0f, 2.0f, 12, {cookbook(kPeak, 1000, 2, kRate, 12)}},
    {"PeakMinus18Order8StillOneSection", 1, 5, 3000.0f, 0.5f, -18, {cookbook(kPeak, 3000, 0.5, kRate, -18)}},
    {"LowShelfOrder2", 0, 1, 300.0f, 0.707f, 9, {cookbook(kLowShelf, 300, 0.707, kRate, 9)}},
    {"HighShelfOrder4", 2, 3, 5000.0f, 1.0f, -7, {cookbook(kHighShelf, 5000, 1.0, kRate, -7)}},
    {"Lowpass2", 3, 1, 2000.0f, 0.707f, 0, {cookbook(kLow, 2000, 0.707, kRate)}},
    {"Lowpass4EachSectionAtRootQ", 3, 3, 2000.0f, 4.0f, 0, repeated(cookbook(kLow, 2000, 2.0, kRate), 2)},
    {"Lowpass8Q19", 3, 5, 1500.0f, 19.0f, 0, repeated(cookbook(kLow, 1500, std::pow(19.0, 0.25), kRate), 4)},
    {"Bandpass3TwoSectionsAtRootQ", 4, 2, 1000.0f, 9.0f, 0, repeated(cookbook(kBand, 1000, 3.0, kRate), 2)},
    {"Bandpass1OneSection", 4, 0, 700.0f, 2.0f, 0, {cookbook(kBand, 700, 2.0, kRate)}},
    {"Highpass6ThreeSectionsAtCubeRootQ", 5, 4, 400.0f, 8.0f, 0,
     repeated(cookbook(kHigh, 400, std::pow(8.0, 1.0 / 3.0), kRate), 3)},
};

class EqBandResponse : public ::testing::TestWithParam<BandCase> {};

TEST_P(EqBandResponse, MatchesTheCookbookSectionsItCascades)
{
    // The parameter is a reference owned by gtest for the test's lifetime.
    const BandCase& c = GetParam();
    constexpr std::size_t kN = 16384;
    Rig<EqBand> rig(48000, 512);
    // The text looks like "type 1 order 1 freq_coarse 1000.000000 q 2.000000 dbgain 12 }".
    // std::to_string writes floats with six decimals, and the closing brace ends the loaded text.
    rig.load("type " + std::to_string(c.type) + " order " + std::to_string(c.order) + " freq_coarse " +
             std::to_string(c.frequency) + " q " + std::to_string(c.q) + " dbgain " + std::to_string(c.decibels) +
             " }");
    // 16384 frames in blocks of 512 give 32 blocks. The response must have decayed by then for the
    // FFT to stand for the filter.
    const std::vector<double> measured = test_support::magnitudes(impulseResponse(rig, kN, 512), kN);
    // Requires more than 60 bins above -50 dB, so a response that is almost entirely stop band
    // cannot pass vacuously.
    EXPECT_GT(expectMatches(measured, c.expected, kRate, kN), 60);
}

// Names each instance after BandCase::name, e.g.
// Shapes/EqBandResponse.MatchesTheCookbookSectionsItCascades/PeakPlus12.
INSTANTIATE_TEST_SUITE_P(Shapes, EqBandResponse, ::testing::ValuesIn(kBandCases),
                         [](const ::testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

// Gain at DC and at Nyquist of the module's impulse response.
template <typename Module>
std::pair<double, double> edgeGains(Rig<Module>& rig)
{
    // 8192 frames, in blocks of 512, is long enough for these shelves to settle.
    constexpr std::size_t kN = 8192;
    const std::vector<double> m = test_support::magnitudes(impulseResponse(rig, kN, 512), kN);
    // Bin 0 is DC and bin kN / 2 is Nyquist.
    return {m[0], m[kN / 2]};
}

TEST(EqBand, FirstOrderShelvesReachTheirGainAtTheEdges)
{
    // -18 dB as amplitude: 10^(-18/20) = 10^-0.9 ≈ 0.1259.
    const double g = std::pow(10.0, -0.9);
    Rig<EqBand> low(48000, 512);
    // Order 0 with a shelf type gives a first-order shelf whose full gain lands exactly at DC. No
    // frequency is given, so the default applies.
    low.load("type 0 order 0 dbgain -18 }");
    const auto [lowDc, lowNyquist] = edgeGains(low);
    EXPECT_NEAR(lowDc, g, 1e-4);
    EXPECT_NEAR(lowNyquist, 1.0, 1e-4);
    Rig<EqBand> high(48000, 512);
    // The high shelf mirrors it: full gain at Nyquist and unity at DC.
    high.load("type 2 order 0 dbgain -18 }");
    const auto [highDc, highNyquist] = edgeGains(high);
    EXPECT_NEAR(highDc, 1.0, 1e-4);
    EXPECT_NEAR(highNyquist, g, 1e-4);
}

TEST(EqBand, AFirstOrderLowpassStopsAt7000HzWhileTheHighpassHasNoCeiling)
{
    // Each call gets a fresh Rig, so the two renders compare cutoffs only, with no shared memory.
    auto render = [](const char* text) {
        Rig<EqBand> rig(48000, 512);
        rig.load(text);
        return impulseResponse(rig, 1024, 512);
    };
    // Identical outputs for 12000 and 7000 Hz mean the one-pole low-pass holds any higher cutoff
    // at 7000.
    EXPECT_EQ(render("type 3 order 0 freq_coarse 12000 }"), render("type 3 order 0 freq_coarse 7000 }"));
    // The one-pole high-pass keeps 12000 apart from 7000, so it has no such ceiling.
    EXPECT_NE(render("type 5 order 0 freq_coarse 12000 }"), render("type 5 order 0 freq_coarse 7000 }"));
    // The one-pole low-pass passes DC whole.
    Rig<EqBand> rig(48000, 512);
    rig.load("type 3 order 0 freq_coarse 500 }");
    // A gain of 1 at bin 0 within 1e-4.
    EXPECT_NEAR(edgeGains(rig).first, 1.0, 1e-4);
}

TEST(EqBand, ShowsItsFrequencyTruncatedToWholeHertz)
{
    Rig<EqBand> rig(44100, 64);
    // The default band frequency reads as 1000 Hz before any load.
    EXPECT_EQ(rig.module().readout.value, "1000 Hz");
    // The fine control scales the coarse one: 1000 × 1.0299 = 1029.9, truncated to 1029 rather
    // than rounded to 1030.
    rig.event(EqBand::kFreqFineId, 1.0299f);
    EXPECT_EQ(rig.module().readout.value, "1029 Hz");
    // A load sets both values together, and a fine value of 1 leaves 250 unchanged.
    rig.load("freq_coarse 250 freq_fine 1 }");
    EXPECT_EQ(rig.module().readout.value, "250 Hz");
    // The on/off switch recomputes nothing.
    rig.module().readout.value = "untouched";
    rig.event(EqBand::kOnOffId, 0.0f);
    EXPECT_EQ(rig.module().readout.value, "untouched");
    // The readout is not state: it is neither written nor read.
    EXPECT_EQ(rig.text().find("Hz"), std::string::npos);
}

TEST(EqBand, ALiveQChangeGlidesOverAFortiethOfASecondAndALoadedOneAppliesAtOnce)
{
    // 44100 / 40 = 1102.5, truncated to 1102. That is the glide length, and also the block length,
    // so one block is one glide.
    Rig<EqBand> rig(44100, 1102);
    // A steady input gives the section nonzero memories, so the check below can see that a glide
    // keeps them.
    rig.fill({0.5f});
    rig.run(1102);
    // A reference, so every later check reads the section's live state.
    const RampedBiquad& s = rig.module().sections[0];
    // Coefficient a0 depends on Q through alpha, so it is the one that should glide.
    const float before = s.ramps[RampedBiquad::kA0].current;
    // A live Q change sets targets only. The current value stays where it was until samples run.
    rig.event(EqBand::kQId, 4.0f);
    EXPECT_EQ(s.ramps[RampedBiquad::kA0].current, before);
    EXPECT_EQ(s.ramps[RampedBiquad::kA0].stepsLeft, 1102);
    EXPECT_EQ(s.ramps[RampedBiquad::kB1].stepsLeft, 0);  // -2c does not depend on Q
    EXPECT_NE(s.x1, 0.0f);
    // After 1101 of 1102 steps the glide is still running.
    rig.run(1101);
    EXPECT_TRUE(s.isGliding());
    // The final step ends the glide exactly on its length.
    rig.run(1);
    EXPECT_FALSE(s.isGliding());

    // A loaded Q jumps straight to the new coefficients and clears both memories, unlike the live
    // event above.
    rig.load("q 0.5 }");
    EXPECT_FALSE(s.isGliding());
    EXPECT_EQ(s.x1, 0.0f);
    EXPECT_EQ(s.y1, 0.0f);
    // A live change of type or order applies at once too.
    rig.run(64);
    // The order changes the number of sections, so it is applied at once instead of gliding.
    rig.event(EqBand::kOrderId, 3.0f);
    EXPECT_FALSE(s.isGliding());
}

TEST(EqBand, OffPassesTheInputAndKeepsTheBandAsItWas)
{
    // Noise on input 1 for a full block, so a bitwise comparison of output and input is
    // meaningful.
    Rig<EqBand> rig(44100, 256);
    for (int i = 0; i < 256; ++i)
        rig.input(1)[i] = noise(i);
    // +12 dB, so the band would visibly change the signal if it were still acting.
    rig.load("dbgain 12 }");
    rig.run(256);
    // A copy, not a reference, so the later comparison sees the state from before the off block.
    const RampedBiquad kept = rig.module().sections[0];
    rig.event(EqBand::kOnOffId, 0.0f);
    rig.run(256);
    // Bitwise equality: while off, the samples are copied, not filtered at unity.
    EXPECT_EQ(rig.output(1), rig.input(1));
    // The section's memory did not advance during the off block, so switching back on resumes from
    // it.
    EXPECT_EQ(rig.module().sections[0].x1, kept.x1);
}

// ===================================================================== MagicEq

TEST(MagicEq, CutsActOnTheLowShelfOnlyAndBoostsRaiseBoth)
{
    // The same edge gains are expected for order 0 and order 1.
    for (const char* order : {"0", "1"}) {
        SCOPED_TRACE(std::string("order ") + order);
        Rig<MagicEq> cut(48000, 512);
        cut.load(std::string("dbgain -6 order ") + order + " }");
        const auto [cutDc, cutNyquist] = edgeGains(cut);
        // -6 dB is 10^-0.3 ≈ 0.501 at DC, while Nyquist stays at 1: the cut reaches only the low
        // shelf.
        EXPECT_NEAR(cutDc, std::pow(10.0, -0.3), 1e-3);
        EXPECT_NEAR(cutNyquist, 1.0, 1e-3);
        Rig<MagicEq> boost(48000, 512);
        boost.load(std::string("dbgain 12 order ") + order + " }");
        const auto [boostDc, boostNyquist] = edgeGains(boost);
        // +12 dB is 10^0.6 ≈ 3.98 at both edges, so a boost lifts the high end as well. The looser
        // 4e-3 tolerance allows for this.
        EXPECT_NEAR(boostDc, std::pow(10.0, 0.6), 4e-3);
        EXPECT_NEAR(boostNyquist, std::pow(10.0, 0.6), 4e-3);
    }
}

TEST(MagicEq, LiveGainChangesGlideOnceAtTheNextBlockAndOrderChangesApplyAtOnce)
{
    Rig<MagicEq> rig(44100, 64);
    // The reference module loads 6 dB directly. The single frame it runs gives it coefficients to
    // compare against.
    Rig<MagicEq> six(44100, 64);
    six.load("dbgain 6 }");
    six.run(1);
    rig.run(64);
    // Two live gain events arrive before the next block. Only the last one, 6, should take effect.
    rig.event(MagicEq::kGainId, 3.0f);
    rig.event(MagicEq::kGainId, 6.0f);
    // The events only mark an update as pending. The coefficients are recomputed when the next
    // block starts.
    EXPECT_TRUE(rig.module().pending);
    rig.run(1);
    const RampedBiquad& s1 = rig.module().lowShelfSection;
    // The glide is 30 steps long and one frame has run, so 29 remain.
    EXPECT_EQ(s1.ramps[RampedBiquad::kB0].stepsLeft, 29);
    // The target equals the one reached by loading 6 dB, so the intermediate 3 dB never took
    // effect.
    EXPECT_EQ(s1.ramps[RampedBiquad::kB0].target, six.module().lowShelfSection.ramps[RampedBiquad::kB0].target);

    rig.run(64);
    // Order 0 makes the low shelf first order. Such a change is applied without gliding.
    rig.event(MagicEq::kOrderId, 0.0f);
    rig.run(1);
    EXPECT_FALSE(s1.isGliding());
    // A first-order section has no z^-2 term in its denominator, so a2 is exactly 0.
    EXPECT_EQ(s1.ramps[RampedBiquad::kA2].current, 0.0f);
}

TEST(MagicEq, OffPassesTheInputWhileStillTakingAPendingUpdate)
{
    Rig<MagicEq> rig(44100, 64);
    for (int i = 0; i < 64; ++i)
        rig.input(1)[i] = noise(i);
    // Off is set first, and then a gain change is queued while off.
    rig.event(MagicEq::kOnOffId, 0.0f);
    rig.event(MagicEq::kGainId, 6.0f);
    rig.run(64);
    // Input passes through bitwise while off.
    EXPECT_EQ(rig.output(1), rig.input(1));
    // Even while off, the block still consumes the pending update, so it is not left waiting for
    // the switch to come back on.
    EXPECT_FALSE(rig.module().pending);
}

// ===================================================================== PluckettEq

TEST(PluckettEq, TheMidPeakReachesItsGainAtItsFrequency)
{
    constexpr std::size_t kN = 65536;
    // With the rate equal to kN, each FFT bin is exactly 1 Hz, so m[1000] is the response at 1000
    // Hz.
    Rig<PluckettEq> rig(65536, 1024);  // one hertz per bin
    // mid_gain is a linear amplitude here: the peak is expected to be 5.8 times, not 5.8 dB.
    rig.load("mid_gain 5.8 mid_freq 1000 }");
    const std::vector<double> m = test_support::magnitudes(impulseResponse(rig, kN, 1024), kN);
    // The tolerance is 0.2% of the peak gain.
    EXPECT_NEAR(m[1000], 5.8, 5.8 * 2e-3);
    EXPECT_NEAR(m[kN / 2], 1.0, 1e-3);
}

TEST(PluckettEq, AtUnityGainsOnlyTheLowCutActs)
{
    constexpr std::size_t kN = 16384;
    Rig<PluckettEq> rig(48000, 512);
    // Sections 1 to 3 run at unity: the test pairs ramp i with ramp i + 3 and expects them to be
    // equal, so numerator and denominator cancel.
    for (int s = 1; s < 4; ++s)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rig.module().sections[s].ramps[i].current, rig.module().sections[s].ramps[i + 3].current)
                << "section " << s << " coefficient " << i;
    const std::vector<double> m = test_support::magnitudes(impulseResponse(rig, kN, 512), kN);
    // At 16 Hz the single-precision coefficients (1 - cos w is 1e-6) move the corner by a few
    // hundredths of a hertz: a looser match.
    EXPECT_GT(expectMatches(m, {cookbook(kHigh, 16, 0.7, kRate)}, kRate, kN, 0.2), 60);
}

TEST(PluckettEq, ALiveChangeGlidesOnlyTheSectionItDrives)
{
    Rig<PluckettEq> rig(44100, 64);
    // A live mid-frequency change affects section 2 only.
    rig.event(PluckettEq::kMidFreqId, 800.0f);
    EXPECT_FALSE(rig.module().sections[0].isGliding());
    EXPECT_FALSE(rig.module().sections[1].isGliding());
    EXPECT_TRUE(rig.module().sections[2].isGliding());
    EXPECT_FALSE(rig.module().sections[3].isGliding());
    // That section glides over 30 steps, the same length as MagicEq's.
    EXPECT_EQ(rig.module().sections[2].ramps[RampedBiquad::kA0].stepsLeft, 30);
}

TEST(PluckettEq, TheLowCutIsHeldAtFortyFivePercentOfTheRate)
{
    // A 2000 Hz rate keeps the numbers small: a low cut of 1000 Hz would be exactly Nyquist.
    Rig<PluckettEq> rig(2000, 64);
    // This is held at 0.45 × 2000 = 900 Hz.
    rig.load("low_cut 1000 }");
    RampedBiquad expected;
    // A standalone section built the same way gives the coefficients a 900 Hz cut should produce.
    expected.init(2000.0f);
    expected.setHighPass(900.0f, 0.7f, true);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(rig.module().sections[0].ramps[i].current, expected.ramps[i].current, 1e-6f) << i;
}

// ===================================================================== ChannelEq

template <typename F>
void fillStereo(Rig<ChannelEq>& rig, long start, F f)
{
    // The input length is taken from the rig, so the helper follows whatever block size the Rig
    // was made with.
    for (int i = 0; i < static_cast<int>(rig.input(1).size()); ++i) {
        rig.input(1)[i] = f(start + i);
        // The right channel is the negated noise shifted by 7 samples, so the two channels never
        // carry the same samples.
        rig.input(2)[i] = -f(start + i + 7);
    }
}

TEST(ChannelEq, AFreshModulePassesTheSignalUnchanged)
{
    Rig<ChannelEq> rig(44100, 256);
    // No band is on by default, so both channels pass unchanged, bit for bit.
    fillStereo(rig, 0, noise);
    rig.run(256);
    EXPECT_EQ(rig.output(1), rig.input(1));
    EXPECT_EQ(rig.output(2), rig.input(2));
}

TEST(ChannelEq, SwitchingABandOnCrossfadesOver100MillisecondsAndOffStopsIt)
{
    // 4410 frames is 100 ms at 44100 Hz. Making it the block length puts one whole fade in each
    // block.
    constexpr int kFade = 4410;
    Rig<ChannelEq> rig(44100, kFade);
    Rig<ChannelEq> wet(44100, kFade);
    // `wet` has band 1 on from the start, and `rig` loads the same band switched off. Both later
    // receive identical input.
    wet.load("on_1 1 type_1 2 gain_1 12 }");
    rig.load("type_1 2 gain_1 12 }");
    // A first block of silence: both bands are set up, and their memories stay at zero.
    rig.run(kFade);
    wet.run(kFade);
    fillStereo(rig, 0, noise);
    fillStereo(wet, 0, noise);
    // Parameter 0 is on_1. Turning it on live starts a fade rather than jumping.
    rig.event(0, 1.0f);  // on_1, live
    rig.run(kFade);
    wet.run(kFade);
    // The fade is linear in the frame index: at i = 2205, w = 0.5, which is half dry input and
    // half filtered output.
    for (int i : {0, 1000, 2205, 4000, kFade - 1}) {
        const float w = static_cast<float>(i) / kFade;
        const float x = rig.input(1)[i];
        // The filtered part matches the band that was always on, so the band runs at full state
        // while it fades in.
        EXPECT_NEAR(rig.output(1)[i], (1.0f - w) * x + w * wet.output(1)[i], 1e-4f) << i;
    }
    rig.run(kFade);
    wet.run(kFade);
    // Once the fade is over, the band's output equals the always-on reference bitwise.
    EXPECT_EQ(rig.output(2), wet.output(2));
    // Switching off fades out over the next block. The second block after it is fully dry.
    rig.event(0, 0.0f);
    rig.run(kFade);
    rig.run(kFade);
    EXPECT_EQ(rig.output(1), rig.input(1));
}

TEST(ChannelEq, ATypeOutsideZeroToFourLeavesTheBandInactive)
{
    // An out-of-range value, a negative one and a NaN parsed from text all leave the band
    // inactive.
    for (const char* type : {"5", "-1", "nan"}) {
        Rig<ChannelEq> rig(44100, 256);
        rig.load(std::string("on_2 1 gain_2 9 type_2 ") + type + " }");
        fillStereo(rig, 0, noise);
        rig.run(256);
        // Band 2 is on with 9 dB of gain, so any filtering would change the output.
        EXPECT_EQ(rig.output(1), rig.input(1)) << type;
    }
}

// Output 1 of a module loaded with `text`, over the noise.
std::vector<float> channelOutput(const std::string& text)
{
    // Each call builds a fresh module, so outputs compared across calls differ only by the loaded
    // text.
    Rig<ChannelEq> rig(44100, 1024);
    // The caller passes no closing brace; it is added here.
    rig.load(text + " }");
    fillStereo(rig, 0, noise);
    rig.run(1024);
    return rig.output(1);
}

TEST(ChannelEq, ModulationAddsOctavesOrDecibelsWithinTheRanges)
{
    const std::string peak = "on_3 1 type_3 2 ";
    // A modulator of 1 adds one octave, so the default freq_3 of 1000 Hz becomes 2000.
    EXPECT_EQ(channelOutput(peak + "freq_3_auto_modulator 1"), channelOutput(peak + "freq_3 2000"));
    // Five octaves above 1000 Hz would be 32000. The output matches 20000, the top of the range.
    EXPECT_EQ(channelOutput(peak + "freq_3_auto_modulator 5"), channelOutput(peak + "freq_3 20000"));
    // Q is modulated in octaves as well: 2 down one octave gives 1.
    EXPECT_EQ(channelOutput(peak + "q_3 2 q_3_auto_modulator -1"), channelOutput(peak + "q_3 1"));
    // Gain is modulated in decibels: 15 + 10 = 25 dB is held at 20.
    EXPECT_EQ(channelOutput(peak + "gain_3 15 gain_3_auto_modulator 10"), channelOutput(peak + "gain_3 20"));
    // A held on value between 0 and 1 filters fully.
    EXPECT_EQ(channelOutput("on_4 0.5 type_4 4 freq_4 3000"), channelOutput("on_4 1 type_4 4 freq_4 3000"));
}

struct ChannelBandCase {
    const char* name;
    int type;
    // The cookbook shape that the module's band type is expected to reproduce.
    Kind kind;
};

// Makes gtest print a failing parameter by name.
void PrintTo(const ChannelBandCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChannelEqResponse : public ::testing::TestWithParam<ChannelBandCase> {};

TEST_P(ChannelEqResponse, MatchesTheCookbookSectionOnBothChannels)
{
    constexpr std::size_t kN = 16384;
    Rig<ChannelEq> rig(48000, 512);
    // Band 2 at 2500 Hz, Q 3 and -9 dB. The high-pass and low-pass kinds ignore the gain, as
    // cookbook() does.
    rig.load("on_2 1 type_2 " + std::to_string(GetParam().type) + " freq_2 2500 q_2 3 gain_2 -9 }");
    std::vector<float> left;
    std::vector<float> right;
    for (std::size_t done = 0; done < kN; done += 512) {
        // The inputs are cleared every block, so only frame 0 of the first block carries the
        // impulse.
        std::fill(rig.input(1).begin(), rig.input(1).end(), 0.0f);
        std::fill(rig.input(2).begin(), rig.input(2).end(), 0.0f);
        if (done == 0)
            rig.input(1)[0] = rig.input(2)[0] = 1.0f;
        rig.run(512);
        left.insert(left.end(), rig.output(1).begin(), rig.output(1).end());
        right.insert(right.end(), rig.output(2).begin(), rig.output(2).end());
    }
    // Left and right must be identical, which means both channels run the same coefficients.
    EXPECT_EQ(left, right);
    EXPECT_GT(expectMatches(test_support::magnitudes(left, kN), {cookbook(GetParam().kind, 2500, 3, kRate, -9)}, kRate,
                            kN),
              60);
}

// The module's types are numbered 0 high-pass, 1 low shelf, 2 peak, 3 high shelf and 4 low-pass.
INSTANTIATE_TEST_SUITE_P(Types, ChannelEqResponse,
                         ::testing::Values(ChannelBandCase{"HighPass", 0, kHigh},
                                           ChannelBandCase{"LowShelf", 1, kLowShelf},
                                           ChannelBandCase{"Peak", 2, kPeak},
                                           ChannelBandCase{"HighShelf", 3, kHighShelf},
                                           ChannelBandCase{"LowPass", 4, kLow}),
                         [](const ::testing::TestParamInfo<ChannelBandCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ChannelEq, LiveFrequencyChangesGlideAndATypeChangeRestartsTheBand)
{
    Rig<ChannelEq> rig(44100, 64);
    rig.load("on_1 1 type_1 2 gain_1 6 }");
    rig.run(64);
    // Parameter 2 is freq_1.
    rig.event(2, 4000.0f);  // freq_1
    rig.run(64);
    const ChannelEqBand& band = rig.module().bands[0];
    EXPECT_NE(band.frequency.smoother.current, 4000.0f);
    // The frequency glides over 2205 frames, 50 ms at 44100 Hz, and 64 of them have run.
    EXPECT_EQ(band.frequency.smoother.remaining, 2205 - 64);
    // Parameter 1 is type_1. The existing comment states what is expected to follow.
    rig.event(1, 1.0f);  // type_1: the glides end and the memories start from zero
    EXPECT_TRUE(band.reinitialise);
    EXPECT_EQ(band.left1, 0.0f);
    rig.run(1);
    // The next frame starts at the glide's target, 4000, with no glide left.
    EXPECT_EQ(band.frequency.smoother.current, 4000.0f);
}

// ===================================================================== EffectEq3

module_record* createEffectEq3(const char* text)
{
    // Looked up by its type id, because scripts cannot create this type by name.
    const ModuleTypeRow* row = module_types::findById("effect_eq_3");
    // Returns null when the row is missing, so callers can assert on it.
    return row ? row->create(text) : nullptr;
}

TEST(EffectEq3, IsCreatedByItsAdapterUnderTheTypeNameAndNotRegisteredByName)
{
    const ModuleTypeRow* row = module_types::findById("effect_eq_3");
    ASSERT_NE(row, nullptr);
    // Neither described by the catalogue nor a custom type: only the graph that holds it creates it.
    EXPECT_EQ(row->catalogueKey, nullptr);
    EXPECT_FALSE(row->custom);
    // The creation text is rate, block length and instance name, as the checks below read them
    // back.
    module_record* record = createEffectEq3("44100 1024 ThreeBandEq");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "effect_eq_3");
    EXPECT_STREQ(record->instance_name, "ThreeBandEq");
    EXPECT_EQ(record->input_count, 1);
    EXPECT_EQ(record->output_count, 1);
    // Frees the record and whatever the module created.
    module_free_tree(record);
}

TEST(EffectEq3, AtUnityGainsPassesTheInput)
{
    // All gains at their defaults should leave the signal intact.
    Rig<EffectEq3> rig(44100, 512);
    for (int i = 0; i < 512; ++i)
        rig.input(1)[i] = noise(i);
    rig.run(512);
    for (int i = 0; i < 512; ++i)
        EXPECT_NEAR(rig.output(1)[i], rig.input(1)[i], 1e-5f) << i;
}

TEST(EffectEq3, EachBandReachesItsGainWhereItActs)
{
    constexpr std::size_t kN = 65536;
    Rig<EffectEq3> low(48000, 512);
    low.load("low_gain 10 }");
    const auto [lowDc, lowNyquist] = edgeGains(low);
    // low_gain is a linear factor: 10 at DC, while Nyquist stays at 1.
    EXPECT_NEAR(lowDc, 10.0, 1e-3);
    EXPECT_NEAR(lowNyquist, 1.0, 1e-3);
    Rig<EffectEq3> high(48000, 512);
    high.load("high_gain 10 }");
    const auto [highDc, highNyquist] = edgeGains(high);
    EXPECT_NEAR(highDc, 1.0, 1e-3);
    // The high band reaches 10 at Nyquist with a looser tolerance of 1e-2.
    EXPECT_NEAR(highNyquist, 10.0, 1e-2);
    // As in the Pluckett test, the rate equals kN, so each bin is 1 Hz.
    Rig<EffectEq3> mid(65536, 1024);  // one hertz per bin
    mid.load("mid_gain 10 }");
    const std::vector<double> m = test_support::magnitudes(impulseResponse(mid, kN, 1024), kN);
    // Reading bin 800 tests the mid band at 800 Hz.
    EXPECT_NEAR(m[800], 10.0, 0.02);
}

TEST(EffectEq3, ALiveChangeGlidesItsOwnSectionAndResetFinishesIt)
{
    Rig<EffectEq3> rig(44100, 64);
    // A live mid-gain change glides section 1 only.
    rig.event(EffectEq3::kMidGainId, 4.0f);
    EXPECT_FALSE(rig.module().sections[0].isGliding());
    EXPECT_TRUE(rig.module().sections[1].isGliding());
    EXPECT_FALSE(rig.module().sections[2].isGliding());
    // A constant input, so the glide and the memories both advance while frames run.
    rig.fill({1.0f});
    rig.run(10);
    // Reset jumps the glide to its end and clears the memories.
    rig.reset();
    EXPECT_FALSE(rig.module().sections[1].isGliding());
    EXPECT_EQ(rig.module().sections[1].x1, 0.0f);
}

// The module checklist for the type the family table cannot create by name.
TEST(EffectEq3, RendersAnyBlockLengthRoundTripsItsTextAndStaysFinite)
{
    std::vector<float> reference;
    // The first length, 1024, fills the reference. Every other length must reproduce it bitwise.
    for (int block : {1024, 1, 7, 64, 333, 1000}) {
        Rig<EffectEq3> rig(44100, block);
        rig.load("low_gain 3 mid_gain 0.2 high_gain 7 }");
        std::vector<float> out;
        for (int done = 0; done < 3000; done += block) {
            // The last block may be partial. For example, with 333 nine full blocks cover 2997
            // frames and a final block of 3 covers the rest.
            const int n = std::min(block, 3000 - done);
            for (int i = 0; i < n; ++i)
                rig.input(1)[i] = noise(done + i);
            rig.run(n);
            out.insert(out.end(), rig.output(1).begin(), rig.output(1).begin() + n);
        }
        if (reference.empty())
            reference = out;
        EXPECT_EQ(out, reference) << block;
    }

    // A locale whose decimal point is a comma, to show that the saved text does not depend on the
    // global locale.
    struct CommaDecimal : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // std::locale::global returns the previous locale, which is kept so it can be restored.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    Rig<EffectEq3> first(44100, 64);
    for (int id = 1; id <= 3; ++id)
        first.midiFloatEvent(id, 37.3f);
    const std::string written = first.text();
    Rig<EffectEq3> second(44100, 64);
    // The saved text is loaded back, with the closing brace added.
    second.load(written + "}");
    EXPECT_EQ(second.text(), written);
    // The text holds no comma even under this locale.
    EXPECT_EQ(written.find(','), std::string::npos) << written;
    // Restores the locale before the remaining checks, and before any other test runs.
    std::locale::global(previous);

    const float inf = std::numeric_limits<float>::infinity();
    Rig<EffectEq3> rig(44100, 64);
    for (int id = 1; id <= 3; ++id) {
        // MIDI-style values covering the low end, the middle and the top of the range.
        for (float v : {0.0f, 37.0f, 127.0f})
            rig.midiFloatEvent(id, v);
        // Non-finite, huge and negative raw values, applied one after another without resetting.
        for (float v : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1.0f}) {
            rig.event(id, v);
            for (int i = 0; i < 64; ++i)
                rig.input(1)[i] = noise(i);
            rig.run(64);
            for (float x : rig.output(1))
                ASSERT_TRUE(std::isfinite(x)) << id << " = " << v;
        }
    }
    // Empty, garbled, zero-rate and out-of-range texts must all still yield a record.
    for (const char* text : {"", "nonsense", "0 1024 m", "4294967295 1024 m"}) {
        module_record* record = createEffectEq3(text);
        ASSERT_NE(record, nullptr) << text;
        // Each record is freed at once, so no records are left behind by these checks.
        module_free_tree(record);
    }
}

} // namespace
