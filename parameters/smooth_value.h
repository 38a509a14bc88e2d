#pragma once
// The glide record of smoothed values, and the value store of the smoothed Parameter_T instances.
// The first five fields are the glide: a new target is approached in a straight line over `steps`
// steps, and the last step lands exactly on the target. Nothing advances by itself: the owning
// module calls tick() once per sample or once per block. The range fields are used only when the
// record is the store of a Parameter_T; the other owners of a glide (direct smoothed parameters,
// the dry and wet gains of a mix) leave them at 0.
//
// Every operation is inline, allocation-free and safe on the audio thread.

#include <cstdint>

struct ParameterSmoothValue {
    float current = 0.0f;       // the value in use; what modules read while they process
    float target = 0.0f;        // the value being approached
    float step = 0.0f;          // added to current per step while gliding
    std::int32_t remaining = 0; // steps left; 0 when at rest
    std::int32_t steps = 0;     // glide length in steps; 0 makes every new target a jump
    float min = 0.0f;           // value at normalized 0 (store use only)
    float max = 0.0f;           // value at normalized 1 (store use only)
    float span = 0.0f;          // max - min (store use only)

    // Starts a glide from the present current value to t; replaces a glide under way. A target
    // equal to current (or not a number) ends any glide where it is. Audio or control thread.
    void setTarget(float t)
    {
        if (t == current || t != t) {
            remaining = 0;
            target = t;
            return;
        }
        target = t;
        remaining = steps;
        if (steps == 0) {
            // A jump; the per-step amount is never used, so it is not divided out by zero.
            step = 0.0f;
            current = t;
        } else {
            step = (t - current) / static_cast<float>(steps);
        }
    }

    // One step of the glide; false when at rest. Audio thread, real-time safe.
    bool tick()
    {
        if (remaining == 0)
            return false;
        if (remaining == 1) {
            current = target;
            remaining = 0;
            return true;
        }
        current += step;
        --remaining;
        return true;
    }

    // Ends the glide at once on the target. Audio or control thread.
    void snap()
    {
        current = target;
        remaining = 0;
    }

    bool isGliding() const { return current != target; }
    float getValue() const { return current; }

    // --- Store operations (Parameter_T over this store) ---

    // Sets the range. Control thread.
    void init(float minimum, float maximum)
    {
        min = minimum;
        max = maximum;
        span = maximum - minimum;
    }

    // Glides to the value at normalized n.
    void setNormalized(float n) { setTarget(n * span + min); }

    // Glides to v; returns the normalized value of the target (0 over a collapsed range).
    float setValue(float v)
    {
        setTarget(v);
        return span != 0.0f ? (v - min) / span : 0.0f;
    }
};
