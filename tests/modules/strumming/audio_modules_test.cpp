// The audio modules of the guitar-strum engine: low cut, slow level follower, distortion
// waveshaper, second cabinet, string mixers and the signal-level gate.

#include "engine/dsp/constants.h"
#include "modules/strumming/dist_waveshaper.h"
#include "modules/strumming/guitar_cabinet_2.h"
#include "modules/strumming/low_cut.h"
#include "modules/strumming/signal_gate.h"
#include "modules/strumming/string_mixers.h"
#include "tests/support/class_module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using class_module_test::Rig;
constexpr unsigned kRate = 44100;

// Peak of the output over the last half of `samples` samples of a sine at `frequency`.
template <typename Module>
float sineGain(Rig<Module>& rig, float frequency, int samples = 44100, float amplitude = 1.0f)
{
    float peak = 0.0f;
    int n = 0;
    // Whole rig blocks are fed, so the run can pass `samples` by up to one block; the phase uses
    // the running count n + i, so the sine carries on without a break from one block to the next.
    while (n < samples) {
        // The buffer's size sets the block length, so the caller picks it when building the rig.
        std::vector<float>& in = rig.input(1);
        const int block = static_cast<int>(in.size());
        for (int i = 0; i < block; ++i)
            in[static_cast<std::size_t>(i)] = amplitude * std::sin(2.0f * dsp::kPiF * frequency *
                                                                   static_cast<float>(n + i) / static_cast<float>(kRate));
        rig.run(block);
        // Only blocks that start at or after the halfway point are measured, so the filter's
        // start-up transient is skipped. For example, with 44100 samples and blocks of 512,
        // measuring starts at the block at 22528.
        if (n >= samples / 2)
            for (float v : rig.output(1))
                peak = std::max(peak, std::fabs(v));
        n += block;
    }
    // Dividing by the amplitude turns the peak into a gain: a 0.5 input that peaks at 1.0 reads as
    // 2.
    return peak / amplitude;
}

// --- Low cut and slow level ---

TEST(LowCut, IsASteepHighPassAtSixteenHertzFromCreation)
{
    Rig<Pluckett2LowCut> rig(kRate, 512);
    // 88200 samples is two seconds, so the peak is taken over the second second only.
    EXPECT_LT(sineGain(rig, 4.0f, 88200), 0.01f);   // two octaves below: about -96 dB
    // A fresh rig keeps the 4 Hz run's filter state out of the 1 kHz measurement.
    Rig<Pluckett2LowCut> pass(kRate, 512);
    EXPECT_NEAR(sineGain(pass, 1000.0f), 1.0f, 0.01f);
}

TEST(LowCut, LiveChangesGlideOverThirtySamplesAndLoadedOnesApplyAtOnce)
{
    Rig<Pluckett2LowCut> rig(kRate, 64);
    rig.event(1, 100.0f);
    rig.event(1, 200.0f);  // live: a glide
    RampedBiquad& s = rig.module().sections[0];
    EXPECT_TRUE(s.isGliding());
    // After 29 samples the glide is still running, and one more sample ends it, so the glide lasts
    // exactly thirty samples.
    rig.run(29);
    EXPECT_TRUE(s.isGliding());
    rig.run(1);
    EXPECT_FALSE(s.isGliding());
    // A loaded setting is applied without a glide, and it also clears the section's state x1.
    rig.load("low_cut 50 }");
    EXPECT_FALSE(s.isGliding());
    EXPECT_FLOAT_EQ(s.x1, 0.0f);
    // Frequencies beyond the limits use the limited ω.
    rig.event(1, -5.0f);
    // A negative frequency is clamped to a small positive stored value; the run below checks that
    // the output stays finite.
    EXPECT_FLOAT_EQ(rig.module().lowCut.value, 5.9604645e-8f);
    rig.run(64);
    for (float v : rig.output(1))
        EXPECT_TRUE(std::isfinite(v));
}

TEST(SlowRms, FollowsTheRectifiedInputWithAThreeSecondTimeConstantAndKeepsThePeak)
{
    Rig<PluckettSlowRms> rig(kRate, 4410);
    rig.fill({-0.5f});
    // Blocks of 4410 samples are 0.1 s each.
    for (int i = 0; i < 32; ++i)  // 3.2 s: one time constant
        rig.run(4410);
    // The input is -0.5, so the follower tracks its rectified value. After one time constant a
    // one-pole follower reaches 0.5 × (1 − e⁻¹) ≈ 0.316.
    EXPECT_NEAR(rig.module().level, 0.5f * (1.0f - std::exp(-1.0f)), 0.01f);
    const float peak = rig.module().peakLevel();
    EXPECT_FLOAT_EQ(peak, rig.module().level);
    rig.fill({0.0f});
    rig.run(4410);
    // Under silence the level falls, but peakLevel keeps the highest value seen until reset clears
    // it.
    EXPECT_LT(rig.module().level, peak);
    EXPECT_FLOAT_EQ(rig.module().peakLevel(), peak);
    rig.reset();
    EXPECT_FLOAT_EQ(rig.module().peakLevel(), 0.0f);
}

// --- Distortion waveshaper ---

TEST(DistWaveshaper, OffCopiesTheInputSampleForSample)
{
    Rig<DistWaveshaperModule> rig(kRate, 64);
    rig.event(DistWaveshaperModule::kOnOffId, 0.0f);
    rig.event(DistWaveshaperModule::kShapeId, 4.0f);
    rig.event(DistWaveshaperModule::kPreGainId, 100.0f);
    for (int i = 0; i < 64; ++i)
        rig.input(1)[static_cast<std::size_t>(i)] = 0.01f * static_cast<float>(i) - 0.3f;
    rig.run(64);
    EXPECT_EQ(rig.output(1), rig.input(1));
}

TEST(DistWaveshaper, NothingShapeIsOnlyTheDcBlocker)
{
    Rig<DistWaveshaperModule> rig(kRate, 4410);
    // One second of a constant 0.5 is fed: the first output sample passes nearly unchanged, and
    // the DC blocker removes the rest.
    const std::vector<float> y = rig.run(44100, {0.5f});
    EXPECT_NEAR(y[0], 0.5f, 1e-3f);
    EXPECT_LT(std::fabs(y.back()), 1e-3f);  // 10 Hz first order: gone within a second
    Rig<DistWaveshaperModule> tone(kRate, 512);
    // A 1 kHz tone at 0.5 comes out at unity gain, so the default shape adds no gain of its own.
    EXPECT_NEAR(sineGain(tone, 1000.0f, 8192, 0.5f), 1.0f, 0.01f);
}

TEST(DistWaveshaper, DriveIntoAShapeSaturatesAndPostGainScales)
{
    struct Case {
        int shape;
        int oversampling;
    };
    // Shapes 1 to 7 are each paired with an oversampling setting from 0 to 3, so every
    // oversampling setting is run at least once.
    for (const Case c : {Case{1, 0}, Case{2, 1}, Case{3, 2}, Case{4, 3}, Case{5, 0}, Case{6, 1}, Case{7, 3}}) {
        Rig<DistWaveshaperModule> rig(kRate, 512);
        rig.event(DistWaveshaperModule::kShapeId, static_cast<float>(c.shape));
        rig.event(DistWaveshaperModule::kOversamplingId, static_cast<float>(c.oversampling));
        rig.event(DistWaveshaperModule::kPreGainId, 64.0f);
        rig.reset();  // the gains on their targets
        const float driven = sineGain(rig, 200.0f, 8192, 0.5f);
        EXPECT_LT(driven, 4.0f) << c.shape;  // 64 times the input would be 64
        EXPECT_GT(driven, 0.2f) << c.shape;
        // This rig is the same as the first one except for a post-gain of 2. Its output must be
        // twice `driven` within 2%, so the post-gain scales after the shaper.
        Rig<DistWaveshaperModule> louder(kRate, 512);
        louder.event(DistWaveshaperModule::kShapeId, static_cast<float>(c.shape));
        louder.event(DistWaveshaperModule::kOversamplingId, static_cast<float>(c.oversampling));
        louder.event(DistWaveshaperModule::kPreGainId, 64.0f);
        louder.event(DistWaveshaperModule::kPostGainId, 2.0f);
        louder.reset();
        EXPECT_NEAR(sineGain(louder, 200.0f, 8192, 0.5f), 2.0f * driven, 0.02f * driven) << c.shape;
    }
}

TEST(DistWaveshaper, AutoModulationMultipliesTheGainByPowersOfTwo)
{
    Rig<DistWaveshaperModule> rig(kRate, 512);
    // Offsetting the id by kAutoModulatorIdOffset addresses the post-gain's modulator. A value of
    // 1 (one octave) doubles the gain.
    rig.event(DistWaveshaperModule::kPostGainId + kAutoModulatorIdOffset, 1.0f);  // one octave
    rig.reset();
    // Snapping the smoother puts the modulation at its target at once, instead of letting it glide
    // during the measurement.
    rig.module().postGain.modulator.smoother.snap();
    // A 0.25 input with the gain doubled gives a measured gain of 2.
    EXPECT_NEAR(sineGain(rig, 1000.0f, 8192, 0.25f), 2.0f, 0.02f);
}

std::string nothingCurveText()
{
    // The axes come first, then a move to the curve's start at (-4, -4).
    std::string text = "a -4 2 4 -2 m -4 0 l 4 0 m 0 2 l 0 -2 m -4 -4 ";
    // There are 100 segments along y = x, with x running from (1−50)×0.08 = −3.92 up to 50×0.08 =
    // 4 in steps of 0.08; %g prints them as short decimals.
    for (int i = 1; i <= 100; ++i) {
        char point[64];
        const float x = static_cast<float>(i - 50) * 0.08f;
        std::snprintf(point, sizeof point, "l %g %g ", static_cast<double>(x), static_cast<double>(x));
        text += point;
    }
    // The last point already ends in a space, so the text closes with two spaces before "e".
    return text + " e";
}

TEST(DistWaveshaper, PublishesTheCurveTextForShapeAndBiasOnly)
{
    Rig<DistWaveshaperModule> rig(kRate, 64);
    // This is a reference to the published string, so each later check sees the text as it stands
    // after the latest event.
    const std::string& text = rig.module().curveText.value;
    EXPECT_EQ(text, nothingCurveText());
    EXPECT_NE(text.find("l -3.92 -3.92 "), std::string::npos);
    // Neither oversampling nor pre-gain changes the published curve.
    rig.event(DistWaveshaperModule::kOversamplingId, 2.0f);
    rig.event(DistWaveshaperModule::kPreGainId, 8.0f);
    EXPECT_EQ(text, nothingCurveText());
    rig.event(DistWaveshaperModule::kBiasId, 0.05f);
    // rfind with a start of 0 tests for a prefix. A bias of 0.05 moves the horizontal axis to y
    // 0.05 and the vertical axis to x 0.05.
    EXPECT_EQ(text.rfind("a -4 2 4 -2 m -4 0.05 l 4 0.05 m 0.05 2 l 0.05 -2 ", 0), 0u) << text;
    rig.event(DistWaveshaperModule::kShapeId, 1.0f);  // American: the curve flattens at 0.97
    EXPECT_NE(text.find("l 4 0.9"), std::string::npos) << text;
}

TEST(DistWaveshaper, ABiasedAsymmetricShapeLeavesNoDcBehindTheBlocker)
{
    // Each block of 441 samples is exactly one cycle of 100 Hz, so each block of an undistorted
    // sine sums to zero.
    Rig<DistWaveshaperModule> rig(kRate, 441);
    rig.event(DistWaveshaperModule::kShapeId, 6.0f);  // Destroyer
    rig.event(DistWaveshaperModule::kBiasId, 0.1f);
    rig.event(DistWaveshaperModule::kPreGainId, 4.0f);
    rig.reset();
    double sum = 0.0;
    int n = 0;
    for (int block = 0; block < 200; ++block) {
        std::vector<float>& in = rig.input(1);
        for (int i = 0; i < 441; ++i)
            in[static_cast<std::size_t>(i)] =
                0.5f * std::sin(2.0f * dsp::kPiF * 100.0f * static_cast<float>(block * 441 + i) / 44100.0f);
        rig.run(441);
        // Only the second half (one second) is summed, after the DC blocker has settled.
        if (block >= 100)
            for (float v : rig.output(1)) {
                sum += v;
                ++n;
            }
    }
    EXPECT_LT(std::fabs(sum / n), 0.01);
}

// --- Second cabinet ---

TEST(GuitarCabinet2, OffCopiesAndDoesNotWriteTheRing)
{
    Rig<GuitarCabinet2Module> rig(kRate, 64);
    rig.event(GuitarCabinet2Module::kOnOffId, 0.0f);
    for (int i = 0; i < 64; ++i)
        rig.input(1)[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>(i % 7);
    rig.run(64);
    EXPECT_EQ(rig.output(1), rig.input(1));
    // The ring's write index stays at 0, so nothing entered the delay while the cabinet was off.
    EXPECT_EQ(rig.module().ring.write, 0);
}

TEST(GuitarCabinet2, CutsLowsAndHighsAndTheOpenBackCancelsLowMids)
{
    // At 60 Hz the 1.06 ms back wave is nearly in phase with the input: half of it cancels.
    const float bands[] = {40.0f, 60.0f, 1500.0f, 12000.0f};
    float open[4];
    float closed[4];
    for (int b = 0; b < 4; ++b) {
        Rig<GuitarCabinet2Module> o(kRate, 512);
        // 22050 samples is half a second, so the peak comes from the last quarter second.
        open[b] = sineGain(o, bands[b], 22050);
        Rig<GuitarCabinet2Module> c(kRate, 512);
        // The value 0 selects the closed back.
        c.event(GuitarCabinet2Module::kOpenClosedId, 0.0f);
        closed[b] = sineGain(c, bands[b], 22050);
    }
    // Closed, both 40 Hz and 12 kHz must come out below 30% of the 1500 Hz gain.
    EXPECT_LT(closed[0], 0.3f * closed[2]);
    EXPECT_LT(closed[3], 0.3f * closed[2]);
    EXPECT_LT(open[1], closed[1]);  // half of the inverted back wave cancels the low mids
}

TEST(GuitarCabinet2, ResetClearsTheBackWall)
{
    Rig<GuitarCabinet2Module> rig(kRate, 64);
    // A run of ones fills the ring with nonzero samples before the reset.
    rig.run(64, {1.0f});
    rig.reset();
    const auto& ring = rig.module().ring.samples;
    EXPECT_TRUE(std::all_of(std::begin(ring), std::end(ring), [](float v) { return v == 0.0f; }));
}

// --- String mixers ---

TEST(StringMixers, WithoutPortsMixEveryInputWithItsGainAndTheOutputVolume)
{
    Rig<PluckettStringMixer> rig(kRate, 64);
    // With default gains the six inputs sum to 0.1 + … + 0.6 = 2.1.
    const std::vector<float> plain = rig.run(64, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
    EXPECT_NEAR(plain.back(), 2.1f, 1e-5f);
    // An output volume of 20 gives ×10 (21), so this volume is in dB.
    rig.load("OutputVolume 20 }");
    EXPECT_NEAR(rig.run(64, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}).back(), 21.0f, 1e-3f);
    // −20 dB is ×0.1, and a String3Volume of 0 removes the third input: (2.1 − 0.3) × 0.1 = 0.18.
    // The string volumes act as linear factors.
    rig.load("OutputVolume -20 String3Volume 0 }");
    EXPECT_NEAR(rig.run(64, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}).back(), 0.18f, 1e-5f);

    Rig<Pluckett2StringMixer> seven(kRate, 64);
    seven.load("String6Volume 0.5 }");
    EXPECT_NEAR(seven.run(64, {0, 0, 0, 0, 0, 1.0f, 1.0f}).back(), 1.0f, 1e-5f);
}

TEST(StringMixers, AVolumeChangeGlidesOverAMillisecond)
{
    Rig<PluckettStringMixer> rig(kRate, 64);
    // 20 dB targets ×10. At 44.1 samples per millisecond, sample 10 is still mid-glide and sample
    // 50 has arrived.
    rig.event(PluckettStringMixer::kOutputVolumeId, 20.0f);
    const std::vector<float> y = rig.run(64, {1.0f, 0, 0, 0, 0, 0});
    EXPECT_GT(y[10], 1.0f);
    EXPECT_LT(y[10], 10.0f);
    EXPECT_NEAR(y[50], 10.0f, 1e-4f);
}

struct GatedMixer {
    Rig<PluckettStringMixer> rig{kRate, 64};
    StringEventPort ports[6] = {};
    // The list starts active with a count of six, matching the mixer's six inputs.
    StringEventPortList list{ports, 1, 6};

    GatedMixer()
    {
        for (StringEventPort& p : ports) {
            p.gate.hold = 10;
            p.gate.threshold = 0.01f;
        }
        // The port list is handed to the module through the capability dispatch; from then on each
        // run reads the ports.
        rig.record()->dispatch(rig.record(), kCapabilityVoiceTimeSaver, &list);
    }
};

TEST(StringMixers, WithPortsMixOnlyOpenStringsAndFallSilentWhenInactive)
{
    GatedMixer m;
    // Only port 1 is awake, so only the second input (0.5) is mixed.
    m.ports[1].gate.awake = 1;
    EXPECT_NEAR(m.rig.run(64, {1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f}).back(), 0.5f, 1e-6f);
    EXPECT_EQ(m.ports[0].gate.awake, 0);  // a closed port stays closed
    m.list.active = 0;
    const std::vector<float> silent = m.rig.run(64, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
    // A list that does not fit the inputs is ignored.
    m.list.active = 1;
    // A count of 5 does not match the six inputs, so every input is mixed: 1 + 0.5 = 1.5.
    m.list.count = 5;
    EXPECT_NEAR(m.rig.run(64, {1.0f, 0.5f, 0, 0, 0, 0}).back(), 1.5f, 1e-6f);
}

TEST(StringMixers, AQuietStringClosesItsPortAfterTheHoldTime)
{
    GatedMixer m;
    // The link's count starts at 1 for the awake port; closing that port must bring it down to 0.
    wake_counter link{1, 8, nullptr};
    m.ports[2].gate.awake = 1;
    m.ports[2].gate.parent = &link;
    // 64 silent samples outlast the hold of 10, so the port closes.
    m.rig.run(64, {0, 0, 0.0f, 0, 0, 0});
    EXPECT_EQ(m.ports[2].gate.awake, 0);
    EXPECT_EQ(link.count, 0);
    // While something upstream holds the port, the mixer does not watch it.
    wake_counter upstream{1, 8, nullptr};
    m.ports[3].gate.awake = 1;
    m.ports[3].upstream = &upstream;
    m.rig.run(64, {0, 0, 0, 0.0f, 0, 0});
    EXPECT_EQ(m.ports[3].gate.awake, 1);
}

// --- Signal gate ---

TEST(SignalGate, OpensAtTheThresholdOfTheSmoothedSignalAndClosesAfterItsHold)
{
    time_saver_state port{};
    port.hold = 3;
    port.threshold = 0.5f;
    wake_counter link{0, 1, nullptr};
    port.parent = &link;
    SignalGate gate(port);
    // An empty call on a closed gate reports closed.
    EXPECT_FALSE(gate.process(nullptr, 0));
    // A constant 1 reaches 1 - 0.95^k: 0.5 at the 14th sample.
    const std::vector<float> ones(64, 1.0f);
    EXPECT_TRUE(gate.process(ones.data(), 64));
    // The stored envelope is the value at the 14th sample, where it first reaches 0.5, not the
    // value after all 64 samples.
    EXPECT_NEAR(port.envelope, 1.0f - std::pow(0.95f, 14.0f), 1e-5f);
    EXPECT_EQ(port.awake, 1);
    // Opening the gate adds one to the parent's count.
    EXPECT_EQ(link.count, 1);
    EXPECT_TRUE(gate.process(ones.data(), 64));
    EXPECT_EQ(link.count, 1);  // an open gate is not counted twice
    // Quiet samples: the level decays below the threshold (its first quiet sample still counts as
    // loud: 0.95 of 0.537), the hold runs out, the gate closes.
    const std::vector<float> zeros(64, 0.0f);
    // The first quiet call still reports open; the next one, once the hold of 3 has run out,
    // closes the gate.
    EXPECT_TRUE(gate.process(zeros.data(), 64));
    EXPECT_FALSE(gate.process(zeros.data(), 64));
    EXPECT_EQ(port.awake, 0);
    EXPECT_EQ(link.count, 0);
    // A gate that is already closed does not lower the parent's count again.
    EXPECT_FALSE(gate.process(zeros.data(), 64));
    EXPECT_EQ(link.count, 0);
}

TEST(SignalGate, AHighFrequencyBarelyMovesTheLevel)
{
    time_saver_state port{};
    port.threshold = 0.1f;
    std::vector<float> alternating(256);
    for (std::size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 ? -1.0f : 1.0f;
    // If the level follows y = 0.95y + 0.05x, as the constant-input case implies, a ±1 alternation
    // settles near ±0.05/1.95 ≈ 0.026. That is well under the threshold of 0.1.
    EXPECT_FALSE(SignalGate(port).process(alternating.data(), 256));
    EXPECT_LT(std::fabs(port.envelope), 0.1f);
}

} // namespace
