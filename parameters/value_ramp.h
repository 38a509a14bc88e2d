#pragma once
// ValueRamp: a control value with a clamp range and a glide, which filter and noise modules use for
// their coefficients ("kCutoff", "kQ", "kGain"). The owner writes the wanted value (to the target
// through setTarget, or to its own source float), calls process() before using the value, and
// recomputes its coefficients when the value changes or `dirty` is set. The owner writes mode,
// rate, threshold and time directly.
//
// Modes: 1 jumps to the target rounded down to a whole number; 4 moves geometrically (multiplies
// or divides by `rate`, rising from 0 through `threshold` and falling to 0 below it); 5 moves
// linearly by `rate` per call; 6 moves linearly and reaches every new target in `time` calls;
// any other mode jumps.
//
// Plain record, no allocation: audio thread.

#include <cstdint>

struct ValueRamp {
    const char* name = "";   // not owned
    float minimum = 0.0f;
    float maximum = 0.0f;
    std::int32_t mode = 0;
    float current = 0.0f;
    float target = 0.0f;
    float rate = 0.0f;       // per-call increment (modes 5, 6) or factor (mode 4)
    float threshold = 0.0f;  // mode 4: where a rise from 0 starts and a fall to 0 ends
    float time = 0.0f;       // mode 6: calls every glide takes
    bool dirty = false;      // set by the owner to force a recomputation; cleared by process()
    // Where process() reads the wanted value; null reads the ramp's own target. (Null rather than
    // a pointer to this ramp's target, so that a copied ramp never reads the original's.)
    const float* source = nullptr;

    ValueRamp() = default;
    ValueRamp(const char* rampName, float lowest, float highest, float initial)
        : name(rampName), minimum(lowest), maximum(highest), current(initial), target(initial)
    {
    }

    // Clamps x to [minimum, maximum] and makes it the target (mode 6 also sets the rate that
    // reaches it in `time` calls); returns the clamped value.
    float setTarget(float x);

    // Follows the source by the mode, clears `dirty`, returns the current value.
    float process();

private:
    float clamp(float x) const { return x < minimum ? minimum : (x < maximum ? x : maximum); }
};
