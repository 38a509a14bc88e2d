/*
 * Computes spectra and single-frequency magnitudes for the test measurements. magnitudes pads or
 * cuts samples before an FFT and keeps the half-spectrum, while hannSpectrum windows a slice
 * first. strongestBin and interpolatedBin then find a peak in a magnitude list. dftMagnitude and
 * goertzelMagnitude measure one frequency directly, without a full transform. No state is shared;
 * the functions only call fft and the Hann window helpers.
 */
#include "tests/support/signals.h"

namespace test_support {

std::vector<double> magnitudes(const std::vector<std::complex<double>>& bins)
{
    // Only bins 0 .. size/2 are kept, since for real input the upper half mirrors the lower: 1024
    // bins give 513 magnitudes.
    std::vector<double> result(bins.size() / 2 + 1);
    for (std::size_t k = 0; k < result.size(); ++k)
        result[k] = std::abs(bins[k]);
    return result;
}

std::vector<double> magnitudes(const std::vector<float>& x, std::size_t n)
{
    std::vector<std::complex<double>> a(n);
    // The loop stops at the shorter of n and x, so a short x leaves trailing zeros as padding and
    // a long one is cut at n.
    for (std::size_t i = 0; i < n && i < x.size(); ++i)
        a[i] = x[i];
    fft(a);
    return magnitudes(a);
}

std::vector<std::complex<double>> hannSpectrum(const std::vector<float>& x, std::size_t from, std::size_t n)
{
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n && from + i < x.size(); ++i)
        a[i] = periodicHann(i, n) * x[from + i];
    fft(a);
    return a;
}

std::size_t strongestBin(const std::vector<double>& magnitudes, std::size_t first, std::size_t last)
{
    std::size_t best = first;
    // Only a strictly larger magnitude replaces best, so ties keep the earlier bin.
    for (std::size_t k = first + 1; k <= last; ++k)
        if (magnitudes[k] > magnitudes[best])
            best = k;
    return best;
}

double interpolatedBin(const std::vector<double>& magnitudes, std::size_t bin)
{
    // The 1e-30 keeps the logarithm finite when a magnitude is 0. The bin needs a neighbour on
    // each side: bin >= 1 and bin + 1 < size.
    const double left = std::log(magnitudes[bin - 1] + 1e-30);
    const double centre = std::log(magnitudes[bin] + 1e-30);
    const double right = std::log(magnitudes[bin + 1] + 1e-30);
    // When the centre is at least as large as both neighbours, the shift lies in [-0.5, 0.5].
    // Equal neighbours give a shift of 0.
    const double shift = 0.5 * (left - right) / (left - 2.0 * centre + right);
    return static_cast<double>(bin) + shift;
}

double dftMagnitude(const std::vector<float>& x, double hz, double rate)
{
    const double step = 2.0 * std::numbers::pi * hz / rate;
    const double stepRe = std::cos(step);
    const double stepIm = std::sin(step);
    double re = 0.0;
    double im = 0.0;
    double oscRe = 1.0;
    double oscIm = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = periodicHann(i, x.size()) * x[i];
        re += v * oscRe;
        im += v * oscIm;
        // Advances the oscillator by one step through a complex multiplication by (cos step, sin
        // step).
        const double nextRe = oscRe * stepRe - oscIm * stepIm;
        oscIm = oscRe * stepIm + oscIm * stepRe;
        oscRe = nextRe;
        // Rounding lets the oscillator's length drift from 1, and renormalising every 1024 samples
        // pulls it back.
        if (i % 1024 == 1023) {
            const double length = std::hypot(oscRe, oscIm);
            oscRe /= length;
            oscIm /= length;
        }
    }
    return std::hypot(re, im);
}

double goertzelMagnitude(const std::vector<float>& x, std::size_t from, std::size_t count, double hz, double rate)
{
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s = x[from + i] * symmetricHann(i, count) + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Squared magnitude from the last two states; fabs absorbs a small negative that rounding can
    // leave.
    return std::sqrt(std::fabs(s1 * s1 + s2 * s2 - c * s1 * s2));
}

} // namespace test_support
