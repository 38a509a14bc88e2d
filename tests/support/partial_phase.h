#pragma once
// The frequency of one partial read from the slope of its phase: frames of a few periods, each
// Hann-windowed and taken at the partial's expected frequency, give a phase per frame; the
// least-squares slope of the unwrapped phases over time is the partial's distance from the
// expected frequency. It reads the partial itself, where the strongest bin of a spectrum reads a
// peak that a neighbouring resonance can pull, and it needs no more than a fraction of a second.

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace test_support {

// The frequency (Hz) of the partial near `expected` in x[from, to) at `rate`: frames of
// `periods` periods of the expected frequency (at least 256 samples), overlapping by half. 0 when
// fewer than three frames fit or the partial is silent. The partial must lie within a quarter of
// the frame's bin width of `expected` for the phase to unwrap: for 8 periods, 1/32 of `expected`.
inline double partialPhaseFrequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate,
                                    double expected, double periods = 8.0)
{
    const double twoPi = 2.0 * std::numbers::pi;
    if (to > x.size())
        to = x.size();
    std::size_t length = static_cast<std::size_t>(periods * rate / expected);
    if (length < 256)
        length = 256;
    const std::size_t hop = length / 2;
    std::vector<double> times, phases;
    double unwrapped = 0.0;
    double previous = 0.0;
    for (std::size_t start = from; start + length <= to; start += hop) {
        std::complex<double> sum = 0.0;
        for (std::size_t i = 0; i < length; ++i) {
            const double w = 0.5 - 0.5 * std::cos(twoPi * (static_cast<double>(i) + 0.5) / static_cast<double>(length));
            const double t = static_cast<double>(start + i) / rate;
            sum += w * static_cast<double>(x[start + i]) * std::polar(1.0, -twoPi * expected * t);
        }
        if (std::abs(sum) < 1e-30)
            return 0.0;
        const double phase = std::arg(sum);
        if (phases.empty()) {
            unwrapped = phase;
        } else {
            double step = phase - previous;
            step -= twoPi * std::round(step / twoPi);
            unwrapped += step;
        }
        previous = phase;
        times.push_back((static_cast<double>(start) + 0.5 * static_cast<double>(length)) / rate);
        phases.push_back(unwrapped);
    }
    const std::size_t n = times.size();
    if (n < 3)
        return 0.0;
    double st = 0.0, sp = 0.0, stt = 0.0, stp = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        st += times[k];
        sp += phases[k];
        stt += times[k] * times[k];
        stp += times[k] * phases[k];
    }
    const double count = static_cast<double>(n);
    const double slope = (count * stp - st * sp) / (count * stt - st * st);
    return expected + slope / twoPi;
}

// The frequency (Hz) of the period near 1/`expected` in x[from, to): the lag within 10 % of the
// expected period where the normalised autocorrelation peaks, placed between samples by a
// parabola. A cross-check of the partial's frequency that any waveform with one strong period
// passes, where rising zero crossings miscount a wave with several crossings a period.
inline double autocorrelationFrequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate,
                                       double expected)
{
    if (to > x.size())
        to = x.size();
    const double period = rate / expected;
    const std::size_t low = static_cast<std::size_t>(0.9 * period);
    const std::size_t high = static_cast<std::size_t>(1.1 * period) + 2;
    if (low < 2 || from + high + 16 >= to)
        return 0.0;
    // Lags up to high + 1 are read, so the span stops that far before the end.
    const std::size_t span = to - from - high - 1;
    const auto correlation = [&](std::size_t lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = from; i < from + span; ++i) {
            const double a = x[i];
            const double b = x[i + lag];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    };
    std::vector<double> r(high + 2, 0.0);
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

} // namespace test_support
