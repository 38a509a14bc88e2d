#pragma once
// The tangent that prewarps a first-order section's corner, tan(angle) with the angle held at
// 0.45π: past a quarter turn the tangent turns negative and the section's pole leaves the unit
// circle, so a corner that a low sample rate puts near or above half the rate sounds at 0.45 of
// the rate instead, as the second-order sections hold their ω at 0.9π. Inline, allocation-free,
// any thread.

#include "engine/dsp/constants.h"

#include <algorithm>
#include <cmath>

namespace dsp {

inline float heldPrewarpTangent(float angle)
{
    return std::tan(std::min(angle, 0.5f * kHighestOmegaF));
}

} // namespace dsp
