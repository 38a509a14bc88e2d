#pragma once
// Coefficient sets of the equalisers' shelves and peaks (the RBJ cookbook forms and the bilinear
// first-order shelves), and how an equaliser hands a set to one of its RampedBiquad sections. The
// denominator stays unnormalised: the section divides by a0 at every tick.
//
// Inline and allocation-free: audio thread (a live change recomputes there) or control thread.

#include "engine/dsp/ramped_biquad.h"

#include <cstdint>

struct BiquadCoefficients {
    float b0;
    float b1;
    float b2;
    float a0;
    float a1;
    float a2;
};

// 2π · 0.49: the highest angle the equalisers' shelves and peaks take. Above half the sample rate
// the sine turns negative and the cookbook sections turn unstable; the limit only binds at rates
// below about 41 kHz.
inline constexpr float kHighestShelfOmega = 3.0787608f;

// Second-order low shelf of gain A² (A = amplitude root), c = cos ω and slope term β.
inline BiquadCoefficients lowShelf(float a, float c, float beta)
{
    return {a * ((a + 1.0f) - (a - 1.0f) * c + beta), 2.0f * a * ((a - 1.0f) - (a + 1.0f) * c),
            a * ((a + 1.0f) - (a - 1.0f) * c - beta), (a + 1.0f) + (a - 1.0f) * c + beta,
            -2.0f * ((a - 1.0f) + (a + 1.0f) * c),   (a + 1.0f) + (a - 1.0f) * c - beta};
}

// Second-order high shelf of gain A² at Nyquist.
inline BiquadCoefficients highShelf(float a, float c, float beta)
{
    return {a * ((a + 1.0f) + (a - 1.0f) * c + beta), -2.0f * a * ((a - 1.0f) + (a + 1.0f) * c),
            a * ((a + 1.0f) + (a - 1.0f) * c - beta), (a + 1.0f) - (a - 1.0f) * c + beta,
            2.0f * ((a - 1.0f) - (a + 1.0f) * c),    (a + 1.0f) - (a - 1.0f) * c - beta};
}

// Peak of gain A² at its centre: α = sin ω / (2Q).
inline BiquadCoefficients peak(float alpha, float a, float c)
{
    return {1.0f + alpha * a, -2.0f * c, 1.0f - alpha * a, 1.0f + alpha / a, -2.0f * c, 1.0f - alpha / a};
}

// First-order low shelf, gain A² at 0 Hz and 1 at Nyquist, with T the warped corner.
inline BiquadCoefficients firstOrderLowShelf(float a, float t)
{
    return {1.0f + a * t, a * t - 1.0f, 0.0f, 1.0f + t / a, t / a - 1.0f, 0.0f};
}

// First-order high shelf, gain 1 at 0 Hz and G at Nyquist (A = √G).
inline BiquadCoefficients firstOrderHighShelf(float g, float a, float t)
{
    return {g + a * t, a * t - g, 0.0f, a * t + 1.0f, a * t - 1.0f, 0.0f};
}

// Every coefficient of the section glides over `length` ticks from now on.
inline void setRampLength(RampedBiquad& section, std::int32_t length)
{
    for (LinearRamp& ramp : section.ramps)
        ramp.length = length;
}

// The six coefficients become the section's targets (glide by its ramp lengths).
inline void setTargets(RampedBiquad& section, const BiquadCoefficients& k)
{
    const float values[6] = {k.b0, k.b1, k.b2, k.a0, k.a1, k.a2};
    for (int i = 0; i < 6; ++i)
        section.ramps[i].setTarget(values[i]);
}

// A first-order section: b0, b1, a0 and a1 become targets, b2 and a2 stand on 0 at once.
inline void setFirstOrderTargets(RampedBiquad& section, const BiquadCoefficients& k)
{
    section.ramps[RampedBiquad::kB0].setTarget(k.b0);
    section.ramps[RampedBiquad::kB1].setTarget(k.b1);
    section.ramps[RampedBiquad::kB2].jumpTo(0.0f);
    section.ramps[RampedBiquad::kA0].setTarget(k.a0);
    section.ramps[RampedBiquad::kA1].setTarget(k.a1);
    section.ramps[RampedBiquad::kA2].jumpTo(0.0f);
}
