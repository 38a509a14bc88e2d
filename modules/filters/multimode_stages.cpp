/*
 * Implements the multimode filter stages and the drive shaper. SvfSection holds a two-state
 * trapezoidal filter: design fills a shared update matrix and a response-specific output row, and
 * tick runs one sample through it. MultimodeSvfStage runs one or two such sections, FormantStage
 * sums three of them with gliding gains, and LadderStage keeps four states. Each stage's process
 * first passes its ValueRamps to takeTargets and redesigns only if one moved, then filters the
 * chunk from input into output. init must run before process, since it sets the rate and ramps the
 * designs read.
 */
#include "modules/filters/multimode_stages.h"

#include "engine/dsp/constants.h"

#include <cmath>
#include <limits>

namespace {

constexpr float kLargestFloat = std::numeric_limits<float>::max();
constexpr float kInitialQ = 0.70710677f;  // 1/sqrt(2)
constexpr float kMaximumQ = 100.0f;

// tan(pi * frequency / rate), evaluated in double precision and rounded to single.
float warp(float frequency, float rate)
{
    // For example, 1000 Hz at 44100 Hz gives tan(0.07124), about 0.07136.
    return static_cast<float>(std::tan(dsp::kPi * static_cast<double>(frequency) / static_cast<double>(rate)));
}

// The damping of a quality factor: 1 / min(q, 100); a q that is not a number damps as q 100.
float dampingOf(float q)
{
    // The negated test catches a NaN as well as q at or above 100. There is no lower limit here:
    // the ramps' floor of 0.00001 gives a damping of 100000. For example, q 0.7071 gives 1.4142
    // and q 250 gives 0.01.
    if (!(q < kMaximumQ))
        q = kMaximumQ;
    return 1.0f / q;
}

// Processes every control and reports whether any of them had moved or was marked dirty.
template <typename... Ramps>
bool takeTargets(Ramps&... ramps)
{
    // Every control's test is folded with ||. If any one moved, all of them are processed, so a
    // redesign sees all current values together.
    const bool moved = ((ramps.current != ramps.target || ramps.dirty) || ...);
    if (moved)
        (ramps.process(), ...);
    return moved;
}

// Formant frequencies at F = 270 Hz divided by 270, and gains, of the ten vowels; index 10 is
// never weighted.
constexpr float kFormantRatios[3][FormantStage::kVowelCount + 1] = {
    {270.0f / 270.0f, 390.0f / 270.0f, 530.0f / 270.0f, 650.0f / 270.0f, 660.0f / 270.0f, 570.0f / 270.0f,
     440.0f / 270.0f, 300.0f / 270.0f, 640.0f / 270.0f, 497.0f / 270.0f, 0.0f},
    {2290.0f / 270.0f, 1990.0f / 270.0f, 1840.0f / 270.0f, 1720.0f / 270.0f, 1090.0f / 270.0f, 840.0f / 270.0f,
     1020.0f / 270.0f, 870.0f / 270.0f, 1190.0f / 270.0f, 1333.0f / 270.0f, 0.0f},
    {3010.0f / 270.0f, 2550.0f / 270.0f, 2480.0f / 270.0f, 2410.0f / 270.0f, 2440.0f / 270.0f, 2410.0f / 270.0f,
     2240.0f / 270.0f, 2240.0f / 270.0f, 2390.0f / 270.0f, 1636.0f / 270.0f, 0.0f},
};
constexpr float kFormantGains[3][FormantStage::kVowelCount + 1] = {
    {0.63f, 0.71f, 0.79f, 0.89f, 0.89f, 1.0f, 0.89f, 0.71f, 0.89f, 0.583571f, 0.0f},
    {0.063f, 0.071f, 0.14f, 0.25f, 0.56f, 0.45f, 0.25f, 0.11f, 0.89f, 0.230714f, 0.0f},
    {0.05f, 0.045f, 0.063f, 0.089f, 0.04f, 0.02f, 0.02f, 0.0071f, 0.045f, 0.096071f, 0.0f},
};

} // namespace

// --- SvfSection ---

void SvfSection::design(Response response, float fc, float damping, float sampleRate)
{
    // The negated test sends a NaN to 10 Hz. The 0.49 fs ceiling keeps g finite, giving 21609 Hz
    // at 44100 Hz.
    if (!(fc >= 10.0f))
        fc = 10.0f;
    else if (fc > 0.49f * sampleRate)
        fc = 0.49f * sampleRate;
    const float g = warp(fc, sampleRate);
    k = damping;
    // For example, g 1 and k √2 give a1 = 1/3.414, about 0.293.
    a1 = 1.0f / (1.0f + g * k + g * g);
    const float a2 = g * a1;
    const float a3 = g * a2;
    // c0 to c5 form the state update and do not depend on the response; the switch below fills
    // only the output row c6 to c8.
    c[0] = (1.0f + g * k - g * g) * a1;
    c[1] = 2.0f * a2;
    c[2] = -2.0f * a2;
    c[3] = (1.0f - g * k - g * g) * a1;
    c[4] = a3;
    c[5] = a2;
    switch (response) {
    case kLowPass:
        c[6] = c[0] + 1.0f;
        c[7] = 2.0f * a2;
        c[8] = a3;
        break;
    case kBandPass:
        c[6] = -2.0f * a2;
        c[7] = c[3] + 1.0f;
        c[8] = a2;
        break;
    case kNotch:
        c[6] = 2.0f * a2 * k;
        c[7] = -(c[3] + 1.0f) * k;
        c[8] = 1.0f - k * a2;
        break;
    case kHighPass:
        c[6] = -2.0f * a1;
        c[7] = -2.0f * a2 - (c[3] + 1.0f) * k;
        c[8] = a1;
        break;
    case kNormalisedBandPass:
        c[6] = -2.0f * a2 * k;
        c[7] = (c[3] + 1.0f) * k;
        c[8] = a2 * k;
        break;
    }
}

void SvfSection::copyCoefficients(const SvfSection& other)
{
    for (int i = 0; i < 9; ++i)
        c[i] = other.c[i];
    k = other.k;
    a1 = other.a1;
}

// --- MultimodeSvfStage ---

void MultimodeSvfStage::init(float rate)
{
    sampleRate = rate;
    // The ramps allow 0.01 Hz up to half the rate. design narrows that further to 10 Hz through
    // 0.49 fs.
    cutoff = ValueRamp("kCutoff", 0.01f, rate * 0.5f, 1000.0f);
    q = ValueRamp("kQ", 0.00001f, kLargestFloat, kInitialQ);
    clear();
    // Designing once here lets the first chunk filter correctly even if no control moves in it.
    updateCoefficients();
}

void MultimodeSvfStage::clear()
{
    first.clear();
    second.clear();
}

void MultimodeSvfStage::updateCoefficients()
{
    float quality = q.current;
    // Two cascaded sections together peak at about Q when each has its square root.
    if (poles == 4 && (response == kLowPass || response == kHighPass))
        quality = std::sqrt(quality);
    // The cast relies on the first four SvfSection responses being in the same order as this
    // stage's enum.
    first.design(static_cast<SvfSection::Response>(response), cutoff.current, dampingOf(quality), sampleRate);
    second.copyCoefficients(first);
}

void MultimodeSvfStage::process(int frames)
{
    if (takeTargets(cutoff, q))
        updateCoefficients();
    // Any pole count other than 4 runs the single section.
    if (poles == 4) {
        for (int i = 0; i < frames; ++i)
            output[i] = second.tick(first.tick(input[i]));
    } else {
        for (int i = 0; i < frames; ++i)
            output[i] = first.tick(input[i]);
    }
}

// --- FormantStage ---

void FormantStage::init(float rate)
{
    sampleRate = rate;
    cutoff = ValueRamp("kCutoff", 0.01f, rate * 0.5f, 1000.0f);
    q = ValueRamp("kQ", 0.00001f, kLargestFloat, kInitialQ);
    vowelIndex = ValueRamp("kVowelIndex", 0.0f, 9.0f, 0.0f);
    for (SvfSection& band : bands)
        band.clear();
    // While firstUpdate is set, update sets the gains directly instead of gliding toward them.
    firstUpdate = true;
    gliding = false;
    update(0);
    firstUpdate = false;
}

void FormantStage::clear()
{
    for (SvfSection& band : bands)
        band.clear();
    // After a clear, the next update jumps its gains. The flag only lasts until the end of the
    // next process call, because process resets it even when nothing moved.
    firstUpdate = true;
}

void FormantStage::update(int frames)
{
    const float v = vowelIndex.current;
    // The vowel ramp keeps v within 0 to 9. For example, v 2.25 gives lo 2, hi 3 and t 0.25. The
    // first formant ratio is then (0.75·530 + 0.25·650)/270 = 560/270, which is 560 Hz at cutoff
    // 270.
    const int lo = static_cast<int>(std::floor(v));
    const int hi = lo + 1;
    const float t = v - static_cast<float>(lo);
    const float quality = q.current;
    const float damping = dampingOf(quality);
    // init passes zero frames, so its update never glides.
    const bool glide = !firstUpdate && frames != 0;
    for (int j = 0; j < 3; ++j) {
        // When v is 9, hi is 10 but t is 0, so the column at index 10 only keeps the hi lookups in
        // bounds.
        float ratio = kFormantRatios[j][lo];
        float gain = kFormantGains[j][lo];
        if (t != 0.0f) {
            ratio = (1.0f - t) * kFormantRatios[j][lo] + t * kFormantRatios[j][hi];
            gain = (1.0f - t) * kFormantGains[j][lo] + t * kFormantGains[j][hi];
        }
        bands[j].design(SvfSection::kNormalisedBandPass, ratio * cutoff.current, damping, sampleRate);
        // For example, Q 0.7071 and vowel 0 give 0.63 · 0.8409 · 8, about 4.24, for the first
        // band.
        float target = gain * std::sqrt(quality) * 8.0f;
        if (j == 1)
            target = -target;
        if (glide) {
            // The step is added after each output sample. The chunk's first sample therefore uses
            // the old gain, and after frames steps the gain reaches the target.
            gainSteps[j] = (target - gains[j]) / static_cast<float>(frames);
        } else {
            gains[j] = target;
            gainSteps[j] = 0.0f;
        }
    }
    gliding = glide;
}

void FormantStage::process(int frames)
{
    // If no control moved, the glide stops and the gains keep the values already reached.
    if (takeTargets(cutoff, q, vowelIndex))
        update(frames);
    else
        gliding = false;
    for (int i = 0; i < frames; ++i) {
        const float x = input[i];
        float y = 0.0f;
        for (int j = 0; j < 3; ++j)
            y += gains[j] * bands[j].tick(x);
        if (gliding)
            for (int j = 0; j < 3; ++j)
                gains[j] += gainSteps[j];
        output[i] = y;
    }
    firstUpdate = false;
}

// --- FormantHighPassStage ---

void FormantHighPassStage::init(float rate)
{
    // At rates below 6 kHz the 3000 Hz corner would lie beyond Nyquist, where the bilinear design
    // divides by zero (4000 Hz) or turns unstable; there it sits just below Nyquist instead.
    float corner = 3000.0f;
    if (corner > 0.49f * rate)
        corner = 0.49f * rate;
    // The bilinear design puts a zero at DC, since b1 = -b0. At Nyquist the gain is 8.2c / (2c) =
    // 4.1.
    const float big = static_cast<float>(std::tan(static_cast<double>(corner) * dsp::kPi / static_cast<double>(rate)));
    const float c = 1.0f / (big + 1.0f);
    a = (big - 1.0f) * c;
    b0 = 4.1f * c;
    b1 = -4.1f * c;
    w = 0.0f;
}

void FormantHighPassStage::process(int frames)
{
    for (int i = 0; i < frames; ++i) {
        // The anti-denormal offset keeps w from decaying into denormals. The DC zero then removes
        // the offset from the output.
        const float next = input[i] + dsp::kAntiDenormalF - a * w;
        output[i] = b0 * next + b1 * w;
        w = next;
    }
}

// --- LadderStage ---

void LadderStage::init(float rate)
{
    sampleRate = rate;
    cutoff = ValueRamp("kCutoff", 0.01f, rate * 0.5f, 1000.0f);
    emphasis = ValueRamp("kQ", 0.0f, 4.0f, 3.0f);
    clear();
    updateCoefficients();
}

void LadderStage::updateCoefficients()
{
    k = emphasis.current;
    // The negated test maps a NaN to 0.
    if (!(k > 0.0f))
        k = 0.0f;
    else if (k > 4.0f)
        k = 4.0f;
    // The warp has no finite value at half the sample rate, which the cutoff control allows: the
    // ladder stops just below it.
    float fc = cutoff.current;
    if (fc > 0.499f * sampleRate)
        fc = 0.499f * sampleRate;
    f = warp(fc, sampleRate);
    const float g = 1.0f + f;
    const float g2 = g * g;
    const float f2 = f * f;
    // Since f > 0 and g ≥ 1, k within 0 to 4 keeps the denominator at least 1.
    const float l = 2.0f / (k * f2 * f2 + g2 * g2);
    ca = g2 * g * l;
    cb = f * g2 * l;
    cc = f2 * g * l;
    cd = f2 * f * l;
}

void LadderStage::process(int frames)
{
    if (takeTargets(cutoff, emphasis))
        updateCoefficients();
    for (int i = 0; i < frames; ++i) {
        const float u = 1.75f * f * input[i] + s[3];
        const float y = ca * s[0] + cb * s[1] + cc * s[2] + cd * u;
        output[i] = y;
        const float n0 = y - s[0];
        const float n1 = (ca - 1.0f) * s[1] + cb * s[2] - k * cd * s[0] + cc * u;
        const float n2 = (ca - 1.0f) * s[2] - k * cc * s[0] - k * cd * s[1] + cb * u;
        const float n3 = -s[3] - k * cb * s[0] - k * cc * s[1] - k * cd * s[2] + ca * u;
        // All four new states are computed from the old ones before any is stored. Writing s[0]
        // early would corrupt the n1 to n3 terms.
        s[0] = n0;
        s[1] = n1;
        s[2] = n2;
        s[3] = n3;
    }
}

// --- Drive shaper ---

namespace {

// Beyond ±1, one side follows b - c / ((|x| - 1)·a + 1)³.
struct ShapeSide {
    float a;
    float b;
    float c;
};

struct DriveCurve {
    float preGain;
    ShapeSide positive;
    ShapeSide negative;
};

// In every side, b - c = 1 and 3ac = 1, so each curve meets the linear part at ±1 with value and
// slope continuous. For example, soft gives 8 - 7 = 1 and 3 · 7/21 = 1. As |x| grows, the output
// approaches ±b.
constexpr ShapeSide kSoft{1.0f / 21.0f, 8.0f, 7.0f};
constexpr ShapeSide kMedium{1.0f / 9.0f, 4.0f, 3.0f};
constexpr ShapeSide kHard{1.0f / 3.0f, 2.0f, 1.0f};
constexpr ShapeSide kHarder{1.1111112f, 1.3f, 0.3f};
constexpr float kSqrt2 = 1.4142135f;

// Kinds 1 .. 6.
constexpr DriveCurve kDriveCurves[6] = {
    {1.0f, kSoft, kSoft},     {kSqrt2, kMedium, kMedium}, {2.0f, kHard, kHard},
    {1.0f, kMedium, kSoft},   {kSqrt2, kHard, kSoft},     {2.0f, kHarder, kSoft},
};

float cube(float x)
{
    return x * x * x;
}

} // namespace

void multimodeDriveShape(int kind, float* samples, int count)
{
    // Kinds outside 1 to 6 leave the samples untouched.
    if (kind < 1 || kind > 6)
        return;
    const DriveCurve& curve = kDriveCurves[kind - 1];
    for (int i = 0; i < count; ++i) {
        // The pre-gain is applied before the ±1 test. For kind 3, an input of 0.6 becomes 1.2 and
        // maps to 2 - 1/(1.0667³), about 1.176.
        const float x = curve.preGain * samples[i];
        if (x > 1.0f) {
            const ShapeSide& p = curve.positive;
            samples[i] = p.b - p.c / cube((x - 1.0f) * p.a + 1.0f);
        } else if (x < -1.0f) {
            const ShapeSide& n = curve.negative;
            // This mirrors the positive side: at x = -1 it gives -b + c = -1.
            samples[i] = -n.b - n.c / cube((x + 1.0f) * n.a - 1.0f);
        } else {
            samples[i] = x;
        }
    }
}
