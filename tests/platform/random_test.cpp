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

std::vector<int> draws(int count)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(platform::random15());
    return values;
}

TEST(Random, EveryThreadDrawsTheSequenceOfTheLastSeedWithoutDisturbingAnother)
{
    // Instances rendering on different threads must neither contend nor shift each other's values:
    // each thread's stream is the seed's own sequence, however the threads interleave.
    platform::seedRandom(7);
    const std::vector<int> expected = draws(1000);
    platform::seedRandom(7);
    std::vector<int> a, b;
    std::thread first([&] { a = draws(1000); });
    std::thread second([&] { b = draws(1000); });
    first.join();
    second.join();
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
    // The main thread's stream was not advanced by the two others.
    EXPECT_EQ(draws(1000), expected);
}

TEST(Random, AFillDrawsWhatSingleDrawsWouldAndContinuesTheStream)
{
    platform::seedRandom(1);
    std::vector<float> filled(5, -1.0f);
    platform::random15Fill(filled.data(), 2);
    platform::random15Fill(filled.data() + 2, 0);
    platform::random15Fill(filled.data() + 2, 3);
    EXPECT_EQ(filled, (std::vector<float>{41, 18467, 6334, 26500, 19169}));
    EXPECT_EQ(platform::random15(), 15724) << "single draws go on where the fill stopped";
    platform::seedRandom(1);
    float first = 0.0f;
    platform::random15Fill(&first, 1);
    EXPECT_EQ(first, 41.0f) << "a new seed restarts the fill";
}

TEST(Random, FillsOfEveryLengthGoOnAsSingleDrawsDo)
{
    // Long fills step sixteen states at once: every length, and fills that follow one another at
    // any offset, must still give the stream's own values in order.
    const int lengths[] = {1, 3, 4, 7, 8, 9, 12, 13, 15, 16, 17, 31, 32, 33, 47, 64, 255, 256, 1000};
    int total = 0;
    for (int length : lengths)
        total += length;
    platform::seedRandom(99);
    std::vector<float> expected;
    for (int i = 0; i < total + 1; ++i)
        expected.push_back(static_cast<float>(platform::random15()));
    platform::seedRandom(99);
    std::vector<float> filled(static_cast<std::size_t>(total), -1.0f);
    int at = 0;
    for (int length : lengths) {
        platform::random15Fill(filled.data() + at, length);
        at += length;
    }
    EXPECT_EQ(filled, std::vector<float>(expected.begin(), expected.begin() + total));
    EXPECT_EQ(static_cast<float>(platform::random15()), expected.back()) << "single draws go on after a long fill";
}

TEST(Random, ATakenRunGivesTheStreamsValuesFromItsStateAndTheStreamGoesOnAfterIt)
{
    platform::seedRandom(7);
    std::vector<int> expected;
    for (int i = 0; i < 600; ++i)
        expected.push_back(platform::random15());
    platform::seedRandom(7);
    EXPECT_EQ(platform::random15(), expected[0]);
    std::uint32_t state = platform::random15Take(0);
    state = platform::random15Take(513);
    for (int i = 1; i <= 513; ++i) {
        state = platform::randomStep(state);
        ASSERT_EQ(platform::randomValue(state), expected[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_EQ(platform::random15(), expected[514]) << "single draws go on after the run";
    // A jump of n steps lands where n single steps do, for lengths of every bit pattern.
    for (std::uint32_t steps : {0u, 1u, 2u, 3u, 64u, 511u, 512u, 4097u}) {
        std::uint32_t stepped = 99u;
        for (std::uint32_t i = 0; i < steps; ++i)
            stepped = platform::randomStep(stepped);
        EXPECT_EQ(platform::randomJump(steps).apply(99u), stepped) << steps;
    }
}

TEST(Random, ASeedSetOnOneThreadRestartsAnotherThreadsStream)
{
    platform::seedRandom(1);
    std::vector<int> before, after;
    std::thread worker([&] {
        before = draws(3);
        std::thread([] { platform::seedRandom(1); }).join();
        after = draws(3);
    });
    worker.join();
    EXPECT_EQ(before, (std::vector<int>{41, 18467, 6334}));
    EXPECT_EQ(after, before);
}

} // namespace
