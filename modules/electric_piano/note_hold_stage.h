#pragma once
// NoteHoldStage: the note-hold record through which the polyphonic voice keyboards pass their
// notes. A keyboard owns one with the sustain pedal as its hold signal; its arpeggiator owns
// another with the latch as the hold signal. The routine that runs a stage over a block's notes is
// PolyvkeyArpeggiator::processInputEvents (polyvkey_arpeggiator.h); this is its state.
//
// Times are samples on the caller's time axis. A note's state is 0 off, 1 key down, 2 held (key
// up, kept by the hold signal). Ages count samples since a note's last note-on, up to
// 10 x sample rate, and decide how far a soft re-strike of a held note is smoothed.
//
// Owned by value inside the keyboard's module state. Audio thread only (init at construction).

#include "engine/midi_input_state.h"

#include <cstdint>

// One note event: time, note number (the `key` field), velocity (0 for a note-off).
using NoteEvent = midi_note;

// The arpeggiator's note-input record is a note-hold stage.
struct NoteHoldStage;
using ArpeggiatorNoteInput = NoteHoldStage;

// The length of every note event list of the keyboards and the arpeggiator.
constexpr int kNoteEventListLength = 1024;

enum NoteHoldState : std::int32_t {
    kNoteOff = 0,
    kNoteKeyDown = 1,
    kNoteHeld = 2,
};

struct NoteHoldStage {
    NoteEvent events[kNoteEventListLength];  // output of the last call
    std::int32_t count;
    std::int32_t lastNote;                 // the note most recently started, -1 none
    std::int32_t state[128];               // NoteHoldState
    std::int32_t velocity[128];            // velocity last sent for the note
    std::int32_t age[128];                 // samples since the note's last note-on
    std::int32_t keysDown;
    std::uint8_t hold;                     // the hold signal of the last call
    float sampleRate;

    // Count 0, last note -1, states and velocities 0, ages at the limit, keys down 0, hold off.
    void init(float rate);
    // States, keys down and hold back to 0; velocities, ages and the last output stay.
    void reset();
    // The arpeggiator's name for reset: every key released, the latch off.
    void clear() { reset(); }
    // The age at which a note counts as old: 10 x sample rate.
    float ageLimit() const { return 10.0f * sampleRate; }
};
