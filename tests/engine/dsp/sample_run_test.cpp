// Run lengths over a block: the four-at-a-time search answers what a sample-by-sample search does,
// wherever the first failing sample lies, NaN included.

#include "engine/dsp/sample_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

template <SampleTest test>
int runOneByOne(const std::vector<float>& x, int n, float threshold)
{
    int i = 0;
    while (i < n && samplePasses<test>(x[static_cast<std::size_t>(i)], threshold))
        ++i;
    return i;
}

template <SampleTest test>
void expectLikeOneByOne(const char* name)
{
    SCOPED_TRACE(name);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A threshold of 0.1 and samples on both sides of it, on it, and not a number.
    const float breakers[] = {0.0f, 0.1f, 0.2f, -1.0f, nan};
    const float fill[] = {1.0f, 0.0f, 0.1f};
    for (float background : fill) {
        for (float breaker : breakers) {
            for (int n : {0, 1, 3, 4, 5, 8, 9, 16, 23}) {
                for (int at = 0; at <= n; ++at) {
                    std::vector<float> x(static_cast<std::size_t>(n) + 1, background);
                    x[static_cast<std::size_t>(at)] = breaker;
                    ASSERT_EQ(leadingRun<test>(x.data(), n, 0.1f), runOneByOne<test>(x, n, 0.1f))
                        << "background " << background << ", " << breaker << " at " << at << " of " << n;
                }
            }
        }
    }
}

TEST(SampleRun, EveryTestAnswersAsTheSampleBySampleSearch)
{
    expectLikeOneByOne<SampleTest::Above>("above");
    expectLikeOneByOne<SampleTest::AtLeast>("at least");
    expectLikeOneByOne<SampleTest::NotAbove>("not above");
    expectLikeOneByOne<SampleTest::NotAtLeast>("not at least");
}

TEST(SampleRun, NaNPassesOnlyTheNegatedTests)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> x(6, nan);
    EXPECT_EQ(leadingRun<SampleTest::Above>(x.data(), 6, 0.1f), 0);
    EXPECT_EQ(leadingRun<SampleTest::AtLeast>(x.data(), 6, 0.1f), 0);
    EXPECT_EQ(leadingRun<SampleTest::NotAbove>(x.data(), 6, 0.1f), 6);
    EXPECT_EQ(leadingRun<SampleTest::NotAtLeast>(x.data(), 6, 0.1f), 6);
}

} // namespace
