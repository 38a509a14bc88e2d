#pragma once
// Shared pieces of the brass tests: a harness over a fresh module, a note played through the
// pitch, velocity and gate inputs, and a pitch estimate of a rendered signal (levels and cents come
// from tests/support).

#include "tests/support/signals.h"
#include "tests/support/module_harness.h"

#include "modules/brass/brass.h"
#include "platform/random.h"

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

using test_support::cents;
using test_support::rms;

}  // namespace brass_test
