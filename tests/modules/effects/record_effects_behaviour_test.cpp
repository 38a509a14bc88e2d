// What particular filters and effects of the record-based family do: cutoff mappings and glides,
// the modulated filters' octave modulation and its ceiling, the phaser's loudness compensation,
// the clock-locked chorus's LFO cycle at a tempo, and the reverberator's room.

#include "tests/support/module_harness.h"

#include "modules/filters/fixed_filters.h"
#include "modules/filters/modulated_filters.h"
#include "modules/effects/phaser.h"
#include "modules/effects/reverberator.h"
#include "modules/effects/sync_chorus.h"
#include "modules/filters/two_pole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Asks the harness for parameter `id` into a zeroed event, fails the test unless `get` returns 0,
// and gives back the panel value it holds.
int panelOf(ModuleHarness& h, int id)
{
    parameter_event e{};
    EXPECT_EQ(h.get(id, e), 0);
    return e.midi_value;
}

// --- Fixed filters ---

TEST(FixedFilters, LowPass1AtTheTopPanelValuePassesTheInputUnchanged)
{
    ModuleHarness h(create_lowpass1("44100 1024 1000 f1"), 16);
    ASSERT_TRUE(h);
    EXPECT_STREQ(h.record()->instance_name, "f1");
    EXPECT_EQ(h.record()->state_version, 1);
    // 127 is the top panel value; the check below is exact equality sample for sample, even for a
    // sine moving 0.9 radians per sample.
    h.applyMidi(1, 127);
    for (int i = 0; i < 16; ++i)
        h.in(1)[static_cast<std::size_t>(i)] = std::sin(0.9f * static_cast<float>(i));
    h.process();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(h.out(1)[static_cast<std::size_t>(i)], h.in(1)[static_cast<std::size_t>(i)]);
}

// One parameter of one filter type, created from `line`, whose panel values 0 to 127 are each sent
// and then read back.
struct PanelCase {
    const char* type;
    module_record* (*create)(const char*);
    const char* line;
    int id;
    int lowestAnswerBelow;  // 0: the panel value comes back exactly; 1: it may come back one lower
};

TEST(FixedFilters, PanelValuesReadBackThroughTheInverseMappings)
{
    const PanelCase cases[] = {
        {"lowpass1", create_lowpass1, "44100 1024 1000 f", 1, 1},
        {"highpass1", create_highpass1, "44100 1024 1000 f", 1, 1},
        {"lowpass2", create_lowpass2, "44100 1024 1000 1 f", 1, 0},
        {"lowpass2", create_lowpass2, "44100 1024 1000 1 f", 2, 0},
        {"bandpass2", create_bandpass2, "44100 1024 1000 1 f", 1, 0},
        {"vlowpass4", create_vlowpass4, "44100 1024 1000 1 f", modulated_filter::kCutoff, 0},
        {"vlowpass4", create_vlowpass4, "44100 1024 1000 1 f", modulated_filter::kDepth1, 0},
    };
    for (const PanelCase& c : cases) {
        ModuleHarness h(c.create(c.line));
        ASSERT_TRUE(h) << c.type;
        // Each value is sent and read back before the next, so a mapping that drifts by more than
        // one step fails on the first value where it happens.
        for (int v = 0; v <= 127; ++v) {
            h.applyMidi(c.id, v);
            const int back = panelOf(h, c.id);
            // A reading one lower is accepted only where the case allows it, and never a reading
            // one higher.
            EXPECT_TRUE(back == v || (c.lowestAnswerBelow && back == v - 1))
                << c.type << " parameter " << c.id << " sent " << v << " read " << back;
        }
    }
}

TEST(FixedFilters, AGlideReachesItsTargetExactlyAfterOneHundredUpdatesOfTwelveSamples)
{
    LinearRamp damping;
    // The ramp starts at rest on the damping of an initial resonance of 1, and the glide aims at
    // the damping for panel value 127, which the next line expects to be exactly 0.0001.
    damping.jumpTo(two_pole::dampingFromInitResonance(1.0f));
    two_pole::glideTo(damping, two_pole::dampingFromMidi(127.0f));
    EXPECT_EQ(damping.target, 0.0001f);
    // With the countdown at its restart value, `updateDue` must fire on every twelfth sample only,
    // so 1200 samples give exactly 100 glide steps.
    std::int32_t countdown = two_pole::kUpdateRestart;
    int updates = 0;
    for (int sample = 1; sample <= 1200; ++sample) {
        if (two_pole::updateDue(countdown)) {
            EXPECT_EQ(sample % 12, 0) << sample;
            ++updates;
            two_pole::stepGlide(damping);
        }
        // At sample 1199 only 99 steps have run, so the ramp must still be short of its target;
        // the hundredth step at sample 1200 must land on it exactly and stop the ramp.
        if (sample == 1199) {
            EXPECT_NE(damping.current, 0.0001f);
        }
    }
    EXPECT_EQ(updates, 100);
    EXPECT_EQ(damping.current, 0.0001f);
    EXPECT_FALSE(damping.isRamping());
}

TEST(FixedFilters, TextNamesAndUnitsFollowEachType)
{
    ModuleHarness high(create_highpass1("44100 1024 500 f"));
    // The prefix passed to `write` starts each line, and the name is padded to a fixed column
    // before the value.
    EXPECT_EQ(high.write("  "), "  cutoff     500\n");
    ModuleHarness band(create_bandpass2("44100 1024 441 1 f"));
    // The band-pass writes its centre in cycles per sample; the text reads back to the same target.
    EXPECT_EQ(band.write(""), " cutoff       0.01\n resonance    0.97032\n");
    ModuleHarness other(create_bandpass2("44100 1024 1000 1 f"));
    // The text written by the 441 Hz filter, closed with a brace, is read into one created at 1000
    // Hz; writing it again must match, so the text alone sets both targets.
    other.read(band.write("") + "}");
    EXPECT_EQ(other.write(""), band.write(""));
    ModuleHarness fixed(create_sbandpass2("44100 1024 1000 0.1 f"));
    fixed.applyMidi(1, 0);
    // This type writes no text at all, even after its first parameter is moved.
    EXPECT_EQ(fixed.write(""), "");
    // The expected panel value comes from the 0.1 in the creation line: (0.1 - 0.0001) · 1.010101
    // is about 0.1009, its root about 0.3177, and (1 - 0.3177) · 127 is about 86.7, cut to 86.
    EXPECT_EQ(panelOf(fixed, 2), static_cast<int>((1.0 - std::sqrt((0.1 - 0.0001) * 1.010101)) * 127.0));
}

// --- Modulated filters ---

// The resonance of a vlowpass2 after `frames` samples of a sine at `hz`: the output's peak over the
// last half.
float peakAfter(ModuleHarness& h, float hz, float modulation1, int frames = 8192)
{
    float peak = 0.0f;
    // Input 1 gets the sine, input 2 the fixed modulation and input 3 zero, one frame per
    // `process` call, so only index 0 of each buffer is used.
    for (int i = 0; i < frames; ++i) {
        h.in(1)[0] = std::sin(2.0f * 3.14159265f * hz * static_cast<float>(i) / 44100.0f);
        h.in(2)[0] = modulation1;
        h.in(3)[0] = 0.0f;
        h.process(1);
        // Samples of the first half are left out of the peak so the filter's start-up does not
        // count.
        if (i > frames / 2)
            peak = std::max(peak, std::fabs(h.out(1)[0]));
    }
    return peak;
}

TEST(ModulatedFilters, ModulationOneAtDepthSixtyFourMovesTheResonanceByAnOctavePerUnit)
{
    // A sharp resonance at 1 kHz: a modulation of +1 moves it to 2 kHz, -1 to 500 Hz, where it
    // stands well above what the unmodulated filter gives there.
    auto peak = [](float hz, float modulation) {
        // A block length of 1 matches `peakAfter`, which processes one frame at a time.
        ModuleHarness h(create_vlowpass2("44100 1024 1000 48 f"), 1);
        h.applyMidi(modulated_filter::kDepth1, 64);
        return peakAfter(h, hz, modulation);
    };
    // Each check asks for at least five times the level that the other modulation gives at the
    // same input frequency.
    EXPECT_GT(peak(2000.0f, 1.0f), 5.0f * peak(2000.0f, 0.0f));
    EXPECT_GT(peak(500.0f, -1.0f), 5.0f * peak(500.0f, 0.0f));
    EXPECT_GT(peak(1000.0f, 0.0f), 5.0f * peak(1000.0f, 1.0f));
}

TEST(ModulatedFilters, HugeModulationHoldsTheFrequencyBelowTheCeiling)
{
    // Depth 127 with a modulation of 1000 asks for a frequency far above the 10 kHz cutoff; the
    // input alternates between +1 and -1 every sample, and 40 blocks must give only finite output.
    ModuleHarness h(create_vlowpass2("44100 1024 10000 1 f"), 256);
    h.applyMidi(modulated_filter::kDepth1, 127);
    h.setIn(2, 1000.0f);
    for (int i = 0; i < 40; ++i) {
        for (int k = 0; k < 256; ++k)
            h.in(1)[static_cast<std::size_t>(k)] = (k % 2) ? 1.0f : -1.0f;
        h.process();
        for (float x : h.out(1))
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(ModulatedFilters, TheInverterTurnsTheSecondDepthAndTheTextKeepsItsSign)
{
    using namespace modulated_filter;
    ModuleHarness h(create_vlowpass2("44100 1024 1000 1 f"));
    // Depth 64 on the second modulation writes as 1, and the inverter turns the written value to
    // -1.
    h.applyMidi(kDepth2, 64);
    h.applyMidi(kInverter, 1);
    EXPECT_NE(h.write("").find(" modulation2  -1\n"), std::string::npos) << h.write("");
    h.applyMidi(kDepth2, 64);  // a later depth keeps the inverted sign
    EXPECT_NE(h.write("").find(" modulation2  -1\n"), std::string::npos);
    EXPECT_EQ(panelOf(h, kInverter), 1);
    // Read from text, the modulation and the inverter together write back as -0.5 with `inv -1`;
    // reading `inv 1` alone then turns the stored value positive again.
    h.read("modulation2 0.5 inv -1 }");
    EXPECT_NE(h.write("").find(" modulation2  -0.5\n inv          -1\n"), std::string::npos) << h.write("");
    h.read("inv 1 }");
    EXPECT_NE(h.write("").find(" modulation2  0.5\n inv          1\n"), std::string::npos) << h.write("");
    ModuleHarness band(create_vbandpass2("44100 1024 1000 1 f"));
    // With both names in one block, the written text must show `mod1` at 0.25.
    band.read("mod1 0.25 modulation1 3 }");
    EXPECT_NE(band.write("").find(" mod1         0.25\n"), std::string::npos) << band.write("");
}

TEST(ModulatedFilters, TheHighPassLetsNoConstantThrough)
{
    // A constant 1 for four blocks of 4410 samples, 0.4 s, must bring a 200 Hz high-pass to within
    // 1e-4 of zero.
    ModuleHarness h(create_vhighpass2("44100 1024 200 1 f"), 4410);
    h.setIn(1, 1.0f);
    for (int i = 0; i < 4; ++i)
        h.process();
    EXPECT_NEAR(h.out(1).back(), 0.0f, 1e-4f);
}

// --- Phaser ---

// A constant input through the phaser with an external sweep of 0 and no feedback settles at the
// dry level times the loudness compensation.
float phaserLevel(float depth, bool compensated)
{
    ModuleHarness h(create_phaser("44100 1024 550 0 1 0.5 ph"), 512);
    std::string text = "depth " + std::to_string(depth) + " feedback 0 has_volume_compensation " +
                       (compensated ? "1" : "0") + " }";
    h.read(text);
    h.setIn(1, 1.0f);
    h.setIn(2, 0.0f);
    // Forty blocks of 512 samples, about 0.46 s, let the constant input settle before the last
    // sample is taken.
    for (int i = 0; i < 40; ++i)
        h.process();
    return h.out(1).back();
}

TEST(Phaser, LoudnessCompensationRaisesAnEvenMixByTheSquareRootOfTwo)
{
    EXPECT_NEAR(phaserLevel(0.0f, false), 1.0f, 1e-4f);
    EXPECT_NEAR(phaserLevel(0.5f, false), 1.0f, 1e-4f);
    // Only the even mix is raised: at depth 0 or 1 the compensated level stays 1, and without
    // compensation every depth gives 1.
    EXPECT_NEAR(phaserLevel(0.5f, true), std::sqrt(2.0f), 1e-4f);
    EXPECT_NEAR(phaserLevel(0.0f, true), 1.0f, 1e-4f);
    EXPECT_NEAR(phaserLevel(1.0f, true), 1.0f, 1e-4f);
}

TEST(Phaser, TheSyncPhaserTakesItsDefaultsAndTheFrequencyReadsInWholeHertz)
{
    ModuleHarness h(create_sync_phaser("44100 1024 sp"));
    ASSERT_TRUE(h);
    EXPECT_STREQ(h.record()->type_name, "phaser");
    EXPECT_EQ(h.record()->state_version, 2);
    EXPECT_EQ(h.record()->input_count, 4);
    EXPECT_EQ(panelOf(h, phaser::kFrequencyReading), 1000);
    // Reports are cleared first, so the first report seen must come from reading the frequency,
    // and it names the frequency-reading parameter rather than the frequency itself.
    h.listener.reports.clear();
    parameter_event e{};
    h.get(phaser::kFrequency, e);
    ASSERT_FALSE(h.listener.reports.empty());
    EXPECT_EQ(h.listener.reports.front().id, phaser::kFrequencyReading);
}

TEST(Phaser, SwitchingOffCrossfadesToTheDryInputInATenthOfASecond)
{
    // A block of 4410 samples lasts 0.1 s at 44.1 kHz, the length of the crossfade.
    ModuleHarness h(create_phaser("44100 1024 550 0.9 2 1 ph"), 4410);
    for (int i = 0; i < 4410; ++i) {
        h.in(1)[static_cast<std::size_t>(i)] = std::sin(0.05f * static_cast<float>(i));
        h.in(2)[static_cast<std::size_t>(i)] = std::sin(0.001f * static_cast<float>(i));
    }
    h.process();
    h.applyMidi(phaser::kOnOff, 0);
    h.process();
    // The first block after switching off is still partly wet; from the next block on, the output
    // equals the input exactly.
    EXPECT_NE(h.out(1)[10], h.in(1)[10]);
    h.process();
    for (int i = 0; i < 4410; ++i)
        ASSERT_EQ(h.out(1)[static_cast<std::size_t>(i)], h.in(1)[static_cast<std::size_t>(i)]);
}

// --- Clock-locked chorus ---

TEST(SyncChorus, AtTempoThirtySixOneLfoCycleLastsOneSecond)
{
    // Mode 1 with the right tap alone on the left output (spread 1, mix 1) and a ramp input: the
    // read position, and so the LFO, shows in the output as A·(sin + cos) on top of the ramp.
    const int rate = 48000;
    ModuleHarness h(create_pm_sync_chorus("48000 1024 ch"), 1);
    ASSERT_TRUE(h);
    h.applyMidi(pm_sync_chorus::kSteps, 0);         // the internal clock
    // The tempo parameter's panel value is one below the tempo, and it reads back unchanged.
    h.applyMidi(pm_sync_chorus::kTempoCoarse, 35);  // tempo 36
    EXPECT_EQ(panelOf(h, pm_sync_chorus::kTempoCoarse), 35);
    h.read("mode 1 mix 1 spread 1 depth 0.0005 delay 0.01 }");
    h.record()->reset(h.record());
    std::vector<double> lfo;
    for (int n = 0; n < 4 * rate; ++n) {
        // Both audio inputs carry the same ramp of one unit per second.
        h.in(2)[0] = h.in(3)[0] = static_cast<float>(n) / static_cast<float>(rate);
        h.process(1);
        // Scaled by the rate and with 2n taken away, the sample keeps only the part that moves
        // with the LFO.
        lfo.push_back(static_cast<double>(h.out(1)[0]) * rate - 2.0 * n);
    }
    // The first second is left out of the mean and of the crossings.
    double mean = 0.0;
    for (int n = rate; n < 4 * rate; ++n)
        mean += lfo[static_cast<std::size_t>(n)];
    mean /= 3.0 * rate;
    // Rising crossings of the mean, with a margin against the last sample's rounding.
    std::vector<int> rising;
    bool below = false;
    for (int n = rate; n < 4 * rate; ++n) {
        const double x = lfo[static_cast<std::size_t>(n)];
        // A crossing counts only after the signal has gone at least 5 below the mean, so small
        // wobbles near the mean give no extra crossings.
        if (x < mean - 5.0)
            below = true;
        else if (below && x >= mean) {
            rising.push_back(n);
            below = false;
        }
    }
    ASSERT_GE(rising.size(), 2u);
    for (std::size_t k = 1; k < rising.size(); ++k)
        EXPECT_NEAR(rising[k] - rising[k - 1], rate, 400) << k;
}

TEST(SyncChorus, WithMixZeroTheOutputsAreTheInputsAndStepsAreLimited)
{
    ModuleHarness h(create_pm_sync_chorus("44100 1024 ch"), 256);
    for (int i = 0; i < 256; ++i) {
        h.in(2)[static_cast<std::size_t>(i)] = std::sin(0.1f * static_cast<float>(i));
        h.in(3)[static_cast<std::size_t>(i)] = std::cos(0.1f * static_cast<float>(i));
    }
    h.process();
    // With the module as created, both outputs equal inputs 2 and 3 exactly.
    EXPECT_EQ(h.out(1), h.in(2));
    EXPECT_EQ(h.out(2), h.in(3));
    h.applyMidi(pm_sync_chorus::kSteps, 40);
    // A steps value of 40 reads back as 24, while mode 5 is taken as sent.
    EXPECT_EQ(panelOf(h, pm_sync_chorus::kSteps), 24);
    h.applyMidi(pm_sync_chorus::kMode, 5);
    EXPECT_EQ(panelOf(h, pm_sync_chorus::kMode), 5);
}

// --- Reverberator ---

TEST(Reverberator, RoomLengthsAtFortyFourPointOneKilohertzArePrimes)
{
    struct Length {
        float seconds;
        std::int32_t samples;
    };
    const Length lengths[] = {{0.030090703f, 1327}, {0.0423356f, 1867}, {0.058480725f, 2579}, {0.06952381f, 3061},
                              {0.08269841f, 3643},  {0.09834467f, 4337}, {0.0058276644f, 257}, {0.0076643988f, 337},
                              {0.01430839f, 631},   {0.020022675f, 883}};
    // Each length in seconds times 44100 lands on a whole number of samples that is itself the
    // prime expected, such as 0.030090703 · 44100 = 1327.
    for (const Length& l : lengths)
        EXPECT_EQ(prime_at_or_below(44100.0f * l.seconds), l.samples) << l.seconds;
    EXPECT_EQ(prime_at_or_below(3.9f), 3);
    // A value of 3.9 comes back as 3, and -2 comes back as -2.
    EXPECT_EQ(prime_at_or_below(-2.0f), -2);
}

TEST(Reverberator, AnImpulseMeetsTheDryGainTheEarlyTapsTheNetworkAndDecays)
{
    const int frames = 44100 * 3;
    ModuleHarness h(create_reverberator("44100 1024 rv"), frames);
    ASSERT_TRUE(h);
    h.in(1)[0] = 1.0f;
    h.process();
    const std::vector<float>& left = h.out(1);
    const std::vector<float>& right = h.out(2);
    // The dry and wet gains are the cosine and sine of π/4, the wet one scaled by 0.25; sample 0
    // of the left output is the dry impulse alone.
    const float dry = std::cos(0.7853982f);
    const float wet = 0.25f * std::sin(0.7853982f);
    EXPECT_NEAR(left[0], dry, 1e-6f);
    // The first network line (2579 samples) holds its allpass (257 samples) at its far end: the
    // impulse comes out of the network first after 2579 - 257 = 2322 samples.
    for (int n = 1; n < 2322; ++n) {
        float expected = 0.0f;
        // Before the network answers, the left output holds only two early taps, at 1327 and 1867
        // samples, and the right output stays silent.
        if (n == 1327)
            expected = 0.88f * wet;
        if (n == 1867)
            expected = 0.88f * 0.2f * wet;
        ASSERT_NEAR(left[static_cast<std::size_t>(n)], expected, 1e-6f) << n;
        ASSERT_NEAR(right[static_cast<std::size_t>(n)], 0.0f, 1e-6f) << n;
    }
    EXPECT_GT(std::fabs(left[2322]), 1e-6f);
    double energy[6] = {};
    for (int n = 2322; n < frames; ++n)
        energy[(n * 6) / frames] += static_cast<double>(left[static_cast<std::size_t>(n)]) * left[static_cast<std::size_t>(n)];
    for (int k = 1; k < 6; ++k) {
        EXPECT_TRUE(std::isfinite(energy[k]));
        EXPECT_LT(energy[k], energy[k - 1]) << k;
    }
    EXPECT_GT(energy[0], 0.0);
}

TEST(Reverberator, SwitchingOffFadesThenPassesTheInputAndMixZeroIsDry)
{
    ModuleHarness h(create_reverberator("44100 1024 rv"), 4410);
    for (int i = 0; i < 4410; ++i)
        h.in(1)[static_cast<std::size_t>(i)] = h.in(2)[static_cast<std::size_t>(i)] = std::sin(0.03f * i);
    h.process();
    h.applyMidi(reverberator::kOnId, 0);
    EXPECT_EQ(panelOf(h, reverberator::kOnId), 0);
    h.process();
    h.process();
    // Two blocks after switching off, both outputs equal their inputs exactly.
    EXPECT_EQ(h.out(1), h.in(1));
    EXPECT_EQ(h.out(2), h.in(2));
    // Switched on again with mix 0: the wet gain fades to 0, leaving the dry signal.
    h.applyMidi(reverberator::kMixId, 0);
    h.applyMidi(reverberator::kOnId, 1);
    h.process();
    h.process();
    for (int i = 0; i < 4410; ++i)
        ASSERT_NEAR(h.out(1)[static_cast<std::size_t>(i)], h.in(1)[static_cast<std::size_t>(i)], 1e-6f);
    // A block without a bypass line but with a known line switches it on.
    h.applyMidi(reverberator::kOnId, 0);
    h.read("decay 2 }");
    EXPECT_EQ(panelOf(h, reverberator::kOnId), 1);
}

TEST(Reverberator, ASizeClassWithinTheSameQuarterChangesNothing)
{
    ModuleHarness h(create_reverberator("44100 1024 rv"));
    // As created, the size is 1 and its ratio reads 54; a new size of 3 sets the ratio to 127,
    // while sending size 3 again keeps a ratio set by hand.
    EXPECT_EQ(panelOf(h, reverberator::kSizeId), 1);
    EXPECT_EQ(panelOf(h, reverberator::kSizeRatioId), 54);  // size ratio 1
    h.applyMidi(reverberator::kSizeId, 3);
    EXPECT_EQ(panelOf(h, reverberator::kSizeId), 3);
    EXPECT_EQ(panelOf(h, reverberator::kSizeRatioId), 127);  // 2
    h.applyMidi(reverberator::kSizeRatioId, 0);
    EXPECT_EQ(panelOf(h, reverberator::kSizeRatioId), 0);
    h.applyMidi(reverberator::kSizeId, 3);  // the same quarter: the ratio stays
    EXPECT_EQ(panelOf(h, reverberator::kSizeRatioId), 0);
}

} // namespace
