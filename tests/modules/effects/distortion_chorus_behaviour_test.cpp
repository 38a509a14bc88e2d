// Behaviour of the modulated-delay effects: the shared kernel's weights and one-sample-per-sample
// slide, the flangers' delays, mappings, gains and reports, and the choruses' voice delays, dry
// paths, spread and reports.

#include "tests/support/module_harness.h"
#include "tests/support/signals.h"

#include "engine/module.h"
#include "modules/effects/choruses.h"
#include "modules/effects/distortion.h"
#include "modules/effects/flangers.h"
#include "engine/dsp/modulated_delay.h"
#include "modules/effects/shifter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using modulated_delay::Tap;
using test_support::risingCrossingFrequency;

// The number after `name` in a module's parameter text.
double textValue(ModuleHarness& h, const std::string& name)
{
    std::istringstream lines(h.write(""));
    for (std::string key, value; lines >> key >> value;)
        if (key == name)
            return std::atof(value.c_str());
    ADD_FAILURE() << name << " missing from " << h.write("");
    return 0.0;
}

// Renders `total` samples one block of 64 at a time: input `audio` (1-based) gets an impulse at
// sample `at` (none when negative), every other input 0. Returns output `output`.
std::vector<float> impulseResponse(ModuleHarness& h, int audio, long at, long total, int output = 1)
{
    std::vector<float> out;
    for (long done = 0; done < total; done += 64) {
        for (int k = 1; k <= h.record()->input_count; ++k)
            for (int i = 0; i < 64; ++i)
                h.in(k)[static_cast<std::size_t>(i)] = (k == audio && done + i == at) ? 1.0f : 0.0f;
        h.process();
        out.insert(out.end(), h.out(output).begin(), h.out(output).end());
    }
    out.resize(static_cast<std::size_t>(total));
    return out;
}

long argmaxAbs(const std::vector<float>& x, long from, long to)
{
    long best = from;
    for (long i = from; i < to; ++i)
        if (std::fabs(x[static_cast<std::size_t>(i)]) > std::fabs(x[static_cast<std::size_t>(best)]))
            best = i;
    return best;
}

std::vector<RecordingListener::Report> valueReports(ModuleHarness& h)
{
    std::vector<RecordingListener::Report> result;
    for (const RecordingListener::Report& r : h.listener.reports)
        if (r.kind == 'i')
            result.push_back(r);
    h.listener.reports.clear();
    return result;
}

// --- The kernel --------------------------------------------------------------------------------

TEST(ModulatedDelayKernel, WeightsInterpolateHalfASampleBeyondTheFirst)
{
    const modulated_delay::Weights& w = modulated_delay::weights();
    EXPECT_FLOAT_EQ(w.w0[0], 0.375f);
    EXPECT_FLOAT_EQ(w.w1[0], 0.75f);
    EXPECT_FLOAT_EQ(w.w2[0], -0.125f);
    EXPECT_FLOAT_EQ(w.w0[32], 0.0f);
    EXPECT_FLOAT_EQ(w.w1[32], 1.0f);
    EXPECT_FLOAT_EQ(w.w2[32], 0.0f);
    for (int k = 0; k < modulated_delay::kFractions; ++k)
        EXPECT_NEAR(w.w0[k] + w.w1[k] + w.w2[k], 1.0f, 1e-6f) << k;
}

// A step of the target by 100 samples takes 100 samples: shrinking reads two samples per sample,
// growing holds the read position.
TEST(ModulatedDelayKernel, AStepOfTheTargetSlidesOneSamplePerSample)
{
    struct Case {
        float from, to;
        int readsPerSample;
    };
    for (const Case c : {Case{200.0f, 100.0f, 2}, Case{100.0f, 200.0f, 0}}) {
        std::vector<float> line(modulated_delay::kLength, 0.0f);
        Tap tap;
        tap.start(c.from, 0);
        int samples = 0;
        while (tap.delay != static_cast<int>(c.to) && samples < 1000) {
            const int before = tap.read;
            tap.step(line.data(), c.to);
            EXPECT_EQ((tap.read - before) & modulated_delay::kMask, c.readsPerSample);
            ++samples;
        }
        EXPECT_EQ(samples, 100) << c.from << " -> " << c.to;
        const int before = tap.read;
        tap.step(line.data(), c.to);
        EXPECT_EQ(tap.read - before, 1);
    }
}

// --- flanger -----------------------------------------------------------------------------------

std::string flangerLine(int rate, double delay, double depth = 1.0)
{
    std::ostringstream line;
    line << rate << " 1024 " << delay << " 0 0 " << depth << " f";
    return line.str();
}

TEST(Flanger, TheInitDelayGivesTheBaseDelayAndTheOutputDelay)
{
    struct Case {
        int rate;
        double delay;
        double baseDelay;   // D
        int integerDelay;   // g
        long peak;          // output sample of an impulse at 0
    };
    for (const Case c : {Case{44100, 0.001, 43.6, 43, 44}, Case{48000, 0.001, 47.5, 47, 48}, Case{44100, 0.0005, 21.55, 21, 22}}) {
        ModuleHarness h(create_flanger(flangerLine(c.rate, c.delay).c_str()));
        ASSERT_TRUE(h);
        EXPECT_NEAR(textValue(h, "sample_fdelay"), c.baseDelay, 1e-3) << c.rate << " " << c.delay;
        EXPECT_EQ(textValue(h, "sample_idelay"), c.integerDelay);
        const std::vector<float> y = impulseResponse(h, 1, 0, 200);
        EXPECT_EQ(argmaxAbs(y, 0, 200), c.peak);
    }
    // A whole number of samples passes the impulse unchanged.
    ModuleHarness h(create_flanger(flangerLine(48000, 0.001).c_str()));
    const std::vector<float> y = impulseResponse(h, 1, 10, 200);
    EXPECT_FLOAT_EQ(y[58], 1.0f);
    EXPECT_FLOAT_EQ(y[57], 0.0f);
    EXPECT_FLOAT_EQ(y[59], 0.0f);
}

TEST(Flanger, EventsMapToDelayFeedbackModulationAndDepth)
{
    struct Case {
        int id;
        float v;
        const char* name;  // text line it shows in
        double value;
        int answer;        // get-parameter
    };
    for (const Case c : {Case{flanger::kDelay, 127.0f, "sample_fdelay", 4096.0, 127},
                         Case{flanger::kDelay, 64.0f, "sample_fdelay", 524.19, 64},
                         Case{flanger::kFeedback, 64.0f, "feedback", 0.5, 64},
                         Case{flanger::kModulation, 64.0f, "modulation", 0.125, 64},
                         Case{flanger::kDepth, 127.0f, "depth", 1.0, 127}}) {
        ModuleHarness h(create_flanger(flangerLine(44100, 0.001).c_str()));
        h.applyMidi(c.id, static_cast<int>(c.v));
        EXPECT_NEAR(textValue(h, c.name), c.value, 0.01) << c.id << " at " << c.v;
        parameter_event e{};
        EXPECT_EQ(h.get(c.id, e), 0);
        EXPECT_EQ(e.midi_value, c.answer) << c.id;
    }
    ModuleHarness h(create_flanger(flangerLine(44100, 0.001).c_str()));
    h.applyMidi(flanger::kDelay, 127);
    parameter_event e{};
    EXPECT_EQ(h.get(flanger::kDelayMs, e), 0);
    EXPECT_EQ(e.midi_value, 92);  // 4096.5 samples at 44.1 kHz
    EXPECT_EQ(h.get(flanger::kDelayMs + 1, e), 1);  // no such id
    EXPECT_EQ(h.listener.reports.back(), (RecordingListener::Report{'p', flanger::kDelayMs, 0}));
}

// A new delay from a text block is reached one sample per sample, not at once.
TEST(Flanger, ANewDelayFromTextSlidesThere)
{
    ModuleHarness h(create_flanger(flangerLine(44100, 200.5 / 44100.0).c_str()));
    h.read(" delay " + std::to_string(100.5 / 44100.0) + "\n}");
    h.process();
    EXPECT_EQ(textValue(h, "sample_idelay"), 200 - 64);
    h.process();
    EXPECT_EQ(textValue(h, "sample_idelay"), 100);
}

// --- orv_flanger -------------------------------------------------------------------------------

TEST(OrvFlanger, StartsDryReportsItsDelayAndMixesAtEqualPower)
{
    ModuleHarness h(create_orv_flanger("48000 1024 f"));
    ASSERT_TRUE(h);
    std::vector<float> y = impulseResponse(h, 1, 0, 128);
    EXPECT_FLOAT_EQ(y[0], 1.0f);
    EXPECT_EQ(valueReports(h), (std::vector<RecordingListener::Report>{{'i', 5, 10}}));

    // Mix 0.5 from a text block applies at once; the 1 ms delay is 48 samples.
    h.read(" mix 0.5\n}");
    y = impulseResponse(h, 1, 200, 400);
    EXPECT_NEAR(y[200], 0.7071068f, 1e-6f);
    EXPECT_NEAR(y[248], 0.7071068f, 1e-6f);
    EXPECT_NEAR(y[249], 0.0f, 1e-6f);

    // An event glides over 4,000 samples: the new delay is reported in tenths of a millisecond
    // along the way and reached at the end.
    h.applyValue(orv_flanger::kDelayId, 2.0f);
    impulseResponse(h, 1, -1, 4032);
    const std::vector<RecordingListener::Report> reports = valueReports(h);
    ASSERT_GE(reports.size(), 5u);
    EXPECT_EQ(reports.back(), (RecordingListener::Report{'i', 5, 20}));
    y = impulseResponse(h, 1, 0, 200);
    EXPECT_EQ(argmaxAbs(y, 1, 200), 96);
}

// --- stereo_chorus -----------------------------------------------------------------------------

TEST(StereoChorus, DepthMixesDryAndWholeSampleDelays)
{
    // 0.001 s at 48 kHz: 48 samples exactly; depth 1 gives only the delayed signal.
    ModuleHarness wet(create_stereo_chorus("48000 1024 0.001 0 0 1 c"));
    ASSERT_TRUE(wet);
    std::vector<float> y = impulseResponse(wet, 2, 5, 128, 2);
    EXPECT_FLOAT_EQ(y[53], 1.0f);
    EXPECT_FLOAT_EQ(y[5], 0.0f);
    ModuleHarness dry(create_stereo_chorus("48000 1024 0.001 0 0 0 c"));
    y = impulseResponse(dry, 1, 5, 128, 1);
    EXPECT_FLOAT_EQ(y[5], 1.0f);
    EXPECT_FLOAT_EQ(y[53], 0.0f);
}

// With inv set and a constant modulation c the left delay grows by (1 + modulation·c) and the
// right one shrinks by (1 − modulation·c).
TEST(StereoChorus, InvertedModulationMovesTheSidesApart)
{
    ModuleHarness h(create_stereo_chorus("48000 1024 0.002 0 0.125 1 c"));
    h.read(" inv 1\n}");
    std::vector<float> left, right;
    for (long done = 0; done < 512; done += 64) {
        for (int i = 0; i < 64; ++i) {
            h.in(1)[static_cast<std::size_t>(i)] = done + i == 300 ? 1.0f : 0.0f;
            h.in(2)[static_cast<std::size_t>(i)] = done + i == 300 ? 1.0f : 0.0f;
            h.in(3)[static_cast<std::size_t>(i)] = 2.0f;  // m = 0.25
        }
        h.process();
        left.insert(left.end(), h.out(1).begin(), h.out(1).end());
        right.insert(right.end(), h.out(2).begin(), h.out(2).end());
    }
    // Base delay 95.5 samples: 119.375 on the left, 71.625 on the right (plus half a sample).
    EXPECT_EQ(argmaxAbs(left, 301, 512), 300 + 120);
    EXPECT_EQ(argmaxAbs(right, 301, 512), 300 + 72);
    EXPECT_EQ(textValue(h, "sample_idelay_l"), 119);
    EXPECT_EQ(textValue(h, "sample_idelay_r"), 71);
}

TEST(StereoChorus, EventsSetTheDelaysAndReadOnlyIndicesReportMilliseconds)
{
    ModuleHarness h(create_stereo_chorus("44100 1024 0.01 0 0 0.5 c"));
    using namespace stereo_chorus;
    h.applyMidi(kDelayL, 127);
    EXPECT_NEAR(textValue(h, "sample_fdelay_l"), 4096.0, 1e-3);
    parameter_event e{};
    EXPECT_EQ(h.get(kDelayL, e), 0);
    EXPECT_EQ(e.midi_value, 127);
    EXPECT_EQ(h.get(kDelayMsL, e), 0);
    EXPECT_EQ(e.midi_value, 92);
    EXPECT_EQ(h.get(kDelayMsR, e), 0);
    EXPECT_EQ(e.midi_value, 10);
    h.applyMidi(kDelayMsL, 0);  // not settable
    EXPECT_EQ(h.get(kDelayMsL, e), 0);
    EXPECT_EQ(e.midi_value, 92);
    EXPECT_EQ(h.get(kInvert + 1, e), 1);  // no such id
}

// --- shifter -----------------------------------------------------------------------------------

TEST(Shifter, EventsMapToCoarseFineAndRange)
{
    struct Case {
        int id;
        int v;
        const char* name;
        double value;
        int answer;
        int pitch;  // index 9, Hz
    };
    using namespace shifter;
    for (const Case c : {Case{kCoarse, 64, "coarse", 0.0, 64, 261}, Case{kCoarse, 0, "coarse", -2.38747, 0, 50},
                         Case{kCoarse, 127, "coarse", 3.25638, 127, 2499}, Case{kFine, 0, "fine", -0.249975, 0, 219},
                         Case{kFine, 127, "fine", 0.244909, 127, 310}, Case{kRange, 4, "range", 2.0, 4, 1046},
                         Case{kRange, 0, "range", -2.0, 0, 65}, Case{kModulation1, 64, "modulation1", 1.0, 64, 261}}) {
        ModuleHarness h(create_shifter("44100 1024 s"));
        ASSERT_TRUE(h);
        h.applyMidi(c.id, c.v);
        EXPECT_NEAR(textValue(h, c.name), c.value, 1e-5) << c.id << " at " << c.v;
        parameter_event e{};
        EXPECT_EQ(h.get(c.id, e), 0);
        EXPECT_EQ(e.midi_value, c.answer) << c.id << " at " << c.v;
        EXPECT_EQ(h.get(kPitch, e), 0);
        EXPECT_EQ(e.midi_value, c.pitch) << c.id << " at " << c.v;
    }
    ModuleHarness h(create_shifter("44100 1024 s"));
    parameter_event e{};
    EXPECT_EQ(h.get(4, e), 1);
    EXPECT_EQ(h.get(10, e), 1);
}

// Without transposition the output is the input one window (168.56 samples at 44.1 kHz) later.
TEST(Shifter, UntransposedTheDelayIsOneWindow)
{
    ModuleHarness h(create_shifter("44100 1024 s"));
    const std::vector<float> y = impulseResponse(h, 1, 0, 400);
    EXPECT_EQ(argmaxAbs(y, 0, 400), 169);
    EXPECT_NEAR(y[169], 1.0f, 0.01f);
}

// A sine at the note on the pitch input comes out transposed by the set interval (within 5 cents).
TEST(Shifter, ShiftsASineByTheSetInterval)
{
    struct Case {
        const char* settings;  // text block body
        float note;            // input 2, octaves above 261.6 Hz
        double octaves;        // expected transposition
    };
    const double rate = 44100.0;
    for (const Case c : {Case{" range 1\n}", 0.0f, 1.0}, Case{" range -1\n}", 0.0f, -1.0},
                         Case{" coarse 0.583333\n}", 0.0f, 7.0 / 12.0}, Case{" coarse -0.25\n}", 0.5f, -0.25},
                         Case{" fine 0.0833333\n range 1\n}", -1.0f, 13.0 / 12.0}}) {
        ModuleHarness h(create_shifter("44100 1024 s"));
        h.read(c.settings);
        const double f = 261.6 * std::pow(2.0, static_cast<double>(c.note));
        std::vector<float> y;
        long n = 0;
        for (int block = 0; block < 700; ++block) {
            for (int i = 0; i < 64; ++i, ++n) {
                h.in(1)[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * f * n / rate));
                h.in(2)[static_cast<std::size_t>(i)] = c.note;
            }
            h.process();
            y.insert(y.end(), h.out(1).begin(), h.out(1).end());
        }
        const double measured = risingCrossingFrequency<float>(y, 4096, y.size(), rate);
        const double cents = 1200.0 * std::log2(measured / (f * std::pow(2.0, c.octaves)));
        EXPECT_LT(std::fabs(cents), 5.0) << c.settings << " measured " << measured << " Hz";
    }
}

// --- distortion --------------------------------------------------------------------------------

TEST(Distortion, AnEventOnTheVoicingLoadsItsPresetsButATextBlockDoesNot)
{
    struct Case {
        int type;
        double drive, tone, level;
    };
    for (const Case c : {Case{0, 11.0897, 1.12507, 0.725716}, Case{3, 381.567, 1.12507, 0.284689},
                         Case{5, 69.8199, 1.12507, 0.4914}, Case{6, 1.0, 1.0, 1.0}}) {
        ModuleHarness h(create_distortion("44100 1024 d"));
        ASSERT_TRUE(h);
        // An event that changes nothing notifies nothing.
        h.applyValue(distortion::kDistortionTypeId, c.type == 0 ? 1.0f : 0.0f);
        h.listener.reports.clear();
        h.applyValue(distortion::kDistortionTypeId, static_cast<float>(c.type));
        EXPECT_NEAR(textValue(h, "drive"), c.drive, 1e-3 * c.drive) << c.type;
        EXPECT_NEAR(textValue(h, "tone"), c.tone, 1e-4) << c.type;
        EXPECT_NEAR(textValue(h, "level"), c.level, 1e-4) << c.type;
        EXPECT_EQ(h.listener.reports, (std::vector<RecordingListener::Report>{{'p', 1, 0}, {'p', 2, 0}, {'p', 3, 0}}));

        ModuleHarness text(create_distortion("44100 1024 d"));
        text.read(" distortion_type " + std::to_string(c.type) + "\n}");
        EXPECT_EQ(textValue(text, "distortion_type"), c.type);
        EXPECT_NEAR(textValue(text, "drive"), 1.0, 1e-6);

        ModuleHarness bowlane(create_bowlane_distortion("44100 1024 d"));
        bowlane.applyValue(distortion::kDistortionTypeId, static_cast<float>(c.type));
        EXPECT_NEAR(textValue(bowlane, "drive"), 1.0, 1e-6);
        EXPECT_TRUE(bowlane.listener.reports.empty());
    }
}

TEST(Distortion, OffPassesTheInputAndSwitchingFadesOverFiftyMilliseconds)
{
    ModuleHarness h(create_distortion("44100 1024 d"));
    h.applyValue(distortion::kDistortionTypeId, 3.0f);
    h.read(" on_off 0\n}");
    auto run = [&](float amplitude) {
        for (int i = 0; i < 64; ++i)
            h.in(1)[static_cast<std::size_t>(i)] = amplitude * std::sin(0.05f * static_cast<float>(i));
        h.process();
        float difference = 0.0f;
        for (int i = 0; i < 64; ++i)
            difference = std::max(difference, std::fabs(h.out(1)[static_cast<std::size_t>(i)] - h.in(1)[static_cast<std::size_t>(i)]));
        return difference;
    };
    EXPECT_EQ(run(0.8f), 0.0f);  // bit for bit
    h.applyValue(distortion::kOnOffId, 1.0f);
    EXPECT_GT(run(0.8f), 0.0f);
    for (int block = 0; block < 40; ++block)
        run(0.8f);
    h.applyValue(distortion::kOnOffId, 0.0f);  // 2,205 samples back to the dry input
    for (int block = 0; block < 34; ++block)
        EXPECT_GT(run(0.8f), 0.0f) << block;
    run(0.8f);
    EXPECT_EQ(run(0.8f), 0.0f);
}

// With voicing 6 the pre-filters are flat and a quiet sine stays below the shaper's knees: the
// oversampled path then passes it at about unity gain.
TEST(Distortion, TheNeutralVoicingPassesAQuietSine)
{
    ModuleHarness h(create_distortion("44100 1024 d"));
    h.applyValue(distortion::kDistortionTypeId, 6.0f);
    double in = 0.0;
    double out = 0.0;
    for (int block = 0; block < 100; ++block) {
        for (int i = 0; i < 64; ++i)
            h.in(1)[static_cast<std::size_t>(i)] = 0.01f * std::sin(2.0f * 3.1415927f * 1000.0f * (block * 64 + i) / 44100.0f);
        h.process();
        if (block >= 20)
            for (int i = 0; i < 64; ++i) {
                in += h.in(1)[static_cast<std::size_t>(i)] * h.in(1)[static_cast<std::size_t>(i)];
                out += h.out(1)[static_cast<std::size_t>(i)] * h.out(1)[static_cast<std::size_t>(i)];
            }
    }
    EXPECT_NEAR(std::sqrt(out / in), 1.0, 0.15);
}

// --- Choruses ----------------------------------------------------------------------------------

struct ChorusType {
    const char* name;
    module_record* (*create)(const char*);
    int audioInputs;
    int outputs;
    float dryGain;  // with mix 0
};

const ChorusType kChoruses[] = {
    {"orv_chorus", create_orv_chorus, 1, 1, 1.0f},
    {"orv_stereo_chorus", create_orv_stereo_chorus, 1, 2, 0.7f},
    {"orv_stst_chorus", create_orv_stst_chorus, 2, 2, 0.7f},
    {"orv_stst_chorus_unity_gain", create_orv_stst_chorus_unity_gain, 2, 2, 1.0f},
};

TEST(Choruses, MixZeroPassesTheDrySignal)
{
    for (const ChorusType& t : kChoruses) {
        ModuleHarness h(t.create("48000 1024 c"));
        ASSERT_TRUE(h) << t.name;
        for (int k = 1; k <= t.audioInputs; ++k)
            for (int i = 0; i < 64; ++i)
                h.in(k)[static_cast<std::size_t>(i)] = std::sin(0.1f * static_cast<float>(i + 7 * k));
        h.process();
        for (int o = 1; o <= t.outputs; ++o)
            for (int i = 0; i < 64; ++i)
                EXPECT_FLOAT_EQ(h.out(o)[static_cast<std::size_t>(i)],
                                t.dryGain * h.in(t.audioInputs == 2 ? o : 1)[static_cast<std::size_t>(i)])
                    << t.name << " output " << o << " sample " << i;
    }
}

// Delay 30 ms at 48 kHz: e = 1439.5 and the voices' targets 1439.5, 1871.35, 2447.15 and 3166.9
// samples; each voice's strongest tap lies one sample beyond the whole part of its target.
TEST(Choruses, FourVoicesSitAtTheirMultiplesOfTheDelay)
{
    ModuleHarness h(create_orv_chorus("48000 1024 c"));
    h.read(" delay 30\n two_four 1\n mix 1\n}");
    impulseResponse(h, 1, -1, 8192);  // the voices slide from 20.2 ms to their targets
    EXPECT_EQ(valueReports(h), (std::vector<RecordingListener::Report>{{'i', 5, 30}}));
    const std::vector<float> y = impulseResponse(h, 1, 0, 3300);
    EXPECT_FLOAT_EQ(y[1440], 0.5f);  // half a sample on 1439.5: the weights are 0, 1, 0
    EXPECT_FLOAT_EQ(y[1439], 0.0f);
    EXPECT_FLOAT_EQ(y[1441], 0.0f);
    EXPECT_EQ(argmaxAbs(y, 1500, 2000), 1872);
    EXPECT_EQ(argmaxAbs(y, 2000, 2900), 2448);
    EXPECT_EQ(argmaxAbs(y, 2900, 3300), 3167);
}

// With spread 1 voices 1 and 3 reach only the left output, voices 2 and 4 only the right one.
TEST(Choruses, FullSpreadSendsAlternateVoicesToEachSide)
{
    ModuleHarness h(create_orv_stereo_chorus("48000 1024 c"));
    h.read(" delay 10\n mix 1\n spread 1\n}");
    impulseResponse(h, 1, -1, 4096);
    const std::vector<float> left = impulseResponse(h, 1, 0, 1000, 1);
    ModuleHarness h2(create_orv_stereo_chorus("48000 1024 c"));
    h2.read(" delay 10\n mix 1\n spread 1\n}");
    impulseResponse(h2, 1, -1, 4096);
    const std::vector<float> right = impulseResponse(h2, 1, 0, 1000, 2);
    // e = 479.5: voice 1 at 480, voice 2 at 623.35 (peak 624).
    EXPECT_NEAR(left[480], 0.5f, 1e-6f);
    EXPECT_NEAR(left[624], 0.0f, 1e-6f);
    EXPECT_NEAR(right[480], 0.0f, 1e-6f);
    EXPECT_EQ(argmaxAbs(right, 0, 1000), 624);
}

// A modulation far beyond any sensible depth keeps the voices inside the line.
TEST(Choruses, TargetsStayInsideTheLine)
{
    for (const ChorusType& t : kChoruses) {
        ModuleHarness h(t.create("48000 1024 c"));
        h.read(" delay 30\n two_four 1\n mix 1\n depth 1\n}");
        for (int block = 0; block < 200; ++block) {
            for (int i = 0; i < 64; ++i) {
                h.in(1)[static_cast<std::size_t>(i)] = 0.5f;
                h.in(h.record()->input_count)[static_cast<std::size_t>(i)] = (block & 1) ? 1e6f : -1e6f;
            }
            h.process();
            for (int o = 1; o <= t.outputs; ++o)
                for (float x : h.out(o))
                    ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 10.0f) << t.name;
        }
    }
}

} // namespace
