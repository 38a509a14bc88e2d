// Behaviour of the plucking and noise exciters: pulse shape and timing from a trigger edge,
// strength and velocity scaling, edge triggering, forced strikes, and the noise damper's bursts,
// balance, hold gate and MIDI damper pedal.

#include "tests/support/module_harness.h"
#include "tests/support/signals.h"

#include "engine/midi_input_state.h"
#include "engine/midi_input_state_extra.h"
#include "engine/module.h"
#include "modules/exciters/noise_damper.h"
#include "modules/exciters/noise_mallet.h"
#include "modules/exciters/plectre.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// --- plectre ---

// At 44100 Hz with stiffness 500 the force covers rate = 4.5323615·500/44100 of the distance to
// the target per sample, and lets go in the sample after it first passes 80 % of the target.
TEST(Plectre, PluckRisesGeometricallyFromTheTriggerSampleAndLetsGoPastEightyPercent)
{
    ModuleHarness h(create_plectre("44100 1024 500 1 pick"), 256);
    ASSERT_TRUE(h);
    std::fill(h.in(1).begin() + 10, h.in(1).end(), 1.0f);
    h.process();
    const std::vector<float>& out = h.out(1);
    const double rate = 4.5323615 * 500.0 / 44100.0;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << i;
    int k = 1;
    for (; k < 100; ++k) {
        const double expected = 1.0 - std::pow(1.0 - rate, k);
        EXPECT_NEAR(out[static_cast<std::size_t>(9 + k)], expected, 1e-4) << "step " << k;
        if (expected > 0.8)
            break;
    }
    EXPECT_EQ(k, 31);
    EXPECT_GT(out[static_cast<std::size_t>(9 + k)], 0.8f);
    for (std::size_t i = static_cast<std::size_t>(10 + k); i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << "released while the trigger is held: " << i;
}

TEST(Plectre, HeldTriggerPlucksOnceAndAShortPulseStillGivesAWholePluck)
{
    ModuleHarness h(create_plectre("44100 1024 500 1 pick"), 128);
    ASSERT_TRUE(h);
    auto blockPeak = [&](float trigger, int highSamples = 128) {
        std::fill(h.in(1).begin(), h.in(1).end(), 0.0f);
        std::fill(h.in(1).begin(), h.in(1).begin() + highSamples, trigger);
        h.process();
        return test_support::peak(h.out(1));
    };
    EXPECT_GT(blockPeak(1.0f), 0.8f);
    EXPECT_EQ(blockPeak(1.0f), 0.0f) << "held: no second pluck";
    EXPECT_EQ(blockPeak(0.0f), 0.0f);
    // A two-sample pulse: the pluck runs on to its end with the trigger low.
    EXPECT_GT(blockPeak(1.0f, 2), 0.8f);
    EXPECT_EQ(plectre_state(h.record())->pluck_state, 0) << "a pluck that ends with the trigger low goes idle";
    EXPECT_GT(blockPeak(1.0f), 0.8f) << "from idle, the next rise plucks";
}

// Input 4 is the velocity: the target is (5·mod3·input 4 + 1)·strength, and the pluck lasts as long
// at any target, so its peak scales with it.
TEST(Plectre, StrengthAndVelocityScaleThePeak)
{
    auto peakWith = [](const char* init, int mod3, float velocity) {
        ModuleHarness h(create_plectre(init), 128);
        h.applyMidi(kPlectreMod3Id, mod3);
        h.setIn(1, 1.0f);
        h.setIn(4, velocity);
        h.process();
        return test_support::peak(h.out(1));
    };
    const float base = peakWith("44100 1024 500 1 pick", 0, 0.0f);
    EXPECT_GT(base, 0.8f);
    EXPECT_NEAR(peakWith("44100 1024 500 0.5 pick", 0, 0.0f), 0.5f * base, 1e-6f);
    EXPECT_NEAR(peakWith("44100 1024 500 1 pick", 0, 1.0f), base, 1e-6f) << "no depth, no velocity";
    // mod3 at 64: (e^(64·0.02166084939) − 1)·0.9999999999 = 3, so the target is 1 + 15·velocity.
    EXPECT_NEAR(peakWith("44100 1024 500 1 pick", 64, 0.2f), 4.0f * base, 1e-4f);
    EXPECT_EQ(peakWith("44100 1024 500 0 pick", 64, 1.0f), 0.0f) << "no strength, no pluck";
}

// Pushes the model's own rule cannot finish: towards no force or a negative one (velocity far
// down with a deep velocity depth) and at a rate past 2, where every step overshoots more than the
// last. Each pluck ends, the pick lets go, and plucks in quick succession never run the force away.
TEST(Plectre, EveryPluckEndsAndQuickPlucksStayNearTheirTarget)
{
    struct Case {
        const char* what;
        const char* init;
        int mod1;      // stiffness depth of input 2
        int mod3;      // velocity depth of input 4
        float input2;  // stiffness modulation
        float input4;  // velocity
    };
    const Case cases[] = {
        {"towards a negative force, fast", "44100 1024 20000 1 pick", 0, 127, 0.0f, -1.0f},
        {"towards a negative force, slow", "44100 1024 500 1 pick", 0, 127, 0.0f, -1.0f},
        {"towards no force", "44100 1024 500 1 pick", 0, 64, 0.0f, -1.0f / 15.0f},
        {"stiffness modulated far up", "44100 1024 20000 2 pick", 127, 0, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        ModuleHarness h(create_plectre(c.init), 64);
        h.applyMidi(kPlectreMod1Id, c.mod1);
        h.applyMidi(kPlectreMod3Id, c.mod3);
        h.setIn(2, c.input2);
        h.setIn(4, c.input4);
        // A trigger that rises every other sample: each pluck may start in the sample after the last.
        float peak = 0.0f;
        for (int block = 0; block < 200; ++block) {
            for (int i = 0; i < 64; ++i)
                h.in(1)[static_cast<std::size_t>(i)] = i % 2 == 0 ? 1.0f : 0.0f;
            h.process();
            peak = std::max(peak, static_cast<float>(test_support::peak(h.out(1))));
        }
        // A step goes at most twice the way to the target: the force stays within twice the target.
        EXPECT_LE(peak, 2.0f * std::fabs(plectre_state(h.record())->target) + 1e-6f) << c.what;
        // The trigger falls: the pick has let go.
        h.setIn(1, 0.0f);
        h.process();
        h.process();
        EXPECT_EQ(test_support::peak(h.out(1)), 0.0) << c.what;
        EXPECT_EQ(plectre_state(h.record())->pluck_state, 0) << c.what;
    }
}

TEST(Plectre, ParameterEventsAndReadBack)
{
    ModuleHarness h(create_plectre("44100 1024 500 1 pick"), 64);
    ASSERT_TRUE(h);
    PlectreState& s = *plectre_state(h.record());
    h.applyMidi(kPlectreCutoffId, 0);
    EXPECT_EQ(s.cutoff, 1.0f);
    h.applyMidi(kPlectreCutoffId, 1);
    EXPECT_FLOAT_EQ(s.cutoff, 8.0f * std::pow(2.0f, 1.0f / 13.0f));
    h.applyValue(kPlectreCutoffId, 90.0f);
    EXPECT_FLOAT_EQ(s.cutoff, 8.0f * std::pow(2.0f, 1.0f / 13.0f)) << "events without a panel value are ignored";
    const struct {
        int id;
        int midi;
    } cases[] = {{kPlectreCutoffId, 13}, {kPlectreCutoffId, 100}, {kPlectreStrengthId, 0}, {kPlectreStrengthId, 77},
                 {kPlectreMod1Id, 20}, {kPlectreMod2Id, 127}, {kPlectreMod3Id, 64}};
    for (const auto& c : cases) {
        h.applyMidi(c.id, c.midi);
        parameter_event e{};
        EXPECT_EQ(h.get(c.id, e), 0);
        EXPECT_EQ(e.kind, kParameterEventMidiValue);
        EXPECT_NEAR(e.midi_value, c.midi, 1) << "id " << c.id << " at " << c.midi;
    }
    for (int id : {0, static_cast<int>(kPlectrePluckId), 7}) {
        parameter_event e{};
        EXPECT_EQ(h.get(id, e), 1) << id;
    }
    // The pluck command forces a pluck in the next block, whatever its value and the trigger.
    h.applyMidi(kPlectrePluckId, 0);
    h.process();
    EXPECT_GT(test_support::peak(h.out(1)), 0.0f);
    EXPECT_EQ(s.force_trigger, 0);
}

// --- noise_mallet ---

// The random factors the module drew, regenerated from the same seed.
std::vector<float> noiseFactors(std::size_t n)
{
    platform::seedRandom(1);
    std::vector<float> factors(n);
    for (float& f : factors)
        f = static_cast<float>(platform::random15()) / 32768.0f + 1.0f;
    return factors;
}

TEST(NoiseMallet, StrikesOnTheTriggerSampleWithARandomFactorBetweenOneAndTwo)
{
    ModuleHarness h(create_noise_mallet("44100 1024 500 1 nm"), 512);
    ASSERT_TRUE(h);
    std::fill(h.in(1).begin() + 20, h.in(1).end(), 1.0f);
    platform::seedRandom(1);
    h.process();
    const std::vector<float> out = h.out(1);
    const std::vector<float> factors = noiseFactors(out.size());
    for (int i = 0; i < 20; ++i)
        EXPECT_LT(std::fabs(out[static_cast<std::size_t>(i)]), 1e-12f) << i;
    EXPECT_GT(out[20], 1e-3f) << "no delay: the strike falls on the trigger sample";
    // Divided by its random factor, the output is the smooth two-stage envelope: it rises to one
    // peak and then falls.
    std::vector<float> envelope(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_GE(out[i], 0.0f) << i;
        envelope[i] = out[i] / factors[i];
    }
    const auto peak = std::max_element(envelope.begin(), envelope.end());
    for (auto it = envelope.begin() + 21; it < peak; ++it)
        EXPECT_GE(*it, *(it - 1));
    for (auto it = peak + 1; it < envelope.end(); ++it)
        EXPECT_LE(*it, *(it - 1));
    EXPECT_LT(envelope.back(), 0.05f * *peak);
}

TEST(NoiseMallet, StrengthModulationDoublesTheEnvelopePerOctave)
{
    auto render = [](float strengthInput) {
        ModuleHarness h(create_noise_mallet("44100 1024 500 1 nm"), 256);
        h.applyMidi(noise_mallet::kMod2Id, 64);  // depth (e^(64·0.02166084939) − 1)/3 = 1
        h.setIn(1, 1.0f);
        h.setIn(3, strengthInput);
        platform::seedRandom(1);
        h.process();
        return h.out(1);
    };
    const std::vector<float> soft = render(0.0f);
    const std::vector<float> loud = render(1.0f);
    for (std::size_t i = 0; i < soft.size(); i += 17)
        EXPECT_NEAR(loud[i], 2.0f * soft[i], 1e-5f * std::fabs(soft[i]) + 1e-20f) << i;
}

TEST(NoiseMallet, HeldTriggerStrikesOnceAndTheCommandForcesAStrike)
{
    ModuleHarness h(create_noise_mallet("44100 1024 2000 1 nm"), 1024);
    ASSERT_TRUE(h);
    h.setIn(1, 1.0f);
    h.process();
    const float first = test_support::peak(h.out(1));
    h.process();
    EXPECT_LT(test_support::peak(h.out(1)), 0.01f * first) << "held: the envelope only decays";
    h.applyMidi(noise_mallet::kForceTriggerId, 1);
    h.process();
    EXPECT_GT(test_support::peak(h.out(1)), 0.5f * first);
    h.applyMidi(noise_mallet::kForceTriggerId, 0);
    h.setIn(1, 0.0f);
    h.process();
    EXPECT_LT(test_support::peak(h.out(1)), 0.01f * first) << "a zero command does nothing";
}

// The one-sample path strikes with gain w/(w + 1) and a linear strength modulation:
// stage 1 = 10·strength·(5·mod2·input 3 + 1)·gain, then stage 2 = stage 1·gain.
TEST(NoiseMallet, TickStrikesWithTheLinearStrengthModulation)
{
    ModuleHarness h(create_noise_mallet("44100 1024 500 0.5 nm"), 1);
    ASSERT_TRUE(h);
    h.applyMidi(noise_mallet::kMod2Id, 64);  // mod2 = 1
    h.setIn(1, 1.0f);
    h.setIn(3, 0.2f);
    platform::seedRandom(1);
    h.record()->tick(h.record());
    const float w = 6.2831855f * 500.0f / 44100.0f;
    const float gain = w / (w + 1.0f);
    const float stage2 = 10.0f * 0.5f * 2.0f * gain * gain;
    // The rate enters through the engine's 2^x approximation (within 0.1 %).
    EXPECT_NEAR(h.out(1)[0], noiseFactors(1)[0] * stage2, 3e-3f * stage2);
    EXPECT_EQ(noise_mallet_state(h.record())->gate_high, 1);
}

// --- noise_damper ---

// A damper fed with key and hold gates over blocks of 2048; answers each block's peak.
struct DamperRig {
    explicit DamperRig(const char* init = "44100 1024 500 1 nd") : h(create_noise_damper(init), 2048) {}

    float block(float key, float hold)
    {
        h.setIn(1, key);
        h.setIn(2, hold);
        h.process();
        return test_support::peak(h.out(1));
    }

    ModuleHarness h;
};

TEST(NoiseDamper, BalanceSharesTheStrengthBetweenPressAndRelease)
{
    const struct {
        int balance;  // panel value; 127 is all on the release
        bool pressSounds;
        bool releaseSounds;
    } cases[] = {{0, true, false}, {127, false, true}, {64, true, true}};
    for (const auto& c : cases) {
        DamperRig rig;
        ASSERT_TRUE(rig.h);
        rig.h.applyMidi(noise_damper::kBalanceId, c.balance);
        const float press = rig.block(1.0f, 0.0f);
        const float held = rig.block(1.0f, 0.0f);
        const float release = rig.block(0.0f, 0.0f);
        EXPECT_EQ(press > 1e-4f, c.pressSounds) << "balance " << c.balance << " press " << press;
        EXPECT_EQ(release > 1e-4f, c.releaseSounds) << "balance " << c.balance << " release " << release;
        EXPECT_LT(held, std::max(press, 1e-6f)) << "only edges start bursts";
    }
}

// At balance 64 (exactly the middle of the panel, 0.5) the press burst is half the balance-0
// burst, sample for sample when the noise is the same.
TEST(NoiseDamper, HalfBalanceHalvesThePressBurst)
{
    auto pressBurst = [](int balance) {
        DamperRig rig;
        rig.h.applyMidi(noise_damper::kBalanceId, balance);
        platform::seedRandom(3);
        rig.block(1.0f, 0.0f);
        return rig.h.out(1);
    };
    const std::vector<float> full = pressBurst(0);
    const std::vector<float> half = pressBurst(64);
    const float share = 0.5f;
    ASSERT_GT(test_support::peak(full), 1e-4f);
    for (std::size_t i = 0; i < full.size(); i += 31)
        EXPECT_NEAR(half[i], share * full[i], 1e-5f * std::fabs(full[i]) + 1e-15f) << i;  // the tail carries the 1e-22 guard
}

TEST(NoiseDamper, HoldGateSuppressesBothBurstsUntilItFallsWithTheKeyUp)
{
    DamperRig rig;
    ASSERT_TRUE(rig.h);
    rig.h.applyMidi(noise_damper::kBalanceId, 64);
    rig.block(0.0f, 1.0f);
    EXPECT_LT(rig.block(1.0f, 1.0f), 1e-5f) << "press with the hold gate up";
    rig.block(1.0f, 1.0f);
    EXPECT_LT(rig.block(0.0f, 1.0f), 1e-5f) << "release with the hold gate up";
    EXPECT_GT(rig.block(0.0f, 0.0f), 1e-4f) << "the hold gate falls with the key up: the damper falls back";
    EXPECT_LT(rig.block(0.0f, 0.0f), 1e-4f);
}

// The MIDI damper pedal of the input state that the graph hands over through dispatch code 0.
TEST(NoiseDamper, FollowsTheMidiDamperPedal)
{
    DamperRig rig;
    ASSERT_TRUE(rig.h);
    module_record* record = rig.h.record();
    rig.h.applyMidi(noise_damper::kBalanceId, 64);
    EXPECT_EQ(record->can_do(record, kCapabilityMidiInput), 17) << "omni until a state is handed over";

    midi_input_state* midi = midi_state_new();
    ASSERT_NE(midi, nullptr);
    ASSERT_EQ(midi_state_set_channel(midi, 3), 1);
    EXPECT_EQ(record->dispatch(record, kCapabilityMidiInput, midi, 0), 1);
    EXPECT_EQ(record->can_do(record, kCapabilityMidiInput), 4) << "channel 3 is slot 3";
    auto pedal = [&](int value) { midi_state_add_event(midi, MidiEvent{0, 0xB3, 64, static_cast<std::uint8_t>(value), 0, 0.0f}); };

    pedal(127);
    EXPECT_LT(rig.block(1.0f, 0.0f), 1e-5f) << "pedal down: no press burst";
    rig.block(1.0f, 0.0f);
    EXPECT_LT(rig.block(0.0f, 0.0f), 1e-5f) << "pedal down: no release burst";
    pedal(0);
    EXPECT_LT(rig.block(0.0f, 0.0f), 1e-4f) << "the pedal alone starts nothing";
    // The suppressed release stays armed: the next change that finds both gates low sounds it.
    rig.block(0.0f, 1.0f);
    EXPECT_GT(rig.block(0.0f, 0.0f), 1e-4f);
    EXPECT_GT(rig.block(1.0f, 0.0f), 1e-4f) << "pedal up: the press sounds again";

    // Another channel's pedal is not ours.
    midi_state_add_event(midi, MidiEvent{0, 0xB5, 64, 127, 0, 0.0f});
    EXPECT_GT(rig.block(0.0f, 0.0f), 1e-4f);

    record->reset(record);
    EXPECT_EQ(record->can_do(record, kCapabilityMidiInput), 17) << "a reset drops the state";
    midi_state_free(midi);
}

TEST(NoiseDamper, ParameterEventsAndReadBack)
{
    ModuleHarness h(create_noise_damper("44100 1024 500 1 nd"), 64);
    ASSERT_TRUE(h);
    const NoiseDamperState& s = *noise_damper_state(h.record());
    h.applyMidi(noise_damper::kStrengthId, 0);
    EXPECT_NEAR(s.strength, std::pow(10.0f, -1.5f), 1e-6f) << "-30 dB at the bottom of the panel";
    h.applyMidi(noise_damper::kCutoffId, 13);
    EXPECT_NEAR(s.cutoff, 8.0f, 1e-4f);
    for (const int id : {noise_damper::kCutoffId, noise_damper::kStrengthId, noise_damper::kBalanceId})
        for (const int midi : {5, 64, 120}) {
            h.applyMidi(id, midi);
            parameter_event e{};
            EXPECT_EQ(h.get(id, e), 0);
            EXPECT_NEAR(e.midi_value, midi, 1) << "id " << id << " at " << midi;
        }
    parameter_event e{};
    EXPECT_EQ(h.get(4, e), 1);  // no parameter 4

    // Text: balance goes through its parameter; nobody is told without a listener.
    h.record()->listed = 0;
    EXPECT_EQ(h.read("cutoff 300 strength 0.5 balance 0.25 other 9 }"), "");
    EXPECT_EQ(s.cutoff, 300.0f);
    EXPECT_EQ(s.strength, 0.5f);
    EXPECT_EQ(s.balance.value(), 0.25f);
    EXPECT_TRUE(h.listener.reports.empty());
    h.record()->listed = 1;
    h.read("}");
    EXPECT_EQ(h.listener.reports, (std::vector<RecordingListener::Report>{{'p', noise_damper::kCutoffId, 0},
                                                                          {'p', noise_damper::kBalanceId, 0},
                                                                          {'p', noise_damper::kStrengthId, 0}}));
}

} // namespace
