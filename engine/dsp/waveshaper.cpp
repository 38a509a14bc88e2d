/*
 * Defines the curve functions and the three sets of factor-4 filter tables that the waveshaper
 * templates read. The tables are built once at static initialisation. Most are mirrored from
 * half-length coefficient arrays into full symmetric filters; one decimation filter is given in
 * full. The curve constructors clamp exponents and orders to at least 1, so operator() can raise
 * values to them by repeated multiplication. The identity shaper copies a block unchanged.
 */
#include "engine/dsp/waveshaper.h"

#include <cstring>

namespace {

// x^e for a whole exponent of at least 1, by repeated multiplication.
float power(float x, std::int32_t e)
{
    // Starts from x itself, so e = 1 gives x and e = 3 gives x·x·x.
    float y = x;
    for (std::int32_t i = 1; i < e; ++i)
        y *= x;
    return y;
}

std::int32_t atLeastOne(std::int32_t e)
{
    // Applied in both curve constructors, so every exponent or order the curves use is at least 1.
    return e < 1 ? 1 : e;
}

// A symmetric table of `taps` taps from its first half (taps / 2 values, the middle one included
// for an odd count); the slots behind the last tap stay 0.
constexpr OversamplerTables symmetric(const float (&half)[14], int taps, bool decimationIsQuarter,
                                      const float (&decimationHalf)[14] = {})
{
    OversamplerTables tables{};
    for (int i = 0; i < 14; ++i) {
        tables.interpolation[i] = half[i];
        // Mirror write: for 27 taps, i = 13 writes slot 13 twice (the middle tap); for 28 taps the
        // loop fills slots 27 down to 14. Slot 27 of a 27-tap table is never written and keeps the
        // 0 of the value-initialised tables.
        tables.interpolation[taps - 1 - i] = half[i];
    }
    for (int i = 0; i < taps; ++i)
        tables.decimation[i] = decimationIsQuarter ? tables.interpolation[i] / 4.0f : 0.0f;
    if (!decimationIsQuarter) {
        for (int i = 0; i < 14; ++i) {
            tables.decimation[i] = decimationHalf[i];
            tables.decimation[taps - 1 - i] = decimationHalf[i];
        }
    }
    return tables;
}

constexpr float kPlainHalf[14] = {-0.004010866f, -0.012618884f, -0.025020847f, -0.037286684f, -0.042522267f,
                                  -0.032103248f, 0.0019984676f, 0.06438561f,   0.15379684f,   0.261976f,
                                  0.37445736f,   0.4732874f,    0.54106575f,   0.56519103f};

constexpr float kBetterHalf[14] = {0.089805156f, 0.09728892f,  0.065594025f, 0.0f,         -0.080170475f,
                                   -0.14593337f, -0.16678101f, -0.120255716f, 0.0f,         0.18038358f,
                                   0.3891557f,   0.5837335f,   0.7215343f,    0.77129084f};

constexpr float kBetterDecimation[27] = {
    0.0035351762f, -0.00422739f,  -0.0138565535f, -0.022878526f, -0.028094685f, -0.026290303f, -0.01509192f,
    0.0062506525f, 0.03638857f,   0.07187313f,    0.107680306f,  0.13816878f,   0.15825413f,   0.16512008f,
    0.15767172f,   0.13664587f,   0.10570168f,    0.07001997f,   0.03517702f,   0.005994635f,  -0.0143549675f,
    -0.024792382f, -0.026255345f, -0.02117634f,   -0.012694222f, -0.0038297742f, 0.015060694f};

constexpr float kKelmarkHalf[14] = {0.018858137f, 0.01988761f,  0.00850794f,   -0.017732484f, -0.054287862f,
                                    -0.08845069f, -0.10152359f, -0.07426718f,  0.005905203f,  0.13855974f,
                                    0.30736774f,  0.48237044f,  0.6272136f,    0.70926166f};

constexpr float kKelmarkDecimationHalf[14] = {0.017751541f, 0.009610795f,  0.0059792236f, -0.0025829927f,
                                              -0.014477533f, -0.025783444f, -0.03102163f,  -0.024771456f,
                                              -0.0036704033f, 0.031916603f, 0.07725215f,   0.123992056f,
                                              0.16225173f,   0.18336505f};

constexpr OversamplerTables betterTables()
{
    // kBetterHalf is mirrored as usual, but the decimation taps are replaced by the 27 listed
    // coefficients. These are not symmetric, so they cannot come from a half table; slot 27 is set
    // to 0.
    OversamplerTables tables = symmetric(kBetterHalf, 27, false);
    for (int i = 0; i < 28; ++i)
        tables.decimation[i] = i < 27 ? kBetterDecimation[i] : 0.0f;
    return tables;
}

} // namespace

// These objects are used by address as template arguments of the FirOversampler4x aliases, so each
// tap count here must match the Taps argument of its alias (27, 27, 28).
const OversamplerTables kOversampler4xTables = symmetric(kPlainHalf, 27, true);
const OversamplerTables kBetterOversampler4xTables = betterTables();
const OversamplerTables kKelmarkOversampler4xTables = symmetric(kKelmarkHalf, 28, false, kKelmarkDecimationHalf);

Asym2Curve::Asym2Curve(float lowKneeValue, float highKneeValue, float lowLimitValue, float highLimitValue,
                       std::int32_t lowExponentValue, std::int32_t highExponentValue)
    : lowKnee(lowKneeValue),
      highKnee(highKneeValue),
      lowLimit(lowLimitValue),
      highLimit(highLimitValue),
      lowExponent(atLeastOne(lowExponentValue)),
      highExponent(atLeastOne(highExponentValue))
{
}

float Asym2Curve::operator()(float v) const
{
    // With the defaults (knee -0.5, limit -1, exponent 3) and v = -2: range 0.5, d = 1 + 1.5/1.5 =
    // 2, result -1 + 0.5/8 = -0.9375. At v = lowKnee, d = 1 and the result equals the knee;
    // dividing by exponent·range makes the slope there 1.
    if (v < lowKnee) {
        const float range = lowKnee - lowLimit;
        const float d = 1.0f + (lowKnee - v) / (static_cast<float>(lowExponent) * range);
        return lowLimit + range / power(d, lowExponent);
    }
    // Mirror image of the low side: the output rises from highKnee towards highLimit without
    // reaching it.
    if (v > highKnee) {
        const float range = highLimit - highKnee;
        const float d = 1.0f + (v - highKnee) / (static_cast<float>(highExponent) * range);
        return highLimit - range / power(d, highExponent);
    }
    return v;
}

Asym3Curve::Asym3Curve(std::int32_t negative, std::int32_t positive)
    : negativeOrder(atLeastOne(negative)), positiveOrder(atLeastOne(positive))
{
}

float Asym3Curve::operator()(float v) const
{
    const float q1 = static_cast<float>(negativeOrder + 1);
    const float p1 = static_cast<float>(positiveOrder + 1);
    // Beyond ±1 the output holds the value the polynomial reaches at ±1, so the curve stays
    // continuous.
    if (v < -1.0f)
        return 1.0f / q1 - 1.0f;
    if (v > 1.0f)
        return 1.0f - 1.0f / p1;
    // For positiveOrder 1 and v = 0.5: 0.5 - 0.25/2 = 0.375.
    if (v > 0.0f)
        return v - power(v, positiveOrder + 1) / p1;
    // Raising -v keeps the base non-negative, so the added term is never negative for any order
    // and pulls a negative input up towards 0; v = 0 gives 0.
    return v + power(-v, negativeOrder + 1) / q1;
}

void IdentityWaveshaper::process(const float* in, float* out, std::uint32_t n)
{
    // memmove copes with overlapping buffers; when in and out are the same buffer, no copy is
    // made.
    if (n != 0 && in != out)
        std::memmove(out, in, sizeof(float) * n);
}
