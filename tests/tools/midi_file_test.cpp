// Standard MIDI files as the renderer reads them: channel messages timed in seconds.

#include "tools/midi_file.h"

#include "tests/tools/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace tooltest;
using vsthost::MidiFileEvent;
using vsthost::parseMidiFile;

// Times are compared as doubles and the message bytes as ints, so gtest prints a mismatched byte
// as a number.
struct Expected {
    double seconds;
    std::vector<int> bytes;
};

// The size is asserted first so that indexing expected[i] is in range. Each event's byte count is
// asserted before its bytes, so the inner loop reads only bytes that exist. A failed ASSERT
// returns only from this helper, and the calling test goes on.
void expectEvents(const std::vector<MidiFileEvent>& events, const std::vector<Expected>& expected)
{
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(events[i].seconds, expected[i].seconds, 1e-9) << "event " << i;
        ASSERT_EQ(events[i].size, static_cast<int>(expected[i].bytes.size())) << "event " << i;
        for (int b = 0; b < events[i].size; ++b)
            EXPECT_EQ(events[i].bytes[b], expected[i].bytes[b]) << "event " << i << " byte " << b;
    }
}

TEST(MidiFile, ReadsChannelMessagesWithRunningStatusAtTheDefaultTempo)
{
    // 480 ticks per quarter note at 120 beats per minute: 480 ticks = 0.5 s.
    const Bytes file = midiFile(0, 480, {concat({
        event(0, {0x90, 69, 100}),
        event(240, {72, 90}), // running status: another note-on
        event(240, {69, 0}), // note-on with velocity 0
        event(0, {0xC3, 5}), // program change: two bytes
        event(480, {0x80, 72, 64}),
    })});
    const auto midi = parseMidiFile(file);
    ASSERT_TRUE(midi);
    EXPECT_EQ(midi->format, 0);
    EXPECT_EQ(midi->tracks, 1);
    // The parser writes the 0x90 status back into each running-status event. A note-on with
    // velocity 0 is kept as 0x90 rather than turned into 0x80. The two events at 0.5 s stay in
    // file order.
    expectEvents(midi->events, {{0.0, {0x90, 69, 100}},
                                {0.25, {0x90, 72, 90}},
                                {0.5, {0x90, 69, 0}},
                                {0.5, {0xC3, 5}},
                                {1.0, {0x80, 72, 64}}});
}

TEST(MidiFile, TempoChangesTimeTheTicksAfterThem)
{
    const Bytes file = midiFile(0, 100, {concat({
        event(0, {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}), // 1,000,000 us per quarter: 60 bpm
        event(100, {0x90, 60, 100}), // 1 s
        event(0, {0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}), // 250,000 us: 240 bpm
        event(100, {0x80, 60, 0}), // + 0.25 s
        event(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7}), // system exclusive: skipped
        event(0, {0xFF, 0x01, 0x02, 'h', 'i'}), // text: skipped
        event(200, {0xB0, 64, 127}), // + 0.5 s
    })});
    const auto midi = parseMidiFile(file);
    ASSERT_TRUE(midi);
    // The seven events yield three: tempo, system exclusive and text events are left out. Each
    // tempo sets the seconds per tick only from its own tick onward.
    expectEvents(midi->events, {{1.0, {0x90, 60, 100}}, {1.25, {0x80, 60, 0}}, {1.75, {0xB0, 64, 127}}});
}

TEST(MidiFile, MergesTheTracksOfFormatOneInTimeThenTrackOrder)
{
    const Bytes tempoTrack = event(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}); // 500,000 us: 120 bpm
    const Bytes bass = concat({event(0, {0x91, 36, 80}), event(96, {0x81, 36, 0})});
    const Bytes melody = concat({event(0, {0x90, 72, 90}), event(48, {0x80, 72, 0}), event(48, {0x90, 74, 90})});
    const auto midi = parseMidiFile(midiFile(1, 96, {tempoTrack, bass, melody}));
    ASSERT_TRUE(midi);
    EXPECT_EQ(midi->tracks, 3);
    // The events at 0.0 s and at 0.5 s fall into the same time. Bass (track 2) comes before melody
    // (track 3) each time, so ties keep track order.
    expectEvents(midi->events, {{0.0, {0x91, 36, 80}},
                                {0.0, {0x90, 72, 90}},
                                {0.25, {0x80, 72, 0}},
                                {0.5, {0x81, 36, 0}},
                                {0.5, {0x90, 74, 90}}});
}

TEST(MidiFile, SmpteDivisionCountsTicksInFrames)
{
    // 25 frames per second, 40 ticks per frame: one tick is 1 ms.
    const auto midi = parseMidiFile(midiFile(0, 0xE728, {event(1500, {0x90, 60, 1})}));
    ASSERT_TRUE(midi);
    expectEvents(midi->events, {{1.5, {0x90, 60, 1}}});
}

TEST(MidiFile, RefusesDamagedAndUnsupportedFiles)
{
    // In the standard header layout, byte 11 is the low byte of the track count and byte 21 the
    // low byte of the first track's length.
    const Bytes good = midiFile(0, 96, {event(0, {0x90, 60, 100})});
    Bytes longerTrack = good; // the track says it is longer than the file
    longerTrack[21] = 0x7F;
    Bytes missingTrack = good;
    missingTrack[11] = 2; // the header promises two tracks
    // Dropping the last two bytes cuts into the only event, so the file ends before the length its
    // track declares.
    Bytes cutShort(good.begin(), good.end() - 2);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // A meta event ends running status, so the bare data byte after it has nothing to repeat. A
    // variable-length number of five bytes and a meta length past the track's end are both
    // reported as running past the track.
    const Case cases[] = {
        {"empty", {}, "not a standard MIDI file"},
        {"not MThd", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "not a standard MIDI file"},
        {"format 2", midiFile(2, 96, {event(0, {0x90, 60, 100})}), "MIDI file format 2 is not read"},
        {"no division", midiFile(0, 0, {}), "MIDI file has no time division"},
        {"track past the file", longerTrack, "MIDI file is truncated"},
        {"fewer tracks", missingTrack, "MIDI file has fewer tracks than its header says"},
        {"event cut short", cutShort, "MIDI file is truncated"},
        {"data without status", midiFile(0, 96, {event(0, {60, 100})}), "data byte without a status in track 1"},
        {"running status after meta", midiFile(0, 96, {concat({event(0, {0x90, 60, 100}),
                                                               event(0, {0xFF, 0x01, 0x00}), event(0, {60, 0})})}),
         "data byte without a status in track 1"},
        {"five-byte length", midiFile(0, 96, {Bytes{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100}}),
         "track 1 runs past its end"},
        {"meta longer than the track", midiFile(0, 96, {event(0, {0xFF, 0x01, 0x40, 'x'})}),
         "track 1 runs past its end"},
    };
    // Each case must fail and also set the exact message.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parseMidiFile(c.bytes, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
}

TEST(MidiFile, ReadsAFileFromDisk)
{
    const std::string path = scratchPath("note.mid");
    const Bytes bytes = midiFile(0, 96, {event(96, {0x90, 69, 100})});
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto midi = vsthost::readMidiFile(path);
    std::remove(path.c_str());
    ASSERT_TRUE(midi);
    // At the default tempo, 96 ticks at 96 per quarter is half a second.
    expectEvents(midi->events, {{0.5, {0x90, 69, 100}}});

    std::string error;
    // The file was removed above, so opening it now fails.
    EXPECT_FALSE(vsthost::readMidiFile(path, &error));
    EXPECT_EQ(error, "cannot open " + path);
}

} // namespace
