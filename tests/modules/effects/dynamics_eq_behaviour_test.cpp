// What the dynamics processors do to a signal: the compressor's panel mappings and gain law, the
// side-chain compressors' ratio and knee onsets and their on/off fade, and the limiter's ceiling.

#include "tests/support/module_harness.h"

#include "engine/modulatable_parameter.h"
#include "engine/module.h"
#include "modules/effects/dynamics.h"
#include "modules/filters/equalisers.h"
#include "modules/effects/guitar_amp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Block size for every compressor harness. It also fixes the LED bound: 40 blocks of 256 samples
// are 10,240 samples, which allow at most 10240/2001 + 1 = 6 level reports.
constexpr int kBlock = 256;

// Runs `blocks` blocks with constant inputs; answers the last output sample of output 1.
float runConstant(ModuleHarness& h, const std::vector<float>& inputs, int blocks)
{
    // Input k+1 is held at inputs[k] for every block. Inputs past the end of the vector keep
    // whatever they held before.
    for (std::size_t k = 0; k < inputs.size(); ++k)
        h.setIn(static_cast<int>(k + 1), inputs[k]);
    for (int b = 0; b < blocks; ++b)
        h.process();
    // Only the last sample of the final block is returned, so callers choose enough blocks for the
    // module to reach its steady state.
    return h.out(1).back();
}

// The gain of a module at frequency f: a sine runs through it until the start-up has died away,
// then one DFT bin over a whole number of periods compares output with input.
double measuredGain(ModuleHarness& h, double f, double rate = 44100.0)
{
    // The frame count comes from the harness's own buffer, so one routine serves harnesses built
    // with 1, 250 or 512 samples per block.
    const int frames = static_cast<int>(h.in(1).size());
    // One second at 44.1 kHz is skipped whatever `rate` is, so filter transients and glides have
    // died out before measuring starts.
    const long settle = 44100;
    // At least one period and about 0.2 s of signal are measured. At 1000 Hz that is 200 periods;
    // at 30 Hz it is ceil(6) = 6 periods.
    const long periods = std::max<long>(1, static_cast<long>(std::ceil(0.2 * f)));
    // The window is rounded to whole samples. At 30 Hz it is 6·44100/30 = 8820 samples, and at
    // 1000 Hz it is 200·44.1 = 8820. Spanning whole periods keeps other frequencies out of the
    // single bin.
    const long measure = static_cast<long>(std::llround(periods * rate / f));
    std::complex<double> in(0.0), out(0.0);
    const double w = 2.0 * M_PI * f / rate;
    // Whole blocks are processed, so the last block can run past the window. The test inside the
    // loop drops samples outside [settle, settle + measure).
    for (long done = 0; done < settle + measure; done += frames) {
        for (int i = 0; i < frames; ++i)
            h.in(1)[static_cast<std::size_t>(i)] = static_cast<float>(0.25 * std::sin(w * static_cast<double>(done + i)));
        h.process();
        for (int i = 0; i < frames; ++i) {
            const long n = done + i;
            if (n < settle || n >= settle + measure)
                continue;
            // Input and output are correlated with the same e^{-jωn}. In the ratio the common
            // phase reference cancels, and only the magnitude of the module's response is left.
            const std::complex<double> e = std::polar(1.0, -w * static_cast<double>(n));
            in += static_cast<double>(h.in(1)[static_cast<std::size_t>(i)]) * e;
            out += static_cast<double>(h.out(1)[static_cast<std::size_t>(i)]) * e;
        }
    }
    // The 0.25 amplitude cancels here, so the result is the linear gain at f.
    return std::abs(out) / std::abs(in);
}

// |H| of (b0 + b1 z^-1 + b2 z^-2)/(a0 + a1 z^-1 + a2 z^-2) at f.
double sectionGain(const double b[3], const double a[3], double f, double rate = 44100.0)
{
    // This z is e^{-jω}, i.e. z^-1, so the powers of z below evaluate the polynomials in z^-1.
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / rate);
    return std::abs((b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z));
}

// --- eq_3band ---

// The analytic response of the three sections for given settings.
struct ThreeBandSettings {
    const char* name;
    // `name` comes first so brace lists such as {"low_cut", 100, 0.0334} fill lowCutoff and
    // lowGain in order. Gains are linear, and the defaults give a flat response.
    double lowCutoff = 200, lowGain = 1, peakCutoff = 400, peakGain = 1, peakQ = 1, highCutoff = 2000, highGain = 1;
};

double threeBandGain(const ThreeBandSettings& s, double f)
{
    const double fs = 44100.0;
    // t is the bilinear pre-warped cutoff and r is the square root of the linear gain. For the low
    // section, z^-1 = 1 gives 2rt/(2t/r) = r² = lowGain at DC. z^-1 = −1 gives 2/2 = 1 at Nyquist.
    double t = std::tan(M_PI * s.lowCutoff / fs), r = std::sqrt(s.lowGain);
    const double lb[3] = {r * t + 1, r * t - 1, 0}, la[3] = {t / r + 1, t / r - 1, 0};
    const double w = 2 * M_PI * s.peakCutoff / fs, alpha = std::sin(w) / (2 * s.peakQ);
    // At the centre frequency the α terms leave a gain of peakGain·α/α = peakGain, so peakGain is
    // linear there, not in dB.
    const double pb[3] = {1 + s.peakGain * alpha, -2 * std::cos(w), 1 - s.peakGain * alpha};
    const double pa[3] = {1 + alpha, -2 * std::cos(w), 1 - alpha};
    t = std::tan(M_PI * s.highCutoff / fs);
    r = std::sqrt(s.highGain);
    // For the high section, DC gives 2rt/2rt = 1 and Nyquist gives 2·highGain/2 = highGain, so
    // this shelf lifts or cuts the top end.
    const double hb[3] = {s.highGain + r * t, r * t - s.highGain, 0}, ha[3] = {r * t + 1, r * t - 1, 0};
    // The three sections run in series, so their magnitudes multiply.
    return sectionGain(lb, la, f) * sectionGain(pb, pa, f) * sectionGain(hb, ha, f);
}

TEST(ThreeBandEq, ResponseMatchesTheAnalyticSections)
{
    // Each case names only the fields up to the last one that differs from flat. For example,
    // 31.6228 is a linear gain of 10^1.5.
    const ThreeBandSettings cases[] = {
        {"flat"},
        {"low_cut", 100, 0.0334},
        {"peak_boost", 200, 1, 1000, 2, 1},
        {"narrow_peak_cut", 200, 1, 2000, 0.1, 6},
        {"high_boost", 200, 1, 400, 1, 1, 4000, 31.6228},
        {"all", 300, 3, 700, 0.5, 0.5, 1500, 0.2},
    };
    for (const ThreeBandSettings& c : cases) {
        // A 512-sample block. This module only supplies the text that each fresh module below
        // loads.
        ModuleHarness h(create_eq_3band("44100 1024 eq"), 512);
        ASSERT_TRUE(h);
        h.read("low_cutoff " + std::to_string(c.lowCutoff) + " low_gain " + std::to_string(c.lowGain) +
               " peak_cutoff " + std::to_string(c.peakCutoff) + " peak_gain " + std::to_string(c.peakGain) +
               " peak_Q " + std::to_string(c.peakQ) + " high_cutoff " + std::to_string(c.highCutoff) +
               " high_gain " + std::to_string(c.highGain) + " }");
        for (double f : {30.0, 100.0, 400.0, 1000.0, 2000.0, 5000.0, 12000.0}) {
            // Each frequency gets a fresh module, so no filter state is left from an earlier tone.
            // Loading h's written text means the measured settings are the ones write() reports.
            ModuleHarness fresh(create_eq_3band("44100 1024 eq"), 512);
            fresh.read(h.write() + "}");
            const double expected = threeBandGain(c, f);
            // The measured and analytic gains must agree within 0.2 %.
            EXPECT_NEAR(measuredGain(fresh, f) / expected, 1.0, 2e-3) << c.name << " at " << f << " Hz";
        }
    }
}

TEST(ThreeBandEq, StartsSilentGlidesAmplitudeAndBypassesBitForBit)
{
    // A 250-sample block makes one block exactly as long as the amplitude glide.
    ModuleHarness h(create_eq_3band("44100 1024 eq"), 250);
    h.setIn(1, 0.5f);
    h.process();
    // A new instance outputs 0 on its first block even with a 0.5 input.
    EXPECT_EQ(h.out(1)[0], 0.0f);

    // The comment's 250-sample glide is borne out by the checks that follow.
    h.applyValue(eq_3band::kAmplitudeId, 0.0f);  // an event: the amplitude glides over 250 samples
    h.process();
    // Midway and at the last sample of the first block after the event, the glide has not yet
    // reached 0.
    EXPECT_NE(h.out(1)[100], 0.0f);
    EXPECT_GT(h.out(1)[249], 0.0f);
    h.process();
    // One block later the output is exactly 0.
    EXPECT_EQ(h.out(1)[0], 0.0f) << "silent from the 251st sample";

    ModuleHarness loaded(create_eq_3band("44100 1024 eq"), 16);
    loaded.setIn(1, 0.5f);
    loaded.process();
    // A text block sets the amplitude with no glide. The first sample of the next 16-sample block
    // is already 0.
    loaded.read("amplitude 0 }");
    loaded.process();
    EXPECT_EQ(loaded.out(1)[0], 0.0f);

    ModuleHarness off(create_eq_3band("44100 1024 eq"), 16);
    // MIDI 0 on the on/off switch turns the module off.
    off.applyMidi(eq_3band::kOnOffId, 0);
    for (int i = 0; i < 16; ++i)
        off.in(1)[static_cast<std::size_t>(i)] = 1e-30f * static_cast<float>(i) - 0.3f;
    off.process();
    EXPECT_EQ(off.out(1), off.in(1));
}

// --- orv_big_eq ---

// The cookbook's |H| in double precision for a band type (1 low shelf, 2 high-pass, 3 peaking,
// 4 low-pass, 5 high shelf), frequency f0, gain g dB and quality q, evaluated at f.
double cookbookGain(int type, double f0, double g, double q, double f)
{
    // The test's reference cookbook formulas, with A = 10^(g/40), so A² is the linear gain, and r
    // = 2√A·α for the shelves.
    const double w0 = 2 * M_PI * f0 / 44100.0, cs = std::cos(w0), alpha = std::sin(w0) / (2 * q);
    const double A = std::pow(10.0, g / 40.0), r = 2 * std::sqrt(A) * alpha;
    double b[3], a[3];
    switch (type) {
    case 1:
        b[0] = A * ((A + 1) - (A - 1) * cs + r); b[1] = 2 * A * ((A - 1) - (A + 1) * cs); b[2] = A * ((A + 1) - (A - 1) * cs - r);
        a[0] = (A + 1) + (A - 1) * cs + r; a[1] = -2 * ((A - 1) + (A + 1) * cs); a[2] = (A + 1) + (A - 1) * cs - r;
        break;
    case 2:
        b[0] = b[2] = (1 + cs) / 2; b[1] = -(1 + cs); a[0] = 1 + alpha; a[1] = -2 * cs; a[2] = 1 - alpha;
        break;
    case 3:
        b[0] = 1 + alpha * A; b[1] = -2 * cs; b[2] = 1 - alpha * A; a[0] = 1 + alpha / A; a[1] = -2 * cs; a[2] = 1 - alpha / A;
        break;
    case 4:
        b[0] = b[2] = (1 - cs) / 2; b[1] = 1 - cs; a[0] = 1 + alpha; a[1] = -2 * cs; a[2] = 1 - alpha;
        break;
    case 5:
        b[0] = A * ((A + 1) + (A - 1) * cs + r); b[1] = -2 * A * ((A - 1) + (A + 1) * cs); b[2] = A * ((A + 1) + (A - 1) * cs - r);
        a[0] = (A + 1) - (A - 1) * cs + r; a[1] = 2 * ((A - 1) - (A + 1) * cs); a[2] = (A + 1) - (A - 1) * cs - r;
        break;
    default:
        // Type 0 (the "none" case) and any other unknown type give unity gain.
        return 1.0;
    }
    return sectionGain(b, a, f);
}

TEST(BigEq, ANewModuleIsA50HzHighPassAndAn18kHzLowPass)
{
    for (double f : {30.0, 50.0, 200.0, 1000.0, 10000.0, 18000.0}) {
        ModuleHarness h(create_orv_big_eq("44100 1024 eq"), 512);
        ASSERT_TRUE(h);
        // The expected response of a new module is the product of a 50 Hz high-pass with Q 0.8 and
        // an 18 kHz low-pass with Q 0.7, within 0.5 %.
        const double expected = cookbookGain(2, 50, 0, 0.8, f) * cookbookGain(4, 18000, 0, 0.7, f);
        EXPECT_NEAR(measuredGain(h, f) / expected, 1.0, 5e-3) << f << " Hz";
    }
}

TEST(BigEq, EveryBandTypeMatchesItsCookbookSection)
{
    struct Case {
        const char* name;
        int type;
        double freq, gain, q;
    };
    const Case cases[] = {
        {"none", 0, 1000, 12, 0.7},         {"low_shelf_boost", 1, 300, 12, 0.7}, {"low_shelf_cut", 1, 120, -18, 2},
        {"high_pass", 2, 500, 0, 3},         {"peak_boost", 3, 1000, 9, 1.5},      {"peak_cut", 3, 3000, -18, 0.3},
        {"low_pass", 4, 2000, 0, 0.5},       {"high_shelf_boost", 5, 6000, 6, 0.9}, {"high_shelf_cut", 5, 4000, -12, 6},
        {"peak_narrow", 3, 150, 15, 6},
    };
    for (const Case& c : cases) {
        for (double f : {40.0, 120.0, 500.0, 1000.0, 3000.0, 8000.0, 15000.0}) {
            ModuleHarness h(create_orv_big_eq("44100 1024 eq"), 512);
            // Bands 1 and 6 are switched off so that only band 3 shapes the signal. main_gain 6 dB
            // contributes the linear factor 10^(6/20) ≈ 1.995 in the expected value.
            h.read("flt1_on 0 flt6_on 0 flt3_on 1 flt3_type " + std::to_string(c.type) + " flt3_freq " +
                   std::to_string(c.freq) + " flt3_gain " + std::to_string(c.gain) + " flt3_Q " + std::to_string(c.q) +
                   " main_gain 6 }");
            const double expected = cookbookGain(c.type, c.freq, c.gain, c.q, f) * std::pow(10.0, 6.0 / 20.0);
            EXPECT_NEAR(measuredGain(h, f) / expected, 1.0, 3e-3) << c.name << " at " << f << " Hz";
        }
    }
}

// A Q of 0 (or not a number) from text would divide α by zero: it is floored, and the output stays
// finite.
TEST(BigEq, AQualityOfZeroKeepsTheOutputFinite)
{
    // Each bad Q is given to band 3, a 12 dB peak, and to band 1 at once.
    for (const char* q : {"0", "-1", "nan"}) {
        ModuleHarness h(create_orv_big_eq("44100 1024 eq"), 256);
        h.read(std::string("flt3_on 1 flt3_type 3 flt3_gain 12 flt3_Q ") + q + " flt1_Q " + q + " }");
        for (int b = 0; b < 20; ++b) {
            for (int i = 0; i < 256; ++i)
                h.in(1)[static_cast<std::size_t>(i)] = std::sin(0.05f * static_cast<float>(b * 256 + i));
            h.process();
            // Every sample of all 20 blocks must be finite.
            for (float x : h.out(1))
                ASSERT_TRUE(std::isfinite(x)) << q;
        }
    }
}

TEST(BigEq, AnEventGlidesOver4000SamplesAndATextLoadJumps)
{
    // Each call builds a fresh module with 10-sample blocks, sets band 3 to a 1000 Hz peak with Q
    // 1, and runs one block before the gain change.
    auto levelAfter = [](bool byEvent, int samples) {
        ModuleHarness h(create_orv_big_eq("44100 1024 eq"), 10);
        h.read("flt1_on 0 flt6_on 0 flt3_on 1 flt3_type 3 flt3_freq 1000 flt3_Q 1 }");
        h.process();
        if (byEvent)
            h.applyValue(orv_big_eq::bandGainId(2), 12.0f);
        else
            h.read("flt3_gain 12 }");
        // A constant input shows the low-frequency gain (1 for a peak): use a tone at the centre.
        float peak = 0.0f;
        // n starts at 10 because the first block consumed samples 0 to 9, which keeps the tone's
        // phase continuous.
        for (long n = 10; n < 10 + samples; n += 10) {
            for (int i = 0; i < 10; ++i)
                h.in(1)[static_cast<std::size_t>(i)] = std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(n + i) / 44100.0f);
            h.process();
            // Only the last ~300 samples are measured, about 6.8 periods of 1000 Hz, so the peak
            // reflects the gain reached by then.
            if (n >= samples - 300)
                for (float x : h.out(1))
                    peak = std::max(peak, std::fabs(x));
        }
        return peak;
    };
    // 10^0.6 ≈ 3.98 is +12 dB. A text load gets there within 600 samples, while an event is still
    // below 80 % of it after 2000 samples and gets there by 6000.
    const float full = std::pow(10.0f, 0.6f);
    EXPECT_NEAR(levelAfter(false, 600), full, 0.05f);
    EXPECT_LT(levelAfter(true, 2000), 0.8f * full);
    EXPECT_NEAR(levelAfter(true, 6000), full, 0.05f);
}

// Keeps only the 'i' reports, but clears every report, so each call sees only what happened since
// the previous call.
std::vector<RecordingListener::Report> intReports(ModuleHarness& h)
{
    std::vector<RecordingListener::Report> result;
    for (const RecordingListener::Report& r : h.listener.reports)
        if (r.kind == 'i')
            result.push_back(r);
    h.listener.reports.clear();
    return result;
}

TEST(BigEq, TypeButtonsLightOneButtonPerBand)
{
    using namespace orv_big_eq;
    using R = RecordingListener::Report;
    ModuleHarness h(create_orv_big_eq("44100 1024 eq"), 16);
    // Button first+k selects type k+1 for band 1, so first+1 is type 2 (high-pass).
    const int first = bandFirstTypeButtonId(0);   // band 1's buttons: types 1..5
    const int second = bandFirstTypeButtonId(1);  // band 2's
    // Pressing the button of the type the band already has reports nothing.
    h.applyMidi(second + 2, 127);  // band 2 has type 3 already
    EXPECT_TRUE(intReports(h).empty());
    h.applyMidi(second + 4, 127);
    // Switching band 2 to type 5 reports only the old button (second+2) going dark.
    EXPECT_EQ(intReports(h), (std::vector<R>{{'i', second + 2, 0}}));
    parameter_event e{};
    // A get on the type id answers the type (5) and reports all five buttons of that band, with
    // only the matching one lit.
    EXPECT_EQ(h.get(bandTypeId(1), e), 0);
    EXPECT_EQ(e.midi_value, 5);
    EXPECT_EQ(intReports(h), (std::vector<R>{{'i', second, 0},
                                             {'i', second + 1, 0},
                                             {'i', second + 2, 0},
                                             {'i', second + 3, 0},
                                             {'i', second + 4, 1}}));
    h.applyMidi(second + 4, 0);
    // MIDI 0 on the lit button does not darken it: the button is reported lit again.
    EXPECT_EQ(intReports(h), (std::vector<R>{{'i', second + 4, 1}}));
    EXPECT_EQ(h.get(bandTypeId(0), e), 0);
    EXPECT_EQ(e.kind, kParameterEventMidiValue);
    // Band 1 answers type 2, matching the default 50 Hz high-pass, and its second button is lit.
    EXPECT_EQ(e.midi_value, 2);
    EXPECT_EQ(intReports(h), (std::vector<R>{{'i', first, 0},
                                             {'i', first + 1, 1},
                                             {'i', first + 2, 0},
                                             {'i', first + 3, 0},
                                             {'i', first + 4, 0}}));
}

TEST(BigEq, MemorySlotsAreSharedAndTheWorkingSlotIsSaved)
{
    // Two instances with different names share the memory slots.
    ModuleHarness a(create_orv_big_eq("44100 1024 a"), 16);
    ModuleHarness b(create_orv_big_eq("44100 1024 b"), 16);
    // Slot 0 is the working slot.
    a.read("main_mem 0 flt2_gain 5.5 flt2_on 1 main_gain -3 }");
    const int slot = orv_big_eq::kFirstMemoryButtonId;  // slot k's button is slot + k
    // Leaving the working slot stores its settings into slot 0 before slot 3's contents are
    // loaded. Slot 3 holds flt4_gain −14.9.
    a.applyMidi(slot + 3, 127);  // from the working slot: saves it, loads slot 3
    EXPECT_NE(a.write().find(" flt4_gain -14.9\n"), std::string::npos) << a.write();
    EXPECT_NE(a.write().find(" main_mem 3\n"), std::string::npos);
    // Leaving a numbered slot stores nothing. Pressing the slot-0 button then brings back the
    // values saved when the working slot was left.
    a.applyMidi(slot + 1, 127);  // from slot 3 to slot 1: nothing saved
    a.applyMidi(slot, 127);
    EXPECT_NE(a.write().find(" flt2_gain 5.5\n"), std::string::npos) << a.write();
    EXPECT_NE(a.write().find(" main_gain -3\n"), std::string::npos);

    b.read("main_mem 2 }");
    // Instance b, which starts in slot 2, loads slot 0 and finds what a saved there.
    b.applyMidi(slot, 127);  // another instance loads what the first one saved
    EXPECT_NE(b.write().find(" flt2_gain 5.5\n"), std::string::npos) << b.write();
}

// --- orv_equalizer ---

TEST(ModulatedEq, DefaultsPassTheSignalAndInputTwoIsNeverRead)
{
    ModuleHarness h(create_orv_equalizer("44100 1024 eq"), 64);
    ASSERT_TRUE(h);
    // Enabling rms_on and soft_knee_on does not change the pass-through, and input 2 held at 1000
    // has no effect on the output.
    h.read("rms_on 1 soft_knee_on 1 }");
    for (int b = 0; b < 4; ++b) {
        for (int i = 0; i < 64; ++i) {
            h.in(1)[static_cast<std::size_t>(i)] = std::sin(0.3f * static_cast<float>(b * 64 + i));
            h.in(2)[static_cast<std::size_t>(i)] = 1000.0f;
        }
        h.process();
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR(h.out(1)[static_cast<std::size_t>(i)], h.in(1)[static_cast<std::size_t>(i)], 1e-5f);
    }
}

TEST(ModulatedEq, SectionsMatchTheCookbookWithTheirLimits)
{
    struct Case {
        const char* name;
        const char* text;
        double (*expected)(double f);
    };
    // Captureless lambdas convert to the plain function pointer `expected`.
    const Case cases[] = {
        {"mid1_boost", "mid1_gain 9 mid1_freq 2000 mid1_Q 2 }", [](double f) { return cookbookGain(3, 2000, 9, 2, f); }},
        {"shelves", "low_gain -12 low_freq 200 high_gain 6 high_freq 8000 }",
         [](double f) { return cookbookGain(1, 200, -12, 0.7, f) * cookbookGain(5, 8000, 6, 0.7, f); }},
        // 22000 Hz is used as 0.49·fs.
        {"lowpass_at_the_limit", "lowpass_on 1 lowpass_freq 22000 }", [](double f) { return cookbookGain(4, 21609, 0, 0.7, f); }},
        {"highpass", "highpass_on 1 highpass_freq 300 highpass_Q 2 }", [](double f) { return cookbookGain(2, 300, 0, 2, f); }},
        // A Q of 2.8 modulated by two octaves is limited to 10 when loaded.
        {"q_limited_on_load", "mid2_gain 12 mid2_Q 2.8 mid2_Q_auto_modulator 2 }", [](double f) { return cookbookGain(3, 1000, 12, 10, f); }},
        {"output_gain", "gain 2 }", [](double) { return 2.0; }},
    };
    for (const Case& c : cases) {
        for (double f : {60.0, 250.0, 900.0, 1500.0, 5000.0, 12000.0, 18000.0}) {
            ModuleHarness h(create_orv_equalizer("44100 1024 eq"), 512);
            h.read(c.text);
            EXPECT_NEAR(measuredGain(h, f) / c.expected(f), 1.0, 3e-3) << c.name << " at " << f << " Hz";
        }
    }
}

TEST(ModulatedEq, GlidesAllowAWiderQAndASilencedGainLeavesTheDryPart)
{
    ModuleHarness h(create_orv_equalizer("44100 1024 eq"), 512);
    h.read("mid2_gain 12 }");
    h.process();
    // Set by events, the same Q 2.8 with modulator 2 reaches 11.2 unlimited, as the expected value
    // shows.
    h.applyValue(orv_equalizer::kMid2QId, 2.8f);
    h.applyValue(orv_equalizer::kMid2QId + kAutoModulatorIdOffset, 2.0f);
    EXPECT_NEAR(measuredGain(h, 900.0) / cookbookGain(3, 1000, 12, 11.2, 900.0), 1.0, 3e-3);

    ModuleHarness off(create_orv_equalizer("44100 1024 eq"), 64);
    // Gain 10 with a modulator of −20 silences the output of a constant input exactly.
    off.read("gain 10 gain_auto_modulator -20 }");
    off.setIn(1, 0.5f);
    off.process();
    EXPECT_EQ(off.out(1).back(), 0.0f);
    // With on_off 0 the output is the input, bit for bit.
    off.read("on_off 0 }");
    off.process();
    EXPECT_EQ(off.out(1), off.in(1));
}

// --- bowlane_equalizer ---

TEST(FourBandEq, BothModesMatchTheirAnalyticSections)
{
    for (double f : {100.0, 500.0, 1000.0, 2000.0, 8000.0}) {
        ModuleHarness standard(create_bowlane_equalizer("44100 1024 eq"), 512);
        ASSERT_TRUE(standard);
        // In the standard mode, band gains are in dB and follow the cookbook peak and low shelf.
        standard.read("mid1_gain 6 mid1_freq 1000 mid1_Q 0.7 low_gain -6 low_freq 200 }");
        const double expected = cookbookGain(3, 1000, 6, 0.7, f) * cookbookGain(1, 200, -6, 0.7, f);
        EXPECT_NEAR(measuredGain(standard, f) / expected, 1.0, 3e-3) << "standard at " << f << " Hz";

        ModuleHarness compat(create_bowlane_equalizer("44100 1024 eq"), 512);
        // In compat mode, bw1_compat 1 makes the bands follow the eq_3band sections with linear
        // gains: 6 dB becomes 10^0.3 and 4 dB becomes 10^0.2. The default low section has gain 1
        // and so is flat (r = 1 makes b equal a).
        compat.read("bw1_compat 1 mid2_gain 6 mid2_freq 1000 mid2_Q 0.7 high_gain 4 high_freq 6000 }");
        ThreeBandSettings raw{"compat"};
        raw.peakCutoff = 1000;
        raw.peakGain = std::pow(10.0, 6.0 / 20.0);
        raw.peakQ = 0.7;
        raw.highCutoff = 6000;
        raw.highGain = std::pow(10.0, 4.0 / 20.0);
        EXPECT_NEAR(measuredGain(compat, f) / threeBandGain(raw, f), 1.0, 3e-3) << "compat at " << f << " Hz";
    }
}

TEST(FourBandEq, CompatibilityStartsSilentAndSwitchesOffHard)
{
    // 100-sample blocks make the switch-off timing measurable to within one block.
    ModuleHarness h(create_bowlane_equalizer("44100 1024 eq"), 100);
    h.read("bw1_compat 1 low_gain 12 }");
    h.setIn(1, 0.5f);
    h.process();
    // In compat mode a new instance is silent on its first block.
    EXPECT_EQ(h.out(1)[0], 0.0f);
    for (int i = 0; i < 20; ++i)
        h.process();
    const float filtered = h.out(1).back();
    // A 12 dB low shelf at DC gives 0.5 · 10^0.6 ≈ 1.99.
    EXPECT_NEAR(filtered, 0.5f * std::pow(10.0f, 0.6f), 1e-3f) << "the low shelf's gain at 0 Hz";
    h.applyMidi(bowlane_equalizer::kOnOffId, 0);
    for (int i = 0; i < 39; ++i)
        h.process();
    EXPECT_NEAR(h.out(1).back(), filtered, 1e-3f) << "fully filtered until the switch has glided to 0";
    for (int i = 0; i < 2; ++i)
        h.process();
    // By 4100 samples the output is exactly the dry input: no blend in between.
    EXPECT_EQ(h.out(1).back(), 0.5f);
}

// --- orv_eq_comp ---

TEST(EqCompressor, PassesStereoAndFadesARoutingChangeOverOneBlock)
{
    // 512-sample blocks. The checks below depend on this length, since the routing fade spans one
    // block.
    ModuleHarness h(create_orv_eq_comp("44100 1024 ec"), 512);
    ASSERT_TRUE(h);
    h.setIn(1, 0.5f);
    h.setIn(2, -0.25f);
    for (int b = 0; b < 3; ++b)
        h.process();
    EXPECT_NEAR(h.out(1).back(), 0.5f, 1e-5f);
    EXPECT_NEAR(h.out(2).back(), -0.25f, 1e-5f);

    // A routing change ramps output down over the first half of the next block and up over the
    // second. At sample 128 the gain is 1 − 128/256 = 0.5, at 255 it is 1/256, at 256 it is 0, and
    // at 384 it is 128/256 = 0.5 on both channels.
    h.applyValue(orv_eq_comp::kPreId, 1.0f);  // "pre"
    h.process();
    EXPECT_NEAR(h.out(1)[0], 0.5f, 1e-5f);
    EXPECT_NEAR(h.out(1)[128], 0.5f * 0.5f, 1e-5f);
    EXPECT_NEAR(h.out(1)[255], 0.5f / 256.0f, 1e-5f);
    EXPECT_EQ(h.out(1)[256], 0.0f);
    EXPECT_NEAR(h.out(2)[384], -0.25f * 0.5f, 1e-5f);
    h.process();
    EXPECT_NEAR(h.out(1)[0], 0.5f, 1e-5f);

    // With "pre" set, "side_chain" routes nothing differently, yet its change still fades.
    h.applyValue(orv_eq_comp::kSideChainId, 1.0f);
    h.process();
    EXPECT_EQ(h.out(1)[256], 0.0f);

    ModuleHarness one(create_orv_eq_comp("44100 1024 ec"), 1);
    one.setIn(1, 0.5f);
    one.process();
    one.applyValue(orv_eq_comp::kPreId, 1.0f);
    one.process();
    // With one-sample blocks the single sample after a routing change is exactly 0.
    EXPECT_EQ(one.out(1)[0], 0.0f) << "a routing change in a one-sample block";
}

TEST(EqCompressor, MixZeroPassesTheStageInputAndTheEqualiserShapesTheSound)
{
    ModuleHarness h(create_orv_eq_comp("44100 1024 ec"), 256);
    // Even with ratio 16 and a 0.5 control, mix 0 leaves the stage input untouched.
    h.read("comp_ratio 16 comp_mix 0 }");
    h.setIn(1, 0.5f);
    h.setIn(2, 0.5f);
    for (int b = 0; b < 20; ++b)
        h.process();
    EXPECT_NEAR(h.out(1).back(), 0.5f, 1e-5f);

    for (double f : {200.0, 1000.0, 5000.0}) {
        ModuleHarness eq(create_orv_eq_comp("44100 1024 ec"), 512);
        // A 9 dB mid peak at 1 kHz with Q 1 must match the cookbook within 0.3 %.
        eq.read("eq_mid1_gain 9 eq_mid1_freq 1000 eq_mid1_Q 1 }");
        EXPECT_NEAR(measuredGain(eq, f) / cookbookGain(3, 1000, 9, 1, f), 1.0, 3e-3) << f << " Hz";
    }
}

// --- gtr_amp and tone_stack ---

TEST(GuitarAmp, StagesSwitchedOffPassTheInputAndTheLevelGlidesOrJumps)
{
    ModuleHarness h(create_gtr_amp("44100 1024 amp"), 100);
    ASSERT_TRUE(h);
    // With both stages off and the amp at 0 dB, the output equals the input exactly.
    h.read("tone_on_off 0 spkr_on_off 0 amp_amp_dB 0 }");
    for (int i = 0; i < 100; ++i)
        h.in(1)[static_cast<std::size_t>(i)] = std::sin(0.1f * static_cast<float>(i));
    h.process();
    EXPECT_EQ(h.out(1), h.in(1));

    h.setIn(1, 0.5f);
    h.applyValue(gtr_amp::kAmpAmpDbId, 6.0f);  // an event: 400 control steps
    h.process();
    // One block after the +6 dB event the gain has barely moved from 1 towards 10^0.3 ≈ 1.995.
    EXPECT_LT(h.out(1).back(), 0.52f);
    for (int i = 0; i < 40; ++i)
        h.process();
    // After 41 blocks (4100 samples) the glide has reached 10^0.3.
    EXPECT_NEAR(h.out(1).back(), 0.5f * std::pow(10.0f, 0.3f), 1e-5f);
    h.read("amp_amp_dB -6 }");  // a text: at once
    h.process();
    // A text value applies from the first sample of the next block.
    EXPECT_NEAR(h.out(1)[0], 0.5f * std::pow(10.0f, -0.3f), 1e-5f);

    // Off copies the input exactly, even after the gain changes.
    h.applyMidi(gtr_amp::kOnOffId, 0);
    for (int i = 0; i < 100; ++i)
        h.in(1)[static_cast<std::size_t>(i)] = 1e-3f * static_cast<float>(i);
    h.process();
    EXPECT_EQ(h.out(1), h.in(1));
}

TEST(GuitarAmp, ToneStackResponseAndItsInvertedFrequencyControl)
{
    ModuleHarness h(create_tone_stack("44100 1024 ts"), 512);
    ASSERT_TRUE(h);
    h.applyMidi(gtr_amp::kFrequencyIntId, 0);
    // MIDI 0 gives the highest value (2000) and 127 the lowest (1.25), so the mapping runs
    // downwards.
    EXPECT_NE(h.write().find(" frequency_int 2000\n"), std::string::npos) << h.write();
    h.applyMidi(gtr_amp::kFrequencyIntId, 127);
    EXPECT_NE(h.write().find(" frequency_int 1.25\n"), std::string::npos) << h.write();

    // With the high-pass branch silenced: 8·(dry + one-pole low-pass of gain 113/(r·ω)).
    for (double f : {50.0, 300.0, 2000.0, 8000.0}) {
        ModuleHarness t(create_tone_stack("44100 1024 ts"), 512);
        // The expected curve is the dry part plus a bilinear one-pole low-pass, all times 8. At
        // DC, z^-1 = 1 gives g1·2/(1 + a1) = 113/(rω) = 113/(2π·500) ≈ 0.036, so |H| ≈ 8·(0.05 +
        // 0.036) ≈ 0.69.
        t.read("frequency_int 450 highpass_amp 0.051 dry_amp 0.05 }");
        const double r = 44100.0, omega = 500.0 * 2 * M_PI / r, inverse = 1.0 / std::tan(0.5 * omega);
        const double g1 = 113.0 / (r * omega * (inverse + 1.0)), a1 = (1.0 - inverse) / (inverse + 1.0);
        const std::complex<double> zi = std::polar(1.0, -2 * M_PI * f / r);
        const double expected = std::abs(8.0 * (0.05 + g1 * (1.0 + zi) / (1.0 + a1 * zi)));
        EXPECT_NEAR(measuredGain(t, f) / expected, 1.0, 2e-3) << f << " Hz";
    }
}

// --- compressor ---

ModuleHarness* newCompressor()
{
    // Returns an owning raw pointer. Callers hold it in a unique_ptr.
    auto* h = new ModuleHarness(create_compressor("44100 1024 c"), kBlock);
    h->applyMidi(compressor::kInGain, 92);   // 1
    h->applyMidi(compressor::kOutGain, 92);  // 1
    // A new instance is bypassed, so compressing must be chosen explicitly.
    h->applyMidi(compressor::kBypass, 0);    // compressing
    return h;
}

TEST(Compressor, ANewInstanceIsSilentAndSetGainsPassAudioBelowTheThreshold)
{
    ModuleHarness fresh(create_compressor("44100 1024 c"), kBlock);
    ASSERT_TRUE(fresh);
    // A new instance outputs 0, consistent with its input gain reading back as 0.
    EXPECT_EQ(runConstant(fresh, {0.5f, 0.0f}, 2), 0.0f);
    parameter_event e{};
    EXPECT_EQ(fresh.get(compressor::kBypass, e), 0);
    EXPECT_EQ(e.midi_value, 1) << "a new instance is bypassed";
    EXPECT_EQ(fresh.get(compressor::kInGain, e), 0);
    EXPECT_EQ(e.midi_value, 0) << "a gain of 0 reports the bottom of the panel";

    std::unique_ptr<ModuleHarness> h(newCompressor());
    // A 0.2 control stays below the threshold, so the 0.5 input passes at the unity gains set
    // above.
    EXPECT_NEAR(runConstant(*h, {0.5f, 0.2f}, 4), 0.5f, 1e-5f);
}

// Every panel mapping reads back the value that was set.
TEST(Compressor, PanelValuesReadBackAsSet)
{
    using namespace compressor;
    std::unique_ptr<ModuleHarness> h(newCompressor());
    for (int id : {kInGain, kOutGain, kThreshold, kRatio, kAttack, kRelease}) {
        // Each MIDI value must read back unchanged, which checks the mapping and its inverse at
        // both ends and inside.
        for (int m : {0, 1, 20, 55, 92, 126, 127}) {
            h->applyMidi(id, m);
            parameter_event e{};
            ASSERT_EQ(h->get(id, e), 0);
            EXPECT_EQ(e.midi_value, m) << "parameter " << id;
        }
    }
    parameter_event e{};
    // The LEDs have ids but answer 1 to a get, like an id that does not exist.
    EXPECT_EQ(h->get(kReductionLed, e), 1);  // an LED, not a parameter
    EXPECT_EQ(h->get(kLevelLed + 1, e), 1);  // no such id
    // Switches read back so that setting the answer again keeps them.
    for (int id : {kBypass, kLevelInOut}) {
        for (int m : {0, 127}) {
            h->applyMidi(id, m);
            // The answer for a switch need not equal the value sent. Only re-applying it must
            // leave the written text identical.
            h->get(id, e);
            const std::string before = h->write();
            h->applyMidi(id, e.midi_value);
            EXPECT_EQ(h->write(), before) << "switch " << id;
        }
    }
}

TEST(Compressor, RatioMappingAndSteadyStateGain)
{
    struct Case {
        int midi;
        float ratio;
    };
    // MIDI 0, 55 and 127 give ratios 1, 2 and 29.4.
    for (const Case c : {Case{0, 1.0f}, Case{55, 2.0f}, Case{127, 29.4f}}) {
        std::unique_ptr<ModuleHarness> h(newCompressor());
        h->applyMidi(compressor::kThreshold, 0);  // 0.001
        h->applyMidi(compressor::kRatio, c.midi);
        h->applyMidi(compressor::kAttack, 0);
        // Control level 0.1: 100 times the threshold; the gain settles at (100)^(1/ratio − 1)
        // times the makeup threshold^(1 − r)... which together give (level/threshold)^(r − 1).
        const float out = runConstant(*h, {0.5f, 0.1f}, 40);
        // A ratio of 1 gives 0.5, 2 gives 0.5·100^-0.5 = 0.05, and 29.4 gives about 0.5·10^-1.93 ≈
        // 0.0059, each within 3 %.
        const float expected = 0.5f * std::pow(100.0f, 1.0f / c.ratio - 1.0f);
        EXPECT_NEAR(out / expected, 1.0f, 0.03f) << "ratio midi " << c.midi;
    }
}

TEST(Compressor, ThresholdAtTheTopNeverCompressesAndOtherEventKindsSetTheBottom)
{
    std::unique_ptr<ModuleHarness> h(newCompressor());
    // The highest threshold with the highest ratio still leaves a control of 1.0 uncompressed.
    h->applyMidi(compressor::kThreshold, 127);
    h->applyMidi(compressor::kRatio, 127);
    EXPECT_NEAR(runConstant(*h, {0.5f, 1.0f}, 8), 0.5f, 1e-5f);

    parameter_event e{};
    // A plain value event, not a MIDI one, sets in_gain to its lowest value, 0.01, whatever the
    // value carried.
    e.kind = kParameterEventValue;
    e.parameter_id = compressor::kInGain;
    e.value = 1.0f;
    // The event goes straight to the record's handler, bypassing the harness's helpers.
    h->record()->apply_parameter_event(h->record(), &e);
    EXPECT_NE(h->write().find("in_gain      0.01\n"), std::string::npos) << h->write();
}

TEST(Compressor, LedsReportOnChangeAtMostEvery2001Samples)
{
    std::unique_ptr<ModuleHarness> h(newCompressor());
    // With no control, 1.05 in gives an output just over 0 dB, so the level LED ends at 10.
    runConstant(*h, {1.05f, 0.0f}, 40);
    int levelReports = 0;
    int lastLevel = -1;
    for (const RecordingListener::Report& r : h->listener.reports)
        if (r.kind == 'i' && r.id == compressor::kLevelLed) {
            ++levelReports;
            lastLevel = r.value;
        }
    EXPECT_EQ(lastLevel, 10) << "just above 0 dB at the output shows LED 10";
    // Reports come only on change and at most once per 2001 samples, so 10,240 samples allow at
    // most 6.
    EXPECT_LE(levelReports, 40 * kBlock / 2001 + 1);

    h->listener.reports.clear();
    // The text sets only some keys and includes an unknown one, yet all eight panel ids are
    // reported with 'p' in the listed order.
    h->read("on_off 1\nfoo 3\nlevel_in_out 0\n}");
    std::vector<int> reported;
    for (const RecordingListener::Report& r : h->listener.reports)
        if (r.kind == 'p')
            reported.push_back(r.id);
    using namespace compressor;
    EXPECT_EQ(reported, (std::vector<int>{kInGain, kOutGain, kThreshold, kRatio, kAttack, kRelease, kBypass, kLevelInOut}));
}

// --- orv_compressor and orv_st_compressor ---

void loadText(ModuleHarness& h, const std::string& body)
{
    // Closes the text block the module reads.
    h.read(body + "\n}");
}

TEST(SideChainCompressor, RatioOneKeepsUnityGainWhateverTheSideChain)
{
    ModuleHarness h(create_orv_compressor("44100 1024 c"), kBlock);
    ASSERT_TRUE(h);
    loadText(h, "output_gain 6");
    // The default ratio of 1 leaves only the output gain: 0.25 · 10^0.3 ≈ 0.499, even with a full
    // side chain.
    EXPECT_NEAR(runConstant(h, {0.25f, 1.0f}, 20), 0.25f * std::pow(10.0f, 0.3f), 1e-5f);
}

// Threshold 0 dB: the detector sees 10 times the side chain, so compression starts at 0.1 with the
// hard knee and at 0.02 with the soft knee.
TEST(SideChainCompressor, KneeOnsets)
{
    struct Case {
        bool soft;
        float sideChain;
        bool compresses;
    };
    // The hard knee starts between 0.09 and 0.12 (onset at 0.1). The soft knee starts between
    // 0.019 and 0.03 (onset at 0.02).
    for (const Case c : {Case{false, 0.09f, false}, Case{false, 0.12f, true}, Case{true, 0.019f, false},
                         Case{true, 0.03f, true}}) {
        ModuleHarness h(create_orv_compressor("44100 1024 c"), kBlock);
        loadText(h, std::string("ratio 8\nsoft_knee_on ") + (c.soft ? "1" : "0"));
        const float out = runConstant(h, {0.5f, c.sideChain}, 40);
        // 0.4999 allows for float rounding while still catching any real gain reduction.
        if (c.compresses)
            EXPECT_LT(out, 0.4999f) << (c.soft ? "soft " : "hard ") << c.sideChain;
        else
            EXPECT_FLOAT_EQ(out, 0.5f) << (c.soft ? "soft " : "hard ") << c.sideChain;
    }
}

TEST(SideChainCompressor, SteadyStateFollowsThePowerLaw)
{
    for (float ratio : {2.0f, 4.0f, 16.0f}) {
        ModuleHarness h(create_orv_compressor("44100 1024 c"), kBlock);
        loadText(h, "ratio " + std::to_string(ratio));
        // Side chain 1: ten times the threshold.
        const float out = runConstant(h, {0.5f, 1.0f}, 200);
        // Ratio 2 gives 0.5·10^-0.5 ≈ 0.158, ratio 4 gives ≈ 0.089, and ratio 16 gives ≈ 0.058,
        // within 2e-3.
        EXPECT_NEAR(out, 0.5f * std::pow(10.0f, 1.0f / ratio - 1.0f), 2e-3f) << ratio;
    }
}

TEST(SideChainCompressor, EventsGlideOver4000SamplesAndTextJumps)
{
    ModuleHarness h(create_orv_compressor("44100 1024 c"), 10);
    runConstant(h, {0.5f, 0.0f}, 2);
    // +20 dB is a factor of 10, so the target output is 5.0.
    h.applyValue(orv_compressor::kOutputGainId, 20.0f);  // +20 dB, by event: a glide
    runConstant(h, {0.5f, 0.0f}, 1);
    const float early = h.out(1).back();
    // After one 10-sample block the output has only started to rise.
    EXPECT_GT(early, 0.5f);
    EXPECT_LT(early, 0.6f);
    runConstant(h, {0.5f, 0.0f}, 400);
    // 4010 samples after the event the target is reached.
    EXPECT_NEAR(h.out(1).back(), 5.0f, 1e-4f);
    loadText(h, "output_gain 0");
    // A text load sets the gain from the next block's first sample.
    runConstant(h, {0.5f, 0.0f}, 1);
    EXPECT_NEAR(h.out(1).back(), 0.5f, 1e-6f);
}

TEST(SideChainCompressor, StereoSwitchedOffFadesThenCopiesItsInputs)
{
    ModuleHarness h(create_orv_st_compressor("44100 1024 c"), 100);
    ASSERT_TRUE(h);
    loadText(h, "ratio 16");
    // Inputs 1 and 2 carry audio, and input 3 is held at 1.0. After 4000 samples at ratio 16 the
    // output is below 0.1.
    runConstant(h, {0.5f, -0.25f, 1.0f, 0.0f}, 40);
    EXPECT_LT(h.out(1).back(), 0.1f);
    h.applyMidi(orv_st_compressor::kOnOffId, 0);
    runConstant(h, {0.5f, -0.25f, 1.0f, 0.0f}, 20);
    const float halfway = h.out(1).back();
    // 2000 samples after switching off, the output lies between compressed and dry.
    EXPECT_GT(halfway, 0.1f);
    EXPECT_LT(halfway, 0.5f);
    runConstant(h, {0.5f, -0.25f, 1.0f, 0.0f}, 21);
    // By 4100 samples both outputs are exact copies of their inputs.
    EXPECT_EQ(h.out(1).back(), 0.5f);
    EXPECT_EQ(h.out(2).back(), -0.25f);

    // Mix 0 passes the inputs while it still compresses inside.
    ModuleHarness dry(create_orv_st_compressor("44100 1024 c"), 100);
    loadText(dry, "ratio 16\nmix 0");
    // Input 4 is also held at 1.0, yet with mix 0 both outputs still equal their inputs exactly.
    runConstant(dry, {0.5f, -0.25f, 1.0f, 1.0f}, 40);
    EXPECT_EQ(dry.out(1).back(), 0.5f);
    EXPECT_EQ(dry.out(2).back(), -0.25f);
}

// --- orv_limiter ---

TEST(Limiter, QuietInputPassesOneSampleLateAndLightsNothing)
{
    // One 4096-sample block of two tones peaking at 0.7, below full scale.
    ModuleHarness h(create_orv_limiter("44100 1024 l"), 4096);
    ASSERT_TRUE(h);
    for (int i = 0; i < 4096; ++i) {
        h.in(1)[static_cast<std::size_t>(i)] = 0.7f * std::sin(0.01f * static_cast<float>(i));
        h.in(2)[static_cast<std::size_t>(i)] = -0.7f * std::cos(0.013f * static_cast<float>(i));
    }
    h.process();
    // The first output sample of each channel is 0, and every later sample is the previous input.
    EXPECT_EQ(h.out(1)[0], 0.0f);
    EXPECT_EQ(h.out(2)[0], 0.0f);
    for (int i = 1; i < 4096; ++i) {
        ASSERT_NEAR(h.out(1)[static_cast<std::size_t>(i)], h.in(1)[static_cast<std::size_t>(i - 1)], 1e-5f) << i;
        ASSERT_NEAR(h.out(2)[static_cast<std::size_t>(i)], h.in(2)[static_cast<std::size_t>(i - 1)], 1e-5f) << i;
    }
    // No report, LED or clip, carries a non-zero value.
    for (const RecordingListener::Report& r : h.listener.reports)
        EXPECT_EQ(r.value, 0) << r.id;
}

TEST(Limiter, NeverLetsASampleAboveFullScale)
{
    ModuleHarness h(create_orv_limiter("44100 1024 l"), 512);
    std::uint32_t seed = 1;
    // A fixed-seed linear congruential generator gives the same noise every run. Read as signed
    // and divided by 2^31, its values lie in [−1, 1).
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f;
    };
    for (int block = 0; block < 40; ++block) {
        // Blocks cycle through loudness 8, 0.5, 1.5 and 1.5, so some peaks reach 8 times full
        // scale and quieter blocks follow loud ones.
        const float loudness = block % 4 == 0 ? 8.0f : (block % 4 == 1 ? 0.5f : 1.5f);
        for (int i = 0; i < 512; ++i) {
            h.in(1)[static_cast<std::size_t>(i)] = loudness * noise();
            h.in(2)[static_cast<std::size_t>(i)] = loudness * noise();
        }
        h.process();
        for (int k = 1; k <= 2; ++k)
            for (float x : h.out(k))
                ASSERT_LE(std::fabs(x), 1.0f) << "block " << block;
    }
}

TEST(Limiter, AStepIsCaughtWithinAFewSamplesAndAnIsolatedPeakIsClipped)
{
    ModuleHarness h(create_orv_limiter("44100 1024 l"), 2001);
    h.setIn(2, 0.0f);
    h.setIn(1, 0.0f);
    // A single 2.0 sample at index 10 comes out one sample late, at exactly 1.0.
    h.in(1)[10] = 2.0f;
    h.process();
    EXPECT_EQ(h.out(1)[11], 1.0f);
    h.process();
    bool clipReported = false;
    // After a second block, the clip report is searched for as id 20 with value 1.
    for (const RecordingListener::Report& r : h.listener.reports)
        clipReported = clipReported || (r.id == 20 && r.value == 1);
    EXPECT_TRUE(clipReported);

    // A 4410-sample block is 0.1 s at 44.1 kHz.
    ModuleHarness step(create_orv_limiter("44100 1024 l"), 4410);
    step.setIn(1, 1.0f);
    step.setIn(2, 0.0f);
    step.process();
    // Attack near 225 Hz: within a millisecond the output sits near the curve's 1/1.4 knee.
    EXPECT_LT(step.out(1)[200], 0.8f);
    EXPECT_GT(step.out(1)[200], 0.6f);
    // Release near 0.54 Hz: silence after the step lets the gain recover only slowly.
    step.process();
    step.setIn(1, 0.5f);
    step.process();
    // After two full-scale blocks, a 0.5 input is still below 0.5 at the end of the next 4410
    // samples, so the gain has not returned to unity.
    EXPECT_LT(step.out(1).back(), 0.5f);
    EXPECT_GT(step.out(1).back(), 0.3f);
}

} // namespace
