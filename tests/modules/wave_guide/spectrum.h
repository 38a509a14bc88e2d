#pragma once
// The spectrum of a test signal at one frequency, and the strongest frequency in a band: enough to
// check where a tube or a pipe resonates.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace wave_guide_test {

// |DFT| of a Hann-windowed signal at `hz`. The oscillator turns by complex multiplication and is
// renormalised every 1024 samples.
inline double magnitudeAt(const std::vector<float>& x, double hz, double rate)
{
    const double n = static_cast<double>(x.size());
    const double step = 2.0 * std::numbers::pi * hz / rate;
    const double stepRe = std::cos(step);
    const double stepIm = std::sin(step);
    const double windowStep = 2.0 * std::numbers::pi / n;
    const double windowRe = std::cos(windowStep);
    const double windowIm = std::sin(windowStep);
    double re = 0.0;
    double im = 0.0;
    double oscRe = 1.0;
    double oscIm = 0.0;
    double winRe = 1.0;  // cos(2πi/n) by the same rotation
    double winIm = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = (0.5 - 0.5 * winRe) * x[i];
        re += v * oscRe;
        im += v * oscIm;
        const double nextRe = oscRe * stepRe - oscIm * stepIm;
        oscIm = oscRe * stepIm + oscIm * stepRe;
        oscRe = nextRe;
        const double nextWin = winRe * windowRe - winIm * windowIm;
        winIm = winRe * windowIm + winIm * windowRe;
        winRe = nextWin;
        if (i % 1024 == 1023) {
            const double length = std::hypot(oscRe, oscIm);
            oscRe /= length;
            oscIm /= length;
        }
    }
    return std::hypot(re, im);
}

// The frequency of the largest magnitude between `low` and `high`: a search in steps of 1 % of the
// frequency, refined around the best in steps of `step` Hz.
inline double peakFrequency(const std::vector<float>& x, double rate, double low, double high, double step = 1.0)
{
    const auto best = [&](double from, double to, auto next) {
        double found = from;
        double largest = -1.0;
        for (double f = from; f <= to; f = next(f)) {
            const double m = magnitudeAt(x, f, rate);
            if (m > largest) {
                largest = m;
                found = f;
            }
        }
        return found;
    };
    const double coarse = best(low, high, [](double f) { return f * 1.01; });
    return best(coarse / 1.012, coarse * 1.012, [step](double f) { return f + step; });
}

} // namespace wave_guide_test
