// The held-note octave search of the arpeggiators and the controller-slot classifier.

#include "engine/held_notes.h"
#include "engine/midi_event_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

// One row of the octave search, named for its scenario. It gives the notes put in the held table
// with their entries, the range, span and starting note, and the result expected from each of the
// two lookups.
struct SearchCase {
    const char* name;
    std::vector<std::pair<int, std::int32_t>> held;  // note, entry
    int range;
    int span;
    int note;
    std::int32_t byOctave;  // findHeldNoteByOctave
    std::int32_t held_;     // findHeldNote
};

// Lets googletest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

class OctaveSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(OctaveSearch, FindsTheNearestHeldOctave)
{
    const SearchCase& c = GetParam();
    // Indexed by MIDI note 0 to 127, with 0 meaning not held; only the notes listed in the case
    // get an entry.
    std::int32_t table[128] = {};
    for (const auto& [note, entry] : c.held)
        table[note] = entry;
    // Both lookups see the same table. They differ only when the starting note's own entry is
    // positive: findHeldNote then returns that entry, while findHeldNoteByOctave still searches
    // the other octaves. A negative own entry counts as not held, so both search.
    EXPECT_EQ(held_notes::findHeldNoteByOctave(table, c.range, c.span, c.note), c.byOctave);
    EXPECT_EQ(held_notes::findHeldNote(table, c.range, c.span, c.note), c.held_);
}

// Span 1 finds a held octave below, span 0 one above and span 2 either, with below winning. Range
// 0 finds nothing. Searches stop at the edges of the 128-note table.
const SearchCase kSearchCases[] = {
    {"BelowFoundLookingDown", {{48, 90}}, 1, 1, 60, 90, 90},
    {"BelowFoundLookingBothWays", {{48, 90}}, 1, 2, 60, 90, 90},
    {"BelowNotSeenLookingUp", {{48, 90}}, 1, 0, 60, 0, 0},
    {"AboveFoundLookingUp", {{72, 40}}, 1, 0, 60, 40, 40},
    {"BelowWinsOverAbove", {{48, 70}, {72, 100}}, 1, 2, 60, 70, 70},
    {"RangeZeroFindsNothing", {{48, 70}, {72, 100}}, 0, 2, 60, 0, 0},
    {"OwnEntryIsNotSearchedButIsHeld", {{60, 3}}, 2, 2, 60, 0, 3},
    {"TwoOctavesDownAndAboveNeverExamined", {{36, 5}, {84, 7}}, 2, 2, 60, 5, 5},
    {"NoOctaveBelowNoteFive", {{5 + 12, 9}}, 2, 1, 5, 0, 0},
    {"NoOctaveAboveNote120", {{108, 9}}, 1, 0, 120, 0, 0},
    {"NegativeEntriesCountAsNotHeld", {{48, -5}, {36, 8}}, 2, 1, 60, 8, 8},
    {"NegativeOwnEntrySearches", {{60, -1}, {48, 4}}, 1, 1, 60, 4, 4},
    {"OutOfRangeNotesFindNothing", {{48, 4}}, 4, 2, 128, 0, 0},
};

// The generator uses each case's name as the test suffix, so names must stay unique and be valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(HeldNotes, OctaveSearch, ::testing::ValuesIn(kSearchCases),
                         [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST(HeldNotes, ControllerSlotOfEachMessageKind)
{
    // A control change gives data1 + 3, capped at 130 (controller 7 gives 10, 127 and 0xFF give
    // 130). Channel pressure gives 2 and pitch bend 1, on any channel. Every other status gives 0.
    const struct {
        std::uint8_t status;
        std::uint8_t data1;
        std::int32_t slot;
    } cases[] = {
        {0xB0, 7, 10}, {0xBF, 0, 3}, {0xB3, 127, 130}, {0xB0, 0xFF, 130},
        {0xD5, 40, 2}, {0xE0, 0, 1}, {0x90, 60, 0},    {0x80, 60, 0},
        {0xF0, 0x80, 0}, {0xC0, 3, 0},
    };
    for (const auto& c : cases) {
        MidiEvent event{};
        event.status = c.status;
        event.data1 = c.data1;
        EXPECT_EQ(held_notes::controllerSlotOf(event), c.slot) << std::hex << int(c.status) << " " << int(c.data1);
    }
}

} // namespace
