// The guitar amplifiers ("guitar_amplifier", "guitar_amplifier_fv3") and the distortion with tone
// ("dist_waveshaper_with_tone"): signal paths, level-to-design mapping, glides against jumps,
// channel resets, the variant's equivalence with the two-channel amplifier, and the tilt and mix.

#include "modules/strumming/dist_waveshaper_tone.h"
#include "modules/strumming/guitar_amplifier.h"
#include "engine/dsp/constants.h"
#include "engine/module.h"
#include "tests/support/class_module_rig.h"
#include "tests/support/module_checks.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using class_module_test::Rig;
// Sample rate for every rig and for sine(). Gains glide over fs/1000 samples, and the integer
// quotient 44100/1000 = 44 is the step count checked below.
constexpr unsigned kRate = 44100;
// Offset added to a parameter id to reach its auto-modulator. A value sent there is added to the
// parameter's default, so 9 + 2743 = 2752 addresses a modulator rather than the level itself.
constexpr int kModulation = 2743;

using Amp = GuitarAmplifierModule;
using Fv3 = GuitarAmplifierFv3Module;
using Tone = DistWaveshaperWithToneModule;

float sine(float frequency, int n, float amplitude = 0.5f)
{
    // Sample n is taken at time n / kRate. Passing an absolute index lets a later render continue
    // the same waveform with no phase jump.
    return amplitude * std::sin(2.0f * dsp::kPiF * frequency * static_cast<float>(n) / static_cast<float>(kRate));
}

// Output over `samples` samples of a sine, in blocks of the rig's size.
template <typename Module>
std::vector<float> renderSine(Rig<Module>& rig, float frequency, int samples, float amplitude = 0.5f, int start = 0)
{
    std::vector<float> result;
    // The block length is the size of the rig's first input port, so blocks follow the size the
    // rig was built with.
    const int block = static_cast<int>(rig.input(1).size());
    for (int done = 0; done < samples; done += block) {
        // The last block is shorter. For example, 3000 samples in blocks of 512 give five full
        // blocks and then min(512, 440) = 440.
        const int n = std::min(block, samples - done);
        for (int i = 0; i < n; ++i)
            rig.input(1)[static_cast<std::size_t>(i)] = sine(frequency, start + done + i, amplitude);
        rig.run(n);
        // Only the first n outputs are appended, so samples left over from an earlier, longer
        // block never reach the result.
        result.insert(result.end(), rig.output(1).begin(), rig.output(1).begin() + n);
    }
    return result;
}

float peakOfSecondHalf(const std::vector<float>& y)
{
    // Measuring the second half only skips start-up transients and glides. For an odd size,
    // y.size() / 2 rounds down.
    return static_cast<float>(test_support::peak(y, y.size() / 2, y.size()));
}

// DC and Nyquist gains of a first-order section's targets.
float dcGain(const RampedBiquad& s)
{
    // For a first-order section, H(z) at z = 1 is (b0 + b1) / (a0 + a1). Reading the targets gives
    // the design a glide ends on, not the coefficients in use now.
    return (s.ramps[RampedBiquad::kB0].target + s.ramps[RampedBiquad::kB1].target) /
           (s.ramps[RampedBiquad::kA0].target + s.ramps[RampedBiquad::kA1].target);
}
float nyquistGain(const RampedBiquad& s)
{
    // Same section evaluated at z = -1, the Nyquist frequency, so the b1 and a1 terms change sign.
    return (s.ramps[RampedBiquad::kB0].target - s.ramps[RampedBiquad::kB1].target) /
           (s.ramps[RampedBiquad::kA0].target - s.ramps[RampedBiquad::kA1].target);
}
bool isUnity(const RampedBiquad& s)
{
    // Exact float equality: the section counts as unity only when numerator and denominator
    // targets match bit for bit, giving H(z) = 1.
    return s.ramps[RampedBiquad::kB0].target == s.ramps[RampedBiquad::kA0].target &&
           s.ramps[RampedBiquad::kB1].target == s.ramps[RampedBiquad::kA1].target;
}
float decibels(float db)
{
    // Converts dB to linear amplitude, 10^(db/20). For example, -10 gives about 0.316, 12 about
    // 3.98 and 50 about 316.2.
    return static_cast<float>(std::pow(10.0, db * 0.05));
}

// --- The amplifier's parameters and designs ---

TEST(GuitarAmplifier, RegistersItsElevenParametersAndStartsOnTheirDefaults)
{
    Rig<Amp> rig(kRate, 64);
    const std::string text = rig.text();
    for (const char* name : {"OnOff", "Channel", "Channel1Bite", "Channel1Drive", "Channel1Punch", "Channel1Level",
                             "Channel2Drive", "Channel2Growl", "Channel2Level", "EqLow", "EqHigh"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    const GuitarAmplifierChains& d = rig.module().dsp;
    EXPECT_EQ(d.drive1.current(), 1.0f);
    EXPECT_EQ(d.level1.current(), 1.0f);
    // Channel 2's drive starts at 10, the linear value of the 20 dB default that the modulation
    // case below adds to.
    EXPECT_FLOAT_EQ(d.drive2.current(), 10.0f);
    EXPECT_EQ(d.level2.current(), 1.0f);
    // 44100 / 1000 in integer arithmetic.
    EXPECT_EQ(d.drive1.state.steps, 44);  // fs / 1000
    // Punch at -10 dB: the peak's gain at 700 Hz is b0/a0 there, A² = 0.1.
    const float a = std::sqrt(decibels(-10.0f));
    // 0.7072136 · sin(ω0) with ω0 = 2π·700/44100. The current coefficients are compared because
    // the default is set without a glide.
    const float alpha = 0.7072136f * std::sin(2.0f * dsp::kPiF * 700.0f / kRate);
    EXPECT_NEAR(d.punch.ramps[RampedBiquad::kB0].current, 1.0f + alpha * a, 1e-6f);
    EXPECT_NEAR(d.punch.ramps[RampedBiquad::kA0].current, 1.0f + alpha / a, 1e-6f);
    // These levels default to 0 dB, so their sections start at unity and at rest.
    for (const RampedBiquad* s : {&d.growlLowShelf, &d.growlHighShelf, &d.lowEq, &d.highEq}) {
        EXPECT_TRUE(isUnity(*s));
        EXPECT_FALSE(s->isGliding());
    }
}

// One level parameter: its id, the value sent in dB, and the name used both in the load text and
// in the trace.
struct LevelCase {
    int id;
    float db;
    const char* name;
};

// A parameter event glides (gains over fs/1000 samples, coefficients over 30) and keeps the
// memories; a loaded value jumps and clears them; the auto-modulator's id acts like the parameter's.
TEST(GuitarAmplifier, LevelEventsGlideLoadsJumpAndModulationActsLikeTheParameter)
{
    const LevelCase cases[] = {{3, 12, "Channel1Drive"}, {4, 6, "Channel1Punch"}, {5, -6, "Channel1Level"},
                               {6, 40, "Channel2Drive"}, {7, 6, "Channel2Growl"}, {8, -20, "Channel2Level"},
                               {9, 9, "EqLow"},          {10, -9, "EqHigh"}};
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig<Amp> byParameter(kRate, 64);
        // Ids 6 to 8 belong to channel 2, so that channel is selected first; otherwise its chain
        // would not run or hold any memory.
        byParameter.event(Amp::kChannelId, c.id >= 6 && c.id <= 8 ? 1.0f : 0.0f);
        renderSine(byParameter, 440.0f, 256);  // memories are not zero now
        byParameter.event(c.id, c.db);
        Rig<Amp> byModulation(kRate, 64);
        // The modulator adds to these defaults. Channel2Drive at 40 dB is therefore reached by
        // sending 40 - 20 = 20 to id 6 + kModulation.
        const float byDefault = c.id == 4 ? -10.0f : c.id == 6 ? 20.0f : 0.0f;  // modulation adds to these
        byModulation.event(c.id + kModulation, c.db - byDefault);
        const GuitarAmplifierChains& p = byParameter.module().dsp;
        const GuitarAmplifierChains& m = byModulation.module().dsp;
        // Ids 3, 5, 6 and 8 are plain gains held in SmoothVar. The other ids redesign a filter
        // section.
        switch (c.id) {
        case 3:
        case 5:
        case 6:
        case 8: {
            const SmoothVar& sp = c.id == 3 ? p.drive1 : c.id == 5 ? p.level1 : c.id == 6 ? p.drive2 : p.level2;
            const SmoothVar& sm = c.id == 3 ? m.drive1 : c.id == 5 ? m.level1 : c.id == 6 ? m.drive2 : m.level2;
            EXPECT_FLOAT_EQ(sp.target(), decibels(c.db));
            EXPECT_EQ(sp.state.remaining, 44);
            // Exact equality: both routes must land on the very same target.
            EXPECT_EQ(sm.target(), sp.target());
            break;
        }
        default: {
            const RampedBiquad& sp = c.id == 4 ? p.punch : c.id == 7 ? p.growlLowShelf : c.id == 9 ? p.lowEq : p.highEq;
            const RampedBiquad& sm = c.id == 4 ? m.punch : c.id == 7 ? m.growlLowShelf : c.id == 9 ? m.lowEq : m.highEq;
            EXPECT_TRUE(sp.isGliding());
            EXPECT_NE(sp.x1, 0.0f);  // a glide keeps the memories
            for (int k = 0; k < RampedBiquad::kCoefficientCount; ++k)
                EXPECT_EQ(sm.ramps[k].target, sp.ramps[k].target) << k;
            // Coefficients ramp over 30 samples, so the section is still gliding after 29 and at
            // rest after the 30th.
            byParameter.run(29);
            EXPECT_TRUE(sp.isGliding());
            byParameter.run(1);
            EXPECT_FALSE(sp.isGliding());
            break;
        }
        }
        // A load jumps and clears.
        Rig<Amp> loaded(kRate, 64);
        renderSine(loaded, 440.0f, 256);
        // Load text has the form "Name value }". The cast truncates, which is exact here because
        // every case value is a whole number.
        loaded.load(std::string(c.name) + " " + std::to_string(static_cast<int>(c.db)) + " }");
        const GuitarAmplifierChains& l = loaded.module().dsp;
        // Whichever level was loaded, no gain and no section may be left mid-glide.
        EXPECT_TRUE(l.drive1.isSteady() && l.level1.isSteady() && l.drive2.isSteady() && l.level2.isSteady());
        for (const RampedBiquad* s : {&l.punch, &l.growlLowShelf, &l.growlHighShelf, &l.lowEq, &l.highEq})
            EXPECT_FALSE(s->isGliding());
    }
}

TEST(GuitarAmplifier, ShelfGainsFollowTheLevelsAndOnlyTheLowEqIsLimited)
{
    Rig<Amp> rig(kRate, 64);
    const GuitarAmplifierChains& d = rig.module().dsp;
    // A negative growl cuts only the low shelf.
    rig.event(7, -12.0f);  // negative growl: low shelf cuts, high shelf stays at unity
    EXPECT_NEAR(dcGain(d.growlLowShelf), decibels(-12.0f), 1e-4f);
    EXPECT_TRUE(isUnity(d.growlHighShelf));
    rig.event(7, 12.0f);
    // A positive growl boosts both shelves. The high shelf's boost shows at Nyquist while its DC
    // gain stays 1.
    EXPECT_NEAR(dcGain(d.growlLowShelf), decibels(12.0f), 1e-3f);
    EXPECT_NEAR(nyquistGain(d.growlHighShelf), decibels(12.0f), 1e-3f);
    EXPECT_NEAR(dcGain(d.growlHighShelf), 1.0f, 1e-5f);

    // +30 dB would be about 31.6, but the low EQ stops at a gain of 10.
    rig.event(9 + kModulation, 30.0f);  // EqLow pushed to +30 dB holds at a gain of 10
    EXPECT_NEAR(dcGain(d.lowEq), 10.0f, 1e-3f);
    rig.event(9 + kModulation, -100.0f);  // and at -100 dB at 0.0001
    EXPECT_NEAR(dcGain(d.lowEq), 0.0001f, 1e-7f);
    // Without a limit, 30 dB reaches about 31.6 at Nyquist, within 0.05.
    rig.event(10 + kModulation, 30.0f);  // EqHigh is not limited
    EXPECT_NEAR(nyquistGain(d.highEq), decibels(30.0f), 0.05f);
    // Setting a level to the value it has starts no ramp.
    rig.run(64);
    rig.event(10 + kModulation, 30.0f);
    EXPECT_FALSE(d.highEq.isGliding());
}

TEST(GuitarAmplifier, BiteNotificationsChangeNothingAndAnUnusedChainIsFrozen)
{
    Rig<Amp> rig(kRate, 64);
    Amp& amp = rig.module();
    renderSine(rig, 440.0f, 256);
    // With the default bite, the bite high-pass has run and holds a memory.
    const float biteMemory = amp.dsp.biteHighPass.x1;
    EXPECT_NE(biteMemory, 0.0f);
    rig.event(Amp::kBiteId, 0.0f);  // resets nothing
    EXPECT_EQ(amp.dsp.biteHighPass.x1, biteMemory);
    const float punchMemory = amp.dsp.punch.x1;
    // Start 256 continues the earlier sine. With bite now off, the bite filter's memory must stay
    // frozen while the punch section keeps advancing.
    renderSine(rig, 440.0f, 256, 0.5f, 256);
    EXPECT_EQ(amp.dsp.biteHighPass.x1, biteMemory);  // skipped while Off
    EXPECT_NE(amp.dsp.punch.x1, punchMemory);
    EXPECT_EQ(amp.dsp.inputHighPass2.x1, 0.0f);  // channel 2 never ran
}

TEST(GuitarAmplifier, SwitchingChannelResetsTheNewChainButNotTheDcBlockersOrTheOtherChain)
{
    Rig<Amp> rig(kRate, 64);
    Amp& amp = rig.module();
    rig.event(Amp::kChannelId, 1.0f);
    renderSine(rig, 440.0f, 256);
    // 50 dB on channel 2's drive starts a 44-sample glide that is still unfinished when the
    // channel changes.
    rig.event(6, 50.0f);  // a glide under way in channel 2
    rig.event(Amp::kChannelId, 0.0f);
    renderSine(rig, 440.0f, 256);
    // Channel 2 is no longer processed, so its drive is left mid-glide and its high-pass memory
    // remains.
    EXPECT_FALSE(amp.dsp.drive2.isSteady());  // channel 2 left as it was
    EXPECT_NE(amp.dsp.inputHighPass2.x1, 0.0f);
    const float dcMemory = amp.dsp.outputDcBlocker.y1;
    // Switching back resets channel 2: its drive jumps to the pending target of about 316.2, and
    // the sections listed below lose their memories.
    rig.event(Amp::kChannelId, 1.0f);
    EXPECT_TRUE(amp.dsp.drive2.isSteady());
    EXPECT_FLOAT_EQ(amp.dsp.drive2.current(), decibels(50.0f));
    for (const RampedBiquad* s :
         {&amp.dsp.inputHighPass2, &amp.dsp.growlLowShelf, &amp.dsp.growlHighShelf, &amp.dsp.lowBoost2}) {
        EXPECT_EQ(s->x1, 0.0f);
        EXPECT_EQ(s->y1, 0.0f);
    }
    // The output DC blocker is shared by both channels and is not reset by a switch.
    EXPECT_EQ(amp.dsp.outputDcBlocker.y1, dcMemory);
    EXPECT_NE(amp.dsp.punch.x1, 0.0f);  // channel 1 keeps its state
}

// --- The amplifier's sound ---

TEST(GuitarAmplifier, OffCopiesTheInputAndAdvancesNothing)
{
    for (int channel : {0, 1}) {
        Rig<Amp> rig(kRate, 64);
        rig.event(Amp::kChannelId, static_cast<float>(channel));
        rig.event(Amp::kOnOffId, 0.0f);
        // A drive event under Off: the checks below show that the 44-step glide never advanced.
        rig.event(3, 20.0f);
        for (int i = 0; i < 64; ++i)
            rig.input(1)[static_cast<std::size_t>(i)] = 0.02f * static_cast<float>(i) - 0.6f;
        rig.run(64);
        EXPECT_EQ(rig.output(1), rig.input(1));
        EXPECT_EQ(rig.module().dsp.punch.x1, 0.0f);
        EXPECT_EQ(rig.module().dsp.drive1.state.remaining, 44);
    }
}

TEST(GuitarAmplifier, BothChannelsSaturateRemoveDcAndPassNothingForSilence)
{
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel);
        Rig<Amp> rig(kRate, 512);
        rig.event(Amp::kChannelId, static_cast<float>(channel));
        // Channel 1 is driven through id 3 at 30 dB, channel 2 through id 6 at 60 dB.
        rig.event(channel == 0 ? 3 : 6, channel == 0 ? 30.0f : 60.0f);
        rig.reset();
        const std::vector<float> loud = renderSine(rig, 220.0f, 8192, 0.9f);
        const float peak = peakOfSecondHalf(loud);
        EXPECT_GT(peak, 0.05f);
        EXPECT_LT(peak, 2.0f);  // 30 dB (or 60 dB) of drive would reach 28 (or 900) without the shapers
        // A constant input dies away behind the 20 Hz high-pass.
        Rig<Amp> dc(kRate, 512);
        dc.event(Amp::kChannelId, static_cast<float>(channel));
        // One second of constant 0.3. Only the last sample is checked, once the high-pass has
        // settled.
        const std::vector<float> y = dc.run(44100, {0.3f});
        EXPECT_LT(std::fabs(y.back()), 1e-3f);
        // Silence in, silence out (the shapers' offsets are removed again).
        Rig<Amp> quiet(kRate, 512);
        quiet.event(Amp::kChannelId, static_cast<float>(channel));
        const std::vector<float> s = quiet.run(44100, {0.0f});
        EXPECT_LT(std::fabs(s.back()), 1e-3f);
    }
}

TEST(GuitarAmplifier, EqLowAndEqHighTiltTheFirstChannel)
{
    // Each call builds a fresh rig and loads both EQ levels, so they jump without a glide. The
    // small amplitude is then measured over the second half of 16384 samples.
    auto gainAt = [](float frequency, float eqLow, float eqHigh) {
        Rig<Amp> rig(kRate, 512);
        rig.event(Amp::kBiteId, 0.0f);
        rig.load("EqLow " + std::to_string(eqLow) + " EqHigh " + std::to_string(eqHigh) + " }");
        return peakOfSecondHalf(renderSine(rig, frequency, 16384, 0.05f));
    };
    // +12 dB is about 3.98 in linear terms, so more than doubling at 60 Hz is a loose bound.
    EXPECT_GT(gainAt(60.0f, 12.0f, 0.0f), 2.0f * gainAt(60.0f, 0.0f, 0.0f));
    EXPECT_LT(gainAt(8000.0f, 0.0f, -12.0f), 0.5f * gainAt(8000.0f, 0.0f, 0.0f));
}

TEST(GuitarAmplifier, BlocksOfAnyLengthGiveTheSameSignal)
{
    for (int channel : {0, 1}) {
        // The lambda is called once per block length, building a new rig each time, so only the
        // block length differs between the signals compared.
        module_checks::expect_same_signal_at_every_block_length([channel](int block) {
            Rig<Amp> rig(kRate, block);
            rig.event(Amp::kChannelId, static_cast<float>(channel));
            rig.event(channel == 0 ? 3 : 7, 9.0f);  // a glide across the first block
            return renderSine(rig, 330.0f, 3000);
        });
    }
}

// --- The variant ---

TEST(GuitarAmplifierFv3, EachChannelProcessesExactlyLikeTheTwoChannelAmplifier)
{
    // Maps each of the variant's channels to the amplifier settings it must match. Normal is
    // channel 0 with bite off, Bright is channel 0 with bite on, and Hot is channel 1 with bite
    // on.
    struct Case {
        int fv3Channel;
        int channel;
        int bite;
        const char* name;
    };
    for (const Case c : {Case{0, 0, 0, "Normal"}, Case{1, 0, 1, "Bright"}, Case{2, 1, 1, "Hot"}}) {
        SCOPED_TRACE(c.name);
        Rig<Fv3> variant(kRate, 256);
        variant.event(Fv3::kChannelId, static_cast<float>(c.fv3Channel));
        Rig<Amp> amp(kRate, 256);
        amp.event(Amp::kChannelId, static_cast<float>(c.channel));
        amp.event(Amp::kBiteId, static_cast<float>(c.bite));
        // The same levels under each type's ids (the variant's are one lower), some by modulation.
        const float levels[] = {6, -3, 2, 30, 5, -4, 3, -2};
        for (int i = 0; i < 8; ++i) {
            // Levels 0, 3 and 6 are sent through their modulators, the rest directly, so both
            // routes are compared.
            const int offset = i % 3 == 0 ? kModulation : 0;
            variant.event(Fv3::kFirstLevelId + i + offset, levels[i]);
            amp.event(Amp::kFirstLevelId + i + offset, levels[i]);
        }
        // Exact sample equality over 4096 samples of the same sine.
        EXPECT_EQ(renderSine(variant, 250.0f, 4096), renderSine(amp, 250.0f, 4096));
    }
}

TEST(GuitarAmplifierFv3, LevelIdsAreOneLowerAndSwitchingChannelResetsTheChainInUse)
{
    Rig<Fv3> rig(kRate, 64);
    Fv3& amp = rig.module();
    EXPECT_NE(rig.text().find("EqHigh"), std::string::npos);
    // The variant has no bite parameter of its own; its channel choice sets bite.
    EXPECT_EQ(rig.text().find("Channel1Bite"), std::string::npos);
    rig.event(9 + kModulation, 12.0f);  // 2752: EqHigh's modulator
    EXPECT_NEAR(nyquistGain(amp.dsp.highEq), decibels(12.0f), 1e-3f);
    rig.run(64);
    // Changes the stored value of level 7, the variant's EqHigh, without an event.
    amp.levels.levels[7].modulator.smoother.current = -12.0f;  // what a notification would pick up
    // Id 10 lies one above the variant's EqHigh id of 9. These notifications must neither move the
    // high EQ off 12 dB nor start a glide.
    amp.notify(10, 2);
    amp.notify(10 + kModulation, 2);
    EXPECT_FALSE(amp.dsp.highEq.isGliding());
    EXPECT_NEAR(nyquistGain(amp.dsp.highEq), decibels(12.0f), 1e-3f);
    // Restores the stored value so it matches the 12 dB the EQ holds.
    amp.levels.levels[7].modulator.smoother.current = 12.0f;

    renderSine(rig, 440.0f, 256);
    // Id 2 on the variant is Channel1Drive, one lower than the amplifier's 3.
    rig.event(2, 20.0f);  // drive 1 gliding
    // Both Normal and Bright use the amplifier's channel 1 chain, yet switching still resets it:
    // the drive jumps, and the punch and high EQ memories clear.
    rig.event(Fv3::kChannelId, 1.0f);  // Normal to Bright resets channel 1 and the EQ
    EXPECT_TRUE(amp.dsp.drive1.isSteady());
    EXPECT_EQ(amp.dsp.punch.x1, 0.0f);
    EXPECT_EQ(amp.dsp.highEq.x1, 0.0f);
    EXPECT_FALSE(amp.dsp.highEq.isGliding());
}

// --- Distortion with tone ---

TEST(DistWaveshaperWithTone, AtToneOneAndFullMixItIsTheBaseDistortion)
{
    Rig<Tone> tone(kRate, 256);
    Rig<DistWaveshaperModule> base(kRate, 256);
    tone.event(DistWaveshaperModule::kShapeId, 4.0f);
    base.event(DistWaveshaperModule::kShapeId, 4.0f);
    tone.event(DistWaveshaperModule::kPreGainId, 8.0f);
    base.event(DistWaveshaperModule::kPreGainId, 8.0f);
    // Exact equality at default tone and mix with the same shape and pre-gain.
    EXPECT_EQ(renderSine(tone, 300.0f, 2048), renderSine(base, 300.0f, 2048));
    EXPECT_NE(tone.text().find("tone"), std::string::npos);
    EXPECT_NE(tone.text().find("mix"), std::string::npos);
}

TEST(DistWaveshaperWithTone, MixZeroGivesTheDryInputOnceSettled)
{
    Rig<Tone> rig(kRate, 512);
    rig.event(DistWaveshaperModule::kPreGainId, 64.0f);
    rig.event(DistWaveshaperModule::kShapeId, 4.0f);
    rig.event(Tone::kMixId, 0.0f);
    renderSine(rig, 300.0f, 1024);  // 441 samples of smoothing
    std::vector<float> dry;
    // The dry reference starts at sample 1024, matching the render's start offset.
    for (int i = 0; i < 512; ++i)
        dry.push_back(sine(300.0f, 1024 + i));
    EXPECT_EQ(renderSine(rig, 300.0f, 512, 0.5f, 1024), dry);
}

TEST(DistWaveshaperWithTone, ToneTiltsTheSpectrumAndModulationCountsInOctaves)
{
    auto peakAt = [](float frequency, float toneValue, float modulation, bool on) {
        Rig<Tone> rig(kRate, 512);
        // Loads on_off and tone together, then adds a tone modulation and resets before a
        // one-second render.
        rig.load(std::string("on_off ") + (on ? "1" : "0") + " tone " + std::to_string(toneValue) + " }");
        rig.event(Tone::kToneId + kModulation, modulation);
        rig.reset();
        return peakOfSecondHalf(renderSine(rig, frequency, 44100, 0.1f));
    };
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off (the copied input)");
        const float flat = peakAt(20.0f, 1.0f, 0.0f, on);
        // Tone 3.16228 lowers 20 Hz by about 10 dB, within 1.5 dB. The same tilt is expected with
        // the module off.
        EXPECT_NEAR(20.0f * std::log10(peakAt(20.0f, 3.16228f, 0.0f, on) / flat), -10.0f, 1.5f);
        const float flatHigh = peakAt(15000.0f, 1.0f, 0.0f, on);
        // Tone 0.316228 must more than halve the 15 kHz peak.
        EXPECT_LT(peakAt(15000.0f, 0.316228f, 0.0f, on), 0.5f * flatHigh);
    }
    // A modulation of +1 octave at tone 1 is tone 2.
    EXPECT_EQ(peakAt(40.0f, 1.0f, 1.0f, true), peakAt(40.0f, 2.0f, 0.0f, true));
}

TEST(DistWaveshaperWithTone, ToneEventsGlideOverThirtySamplesAndRepeatsChangeNothing)
{
    Rig<Tone> rig(kRate, 64);
    Tone& m = rig.module();
    rig.event(Tone::kToneId, 2.0f);
    EXPECT_TRUE(m.lowShelf.isGliding());
    rig.run(29);
    EXPECT_TRUE(m.lowShelf.isGliding());
    rig.run(1);
    EXPECT_FALSE(m.lowShelf.isGliding());
    // Tone 2 halves the low shelf's DC gain and leaves Nyquist at 1.
    EXPECT_NEAR(dcGain(m.lowShelf), 0.5f, 1e-5f);
    EXPECT_NEAR(nyquistGain(m.lowShelf), 1.0f, 1e-5f);
    rig.event(Tone::kToneId, 2.0f);
    EXPECT_FALSE(m.lowShelf.isGliding());
    // A load jumps and clears.
    rig.load("tone 0.5 }");
    EXPECT_FALSE(m.highShelf.isGliding());
    EXPECT_EQ(m.highShelf.x1, 0.0f);
    EXPECT_NEAR(nyquistGain(m.highShelf), 0.5f, 1e-5f);
}

} // namespace
