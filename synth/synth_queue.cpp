/*
 * The ring's indices wrap by masking with kCapacity − 1, so 16383 + 1 becomes 0. Equal indices
 * mean empty, so one slot always stays free, and each side acquires the other's index before
 * touching a slot.
 */
#include "synth/synth_queue.h"

DummySynthQueue::DummySynthQueue() : ring_(new parameter_event[kCapacity]()) {}

bool DummySynthQueue::pop(parameter_event& event)
{
    const std::uint32_t read = read_.load(std::memory_order_relaxed);
    if (read == write_.load(std::memory_order_acquire))
        return false;
    event = ring_[read];
    read_.store((read + 1) & kMask, std::memory_order_release);
    return true;
}

void DummySynthQueue::push(const parameter_event& event)
{
    const std::uint32_t write = write_.load(std::memory_order_relaxed);
    const std::uint32_t next = (write + 1) & kMask;
    if (next == read_.load(std::memory_order_acquire))
        return;
    ring_[write] = event;
    write_.store(next, std::memory_order_release);
}
