#pragma once
// BandpassSvf: the coefficients of a two-state (state-space, trapezoidal) band-pass section, as the
// noise generators of the instrument engines use it. The section keeps its own two states s1, s2
// and updates them per sample as
//     s1' = a11·s1 + a12·s2 + b1·x,   s2' = a21·s1 + a22·s2 + b2·x;
// this record holds only the coefficients, and setup computes them.
//
// Inline and allocation-free: audio or control thread.

#include "engine/dsp/constants.h"

#include <cmath>

struct BandpassSvf {
    float a11 = 0.0f;
    float a12 = 0.0f;
    float a21 = 0.0f;
    float a22 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float k = 0.0f;  // 1/Q
    float d = 0.0f;  // 1/(g² + k·g + 1)

    // Coefficients for a centre frequency f (Hz, held to 10 .. 0.49·fs) and quality q (at most 100)
    // at sample rate fs, with g = tan(π·f/fs). Answers g·d.
    static float setup(BandpassSvf& c, float fs, float f, float q)
    {
        if (f > 0.49f * fs)
            f = 0.49f * fs;
        if (!(f >= 10.0f))
            f = 10.0f;
        if (q > 100.0f)
            q = 100.0f;
        const float g = std::tan(dsp::kPiF * f / fs);
        c.k = 1.0f / q;
        c.d = 1.0f / (g * g + c.k * g + 1.0f);
        c.a11 = (c.k * g + 1.0f - g * g) * c.d;
        c.a12 = 2.0f * g * c.d;
        c.a21 = -2.0f * g * c.d;
        c.a22 = (1.0f - (c.k * g + g * g)) * c.d;
        c.b1 = g * g * c.d;
        c.b2 = g * c.d;
        return g * c.d;
    }
};
