/*
 * Exercises CMidiEventBuffer, which keeps events sorted by time, with equal times in arrival
 * order. It starts on 1024 inline slots and doubles onto the heap when full, unless it is bounded;
 * a bounded buffer drops new events and counts them. The tests also cover block-based capacity
 * sizing, time-shifting removal, index edits, copying and use of an all-zero buffer. Large buffers
 * are built on the heap through bufferWithTimes.
 */
#include "engine/midi_event_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Collects event times in index order so whole buffers can be compared against one expected
// vector.
std::vector<std::uint32_t> timesOf(const CMidiEventBuffer& buffer)
{
    std::vector<std::uint32_t> times;
    for (std::uint64_t i = 0; i < buffer.count(); ++i)
        times.push_back(buffer.getEvent(i).time);
    return times;
}

// The buffer is 12 KB; keep it off the test's stack.
std::unique_ptr<CMidiEventBuffer> bufferWithTimes(std::initializer_list<std::uint32_t> times)
{
    // Each event gets the next data1 value as a key, which keeps events with equal times
    // distinguishable.
    auto buffer = std::make_unique<CMidiEventBuffer>();
    std::uint8_t key = 0;
    for (std::uint32_t time : times)
        buffer->addEvent(time, 0xB0, key++, 1);
    return buffer;
}

TEST(MidiEventBuffer, StartsOnItsInlineSlotsAndDoublesOnTheHeapWhenFull)
{
    auto buffer = std::make_unique<CMidiEventBuffer>();
    EXPECT_EQ(buffer->capacity(), 1024u);
    for (std::uint32_t i = 0; i < 1024; ++i)
        buffer->addEvent(i, 0xB0, 7, static_cast<std::uint8_t>(i & 0x7F));
    EXPECT_FALSE(buffer->onHeap());

    // The 1025th event is the first that does not fit the 1024 inline slots. It moves the buffer
    // to a 2048-slot heap array, and every earlier event must carry over in order.
    buffer->addEvent(1024, 0xB0, 7, 1);
    EXPECT_TRUE(buffer->onHeap());
    EXPECT_EQ(buffer->capacity(), 2048u);
    ASSERT_EQ(buffer->count(), 1025u);
    for (std::uint32_t i = 0; i < 1025; ++i)
        ASSERT_EQ(buffer->getEvent(i).time, i);
    EXPECT_EQ(buffer->getEvent(3).data2, 3);
}

TEST(MidiEventBuffer, ABoundedBufferNeverGrowsAndCountsWhatItDrops)
{
    CMidiEventBuffer buffer;
    // 2048 is above the inline size, so init allocates on the heap. After 2100 adds, 2048 events
    // stay and 2100 − 2048 = 52 are counted as dropped.
    ASSERT_TRUE(buffer.init(2048));
    buffer.setBounded(true);
    const MidiEvent* array = buffer.events();
    for (int i = 0; i < 2100; ++i)
        buffer.addEvent(static_cast<std::uint32_t>(i), 0xB0, 1, static_cast<std::uint8_t>(i % 128));
    EXPECT_EQ(buffer.events(), array);  // never reallocated
    EXPECT_EQ(buffer.capacity(), 2048u);
    EXPECT_EQ(buffer.count(), 2048u);
    EXPECT_EQ(buffer.overflowCount(), 52u);
    EXPECT_EQ(buffer.getEvent(2047).time, 2047u);  // the first events are kept, the newest dropped
    buffer.clearOverflow();
    EXPECT_EQ(buffer.overflowCount(), 0u);
    // Re-sizing on the control side keeps the buffer bounded.
    ASSERT_TRUE(buffer.init(4096));
    EXPECT_TRUE(buffer.bounded());
}

TEST(MidiEventBuffer, CapacityForABlockIsEightEventsAFrameWithinLimits)
{
    // Eight slots per frame, no fewer than 1024 and no more than kMostSlots. 128 frames give
    // exactly 1024, 512 give 4096 and 4096 give 32768. Zero or negative frame counts get the 1024
    // floor, and 2^40 frames hit the cap.
    const std::pair<std::int64_t, std::uint64_t> cases[] = {
        {-1, 1024}, {0, 1024}, {64, 1024}, {128, 1024}, {512, 4096}, {4096, 32768},
        {std::int64_t{1} << 40, CMidiEventBuffer::kMostSlots}};
    for (const auto& [frames, capacity] : cases)
        EXPECT_EQ(CMidiEventBuffer::capacityForBlock(frames), capacity) << frames;
}

TEST(MidiEventBuffer, InitChoosesInlineSlotsUpTo1024AndAnExactHeapArrayAbove)
{
    auto buffer = std::make_unique<CMidiEventBuffer>();
    EXPECT_TRUE(buffer->init(128));
    EXPECT_EQ(buffer->capacity(), 1024u);
    EXPECT_FALSE(buffer->onHeap());
    // Above 1024 the heap array has exactly the requested size, not a doubled or rounded one.
    // destroy returns the buffer to the inline slots.
    EXPECT_TRUE(buffer->init(3000));
    EXPECT_EQ(buffer->capacity(), 3000u);
    EXPECT_TRUE(buffer->onHeap());
    buffer->destroy();
    EXPECT_EQ(buffer->capacity(), 1024u);
    EXPECT_FALSE(buffer->onHeap());
}

TEST(MidiEventBuffer, KeepsEventsInTimeOrderAndEqualTimesInArrivalOrder)
{
    auto buffer = std::make_unique<CMidiEventBuffer>();
    buffer->addEvent(50, 0xB0, 1, 0);
    buffer->addEvent(10, 0xB0, 2, 0);
    buffer->addEvent(50, 0xB0, 3, 0);
    buffer->addEvent(30, 0xB0, 4, 0);
    buffer->addEvent(10, 0xB0, 5, 0);
    // Expected sorted order: times 10 (key 2), 10 (key 5), 30 (key 4), 50 (key 1), 50 (key 3). A
    // later equal time goes after the earlier one.
    const std::vector<std::uint8_t> expected{2, 5, 4, 1, 3};
    std::vector<std::uint8_t> order;
    for (std::uint64_t i = 0; i < buffer->count(); ++i)
        order.push_back(buffer->getEvent(i).data1);
    EXPECT_EQ(order, expected);
}

TEST(MidiEventBuffer, StoresAFirstChannelNoteOnWithVelocityZeroAsNoteOffWithVelocity64)
{
    // Only status 0x90 with velocity 0 is rewritten as a note-off with velocity 64; other statuses
    // and velocities are stored as given. The fifth and sixth addEvent arguments land unchanged in
    // data3 and value.
    struct Case {
        std::uint8_t status, velocity, storedStatus, storedVelocity;
    } cases[] = {
        {0x90, 0, 0x80, 64},   // note-on, first channel, velocity 0: a note-off
        {0x91, 0, 0x91, 0},    // other channels keep their velocity-0 note-ons
        {0x90, 1, 0x90, 1},
        {0x80, 0, 0x80, 0},
    };
    for (const Case& c : cases) {
        auto buffer = std::make_unique<CMidiEventBuffer>();
        buffer->addEvent(5, c.status, 60, c.velocity, 2, 0.5f);
        const MidiEvent& event = buffer->getEvent(0);
        EXPECT_EQ(event.status, c.storedStatus) << int(c.status);
        EXPECT_EQ(event.data2, c.storedVelocity) << int(c.status);
        EXPECT_EQ(event.data1, 60);
        EXPECT_EQ(event.data3, 2);
        EXPECT_EQ(event.value, 0.5f);
    }
}

TEST(MidiEventBuffer, RemovingEventsBeforeATimeShiftsTheRemainingOnes)
{
    // Removes events earlier than before, at most limit of them, then subtracts before from each
    // remaining time, flooring at 0. With limit 1 on {10, 20, 100}, only 10 goes: 20 becomes 0 and
    // 100 becomes 36.
    struct Case {
        std::initializer_list<std::uint32_t> times;
        std::uint32_t before;
        std::uint64_t limit;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {{10, 64, 100}, 64, CMidiEventBuffer::kNoLimit, {0, 36}},
        {{10, 20, 100}, 64, 1, {0, 36}},  // only one removed: 20 moves to 0
        {{10, 20, 30}, 64, CMidiEventBuffer::kNoLimit, {}},
        {{10, 20, 30}, 64, 2, {0}},
        {{70, 80}, 64, CMidiEventBuffer::kNoLimit, {6, 16}},
        {{}, 64, CMidiEventBuffer::kNoLimit, {}},
    };
    for (const Case& c : cases) {
        auto buffer = bufferWithTimes(c.times);
        buffer->removeEventsBefore(c.before, c.limit);
        EXPECT_EQ(timesOf(*buffer), c.expected);
    }
}

TEST(MidiEventBuffer, OutOfRangeReadsGiveTheEmptyEventAndOutOfRangeEditsDoNothing)
{
    auto buffer = bufferWithTimes({1, 2, 3});
    // Reading at index count gives an empty event with time and status 0. Out-of-range removeAt
    // does nothing, and out-of-range moveEvent returns 0. A move onto the same index returns 1 and
    // changes nothing.
    const MidiEvent& empty = buffer->getEvent(3);
    EXPECT_EQ(empty.time, 0u);
    EXPECT_EQ(empty.status, 0);
    buffer->removeAt(3);
    EXPECT_EQ(buffer->count(), 3u);
    EXPECT_EQ(buffer->moveEvent(0, 3), 0);
    EXPECT_EQ(buffer->moveEvent(3, 0), 0);
    EXPECT_EQ(buffer->moveEvent(1, 1), 1);
    EXPECT_EQ(timesOf(*buffer), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(MidiEventBuffer, RemoveAtAndMoveEventShiftTheEventsBetween)
{
    auto buffer = bufferWithTimes({1, 2, 3, 4});
    buffer->removeAt(1);
    EXPECT_EQ(timesOf(*buffer), (std::vector<std::uint32_t>{1, 3, 4}));
    // moveEvent shifts the events between the two indices by one and does not re-sort, so times
    // can end up out of order, as in {3, 4, 1}.
    EXPECT_EQ(buffer->moveEvent(0, 2), 1);
    EXPECT_EQ(timesOf(*buffer), (std::vector<std::uint32_t>{3, 4, 1}));
    EXPECT_EQ(buffer->moveEvent(2, 0), 1);
    EXPECT_EQ(timesOf(*buffer), (std::vector<std::uint32_t>{1, 3, 4}));
}

TEST(MidiEventBuffer, CopyFromTakesTheSourceCapacityAndEvents)
{
    // 1500 events push the source onto a 2048-slot heap array. The copy starts on inline slots
    // with one event of its own, which copyFrom replaces.
    auto source = std::make_unique<CMidiEventBuffer>();
    for (std::uint32_t i = 0; i < 1500; ++i)
        source->addEvent(i, 0x90, 60, 100);
    auto copy = bufferWithTimes({7});
    EXPECT_TRUE(copy->copyFrom(*source));
    EXPECT_EQ(copy->capacity(), source->capacity());
    ASSERT_EQ(copy->count(), 1500u);
    EXPECT_EQ(copy->getEvent(1499).time, 1499u);
    source->clear();
    EXPECT_EQ(copy->count(), 1500u);  // an independent array
}

TEST(MidiEventBuffer, AZeroedBufferInsideAModuleStateIsAValidEmptyBuffer)
{
    // Record-based modules get their state zeroed; an embedded buffer works before any init.
    alignas(CMidiEventBuffer) unsigned char storage[sizeof(CMidiEventBuffer)] = {};
    // The zero-filled bytes stand for a record-based module's zeroed state. Count, capacity and
    // addEvent must already work on them before any init.
    auto* buffer = reinterpret_cast<CMidiEventBuffer*>(storage);
    EXPECT_EQ(buffer->count(), 0u);
    EXPECT_EQ(buffer->capacity(), 1024u);
    buffer->addEvent(3, 0xB0, 1, 2);
    EXPECT_EQ(buffer->getEvent(0).time, 3u);
}

} // namespace
