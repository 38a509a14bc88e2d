/*
 * Implements the held-note lookups and the controller-slot classifier over a caller-owned table of
 * 128 note entries.
 */
#include "engine/held_notes.h"

#include "engine/midi_event_buffer.h"

namespace held_notes {

namespace {

constexpr int kOctave = 12;

// Reads one entry and turns a negative value into 0, so callers see only a held velocity or
// nothing.
std::int32_t entryAt(const std::int32_t* table, int note)
{
    const std::int32_t entry = table[note];
    return entry > 0 ? entry : 0;
}

} // namespace

std::int32_t findHeldNoteByOctave(const std::int32_t* table, int range, int span, int note)
{
    if (!table || note < 0 || note >= kNoteCount)
        return 0;
    std::int32_t result = 0;
    // Any positive span searches downwards first; span 1 stops there, while 0 and 2 go on upwards.
    // Example: range 2, span 2, note 60 checks 48, 36, 72 and 84, and returns the first positive
    // entry.
    if (span > 0) {
        for (int k = 1; k <= range && result == 0; ++k) {
            if (note - kOctave * k >= 0)
                result = entryAt(table, note - kOctave * k);
        }
        if (span == 1)
            return result;
    }
    for (int k = 1; k <= range && result == 0; ++k) {
        if (note + kOctave * k < kNoteCount)
            result = entryAt(table, note + kOctave * k);
    }
    return result;
}

std::int32_t findHeldNote(const std::int32_t* table, int range, int span, int note)
{
    if (!table || note < 0 || note >= kNoteCount)
        return 0;
    if (table[note] > 0)
        return table[note];
    return findHeldNoteByOctave(table, range, span, note);
}

std::int32_t controllerSlotOf(const MidiEvent& event)
{
    switch (event.status & 0xF0) {
    case 0xB0:
        // Data bytes are seven bits; a malformed one must not index past the table.
        return (event.data1 & 0x7F) + 3;
    case 0xD0:
        return 2;
    case 0xE0:
        return 1;
    default:
        return 0;
    }
}

} // namespace held_notes
