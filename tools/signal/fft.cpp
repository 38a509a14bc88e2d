/*
 * Iterative in-place Cooley–Tukey transform: a bit-reversal permutation, then butterfly passes of
 * length 2, 4, … n. It applies no scaling, so n ones give n in bin 0.
 */
#include "tools/signal/fft.h"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>

namespace signal_analysis {

void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    // j tracks the bit reversal of i by adding 1 from the top bit down; for n = 8, i = 1, 2, 3
    // give j = 4, 2, 6.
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

} // namespace signal_analysis
