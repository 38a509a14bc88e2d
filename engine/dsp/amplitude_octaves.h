#pragma once
// An amplitude given in octaves (a gain of 2^octaves) by a depth that has no range of its own times
// a key, a velocity or a modulation input: the octaves asked for are held to the widest swing a level
// can take, and octaves that are no number (a depth of ±inf times 0) stand for no swing. Inside that
// swing the value is left exactly as it is. Inline, allocation-free, any thread.

#include "engine/dsp/constants.h"

#include <algorithm>
#include <cmath>

namespace dsp {

inline float heldAmplitudeOctaves(float octaves)
{
    if (std::isnan(octaves))
        return 0.0f;
    return std::clamp(octaves, -kLargestAmplitudeOctavesF, kLargestAmplitudeOctavesF);
}

} // namespace dsp
