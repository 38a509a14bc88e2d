/*
 * Plays the first channel of a loaded sample through up to six rotating voices, each with its own
 * envelope state. notify only raises atomic flags, and process and startVoice take them to
 * recompute the pitch step, start and end points, envelope rates and direction, so this work runs
 * on the audio thread at the next block or hit. The sound and the voices are shared with the
 * loading thread through one mutex: load decodes without it, install swaps under it, and process
 * only tries it. reset and processAsleep silence the voices and force a fresh rising edge.
 */
#include "modules/drums/drum_sound_player.h"

#include "engine/dsp/limit.h"
#include "engine/generic_data.h"
#include "engine/vocabulary.h"
#include "modules/drums/drum_control_math.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <utility>

namespace pellavin {

namespace {

constexpr float kGateThreshold = 0.5f;
constexpr float kAttackGoal = 1.582f;            // the attack approaches this and stops at 1
constexpr float kSilentLevel = 1.1920929e-7f;     // 2^-23: a fade at or below it has ended
constexpr float kShortestFadeSamples = 4.0f;      // attack and release take at least four samples
constexpr float kLongestFade = 10.0f;             // seconds
constexpr float kShortestChoke = 0.0001f;         // seconds
constexpr float kSemitone = 0.083333336f;         // 1/12 octave
constexpr float kPitchRange = 24.0f;              // semitones either way
constexpr float kVelocityRange = 4.0f;            // octaves per unit of velocity either way
constexpr std::uint32_t kVolumeGlidePerHertz = 100;  // volumes glide over rate / 100 samples

// x held to lowest .. highest, the lower bound applied first (NaN: lowest).
float clampLowFirst(float x, float lowest, float highest)
{
    x = x > lowest ? x : lowest;
    return x < highest ? x : highest;
}

} // namespace

SoundPlayer::SoundPlayer() : lock(mutex_create()) {}

SoundPlayer::~SoundPlayer()
{
    mutex_destroy(lock);
}

// Turns the attack time into a per-sample step toward kAttackGoal, with the time held between four
// samples and ten seconds. At 48000 Hz an attack of 0 gives 1 / (4/48000 × 48000) = 0.25. The
// level then runs 0, 0.396, 0.692, 0.915, 1.08, so it is clamped to 1 on the fourth sample.
void SoundPlayer::computeAttack()
{
    const auto rate = static_cast<float>(sampleRate);
    attackRate = 1.0f / (clampLowFirst(attack.value, kShortestFadeSamples / rate, kLongestFade) * rate);
}

// Per-sample multiplier of a releasing voice, 1 - 4 / (seconds × rate). At the shortest time it is
// 0, which silences in one step. A release of 0.1 s at 48000 Hz gives 1 - 4/4800 ≈ 0.99917.
void SoundPlayer::computeRelease()
{
    const auto rate = static_cast<float>(sampleRate);
    releaseFactor = 1.0 - static_cast<double>(kShortestFadeSamples) /
                              (static_cast<double>(clampLowFirst(release.value, kShortestFadeSamples / rate,
                                                                 kLongestFade)) *
                               static_cast<double>(rate));
}

// The choke fade has no parameter: its time is four samples, held to at least 0.1 ms. At 48000 Hz
// four samples last 83 µs, so the floor applies and the factor is 1 - 4/4.8 ≈ 0.167. At 22050 Hz
// four samples last 181 µs and the factor is 0.
void SoundPlayer::computeChoke()
{
    const auto rate = static_cast<float>(sampleRate);
    float t = kShortestFadeSamples / rate;
    t = t < kLongestFade ? t : kLongestFade;
    t = t > kShortestChoke ? t : kShortestChoke;
    chokeFactor = 1.0 - static_cast<double>(kShortestFadeSamples) / (static_cast<double>(t) * static_cast<double>(rate));
}

void SoundPlayer::initParameters(std::istream&)
{
    sampleRate = workingSampleRate(sampleRate);
    const auto rate = static_cast<float>(sampleRate);
    gatePort = 1;
    setIdleCallbackEnabled(true);
    for (Voice& voice : voices) {
        voice.gain = 0.0f;
        voice.level = 0.0f;
        voice.position = 1.0f;
    }

    // Volume changes glide over a hundredth of a second, 480 samples at 48000 Hz.
    const auto glide = static_cast<std::int32_t>(sampleRate / kVolumeGlidePerHertz);
    const float shortest = kShortestFadeSamples / rate;
    setUpDirect(on, kOn, "on", 0.0f, 1.0f, 1.0f);
    setUpDirectSmooth(volume1, kVolume1, "volume_1", 0.0f, kDirectUnbounded, 1.0f, glide);
    setUpDirectSmooth(volume2, kVolume2, "volume_2", 0.0f, kDirectUnbounded, 1.0f, glide);
    setUpDirect(pitch, kPitch, "pitch", -kPitchRange, kPitchRange, 0.0f);
    setUpDirect(attack, kAttack, "attack", shortest, kLongestFade, 0.0f);
    setUpDirect(release, kRelease, "release", shortest, kLongestFade, 0.0f);
    setUpDirect(start, kStart, "start", 0.0f, 1.0f, 0.0f);
    setUpDirect(length, kLength, "length", 0.0f, 1.0f, 0.0f);
    setUpDirect(reverse, kReverse, "reverse", 0.0f, 1.0f, 0.0f);
    setUpDirect(voiceCount, kVoiceCount, "voice_count", 1.0f, static_cast<float>(kMaxVoices), 1.0f);
    setUpDirect(velocity, kVelocity, "velocity", -kVelocityRange, kVelocityRange, 0.0f);
    // These need sampleRate and the parameter defaults, which are set just above.
    computeAttack();
    computeRelease();
    computeChoke();

    Parameter* const registered[] = {&on,    &volume1, &volume2, &pitch,      &attack,  &release,
                                     &start, &length,  &reverse, &voiceCount, &velocity};
    for (Parameter* p : registered)
        addParameter(p, 0);
}

// Only values that feed derived state raise a flag; on, the volumes and the velocity depth are
// read directly in process.
void SoundPlayer::notify(std::int32_t parameterId, std::int32_t)
{
    switch (parameterId) {
    case kPitch: setFlag(kPitchChanged); break;
    case kAttack: setFlag(kAttackChanged); break;
    case kRelease: setFlag(kReleaseChanged); break;
    case kStart: setFlag(kStartChanged); break;
    case kLength: setFlag(kLengthChanged); break;
    case kReverse: setFlag(kReverseChanged); break;
    case kVoiceCount: setFlag(kVoiceCountChanged); break;
    default: break;
    }
}

void SoundPlayer::reset()
{
    StandardModule::reset();
    // A load running on another thread holds the voices; it leaves them stopped anyway.
    if (mutex_try_lock(lock)) {
        for (Voice& voice : voices) {
            voice.level = 0.0f;
            voice.gain = 0.0f;
            voice.position = 1.0f;
        }
        mutex_unlock(lock);
    }
    // The voice-count flag is not raised here, so voicesInUse keeps its value. The other flags
    // make the next block recompute the pitch step and the next hit recompute start, end, envelope
    // and direction.
    for (Recompute which : {kPitchChanged, kAttackChanged, kReleaseChanged, kStartChanged, kLengthChanged,
                            kReverseChanged})
        setFlag(which);
    // With the gate remembered as off, a gate still high at the next block counts as a rising
    // edge.
    lastGate = false;
}

std::int32_t SoundPlayer::canDo(std::int32_t code)
{
    return code == kCapabilityGenericData ? kCapabilityGenericData : 0;
}

bool SoundPlayer::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityGenericData)
        return false;
    return load(va_arg(arguments, GenericData*));
}

void SoundPlayer::processAsleep(std::uint32_t)
{
    // Without this, a gate held on through sleep would never show a rising edge after waking.
    if (lastGate)
        reset();
}

bool SoundPlayer::load(GenericData* data)
{
    if (!data)
        return false;
    try {
        // Only path data is accepted; the kind is checked before the cast, and a failed cast still
        // leaves an error text.
        if (data->getKind() != "path") {
            data->errorMessage = "Unsupported data type";
            return false;
        }
        auto* pathData = dynamic_cast<GenericPathData*>(data);
        if (!pathData) {
            data->errorMessage = "Data type error";
            return false;
        }
        // Decoded here, outside the lock; `store` takes the old sound back and frees it after.
        audio_files::SampleStore store;
        // An empty path leaves the store empty, which install treats as clearing the sound.
        if (!pathData->path.empty()) {
            std::string error = audio_files::loadSampleFile(pathData->path, store);
            // A decode that reports no error but yields no frames still fails, so a frameless
            // sound is never installed.
            if (error.empty() && (store.channels.empty() || store.channels.front().empty()))
                error = audio_files::wavReadResultText(audio_files::kWavInvalidDataSection);
            if (!error.empty()) {
                data->errorMessage = error;
                return false;
            }
        }
        // After install the store holds the previous sound, which is freed when it goes out of
        // scope here, outside the lock.
        install(store);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void SoundPlayer::install(audio_files::SampleStore& store)
{
    mutex_lock(lock);
    std::swap(sample, store);
    // With no sound every voice stops at position 0, and process finds the empty channels and
    // outputs nothing.
    if (sample.channels.empty()) {
        soundFrames = 0.0f;
        startPosition = 0.0f;
        endPosition = 0.0f;
        baseRatio = 1.0f;
        increment = 1.0f;
        for (Voice& voice : voices) {
            voice.active = false;
            voice.position = 0.0f;
        }
    } else {
        // A 44100 Hz file in a 48000 Hz module gives 0.91875, so at pitch 0 the file plays at its
        // own pitch.
        baseRatio = static_cast<float>(static_cast<double>(sample.sampleRate) / static_cast<double>(sampleRate));
        soundFrames = static_cast<float>(sample.channels.front().size());
        endPosition = soundFrames;
        for (Voice& voice : voices) {
            voice.active = false;
            voice.position = soundFrames;
        }
        // Start, end, pitch step and direction are recomputed against the new length and rate at
        // the next block or hit.
        for (Recompute which : {kPitchChanged, kStartChanged, kAttackChanged, kLengthChanged, kReverseChanged})
            setFlag(which);
    }
    mutex_unlock(lock);
}

void SoundPlayer::snapVolumes()
{
    volume1.smoother.snap();
    volume2.smoother.snap();
}

void SoundPlayer::applyVoiceCount()
{
    // The count is clamped to 1..kMaxVoices whatever the parameter holds.
    std::int32_t count = platform::saturatingCast<std::int32_t>(voiceCount.value);
    count = count < 1 ? 1 : (count > kMaxVoices ? kMaxVoices : count);
    const std::int32_t old = voicesInUse;
    voicesInUse = count;
    if (count < old) {
        if (nextVoice >= count)
            nextVoice = count - 1;
        // The voices that stay are the playing ones, the most recently started first.
        const auto before = [](const Voice& a, const Voice& b) {
            return a.active != b.active ? a.active : a.stamp > b.stamp;
        };
        // An insertion sort over the previously used slots puts active voices before inactive
        // ones, and among equals the higher stamp first. Going from 4 to 2 with voices started in
        // slot order 0 to 3 and all still playing keeps voices 3 and 2 in slots 0 and 1. The loop
        // below then switches off every slot from count on.
        for (std::int32_t i = 1; i < old && i < kMaxVoices; ++i)
            for (std::int32_t j = i; j > 0 && before(voices[j], voices[j - 1]); --j)
                std::swap(voices[j], voices[j - 1]);
    }
    for (std::int32_t k = count; k < kMaxVoices; ++k)
        voices[k].active = false;
}

void SoundPlayer::startVoice(float velocityIn)
{
    // Start is taken first because a new start point also moves the end point.
    const bool newStart = takeFlag(kStartChanged);
    if (newStart) {
        // With start 0.5 in a 1000-frame sample the start is 999 × 0.5 = 499.5. Length 0.5 then
        // puts the end at 499.5 + 500.5 × 0.5 = 749.75.
        const float last = soundFrames - 1.0f;
        startPosition = sample.channels.empty() || last < 0.0f ? 0.0f : last * limit_or_low(start.value, 0.0f, 1.0f);
    }
    if (takeFlag(kLengthChanged) || newStart)
        endPosition = startPosition + (soundFrames - startPosition) * limit_or_low(length.value, 0.0f, 1.0f);
    if (takeFlag(kAttackChanged))
        computeAttack();
    if (takeFlag(kReleaseChanged))
        computeRelease();
    if (takeFlag(kReverseChanged))
        reversed = reverse.value != 0.0f;

    // Slots rotate through the voices in use whatever each holds. With three in use, hits go to
    // slots 0, 1, 2, 0, and the fourth hit cuts the first.
    const std::int32_t inUse = voicesInUse < 1 ? 1 : voicesInUse;
    if (nextVoice < 0 || nextVoice >= inUse)
        nextVoice = 0;
    Voice& voice = voices[nextVoice];
    voice.state = kAttacking;
    voice.level = 0.0f;
    voice.position = startPosition;
    // The stamp lets applyVoiceCount keep the newest voices.
    voice.stamp = stampCounter++;
    voice.active = true;
    voice.velocity = limit_or_low(velocityIn, -1.0f, 1.0f);
    nextVoice = nextVoice + 1 >= inUse ? 0 : nextVoice + 1;
}

void SoundPlayer::process(std::uint32_t frames)
{
    const float* gateIn = getInputBuffer(1);
    const float* velocityIn = getInputBuffer(2);
    const float* chokeIn = getInputBuffer(3);
    float* out1 = getOutputBuffer(1);
    float* out2 = getOutputBuffer(2);
    if (frames == 0)
        return;
    // Gate and velocity are read only at the block's first frame, so a hit starts at the block's
    // start and at most one voice starts per block.
    const bool gate = gateIn[0] >= kGateThreshold;
    const bool rising = gate && !lastGate;
    lastGate = gate;
    const float hitVelocity = velocityIn[0];
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Outputs are zeroed before any early return, so the off path and the locked-out path
        // still write silence.
        out1[i] = 0.0f;
        out2[i] = 0.0f;
    }
    if (on.value == 0.0f)
        return;
    if (!mutex_try_lock(lock)) {
        // A load is exchanging the sound: this block stays silent.
        snapVolumes();
        return;
    }

    // A pitch of 12 doubles the step: 2^(12 × 1/12) × baseRatio.
    if (takeFlag(kPitchChanged))
        increment = std::exp2(limit_or_low(pitch.value, -kPitchRange, kPitchRange) * kSemitone) * baseRatio;
    if (takeFlag(kVoiceCountChanged))
        applyVoiceCount();
    // The voice starts before the empty check, so a hit with no sound still takes a slot.
    if (rising)
        startVoice(hitVelocity);
    if (sample.channels.empty() || sample.channels.front().empty()) {
        // Without a sound the volume glides jump to their targets, so they are not mid-glide when
        // a sound arrives.
        snapVolumes();
        mutex_unlock(lock);
        return;
    }

    const float* s = sample.channels.front().data();
    const std::size_t last = sample.channels.front().size() - 1;
    const float velocityDepth = limit_or_low(velocity.value, -kVelocityRange, kVelocityRange);
    // Velocity gains are fixed for the whole block, from each voice's stored velocity times the
    // depth.
    float gains[kMaxVoices];
    for (int k = 0; k < kMaxVoices; ++k)
        gains[k] = octaveFactor(voices[k].velocity * velocityDepth);

    for (std::uint32_t i = 0; i < frames; ++i) {
        const float v1 = limit_or_low(volume1.smoother.current, 0.0f, kLargestLevel);
        const float v2 = limit_or_low(volume2.smoother.current, 0.0f, kLargestLevel);
        const bool choke = chokeIn[i] > 0.0f;
        float sum = 0.0f;
        for (int k = 0; k < kMaxVoices; ++k) {
            Voice& voice = voices[k];
            if (!voice.active)
                continue;
            // Position advances before the read, so the first frame after a hit reads at
            // startPosition + increment.
            voice.position += increment;
            switch (voice.state) {
            case kAttacking:
                voice.level += (kAttackGoal - voice.level) * attackRate;
                if (voice.level >= 1.0f) {
                    voice.level = 1.0f;
                    voice.state = kSustaining;
                }
                voice.gain = voice.level;
                break;
            case kSustaining: voice.gain = 1.0f; break;
            // Both fades share this multiply; only the factor differs.
            case kReleasing:
            case kChoking:
                voice.level = static_cast<float>(voice.level *
                                                 (voice.state == kReleasing ? releaseFactor : chokeFactor));
                if (voice.level <= kSilentLevel) {
                    voice.level = 0.0f;
                    voice.state = kOff;
                }
                voice.gain = voice.level;
                break;
            default: voice.gain = 0.0f; break;
            }
            // A voice ends when its fade has finished or its position has passed the last frame,
            // even in the middle of a release.
            if (voice.state == kOff || !(voice.position < soundFrames)) {
                voice.active = false;
                continue;
            }
            const float whole = std::floor(voice.position);
            // The release starts from the whole frame: with end 749.75 it starts once the position
            // reaches 750.
            if (voice.state != kReleasing && voice.state != kChoking && whole >= endPosition)
                voice.state = kReleasing;
            // A choke in this frame takes effect in the next frame's fade, which starts from the
            // gain just used.
            if (choke) {
                voice.state = kChoking;
                voice.level = voice.gain;
            }
            // Reversed, a position of 0.5 in a 1000-frame sample reads at 998.5.
            float x = reversed ? soundFrames - 1.0f - voice.position : voice.position;
            // Backwards, the last fraction of a frame before the start would read before the first
            // sample: it reads the first.
            if (x < 0.0f)
                x = 0.0f;
            std::size_t j = static_cast<std::size_t>(x);
            if (j > last)
                j = last;
            // At x = 2.25 the value is s[2] + 0.25 × (s[3] - s[2]). At the last frame both points
            // are the same sample.
            const std::size_t next = j + 1 < last ? j + 1 : last;
            const float value = s[j] + (s[next] - s[j]) * (x - static_cast<float>(j));
            sum += value * voice.gain * gains[k];
        }
        out1[i] = finiteLevel(sum * v1);
        out2[i] = finiteLevel(sum * v2);
        // The smoothers advance once per output frame, so a 480-sample glide lasts 480 frames of
        // playback.
        volume1.smoother.tick();
        volume2.smoother.tick();
    }
    mutex_unlock(lock);
}

} // namespace pellavin
