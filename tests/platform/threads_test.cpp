/*
 * Tests the platform lock, thread and clock wrappers. Locks are expected to ignore null and to be
 * recursive for the thread that owns them. A Thread runs one routine at a time; a stop request
 * only sets a flag the routine must poll, and join can wait with or without a limit. The C-style
 * thread_start is also covered. The clocks are checked against a 20 ms sleep.
 */
#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(Locks, NullLockIsAcceptedEverywhere)
{
    mutex_lock(nullptr);
    mutex_unlock(nullptr);
    // On null, try_lock is expected to report failure, while lock and unlock simply do nothing.
    EXPECT_FALSE(mutex_try_lock(nullptr));
    mutex_destroy(nullptr);
    platform::ScopedLock scoped(nullptr);
}

TEST(Locks, AreRecursiveForTheOwnerAndExcludeOthers)
{
    orv_mutex lock = mutex_create();
    ASSERT_NE(lock, nullptr);
    mutex_lock(lock);
    // The owner's second acquisition nests, so two unlocks are needed below before another thread
    // can take the lock.
    EXPECT_TRUE(mutex_try_lock(lock));  // the owner may enter again
    bool otherGotIt = true;
    // The other thread only tries, so it cannot block. The join comes before the check because the
    // lambda writes otherGotIt.
    std::thread other([&] { otherGotIt = mutex_try_lock(lock); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    mutex_unlock(lock);
    mutex_unlock(lock);
    std::thread again([&] {
        // After both unlocks the lock must be free. The thread releases it again so that it is not
        // held when destroyed.
        otherGotIt = mutex_try_lock(lock);
        if (otherGotIt)
            mutex_unlock(lock);
    });
    again.join();
    EXPECT_TRUE(otherGotIt);
    mutex_destroy(lock);
}

TEST(Threads, AThreadAskedToStopReturnsAndIsJoined)
{
    platform::Thread thread;
    std::atomic<int> loops{0};
    // The routine receives the Thread itself so it can poll stopRequested. requestStop only sets
    // that flag, so the routine has to return on its own.
    ASSERT_TRUE(thread.start([&](platform::Thread& self) {
        while (!self.stopRequested()) {
            loops.fetch_add(1);
            sleep_ms(1);
        }
    }));
    EXPECT_FALSE(thread.start([](platform::Thread&) {}));  // one routine at a time
    // Waiting for three loops ensures running() is checked while the routine is active.
    while (loops.load() < 3)
        sleep_ms(1);
    EXPECT_TRUE(thread.running());
    thread.requestStop();
    // -1 waits with no time limit.
    EXPECT_TRUE(thread.join(-1));
    EXPECT_TRUE(thread.finished());
    EXPECT_FALSE(thread.running());
}

TEST(Threads, TimedJoinReportsARoutineThatHasNotEnded)
{
    platform::Thread thread;
    std::atomic<bool> release{false};
    ASSERT_TRUE(thread.start([&](platform::Thread&) {
        while (!release.load())
            sleep_ms(1);
    }));
    EXPECT_FALSE(thread.join(10));  // still running: not joined, not killed
    release = true;
    EXPECT_TRUE(thread.join(-1));
}

TEST(Threads, CStyleStartRunsTheRoutineWithItsArgument)
{
    std::atomic<int> value{0};
    // A lambda without captures converts to the plain function pointer thread_start takes. The
    // pointer to value travels as the void* argument.
    platform::Thread* thread = thread_start([](void* arg) { static_cast<std::atomic<int>*>(arg)->store(5); }, &value);
    ASSERT_NE(thread, nullptr);
    thread_join_and_free(thread);
    EXPECT_EQ(value.load(), 5);
}

TEST(Clocks, ElapsedTimeGrowsWithASleep)
{
    orv_time_record record = 0;
    clock_read_time(&record);
    const double before = secondsNow();
    const std::uint32_t ms = milliseconds_now();
    sleep_ms(20);
    // 0.019 rather than 0.020 allows for timer rounding of the 20 ms sleep.
    EXPECT_GE(clock_elapsed_seconds(&record), 0.019);
    EXPECT_GE(secondsNow() - before, 0.019);
    // The cast keeps the difference in 32-bit unsigned arithmetic, so it stays correct if the
    // millisecond counter wraps.
    EXPECT_GE(static_cast<std::uint32_t>(milliseconds_now() - ms), 19u);
    EXPECT_EQ(clock_elapsed_seconds(nullptr), 0.0);
}

} // namespace
