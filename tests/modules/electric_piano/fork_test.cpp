/*
 * Tests the fork module through its module record, using the local Fork driver. Fork feeds damper,
 * force and pitch into inlets 1 to 3 in chunks of at most kBlock samples, calls process, and
 * appends outlet 1 to audio. The tests then measure pitch with peakNear and cents, and level with
 * rms and decibels. They also check how parameter events map, the parameter text round trip,
 * listener notifications and reset. Each test builds its own Fork, and parameters are set with
 * midiEvent before audio is run.
 */
#include "modules/electric_piano/fork.h"

#include "engine/host_listener.h"
#include "engine/midi_input_state.h"
#include "engine/module.h"
#include "tests/modules/electric_piano/voice_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::cents;
using test_support::decibels;
using test_support::kBlock;
using test_support::ModuleDriver;
using test_support::peakNear;
using test_support::rms;
using namespace tine_fork;

// Matches the rate in the default creation line, so kRate / 2 is half a second of audio and 441
// samples are 10 ms.
constexpr int kRate = 44100;
// Used below to check that get reports a status of 1 for it and that midiEvent leaves the module
// unchanged.
constexpr int kIdNotAParameter = 2;  // no id of the fork

// A fork with its damper, force and pitch inlets held per call; outlet 1 collected.
class Fork : public ModuleDriver {
public:
    // The first word of the line is the sample rate and the last is the instance name; a rate of 0
    // makes create_fork return nullptr, as the first test checks.
    explicit Fork(const char* line = "44100 1024 fork") : ModuleDriver(create_fork(line)) {}

    // `force` gives the force of sample i of this call.
    template <typename Force>
    void run(int samples, float damper, float pitch, Force force)
    {
        for (int done = 0; done < samples; done += kBlock) {
            // On the last pass n is the remainder, so samples need not be a multiple of kBlock.
            // force receives done + i, the index within the whole call, so a pulse at index 0
            // lands only in the first chunk.
            const int n = samples - done < kBlock ? samples - done : kBlock;
            for (int i = 0; i < n; ++i) {
                input(1)[i] = damper;
                input(2)[i] = force(done + i);
                input(3)[i] = pitch;
            }
            record->process(record, n);
            // Only the first n output samples belong to this call.
            audio.insert(audio.end(), output(1).begin(), output(1).begin() + n);
        }
    }

    // Wraps a constant force in a lambda so both overloads share the same chunking loop.
    void run(int samples, float damper, float pitch, float force = 0.0f)
    {
        run(samples, damper, pitch, [force](int) { return force; });
    }

    // A key press struck by a one-sample force pulse.
    void strike(int samples, float pitch, float damper = 1.0f)
    {
        // The default damper of 1 holds the key down while the one-sample pulse excites the
        // resonators.
        run(samples, damper, pitch, [](int i) { return i == 0 ? 1.0f : 0.0f; });
    }

    // answer receives the status of get_parameter_event: the tests expect 0 for a known id and 1
    // for kIdNotAParameter, with out left zeroed.
    parameter_event get(int id, int* answer = nullptr)
    {
        parameter_event out{};
        const int result = record->get_parameter_event(record, id, &out);
        if (answer)
            *answer = result;
        return out;
    }

    std::string text()
    {
        std::ostringstream out;
        record->write_parameters(record, out, "  ");
        return out.str();
    }

    void load(const std::string& block)
    {
        // The block is the body of a parameter section; the appended closing brace ends it so
        // read_parameters stops there.
        std::istringstream in(block + "}");
        record->read_parameters(record, in);
    }

    std::vector<float> audio;
};

TEST(ForkModule, CreationAndMidiCapability)
{
    Fork fork("48000 1024 tines");
    ASSERT_NE(fork.record, nullptr);
    EXPECT_STREQ(fork.record->type_name, "fork");
    EXPECT_STREQ(fork.record->instance_name, "tines");
    EXPECT_EQ(fork.record->input_count, 3);
    EXPECT_EQ(fork.record->output_count, 1);
    // The capability value is expected to be 17 before a MIDI state is dispatched and 3
    // afterwards.
    EXPECT_EQ(fork.record->can_do(fork.record, kCapabilityMidiInput), 17);
    midi_input_state* midi = midi_state_new();
    midi_state_set_channel(midi, 2);
    EXPECT_EQ(fork.record->dispatch(fork.record, kCapabilityMidiInput, midi), 1);
    EXPECT_EQ(fork.record->can_do(fork.record, kCapabilityMidiInput), 3);
    // Dispatching a capability other than MIDI input returns 0.
    EXPECT_EQ(fork.record->dispatch(fork.record, 8, midi), 0);
    fork.record->dispatch(fork.record, kCapabilityMidiInput, nullptr);
    midi_state_free(midi);
    EXPECT_EQ(create_fork("0 1024 x"), nullptr);
}

TEST(ForkModule, ToneBarFollowsThePitch)
{
    for (const float pitch : {-1.0f, 0.0f, 1.0f}) {
        Fork fork;
        fork.strike(kRate / 2, pitch);
        // 261.6256 Hz is middle C and pitch counts octaves, so -1 expects about 130.81 Hz and 1
        // about 523.25 Hz; the peak must lie within 3 cents.
        const double expected = 261.6256 * std::pow(2.0, pitch);
        EXPECT_NEAR(cents(peakNear(fork.audio, 0, kRate / 2, expected, kRate), expected), 0.0, 3.0) << pitch;
    }
}

// The resonators see only the change of the force: a constant offset makes no difference once
// it has been there for two samples (here long enough for its own step to have died away).
TEST(ForkModule, OnlyForceChangesDriveTheResonators)
{
    Fork plain;
    Fork offset;
    const int midiZero = 0;  // release time 0.2 s: the step of the offset dies during the key-up
    plain.midiEvent(kReleaseTimeId, midiZero);
    offset.midiEvent(kReleaseTimeId, midiZero);
    // Both forks run key-up for 20000 samples, so the step of the constant 3 has died away before
    // the strikes below.
    plain.run(20000, 0.0f, 0.0f, 0.0f);
    offset.run(20000, 0.0f, 0.0f, 3.0f);
    plain.audio.clear();
    offset.audio.clear();
    auto pulse = [](int i) { return i == 0 ? 1.0f : 0.0f; };
    plain.run(4000, 1.0f, 0.0f, pulse);
    // The same pulse rides on the constant 3, so only the sample-to-sample change matches the
    // plain fork.
    offset.run(4000, 1.0f, 0.0f, [&](int i) { return pulse(i) + 3.0f; });
    ASSERT_GT(rms(plain.audio, 0, 4000), 1e-3);
    for (int i = 0; i < 4000; i += 13)
        EXPECT_NEAR(offset.audio[i], plain.audio[i], 1e-6f) << i;
}

TEST(ForkModule, DamperThresholdIsDoublePrecision)
{
    auto decay = [](float damper) {
        Fork fork;
        fork.midiEvent(kReleaseTimeId, 0);   // quick release, so held and released differ clearly
        fork.midiEvent(kDampingNoiseId, 0);  // the noise resonance dies at once
        fork.strike(kBlock, 0.0f);
        fork.run(kRate / 10, damper, 0.0f);
        // Compares the last 10 ms of the recording with its first 10 ms, in decibels; a held key
        // keeps more energy than a released one.
        return decibels(rms(fork.audio, fork.audio.size() - 441, fork.audio.size()) / rms(fork.audio, 0, 441));
    };
    // The float 0.1f widens to a double above 0.1, so it counts as key down only if the threshold
    // is compared in double.
    const double held = decay(0.1f);  // 0.100000001 > 0.1: key down
    const double released = decay(0.0f);
    EXPECT_GT(held, released + 20.0);
    // Any damper above the threshold gives the same decay, within 0.01 dB of damper 1.
    EXPECT_NEAR(decay(1.0f), held, 0.01);
}

TEST(ForkModule, KeyUpAfterAPitchChangeInTheSameBlockIsQuick)
{
    auto lossAfterKeyUp = [](bool pitchChangeInSameBlock) {
        Fork fork;
        fork.midiEvent(kReleaseTimeId, 127);  // release time 6.15 s: a slow release
        fork.midiEvent(kDampingNoiseId, 0);   // the noise resonance dies at once
        // Strikes at pitch 0 and holds for 100 ms. In the true case the pitch change to 0.25 first
        // appears in the same block as the key-up.
        fork.strike(kRate / 10, 0.0f);
        if (!pitchChangeInSameBlock)
            fork.run(kBlock, 1.0f, 0.25f);  // moved and recomputed while held
        const double before = rms(fork.audio, fork.audio.size() - 441, fork.audio.size());
        // One block: key-up on its first sample, at the new pitch.
        fork.run(kBlock, 0.0f, 0.25f);
        // 1323 samples are 30 ms at 44.1 kHz, long enough for the quick release to drop more than
        // 60 dB.
        fork.run(1323, 0.0f, 0.25f);
        return decibels(rms(fork.audio, fork.audio.size() - 441, fork.audio.size()) / before);
    };
    EXPECT_LT(lossAfterKeyUp(true), -60.0);
    EXPECT_GT(lossAfterKeyUp(false), -20.0);
}

TEST(ForkModule, ParameterEventsMapAndReportMidiValues)
{
    Fork fork;
    for (const int id : {kReleaseTimeId, kAmplitudeToneId, kDampingToneId, kAmplitudeTineId, kDampingTineId,
                         kDampFreqTineId, kTineBalanceId, kNoisePitchId, kAmplitudeNoiseId, kDampingNoiseId,
                         kDampFreqNoiseId, kOldNewId}) {
        // old_new has two steps; the others take the whole 0..127.
        const int top = id == kOldNewId ? 1 : 127;
        for (int v = 0; v <= top; ++v) {
            fork.midiEvent(id, v);
            int answer = -1;
            const parameter_event out = fork.get(id, &answer);
            EXPECT_EQ(answer, 0);
            EXPECT_EQ(out.kind, kParameterEventMidiValue);
            EXPECT_EQ(out.parameter_id, id);
            // The damping and tone-amplitude ids report on a grid of two MIDI steps, so odd values
            // come back one off.
            const bool twoStepGrid = id == kAmplitudeToneId || id == kDampingToneId || id == kDampingTineId ||
                                     id == kDampingNoiseId;
            const int tolerance = twoStepGrid ? 1 : 0;
            EXPECT_NEAR(out.midi_value, v, tolerance) << "id " << id << " value " << v;
        }
    }
    int answer = 0;
    // An id that is not a parameter yields a zeroed event and status 1.
    EXPECT_EQ(fork.get(kIdNotAParameter, &answer).midi_value, 0);
    EXPECT_EQ(answer, 1);
    fork.midiEvent(kIdNotAParameter, 50);  // ignored
}

TEST(ForkModule, ReleaseTimeRangeAndTextRoundTrip)
{
    Fork fork;
    fork.midiEvent(kReleaseTimeId, 127);
    // At MIDI 127 the release time is written as 6.15 s and at MIDI 0 as 0.2 s, each after the
    // two-space indent passed to write_parameters.
    EXPECT_NE(fork.text().find("  release_time     6.15"), std::string::npos) << fork.text();
    fork.midiEvent(kReleaseTimeId, 0);
    EXPECT_NE(fork.text().find("  release_time     0.2\n"), std::string::npos) << fork.text();

    const int events[][2] = {{kReleaseTimeId, 90},   {kAmplitudeToneId, 70},  {kDampingToneId, 40},
                             {kAmplitudeTineId, 100}, {kDampingTineId, 60},    {kDampFreqTineId, 48},
                             {kTineBalanceId, 30},    {kNoisePitchId, 80},     {kAmplitudeNoiseId, 20},
                             {kDampingNoiseId, 90},   {kDampFreqNoiseId, 10}};
    for (const auto& e : events)
        fork.midiEvent(e[0], e[1]);
    const std::string written = fork.text();
    // The order in which parameters are written differs from the order of their ids. Each label
    // must be found at or after the previous one.
    const char* labels[] = {" release_time ", " damping_tone ", " amplitude_tone ", " damping_tine ",
                            " damp_freq_tine ", " amplitude_tine ", " tine_balance ", " noise_pitch ",
                            " damping_noise ", " damp_freq_noise ", " amplitude_noise ", " old_new "};
    std::size_t at = 0;
    for (const char* label : labels) {
        const std::size_t found = written.find(label, at);
        ASSERT_NE(found, std::string::npos) << label;
        at = found;
    }

    Fork loaded;
    // An unknown name in the block is skipped without disturbing the others, so the reloaded text
    // matches the written text.
    loaded.load(written + "  unknown_name 4\n");
    EXPECT_EQ(loaded.text(), written);
    for (const auto& e : events)
        EXPECT_EQ(loaded.get(e[0]).midi_value, fork.get(e[0]).midi_value) << e[0];
}

// Records the id of every parameterChanged call and drops GUI messages.
class ListenerLog : public OrvGuiQueueWriter {
public:
    void postMessage(const OrvGuiMessage&) override {}
    void parameterChanged(module_record*, std::int32_t id) override { ids.push_back(id); }
    std::vector<int> ids;
};

TEST(ForkModule, LoadTellsTheListenerWhenListed)
{
    Fork fork;
    ListenerLog log;
    fork.record->listener = &log;
    fork.load("release_time 1\n");
    // While listed is 0, loading sends no notifications.
    EXPECT_TRUE(log.ids.empty());
    fork.record->listed = 1;
    fork.load("release_time 1\n");
    // Once listed, a load reports all twelve parameters in their written order, not just the one
    // named in the block.
    EXPECT_EQ(log.ids, (std::vector<int>{kReleaseTimeId, kDampingToneId, kAmplitudeToneId, kDampingTineId,
                                         kDampFreqTineId, kAmplitudeTineId, kTineBalanceId, kNoisePitchId,
                                         kDampingNoiseId, kDampFreqNoiseId, kAmplitudeNoiseId, kOldNewId}));
    // Detached before log goes out of scope.
    fork.record->listener = nullptr;
}

// The tine reference: 11671.02 rad/s after an old_new event or a block without the line,
// 12081.971 (old_new 0) or 10257.347 (old_new 1) from a loaded line, 11667.25 at first.
TEST(ForkModule, TineReferenceByOldNew)
{
    auto tineFrequency = [](Fork& fork, double expectedRadians) {
        fork.audio.clear();
        fork.strike(kRate / 4, 0.0f);
        // Converts rad/s to Hz; 11667.25 / (2 pi) is about 1856.9 Hz.
        const double expected = expectedRadians / (2.0 * M_PI);
        return cents(peakNear(fork.audio, 0, kRate / 4, expected, kRate), expected);
    };
    {
        Fork fork;
        EXPECT_NEAR(tineFrequency(fork, 11667.25), 0.0, 3.0);
    }
    for (const int value : {0, 1}) {
        Fork fork;
        fork.midiEvent(kOldNewId, value);
        EXPECT_NEAR(tineFrequency(fork, 11671.02), 0.0, 3.0) << value;
    }
    const struct {
        const char* block;
        double radians;
    } loads[] = {{"old_new 0\n", 12081.971}, {"old_new 1\n", 10257.347}, {"release_time 1\n", 11671.02}};
    for (const auto& l : loads) {
        Fork fork;
        fork.load(l.block);
        EXPECT_NEAR(tineFrequency(fork, l.radians), 0.0, 3.0) << l.block;
    }
}

TEST(ForkModule, SampleRateEventKeepsTheTuning)
{
    Fork fork;
    // After the rate changes to 22050, middle C must still land within 3 cents.
    fork.midiEvent(kSampleRateId, 22050);
    fork.strike(22050 / 2, 0.0f);
    EXPECT_NEAR(cents(peakNear(fork.audio, 0, 22050 / 2, 261.6256, 22050), 261.6256), 0.0, 3.0);
    fork.midiEvent(kSampleRateId, 0);  // not a rate: ignored
    fork.audio.clear();
    fork.strike(22050 / 2, 0.0f);
    EXPECT_NEAR(cents(peakNear(fork.audio, 0, 22050 / 2, 261.6256, 22050), 261.6256), 0.0, 3.0);
}

TEST(ForkModule, ResetSilences)
{
    Fork fork;
    fork.strike(kRate / 10, 0.0f);
    // After reset, a held key with zero force must produce exact zeros, so no resonator energy
    // survives.
    fork.record->reset(fork.record);
    fork.audio.clear();
    fork.run(1000, 1.0f, 0.0f, 0.0f);
    for (float x : fork.audio)
        EXPECT_EQ(x, 0.0f);
}

} // namespace
