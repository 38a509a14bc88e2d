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
    return bytes[0] != 0xF0 && bytes[0] != 0xFE;
}

MidiRing::MidiRing() = default;

bool MidiRing::push(const std::uint8_t* bytes, int length)
{
    if (!bytes || length < 1 || length > 3)
        return false;
    const std::int32_t write = writeIndex_.load(std::memory_order_relaxed);
    const std::int32_t next = (write + 1) % kEntries;
    if (next == readIndex_.load(std::memory_order_acquire))
        return false;
    Entry& entry = entries_[static_cast<std::size_t>(write)];
    entry.length = static_cast<std::uint8_t>(length);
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
    return (write - read + kEntries) % kEntries;
}

MidiEventBlock::MidiEventBlock()
{
    // VstEvents declares two pointers; the block holds one per ring entry.
    const std::size_t bytes = offsetof(vst2::VstEvents, events) + sizeof(vst2::VstEvent*) * MidiRing::kEntries;
    void* memory = std::calloc(1, bytes);
    if (!memory)
        throw std::bad_alloc();
    events_ = static_cast<vst2::VstEvents*>(memory);
    events_->numEvents = 0;
    events_->reserved = 0;
    records_ = std::make_unique<vst2::VstMidiEvent[]>(MidiRing::kEntries);
    vst2::VstEvent** slots = events_->events;
    for (int i = 0; i < MidiRing::kEntries; ++i)
        slots[i] = reinterpret_cast<vst2::VstEvent*>(&records_[static_cast<std::size_t>(i)]);
}

MidiEventBlock::~MidiEventBlock()
{
    std::free(events_);
}

int MidiEventBlock::fillFrom(MidiRing& ring)
{
    events_->numEvents = 0;
    return ring.drain([this](std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int) {
        vst2::VstMidiEvent& event = records_[static_cast<std::size_t>(events_->numEvents)];
        std::memset(&event, 0, sizeof event);
        event.type = vst2::kVstMidiType;
        event.byteSize = sizeof(vst2::VstMidiEvent);
        event.deltaFrames = 0;
        event.flags = vst2::kVstMidiEventIsRealtime;
        event.midiData[0] = status;
        event.midiData[1] = data1;
        event.midiData[2] = data2;
        ++events_->numEvents;
    });
}

} // namespace orv
