/*
 * Carries short MIDI messages from input threads to the audio thread. push writes an entry and
 * publishes it by advancing the write index, and drain copies every published entry before
 * releasing them all at once. MidiEventBlock turns the drained messages into the VstEvents list;
 * its pointers are wired to fixed records once, at construction, so the audio thread only rewrites
 * records and the count.
 */
#include "standalone/midi_ring.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orv {

bool isRingMidiMessage(const std::uint8_t* bytes, int length)
{
    if (!bytes || length < 1 || length > 3)
        return false;
    // The length test comes first, so a null or empty message is never read.
    return bytes[0] != 0xF0 && bytes[0] != 0xFE;
}

MidiRing::MidiRing() = default;

bool MidiRing::push(const std::uint8_t* bytes, int length, std::uint32_t frame)
{
    if (!bytes || length < 1 || length > 3)
        return false;
    const std::int32_t write = writeIndex_.load(std::memory_order_relaxed);
    // One slot always stays empty so that a full ring differs from an empty one: with 10000
    // entries, write 9998 and read 9999 give next 9999, and the push is refused.
    const std::int32_t next = (write + 1) % kEntries;
    if (next == readIndex_.load(std::memory_order_acquire))
        return false;
    Entry& entry = entries_[static_cast<std::size_t>(write)];
    entry.length = static_cast<std::uint8_t>(length);
    entry.frame = frame;
    entry.status = bytes[0];
    if (length >= 2)
        entry.data1 = bytes[1];
    if (length == 3)
        entry.data2 = bytes[2];
    // Published only once the entry is complete.
    writeIndex_.store(next, std::memory_order_release);
    return true;
}

int MidiRing::pending() const
{
    const std::int32_t write = writeIndex_.load();
    const std::int32_t read = readIndex_.load();
    // Adding kEntries keeps the difference positive after the indices wrap: write 3 and read 9998
    // give (3 - 9998 + 10000) % 10000 = 5 pending.
    return (write - read + kEntries) % kEntries;
}

MidiEventBlock::MidiEventBlock(int capacity) : capacity_(capacity > 0 ? capacity : 1)
{
    // VstEvents declares two pointers; the block holds one per record.
    const std::size_t bytes = offsetof(vst2::VstEvents, events) + sizeof(vst2::VstEvent*) * static_cast<std::size_t>(capacity_);
    // calloc takes the byte count built from offsetof, so the pointer array runs past the two
    // slots VstEvents declares; the destructor releases it with free.
    void* memory = std::calloc(1, bytes);
    if (!memory)
        throw std::bad_alloc();
    events_ = static_cast<vst2::VstEvents*>(memory);
    events_->numEvents = 0;
    events_->reserved = 0;
    records_ = std::make_unique<vst2::VstMidiEvent[]>(static_cast<std::size_t>(capacity_));
    vst2::VstEvent** slots = events_->events;
    for (int i = 0; i < capacity_; ++i)
        slots[i] = reinterpret_cast<vst2::VstEvent*>(&records_[static_cast<std::size_t>(i)]);
}

MidiEventBlock::~MidiEventBlock()
{
    std::free(events_);
}

void MidiEventBlock::add(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int frame)
{
    if (events_->numEvents >= capacity_)
        return;
    vst2::VstMidiEvent& event = records_[static_cast<std::size_t>(events_->numEvents)];
    // Clearing the whole record leaves every field not set below at zero, whatever an earlier
    // block left there.
    std::memset(&event, 0, sizeof event);
    event.type = vst2::kVstMidiType;
    event.byteSize = sizeof(vst2::VstMidiEvent);
    event.deltaFrames = frame;
    event.flags = vst2::kVstMidiEventIsRealtime;
    event.midiData[0] = status;
    event.midiData[1] = data1;
    event.midiData[2] = data2;
    ++events_->numEvents;
}

int MidiEventBlock::fillFrom(MidiRing& ring)
{
    events_->numEvents = 0;
    return ring.drain([this](std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int, std::uint32_t) {
        add(status, data1, data2, 0);
    });
}

int MidiEventBlock::appendTimedFrom(MidiRing& ring, int blockLength)
{
    const std::uint32_t last = blockLength > 0 ? static_cast<std::uint32_t>(blockLength - 1) : 0;
    std::uint32_t earliest = 0;
    return ring.drain([&](std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int, std::uint32_t frame) {
        // A message taken a block late (the source ran after this block was read) keeps its order.
        frame = frame > last ? last : frame;
        // With blockLength 256, frames 300 and then 10 become 255 and then 255, because the second
        // may not come before the first.
        frame = frame < earliest ? earliest : frame;
        earliest = frame;
        add(status, data1, data2, static_cast<int>(frame));
    });
}

} // namespace orv
