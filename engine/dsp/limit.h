#pragma once
// x held to [low, high]; a value that is not a number gives `low`. The class modules pass their
// parameter values and modulation sums through it, so that a parameter set to NaN or an infinity
// never reaches the audio as one. Inline; any thread, audio included.

#include <cmath>

inline float limit_or_low(float x, float low, float high)
{
    if (!(x > low))
        return low;
    return x > high ? high : x;
}

namespace dsp {

// x when it is a finite number, else `fallback` (for NaN and both infinities).
inline float finite_or(float x, float fallback)
{
    return std::isfinite(x) ? x : fallback;
}

inline double finite_or(double x, double fallback)
{
    return std::isfinite(x) ? x : fallback;
}

} // namespace dsp
