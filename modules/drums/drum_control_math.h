#pragma once
// Control arithmetic that the drum engine's noise sources and sample player share: the lowest
// sample rate they compute at, powers of two of modulation sums, and the guard that keeps what
// leaves a module finite. Parameter values and modulation sums reach these modules from presets and
// scripts unchecked (a text "nan" or "1e39" loads as it reads), so every factor made from them goes
// through here before it meets the audio.
//
// Inline and allocation-free: any thread, audio included.

#include "engine/fast_math.h"
#include "parameters/direct_setup.h"

#include <cstdint>

namespace pellavin {

// The drum types work in control blocks of sample rate / 1000 frames; a creation text whose rate
// is below 1000 Hz (0, or one that cannot be a device's) is taken as 1000 Hz, so that a control
// block is never empty and no coefficient divides by a zero rate.
inline constexpr std::uint32_t kLowestSampleRate = 1000;

inline std::uint32_t workingSampleRate(std::uint32_t rate)
{
    return rate < kLowestSampleRate ? kLowestSampleRate : rate;
}

// 2^x by fast_exp2 for a modulation sum: x that is not a number counts as 0, and x is held to
// -126 .. 127, so the factor is a finite, non-negative float whatever the sum was.
inline float octaveFactor(float x)
{
    if (!(x == x))
        return 1.0f;
    return fast_exp2(x < -126.0f ? -126.0f : (x > 127.0f ? 127.0f : x));
}

// The largest magnitude a drum module puts out or multiplies with: the "unbounded" end of its
// parameter ranges.
inline constexpr float kLargestLevel = kDirectUnbounded;

// x when it is a number within ±kLargestLevel; a value that is not a number becomes 0 and an
// infinity the largest level of its sign.
inline float finiteLevel(float x)
{
    if (!(x == x))
        return 0.0f;
    return x < -kLargestLevel ? -kLargestLevel : (x > kLargestLevel ? kLargestLevel : x);
}

} // namespace pellavin
