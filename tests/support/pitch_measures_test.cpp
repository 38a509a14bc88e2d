// The pair reading of the pitch measures: two decaying partials a fraction of a hertz apart, which
// beat, are read member by member.

#include "tests/support/pitch_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

struct PairCase {
    double lower, upper;            // Hz
    double lowerLevel, upperLevel;  // amplitudes at the start
    double lowerDecay, upperDecay;  // seconds to 1/e
};

TEST(PhasePairFrequencies, ReadsBothMembersOfABeatingPair)
{
    constexpr double rate = 44100.0;
    const double f0 = 130.8128;
    const PairCase cases[] = {
        {f0 * (1.0 - 1.0 / 360.0), f0 * (1.0 + 1.0 / 360.0), 1.0, 1.0, 1.2, 1.2},   // a rotation's pair
        {f0 * (1.0 - 1.0 / 360.0), f0 * (1.0 + 1.0 / 360.0), 1.0, 0.4, 0.8, 2.0},   // unlike members
        {f0 * (1.0 - 0.3 / 360.0), f0 * (1.0 + 0.3 / 360.0), 0.5, 1.0, 1.5, 1.0},   // 0.2 Hz apart
    };
    for (const PairCase& c : cases) {
        std::vector<float> x(3 * 44100);
        for (std::size_t n = 0; n < x.size(); ++n) {
            const double t = static_cast<double>(n) / rate;
            // With the second and third partials, which the windows must leave out.
            x[n] = static_cast<float>(c.lowerLevel * std::exp(-t / c.lowerDecay) * std::cos(2.0 * std::numbers::pi * c.lower * t) +
                                      c.upperLevel * std::exp(-t / c.upperDecay) * std::sin(2.0 * std::numbers::pi * c.upper * t + 0.3) +
                                      0.5 * std::exp(-t) * std::cos(2.0 * std::numbers::pi * 2.0 * f0 * t) +
                                      0.3 * std::exp(-t) * std::cos(2.0 * std::numbers::pi * 3.0 * f0 * t));
        }
        const std::size_t window = static_cast<std::size_t>(8.0 * rate / f0);
        const std::size_t from = 22050;
        const int count = static_cast<int>((66150 - window) / (window / 2) + 1);
        test_support::PartialPair pair;
        ASSERT_TRUE(test_support::phasePairFrequencies(x, from, window, window / 2, count, f0, rate, pair));
        EXPECT_NEAR(pair.lower, c.lower, 1e-3);
        EXPECT_NEAR(pair.upper, c.upper, 1e-3);
        // The levels at the first window, each member's own decay over the half second before it
        // (and a little more within the window).
        const double t = static_cast<double>(from) / rate;
        const double expectedRatio =
            c.lowerLevel * std::exp(-t / c.lowerDecay) / (c.upperLevel * std::exp(-t / c.upperDecay));
        EXPECT_NEAR(pair.lowerLevel / pair.upperLevel, expectedRatio, 0.03 * expectedRatio);
        const double centre = (c.lower * expectedRatio + c.upper) / (expectedRatio + 1.0);
        EXPECT_NEAR(pair.centre(), centre, 0.01);
    }
}

} // namespace
