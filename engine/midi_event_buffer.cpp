/*
 * A time-ordered MIDI event store. Events sit in the inline slots until init or grow moves them to
 * a heap array sized by capacity_, and destroy returns the buffer to the inline slots. addEvent
 * keeps events sorted by frame time, and the removal, move and copy routines keep count_ within
 * capacity().
 */
#include "engine/midi_event_buffer.h"

#include <cstdlib>
#include <cstring>

std::uint64_t CMidiEventBuffer::capacityForBlock(std::int64_t frames)
{
    // Zero or negative frames get the inline capacity. The next test catches frame counts whose
    // product would pass kMostSlots, so the multiplication below cannot overflow.
    if (frames <= 0)
        return kInlineSlots;
    if (static_cast<std::uint64_t>(frames) >= kMostSlots / kEventsPerFrame)
        return kMostSlots;
    const std::uint64_t wanted = static_cast<std::uint64_t>(frames) * kEventsPerFrame;
    return wanted < kInlineSlots ? kInlineSlots : wanted;
}

bool CMidiEventBuffer::init(std::uint64_t capacity)
{
    // Frees any earlier heap array and empties the buffer, so old events are never kept; a
    // capacity that fits inline needs no allocation.
    destroy();
    if (capacity <= kInlineSlots)
        return true;
    // calloc checks the element count against the size, so an absurd capacity fails here
    // instead of wrapping around.
    auto* array = static_cast<MidiEvent*>(std::calloc(capacity, sizeof(MidiEvent)));
    if (!array)
        return false;
    heap_ = array;
    capacity_ = capacity;
    return true;
}

void CMidiEventBuffer::destroy()
{
    std::free(heap_);
    heap_ = nullptr;
    capacity_ = kInlineSlots;
    count_ = 0;
}

bool CMidiEventBuffer::grow()
{
    const std::uint64_t current = capacity();
    // Refuses to double when the doubled byte count would not fit in 64 bits.
    if (current > ~std::uint64_t{0} / 2 / sizeof(MidiEvent))
        return false;
    const std::uint64_t doubled = current * 2;
    auto* array = static_cast<MidiEvent*>(std::malloc(doubled * sizeof(MidiEvent)));
    if (!array)
        return false;
    std::memcpy(array, events(), count_ * sizeof(MidiEvent));
    std::free(heap_);
    heap_ = array;
    capacity_ = doubled;
    return true;
}

MidiEvent* CMidiEventBuffer::addEvent(std::uint32_t time, std::uint8_t status, std::uint8_t data1,
                                      std::uint8_t data2, std::uint8_t data3, float value)
{
    // A full buffer that is bounded, or that cannot grow, drops the event and only counts the
    // overflow.
    if (count_ >= capacity() && (bounded_ || !grow())) {
        countOverflow(1);
        return events();
    }
    // A note-on with status 0x90 and velocity 0 is stored as a note-off with release velocity 64.
    if (status == 0x90 && data2 == 0) {
        status = 0x80;
        data2 = 64;
    }
    MidiEvent* array = events();
    // Walk back from the end: events that arrive in time order cost no shifting.
    std::uint64_t position = count_;
    // Stops after the last event with an equal time, so events of one instant keep their arrival
    // order.
    while (position > 0 && array[position - 1].time > time)
        --position;
    if (position < count_)
        std::memmove(array + position + 1, array + position, (count_ - position) * sizeof(MidiEvent));
    array[position] = MidiEvent{time, status, data1, data2, data3, value};
    ++count_;
    return array;
}

MidiEvent* CMidiEventBuffer::addEventCopy(const MidiEvent& event)
{
    return addEvent(event.time, event.status, event.data1, event.data2, event.data3, event.value);
}

void CMidiEventBuffer::removeAt(std::uint64_t i)
{
    if (i >= count_)
        return;
    MidiEvent* array = events();
    std::memmove(array + i, array + i + 1, (count_ - i - 1) * sizeof(MidiEvent));
    --count_;
}

int CMidiEventBuffer::moveEvent(std::uint64_t from, std::uint64_t to)
{
    if (from >= count_ || to >= count_)
        return 0;
    MidiEvent* array = events();
    const MidiEvent moving = array[from];
    if (from < to)
        std::memmove(array + from, array + from + 1, (to - from) * sizeof(MidiEvent));
    else if (to < from)
        std::memmove(array + to + 1, array + to, (from - to) * sizeof(MidiEvent));
    array[to] = moving;
    return 1;
}

void CMidiEventBuffer::removeEventsBefore(std::uint32_t t, std::uint64_t n)
{
    if (count_ == 0)
        return;
    MidiEvent* array = events();
    // When every event is before t and n covers all of them, the buffer is simply emptied.
    if (array[count_ - 1].time < t && n >= count_) {
        count_ = 0;
        return;
    }
    std::uint64_t removed = 0;
    while (removed < count_ && removed < n && array[removed].time < t)
        ++removed;
    if (removed > 0) {
        std::memmove(array, array + removed, (count_ - removed) * sizeof(MidiEvent));
        count_ -= removed;
    }
    // Rebases the remaining times on t and clamps earlier ones to 0. Example: times 2, 5 and 9
    // with t 6 and n 1 drop the event at 2 and leave times 0 and 3.
    for (std::uint64_t i = 0; i < count_; ++i)
        array[i].time = array[i].time >= t ? array[i].time - t : 0;
}

bool CMidiEventBuffer::copyFrom(const CMidiEventBuffer& source)
{
    // init would destroy the events being copied, so copying onto itself does nothing.
    if (&source == this)
        return true;
    const bool allocated = init(source.capacity());
    // When init failed, the buffer is back on its inline slots, so only the events that fit are
    // copied and false is returned.
    const std::uint64_t fitting = source.count_ < capacity() ? source.count_ : capacity();
    std::memcpy(events(), source.events(), fitting * sizeof(MidiEvent));
    count_ = fitting;
    return allocated;
}
