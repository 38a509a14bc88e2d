#pragma once
// The engine's fast power of two. Every module that needs 2^x on a per-sample path uses this one
// routine (or the same steps inline), so that all of them produce bit-identical values.

#include <cmath>

#include "engine/dsp/limit.h"
#include "platform/convert.h"

// 2^x in single precision: x splits into an integer part n and a fraction f in [0, 1); the fraction
// goes through a cubic in f·ln 2 and the result is scaled exactly by 2^n. Whole numbers give exact
// powers of two; between them the error stays below 0.1 %.
// Any thread, audio included: no allocation, no lock.
inline float fast_exp2(float x)
{
    float whole = 0.0f;
    float fraction = std::modf(x, &whole);
    if (fraction < 0.0f) {
        fraction += 1.0f;
        whole -= 1.0f;
    }
    const float y = fraction * 0.6931472f;
    const float p = 1.0f + y + y * y * (0.5f + 0.200064f * y);
    // The exponent saturates; ldexp then gives 0 or infinity as the library power would.
    return static_cast<float>(std::ldexp(static_cast<double>(p), platform::saturatingCast<int>(whole)));
}

// 2^x with x first held to [-widest, widest] (a value that is not a number gives 2^-widest): a
// modulation in octaves that may be out of range or not a number. Any thread, audio included.
inline float fast_exp2_within(float x, float widest)
{
    return fast_exp2(limit_or_low(x, -widest, widest));
}
