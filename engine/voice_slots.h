#pragma once
// The bookkeeping that the polyphony managers share: a fixed number of voice slots with the key each
// last played and a stamp of its last start or release, the lookups that choose a voice for a new
// note, the note-on and release each slot writes to its voice's MIDI output, and the held keys of
// the monophonic mode with the order they were pressed in.
//
// Stamps come from one counter per set of slots (starting at 1; a slot never used has stamp 0), so
// a smaller stamp means a longer time since the slot's last start or release.
//
// Plain data and inline lookups over fixed arrays: no allocation, no lock; the owner's thread (the
// audio thread inside a block).

#include "engine/midi_event_buffer.h"

#include <array>
#include <cstddef>
#include <cstdint>

template <int MaxVoices>
struct VoiceSlots {
    struct Voice {
        std::uint8_t active;
        std::uint32_t stamp;  // counter value of its last start or release
        std::int32_t key;     // kept after the release, so that a voice can be found by its key again
    };

    std::array<Voice, MaxVoices> voices{};
    std::int32_t activeCount = 0;
    std::uint32_t stampCounter = 1;
    // Frame of each voice's latest release in the present block; -1 none.
    std::array<std::int32_t, MaxVoices> lastReleaseTimes{};

    // The release velocity that is written as a note-on of velocity 0.
    static constexpr std::int32_t kPlainReleaseVelocity = 64;

    static bool valid(std::int32_t v) { return v >= 0 && v < MaxVoices; }
    Voice& operator[](std::int32_t v) { return voices[static_cast<std::size_t>(v)]; }
    const Voice& operator[](std::int32_t v) const { return voices[static_cast<std::size_t>(v)]; }

    // Counters and the count of active voices back to their start; the voices keep their keys and
    // stamps unless `voicesToo`.
    void restart(bool voicesToo)
    {
        if (voicesToo)
            voices.fill(Voice{0, 0, 0});
        activeCount = 0;
        stampCounter = 1;
        lastReleaseTimes.fill(-1);
    }

    void started(std::int32_t v, std::int32_t key)
    {
        Voice& voice = (*this)[v];
        voice.active = 1;
        voice.stamp = stampCounter++;
        voice.key = key;
        ++activeCount;
    }

    void released(std::int32_t v, std::int32_t time)
    {
        lastReleaseTimes[static_cast<std::size_t>(v)] = time;
        Voice& voice = (*this)[v];
        voice.active = 0;
        voice.stamp = stampCounter++;
        --activeCount;
    }

    // Ends voice v's note at `time`, written to `output` (none when null): a release of velocity 64
    // as a note-on of velocity 0, any other as a note-off of that velocity. v must be valid.
    void release(std::int32_t v, CMidiEventBuffer* output, std::uint32_t time, std::int32_t velocity)
    {
        if (output) {
            const auto note = static_cast<std::uint8_t>((*this)[v].key & 0x7F);
            if (velocity == kPlainReleaseVelocity)
                output->addEvent(time, 0x90, note, 0);
            else
                output->addEvent(time, 0x80, note, static_cast<std::uint8_t>(velocity & 0x7F));
        }
        released(v, static_cast<std::int32_t>(time));
    }

    // Starts `key` on voice v at `time`, written to `output` (none when null). A voice that still
    // sounds is released first with `silentVelocity`; the note-on never shares the frame of the
    // voice's release. v must be valid.
    void start(std::int32_t v, CMidiEventBuffer* output, std::int32_t key, std::int32_t velocity, std::uint32_t time,
               std::int32_t silentVelocity)
    {
        if ((*this)[v].active)
            release(v, output, time, silentVelocity);
        if (output)
            output->addEvent(startTime(v, time), 0x90, static_cast<std::uint8_t>(key & 0x7F),
                             static_cast<std::uint8_t>(velocity & 0x7F));
        started(v, key);
    }

    // The frame of a voice's note-on at `time`: one later when it would share the frame of the
    // voice's release.
    std::uint32_t startTime(std::int32_t v, std::uint32_t time) const
    {
        return lastReleaseTimes[static_cast<std::size_t>(v)] == static_cast<std::int32_t>(time) ? time + 1 : time;
    }

    // The first of voices 0..n-1 whose key is `key`, active or not; -1 none.
    std::int32_t firstWithKey(std::int32_t n, std::int32_t key) const
    {
        for (std::int32_t v = 0; v < n; ++v)
            if ((*this)[v].key == key)
                return v;
        return -1;
    }

    // Of voices 0..n-1 that are free, the one released longest ago (lowest index on ties); -1 when n
    // or more voices are active.
    std::int32_t freeVoice(std::int32_t n) const
    {
        if (activeCount >= n)
            return -1;
        std::int32_t best = -1;
        for (std::int32_t v = 0; v < n; ++v)
            if (!(*this)[v].active && (best < 0 || (*this)[v].stamp < (*this)[best].stamp))
                best = v;
        return best;
    }

    // Of voices 0..n-1, the one with the smallest stamp (lowest index on ties); 0 when n is 1 or less.
    std::int32_t oldest(std::int32_t n) const
    {
        std::int32_t best = 0;
        for (std::int32_t v = 1; v < n; ++v)
            if ((*this)[v].stamp < (*this)[best].stamp)
                best = v;
        return best;
    }

    // The voice for `key` among voices 0..n-1 by the "Smart" lookup (the first voice that had the
    // key) or, when `paired`, the "Glitch Avoider" one; else the free voice released longest ago;
    // else the oldest voice.
    std::int32_t reusableVoice(std::int32_t n, std::int32_t key, bool paired) const
    {
        std::int32_t v = paired ? pairedVoiceForKey(n, key) : firstWithKey(n, key);
        if (v < 0)
            v = freeVoice(n);
        if (v < 0)
            v = oldest(n);
        return v;
    }

    // The "Glitch Avoider" lookup over voices 0..n-1: -1 unless two or more voices have the key.
    // Each further voice with the key is weighed against the first one: of two in the same state
    // the one with the smaller stamp, else the free one. With every voice active, the first one.
    // So one key takes at most two voices, and they alternate.
    std::int32_t pairedVoiceForKey(std::int32_t n, std::int32_t key) const
    {
        std::int32_t first = -1;
        std::int32_t candidate = -1;
        bool allActive = true;
        for (std::int32_t v = 0; v < n; ++v) {
            const Voice& voice = (*this)[v];
            if (!voice.active)
                allActive = false;
            if (voice.key != key)
                continue;
            if (first < 0) {
                first = v;
                continue;
            }
            const Voice& f = (*this)[first];
            if ((f.active != 0) == (voice.active != 0))
                candidate = f.stamp < voice.stamp ? first : v;
            else
                candidate = f.active ? v : first;
        }
        if (candidate < 0)
            return -1;
        return allActive ? first : candidate;
    }
};

// The keys held in a monophonic mode, with the order they were pressed in.
struct HeldKeys {
    static constexpr std::int32_t kKeys = 128;

    std::array<bool, kKeys> held{};
    std::array<std::uint32_t, kKeys> stamps{};
    std::uint32_t counter = 1;

    void clear() { held.fill(false); }
    void restart()
    {
        held.fill(false);
        stamps.fill(0);
        counter = 1;
    }
    void press(std::int32_t key)
    {
        held[static_cast<std::size_t>(key)] = true;
        stamps[static_cast<std::size_t>(key)] = counter++;
    }
    void release(std::int32_t key) { held[static_cast<std::size_t>(key)] = false; }
    // The held key pressed most recently; -1 when none is held.
    std::int32_t latest() const
    {
        std::int32_t best = -1;
        for (std::int32_t k = 0; k < kKeys; ++k)
            if (held[static_cast<std::size_t>(k)] &&
                (best < 0 || stamps[static_cast<std::size_t>(k)] > stamps[static_cast<std::size_t>(best)]))
                best = k;
        return best;
    }
};
