/*
 * Computes Bessel functions of the first kind in double internally and returns float. J0 and J1
 * are direct approximations; besselJInteger builds every higher order from them by recurrence, and
 * besselJDerivative combines neighbouring orders. findZeros uses the function and its derivative
 * to locate zeros. zeroTable fills a 20 × 20 table of them once, on the first call of besselJZero.
 */
#include "engine/dsp/bessel.h"

#include <array>
#include <cmath>

namespace {

constexpr int kZeroOrders = 20;
constexpr int kZerosPerOrder = 20;

using ZeroTable = std::array<std::array<float, kZerosPerOrder>, kZeroOrders>;

// Zero counts as non-negative, so a value landing exactly on 0 pairs with positive neighbours.
bool signsDiffer(float a, float b)
{
    return (a < 0.0f) != (b < 0.0f);
}

// First kZerosPerOrder positive zeros of J_n: march in unit steps from the last zero until the
// sign flips, bisect the bracket down to 0.1, then polish with Newton steps.
void findZeros(int n, std::array<float, kZerosPerOrder>& zeros)
{
    // Starting at 1 skips the origin, where J_n is itself zero for every n ≥ 1.
    float a = 1.0f;
    for (int k = 0; k < kZerosPerOrder; ++k) {
        const float ja = besselJInteger(n, a);
        float b = a;
        // Zeros lie about π apart; the cap only guards against a broken function.
        for (int step = 1; step < 1000; ++step) {
            // b is measured from a, not accumulated. If the cap is reached without a sign change,
            // b = a + 999 and bisection proceeds on that bracket anyway.
            b = a + static_cast<float>(step);
            if (signsDiffer(ja, besselJInteger(n, b)))
                break;
        }
        float low = a;
        float lowValue = ja;
        // low keeps the sign of J at a, and b keeps the other sign, until the bracket is at most
        // 0.1 wide.
        while (b - low > 0.1f) {
            const float middle = 0.5f * (low + b);
            const float value = besselJInteger(n, middle);
            if (signsDiffer(lowValue, value)) {
                b = middle;
            } else {
                low = middle;
                lowValue = value;
            }
        }
        // Newton starts from the sign-changed end b. It is skipped only when the bracket is
        // already narrower than 1e-4.
        if (b - low > 1e-4f) {
            for (int iteration = 0; iteration < 100; ++iteration) {
                const float slope = besselJDerivative(n, b);
                // A zero slope would divide by zero; b is then kept as it stands.
                if (slope == 0.0f)
                    break;
                const float step = besselJInteger(n, b) / slope;
                b -= step;
                if (std::fabs(step) <= 1e-4f)
                    break;
            }
        }
        zeros[static_cast<std::size_t>(k)] = b;
        // Searching on from 0.1 past the zero avoids finding the same sign change again. Unit
        // steps stay below the roughly π spacing, so no zero is jumped.
        a = b + 0.1f;
    }
}

const ZeroTable& zeroTable()
{
    // A function-local static is initialised exactly once, even with concurrent first callers; its
    // cost falls on the first caller.
    static const ZeroTable table = [] {
        ZeroTable t{};
        for (int n = 0; n < kZeroOrders; ++n)
            findZeros(n, t[static_cast<std::size_t>(n)]);
        return t;
    }();
    return table;
}

} // namespace

float besselJ0(float x)
{
    const float ax = std::fabs(x);
    double answer;
    // Below 8 the value is a ratio of polynomials in y = x², so J0 comes out even in x.
    if (ax < 8.0f) {
        const double y = static_cast<double>(x) * x;
        const double numerator = 57568490574.0 + y * (-13362590354.0 + y * (651619640.7
            + y * (-11214424.18 + y * (77392.33017 + y * (-184.9052456)))));
        const double denominator = 57568490411.0 + y * (1029532985.0 + y * (9494680.718
            + y * (59272.64853 + y * (267.8532712 + y * 1.0))));
        answer = numerator / denominator;
    } else {
        const float z = 8.0f / ax;
        const double y = static_cast<double>(z) * z;
        // Beyond 8: a phase-shifted cosine and sine weighted by the series p and q in (8/x)²,
        // times an amplitude falling as 1/√x.
        const double xx = ax - 0.785398164;
        const double p = 1.0 + y * (-0.1098628627e-2 + y * (0.2734510407e-4
            + y * (-0.2073370639e-5 + y * 0.2093887211e-6)));
        const double q = -0.1562499995e-1 + y * (0.1430488765e-3
            + y * (-0.6911147651e-5 + y * (0.7621095161e-6 - y * 0.934935152e-7)));
        answer = std::sqrt(0.636619772 / ax) * (std::cos(xx) * p - z * std::sin(xx) * q);
    }
    return static_cast<float>(answer);
}

float besselJ1(float x)
{
    const float ax = std::fabs(x);
    double answer;
    if (ax < 8.0f) {
        const double y = static_cast<double>(x) * x;
        const double numerator = x * (72362614232.0 + y * (-7895059235.0 + y * (242396853.1
            + y * (-2972611.439 + y * (15704.48260 + y * (-30.16036606))))));
        const double denominator = 144725228442.0 + y * (2300535178.0 + y * (18583304.74
            + y * (99447.43394 + y * (376.9991397 + y * 1.0))));
        answer = numerator / denominator;
    } else {
        const float z = 8.0f / ax;
        const double y = static_cast<double>(z) * z;
        const double xx = ax - 2.356194491;
        const double p = 1.0 + y * (0.183105e-2 + y * (-0.3516396496e-4
            + y * (0.2457520174e-5 + y * (-0.240337019e-6))));
        const double q = 0.04687499995 + y * (-0.2002690873e-3
            + y * (0.8449199096e-5 + y * (-0.88228987e-6 + y * 0.105787412e-6)));
        answer = std::sqrt(0.636619772 / ax) * (std::cos(xx) * p - z * std::sin(xx) * q);
        // J1 is odd. The asymptotic branch works on |x| and restores the sign, while the small
        // branch carries it through the factor x.
        if (x < 0.0f)
            answer = -answer;
    }
    return static_cast<float>(answer);
}

float besselJInteger(int n, float x)
{
    if (n < 0)
        return 0.0f;
    if (n == 0)
        return besselJ0(x);
    if (n == 1)
        return besselJ1(x);
    // J_n(0) = 0 for n ≥ 2; the check also keeps 2/x finite below.
    if (x == 0.0f)
        return 0.0f;

    const double ax = std::fabs(static_cast<double>(x));
    const double twoOverX = 2.0 / ax;
    double answer;
    // J_{i+1} = (2i/x)·J_i − J_{i−1}. For example, n = 2, x = 5 gives J2 = 0.4·J1 − J0.
    if (ax > n) {
        // Upward recurrence is stable while the order stays below the argument.
        double previous = besselJ0(static_cast<float>(ax));
        double current = besselJ1(static_cast<float>(ax));
        for (int i = 1; i < n; ++i) {
            const double next = i * twoOverX * current - previous;
            previous = current;
            current = next;
        }
        answer = current;
    } else {
        // Miller: recur downward from well above n with arbitrary start values, normalise with
        // J0 + 2·(J2 + J4 + …) = 1.
        constexpr double kBig = 1e10;
        constexpr double kSmall = 1e-10;
        // The start is even and above n. For n = 10: √400 = 20, then (10 + 20)/2 = 15, so start =
        // 30.
        const int start = 2 * ((n + static_cast<int>(std::sqrt(40.0 * n))) / 2);
        bool addToSum = false;
        double above = 0.0;
        double current = 1.0;
        double sum = 0.0;
        answer = 0.0;
        for (int i = start; i > 0; --i) {
            const double below = i * twoOverX * current - above;
            above = current;
            current = below;
            // All accumulated values are scaled together, so the final ratio answer/sum is
            // unchanged and nothing overflows.
            if (std::fabs(current) > kBig) {
                current *= kSmall;
                above *= kSmall;
                answer *= kSmall;
                sum *= kSmall;
            }
            // The flag is true on odd i, where current holds an even order, so sum collects J0 +
            // J2 + J4 + ….
            if (addToSum)
                sum += current;
            addToSum = !addToSum;
            // After the step, above holds the unnormalised J_i; at i == n that is the answer.
            if (i == n)
                answer = above;
        }
        // 2·(J0 + J2 + …) − J0 is the normalising sum, since current now holds J0.
        sum = 2.0 * sum - current;
        answer /= sum;
    }
    // The recurrences ran on |x|, and J_n(−x) = (−1)^n·J_n(x).
    if (x < 0.0f && (n & 1))
        answer = -answer;
    return static_cast<float>(answer);
}

float besselJDerivative(int n, float x)
{
    if (n == 0)
        return -besselJ1(x);
    return 0.5f * (besselJInteger(n - 1, x) - besselJInteger(n + 1, x));
}

float besselJZero(int n, int k)
{
    if (n < 0 || k < 1)
        return 0.0f;
    // Outside the table the estimate is used. For example, n = 0, k = 21 gives 20.75·3.14159 ≈
    // 65.19.
    if (n >= kZeroOrders || k > kZerosPerOrder)
        return (static_cast<float>(k) - 0.25f + static_cast<float>(n) / 2.0f) * 3.14159f;
    // The zero index k counts from 1, so the table column is k − 1.
    return zeroTable()[static_cast<std::size_t>(n)][static_cast<std::size_t>(k - 1)];
}
