#pragma once
// The way MIDI from the program's inputs reaches the hosted plug-in: a fixed ring of short messages
// that the MIDI input thread fills and the audio thread empties into a preallocated VstEvents list at
// the start of every block. Single producer, single consumer; neither side locks, waits or allocates.
// A source with its own clock (JACK's MIDI port) has a ring of its own and gives each message the
// frame of the audio block it belongs to.

#include "sdk/vst2/abi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace orv {

// True for the messages the ring carries: 1 to 3 bytes, neither system exclusive (0xF0) nor active
// sensing (0xFE). Any thread.
bool isRingMidiMessage(const std::uint8_t* bytes, int length);

class MidiRing {
public:
    static constexpr int kEntries = 10000;

    MidiRing();

    // MIDI input thread: queues a message of 1 to 3 bytes (others are ignored) and answers whether it
    // was queued. A full ring (9,999 pending) keeps what it holds and drops the new message, so the
    // reader never sees an entry being overwritten and the pending messages keep their order.
    // frame: where in its audio block the message falls (0 for sources without a clock).
    bool push(const std::uint8_t* bytes, int length, std::uint32_t frame = 0);

    // Audio thread: takes every pending message, oldest first, and hands each to `take` as
    // (status, data 1, data 2, length, frame); data bytes beyond the length are 0. Answers the count.
    template <typename Take>
    int drain(Take&& take);

    int pending() const;

private:
    struct Entry {
        std::uint8_t status;
        std::uint8_t data1;
        std::uint8_t data2;
        std::uint8_t length; // 1 to 3
        std::uint32_t frame;
    };

    std::array<Entry, kEntries> entries_{};
    std::atomic<std::int32_t> readIndex_{0};  // next entry the audio thread reads
    std::atomic<std::int32_t> writeIndex_{0}; // next entry the MIDI input side writes
};

// The event list handed to the plug-in with effProcessEvents: a VstEvents block with room for
// `capacity` pointers (a ring's worth per source), each to its own VstMidiEvent record, all
// allocated once. Audio thread after construction.
class MidiEventBlock {
public:
    explicit MidiEventBlock(int capacity = MidiRing::kEntries);
    ~MidiEventBlock();
    MidiEventBlock(const MidiEventBlock&) = delete;
    MidiEventBlock& operator=(const MidiEventBlock&) = delete;

    // Empties the list, then moves every pending message of the ring into it as a real-time MIDI
    // event at frame 0. Answers the event count.
    int fillFrom(MidiRing& ring);

    // Adds every pending message of a clocked source's ring after those already in the list, at its
    // frame within a block of blockLength frames (the last frame at most, and never before the
    // previous message of that ring, so the list stays in time order). Messages beyond the capacity
    // are dropped. Answers the count added.
    int appendTimedFrom(MidiRing& ring, int blockLength);

    vst2::VstEvents* events() { return events_; }

private:
    void add(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int frame);

    int capacity_ = 0;
    vst2::VstEvents* events_ = nullptr;
    std::unique_ptr<vst2::VstMidiEvent[]> records_;
};

template <typename Take>
int MidiRing::drain(Take&& take)
{
    const std::int32_t write = writeIndex_.load(std::memory_order_acquire);
    std::int32_t read = readIndex_.load(std::memory_order_relaxed);
    int count = 0;
    while (read != write) {
        const Entry entry = entries_[static_cast<std::size_t>(read)];
        take(entry.status, entry.length >= 2 ? entry.data1 : std::uint8_t{0},
             entry.length >= 3 ? entry.data2 : std::uint8_t{0}, static_cast<int>(entry.length), entry.frame);
        ++count;
        read = (read + 1) % kEntries;
    }
    // The entries are copied before the writer may reuse them.
    readIndex_.store(write, std::memory_order_release);
    return count;
}

} // namespace orv
