// MIDI event helpers: kinds and channels from the status byte, the keyswitch key table, and the
// reordering that puts keyswitch notes ahead of the played notes of the same instant.

#include "engine/midi_event_buffer.h"
#include "engine/midi_event_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds an event with every other field zero-initialised; the data bytes and time default to 0,
// so status-only events such as 0xF8 need one argument.
MidiEvent event(std::uint8_t status, std::uint8_t data1 = 0, std::uint8_t data2 = 0, std::uint32_t time = 0)
{
    MidiEvent e{};
    e.time = time;
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    return e;
}

TEST(MidiEventHelpers, KindAndChannelFromTheStatusByte)
{
    struct Case {
        std::uint8_t status;
        std::uint8_t data1;
        int kind;
        int channel;
    };
    // Each row is status, first data byte, expected kind and expected channel. Channel messages
    // 0x80–0xEF give kind 0 and the status's low nibble as channel, so 0xE6 gives 6. 0xF1–0xF6
    // give 1 with no channel. 0xF8, 0xFA, 0xFC, 0xFE and 0xFF give 2. 0xF0 followed by 0x87 or
    // 0x80 gives 3 with data1's low nibble as channel, and with 0x7F gives 4. Data bytes and 0xF4,
    // 0xF5, 0xF7 and 0xFD give 5.
    const Case cases[] = {
        {0x80, 60, 0, 0},  {0x96, 60, 0, 6},  {0xE6, 0, 0, 6},    // pitch bend on MIDI channel 7
        {0xEF, 0, 0, 15},  {0xF1, 0, 1, -1},  {0xF2, 0, 1, -1},   {0xF3, 0, 1, -1},
        {0xF6, 0, 1, -1},  {0xF8, 0, 2, -1},  {0xFA, 0, 2, -1},   {0xFC, 0, 2, -1},
        {0xFE, 0, 2, -1},  {0xFF, 0, 2, -1},  {0xF0, 0x87, 3, 7}, {0xF0, 0x80, 3, 0},
        {0xF0, 0x7F, 4, -1}, {0x00, 0, 5, -1}, {0x7F, 0, 5, -1},  {0xF4, 0, 5, -1},
        {0xF5, 0, 5, -1},  {0xF7, 0, 5, -1},  {0xFD, 0, 5, -1},
    };
    for (const Case& c : cases) {
        // The trace prints status and data1 in decimal, so 0x96 shows as 150.
        SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.data1));
        const MidiEvent e = event(c.status, c.data1);
        EXPECT_EQ(midi_event::getKind(e), c.kind);
        EXPECT_EQ(midi_event::getChannel(e), c.channel);
    }
}

TEST(MidiEventHelpers, AtIsGetEventWithTheEmptyEventBeyondTheCount)
{
    CMidiEventBuffer buffer;
    buffer.addEvent(5, 0x91, 60, 100);
    // Within the count, at returns a reference to the buffer's own event.
    EXPECT_EQ(&midi_event::at(buffer, 0), &buffer.getEvent(0));
    EXPECT_EQ(midi_event::at(buffer, 0).data1, 60);
    // Past the count, whether at index 1 or 1000, it yields an event with zero status and time
    // instead of failing.
    EXPECT_EQ(midi_event::at(buffer, 1).status, 0);
    EXPECT_EQ(midi_event::at(buffer, 1000).time, 0u);
}

TEST(MidiEventHelpers, UpdateKeyStateTracksKeyswitchKeysOnChannelEight)
{
    midi_event::KeyswitchKeyTable table{};
    struct Step {
        MidiEvent e;
        int result;
    };
    // Only channel-8 messages (status low nibble 7) on keys up to 22 touch the table. Each call
    // returns the key whose state changed, or -1 when nothing changed. A press with a new velocity
    // counts as a change and a repeated release does not. Controller 123 reports the one held key,
    // while 120 with two held keys reports 23.
    const Step steps[] = {
        {event(0x97, 5, 100), 5},
        {event(0x97, 5, 100), -1},   // same velocity again
        {event(0x97, 5, 90), 5},     // another velocity reports the key again
        {event(0x97, 23, 100), -1},  // not a keyswitch key
        {event(0x96, 6, 100), -1},   // MIDI channel 7
        {event(0x87, 23, 0), -1},
        {event(0x97, 22, 1), 22},
        {event(0x87, 5, 64), 5},
        {event(0x87, 5, 64), -1},
        {event(0x97, 7, 0), -1},     // velocity 0 on a released key changes nothing
        {event(0xB7, 64, 127), -1},  // other controllers
        {event(0xB7, 123, 0), 22},   // one key held: that key
        {event(0xB7, 120, 0), -1},   // nothing held
        {event(0x97, 1, 10), 1},
        {event(0x97, 2, 10), 2},
        {event(0xB7, 120, 0), 23},   // several released
        {event(0xF8), -1},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(midi_event::updateKeyState(table, steps[i].e), steps[i].result);
    }
    // Every step sequence ends with all keys released, so each entry must be back to zero.
    for (std::uint8_t state : table)
        EXPECT_EQ(state, 0);
}

// A compact picture of a buffer: "k5@100" keyswitch note 5, "p60@100" played note 60, "c@100" a
// controller.
std::string picture(const CMidiEventBuffer& buffer)
{
    std::string text;
    for (std::uint64_t i = 0; i < buffer.count(); ++i) {
        const MidiEvent& e = buffer.getEvent(i);
        if (!text.empty())
            text += ' ';
        // Masking with 0xE0 keeps note-offs and note-ons on every channel (0x80–0x9F). For
        // example, 0x97 & 0xE0 is 0x80, while 0xB0 & 0xE0 is 0xA0 and prints "c".
        if ((e.status & 0xE0) == 0x80)
            text += (e.data1 <= 22 ? "k" : "p") + std::to_string(e.data1);
        else
            text += "c";
        text += "@" + std::to_string(e.time);
    }
    return text;
}

// One scenario: the events fed in order, and the picture expected after sorting.
struct SortCase {
    const char* name;
    std::vector<MidiEvent> events;
    const char* expected;
};

TEST(MidiEventHelpers, SortEventsMovesKeyswitchNotesAheadOfPlayedNotesOfTheSameInstant)
{
    // Within one time, keyswitch notes (note-ons and note-offs alike) move in front of the first
    // played note and keep their own order. Played notes and controllers keep theirs. Events at
    // different times never cross, and keyswitch notes with no played note before them stay put.
    const SortCase cases[] = {
        {"played then keyswitch at one time", {event(0x90, 60, 100, 100), event(0x97, 5, 100, 100)},
         "k5@100 p60@100"},
        {"keyswitch then played is left alone", {event(0x97, 5, 100, 100), event(0x90, 60, 100, 100)},
         "k5@100 p60@100"},
        {"the search of a group passes later times",
         {event(0x90, 60, 100, 0), event(0x97, 5, 100, 50), event(0x90, 61, 100, 100), event(0x97, 6, 100, 100)},
         "p60@0 k5@50 p61@100 k6@100"},
        {"several keyswitch notes keep their order and pass controllers",
         {event(0x90, 60, 100, 10), event(0xB0, 1, 5, 10), event(0x97, 3, 100, 10), event(0xE0, 0, 64, 10),
          event(0x87, 4, 0, 10)},
         "k3@10 k4@10 p60@10 c@10 c@10"},
        {"note-offs count as notes",
         {event(0x80, 60, 0, 7), event(0x97, 1, 100, 7), event(0x90, 62, 9, 8), event(0x87, 1, 0, 8)},
         "k1@7 p60@7 k1@8 p62@8"},
        {"no played note", {event(0x97, 1, 100, 3), event(0xB0, 7, 1, 3), event(0x97, 2, 100, 3)},
         "k1@3 c@3 k2@3"},
        {"empty", {}, ""},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMidiEventBuffer buffer;
        for (const MidiEvent& e : c.events)
            buffer.addEventCopy(e);
        // The buffer is reordered in place; the empty buffer must come through unchanged.
        midi_event::sortEvents(buffer);
        EXPECT_EQ(picture(buffer), c.expected);
    }
}

} // namespace
