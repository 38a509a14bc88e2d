#pragma once
// SharedBuffer: floats shared between an editor view and the graph module that fills them. The view
// makes the buffer; a module given it (dispatch code 25) keeps its own copy of the reference, so the
// floats live as long as either holds them. The module writes on the audio thread while the view
// reads on the message thread: every float is one relaxed atomic, no lock is taken, and a reader may
// see two successive updates side by side.
//
// Header only and free of editor types, so that the modules' side can include it as it stands.

#include <atomic>
#include <cstdint>
#include <memory>

struct SharedBuffer {
    std::shared_ptr<std::atomic<float>[]> data;
    std::uint64_t length = 0; // in floats

    // `length` floats, all 0; throws std::bad_alloc when they cannot be allocated.
    static SharedBuffer make(std::uint64_t length)
    {
        SharedBuffer buffer;
        buffer.data.reset(new std::atomic<float>[static_cast<std::size_t>(length)]());
        buffer.length = length;
        return buffer;
    }

    // Real-time safe.
    float get(std::uint64_t index) const { return data[index].load(std::memory_order_relaxed); }
    void set(std::uint64_t index, float value) const { data[index].store(value, std::memory_order_relaxed); }
};
