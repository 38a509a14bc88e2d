#pragma once
// A radix-2 FFT for the filter and oversampler tests: magnitudes of a real signal's bins.

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace dsp_test {

// Magnitudes of bins 0 .. n/2 of x (zero-padded or cut to n, a power of two), unwindowed.
inline std::vector<double> magnitudes(const std::vector<float>& x, std::size_t n)
{
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n && i < x.size(); ++i)
        a[i] = x[i];
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2.0 * M_PI / static_cast<double>(length);
        const std::complex<double> w(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += length) {
            std::complex<double> wk(1.0, 0.0);
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + length / 2] * wk;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                wk *= w;
            }
        }
    }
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
