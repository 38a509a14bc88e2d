// The shared polynomial sine against the true sine and its landmarks.

#include "engine/dsp/poly_sine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The argument is in cycles, not radians. At the quarter and three-quarter cycle the peak is
// ±0.99984, not ±1.
TEST(PolySine, Landmarks)
{
    EXPECT_EQ(poly_sine(0.0f), 0.0f);
    EXPECT_NEAR(poly_sine(0.25f), 0.99984f, 2e-5f);
    EXPECT_NEAR(poly_sine(0.5f), 0.0f, 1e-5f);
    EXPECT_NEAR(poly_sine(0.75f), -0.99984f, 2e-5f);
    EXPECT_NEAR(poly_sine(0.9999999f), 0.0f, 1e-4f);
}

// Over 4096 evenly spaced phases of one cycle, the worst absolute error against sin(2π·phase) must
// stay below 0.016.
TEST(PolySine, FollowsTheSineOverTheWholeCycle)
{
    double worst = 0.0;
    for (int i = 0; i < 4096; ++i) {
        const double phase = i / 4096.0;
        const double error = std::fabs(poly_sine(static_cast<float>(phase)) - std::sin(2.0 * M_PI * phase));
        worst = std::max(worst, error);
    }
    EXPECT_LT(worst, 0.016);
}

// The samples mirror each other about the half cycle with opposite sign, for offsets of 1/128 to
// 63/128 of a cycle.
TEST(PolySine, IsOddAboutTheHalfCycle)
{
    for (int i = 1; i < 64; ++i) {
        const float u = i / 128.0f;
        EXPECT_NEAR(poly_sine(0.5f + u), -poly_sine(0.5f - u), 1e-5f) << u;
    }
}

// This pins the float code to its polynomial written out in double over [0, 1), within 2e-5.
TEST(PolySine, MatchesTheExpandedPolynomial)
{
    for (int i = 0; i < 100; ++i) {
        const double x = i / 100.0;
        const double expanded = 6.094263 * x + 6.094263 * x * x - 85.31969 * x * x * x
                                + 121.88526 * x * x * x * x - 48.754105 * x * x * x * x * x;
        EXPECT_NEAR(poly_sine(static_cast<float>(x)), expanded, 2e-5) << x;
    }
}

} // namespace
