#pragma once
// Threads that stop cooperatively: the owner asks for a stop, the routine notices it and returns,
// the owner joins. No thread is ever killed.

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

class Thread {
public:
    // The routine receives the thread so that it can poll stopRequested().
    using Routine = std::function<void(Thread&)>;

    Thread() = default;
    ~Thread();  // asks for a stop and joins, however long that takes
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the routine at once; false when a thread is already running or cannot be created.
    bool start(Routine routine);
    void requestStop() { stop_.store(true, std::memory_order_release); }
    bool stopRequested() const { return stop_.load(std::memory_order_acquire); }
    bool running() const;
    bool finished() const { return finished_.load(std::memory_order_acquire); }

    // Waits until the routine has returned, at most timeoutMs (negative: for ever). True when the
    // thread has ended and been joined; false when it is still running after the time-out.
    bool join(int timeoutMs = -1);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
};

} // namespace platform

// C-style form: starts routine(argument) at once; null when the thread cannot be created.
platform::Thread* thread_start(void (*routine)(void*), void* argument);
// Joins and frees a thread from thread_start; the routine must have been told to return.
void thread_join_and_free(platform::Thread* thread);
