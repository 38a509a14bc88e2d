#pragma once
// A radix-2 FFT for measuring spectra of rendered audio (the voicing tool, the tests). Any thread.

#include <complex>
#include <vector>

namespace signal_analysis {

// In-place radix-2 transform; the size is a power of two.
void fft(std::vector<std::complex<double>>& a);

} // namespace signal_analysis
