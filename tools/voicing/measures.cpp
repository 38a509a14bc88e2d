/*
 * Computes voicing measures from mono sample vectors: harmonic levels picked from a zero-padded
 * magnitude spectrum, conversions of such level tables (relative to the strongest, summed as
 * power, mean distance), a spectral centroid, and two decay times. Both decay measures share
 * decayOf, which samples a level curve every kStep seconds through a level reader the caller
 * passes in. fittedDecay then turns that curve into a time to -60 dB along a least-squares line.
 * No state is kept between calls.
 */
#include "tools/voicing/measures.h"

#include "tools/signal/analysis.h"

#include <algorithm>
#include <cmath>

namespace voicing {

namespace {

using signal_analysis::levelDecibels;

// Half-width of each harmonic's search band as a fraction of its frequency: with f0 = 100 Hz,
// harmonic 3 is sought from 291 to 309 Hz.
constexpr double kHarmonicWidth = 0.03;
// Smallest FFT size for harmonicLevels; at 48 kHz its bins are about 0.73 Hz wide, so even a low
// harmonic's band spans several bins.
constexpr std::size_t kSmallestSpectrum = 65536;
// Window of partialDecayTime; at 48 kHz it is longer than the 2400-sample step, so successive
// windows overlap.
constexpr std::size_t kPartialWindow = 8192;
// Spacing of the level curve in seconds, and also decayTime's rms window; at 48 kHz both round to
// 2400 samples.
constexpr double kStep = 0.05;

// Seconds to -60 dB of the line through (t, level) fitted by least squares, with decayTime's limits.
double fittedDecay(const std::vector<double>& t, const std::vector<double>& level)
{
    // A curve cut before ten points is read as a sound already gone, not fitted.
    if (t.size() < 10)
        return 0.0;
    const double n = static_cast<double>(t.size());
    double st = 0, sl = 0, stt = 0, stl = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        st += t[i];
        sl += level[i];
        stt += t[i] * t[i];
        stl += t[i] * level[i];
    }
    // Ordinary least-squares slope of level against time, in dB per second.
    const double slope = (n * stl - st * sl) / (n * stt - st * st);
    // A slope of -20 dB/s gives 3 s; a flat or rising line gives infinity.
    return slope < 0.0 ? -60.0 / slope : INFINITY;
}

// The level curve of `levelAt(begin)` over steps of kStep seconds from `from` while a window of
// `window` samples fits, cut where it falls 50 dB below its first point or below -120 dBFS.
template <class LevelAt>
double decayOf(std::size_t size, double sampleRate, double from, std::size_t window, LevelAt levelAt)
{
    // Adding 0.5 before truncation rounds to the nearest sample.
    const auto step = static_cast<std::size_t>(kStep * sampleRate + 0.5);
    std::vector<double> t, level;
    // The loop stops before a window would run past the end, so levelAt never reads beyond size.
    for (auto begin = static_cast<std::size_t>(from * sampleRate + 0.5); begin + window <= size; begin += step) {
        const double db = levelAt(begin);
        // Both cuts drop the quiet tail, where noise would flatten the fitted line.
        if (!level.empty() && db < level.front() - 50.0)
            break;
        if (db < -120.0)
            break;
        t.push_back(static_cast<double>(begin) / sampleRate);
        level.push_back(db);
    }
    return fittedDecay(t, level);
}

} // namespace

std::vector<double> harmonicLevels(const std::vector<float>& x, std::size_t begin, std::size_t length,
                                   double sampleRate, double f0, int count)
{
    // Doubles from 65536 until it covers length: a 100000-sample stretch gets 131072.
    std::size_t size = kSmallestSpectrum;
    while (size < length)
        size *= 2;
    const std::vector<double> spectrum = signal_analysis::magnitudeSpectrum(x, begin, length, size);
    const double binHz = sampleRate / static_cast<double>(size);
    std::vector<double> levels;
    for (int h = 1; h <= count; ++h) {
        const double frequency = h * f0;
        double largest = 0.0;
        // Harmonics whose band's upper edge reaches Nyquist keep a magnitude of 0.
        if (frequency * (1.0 + kHarmonicWidth) < sampleRate / 2) {
            const auto low = static_cast<std::size_t>(frequency * (1.0 - kHarmonicWidth) / binHz);
            // low is truncated and high raised by one bin, then clamped to the last bin, so the
            // band covers every bin it touches: 291 Hz at 0.73 Hz per bin starts at bin 397.
            const auto high = std::min(spectrum.size() - 1,
                                       static_cast<std::size_t>(frequency * (1.0 + kHarmonicWidth) / binHz) + 1);
            for (std::size_t k = low; k <= high; ++k)
                largest = std::max(largest, spectrum[k]);
        }
        levels.push_back(levelDecibels(largest));
    }
    return levels;
}

std::vector<double> relativeToStrongest(const std::vector<double>& levels)
{
    if (levels.empty())
        return {};
    const double strongest = *std::max_element(levels.begin(), levels.end());
    std::vector<double> relative;
    for (double level : levels)
        relative.push_back(level - strongest);
    return relative;
}

double meanDistance(const std::vector<double>& a, const std::vector<double>& b)
{
    // Entries past the shorter table are ignored; if either table is empty the result is 0.
    const std::size_t n = std::min(a.size(), b.size());
    if (n == 0)
        return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += std::fabs(a[i] - b[i]);
    return sum / static_cast<double>(n);
}

double powerSum(const std::vector<double>& levels)
{
    double power = 0.0;
    for (double level : levels)
        power += std::pow(10.0, level / 10.0);
    // -400 dB stands for no power, as with an empty table.
    return power > 0.0 ? 10.0 * std::log10(power) : -400.0;
}

double centroidOver(const std::vector<float>& x, std::size_t begin, std::size_t length, double sampleRate)
{
    // Starts at 2, so the FFT is only as long as needed: length 3000 gives 4096.
    std::size_t size = 2;
    while (size < length)
        size *= 2;
    const std::vector<double> spectrum = signal_analysis::magnitudeSpectrum(x, begin, length, size);
    double weighted = 0.0, total = 0.0;
    // Bin 0 is skipped so a DC offset does not pull the centroid down; bin k lies at
    // k·sampleRate/size Hz.
    for (std::size_t k = 1; k < spectrum.size(); ++k) {
        weighted += spectrum[k] * static_cast<double>(k) * sampleRate / static_cast<double>(size);
        total += spectrum[k];
    }
    return total > 0.0 ? weighted / total : 0.0;
}

double decayTime(const std::vector<float>& x, double sampleRate, double from)
{
    // The window equals the step, so successive rms windows tile the signal without overlap.
    const auto window = static_cast<std::size_t>(kStep * sampleRate + 0.5);
    return decayOf(x.size(), sampleRate, from, window, [&](std::size_t begin) {
        return levelDecibels(signal_analysis::rms(x, begin, begin + window));
    });
}

double partialDecayTime(const std::vector<float>& x, double sampleRate, double frequency, double from)
{
    return decayOf(x.size(), sampleRate, from, kPartialWindow, [&](std::size_t begin) {
        return levelDecibels(signal_analysis::magnitudeAt(x, begin, kPartialWindow, sampleRate, frequency));
    });
}

} // namespace voicing
