// The renderer's own note sources: the --notes list and the demo phrase.

#include "tools/render.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using vsthost::TimedMidi;

struct Expected {
    std::int64_t frame;
    int status, note, velocity;
};

// Only the first three bytes are checked, because every event here is a note-on or a note-off.
void expectEvents(const std::vector<TimedMidi>& events, const std::vector<Expected>& expected)
{
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].frame, expected[i].frame) << "event " << i;
        EXPECT_EQ(events[i].bytes[0], expected[i].status) << "event " << i;
        EXPECT_EQ(events[i].bytes[1], expected[i].note) << "event " << i;
        EXPECT_EQ(events[i].bytes[2], expected[i].velocity) << "event " << i;
    }
}

TEST(NoteList, BecomesNoteOnsAndOffsInTimeOrder)
{
    // Items may come in any order. A missing velocity becomes 100, and each note-off is a 0x80
    // with velocity 0 at start plus length, for example 22050 + 44100 = 66150.
    const auto events = vsthost::parseNoteList("64@22050:44100:90, 60@0:22050");
    ASSERT_TRUE(events);
    // The note-off of 60 and the note-on of 64 share a frame: the note-off comes first.
    expectEvents(*events, {{0, 0x90, 60, 100}, {22050, 0x80, 60, 0}, {22050, 0x90, 64, 90}, {66150, 0x80, 64, 0}});

    const auto repeated = vsthost::parseNoteList("69@0:100,69@100:100");
    ASSERT_TRUE(repeated);
    // The same note played back to back keeps its note-off before the next note-on at frame 100.
    expectEvents(*repeated, {{0, 0x90, 69, 100}, {100, 0x80, 69, 0}, {100, 0x90, 69, 100}, {200, 0x80, 69, 0}});
}

TEST(NoteList, RefusesMalformedItems)
{
    // An empty list, missing parts, a trailing comma, fractions, stray characters, out-of-range
    // notes or velocities, a negative start or a zero length are all refused with the same format
    // hint.
    for (const char* text : {"", "60", "60@0", "60@0:", "60@x:100", "128@0:10", "-1@0:10", "60@-5:10", "60@0:0",
                             "60@0:10:0", "60@0:10:128", "60@0:10:90:1", "60@0:10,", "60.5@0:10", "60@0:1e3x"}) {
        std::string error;
        EXPECT_FALSE(vsthost::parseNoteList(text, &error)) << text;
        EXPECT_NE(error.find("expected note@start:length[:velocity] in frames"), std::string::npos) << text;
    }
}

TEST(DemoPhrase, EveryNoteEndsAfterItStartsWithinAFewSeconds)
{
    const auto events = vsthost::demoPhrase(48000.0);
    ASSERT_GE(events.size(), 20u);
    // This maps each note now sounding to its note-on frame. Any status other than 0x90 is treated
    // as a note-off.
    std::map<int, std::int64_t> held;
    std::int64_t previous = 0;
    int chords = 0;
    for (const TimedMidi& e : events) {
        EXPECT_GE(e.frame, previous) << "in time order";
        previous = e.frame;
        if (e.bytes[0] == 0x90) {
            EXPECT_FALSE(held.count(e.bytes[1])) << "note " << int(e.bytes[1]) << " is not held twice";
            held[e.bytes[1]] = e.frame;
            // A chord is counted at each note-on that leaves three or more notes held.
            if (held.size() >= 3)
                ++chords;
        } else {
            ASSERT_TRUE(held.count(e.bytes[1]));
            EXPECT_GT(e.frame, held[e.bytes[1]]);
            held.erase(e.bytes[1]);
        }
    }
    EXPECT_TRUE(held.empty());
    EXPECT_GT(chords, 0);
    // The last event must fall between 3 s and 10 s, that is between 144,000 and 480,000 frames at
    // 48 kHz.
    EXPECT_GT(previous, 48000 * 3);
    EXPECT_LT(previous, 48000 * 10);
}

} // namespace
