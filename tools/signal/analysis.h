#pragma once
// Measurements of rendered audio for the voicing tool and the tests: levels, decibels and cents, the
// amplitude and frequency of a partial near an expected one, spectra and the spectral centroid. Plain
// functions over sample ranges; any thread.

#include <cstddef>
#include <vector>

namespace signal_analysis {

// Root mean square (the squares summed in double, in order) and largest magnitude of x[begin, end)
// (end is clamped to the size); 0 for an empty range.
double rms(const std::vector<float>& x, std::size_t begin, std::size_t end);
double peak(const std::vector<float>& x, std::size_t begin, std::size_t end);

// 20·log10(ratio): -inf for 0, NaN for NaN, as the logarithm has it.
double decibels(double ratio);

// 20·log10(level) of a level that can be silence: -400 for anything not above 0 (NaN too), so that a
// printed table or a difference of levels stays finite.
double levelDecibels(double level);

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

} // namespace signal_analysis
