#pragma once
// Phase delays of small filters at one frequency, in samples: what a filter inside a wave-guide or
// string loop adds to the loop's length at the note it is tuned to. A loop sounds at its note when
// its delay line is shortened by the phase delay of the filters it contains, taken at the
// fundamental. Inline, allocation-free, any thread.

#include <cmath>
#include <complex>

namespace dsp {

// The phase delay at omega (radians per sample, above 0) of H(z) = (b0 + b1·z⁻¹) / (1 + a1·z⁻¹),
// measured against its phase at 0 Hz (so a section whose gain at 0 Hz is negative counts from π):
// −arg(H(e^{jω}) / H(1)) / ω.
inline double firstOrderPhaseDelay(double b0, double b1, double a1, double omega)
{
    const std::complex<double> z1 = std::polar(1.0, -omega);
    const std::complex<double> h = (b0 + b1 * z1) / (1.0 + a1 * z1);
    const double atZero = (b0 + b1) / (1.0 + a1);
    const double phase = std::arg(atZero < 0.0 ? -h : h);
    return -phase / omega;
}

// The phase delay at omega (radians per sample, above 0) of the biquad
// H(z) = (b0 + b1·z⁻¹ + b2·z⁻²) / (1 + a1·z⁻¹ + a2·z⁻²): −arg(H(e^{jω})) / ω.
inline double biquadPhaseDelay(double b0, double b1, double b2, double a1, double a2, double omega)
{
    const std::complex<double> z1 = std::polar(1.0, -omega);
    const std::complex<double> h = (b0 + (b1 + b2 * z1) * z1) / (1.0 + (a1 + a2 * z1) * z1);
    return -std::arg(h) / omega;
}

} // namespace dsp
