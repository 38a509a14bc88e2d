// The MIDI ring between the program's MIDI inputs and the audio thread, and the event list built
// from it for every block.

#include "standalone/midi_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

using orv::MidiEventBlock;
using orv::MidiRing;

// One entry as read back from the ring. The defaulted == compares the length too, so a drained
// entry must match what was pushed in all four fields.
struct Message {
    std::uint8_t status, data1, data2;
    int length;
    bool operator==(const Message&) const = default;
};

// A distinct 3-byte message for every sequence number below 2^21.
Message numbered(int n)
{
    // Packs n into three 7-bit fields and sets the top bit of the first byte so it is a status
    // byte. For n = 200: 200 & 0x7F = 72, giving 0xC8; 200 >> 7 = 1; 200 >> 14 = 0.
    return {static_cast<std::uint8_t>(0x80 | (n & 0x7F)), static_cast<std::uint8_t>((n >> 7) & 0x7F),
            static_cast<std::uint8_t>((n >> 14) & 0x7F), 3};
}

int numberOf(const std::uint8_t* midi)
{
    // Undoes numbered: it drops the status bit and rejoins the three 7-bit fields.
    return (midi[0] & 0x7F) | (midi[1] << 7) | (midi[2] << 14);
}

bool push(MidiRing& ring, const Message& m)
{
    const std::uint8_t bytes[3] = {m.status, m.data1, m.data2};
    return ring.push(bytes, m.length);
}

std::vector<Message> drain(MidiRing& ring)
{
    std::vector<Message> out;
    // The frame each drained entry carries is ignored here.
    ring.drain([&](std::uint8_t s, std::uint8_t d1, std::uint8_t d2, int length, std::uint32_t) { out.push_back({s, d1, d2, length}); });
    return out;
}

const vst2::VstMidiEvent& eventAt(MidiEventBlock& block, int i)
{
    // Each slot is read as a MIDI event, since the block fills the list only with those.
    vst2::VstEvent* const* slots = block.events()->events;
    return *reinterpret_cast<const vst2::VstMidiEvent*>(slots[i]);
}

TEST(MidiRingFilter, CarriesShortMessagesOtherThanSysExAndActiveSensing)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool carried;
    };
    // A one-byte clock, a two-byte program change and a three-byte note on pass. A SysEx frame,
    // active sensing, a four-byte message and an empty one do not.
    const Case cases[] = {
        {{0xF8}, true},             {{0xC0, 5}, true},          {{0x90, 60, 100}, true},
        {{0xF0, 1, 0xF7}, false},   {{0xFE}, false},            {{0x90, 60, 100, 0}, false},
        {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orv::isRingMidiMessage(c.bytes.data(), static_cast<int>(c.bytes.size())), c.carried)
            << "length " << c.bytes.size();
    // A null pointer is refused even with a length that would pass.
    EXPECT_FALSE(orv::isRingMidiMessage(nullptr, 1));
}

TEST(MidiEventBlockFill, MakesRealTimeEventsAtFrameZeroWithUnusedBytesZero)
{
    MidiRing ring;
    MidiEventBlock block;
    // A long message first leaves stale bytes in the entries that the shorter ones reuse later.
    for (int i = 0; i < 3; ++i)
        push(ring, {0x90, 60, 100, 3});
    block.fillFrom(ring);
    push(ring, {0xF8, 0, 0, 1});
    push(ring, {0xD0, 42, 0, 2});
    push(ring, {0x80, 60, 0, 3});
    // The lengths are 1, 2 and 3, so the expected bytes past each length must be 0 even where the
    // earlier note ons wrote.
    ASSERT_EQ(block.fillFrom(ring), 3);
    ASSERT_EQ(block.events()->numEvents, 3);
    EXPECT_EQ(block.events()->reserved, 0);
    const std::uint8_t expected[3][3] = {{0xF8, 0, 0}, {0xD0, 42, 0}, {0x80, 60, 0}};
    for (int i = 0; i < 3; ++i) {
        const vst2::VstMidiEvent& e = eventAt(block, i);
        EXPECT_EQ(e.type, vst2::kVstMidiType);
        EXPECT_EQ(e.byteSize, 32);
        EXPECT_EQ(e.deltaFrames, 0);
        EXPECT_EQ(e.flags, vst2::kVstMidiEventIsRealtime);
        EXPECT_EQ(e.noteLength, 0);
        EXPECT_EQ(e.noteOffset, 0);
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(e.midiData[b], expected[i][b]) << "event " << i << " byte " << b;
        EXPECT_EQ(e.midiData[3], 0);
        EXPECT_EQ(e.detune, 0);
        EXPECT_EQ(e.noteOffVelocity, 0);
        EXPECT_EQ(e.reserved1, 0);
        EXPECT_EQ(e.reserved2, 0);
    }
    // A block without MIDI still gets an (empty) list.
    EXPECT_EQ(block.fillFrom(ring), 0);
    EXPECT_EQ(block.events()->numEvents, 0);
}

// A clocked source (JACK's MIDI port) adds its messages after the unclocked ones, each at its own
// frame: within the block, in time order even when a late read joins two periods' messages.
TEST(MidiEventBlockFill, ClockedMessagesFollowAtTheirFramesInTimeOrder)
{
    MidiRing plain;
    MidiRing timed;
    MidiEventBlock block(2 * MidiRing::kEntries);
    push(plain, {0xB0, 64, 127, 3});
    const std::uint8_t noteOn[3] = {0x90, 69, 100};
    const std::uint8_t bend[3] = {0xE0, 0, 80};
    const std::uint8_t noteOff[3] = {0x80, 69, 0};
    ASSERT_TRUE(timed.push(noteOn, 3, 100));
    ASSERT_TRUE(timed.push(bend, 3, 700));   // beyond a 512-frame block: its last frame
    ASSERT_TRUE(timed.push(noteOff, 3, 20)); // a later period's message read late: not before the bend
    ASSERT_EQ(block.fillFrom(plain), 1);
    ASSERT_EQ(block.appendTimedFrom(timed, 512), 3);
    ASSERT_EQ(block.events()->numEvents, 4);
    // The plain message stays at 0 and the note on at 100. The bend is pulled from 700 to 511, the
    // block's last frame. The note off is raised from 20 to 511, so frames never decrease.
    const int frames[4] = {0, 100, 511, 511};
    const std::uint8_t statuses[4] = {0xB0, 0x90, 0xE0, 0x80};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(eventAt(block, i).deltaFrames, frames[i]) << "event " << i;
        EXPECT_EQ(eventAt(block, i).midiData[0], statuses[i]) << "event " << i;
        EXPECT_EQ(eventAt(block, i).flags, vst2::kVstMidiEventIsRealtime);
    }
    // The next block starts again from frame 0.
    ASSERT_TRUE(timed.push(noteOn, 3, 5));
    // Filling from the empty plain ring restarts the list, so the next timed note on becomes event
    // 0 at its own frame.
    block.fillFrom(plain);
    ASSERT_EQ(block.appendTimedFrom(timed, 512), 1);
    EXPECT_EQ(eventAt(block, 0).deltaFrames, 5);
}

TEST(MidiRingOrder, ABlockReadingAcrossTheWrapDeliversInArrivalOrder)
{
    MidiRing ring;
    int next = 0;
    for (int i = 0; i < 9000; ++i)
        ASSERT_TRUE(push(ring, numbered(next++)));
    // Reading the first 9000 makes room, so all of the next 2500 fit while the indices wrap.
    EXPECT_EQ(drain(ring).size(), 9000u);
    // The write index passes 9,999 and starts again at 0 within these.
    for (int i = 0; i < 2500; ++i)
        ASSERT_TRUE(push(ring, numbered(next++)));
    MidiEventBlock block;
    ASSERT_EQ(block.fillFrom(ring), 2500);
    for (int i = 0; i < 2500; ++i)
        ASSERT_EQ(numberOf(eventAt(block, i).midiData), 9000 + i);
}

TEST(MidiRingOrder, AFullRingKeepsItsPendingMessagesAndRefusesNewOnes)
{
    MidiRing ring;
    int accepted = 0;
    for (int i = 0; i < MidiRing::kEntries + 50; ++i)
        accepted += push(ring, numbered(i)) ? 1 : 0;
    // Only kEntries - 1 are taken. The in-order read below shows the refused pushes overwrote
    // nothing pending.
    EXPECT_EQ(accepted, MidiRing::kEntries - 1);
    EXPECT_EQ(ring.pending(), MidiRing::kEntries - 1);
    MidiEventBlock block;
    ASSERT_EQ(block.fillFrom(ring), MidiRing::kEntries - 1);
    for (int i = 0; i < MidiRing::kEntries - 1; ++i)
        ASSERT_EQ(numberOf(eventAt(block, i).midiData), i);
    // Room again once read.
    EXPECT_TRUE(push(ring, numbered(7)));
    EXPECT_EQ(drain(ring), std::vector<Message>{numbered(7)});
}

TEST(MidiRingOrder, AProducerAndAConsumerOnTwoThreadsLoseNothingInOrderUntilTheRingIsFull)
{
    auto ring = std::make_unique<MidiRing>();
    constexpr int kMessages = 300000;
    std::atomic<bool> done{false};
    // Only the producer writes refused; it is read after join.
    std::vector<int> refused;
    std::thread producer([&] {
        for (int n = 0; n < kMessages; ++n)
            if (!push(*ring, numbered(n)))
                refused.push_back(n);
        done = true;
    });
    std::vector<int> received;
    received.reserve(kMessages);
    bool corrupt = false;
    // A length other than 3, or a first byte without its top bit, would mean an entry read
    // half-written.
    auto take = [&](std::uint8_t s, std::uint8_t d1, std::uint8_t d2, int length, std::uint32_t) {
        const std::uint8_t bytes[3] = {s, d1, d2};
        corrupt = corrupt || length != 3 || (s & 0x80) == 0;
        received.push_back(numberOf(bytes));
    };
    // Drains while the producer runs, then once more after done to pick up the last pushes.
    while (!done)
        ring->drain(take);
    ring->drain(take);
    producer.join();
    EXPECT_FALSE(corrupt);
    // Every number is received or refused. Strictly rising numbers then rule out reordering and
    // repeats.
    ASSERT_EQ(received.size() + refused.size(), static_cast<std::size_t>(kMessages));
    for (std::size_t i = 1; i < received.size(); ++i)
        ASSERT_LT(received[i - 1], received[i]) << "at " << i;
}

TEST(MidiRingInput, IgnoresMessagesOfTheWrongLength)
{
    MidiRing ring;
    const std::uint8_t bytes[4] = {0x90, 1, 2, 3};
    // Lengths 0 and 4 are refused, and so is a null pointer, leaving nothing pending.
    EXPECT_FALSE(ring.push(bytes, 0));
    EXPECT_FALSE(ring.push(bytes, 4));
    EXPECT_FALSE(ring.push(nullptr, 1));
    EXPECT_EQ(ring.pending(), 0);
}

} // namespace
