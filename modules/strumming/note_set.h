#pragma once
// NoteSet: the keys a player holds, reduced for chord detection. notes[0] is the lowest held key
// (the bass); every other held pitch class is folded into the octave above it, so the notes are
// strictly ascending, within 11 semitones of the bass and of distinct pitch classes. `mask` is the
// set's interval mask (chords.h), the key of the chord tables; `velocity` the mean velocity of the
// held keys, octave doublings included.
//
// Plain value, no allocation: any thread.

#include <cstdint>

struct NoteSet {
    static constexpr int kMaxNotes = 12;

    std::uint8_t notes[kMaxNotes] = {};
    std::int32_t count = 0;
    std::uint8_t velocity = 0;
    std::int32_t mask = 0;

    // From the velocities of the 128 MIDI keys (0 = up).
    void fromHeldNotes(const std::uint8_t (&velocities)[128]);
    // `bass` (a MIDI note) with the source's pitch classes seated above it; the source's velocity.
    void withBass(const NoteSet& source, int bass);
    // Thins a set of five or more notes toward four (fifth first, then semitone and whole-tone
    // clashes), never removing the bass.
    void reduceToFour();
    // Removes notes[index]; an index at or beyond count changes nothing. The mask is left as it was.
    void removeAt(int index);
    void computeMask();

private:
    void insertAscending(int note, int from);
};
