/*
 * Measures levels, frequencies and spectra over sample ranges of x. rms and peak scan a range
 * clamped to the vector. magnitudeAt correlates a Hann-windowed range with one complex sinusoid
 * produced by a rotating phasor. partialNear scans magnitudeAt over a cents grid and narrows the
 * best cell by golden-section search. magnitudeSpectrum windows and zero-pads a block for fft, and
 * spectralCentroid weights that spectrum's bins by frequency. Each windowed measure divides by the
 * window's sum, so a sine of amplitude A reads A.
 */
#include "tools/signal/analysis.h"

#include "tools/signal/fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace signal_analysis {

namespace {

std::size_t clampedEnd(const std::vector<float>& x, std::size_t end)
{
    return std::min(end, x.size());
}

// Samples the Hann curve at bin midpoints, (i + 0.5) / n, so neither end weight is zero: for n = 4
// the weights are about 0.146, 0.854, 0.854, 0.146.
double hann(std::size_t i, std::size_t n)
{
    return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
}

} // namespace

double rms(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    end = clampedEnd(x, end);
    if (begin >= end)
        return 0.0;
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    // Example: x = {3, -4} gives sqrt((9 + 16) / 2) ≈ 3.54.
    return std::sqrt(sum / static_cast<double>(end - begin));
}

double peak(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    end = clampedEnd(x, end);
    double largest = 0.0;
    for (std::size_t i = begin; i < end; ++i)
        largest = std::max(largest, static_cast<double>(std::fabs(x[i])));
    return largest;
}

double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

double levelDecibels(double level)
{
    return level > 0.0 ? 20.0 * std::log10(level) : -400.0;
}

double cents(double frequency, double reference)
{
    return 1200.0 * std::log2(frequency / reference);
}

double magnitudeAt(const std::vector<float>& x, std::size_t begin, std::size_t length, double sampleRate,
                   double frequency)
{
    length = std::min(length, x.size() > begin ? x.size() - begin : 0);
    if (length == 0)
        return 0.0;
    const double angle = 2.0 * std::numbers::pi * frequency / sampleRate;
    // step is e^(-j·angle); multiplying rotor by it each sample yields e^(-j·angle·t) at sample t
    // without a cos and sin per sample.
    const std::complex<double> step(std::cos(angle), -std::sin(angle));
    std::complex<double> rotor(1.0, 0.0);
    std::complex<double> sum(0.0, 0.0);
    double windowSum = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double w = hann(i, length);
        sum += rotor * (w * x[begin + i]);
        windowSum += w;
        rotor *= step;
        if ((i & 1023) == 1023)
            rotor /= std::abs(rotor);  // keeps the recurrence on the unit circle
    }
    // A sine of amplitude A correlates to about A/2 times the window sum, hence the factor 2.
    return 2.0 * std::abs(sum) / windowSum;
}

double partialNear(const std::vector<float>& x, std::size_t begin, std::size_t length, double sampleRate,
                   double expected, double searchCents)
{
    const auto at = [&](double c) {
        return magnitudeAt(x, begin, length, sampleRate, expected * std::exp2(c / 1200.0));
    };
    double best = -searchCents;
    double bestValue = -1.0;
    // With the default 50 cents this is 201 evaluations; the strict > keeps the lowest offset on
    // ties.
    for (double c = -searchCents; c <= searchCents; c += 0.5) {
        const double value = at(c);
        if (value > bestValue) {
            bestValue = value;
            best = c;
        }
    }
    // Golden-section refinement inside the grid cell around the maximum.
    double low = best - 0.5, high = best + 0.5;
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = high - ratio * (high - low), b = low + ratio * (high - low);
    double fa = at(a), fb = at(b);
    // The 1-cent bracket shrinks by about 0.618 per step, so ten steps bring it under 0.01 cent.
    while (high - low > 0.01) {
        if (fa < fb) {
            low = a;
            a = b;
            fa = fb;
            b = low + ratio * (high - low);
            fb = at(b);
        } else {
            high = b;
            b = a;
            fb = fa;
            a = high - ratio * (high - low);
            fa = at(a);
        }
    }
    // Example: expected 440 Hz with the bracket centred on +3 cents gives 440 · 2^(3/1200) ≈
    // 440.76 Hz.
    return expected * std::exp2(0.5 * (low + high) / 1200.0);
}

std::vector<double> magnitudeSpectrum(const std::vector<float>& x, std::size_t begin, std::size_t length,
                                      std::size_t size)
{
    // length is also clamped to size, so only the first size samples are written; the remaining
    // bins stay zero as padding.
    length = std::min({length, size, x.size() > begin ? x.size() - begin : 0});
    std::vector<std::complex<double>> bins(size);
    double windowSum = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double w = hann(i, length);
        bins[i] = w * x[begin + i];
        windowSum += w;
    }
    fft(bins);
    std::vector<double> magnitudes(size / 2 + 1);
    for (std::size_t k = 0; k < magnitudes.size(); ++k)
        magnitudes[k] = windowSum > 0.0 ? 2.0 * std::abs(bins[k]) / windowSum : 0.0;
    return magnitudes;
}

double spectralCentroid(const std::vector<float>& x, std::size_t begin, std::size_t length, double sampleRate)
{
    length = std::min(length, x.size() > begin ? x.size() - begin : 0);
    std::size_t n = 1;
    // n becomes the largest power of two not above length: 3000 gives 2048, while a length of 0 or
    // 1 leaves n = 1 and returns 0.
    while (n * 2 <= length)
        n *= 2;
    if (n < 2)
        return 0.0;
    const std::vector<double> magnitudes = magnitudeSpectrum(x, begin, n, n);
    double weighted = 0.0, total = 0.0;
    // Bin 0 (DC) and bin n/2 (Nyquist) are left out of both sums.
    for (std::size_t k = 1; k < n / 2; ++k) {
        weighted += magnitudes[k] * static_cast<double>(k) * sampleRate / static_cast<double>(n);
        total += magnitudes[k];
    }
    return total > 0.0 ? weighted / total : 0.0;
}

} // namespace signal_analysis
