#pragma once
// SharedBuffer: floats shared between an editor view and the graph module that fills them. The view
// makes the buffer; a module given it (dispatch code 25) keeps its own copy of the reference, so the
// floats live as long as either holds them.
//
// The module writes on the audio thread while the view reads on the message thread, without a lock:
// every float is one relaxed atomic, and a sequence count shared by all copies makes a frame (all
// the floats a writer changes together) whole for a reader. A writer brackets its frame with
// beginFrame / endFrame and never waits; a reader that takes a snapshot while a frame is being
// written reads again, and after a few tries gives up without copying, keeping what it showed last.
//
// Header only and free of editor types: the editor's views and the engine's modules both use it.

#include <atomic>
#include <cstdint>
#include <memory>

struct SharedBuffer {
    std::shared_ptr<std::atomic<float>[]> data;
    std::shared_ptr<std::atomic<std::uint32_t>> sequence;  // odd while a frame is being written
    std::uint64_t length = 0; // in floats

    // `length` floats, all 0; throws std::bad_alloc when they cannot be allocated.
    static SharedBuffer make(std::uint64_t length)
    {
        SharedBuffer buffer;
        buffer.data.reset(new std::atomic<float>[static_cast<std::size_t>(length)]());
        buffer.sequence = std::make_shared<std::atomic<std::uint32_t>>(0u);
        buffer.length = length;
        return buffer;
    }

    // Real-time safe.
    float get(std::uint64_t index) const { return data[index].load(std::memory_order_relaxed); }
    void set(std::uint64_t index, float value) const { data[index].store(value, std::memory_order_relaxed); }

    // Writer side (one writer at a time, the audio thread): the sets between the two calls reach a
    // reader's snapshot together or not at all. Real-time safe; never waits.
    void beginFrame() const
    {
        if (!sequence)
            return;
        sequence->fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    void endFrame() const
    {
        if (sequence)
            sequence->fetch_add(1, std::memory_order_release);
    }

    // Reader side: copies the first `count` floats (at most length) into `out` as one whole frame
    // and answers true; false, with `out` possibly part-written, when a writer was busy on every
    // try. Allocates nothing; message thread (any thread but the writer's).
    bool snapshot(float* out, std::uint64_t count) const
    {
        if (count > length)
            count = length;
        if (!sequence) {
            for (std::uint64_t i = 0; i < count; ++i)
                out[i] = get(i);
            return true;
        }
        for (int attempt = 0; attempt < kSnapshotAttempts; ++attempt) {
            const std::uint32_t before = sequence->load(std::memory_order_acquire);
            if (before & 1u)
                continue;
            for (std::uint64_t i = 0; i < count; ++i)
                out[i] = get(i);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence->load(std::memory_order_relaxed) == before)
                return true;
        }
        return false;
    }

    static constexpr int kSnapshotAttempts = 1000;
};
