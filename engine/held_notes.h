#pragma once
// Held-note lookups shared by the arpeggiators of the polyphonic keyboards (the record-based voice
// keyboards and the class-based polyphonic keyboard): a table of 128 entries, one per MIDI note,
// holds a positive value (the velocity) while the note is held and 0 (or a negative value) when it
// is not. With an octave range the arpeggiator also plays a held key in the octaves around it, so
// a note that is not held itself borrows the entry of the same pitch class a few octaves away.
//
// The search direction ("arp_octave_span"):
//   0  look upwards only (a held key also sounds in the octaves below it),
//   1  look downwards only (a held key also sounds in the octaves above it),
//   2  look downwards first, then upwards.
// The range ("arp_octave_range", 0..4) is how many octaves the search may move. Positions outside
// 0..127 are skipped, not wrapped, but still count towards the range.
//
// Also here: the slot classifier that the class-based keyboard uses to index its controller table.
//
// Every routine is a bounded scan without allocation: audio thread, inside the owner's block.

#include <cstdint>

struct MidiEvent;

namespace held_notes {

constexpr int kNoteCount = 128;

// The entry of the nearest held note an octave multiple away from `note`, or 0 (also for a note
// outside 0..127). Negative entries count as 0. The note's own entry is not looked at.
std::int32_t findHeldNoteByOctave(const std::int32_t* table, int range, int span, int note);

// The note's own entry when it is above 0, otherwise findHeldNoteByOctave.
std::int32_t findHeldNote(const std::int32_t* table, int range, int span, int note);

// The slot of an event in a controller table of 131 entries: a control change gives its
// controller number + 3 (3..130), channel pressure 2, pitch bend 1, anything else 0; the channel
// is ignored.
std::int32_t controllerSlotOf(const MidiEvent& event);

} // namespace held_notes
