/*
 * Implements the numeric helpers the string models share: a sample-rate correction of one-pole
 * coefficients, the phase delay of a filter at one frequency, Lagrange weights, the split of a
 * fractional delay into read offsets, the four-section allpass dispersion design and the parsing
 * of init lines. The functions keep no state between calls; only read_string_init_line writes an
 * engine message.
 */
#include "modules/guitar/string_common.h"

#include "engine/module.h"
#include "platform/text.h"

namespace guitar {

float warp_filter_coefficient(float a, float sampleRate)
{
    float c;
    float delta;
    float R;
    // Above 100 kHz the correction is worked at a 100 kHz reference: a is scaled to that rate here
    // and the result scaled back below.
    if (sampleRate > 100000.0f) {
        c = 1.6180346f;
        delta = 0.000628318f;
        R = 100000.0f;
        a = a * 1e-5f * sampleRate;
    } else {
        c = 2.0f * std::cos(62831.8f / sampleRate);
        delta = 62.831802f / sampleRate;
        R = sampleRate;
    }
    const auto q = [c](float x) { return x * x / ((x + 1.0f) * (x + 1.0f) + 1.0f - c * (x + 1.0f)); };
    const auto q44 = [](float x) { return x * x / ((x + 1.0f) * (x + 1.0f) + 1.0f - 0.29104084f * (x + 1.0f)); };
    const float g = a * R * 2.2675737e-5f;
    const float slope = q(a + delta) - q(a - delta);
    // A secant step, damped by 0.8333, moves a so that q at this rate approaches q44 at g, the
    // coefficient's response at 44.1 kHz; a flat slope keeps a.
    float result = slope != 0.0f ? a + 0.8333333f * 2.0f * delta * (q44(g) - q(a)) / slope : a;
    if (R != sampleRate)
        result = result * R / sampleRate;
    // A rate so low or odd that the correction breaks down keeps the uncorrected coefficient.
    return std::isfinite(result) && result > 0.0f ? result : a;
}

float phase_delay(const float* b, const float* a, int order, float omega)
{
    float bs = 0.0f, bc = 0.0f, as = 0.0f, ac = 0.0f;
    for (int k = 0; k <= order; ++k) {
        const float s = std::sin(static_cast<float>(k) * omega);
        const float co = std::cos(static_cast<float>(k) * omega);
        const float ak = k == 0 ? 1.0f : a[k];
        bs += b[k] * s;
        bc += b[k] * co;
        as += ak * s;
        ac += ak * co;
    }
    // The phase of b minus that of a, negated and divided by omega, gives the delay in samples.
    return -(std::atan2(-bs, bc) - std::atan2(-as, ac)) / omega;
}

// Lagrange basis polynomials on nodes 0..4 evaluated at P; at P = 2 the weights are {0, 0, 1, 0,
// 0}.
void lagrange5(float P, float* c)
{
    const float p34 = (P - 3.0f) * (P - 4.0f);
    const float p12 = (P - 1.0f) * (P - 2.0f);
    const float p01 = P * (P - 1.0f);
    c[0] = p12 * p34 * 0.041666668f;
    c[1] = -P * (P - 2.0f) * p34 * 0.16666667f;
    c[2] = p01 * p34 * 0.25f;
    c[3] = -p01 * (P - 2.0f) * (P - 4.0f) * 0.16666667f;
    c[4] = p01 * (P - 2.0f) * (P - 3.0f) * 0.041666668f;
}

void lagrange3(float M, float* c)
{
    c[0] = (M - 1.0f) * (M - 2.0f) * 0.5f;
    c[1] = -M * (M - 2.0f);
    c[2] = M * (M - 1.0f) * 0.5f;
}

FractionSplit split_fraction(float f)
{
    if (f > 0.75f)
        return {2.0f * f, 1, 3};
    if (f > 0.25f)
        return {2.0f * f + 1.0f, 2, 2};
    return {2.0f * f + 2.0f, 3, 1};
}

void design_dispersion(float h, float L, float threshold, float* b, float* a)
{
    // The negated test also sends a NaN h to the plain four-sample delay.
    if (!(h >= threshold)) {
        for (int k = 0; k < 5; ++k)
            b[k] = a[k] = 0.0f;
        b[4] = 1.0f;
        a[0] = 1.0f;
        return;
    }
    // d is the shared pole of the four sections; b mirrors a, so the gain stays 1. With h*L = 0, t
    // = 1 and d = 0, giving b = {0, 0, 0, 0, 1}, a pure four-sample delay.
    const float t = (h * L + 4.0f) * 0.25f;
    const float d = (1.0f - t) / (t + 1.0f);
    const float d2 = d * d;
    b[0] = d2 * d2;
    b[1] = 4.0f * d2 * d;
    b[2] = 6.0f * d2;
    b[3] = 4.0f * d;
    b[4] = 1.0f;
    a[0] = 1.0f;
    a[1] = 4.0f * d;
    a[2] = 6.0f * d2;
    a[3] = 4.0f * d2 * d;
    a[4] = d2 * d2;
}

bool read_string_init_line(const char* type, const char* line, bool integerSemitones, StringInitLine& out)
{
    // Reset first, so a failed parse leaves the defaults.
    out = StringInitLine{};
    int block = 0;
    int read = 0;
    if (line) {
        if (integerSemitones) {
            int semitones = 0;
            read = platform::scanC(line, "%f %d %d %63s", &out.sampleRate, &block, &semitones, out.name);
            out.semitones = static_cast<float>(semitones);
        } else {
            read = platform::scanC(line, "%f %d %f %63s", &out.sampleRate, &block, &out.semitones, out.name);
        }
        // Two fields read means the third word is not a number, so it is rescanned as the name.
        if (read == 2) {
            out.semitones = 0.0f;
            platform::scanC(line, "%*f %*d %63s", out.name);
        }
    }
    // A line holding only the rate passes.
    if (read >= 1 && out.sampleRate > 0.0f && std::isfinite(out.sampleRate) && std::isfinite(out.semitones))
        return true;
    engine_message_format("%s: the init line \"%s\" needs a sample rate above 0 and a finite semitone offset\n",
                          type, line ? line : "");
    return false;
}

} // namespace guitar
