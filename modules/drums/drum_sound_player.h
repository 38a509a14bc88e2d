#pragma once
// pellavin::SoundPlayer ("pellavin_sound_player", 3 in / 2 out): plays a WAV sample. Each rising
// gate edge starts the next of up to six voices in turn ("voice_count" of them; a voice is taken
// whatever it was playing), from a start point, at a pitch, with an attack and a release envelope,
// forwards or backwards; the first channel of the sample goes to both outputs, each with its own
// smoothed volume. A choke input sends every playing voice into a fast fade.
//
// Inputs: 1 gate (on at 0.5 or more; the module's gated input); 2 velocity -1 .. 1, read at the
// rising edge (gain 2^(velocity × "velocity")); 3 choke (any frame above 0 chokes). Outputs:
// sample × "volume_1", sample × "volume_2".
//
// Playback: a voice's position (frames, from "start" × (length - 1)) advances by
// 2^("pitch" / 12) × file rate / module rate before each read, linearly interpolated; the voice
// releases once it reaches start + ("length" × the rest of the sample) and ends at the sample's end
// or when its fade falls below 2^-23. "attack" and "release" are seconds from 4 samples to 10 s.
//
// Loading: dispatch code 26 with a GenericPathData. The path is outside input: it names a file
// relative to the user's samples folder (<user data>/Quillory/Tinewood/Samples,
// modules/audio_files/user_folders.h), and an absolute path or one with a ".." part is refused. The file is
// read and decoded on the caller's thread without the lock; only the exchange of the new sound for
// the old takes the lock, so the audio side never waits and never sees a half-loaded sound. An
// empty path clears the sound. A load that fails (a file that cannot be opened, is no WAV, or holds
// no frames) leaves its error text in the data object and keeps the sound that was loaded before.
//
// Threads: process, processAsleep and notify on the audio thread (process only tries the lock and
// is silent for a block in which a load holds it; nothing allocates); dispatch (loading) on the
// control thread; reset on either (it too only tries the lock).

#include "engine/standard_module.h"
#include "modules/audio_files/wav_reader.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"
#include "platform/lock.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <string>

class GenericData;

namespace pellavin {

class SoundPlayer : public StandardModule {
public:
    static constexpr const char* typeId = "pellavin_sound_player";
    static constexpr std::int32_t numInputs = 3;
    static constexpr std::int32_t numOutputs = 2;

    enum ParameterId : std::int32_t {
        kOn = 0,
        kVolume1 = 1,
        kVolume2 = 2,
        kPitch = 3,
        kAttack = 4,
        kRelease = 5,
        kStart = 6,
        kLength = 7,
        kReverse = 8,
        kVoiceCount = 9,
        kVelocity = 10,
    };

    static constexpr int kMaxVoices = 6;

    enum VoiceState : std::int32_t { kOff = 0, kAttacking = 1, kSustaining = 2, kReleasing = 3, kChoking = 5 };

    struct Voice {
        float level = 0.0f;
        float gain = 0.0f;
        std::int32_t state = kOff;
        std::uint32_t stamp = 0;   // start order
        float position = 0.0f;     // frames from the sample's start, before the reading direction
        float velocity = 0.0f;
        bool active = false;
    };

    // The values a parameter change asks to recompute at the next use.
    enum Recompute : int { kPitchChanged, kAttackChanged, kReleaseChanged, kStartChanged, kLengthChanged,
                           kReverseChanged, kVoiceCountChanged, kRecomputeCount };

    // The lock lives as long as the module.
    SoundPlayer();
    ~SoundPlayer();

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // Glides on their targets, every voice silent at position 1 (states and active marks stay),
    // the derived values recomputed at the next hit, the gate off.
    void reset() override;
    // Yes (26) to the generic-data code only: a yes to the codes the graph host asks of every
    // module would have it hand the player MIDI, audio and sync services it has no use for.
    std::int32_t canDo(std::int32_t code) override;
    // Code 26: loads the sound named by a GenericPathData (see above). Any other code: false.
    bool dispatch(std::int32_t code, std::va_list arguments) override;
    // While the engine rests the module with its gate on, resets it so the next gate-on starts a voice.
    void processAsleep(std::uint32_t frames) override;

    // The loading step of dispatch 26, for a data object. True when a sound was loaded or cleared.
    // Control thread.
    bool load(GenericData* data);

    // --- Parameters ---
    DirectParameter on;
    DirectSmoothParameter volume1;
    DirectSmoothParameter volume2;
    DirectParameter pitch;
    DirectParameter attack;
    DirectParameter release;
    DirectParameter start;
    DirectParameter length;
    DirectParameter reverse;
    DirectParameter voiceCount;
    DirectParameter velocity;

    // --- The sound (under the lock) ---
    audio_files::SampleStore sample;
    float soundFrames = 0.0f;     // frames of the first channel
    float baseRatio = 1.0f;       // file rate / module rate
    float increment = 1.0f;       // frames per output frame
    float startPosition = 0.0f;
    float endPosition = 0.0f;

    // --- Voices (under the lock) ---
    Voice voices[kMaxVoices];
    std::int32_t nextVoice = 0;
    std::int32_t voicesInUse = 0;
    std::uint32_t stampCounter = 0;
    bool reversed = false;
    float attackRate = 0.25f;
    double releaseFactor = 0.0;
    double chokeFactor = 0.0;
    bool lastGate = false;
    std::atomic<bool> recompute[kRecomputeCount] = {};

    orv_mutex lock = nullptr;

private:
    void computeAttack();
    void computeRelease();
    void computeChoke();
    void applyVoiceCount();
    void startVoice(float velocityIn);
    // Installs the decoded sound (empty: no sound). Takes the lock; the old channels come back in
    // `store` to be freed outside it.
    void install(audio_files::SampleStore& store);
    void snapVolumes();
    bool takeFlag(Recompute which) { return recompute[which].exchange(false, std::memory_order_relaxed); }
    void setFlag(Recompute which) { recompute[which].store(true, std::memory_order_relaxed); }
};

} // namespace pellavin
