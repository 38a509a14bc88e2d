#pragma once
// What the guitar tests play into the string models and how they measure what comes out: the
// input lanes of a pluck and the fundamental of a rendered note (a windowed FFT peak with parabolic
// interpolation, or a fit to the partial series); levels and cents come from tests/support.

#include "tests/support/signals.h"
#include "tests/support/module_harness.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace guitar_test {

// The inputs of a string voice: palm mute off (1), finger pressing (1), a pluck at `pluckAt`,
// no hammer-on, the fret pitch in octaves, no bend, velocity 0.5.
struct Playing {
    long pluckAt = 64;
    float fret = 0.0f;      // octaves relative to 261.625 Hz
    float palm = 1.0f;      // below 0.1 mutes
    float touch = 1.0f;
    float velocity = 0.5f;
    float bend = 0.0f;
    long hammerAt = -1;     // a hammer-on trigger from this sample on

    float operator()(long n, int input) const
    {
        switch (input) {
        case 1: return palm;
        case 2: return touch;
        case 3: return n >= pluckAt && n < pluckAt + 2000 ? 1.0f : 0.0f;
        case 4: return hammerAt >= 0 && n >= hammerAt && n < hammerAt + 64 ? 1.0f : 0.0f;
        case 5: return fret;
        case 6: return bend;
        case 7: return velocity;
        default: return 0.0f;
        }
    }
};

// Output `k` (1-based) of a render that holds `outputs` outputs of `total` samples each.
inline std::vector<float> outputOf(const std::vector<float>& all, int k, long total)
{
    const auto begin = all.begin() + (k - 1) * total;
    return std::vector<float>(begin, begin + total);
}

// The strongest frequency between lo and hi (Hz) in x[from, from + 2^order), Hann-windowed.
inline double peakFrequency(const std::vector<float>& x, long from, int order, double rate, double lo, double hi)
{
    const std::size_t n = std::size_t{1} << order;
    const std::vector<double> magnitudes =
        test_support::magnitudes(test_support::hannSpectrum(x, static_cast<std::size_t>(from), n));
    const double binHz = rate / static_cast<double>(n);
    const std::size_t first = static_cast<std::size_t>(lo / binHz);
    const std::size_t last = std::min(static_cast<std::size_t>(hi / binHz), n / 2 - 1);
    return test_support::interpolatedBin(magnitudes, test_support::strongestBin(magnitudes, first, last)) * binHz;
}

// The fundamental near `expected` (Hz) in x[from, from + 2^order): the strongest peak within a
// semitone of it, or, where a second peak at least a third as strong stands within 4 % of it (the
// two coupled polarisations split a partial into a close pair), the mean of the two.
inline double fundamentalPair(const std::vector<float>& x, long from, int order, double rate, double expected)
{
    const std::size_t n = std::size_t{1} << order;
    const std::vector<double> m =
        test_support::magnitudes(test_support::hannSpectrum(x, static_cast<std::size_t>(from), n));
    const double binHz = rate / static_cast<double>(n);
    const auto bin = [&](double hz) { return std::min(static_cast<std::size_t>(hz / binHz), n / 2 - 2); };
    const std::size_t first = test_support::strongestBin(m, bin(0.944 * expected), bin(1.06 * expected));
    std::size_t second = 0;
    for (std::size_t k = std::max<std::size_t>(bin(0.96 * expected), 1); k <= bin(1.04 * expected); ++k) {
        const bool apart = k + 2 < first || k > first + 2;
        if (apart && m[k] > m[k - 1] && m[k] >= m[k + 1] && (second == 0 || m[k] > m[second]))
            second = k;
    }
    const double one = test_support::interpolatedBin(m, first) * binHz;
    if (second == 0 || m[second] < m[first] / 3.0)
        return one;
    return 0.5 * (one + test_support::interpolatedBin(m, second) * binHz);
}

// The string's own fundamental from its partial series in x[from, from + 2^order): the peaks nearest
// n times `expected` for n = 1 to `partials`, fitted to f_n = n f0 sqrt(1 + B n^2) by least squares
// on (f_n / n)^2 = f0^2 + f0^2 B n^2. Near a body resonance the first partial's own peak is pulled
// away from the series, which this reads past.
inline double seriesFundamental(const std::vector<float>& x, long from, int order, double rate, double expected,
                                int partials)
{
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (int n = 1; n <= partials; ++n) {
        const double f = peakFrequency(x, from, order, rate, 0.97 * n * expected, 1.03 * n * expected) / n;
        const double nn = static_cast<double>(n) * n;
        sx += nn;
        sy += f * f;
        sxx += nn * nn;
        sxy += nn * f * f;
    }
    const double count = partials;
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return std::sqrt((sy - slope * sx) / count);
}

using test_support::cents;
using test_support::rms;

} // namespace guitar_test

namespace guitar_test {

// What a note does at a module's own output, before any clip: whether every sample is finite, the
// peak in dBFS, the largest mean over a window (a stuck offset; the window should hold several
// periods of the slowest motion the model may make, such as a heavy damper swinging on the string
// at some hertz) and the levels of the windows.
struct OutputHealth {
    bool finite = true;
    double peakDb = -600.0;
    double largestDc = 0.0;
    std::vector<double> windowDb;  // rms of each window, dB
};

inline OutputHealth healthOf(const std::vector<float>& x, long window)
{
    OutputHealth h;
    double peak = 0.0;
    for (float v : x) {
        if (!std::isfinite(v))
            h.finite = false;
        else
            peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
    h.peakDb = 20.0 * std::log10(peak + 1e-30);
    for (long a = 0; a + window <= static_cast<long>(x.size()); a += window) {
        double sum = 0.0;
        for (long i = a; i < a + window; ++i)
            sum += std::isfinite(x[i]) ? x[i] : 0.0;
        h.largestDc = std::max(h.largestDc, std::fabs(sum / static_cast<double>(window)));
        h.windowDb.push_back(20.0 * std::log10(rms(x, a, a + window) + 1e-30));
    }
    return h;
}

} // namespace guitar_test
