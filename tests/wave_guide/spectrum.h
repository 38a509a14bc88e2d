#pragma once
// The spectrum of a test signal at one frequency, and the strongest frequency in a band: enough to
// check where a tube or a pipe resonates.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace wave_guide_test {

// |DFT| of a Hann-windowed signal at `hz`.
inline double magnitudeAt(const std::vector<float>& x, double hz, double rate)
{
    const double n = static_cast<double>(x.size());
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        re += w * x[i] * std::cos(phase);
        im += w * x[i] * std::sin(phase);
    }
    return std::hypot(re, im);
}

// The frequency of the largest magnitude between `low` and `high`, searched in steps of `step` Hz.
inline double peakFrequency(const std::vector<float>& x, double rate, double low, double high, double step = 1.0)
{
    double best = low;
    double bestMagnitude = -1.0;
    for (double f = low; f <= high; f += step) {
        const double m = magnitudeAt(x, f, rate);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    return best;
}

} // namespace wave_guide_test
