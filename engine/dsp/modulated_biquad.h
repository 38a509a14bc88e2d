#pragma once
// The modulated coefficient setters of RampedBiquad that the multimode filter and the wahs share:
// a frequency ω (radians per sample) shifted by fm octaves and a quality factor Q shifted by qm
// octaves become low-pass, band-pass (constant skirt gain), high-pass or notch targets by the RBJ
// cookbook formulas, and the seven ramps (b0, b1, b2, a0, a1, a2, gain) are aimed there in that
// order. The sections filter with the un-normalised form y = (b0·x + b1·x1 + b2·x2 − a1·y1 −
// a2·y2) / a0 on the ramps' current values.
//
// Limits: the shifted frequency stays within 0.0006π .. 0.9π (at the ceiling the coefficients are
// the stored values of 0.9π; a frequency that is not a number counts as the ceiling); the shifted
// Q is at most 100 and, so that α stays finite, at least 1e-4 (also when it is not a number).
//
// Inline and allocation-free: audio thread, or the control thread while the owner is not processing.

#include "engine/dsp/constants.h"
#include "engine/dsp/ramped_biquad.h"
#include "engine/fast_math.h"

#include <cmath>

namespace modulated_biquad {

enum class Response { LowPass, BandPass, HighPass, Notch };

struct Shape {
    float c;
    float s;
    float alpha;
    bool ceiling;  // the frequency stands at 0.9π
};

// ω limited to 0.0006π .. 0.9π (a value that is not a number counts as the ceiling).
inline float limitOmega(float w)
{
    if (!(w <= dsp::kHighestOmegaF))
        return dsp::kHighestOmegaF;
    return w > dsp::kLowestOmegaF ? w : dsp::kLowestOmegaF;
}

inline Shape shape(float omega, float fm, float q, float qm)
{
    Shape sh{};
    const float w = omega * fast_exp2(fm);
    if (w <= dsp::kHighestOmegaF) {
        const float limited = w > dsp::kLowestOmegaF ? w : dsp::kLowestOmegaF;
        sh.c = std::cos(limited);
        sh.s = std::sin(limited);
        sh.ceiling = false;
    } else {
        sh.c = -0.9510565f;
        sh.s = 0.30901703f;
        sh.ceiling = true;
    }
    float shifted = q * fast_exp2(qm);
    if (!(shifted >= RampedBiquad::kMinimumQ))
        shifted = RampedBiquad::kMinimumQ;
    sh.alpha = shifted <= 100.0f ? sh.s / (2.0f * shifted) : sh.s / 200.0f;
    return sh;
}

inline void aim(RampedBiquad& set, const float (&targets)[RampedBiquad::kCoefficientCount])
{
    for (int i = 0; i < RampedBiquad::kCoefficientCount; ++i)
        set.ramps[i].setTarget(targets[i]);
}

// The targets of one response for the given shape.
inline void aimResponse(RampedBiquad& set, Response response, const Shape& sh)
{
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    const float a1 = sh.ceiling ? 1.902113f : -2.0f * sh.c;
    switch (response) {
    case Response::LowPass:
        b0 = sh.ceiling ? 0.97552824f : (1.0f - sh.c) / 2.0f;
        b1 = sh.ceiling ? 1.9510565f : 1.0f - sh.c;
        b2 = b0;
        break;
    case Response::BandPass:
        b0 = sh.ceiling ? 0.15450852f : sh.s / 2.0f;
        b2 = -b0;
        break;
    case Response::HighPass:
        b0 = sh.ceiling ? 0.02447176f : (1.0f + sh.c) / 2.0f;
        b1 = sh.ceiling ? -0.04894352f : -(1.0f + sh.c);
        b2 = b0;
        break;
    case Response::Notch:
        b0 = 1.0f;
        b1 = a1;
        b2 = 1.0f;
        break;
    }
    const float targets[RampedBiquad::kCoefficientCount] = {b0, b1, b2, 1.0f + sh.alpha, a1, 1.0f - sh.alpha, 1.0f};
    aim(set, targets);
}

inline void setModulated(RampedBiquad& set, Response response, float omega, float fm, float q, float qm)
{
    aimResponse(set, response, shape(omega, fm, q, qm));
}

inline void setLowPassModulated(RampedBiquad& set, float omega, float fm, float q, float qm)
{
    setModulated(set, Response::LowPass, omega, fm, q, qm);
}

inline void setBandPassModulated(RampedBiquad& set, float omega, float fm, float q, float qm)
{
    setModulated(set, Response::BandPass, omega, fm, q, qm);
}

inline void setHighPassModulated(RampedBiquad& set, float omega, float fm, float q, float qm)
{
    setModulated(set, Response::HighPass, omega, fm, q, qm);
}

// One section over the ramps' current values (nothing added, nothing advanced).
inline float section(const RampedBiquad& set, float x, float x1, float x2, float y1, float y2)
{
    const LinearRamp* r = set.ramps;
    return (r[RampedBiquad::kB0].current * x + r[RampedBiquad::kB1].current * x1 + r[RampedBiquad::kB2].current * x2 -
            r[RampedBiquad::kA1].current * y1 - r[RampedBiquad::kA2].current * y2) /
           r[RampedBiquad::kA0].current;
}

inline void advance(RampedBiquad& set)
{
    for (LinearRamp& ramp : set.ramps)
        ramp.advance();
}

inline void snap(RampedBiquad& set)
{
    for (LinearRamp& ramp : set.ramps)
        ramp.jumpTo(ramp.target);
}

} // namespace modulated_biquad
