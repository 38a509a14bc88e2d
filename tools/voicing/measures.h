#pragma once
// What the voicing is measured by, for tw_voicing and the instrument's tests alike: the levels of a
// note's harmonics, the decay time of the whole note or of one partial, and a table's mean distance
// to another. Plain functions over mono renders; any thread.

#include <cstddef>
#include <vector>

namespace voicing {

// Levels (dBFS, -400 for silence) of harmonics 1 .. count of f0 over x[begin, begin + length): each
// the largest bin of the Hann-windowed spectrum, zero-padded to at least 65536 samples, within 3 % of
// its exact multiple of f0 (0 where that lies at or above the Nyquist frequency).
std::vector<double> harmonicLevels(const std::vector<float>& x, std::size_t begin, std::size_t length,
                                   double sampleRate, double f0, int count);

// The levels relative to the largest of them (dB; the strongest reads 0).
std::vector<double> relativeToStrongest(const std::vector<double>& levels);

// The mean of |a[i] - b[i]| over the shorter of the two tables (dB).
double meanDistance(const std::vector<double>& a, const std::vector<double>& b);

// Levels in dB summed as powers: 10·log10(Σ 10^(level/10)).
double powerSum(const std::vector<double>& levels);

// Spectral centroid (Hz) of x[begin, begin + length): the magnitude-weighted mean frequency of its
// Hann-windowed spectrum, zero-padded to the next power of two, so that any stretch of time is read
// whole.
double centroidOver(const std::vector<float>& x, std::size_t begin, std::size_t length, double sampleRate);

// Seconds to -60 dB of a straight line fitted to a level curve from `from` (s) on, up to where the
// curve has fallen 50 dB below its first point or below -120 dBFS; 0 when fewer than ten points
// remain (the sound is gone), infinity when the line does not fall.
// decayTime reads the whole signal (the rms of 50 ms steps); partialDecayTime one partial (its
// magnitude at frequency over 8192-sample Hann windows, 50 ms apart), so that harmonics a few Hz
// apart in the bass are told from one another.
double decayTime(const std::vector<float>& x, double sampleRate, double from = 0.5);
double partialDecayTime(const std::vector<float>& x, double sampleRate, double frequency, double from = 0.5);

} // namespace voicing
