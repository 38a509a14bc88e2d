#pragma once
// The fine tuning of the effects that set a pitch (comb filter, pitch shifter): a panel value of 0..127,
// 64 for no change, on a power curve out to three semitones either way; and back to the panel.

#include <cmath>

namespace analog {

// The panel value (0..127) in octaves.
inline float fineTuneOctaves(float v)
{
    const double d = v >= 64.0f ? (v - 64.0f) * 0.036375 : (64.0f - v) * 0.036375;
    const double octaves = std::pow(d, 1.3) * 0.08333333333333333;
    return static_cast<float>(v >= 64.0f ? octaves : -octaves);
}

// The panel value of a fine tuning in octaves, before it is rounded.
inline float fineTunePanelValue(float octaves)
{
    return octaves >= 0.0f ? 64.4f + std::pow(12.0f * octaves, 0.7692f) * 27.491407f
                           : 64.4f - std::pow(-12.0f * octaves, 0.7692f) * 27.491407f;
}

} // namespace analog
