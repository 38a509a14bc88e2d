#pragma once
// Shared pieces of the brass tests: a harness over a fresh module, a note played through the
// pitch, velocity and gate inputs, and a pitch estimate of a rendered signal (levels and cents come
// from tests/support).

#include "tests/support/signals.h"
#include "tests/support/module_harness.h"

#include "modules/brass/brass.h"
#include "platform/random.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace brass_test {

inline module_record* make(int rate = 44100)
{
    return create_brass((std::to_string(rate) + " 1 horn").c_str());
}

inline brass::BrassState& state(ModuleHarness& h)
{
    return brass::state_of(h.record());
}

inline double noteFrequency(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Ports counted from 1, as the harness counts them.
enum Input { kPitch = 1, kVelocity = 2, kGate = 3, kVibrato = 4, kSelector = 5, kBreath = 6, kFlowOffset = 7 };

// Renders `blocks` blocks of output 1 with the gate at `gate` and the pitch and velocity inputs
// set for `note`.
inline std::vector<float> play(ModuleHarness& h, int note, float velocity, float gate, int blocks)
{
    h.setIn(kPitch, static_cast<float>(note - 60) / 12.0f);
    h.setIn(kVelocity, velocity);
    h.setIn(kGate, gate);
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        h.process();
        out.insert(out.end(), h.out(1).begin(), h.out(1).end());
    }
    return out;
}

// Frequency of the strongest partial below 5 kHz in `length` (a power of two) samples from
// `begin`, Hann-windowed, refined by a parabola through the log magnitudes around the peak.
inline double strongestPartial(const std::vector<float>& x, std::size_t begin, std::size_t length, double rate)
{
    std::vector<float> frame(length);
    for (std::size_t i = 0; i < length; ++i)
        frame[i] = static_cast<float>(x[begin + i] * test_support::symmetricHann(i, length));
    const std::vector<double> mag = test_support::magnitudes(frame, length);
    const auto top = static_cast<std::size_t>(5000.0 * length / rate);
    const std::size_t best = test_support::strongestBin(mag, 2, top - 1);
    return test_support::interpolatedBin(mag, best) * rate / static_cast<double>(length);
}

// The fundamental of a steady note in x[begin, begin + length) (length a power of two): the period
// from the autocorrelation (the shortest lag whose peak comes within 10 % of the highest, searched
// from two octaves above `expected` to two octaves below it, so that a note sounding a lower mode
// is seen as such), refined by the spectrum: the Hann-windowed peak within 6 % of that frequency,
// interpolated by a parabola through the log magnitudes. 0 when the signal has no period.
inline double fundamental(const std::vector<float>& x, std::size_t begin, std::size_t length, double rate,
                          double expected)
{
    const auto lowest = static_cast<std::size_t>(std::max(2.0, rate / (4 * expected)));
    const auto highest = std::min(static_cast<std::size_t>(4 * rate / expected), length / 2);
    std::vector<double> r(highest + 2, 0.0);
    for (std::size_t lag = lowest - 1; lag <= highest + 1; ++lag) {
        double sum = 0;
        for (std::size_t i = 0; i + lag < length; ++i)
            sum += static_cast<double>(x[begin + i]) * x[begin + i + lag];
        r[lag] = sum / static_cast<double>(length - lag);
    }
    double top = 0;
    for (std::size_t lag = lowest; lag <= highest; ++lag)
        top = std::max(top, r[lag]);
    if (!(top > 0))
        return 0;
    std::size_t period = 0;
    for (std::size_t lag = lowest; lag <= highest && period == 0; ++lag)
        if (r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1] && r[lag] >= 0.9 * top)
            period = lag;
    if (period == 0)
        return 0;
    const double coarse = rate / static_cast<double>(period);
    std::vector<float> frame(length);
    for (std::size_t i = 0; i < length; ++i)
        frame[i] = static_cast<float>(x[begin + i] * test_support::symmetricHann(i, length));
    const std::vector<double> mag = test_support::magnitudes(frame, length);
    const auto bin = [&](double hz) { return static_cast<std::size_t>(hz * static_cast<double>(length) / rate); };
    const std::size_t best = test_support::strongestBin(mag, std::max<std::size_t>(bin(coarse * 0.94), 1), bin(coarse * 1.06) + 1);
    return test_support::interpolatedBin(mag, best) * rate / static_cast<double>(length);
}

using test_support::cents;
using test_support::rms;

}  // namespace brass_test
