/*
 * Drives the electric piano voice module through its record and checks the sound it makes. Each
 * PianoVoice call to play runs a number of samples with a constant gate, pitch and level, and adds
 * the output to voice.audio, which tests clear between phases. A gate above 0.1 is a key down, and
 * pitch is in octaves from 261.6256 Hz. The checks cover creation from a text line, ports and
 * parameters, pitch and decay, velocity and strike delay, key-up damping with and without an
 * attached MIDI state, and the damper thump. They also cover switching the pickup model, parameter
 * events and text, and finite output over keyboard sweeps and at the ends of parameter ranges.
 */
#include "modules/electric_piano/electric_piano.h"

#include "engine/midi_input_state.h"
#include "engine/module.h"
#include "platform/random.h"
#include "tests/modules/electric_piano/voice_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::cents;
using test_support::decibels;
using test_support::peakNear;
using test_support::PianoVoice;
using test_support::rms;

constexpr int kRate = 44100;

// Turns a note number into the pitch input in octaves from note 60: 72 gives 1.0, 48 gives -1.0,
// and 0 gives -5.0.
float pitchOf(int note)
{
    return static_cast<float>(note - 60) / 12.0f;
}

// The text gives sample rate, block length and instance name. A rate of zero, a negative rate, an
// empty line or a non-number makes creation return null.
module_record* newVoice(const char* line = "44100 1024 voice")
{
    return create_electric_piano(line);
}

// Index of the first sample whose magnitude exceeds `threshold`, or -1.
int firstAbove(const std::vector<float>& x, float threshold, std::size_t from = 0)
{
    for (std::size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return static_cast<int>(i);
    return -1;
}

bool allFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

TEST(ElectricPianoVoice, CreationPortsAndParameters)
{
    PianoVoice voice(newVoice("48000 1024 ep_voice"));
    ASSERT_NE(voice.record, nullptr);
    EXPECT_STREQ(voice.record->type_name, "electric_piano");
    EXPECT_STREQ(voice.record->instance_name, "ep_voice");
    EXPECT_EQ(voice.record->input_count, 5);
    EXPECT_EQ(voice.record->output_count, 2);
    ASSERT_NE(voice.record->parameters, nullptr);
    EXPECT_EQ(voice.record->parameters->count, 26u);
    EXPECT_EQ(voice.get("fork_noise_pitch_param"), 500.0f);
    // Frequencies are limited to half the sample rate.
    voice.set("mallet_stiffness_param", 1e6f);
    // At 48000 Hz the limit is 24000, so 1e6 is clamped to it. The balance is clamped to its range
    // in the same way, so -3 reads back as -1.
    EXPECT_EQ(voice.get("mallet_stiffness_param"), 24000.0f);
    voice.set("fork_tine_balance_param", -3.0f);
    EXPECT_EQ(voice.get("fork_tine_balance_param"), -1.0f);

    for (const char* line : {"", "0 1024 x", "-1 1024 x", "abc"})
        EXPECT_EQ(create_electric_piano(line), nullptr) << line;
    EXPECT_EQ(create_electric_piano(nullptr), nullptr);
}

// A gate of 0, and a gate of exactly 0.1, leave the voice silent at low, middle and high pitches.
TEST(ElectricPianoVoice, SilentWithoutAKeyAndGateCopied)
{
    PianoVoice voice(newVoice());
    for (const float pitch : {-2.0f, 0.0f, 3.0f}) {
        voice.play(2000, 0.0f, pitch, 1.0f);
        voice.play(100, 0.1f, pitch, 1.0f);  // exactly 0.1 is key up
    }
    EXPECT_TRUE(std::all_of(voice.audio.begin(), voice.audio.end(), [](float v) { return v == 0.0f; }));
    // Calls process directly on one block, so output 2 must equal input 1 sample for sample,
    // including the negative value.
    voice.input(1).assign(test_support::kBlock, 0.0f);
    voice.input(1)[3] = 0.7f;
    voice.input(1)[9] = -2.0f;
    voice.record->process(voice.record, test_support::kBlock);
    EXPECT_EQ(voice.output(2), voice.input(1));
}

// The tone bar sets the fundamental: 2^pitch × 261.6256 Hz.
TEST(ElectricPianoVoice, FundamentalFollowsThePitchInput)
{
    // The window starts 2000 samples in and ends 2000 before the end, leaving out the attack and
    // the edge. For note 69 the expected frequency is 261.6256 × 2^(9/12), about 440 Hz, and the
    // measured peak must lie within 3 cents of it.
    for (const int note : {24, 36, 48, 57, 60, 69, 72, 84, 96, 108}) {
        PianoVoice voice(newVoice());
        voice.play(kRate / 2, 1.0f, pitchOf(note), 0.5f);
        const double expected = 261.6256 * std::pow(2.0, (note - 60) / 12.0);
        const double measured = peakNear(voice.audio, 2000, kRate / 2 - 2000, expected, kRate);
        EXPECT_NEAR(cents(measured, expected), 0.0, 3.0) << "note " << note;
        EXPECT_TRUE(allFinite(voice.audio));
    }
}

TEST(ElectricPianoVoice, DecaysWhileHeldAndFasterAfterRelease)
{
    PianoVoice voice(newVoice());
    // The early window covers 100 to 150 ms and the late one the last 50 ms of a one-second note.
    // Then 100 ms of key-up follow, whose last 50 ms must lie a further 40 dB down.
    voice.play(kRate, 1.0f, 0.0f, 0.5f);
    const double early = rms(voice.audio, 4410, 4410 + 2205);
    const double late = rms(voice.audio, kRate - 2205, kRate);
    EXPECT_GT(early, 0.0);
    EXPECT_LT(decibels(late / early), -15.0) << "a held note decays";
    voice.play(kRate / 10, 0.0f, 0.0f, 0.5f);
    const double released = rms(voice.audio, voice.audio.size() - 2205, voice.audio.size());
    EXPECT_LT(decibels(released / late), -40.0) << "the damper stops it";

    // Higher keys decay faster (the damping grows with the square root of the frequency).
    auto decay = [](int note) {
        PianoVoice v(newVoice());
        v.play(kRate / 2, 1.0f, pitchOf(note), 0.5f);
        return decibels(rms(v.audio, kRate / 2 - 2205, kRate / 2) / rms(v.audio, 4410, 4410 + 2205));
    };
    EXPECT_LT(decay(84), decay(48));
}

TEST(ElectricPianoVoice, LouderForHigherVelocity)
{
    auto level = [](float velocityLevel) {
        PianoVoice voice(newVoice());
        // A large velocity weight makes the force depend strongly on the level. Each step from
        // -0.5 to 0.3 to 1.0 must add more than 3 dB.
        EXPECT_TRUE(voice.set("mallet_force_vel_param", 4.0f));
        voice.play(kRate / 4, 1.0f, 0.0f, velocityLevel);
        return rms(voice.audio, 0, voice.audio.size());
    };
    const double soft = level(-0.5f);
    const double medium = level(0.3f);
    const double hard = level(1.0f);
    EXPECT_GT(decibels(medium / soft), 3.0);
    EXPECT_GT(decibels(hard / medium), 3.0);
}

// The delay is the number of samples from the key-down at sample 10 to the first nonzero output.
// It is 111 at pitch 0, 55 one octave up and 222 one octave down, and 0 at 7 and 9 octaves. At
// 96000 Hz it is still 111, so it is counted in samples, not seconds.
TEST(ElectricPianoVoice, StrikeDelayDependsOnPitchOnly)
{
    const struct {
        const char* line;
        float pitch;
        int delay;
    } cases[] = {
        {"44100 1024 v", 0.0f, 111}, {"44100 1024 v", 1.0f, 55}, {"44100 1024 v", -1.0f, 222},
        {"44100 1024 v", 7.0f, 0},   {"44100 1024 v", 9.0f, 0},  {"96000 1024 v", 0.0f, 111},
    };
    for (const auto& c : cases) {
        PianoVoice voice(newVoice(c.line));
        // Ten samples of key-up first, so that the key-down starts at sample 10 of audio.
        voice.play(10, 0.0f, c.pitch, 0.5f);
        voice.play(400, 1.0f, c.pitch, 0.5f);
        EXPECT_EQ(firstAbove(voice.audio, 1e-9f), 10 + c.delay) << c.line << " pitch " << c.pitch;
    }
}

TEST(ElectricPianoVoice, OneStrikePerKeyDown)
{
    PianoVoice voice(newVoice());
    // With damping at 200, the note has died away long before the end of half a second. The last
    // 10 ms must lie 60 dB under the 10 ms after the 111-sample strike delay, so a held gate does
    // not strike again.
    voice.set("fork_tone_damping_param", 200.0f);  // short notes, so that a new strike stands out
    voice.set("fork_tine_damping_param", 200.0f);
    voice.play(kRate / 2, 1.0f, 0.0f, 0.5f);
    const double held = rms(voice.audio, voice.audio.size() - 441, voice.audio.size());
    const double first = rms(voice.audio, 111, 111 + 441);
    EXPECT_LT(decibels(held / first), -60.0) << "a held gate strikes once";

    // Released to exactly 0.1 and raised again: still the same key press.
    voice.play(100, 0.1f, 0.0f, 0.5f);
    // Audio is cleared so that index 111 is again 111 samples after the new key-down. The gate of
    // 0.1 in between was a key up, so this key-down strikes again.
    voice.audio.clear();
    voice.play(kRate / 10, 1.0f, 0.0f, 0.5f);
    EXPECT_GT(rms(voice.audio, 111, 111 + 441), 0.1 * first) << "0.1 is key up, so this is a new strike";
}

// How much a note loses over 30 ms after its key-up, in dB.
double lossAfterKeyUp(PianoVoice& voice, float pitchAtKeyUp, float levelAtKeyUp)
{
    voice.play(kRate / 5, 1.0f, 0.0f, 0.5f);
    const double before = rms(voice.audio, voice.audio.size() - 441, voice.audio.size());
    voice.play(1323 + 441, 0.0f, pitchAtKeyUp, levelAtKeyUp);
    return decibels(rms(voice.audio, voice.audio.size() - 441, voice.audio.size()) / before);
}

// Each block builds a fresh voice with a 2 s release. A loss above -20 dB means the slow release
// damping acted; below -80 dB means the quick damping acted.
TEST(ElectricPianoVoice, KeyUpDampingCases)
{
    // Release time 2 s: the release damping is slow, the quick damping (586.7 per second) is not.
    auto voiceWithSlowRelease = [] {
        auto* record = newVoice();
        return record;
    };
    {
        PianoVoice voice(voiceWithSlowRelease());
        voice.set("fork_release_time_param", 2.0f);
        EXPECT_GT(lossAfterKeyUp(voice, 0.0f, 0.5f), -20.0) << "plain key-up: release damping";
    }
    {
        PianoVoice voice(voiceWithSlowRelease());
        voice.set("fork_release_time_param", 2.0f);
        EXPECT_GT(lossAfterKeyUp(voice, 0.0f, 0.0f), -20.0) << "keyboard level 0 is v = 0.5";
    }
    {
        PianoVoice voice(voiceWithSlowRelease());
        voice.set("fork_release_time_param", 2.0f);
        EXPECT_LT(lossAfterKeyUp(voice, 0.0f, -1.0f), -80.0) << "inlet 3 at -1: quick damping";
    }
    {
        PianoVoice voice(voiceWithSlowRelease());
        voice.set("fork_release_time_param", 2.0f);
        EXPECT_LT(lossAfterKeyUp(voice, 0.5f, 0.5f), -80.0) << "re-pitched at key-up: quick damping";
    }
    {
        PianoVoice voice(voiceWithSlowRelease());
        voice.set("fork_release_time_param", 2.0f);
        // Attaching the state through dispatch answers 1. With damper_on set on channel 0, the
        // key-up takes the quick damping. The state is detached with a null pointer before it is
        // freed.
        midi_input_state* midi = midi_state_new();
        ASSERT_NE(midi, nullptr);
        EXPECT_EQ(voice.record->dispatch(voice.record, kCapabilityMidiInput, midi), 1);
        midi_state_get_channel_state(midi, 0)->damper_on = 1;
        EXPECT_LT(lossAfterKeyUp(voice, 0.0f, 0.5f), -80.0) << "pedal down: quick damping";
        voice.record->dispatch(voice.record, kCapabilityMidiInput, nullptr);
        midi_state_free(midi);
    }
}

TEST(ElectricPianoVoice, DamperThumpsUnlessThePedalIsDown)
{
    // Returns the peak during the 200 ms key-down and the peak during the following 100 ms key-up.
    // With the mallet force at 0, any output comes from the damper.
    auto thumpPeak = [](bool pedal, float balance) {
        PianoVoice voice(newVoice());
        voice.set("mallet_force_param", 0.0f);  // no hammer: only the damper sounds
        voice.set("noise_damper_strength_param", 1.0f);
        voice.set("noise_damper_balance_param", balance);
        // Heavy damping, so that the key-down thump has died away before the key-up.
        voice.set("fork_tone_damping_param", 1000.0f);
        voice.set("fork_tine_damping_param", 1000.0f);
        midi_input_state* midi = midi_state_new();
        voice.record->dispatch(voice.record, kCapabilityMidiInput, midi);
        midi_state_get_channel_state(midi, 0)->damper_on = pedal ? 1 : 0;
        voice.play(kRate / 5, 1.0f, 0.0f, 1.0f);
        float down = 0.0f;
        for (float x : voice.audio)
            down = std::max(down, std::fabs(x));
        voice.audio.clear();
        voice.play(kRate / 10, 0.0f, 0.0f, 1.0f);
        float up = 0.0f;
        for (float x : voice.audio)
            up = std::max(up, std::fabs(x));
        voice.record->dispatch(voice.record, kCapabilityMidiInput, nullptr);
        midi_state_free(midi);
        return std::pair{down, up};
    };
    // With the pedal up, both the key-down and the key-up make a thump above 1e-4. With it down,
    // neither rises above 1e-9.
    const auto [down, up] = thumpPeak(false, 0.0f);
    EXPECT_GT(down, 1e-4f);
    EXPECT_GT(up, 1e-4f);
    const auto [pedalDown, pedalUp] = thumpPeak(true, 0.0f);
    EXPECT_LT(pedalDown, 1e-9f);
    EXPECT_LT(pedalUp, 1e-9f);
    // Balance -1 puts the whole thump on the key-down, +1 on the key-up.
    EXPECT_LT(thumpPeak(false, 1.0f).first, 1e-9f);
    EXPECT_LT(thumpPeak(false, -1.0f).second, 1e-9f);
}

// can_do answers 1 before any state is attached. After a state on channel 5 is attached it answers
// 6, and with omni set it answers 17. Code 3 is refused. Detaching with null answers 1, and the
// voice then plays with the pedal read as up.
TEST(ElectricPianoVoice, MidiCapabilityAndDispatch)
{
    PianoVoice voice(newVoice());
    module_record* r = voice.record;
    EXPECT_EQ(r->can_do(r, kCapabilityMidiInput), 1);
    EXPECT_EQ(r->can_do(r, kCapabilityAudioOutput), 0);
    midi_input_state* midi = midi_state_new();
    midi_state_set_channel(midi, 5);
    EXPECT_EQ(r->dispatch(r, kCapabilityMidiInput, midi), 1);
    EXPECT_EQ(r->can_do(r, kCapabilityMidiInput), 6);
    midi_state_set_omni(midi, true);
    r->dispatch(r, kCapabilityMidiInput, midi);
    EXPECT_EQ(r->can_do(r, kCapabilityMidiInput), 17);
    EXPECT_EQ(r->dispatch(r, 3, midi), 0);
    EXPECT_EQ(r->dispatch(r, kCapabilityMidiInput, nullptr), 1);
    EXPECT_EQ(r->can_do(r, kCapabilityMidiInput), 17) << "a null state keeps the slot";
    voice.play(1000, 1.0f, 0.0f, 0.5f);  // no state attached: pedal up, nothing read
    midi_state_free(midi);
}

// Switching the pickup model fades out over 10 ms, switches on a silent sample and fades in.
class PickupModelSwitch : public testing::Test {
protected:
    void SetUp() override
    {
        for (PianoVoice* v : {&reference, &switched}) {
            ASSERT_NE(v->record, nullptr);
            v->play(4410, 1.0f, 0.0f, 0.5f);
        }
        reference.audio.clear();
        switched.audio.clear();
    }

    PianoVoice reference{newVoice()};
    PianoVoice switched{newVoice()};
};

TEST_F(PickupModelSwitch, FadesOutSwitchesAndFadesIn)
{
    // The model parameter accepts 0.9, but the voice still sounds like model 0: the first 64
    // samples match the reference to a relative 1e-6.
    ASSERT_TRUE(switched.set("pick_up_model_param", 0.9f));
    reference.play(64, 1.0f, 0.0f, 0.5f);
    switched.play(64, 1.0f, 0.0f, 0.5f);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(switched.audio[i], reference.audio[i], 1e-6f * std::fabs(reference.audio[i])) << "0.9 stays model 0";
    reference.audio.clear();
    switched.audio.clear();

    switched.set("pick_up_model_param", 1.0f);
    reference.play(2048, 1.0f, 0.0f, 0.5f);
    switched.play(2048, 1.0f, 0.0f, 0.5f);
    // The fade-out lasts 441 samples (10 ms), with a gain of 1 - i/441 at sample i. For example, i
    // = 220 gives 0.501.
    for (const int i : {0, 100, 220, 400, 440}) {
        const float gain = 1.0f - static_cast<float>(i) / 441.0f;
        EXPECT_NEAR(switched.audio[i], gain * reference.audio[i], 1e-4f * std::fabs(reference.audio[i]) + 1e-12f) << i;
    }
    EXPECT_EQ(switched.audio[441], 0.0f) << "the switch sample is silent";
    EXPECT_EQ(switched.audio[442], 0.0f) << "model 1 starts at gain 0";
    EXPECT_NE(switched.audio[443], 0.0f);

    // After the fade-in the voice sounds as one that ran model 1 all along (same latched values).
    PianoVoice model1(newVoice());
    model1.set("pick_up_model_param", 1.0f);
    model1.play(4410 + 64 + 2048, 1.0f, 0.0f, 0.5f);
    const std::size_t offset = 4410 + 64;  // where `switched` started its 2048 samples
    // The comparison starts 10 samples after the fade-in ends at 442 + 441, and then samples every
    // 97th index.
    for (std::size_t i = 442 + 441 + 10; i < 2048; i += 97)
        EXPECT_NEAR(switched.audio[i], model1.audio[offset + i], 1e-4f * std::fabs(model1.audio[offset + i]) + 1e-9f) << i;
}

TEST_F(PickupModelSwitch, UndoDuringTheFadeOutRestoresFullLevel)
{
    switched.set("pick_up_model_param", 1.0f);
    reference.play(128, 1.0f, 0.0f, 0.5f);
    switched.play(128, 1.0f, 0.0f, 0.5f);
    // By sample 127 the fade-out has already lowered the level.
    EXPECT_LT(std::fabs(switched.audio[127]), std::fabs(reference.audio[127]));
    // Setting the model back mid-fade restores the full level from the very next sample: from
    // index 128 on, the output matches the reference to a relative 1e-5.
    switched.set("pick_up_model_param", 0.0f);
    reference.play(600, 1.0f, 0.0f, 0.5f);
    switched.play(600, 1.0f, 0.0f, 0.5f);
    for (int i = 128; i < 728; i += 37)
        EXPECT_NEAR(switched.audio[i], reference.audio[i], 1e-5f * std::fabs(reference.audio[i]) + 1e-12f) << i;
}

// A value for each parameter inside its range that text carries exactly.
struct ParameterValue {
    const char* name;
    float value;
};
// The order matches the parameter ids, which run up by one from kForkReleaseTimeId. It is also the
// order in which write_parameters writes them.
constexpr ParameterValue kAllParameters[] = {
    {"fork_release_time_param", 1.5f},      {"fork_tone_damping_param", 2.5f},
    {"fork_tone_amp_param", 0.75f},         {"fork_tine_damping_param", 40.0f},
    {"fork_tine_amp_mod_param", 0.25f},     {"fork_tine_amp_param", 1.25f},
    {"fork_tine_balance_param", -0.5f},     {"fork_noise_pitch_param", 700.0f},
    {"fork_noise_damping_param", 800.0f},   {"fork_noise_damp_freq_param", 0.5f},
    {"fork_noise_amp_param", 0.5f},         {"pick_up_symmetry_param", 0.75f},
    {"pick_up_distance_param", 1.125f},     {"pick_up_amp_in_param", 0.25f},
    {"pick_up_amp_out_param", 0.625f},      {"pick_up_amp_out_kbd_param", -0.25f},
    {"pick_up_model_param", 1.0f},          {"mallet_stiffness_key_param", 0.5f},
    {"mallet_stiffness_vel_param", 1.0f},   {"mallet_force_param", 0.375f},
    {"mallet_force_key_param", -0.5f},      {"mallet_force_vel_param", 3.0f},
    {"mallet_stiffness_param", 650.0f},     {"noise_damper_strength_param", 0.5f},
    {"noise_damper_balance_param", 0.25f},  {"noise_damper_stiffness_param", 150.0f},
};

// Seeds the platform random source with 1 so that any noise repeats from one render to the next.
// It then plays two notes with key-ups, 18000 samples in all, and returns a copy of the audio.
std::vector<float> renderPhrase(PianoVoice& voice)
{
    platform::seedRandom(1);
    voice.audio.clear();
    voice.play(6000, 1.0f, 0.25f, 0.6f);
    voice.play(3000, 0.0f, 0.25f, 0.6f);
    voice.play(6000, 1.0f, -0.5f, 0.2f);
    voice.play(3000, 0.0f, -0.5f, 0.2f);
    return voice.audio;
}

TEST(ElectricPianoParameters, EventsGetParameterAndTextRoundTrip)
{
    PianoVoice byEvents(newVoice());
    int id = electric_piano::kForkReleaseTimeId;
    for (const ParameterValue& p : kAllParameters) {
        ASSERT_TRUE(byEvents.set(p.name, p.value)) << p.name;
        parameter_event out{};
        // Each id answers 0 and a float-kind event carrying exactly the value that was set. The id
        // one past the last answers 1.
        ASSERT_EQ(byEvents.record->get_parameter_event(byEvents.record, id, &out), 0) << p.name;
        EXPECT_EQ(out.parameter_id, id);
        EXPECT_EQ(out.kind, kParameterEventMidiFloat);
        EXPECT_EQ(out.midi_float, p.value) << p.name;
        ++id;
    }
    parameter_event none{};
    const int afterTheLast = electric_piano::kNoiseDamperStiffnessId + 1;
    EXPECT_EQ(byEvents.record->get_parameter_event(byEvents.record, afterTheLast, &none), 1);

    std::ostringstream text;
    // Writes one line per parameter with a three-space indent. Reading a line as two words takes
    // the name and then the value.
    byEvents.record->write_parameters(byEvents.record, text, "   ");
    std::istringstream lines(text.str());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        std::string value;
        words >> name >> value;
        ASSERT_LT(count, 26);
        EXPECT_EQ(name, kAllParameters[count].name) << "registration order";
        ++count;
    }
    EXPECT_EQ(count, 26);

    PianoVoice byText(newVoice());
    // read_parameters is given the written lines followed by a closing brace, in the same form the
    // other tests load.
    std::istringstream block(text.str() + "}");
    byText.record->read_parameters(byText.record, block);
    for (const ParameterValue& p : kAllParameters)
        EXPECT_EQ(byText.get(p.name), p.value) << p.name;

    // The loaded values reached the model as the events did: the same sound, sample for sample.
    const std::vector<float> fromEvents = renderPhrase(byEvents);
    const std::vector<float> fromText = renderPhrase(byText);
    EXPECT_EQ(fromEvents, fromText);
    EXPECT_TRUE(allFinite(fromText));
}

// Each parameter, one at a time, changes the sound of a phrase (and reaches it through the
// notification or the direct read).
TEST(ElectricPianoParameters, EveryParameterReachesTheSound)
{
    // The reference is rendered with the damper strength at 0.25. The table's own value of 0.5 for
    // that parameter still differs from it.
    PianoVoice plain(newVoice());
    plain.set("noise_damper_strength_param", 0.25f);  // lets the damper parameters be heard
    const std::vector<float> reference = renderPhrase(plain);
    for (const ParameterValue& p : kAllParameters) {
        PianoVoice voice(newVoice());
        voice.set("noise_damper_strength_param", 0.25f);
        voice.set(p.name, p.value);
        EXPECT_NE(renderPhrase(voice), reference) << p.name;
    }
}

// A sweep over the whole keyboard with a key press every 50 ms, a velocity that moves over its
// range and a pitch that glides during some notes.
void sweepKeyboard(PianoVoice& voice, int seconds)
{
    // Each press lasts 2205 samples (50 ms): 1653 with the key down and 551 with it up. The note
    // runs from 0 to 127 over the presses. The level steps through -1.0 to 1.0 in steps of 0.2 as
    // k mod 11 goes from 0 to 10. On every third press the pitch rises by 0.1 octave at the
    // key-up.
    const int pressLength = kRate / 20;
    const int presses = seconds * 20;
    for (int k = 0; k < presses; ++k) {
        const float note = 127.0f * static_cast<float>(k) / static_cast<float>(presses - 1);
        const float level = static_cast<float>(k % 11) / 5.0f - 1.0f;
        voice.play(pressLength * 3 / 4, 1.0f, pitchOf(0) + note / 12.0f, level);
        voice.play(pressLength / 4, 0.0f, pitchOf(0) + note / 12.0f + (k % 3 == 0 ? 0.1f : 0.0f), level);
    }
}

TEST(ElectricPianoSweep, TenSecondsOverTheKeyboardStayFinite)
{
    // Ten seconds make 200 presses. The damper is at full strength so that its noise is in the
    // mix.
    PianoVoice voice(newVoice());
    voice.set("noise_damper_strength_param", 1.0f);
    sweepKeyboard(voice, 10);
    EXPECT_TRUE(allFinite(voice.audio));
    EXPECT_GT(rms(voice.audio, 0, voice.audio.size()), 0.0);
}

struct RangeEnd {
    const char* name;
    float value;
};

class ElectricPianoRangeEnds : public testing::TestWithParam<RangeEnd> {};

// Every finite end of a parameter's range, and the values that would divide by zero.
TEST_P(ElectricPianoRangeEnds, SweepStaysFinite)
{
    for (const float model : {0.0f, 1.0f}) {
        PianoVoice voice(newVoice());
        voice.set("noise_damper_strength_param", 1.0f);
        voice.set("pick_up_model_param", model);
        // Each end value must be accepted by set before the two-second sweep is played with both
        // pickup models.
        ASSERT_TRUE(voice.set(GetParam().name, GetParam().value));
        sweepKeyboard(voice, 2);
        EXPECT_TRUE(allFinite(voice.audio)) << GetParam().name << " = " << GetParam().value << ", model " << model;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, ElectricPianoRangeEnds,
    testing::Values(RangeEnd{"fork_tone_amp_param", 0.0f}, RangeEnd{"fork_tine_amp_param", 0.0f},
                    RangeEnd{"fork_tine_balance_param", -1.0f}, RangeEnd{"fork_tine_balance_param", 1.0f},
                    RangeEnd{"fork_noise_pitch_param", 0.001f}, RangeEnd{"fork_noise_pitch_param", 22050.0f},
                    RangeEnd{"fork_noise_amp_param", 0.0f}, RangeEnd{"mallet_stiffness_param", 0.001f},
                    RangeEnd{"mallet_stiffness_param", 22050.0f}, RangeEnd{"noise_damper_strength_param", 0.0f},
                    RangeEnd{"noise_damper_balance_param", -1.0f}, RangeEnd{"noise_damper_balance_param", 1.0f},
                    RangeEnd{"noise_damper_stiffness_param", 0.001f},
                    RangeEnd{"noise_damper_stiffness_param", 22050.0f},
                    RangeEnd{"fork_release_time_param", 0.0f}, RangeEnd{"fork_tone_damping_param", 0.0f},
                    RangeEnd{"fork_tine_damping_param", 0.0f}, RangeEnd{"fork_noise_damping_param", 0.0f},
                    RangeEnd{"pick_up_distance_param", 0.0f}, RangeEnd{"pick_up_symmetry_param", 0.0f},
                    RangeEnd{"pick_up_amp_in_param", 0.0f}, RangeEnd{"pick_up_amp_out_param", 0.0f},
                    // Key and velocity tracking in octaves, unbounded: a plain 127 from a panel.
                    RangeEnd{"fork_tine_amp_mod_param", 127.0f}, RangeEnd{"fork_tine_amp_mod_param", -127.0f},
                    RangeEnd{"fork_noise_damp_freq_param", 127.0f}, RangeEnd{"fork_noise_damp_freq_param", -127.0f},
                    RangeEnd{"pick_up_amp_out_kbd_param", 127.0f}, RangeEnd{"mallet_force_key_param", 127.0f},
                    RangeEnd{"mallet_force_vel_param", 127.0f}, RangeEnd{"noise_damper_strength_param", 127.0f}),
    [](const testing::TestParamInfo<RangeEnd>& info) {
        // The index is appended because several parameters appear twice with different values, and
        // test names must be unique.
        std::string name = std::string(info.param.name) + "_" + std::to_string(info.index);
        return name;
    });

TEST(ElectricPianoPickup, ZeroDistanceDoesNotDivideByZero)
{
    // Zero distance is tried at both ends of the symmetry range under both models. The output must
    // be finite and must not be silent.
    for (const float model : {0.0f, 1.0f})
        for (const float symmetry : {0.0f, 1.0f}) {
            PianoVoice voice(newVoice());
            voice.set("pick_up_model_param", model);
            voice.set("pick_up_distance_param", 0.0f);
            voice.set("pick_up_symmetry_param", symmetry);
            voice.play(kRate / 4, 1.0f, 0.0f, 0.5f);
            EXPECT_TRUE(allFinite(voice.audio)) << "model " << model << " symmetry " << symmetry;
            EXPECT_GT(rms(voice.audio, 0, voice.audio.size()), 0.0) << "model " << model << " symmetry " << symmetry;
        }
}

TEST(ElectricPianoVoice, ResetSilencesTheVoice)
{
    PianoVoice voice(newVoice());
    voice.play(kRate / 10, 1.0f, 0.0f, 0.5f);
    // Reset is called while a note still sounds. The following 100 ms key-up must stay below
    // 1e-12, and a new key-down must sound above 1e-4.
    voice.record->reset(voice.record);
    voice.audio.clear();
    voice.play(kRate / 10, 0.0f, 0.0f, 0.5f);
    EXPECT_TRUE(std::all_of(voice.audio.begin(), voice.audio.end(), [](float v) { return std::fabs(v) < 1e-12f; }));
    voice.play(kRate / 10, 1.0f, 0.0f, 0.5f);
    EXPECT_GT(rms(voice.audio, 0, voice.audio.size()), 1e-4) << "and it plays again";
}

} // namespace

namespace {

// A value that is not a number poisons what it reaches; once the value is good again, the next
// key-down plays a clean note (the filter states it left invalid are dropped there).
TEST(ElectricPianoVoice, PlaysAgainAfterAValueThatWasNotANumber)
{
    // For each of the three parameters, NaN is set and played through a key-down and a key-up.
    // Then the good value is restored and one more key-up is played. Only the key-down after that
    // must be finite and audible.
    for (const char* name : {"mallet_force_param", "fork_tine_amp_param", "pick_up_amp_in_param"}) {
        PianoVoice voice(newVoice());
        const float good = voice.get(name);
        voice.set(name, NAN);
        voice.play(kRate / 10, 1.0f, 0.0f, 0.5f);
        voice.play(kRate / 10, 0.0f, 0.0f, 0.5f);
        voice.set(name, good);
        voice.audio.clear();
        voice.play(kRate / 10, 0.0f, 0.0f, 0.5f);  // the key-up: the voice is still poisoned here
        voice.audio.clear();
        voice.play(kRate / 4, 1.0f, 0.0f, 0.5f);
        EXPECT_TRUE(allFinite(voice.audio)) << name;
        EXPECT_GT(rms(voice.audio, 0, voice.audio.size()), 1e-4) << name;
    }
}

} // namespace
