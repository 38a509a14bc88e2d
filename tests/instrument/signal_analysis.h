#pragma once
// Measurements of rendered audio for the instrument's tests and benchmarks: levels, the frequency of
// a partial near an expected one, and the spectral centroid. Plain functions over sample ranges;
// any thread.

#include <cstddef>
#include <vector>

namespace instrument_test {

// Root mean square and largest magnitude of x[begin, end) (end is clamped to the size).
double rms(const std::vector<float>& x, std::size_t begin, std::size_t end);
double peak(const std::vector<float>& x, std::size_t begin, std::size_t end);

// 20·log10(level); -400 for silence.
double decibels(double level);

// How far frequency lies from reference, in cents.
double cents(double frequency, double reference);

// The frequency in Hz of the strongest partial of x[begin, begin + length) within searchCents of
// expected: the maximum of the Hann-windowed spectrum, found on a grid of 0.5 cent and refined to
// 0.01 cent.
double partialNear(const std::vector<float>& x, std::size_t begin, std::size_t length, double sampleRate,
                   double expected, double searchCents = 50.0);

// Magnitude of the Hann-windowed spectrum of x[begin, begin + length) at frequency (Hz), scaled so
// that a sine of amplitude A reads A.
double magnitudeAt(const std::vector<float>& x, std::size_t begin, std::size_t length, double sampleRate,
                   double frequency);

// Magnitudes of the Hann-windowed spectrum of x[begin, begin + length), zero-padded to size (a power of
// two, at least the length), bins 0 .. size / 2 at sampleRate / size Hz apart; scaled like magnitudeAt.
std::vector<double> magnitudeSpectrum(const std::vector<float>& x, std::size_t begin, std::size_t length,
                                      std::size_t size);

// Spectral centroid in Hz of x[begin, begin + length) (length rounded down to a power of two):
// the magnitude-weighted mean frequency of a Hann-windowed spectrum.
double spectralCentroid(const std::vector<float>& x, std::size_t begin, std::size_t length, double sampleRate);

} // namespace instrument_test
