#pragma once
// The measurements the tests make of rendered signals, in one place: the analysis the tools share
// (tools/signal: levels, decibels, cents, the amplitude and frequency of a partial, spectra), and
// the forms only tests use: Hann windows, unwindowed and Hann-windowed FFTs, the strongest bin of a
// spectrum and its interpolated position, unscaled single-frequency magnitudes, a search for the
// loudest frequency and the frequency of rising zero crossings. Plain functions; any thread.

#include "tools/signal/analysis.h"
#include "tools/signal/fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace test_support {

using signal_analysis::cents;
using signal_analysis::decibels;
using signal_analysis::fft;
using signal_analysis::levelDecibels;
using signal_analysis::magnitudeAt;
using signal_analysis::magnitudeSpectrum;
using signal_analysis::partialNear;
using signal_analysis::peak;
using signal_analysis::rms;
using signal_analysis::spectralCentroid;

// The largest magnitude of the whole of x; 0 when it is empty.
inline double peak(const std::vector<float>& x)
{
    return signal_analysis::peak(x, 0, x.size());
}

// Hann window of period n at sample i: 0.5 - 0.5·cos(2πi/n), 0 at i = 0. Over n samples it is the
// periodic window an FFT of n wants.
inline double periodicHann(std::size_t i, std::size_t n)
{
    return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
}

// Hann window of n samples that is 0 at both ends (the period is n - 1).
inline double symmetricHann(std::size_t i, std::size_t n)
{
    return periodicHann(i, n - 1);
}

// Magnitudes of bins 0 .. size / 2 of a transform of the given size (a power of two).
std::vector<double> magnitudes(const std::vector<std::complex<double>>& bins);

// Magnitudes of bins 0 .. n/2 of x (zero-padded or cut to n, a power of two), unwindowed and
// unscaled.
std::vector<double> magnitudes(const std::vector<float>& x, std::size_t n);

// The transform of x[from, from + n) (n a power of two) under the periodic Hann window of n;
// samples past the end of x count as 0.
std::vector<std::complex<double>> hannSpectrum(const std::vector<float>& x, std::size_t from, std::size_t n);

// The first bin of the largest magnitude among bins first .. last; first when last < first.
std::size_t strongestBin(const std::vector<double>& magnitudes, std::size_t first, std::size_t last);

// The position of the peak at `bin` (with a neighbour on each side), in bins: the vertex of the
// parabola through the logarithms of the three magnitudes.
double interpolatedBin(const std::vector<double>& magnitudes, std::size_t bin);

// |DFT| at hz of the whole of x under the periodic Hann window of its length, unscaled. The
// oscillator turns by complex multiplication and is brought back to unit length every 1024 samples.
double dftMagnitude(const std::vector<float>& x, double hz, double rate);

// |DFT| at hz of x[from, from + count) under the symmetric Hann window of count samples,
// unscaled, by Goertzel's recurrence.
double goertzelMagnitude(const std::vector<float>& x, std::size_t from, std::size_t count, double hz, double rate);

// The frequency of the largest magnitude(f) on the grid from, next(from), next(next(from)) ... up
// to `to`; the first of equals, and `from` when every value is NaN.
template <class Magnitude, class Next>
double loudestFrequency(Magnitude magnitude, double from, double to, Next next)
{
    double found = from;
    double largest = -1.0;
    for (double f = from; f <= to; f = next(f)) {
        const double m = magnitude(f);
        if (m > largest) {
            largest = m;
            found = f;
        }
    }
    return found;
}

// The frequency of a steady tone in x[from, to) (to is clamped to the size): the count of periods
// between its first and its last rising zero crossing over the time between them, each crossing
// interpolated linearly between its two samples in Real arithmetic (double, or float as the samples
// are); 0 when there are fewer than two crossings.
template <typename Real = double>
double risingCrossingFrequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    const std::size_t end = std::min(to, x.size());
    for (std::size_t i = from + 1; i < end; ++i) {
        const Real a = x[i - 1];
        const Real b = x[i];
        if (a < 0 && b >= 0) {
            const double t = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

} // namespace test_support
