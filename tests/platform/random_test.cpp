#include "platform/random.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Random, FirstOutputsFromSeedOneFollowTheLinearCongruence)
{
    platform::seedRandom(1);
    // s = s*214013 + 2531011, result (s >> 16) & 0x7FFF: the well-known sequence of seed 1.
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int value : expected)
        EXPECT_EQ(platform::random15(), value);
}

TEST(Random, StaysWithinFifteenBitsAndCoversTheRange)
{
    platform::seedRandom(12345);
    int lo = platform::kRandomMax, hi = 0;
    for (int i = 0; i < 200000; ++i) {
        const int v = platform::random15();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, platform::kRandomMax);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, platform::kRandomMax);
}

TEST(Random, ConcurrentCallersNeverLoseAStep)
{
    // Two threads drawing N values each must advance the shared state exactly 2N times.
    constexpr int kDraws = 50000;
    platform::seedRandom(7);
    std::thread a([] { for (int i = 0; i < kDraws; ++i) platform::random15(); });
    std::thread b([] { for (int i = 0; i < kDraws; ++i) platform::random15(); });
    a.join();
    b.join();
    const int afterThreads = platform::random15();

    platform::seedRandom(7);
    for (int i = 0; i < 2 * kDraws; ++i)
        platform::random15();
    EXPECT_EQ(platform::random15(), afterThreads);
}

} // namespace
