/*
 * Checks platform::DeferredBlock. acquire registers a request and returns null until a helper
 * thread delivers a zeroed block at least that large. After that, acquire returns the same block
 * for any size not above it. A larger request returns null again until serviceRequests meets it,
 * and release gives the block back, leaving it null with size 0. Several blocks on several threads
 * each get separate memory.
 */
#include "platform/deferred_block.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Waits (up to a second) for the helper thread to deliver a block of at least `bytes`.
void* waitFor(platform::DeferredBlock& block, std::size_t bytes)
{
    // Polls once per millisecond, for up to 1000 tries.
    for (int i = 0; i < 1000; ++i) {
        if (void* memory = block.acquire(bytes))
            return memory;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

bool allZero(const void* memory, std::size_t bytes)
{
    // Reads the block byte by byte, because only zero bytes count.
    const auto* p = static_cast<const unsigned char*>(memory);
    for (std::size_t i = 0; i < bytes; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

TEST(DeferredBlock, TheHelperDeliversAZeroedBlockOfTheAskedSize)
{
    platform::DeferredBlock block;
    // The first call only registers the request, so nothing is there yet.
    EXPECT_EQ(block.acquire(1000), nullptr);  // asked for, not there yet
    void* memory = waitFor(block, 1000);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(block.currentSize(), 1000u);
    EXPECT_TRUE(allZero(memory, 1000));
    // After writing into the block, a smaller request must still return the same pointer.
    std::memset(memory, 7, 1000);
    EXPECT_EQ(block.acquire(500), memory);  // big enough: the same block
}

TEST(DeferredBlock, AskingForMoreReplacesTheBlockAndReleasingGivesItBack)
{
    platform::DeferredBlock block;
    ASSERT_NE(waitFor(block, 64), nullptr);
    EXPECT_EQ(block.acquire(4096), nullptr);  // the small block is not enough
    // Calls the service step directly instead of polling, so the 4096-byte block is ready on the
    // next acquire.
    platform::DeferredBlock::serviceRequests();
    void* bigger = block.acquire(4096);
    ASSERT_NE(bigger, nullptr);
    EXPECT_EQ(block.currentSize(), 4096u);
    block.release();
    EXPECT_EQ(block.current(), nullptr);
    EXPECT_EQ(block.currentSize(), 0u);
}

TEST(DeferredBlock, ManyBlocksOnManyThreadsEachGetTheirOwn)
{
    constexpr int kThreads = 4;
    platform::DeferredBlock blocks[kThreads];
    void* results[kThreads] = {};
    std::thread threads[kThreads];
    for (int t = 0; t < kThreads; ++t)
        threads[t] = std::thread([&, t] { results[t] = waitFor(blocks[t], 128 * (t + 1)); });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_NE(results[t], nullptr);
        EXPECT_EQ(blocks[t].currentSize(), 128u * (t + 1));
        // No two blocks may share memory.
        for (int u = 0; u < t; ++u)
            EXPECT_NE(results[t], results[u]);
    }
}

TEST(DeferredBlock, DestroyingWithARequestPendingLeaksAndCrashesNothing)
{
    // Fifty blocks are destroyed with 64 KiB requests still pending; the test only requires that
    // nothing crashes.
    for (int i = 0; i < 50; ++i) {
        platform::DeferredBlock block;
        block.acquire(1 << 16);
    }
}

} // namespace
