#pragma once
// A radix-2 FFT for the tests that measure spectra (filters, oversamplers, rendered instruments).

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

namespace dsp_test {

// In-place radix-2 transform; the size is a power of two.
inline void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t start = 0; start < n; start += length) {
            std::complex<double> w(1.0, 0.0);
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> u = a[start + k];
                const std::complex<double> v = a[start + k + length / 2] * w;
                a[start + k] = u + v;
                a[start + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Magnitudes of bins 0 .. n/2 of x (zero-padded or cut to n, a power of two), unwindowed.
inline std::vector<double> magnitudes(const std::vector<float>& x, std::size_t n)
{
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n && i < x.size(); ++i)
        a[i] = x[i];
    fft(a);
    std::vector<double> result(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k)
        result[k] = std::abs(a[k]);
    return result;
}

inline double decibels(double magnitude)
{
    return 20.0 * std::log10(magnitude);
}

} // namespace dsp_test
