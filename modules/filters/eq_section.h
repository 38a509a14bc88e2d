#pragma once
// The equalisers' band section: one second-order section in direct form II whose b0 term is
// applied to the input directly, with the Audio EQ Cookbook shapes (α taken from Q for every
// shape). Used by orv_big_eq and the other parametric equalisers. Inline; audio thread.

#include <cmath>

enum EqBandType : int {
    kEqBandNone = 0,
    kEqBandLowShelf = 1,
    kEqBandHighPass = 2,
    kEqBandPeaking = 3,
    kEqBandLowPass = 4,
    kEqBandHighShelf = 5,
};

// The smallest Q the formulas take: α = sin w0 / 2Q then stays finite whatever a text or an
// event carries (a Q of 0, or one that is not a number).
constexpr float kEqMinimumQ = 0.01f;

struct EqSection {
    float c1 = 0.0f;  // b1 − a1·b0
    float c2 = 0.0f;  // b2 − a2·b0
    float a1 = 0.0f;
    float a2 = 0.0f;
    float b0 = 1.0f;
    float w1 = 0.0f;
    float w2 = 0.0f;

    float process(float x)
    {
        const float w = x - a1 * w1 - a2 * w2;
        const float y = b0 * x + c1 * w1 + c2 * w2;
        w2 = w1;
        w1 = w;
        return y;
    }
    void clear() { w1 = w2 = 0.0f; }

    // The coefficients of a band of the given type at frequency f (Hz), gain g (dB) and quality q;
    // angularStep is 2π/fs. Any type outside 1..5 passes the input unchanged.
    void set(int type, float f, float g, float q, float angularStep)
    {
        if (type < kEqBandLowShelf || type > kEqBandHighShelf) {
            c1 = c2 = a1 = a2 = 0.0f;
            b0 = 1.0f;
            return;
        }
        const float w0 = angularStep * f;
        const float cs = std::cos(w0);
        const float sn = std::sin(w0);
        const float alpha = sn / (2.0f * (q > kEqMinimumQ ? q : kEqMinimumQ));
        const auto A = static_cast<float>(std::pow(10.0, 0.025 * static_cast<double>(g)));
        const float rootA = std::sqrt(A);
        float nb0 = 0.0f, nb1 = 0.0f, nb2 = 0.0f, na0 = 1.0f, na1 = 0.0f, na2 = 0.0f;
        switch (type) {
        case kEqBandLowShelf:
            na0 = (A + 1.0f) + (A - 1.0f) * cs + 2.0f * rootA * alpha;
            nb0 = A * ((A + 1.0f) - (A - 1.0f) * cs + 2.0f * rootA * alpha);
            nb1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cs);
            nb2 = A * ((A + 1.0f) - (A - 1.0f) * cs - 2.0f * rootA * alpha);
            na1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cs);
            na2 = (A + 1.0f) + (A - 1.0f) * cs - 2.0f * rootA * alpha;
            break;
        case kEqBandHighPass:
            na0 = 1.0f + alpha;
            nb0 = nb2 = (1.0f + cs) / 2.0f;
            nb1 = -(1.0f + cs);
            na1 = -2.0f * cs;
            na2 = 1.0f - alpha;
            break;
        case kEqBandPeaking:
            na0 = 1.0f + alpha / A;
            nb0 = 1.0f + alpha * A;
            nb1 = na1 = -2.0f * cs;
            nb2 = 1.0f - alpha * A;
            na2 = 1.0f - alpha / A;
            break;
        case kEqBandLowPass:
            na0 = 1.0f + alpha;
            nb0 = nb2 = (1.0f - cs) / 2.0f;
            nb1 = 1.0f - cs;
            na1 = -2.0f * cs;
            na2 = 1.0f - alpha;
            break;
        default:  // high shelf
            na0 = (A + 1.0f) - (A - 1.0f) * cs + 2.0f * rootA * alpha;
            nb0 = A * ((A + 1.0f) + (A - 1.0f) * cs + 2.0f * rootA * alpha);
            nb1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cs);
            nb2 = A * ((A + 1.0f) + (A - 1.0f) * cs - 2.0f * rootA * alpha);
            na1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cs);
            na2 = (A + 1.0f) - (A - 1.0f) * cs - 2.0f * rootA * alpha;
            break;
        }
        b0 = nb0 / na0;
        a1 = na1 / na0;
        a2 = na2 / na0;
        c1 = nb1 / na0 - a1 * b0;
        c2 = nb2 / na0 - a2 * b0;
    }
};
