/*
 * Runs one routine on a std::thread and lets the owner wait for it, with or without a time-out.
 * The end of the routine is signalled two ways: State::done under the mutex for join's condition
 * wait, and finished_ for lock-free polling. The state is shared between the Thread and the
 * running lambda, and a successful join is what clears it so that start can be called again.
 */
#include "platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

struct Thread::State {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

Thread::~Thread()
{
    requestStop();
    join(-1);
}

bool Thread::start(Routine routine)
{
    if (state_)
        return false;
    stop_.store(false);
    finished_.store(false);
    auto state = std::make_shared<State>();
    try {
        state->thread = std::thread([this, state, routine = std::move(routine)]() mutable {
            routine(*this);
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                // done is set under the mutex before notifying, so a waiter cannot miss the
                // wake-up between testing done and starting to wait.
                state->done = true;
            }
            finished_.store(true, std::memory_order_release);
            state->ended.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    state_ = std::move(state);
    return true;
}

bool Thread::running() const
{
    return state_ && !finished();
}

bool Thread::join(int timeoutMs)
{
    if (!state_)
        return true;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        // A negative time-out waits without limit; after a time-out state_ is kept, so a later
        // join or the destructor can still finish the thread.
        if (timeoutMs < 0)
            state_->ended.wait(lock, [this] { return state_->done; });
        else if (!state_->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [this] { return state_->done; }))
            return false;
    }
    if (state_->thread.joinable())
        state_->thread.join();
    state_.reset();
    return true;
}

} // namespace platform

platform::Thread* thread_start(void (*routine)(void*), void* argument)
{
    auto* thread = new platform::Thread();
    if (!thread->start([routine, argument](platform::Thread&) { routine(argument); })) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void thread_join_and_free(platform::Thread* thread)
{
    delete thread;
}
