#pragma once
// The two-pole resonator that the resonant filters share (lowpass2, bandpass2, sbandpass2 and the
// modulated vlowpass2, vhighpass2, vlowpass4, vbandpass2): its coefficient design, the glides of
// its frequency and damping, and the update countdown that steps them every 12th sample.
//
// omega is the angular frequency per sample (2π·f / sample rate) and d the damping (0 < d ≤ 1;
// small d rings long). The poles lie at radius exp(-d·omega) < 1 for any omega > 0 and d > 0,
// which is why every value taken from outside goes through the limits below first.
//
// Inline and allocation-free: audio thread, or the control thread while the module is not
// processing.

#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"

#include <cmath>
#include <cstdint>

namespace two_pole {

// 2π and its inverse, the anti-denormal offset added to recursive outputs and the ceiling 0.9π (the
// highest frequency the band-pass and the modulated filters let a resonance reach) come from
// engine/dsp/constants.h.

// A glide of frequency or damping takes 100 update samples.
constexpr std::int32_t kGlideLength = 100;
// The countdown restarts at 10 and is tested before it falls: every 12th sample updates.
constexpr std::int32_t kUpdateRestart = 10;

// Damping from a resonance r of an init line (r = 0 gives 0.99012, r = 50 gives 0.00011980).
inline float dampingFromInitResonance(float r)
{
    return ((0.001f - r) * 0.02f + 1.0f) * 0.99f + 0.0001f;
}

// Damping from a panel value v (0 gives 0.9901, 127 gives 0.0001).
inline float dampingFromMidi(float v)
{
    const float k = 1.0f - 0.007874016f * v;
    return k * k * 0.99f + 0.0001f;
}

// The panel value of a damping, the inverse of dampingFromMidi before truncation.
inline double midiFromDamping(float d)
{
    const float above = d - 0.0001f;  // in float: the lowest damping gives exactly 0
    if (!(above >= 0.0f))
        return 0.0;
    return (1.0 - std::sqrt(static_cast<double>(above) * 1.010101)) * 127.0;
}

// A damping from outside (init line, text, event) kept where the design stays stable and its
// square root real: 0.0001 .. 1; a value that is not a number takes the lowest.
inline float limitDamping(float d)
{
    if (!(d > 0.0001f))
        return 0.0001f;
    return d < 1.0f ? d : 1.0f;
}

// A frequency from outside kept at 0 .. π radians per sample (above π the filters alias, and a
// value that is not a number would poison the recursion): a value that is not a number gives 0.
inline float limitOmega(float omega)
{
    if (!(omega > 0.0f))
        return 0.0f;
    return omega < dsp::kPiF ? omega : dsp::kPiF;
}

// A panel value kept at 0 .. 127; a value that is not a number gives 0.
inline float limitMidi(float v)
{
    if (!(v > 0.0f))
        return 0.0f;
    return v < 127.0f ? v : 127.0f;
}

struct Coefficients {
    float g = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

// The low-pass has unity gain at 0 Hz; the band-pass gain is e·sin(s).
inline Coefficients design(float omega, float d, bool bandPass)
{
    const float e = std::exp(-d * omega);
    const float s = omega * std::sqrt(1.0f - d * d);
    Coefficients c;
    c.a1 = -2.0f * e * std::cos(s);
    c.a2 = std::exp(-2.0f * d * omega);
    c.g = bandPass ? e * std::cos(dsp::kHalfPiF - s) : 1.0f + c.a1 + c.a2;
    return c;
}

// Starts a glide to a new target (a target equal to the current value stops a running glide).
inline void glideTo(LinearRamp& glide, float target)
{
    glide.length = kGlideLength;
    glide.setTarget(target);
}

// One update step of a glide; true when it moved.
inline bool stepGlide(LinearRamp& glide)
{
    if (!glide.isRamping())
        return false;
    glide.advance();
    return true;
}

// True on an update sample; counts the countdown down otherwise.
inline bool updateDue(std::int32_t& countdown)
{
    if (countdown < 0) {
        countdown = kUpdateRestart;
        return true;
    }
    --countdown;
    return false;
}

} // namespace two_pole
