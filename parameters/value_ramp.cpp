/*
 * Moves a ramp's current value one step toward its clamped target on each process() call, using
 * the step rule of its mode.
 */
#include "parameters/value_ramp.h"

#include <cmath>

float ValueRamp::setTarget(float x)
{
    const float t = clamp(x);
    // Mode 6 derives the rate from the distance left. For example, going from 0 to 1 with time 4
    // gives 0.25 per call.
    if (mode == 6)
        rate = std::fabs(current - t) / time;
    target = t;
    return t;
}

float ValueRamp::process()
{
    const float wanted = source ? *source : target;
    // Only a change in the wanted value resets mode 6's rate. An unchanged source leaves the glide
    // under way.
    if (wanted != target)
        setTarget(wanted);

    if (current != target) {
        switch (mode) {
        case 1:
            target = std::floor(target);
            current = target;
            break;
        case 4:
            if (current > target) {
                current /= rate;
                if (current < target || (target == 0.0f && current < threshold))
                    current = target;
            } else if (current == 0.0f) {
                current = threshold;
            } else {
                current *= rate;
                if (current > target)
                    current = target;
            }
            break;
        case 5:
        case 6:
            if (current < target) {
                current += rate;
                if (current > target)
                    current = target;
            } else {
                current -= rate;
                if (current < target)
                    current = target;
            }
            break;
        default:
            current = target;
            break;
        }
    }
    dirty = false;
    return current;
}
