#pragma once
// DisplayBufferSlot: where a module keeps the display buffer that an editor view hands it (dispatch
// code 25), so that the hand-over is safe while the audio thread writes.
//
// The control side offers a buffer; the audio thread takes it over at the start of its next block
// and from then on writes only into it. The buffer it let go is freed by the control side (at its
// next offer or when the module goes), so the audio thread never releases the last share of a
// buffer, and never writes into one that has been freed. A slot holds at most one offered and one
// retired buffer: while a retired one waits to be freed, a newer offer waits too.
//
// offer and clear: control thread (clear only while the module is not processing). current: the
// audio thread; lock-free and allocation-free.

#include "engine/shared_buffer.h"

#include <atomic>

class DisplayBufferSlot {
public:
    DisplayBufferSlot() = default;
    DisplayBufferSlot(const DisplayBufferSlot&) = delete;
    DisplayBufferSlot& operator=(const DisplayBufferSlot&) = delete;
    ~DisplayBufferSlot() { clear(); }

    // Hands a copy of `buffer` over (null: an empty buffer, which detaches the slot); frees what the
    // audio thread has let go and any earlier offer it has not taken yet.
    void offer(const SharedBuffer* buffer)
    {
        auto* incoming = new SharedBuffer(buffer ? *buffer : SharedBuffer{});
        delete retired_.exchange(nullptr, std::memory_order_acq_rel);
        delete offered_.exchange(incoming, std::memory_order_acq_rel);
    }

    // The buffer to write this block, after taking over an offered one; null without any.
    const SharedBuffer* current()
    {
        if (offered_.load(std::memory_order_relaxed) && !retired_.load(std::memory_order_acquire)) {
            if (SharedBuffer* incoming = offered_.exchange(nullptr, std::memory_order_acq_rel)) {
                // Only this thread stores into retired_, and it was empty.
                retired_.store(current_, std::memory_order_release);
                current_ = incoming;
            }
        }
        return current_;
    }

    // Lets every buffer go. Not while the audio thread may call current.
    void clear()
    {
        delete offered_.exchange(nullptr, std::memory_order_acq_rel);
        delete retired_.exchange(nullptr, std::memory_order_acq_rel);
        delete current_;
        current_ = nullptr;
    }

private:
    std::atomic<SharedBuffer*> offered_{nullptr};
    std::atomic<SharedBuffer*> retired_{nullptr};
    SharedBuffer* current_ = nullptr;
};
