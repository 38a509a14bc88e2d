#pragma once
// LfoWaveform: turns an LFO phase (0 .. 1, from a SyncedLfoClock or the owner's own accumulator)
// into one of eleven wave shapes, values in -1 .. 1:
//
//   0 square          +1 from pulseWidth on, -1 before
//   1 triangle        rises from -1 to +1 until pulseWidth, falls back to -1 at 1
//   2 sine            the engine's polynomial sine
//   3 ramp up         -1 .. +1
//   4 ramp down       +1 .. -1
//   5 held random     currentRandom
//   6 random ramp     from previousRandom to currentRandom across the cycle
//   7 sample and hold a new random value at each new cycle
//   8 smooth random   as 7, glided from the previous value to the new one
//   9 shaped triangle two straight segments set by the owner (slopes and offsets); at phase 1
//                     the value of phase 0, so that the wrap sample stays on the wave
//  10 inverted square -1 from pulseWidth on, +1 before
//   any other code: the sine.
//
// Random values come from the engine's 15-bit generator; shapes 5 and 6 are renewed only by their
// owner. Plain data, allocation-free: audio thread, or the control thread while the owner is not
// processing.

#include "engine/dsp/poly_sine.h"
#include "platform/random.h"

#include <cstdint>

struct LfoWaveform {
    enum Shape : std::int32_t {
        kSquare = 0,
        kTriangle = 1,
        kSine = 2,
        kRampUp = 3,
        kRampDown = 4,
        kHeldRandom = 5,
        kRandomRamp = 6,
        kSampleAndHold = 7,
        kSmoothRandom = 8,
        kShapedTriangle = 9,
        kInvertedSquare = 10,
    };

    std::int32_t shape = kSine;
    float pulseWidth = 0.5f;           // switching point of shapes 0, 1, 9 and 10
    float pulseWidthComplement = 0.5f; // 1 - pulseWidth
    float currentRandom = 0.0f;        // -1 .. 1, this cycle's
    float previousRandom = 0.0f;       // -1 .. 1, the previous cycle's
    float fallSlope = -4.0f;           // shape 9 before pulseWidth: fallSlope · v + fallOffset
    float riseSlope = 4.0f;            // shape 9 from pulseWidth on: riseSlope · v + riseOffset
    float fallOffset = 1.0f;
    float riseOffset = -3.0f;
    float lastPhase = 0.0f;            // phase of the previous evaluation

    // A value of the engine's generator r (0 .. 32767) as r / 32768 · 2 - 1: -1 .. just under 1.
    static float bipolarRandom()
    {
        return static_cast<float>(platform::random15()) / 32768.0f * 2.0f - 1.0f;
    }

    // Sine, pulse width 0.5, the shaped triangle as a plain triangle from +1; draws the two random
    // values of the first cycle.
    void init()
    {
        shape = kSine;
        pulseWidth = 0.5f;
        pulseWidthComplement = 0.5f;
        fallSlope = -4.0f;
        riseSlope = 4.0f;
        fallOffset = 1.0f;
        riseOffset = -3.0f;
        lastPhase = 0.0f;
        const float first = bipolarRandom();
        currentRandom = first;
        previousRandom = first;
        currentRandom = bipolarRandom();
    }

    // The wave at phase v; remembers v to detect the next cycle.
    float evaluate(float v)
    {
        float value;
        switch (shape) {
        case kSquare: value = v >= pulseWidth ? 1.0f : -1.0f; break;
        case kTriangle:
            // With the width at 1 the phase 1.0 still belongs to the rise (no 0/0 at the top).
            if (v < pulseWidth || pulseWidthComplement == 0.0f)
                value = 2.0f * v / pulseWidth - 1.0f;
            else
                value = (pulseWidth - v) * 2.0f / pulseWidthComplement + 1.0f;
            break;
        case kRampUp: value = 2.0f * v - 1.0f; break;
        case kRampDown: value = (1.0f - v) * 2.0f - 1.0f; break;
        case kHeldRandom: value = currentRandom; break;
        case kRandomRamp: value = (1.0f - v) * previousRandom + v * currentRandom; break;
        case kSampleAndHold:
            renewOnNewCycle(v);
            value = currentRandom;
            break;
        case kSmoothRandom:
            renewOnNewCycle(v);
            value = (1.0f - v) * previousRandom + v * currentRandom;
            break;
        case kShapedTriangle:
            if (v < pulseWidth)
                value = fallSlope * v + fallOffset;
            else if (v < 1.0f)
                value = riseSlope * v + riseOffset;
            else
                value = fallOffset;  // phase 1 is the next cycle's start, where both segments meet
            break;
        case kInvertedSquare: value = v >= pulseWidth ? -1.0f : 1.0f; break;
        default: value = poly_sine(v); break;
        }
        lastPhase = v;
        return value;
    }

private:
    void renewOnNewCycle(float v)
    {
        if (v < lastPhase) {
            previousRandom = currentRandom;
            currentRandom = bipolarRandom();
        }
    }
};
