// The line length that tunes a damped tube loop: a loop without a low-pass keeps its nominal
// length; with one, the length found puts the loop's free ringing on the note, checked here by
// running the loop sample by sample on a grid of whole lengths and reading its ringing; lengths
// that cannot be tuned stay nominal.

#include "engine/dsp/tube_loop_tuning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

TEST(TubeLoopTuning, ALoopWithoutLowPassKeepsItsNominalLength)
{
    for (double nominal : {5.0, 42.0, 300.0}) {
        const double closed = kPi / (2.0 * nominal);  // a quarter wave: the loop of 2·nominal is half a period
        EXPECT_NEAR(dsp::tunedTubeLineLength(nominal, closed, 0.0, 1.0, 0.999), nominal, 1e-6 * nominal);
        const double open = kPi / nominal;
        EXPECT_NEAR(dsp::tunedTubeLineLength(nominal, open, 0.0, 1.0, -0.999), nominal, 1e-6 * nominal);
    }
}

// The frequency of the loop's free ringing, run sample by sample: lines of 2t samples in all (t a
// whole number here), the low-pass y = k·x + p·y₁ and the far end's reflection r, the input
// subtracting the returning wave; an impulse in, the phase slope at omega of the output's first
// difference out (the difference keeps the open loop's slowly dying zero-frequency mode out of the
// measurement).
double ringingAngle(int t, double omega, double pole, double gain, double reflection)
{
    const int loop = 2 * t;
    std::vector<double> line(static_cast<std::size_t>(loop), 0.0);
    double lowPass = 0.0;
    std::vector<double> out;
    for (int n = 0; n < 16 * loop; ++n) {
        const double back = line[static_cast<std::size_t>(n % loop)];
        lowPass = gain * back + pole * lowPass;
        const double x = (n == 0 ? 1.0 : 0.0) - reflection * lowPass;
        line[static_cast<std::size_t>(n % loop)] = x;
        out.push_back(x - (n > 0 ? line[static_cast<std::size_t>((n + loop - 1) % loop)] : 0.0));
    }
    // Phase of the demodulated output over windows of four periods, one period apart.
    const int window = static_cast<int>(4.0 * 2.0 * kPi / omega);
    const int hop = static_cast<int>(2.0 * kPi / omega);
    std::complex<double> previous;
    double turned = 0.0;
    int steps = 0;
    for (int start = loop; start + window < static_cast<int>(out.size()); start += hop) {
        std::complex<double> sum = 0.0;
        for (int i = 0; i < window; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * i / window);
            sum += w * out[static_cast<std::size_t>(start + i)] * std::polar(1.0, -omega * (start + i));
        }
        if (steps++ > 0)
            turned += std::arg(sum / previous);
        previous = sum;
    }
    return omega + turned / (static_cast<double>(steps - 1) * hop);
}

// For a whole length t the loop rings somewhere: tuning for that angle gives back t within 0.1 %.
TEST(TubeLoopTuning, TheLengthFoundRingsTheLoopAtTheNote)
{
    for (int t : {20, 40, 80})
        for (double corner : {0.5, 1.0, 4.0}) {  // the low-pass's corner over the note
            for (double reflection : {0.95, -0.95}) {
                // The lines' own note, where the low-pass's corner is set from.
                const double omega0 = reflection > 0.0 ? kPi / (2.0 * t) : kPi / t;
                const double wj = corner * omega0;
                const double pole = 1.0 / (1.0 + wj);
                const double gain = wj / (1.0 + wj);
                const double rings = ringingAngle(t, omega0, pole, gain, reflection);
                const double quarter = reflection > 0.0 ? kPi / (2.0 * rings) : kPi / rings;
                const double tuned = dsp::tunedTubeLineLength(quarter, rings, pole, gain, reflection);
                EXPECT_NEAR(tuned, t, 0.001 * t) << "t " << t << " corner " << corner << " reflection " << reflection;
            }
        }
}

TEST(TubeLoopTuning, LengthsThatCannotBeTunedStayNominal)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(dsp::tunedTubeLineLength(42.0, nan, 0.9, 0.1, 0.9), 42.0);
    EXPECT_EQ(dsp::tunedTubeLineLength(42.0, 0.0, 0.9, 0.1, 0.9), 42.0);
    EXPECT_EQ(dsp::tunedTubeLineLength(42.0, 2.0, 0.9, 0.1, 0.9), 42.0);  // above a quarter turn
    EXPECT_EQ(dsp::tunedTubeLineLength(0.5, 0.1, 0.9, 0.1, 0.9), 0.5);
    EXPECT_TRUE(std::isinf(dsp::tunedTubeLineLength(inf, 0.1, 0.9, 0.1, 0.9)));
    EXPECT_TRUE(std::isnan(dsp::tunedTubeLineLength(nan, 0.1, 0.9, 0.1, 0.9)));
    // A loop that keeps almost nothing of its wave is only given back the low-pass's delay.
    const double omega = kPi / 84.0;
    const double counted = 42.0 - 0.5 * dsp::firstOrderPhaseDelay(0.1, 0.0, -0.9, omega);
    EXPECT_NEAR(dsp::tunedTubeLineLength(42.0, omega, 0.9, 0.1, 0.01), counted, 1e-12);
}

} // namespace
