#pragma once
// Two independent measures of the pitch of a tone, for pitch tables: the slope of the fundamental
// partial's phase over successive windows, and the period as the lag of the strongest normalised
// self-similarity. The phase slope reads a freely decaying partial exactly (a window moved by h
// samples multiplies a decaying partial's transform by its pole to the h-th power, whatever the
// window and the decay); the normalised correlation is blind to the decay as well. Plain functions;
// any thread.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

namespace test_support {

// The frequency of the partial near `guess` Hz in x, from the phase of its Hann-windowed transform
// at `guess` over `count` windows of `window` samples, `hop` samples apart from `from`: the slope of
// a straight line through the unwrapped phases, added to the guess. The partial must lie within
// rate / (2·hop) of the guess. NaN when the windows leave x or a window holds nothing.
inline double phaseSlopeFrequency(const std::vector<float>& x, std::size_t from, std::size_t window, std::size_t hop,
                                  int count, double guess, double rate)
{
    if (count < 2 || window < 2 || from + (count - 1) * hop + window > x.size())
        return std::nan("");
    const double step = 2.0 * std::numbers::pi * guess / rate;
    std::vector<double> phases;
    double previous = 0.0;
    for (int k = 0; k < count; ++k) {
        const std::size_t start = from + static_cast<std::size_t>(k) * hop;
        std::complex<double> sum = 0.0;
        for (std::size_t n = 0; n < window; ++n) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(window));
            // Demodulated against absolute time, so that a partial at the guess keeps its phase.
            sum += w * static_cast<double>(x[start + n]) * std::polar(1.0, -step * static_cast<double>(start + n));
        }
        if (!(std::abs(sum) > 0.0))
            return std::nan("");
        double phase = std::arg(sum);
        if (k > 0) {
            while (phase - previous > std::numbers::pi)
                phase -= 2.0 * std::numbers::pi;
            while (phase - previous < -std::numbers::pi)
                phase += 2.0 * std::numbers::pi;
        }
        previous = phase;
        phases.push_back(phase);
    }
    double st = 0.0, sp = 0.0, stt = 0.0, stp = 0.0;
    for (int k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) * static_cast<double>(hop) / rate;
        st += t;
        sp += phases[static_cast<std::size_t>(k)];
        stt += t * t;
        stp += t * phases[static_cast<std::size_t>(k)];
    }
    const double slope = (count * stp - st * sp) / (count * stt - st * st);
    return guess + slope / (2.0 * std::numbers::pi);
}

// The frequency whose period, near rate / guess (between 0.8 and 1.25 of it), gives the largest
// normalised correlation of x[from, from + span) with itself shifted by the period; the peak
// interpolated by a parabola through its neighbouring lags. NaN when x is too short.
inline double periodFrequency(const std::vector<float>& x, std::size_t from, std::size_t span, double guess, double rate)
{
    const double period = rate / guess;
    const auto low = static_cast<std::size_t>(std::floor(0.8 * period));
    const auto high = static_cast<std::size_t>(std::ceil(1.25 * period)) + 1;
    if (low < 2 || from + span + high + 1 > x.size())
        return std::nan("");
    const auto correlation = [&](std::size_t lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t n = from; n < from + span; ++n) {
            const double a = x[n];
            const double b = x[n + lag];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : -2.0;
    };
    std::vector<double> r(high + 2, -2.0);
    std::size_t best = low;
    for (std::size_t lag = low - 1; lag <= high + 1; ++lag) {
        r[lag] = correlation(lag);
        if (lag >= low && lag <= high && r[lag] > r[best])
            best = lag;
    }
    const double a = r[best - 1], b = r[best], c = r[best + 1];
    const double denominator = a - 2.0 * b + c;
    const double shift = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    return rate / (static_cast<double>(best) + shift);
}

// A close pair of partials near `guess` Hz in x, such as the two resonances into which a coupling
// splits a partial: the windowed transforms at the guess over `count` windows `hop` samples apart
// follow X[k+2] = a1 X[k+1] + a2 X[k] exactly for two freely decaying partials (each window moved
// by hop multiplies a partial's transform by its pole to the hop-th power), so a least-squares fit
// of a1 and a2 and the roots of z^2 - a1 z - a2 give the two poles, however close the pair and
// however they beat. The members must lie within rate / (2·hop) of the guess. `pair` receives
// their frequencies (Hz) and amplitudes in the first window, the lower first; false when the fit
// reads nothing.
struct PartialPair {
    double lower = 0.0;
    double upper = 0.0;
    double lowerLevel = 0.0;
    double upperLevel = 0.0;

    // The pair's centre weighted by the members' amplitudes: the midpoint of a pair of like
    // strength, and the stronger member where the other is faint.
    double centre() const { return (lower * lowerLevel + upper * upperLevel) / (lowerLevel + upperLevel); }
};

inline bool phasePairFrequencies(const std::vector<float>& x, std::size_t from, std::size_t window, std::size_t hop,
                                 int count, double guess, double rate, PartialPair& pair)
{
    using C = std::complex<double>;
    if (count < 6 || window < 2 || from + (count - 1) * hop + window > x.size())
        return false;
    const double step = 2.0 * std::numbers::pi * guess / rate;
    std::vector<C> X;
    for (int k = 0; k < count; ++k) {
        const std::size_t start = from + static_cast<std::size_t>(k) * hop;
        C sum = 0.0;
        for (std::size_t n = 0; n < window; ++n) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(window));
            sum += w * static_cast<double>(x[start + n]) * std::polar(1.0, -step * static_cast<double>(start + n));
        }
        X.push_back(sum);
    }
    // Normal equations of min sum |X[k+2] - a1 X[k+1] - a2 X[k]|^2.
    C r11 = 0.0, r12 = 0.0, r22 = 0.0, y1 = 0.0, y2 = 0.0;
    for (int k = 0; k + 2 < count; ++k) {
        const C u = X[static_cast<std::size_t>(k + 1)], v = X[static_cast<std::size_t>(k)], t = X[static_cast<std::size_t>(k + 2)];
        r11 += std::conj(u) * u;
        r12 += std::conj(u) * v;
        r22 += std::conj(v) * v;
        y1 += std::conj(u) * t;
        y2 += std::conj(v) * t;
    }
    const C det = r11 * r22 - r12 * std::conj(r12);
    if (!(std::abs(det) > 0.0))
        return false;
    const C a1 = (y1 * r22 - r12 * y2) / det;
    const C a2 = (r11 * y2 - std::conj(r12) * y1) / det;
    const C root = std::sqrt(a1 * a1 + 4.0 * a2);
    const C z1 = 0.5 * (a1 + root), z2 = 0.5 * (a1 - root);
    const double scale = rate / (2.0 * std::numbers::pi * static_cast<double>(hop));
    double f1 = guess + std::arg(z1) * scale, f2 = guess + std::arg(z2) * scale;
    // The members' amplitudes in the first window: X[0] = c1 + c2, X[1] = c1 z1 + c2 z2.
    if (!(std::abs(z1 - z2) > 0.0))
        return false;
    const C c1 = (X[1] - z2 * X[0]) / (z1 - z2);
    const C c2 = X[0] - c1;
    double m1 = std::abs(c1), m2 = std::abs(c2);
    if (f1 > f2) {
        std::swap(f1, f2);
        std::swap(m1, m2);
    }
    pair.lower = f1;
    pair.upper = f2;
    pair.lowerLevel = m1;
    pair.upperLevel = m2;
    return std::isfinite(f1) && std::isfinite(f2) && m1 + m2 > 0.0 && std::isfinite(m1 + m2);
}

// The two measures over a span x[from, to) (to clamped to the size), for tables that give a span and
// the expected frequency: the phase slope over windows of `periods` periods of `expected` (at least
// 256 samples) overlapping by half, and the period over the whole span. 0 where the measure reads
// nothing (fewer than three windows, a silent partial, a span too short).
inline double partialPhaseFrequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate,
                                    double expected, double periods = 8.0)
{
    to = to < x.size() ? to : x.size();
    const std::size_t window = std::max<std::size_t>(256, static_cast<std::size_t>(periods * rate / expected));
    const std::size_t hop = window / 2;
    if (to < from + window)
        return 0.0;
    const int count = static_cast<int>((to - from - window) / hop + 1);
    if (count < 3)
        return 0.0;
    const double found = phaseSlopeFrequency(x, from, window, hop, count, expected, rate);
    return std::isnan(found) ? 0.0 : found;
}

inline double autocorrelationFrequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate,
                                       double expected)
{
    to = to < x.size() ? to : x.size();
    // The correlation reads lags up to 1.25 periods and one sample more past the span.
    const std::size_t reach = static_cast<std::size_t>(std::ceil(1.25 * rate / expected)) + 2;
    if (to < from + reach + 16)
        return 0.0;
    const double found = periodFrequency(x, from, to - from - reach, expected, rate);
    return std::isnan(found) ? 0.0 : found;
}

} // namespace test_support
