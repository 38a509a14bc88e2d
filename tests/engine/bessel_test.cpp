// Bessel functions and zeros, checked against the standard library's own cyl_bessel_j.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/dsp/bessel.h"

namespace {

// The reference, extended to negative arguments by J_n(−x) = (−1)^n J_n(x).
double referenceJ(int n, double x)
{
    const double value = std::cyl_bessel_j(static_cast<double>(n), std::fabs(x));
    return (x < 0 && (n & 1)) ? -value : value;
}

// The k-th positive zero of J_n by scanning and bisecting the reference in double precision.
double referenceZero(int n, int k)
{
    double a = 0.5;
    int found = 0;
    for (double b = a + 0.05;; a = b, b += 0.05) {
        if ((referenceJ(n, a) < 0) != (referenceJ(n, b) < 0) && ++found == k) {
            for (int i = 0; i < 60; ++i) {
                const double m = 0.5 * (a + b);
                if ((referenceJ(n, a) < 0) != (referenceJ(n, m) < 0))
                    b = m;
                else
                    a = m;
            }
            return 0.5 * (a + b);
        }
    }
}

TEST(Bessel, OrdersZeroAndOneMatchTheReference)
{
    for (double x = -40.0; x <= 40.0; x += 0.0625) {
        EXPECT_NEAR(besselJ0(static_cast<float>(x)), referenceJ(0, x), 1e-6) << x;
        EXPECT_NEAR(besselJ1(static_cast<float>(x)), referenceJ(1, x), 1e-6) << x;
    }
    EXPECT_EQ(besselJ0(0.0f), 1.0f);
    EXPECT_EQ(besselJ1(0.0f), 0.0f);
}

TEST(Bessel, IntegerOrdersOnBothSidesOfTheOrder)
{
    // Arguments below the order take the downward recurrence, above it the upward one.
    for (int n = 0; n <= 30; ++n) {
        for (double x = -45.0; x <= 45.0; x += 0.25) {
            const double expected = referenceJ(n, x);
            EXPECT_NEAR(besselJInteger(n, static_cast<float>(x)), expected, 2e-6 + 1e-5 * std::fabs(expected))
                << "n=" << n << " x=" << x;
        }
    }
    EXPECT_EQ(besselJInteger(5, 0.0f), 0.0f);
    EXPECT_EQ(besselJInteger(0, 0.0f), 1.0f);
    EXPECT_EQ(besselJInteger(-2, 3.0f), 0.0f);
    // Deep in the small-argument range the values stay finite and tiny.
    EXPECT_NEAR(besselJInteger(19, 1.0f), referenceJ(19, 1.0), 1e-28);
}

TEST(Bessel, DerivativeIsTheHalfDifferenceOfTheNeighbours)
{
    for (int n = 0; n <= 10; ++n) {
        for (double x = 0.5; x < 30.0; x += 0.5) {
            const double expected = n == 0 ? -referenceJ(1, x) : 0.5 * (referenceJ(n - 1, x) - referenceJ(n + 1, x));
            EXPECT_NEAR(besselJDerivative(n, static_cast<float>(x)), expected, 1e-5) << n << " " << x;
        }
    }
}

TEST(Bessel, TabulatedZerosWithinAThousandth)
{
    for (int n = 0; n < 20; ++n)
        for (int k = 1; k <= 20; ++k)
            EXPECT_NEAR(besselJZero(n, k), referenceZero(n, k), 1e-3) << "n=" << n << " k=" << k;
    // Well-known values.
    EXPECT_NEAR(besselJZero(0, 1), 2.404826, 1e-4);
    EXPECT_NEAR(besselJZero(1, 1), 3.831706, 1e-4);
    EXPECT_NEAR(besselJZero(0, 2), 5.520078, 1e-4);
    EXPECT_NEAR(besselJZero(2, 1), 5.135622, 1e-4);
}

TEST(Bessel, ZerosBeyondTheTableUseTheAsymptoticForm)
{
    const struct { int n, k; float expected; } cases[] = {
        {25, 1, (1 - 0.25f + 12.5f) * 3.14159f},
        {0, 21, (21 - 0.25f) * 3.14159f},
        {20, 20, (20 - 0.25f + 10.0f) * 3.14159f},
        {0, 0, 0.0f},    // zeros count from 1
        {-1, 3, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(besselJZero(c.n, c.k), c.expected) << c.n << " " << c.k;
}

} // namespace
