#pragma once
// The control glide of the equalisers and compressors: a LinearRamp stepped at control ticks (one
// every 10 samples), 400 steps long unless set otherwise, with `applied`, the value last taken over
// by whoever derives coefficients from it. Inline; audio thread.

#include "engine/dsp/linear_ramp.h"

struct ControlRamp : LinearRamp {
    float applied = 0.0f;

    ControlRamp() { length = 400; }
};
