#pragma once
// Memory the audio thread needs only now and then (a delay line a parameter switches on) but must not
// allocate or free itself. The audio thread asks for a block of some size and goes on without it; a
// helper thread, which sleeps until asked, allocates the block zeroed and hands it over through an
// atomic pointer, and frees the blocks the audio thread gives back. The helper runs while at least one
// DeferredBlock exists and is joined when the last one goes.
//
// Threads: construction and destruction on the control side, never while the audio thread uses the
// object; acquire and release on the one thread that renders (real-time safe: no lock, no allocation;
// a request wakes the helper through a semaphore post).

#include <atomic>
#include <cstddef>

namespace platform {

class DeferredBlock {
public:
    DeferredBlock();
    ~DeferredBlock();  // frees the block, a delivery not yet taken and any pending request's result
    DeferredBlock(const DeferredBlock&) = delete;
    DeferredBlock& operator=(const DeferredBlock&) = delete;

    // The block when it holds at least `bytes` (zeroed when it arrived), else null, having asked the
    // helper for a block of `bytes`; a smaller block, if any, is given back once the new one arrives.
    // Audio thread.
    void* acquire(std::size_t bytes);
    // The block, or null; asks for nothing. Audio thread.
    void* current() const { return current_; }
    std::size_t currentSize() const { return currentSize_; }
    // Gives the block back (freed by the helper) and cancels a request. Audio thread.
    void release();

    // The helper's work, for the helper and for a destructor that must see every request finished.
    struct Header;
    static void serviceRequests();

private:
    void take();

    void* current_ = nullptr;
    std::size_t currentSize_ = 0;
    std::atomic<std::size_t> wanted_{0};
    std::atomic<Header*> delivered_{nullptr};
    std::atomic<bool> queued_{false};
    DeferredBlock* nextQueued_ = nullptr;
};

} // namespace platform
