#pragma once
// RampedBiquad: a second-order filter section whose coefficients never jump while sound runs. Each
// setter turns a frequency (Hz) and a quality factor into low-pass, band-pass (constant skirt gain,
// peak gain Q) or high-pass targets by the RBJ cookbook formulas; the seven coefficients (b0, b1,
// b2, a0, a1, a2 and an unused gain term g) then glide there in equal steps over `kRampLength`
// ticks, the last tick landing exactly on the target. The denominator is kept unnormalised and
// divided out at every tick, so during a glide numerator and denominator move independently.
//
// Limits: the frequency is held to 0.0003 .. 0.45 of the sample rate (a frequency that is not a
// number counts as the low end); Q is held to at most 100. Q of 0 or below (or not a number), which
// the formulas cannot take, acts as kMinimumQ.
//
// Plain value type embedded by value in its owners (noise sources, band filters). Inline and
// allocation-free: audio thread, or the control thread while the owner is not processing.

#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"

#include <cmath>
#include <cstdint>

class RampedBiquad {
public:
    static constexpr std::int32_t kRampLength = 30;
    static constexpr float kMaximumQ = 100.0f;
    static constexpr float kMinimumQ = 1e-4f;

    enum Coefficient { kB0, kB1, kB2, kA0, kA1, kA2, kG, kCoefficientCount };

    LinearRamp ramps[kCoefficientCount];
    float sampleRate = 44100.0f;
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;

    RampedBiquad() { init(44100.0f); }

    // The state owners start from: every coefficient at rest on 0 except a0 (0.1) and g (1),
    // glides of 30 ticks, cleared memory. Owners call a setter before the first sample.
    void init(float rate)
    {
        for (LinearRamp& ramp : ramps)
            ramp = LinearRamp{0.0f, 0.0f, 0.0f, 0, kRampLength};
        ramps[kA0].jumpTo(0.1f);
        ramps[kG].jumpTo(1.0f);
        sampleRate = rate;
        x1 = x2 = y1 = y2 = 0.0f;
    }

    void setLowPass(float frequency, float q, bool immediate)
    {
        const Shape s = shape(frequency, q);
        const float b = (1.0f - s.c) / 2.0f;
        setTargets(b, 1.0f - s.c, b, s, immediate);
    }

    void setBandPass(float frequency, float q, bool immediate)
    {
        const Shape s = shape(frequency, q);
        setTargets(s.s / 2.0f, 0.0f, -s.s / 2.0f, s, immediate);
    }

    void setHighPass(float frequency, float q, bool immediate)
    {
        const Shape s = shape(frequency, q);
        const float b = (1.0f + s.c) / 2.0f;
        setTargets(b, -(1.0f + s.c), b, s, immediate);
    }

    // Sets the seven coefficient targets as given (sections that are not one of the shapes above:
    // first-order sections leave b2 and a2 at 0); immediate as for the shapes.
    void setCoefficients(float b0, float b1, float b2, float a0, float a1, float a2, bool immediate)
    {
        const float targets[kCoefficientCount] = {b0, b1, b2, a0, a1, a2, 1.0f};
        applyTargets(targets, immediate);
    }

    // One sample through the coefficients as they stand, then one glide step of each. The 1e-22
    // keeps the recursion clear of subnormal numbers.
    float tick(float x) { return step(x, dsp::kAntiDenormalF); }

    // One sample through a first-order section (b2 and a2 unused at 0): only b0, b1, a0, a1, x1
    // and y1 take part, and only those four coefficients glide.
    float tickFirstOrder(float x)
    {
        const float y =
            ((x + dsp::kAntiDenormalF) * ramps[kB0].current + x1 * ramps[kB1].current - y1 * ramps[kA1].current) /
            ramps[kA0].current;
        ramps[kB0].advance();
        ramps[kB1].advance();
        ramps[kA0].advance();
        ramps[kA1].advance();
        x1 = x;
        y1 = y;
        return y;
    }

    // The same step without the offset against subnormal numbers, for owners whose input never
    // rests at 0 (a noise source).
    float tickWithoutOffset(float x) { return step(x, 0.0f); }

    // Every coefficient on its target, memory cleared.
    void reset()
    {
        for (LinearRamp& ramp : ramps)
            ramp.jumpTo(ramp.target);
        x1 = x2 = y1 = y2 = 0.0f;
    }

    bool isGliding() const
    {
        for (const LinearRamp& ramp : ramps)
            if (ramp.isRamping())
                return true;
        return false;
    }

private:
    float step(float x, float offset)
    {
        const float y = ((x + offset) * ramps[kB0].current + x1 * ramps[kB1].current + x2 * ramps[kB2].current -
                         y1 * ramps[kA1].current - y2 * ramps[kA2].current) /
                        ramps[kA0].current;
        for (LinearRamp& ramp : ramps)
            ramp.advance();
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    struct Shape {
        float c;
        float s;
        float alpha;
    };

    Shape shape(float frequency, float q) const
    {
        float w = frequency * dsp::kTwoPiF / sampleRate;
        if (!(w > dsp::kLowestOmegaF))
            w = dsp::kLowestOmegaF;
        else if (w > dsp::kHighestOmegaF)
            w = dsp::kHighestOmegaF;
        if (q > kMaximumQ)
            q = kMaximumQ;
        else if (!(q > kMinimumQ))
            q = kMinimumQ;
        const float c = std::cos(w);
        const float s = std::sin(w);
        return Shape{c, s, s / (2.0f * q)};
    }

    void setTargets(float b0, float b1, float b2, const Shape& s, bool immediate)
    {
        const float targets[kCoefficientCount] = {b0, b1, b2, 1.0f + s.alpha, -2.0f * s.c, 1.0f - s.alpha, 1.0f};
        applyTargets(targets, immediate);
    }

    void applyTargets(const float (&targets)[kCoefficientCount], bool immediate)
    {
        for (int i = 0; i < kCoefficientCount; ++i)
            ramps[i].setTarget(targets[i]);
        if (immediate)
            reset();
    }
};
