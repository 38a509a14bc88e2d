#pragma once
// The linear ramp in which the gain, panner and voice modules keep their control values: a new
// target is approached in equal steps over `length` advances, and the last advance lands exactly on
// the target (no rounding drift however long the ramp). The field order is the one the modules'
// state tables list: current, target, step, steps left, length.
//
// Every operation is inline and allocation-free: audio thread, or a control thread while the owning
// module is not processing.

#include <cstdint>

struct LinearRamp {
    float current = 0.0f;       // the value in use for the next sample or update
    float target = 0.0f;        // the value being approached
    float step = 0.0f;          // added to current per advance while ramping
    std::int32_t stepsLeft = 0; // advances left; 0 = at rest
    std::int32_t length = 0;    // advances a new target takes; 0 makes every new target a jump

    // Heads for t from the present current value, replacing a ramp under way. A target equal to
    // current stops the ramp where it is; a length of 0 (or below) jumps at once.
    void setTarget(float t)
    {
        target = t;
        if (t == current) {
            stepsLeft = 0;
            return;
        }
        if (length <= 0) {
            current = t;
            stepsLeft = 0;
            return;
        }
        step = (t - current) / static_cast<float>(length);
        stepsLeft = length;
    }

    // One advance; the one with a single step left sets current to the target exactly.
    void advance()
    {
        if (stepsLeft == 0)
            return;
        if (stepsLeft == 1) {
            current = target;
            stepsLeft = 0;
            return;
        }
        current += step;
        --stepsLeft;
    }

    // Sets current and target to v at once and stops: a loaded value, a reset.
    void jumpTo(float v)
    {
        current = v;
        target = v;
        stepsLeft = 0;
    }

    bool isRamping() const { return stepsLeft != 0; }
};
