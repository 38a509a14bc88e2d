/*
 * Implements a ring of MIDI entries with one writer and one reader. The writer fills slots past
 * the write index and publishes them all with one release store. The audio thread's drain turns
 * every entry between read and write into events in the held buffer. Both indexes only grow and
 * wrap through unsigned arithmetic, so write minus read stays the fill level after overflow. A
 * skip raises the marker count, then publishes a marker and a notes-off entry; the count tells
 * drain to clear the held buffer and drop the entries before the marker.
 */
#include "lua/synth_controller_injection.h"

#include "engine/midi_event_buffer.h"
#include "platform/convert.h"

#include <algorithm>
#include <cstdint>

MidiInjectionRing::MidiInjectionRing() : slots_(new Slot[kEntries]) {}

std::uint32_t MidiInjectionRing::pending() const
{
    // Unsigned subtraction stays correct across wraparound: a write index of 3 after overflow and
    // a read index of 0xFFFFFFFE give 5.
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
}

int MidiInjectionRing::inject(const Entry* entries, int count)
{
    if (!entries || count <= 0)
        return 0;
    const std::uint32_t write = write_.load(std::memory_order_relaxed);
    // Free room is measured against the reader's published index. For example, 65536 slots with
    // 65530 pending leave 6 free, so a count of 10 writes 6 and refuses 4.
    const std::uint32_t free = kEntries - (write - read_.load(std::memory_order_acquire));
    const int written = static_cast<int>(std::min<std::uint32_t>(free, static_cast<std::uint32_t>(count)));
    for (int k = 0; k < written; ++k) {
        Slot& slot = slots_[(write + static_cast<std::uint32_t>(k)) % kEntries];
        slot.time = entries[k].time;
        slot.value = entries[k].value;
        // Every slot is filled before the release store of write_ below, so the reader never sees
        // part of this group.
        slot.status.exchange(entries[k].status, std::memory_order_relaxed);
    }
    write_.store(write + static_cast<std::uint32_t>(written), std::memory_order_release);
    if (written < count)
        refused_.fetch_add(static_cast<std::uint64_t>(count - written), std::memory_order_relaxed);
    return written;
}

bool MidiInjectionRing::skip()
{
    const std::uint32_t write = write_.load(std::memory_order_relaxed);
    // Both entries go in together or neither does, so drain never finds a marker without the
    // notes-off entry after it.
    if (kEntries - (write - read_.load(std::memory_order_acquire)) < 2) {
        refused_.fetch_add(2, std::memory_order_relaxed);
        return false;
    }
    Slot& marker = slots_[write % kEntries];
    marker.time = 0.0;
    marker.value = 0.0f;
    marker.status.exchange(kSkipMarker, std::memory_order_relaxed);
    Slot& notesOff = slots_[(write + 1) % kEntries];
    notesOff.time = 0.0;
    notesOff.value = 0.0f;
    notesOff.status.exchange(0x7BB0u, std::memory_order_relaxed);
    // The count rises before the marker is published: a reader that sees the marker sees the count.
    skipMarkers_.fetch_add(1, std::memory_order_release);
    write_.store(write + 2, std::memory_order_release);
    return true;
}

void MidiInjectionRing::drain(CMidiEventBuffer& held, double now, float sampleRate)
{
    // The write index first: every marker up to it is already counted.
    const std::uint32_t write = write_.load(std::memory_order_acquire);
    const std::int32_t markers = skipMarkers_.load(std::memory_order_acquire);
    std::uint32_t read = read_.load(std::memory_order_relaxed);
    if (markers > 0)
        held.clear();
    // Entries are dropped until as many markers as were counted have been passed. Entries after
    // the last of those markers, starting with its notes-off entry, are delivered.
    std::int32_t localMarkers = markers;
    std::int32_t passed = 0;
    for (; read != write; ++read) {
        const Slot& slot = slots_[read % kEntries];
        const std::uint32_t status = slot.status.load(std::memory_order_relaxed);
        if (status == kSkipMarker) {
            --localMarkers;
            ++passed;
            continue;
        }
        if (localMarkers > 0)
            continue;
        // A full bounded buffer leaves the rest in the ring for the next block: nothing is lost here.
        if (held.bounded() && held.count() >= held.capacity())
            break;
        std::uint32_t frame = 0;
        // A time at or before now goes to frame 0. For example, 2 ms ahead at 48000 Hz gives an
        // offset of 96 and frame 96, clamped into the uint32 range.
        if (slot.time > now) {
            const double offset = (slot.time - now) * static_cast<double>(sampleRate);
            frame = static_cast<std::uint32_t>(
                std::clamp<std::int64_t>(platform::saturatingCast<std::int64_t>(offset), 0, UINT32_MAX));
        }
        held.addEvent(frame, static_cast<std::uint8_t>(status & 0xFF), static_cast<std::uint8_t>((status >> 8) & 0xFF),
                      static_cast<std::uint8_t>((status >> 16) & 0xFF), 0, slot.value);
    }
    // Storing read_ frees the slots for the writer. After a break, the unread entries stay for the
    // next call.
    read_.store(read, std::memory_order_release);
    // Only the markers actually passed are subtracted. A marker counted but lying beyond the
    // snapshot's write index stays pending for a later drain.
    if (passed > 0)
        skipMarkers_.fetch_sub(passed, std::memory_order_acq_rel);
}
