/*
 * Implements the modal resonator. init installs the ten controls from kControls and selects the
 * string table. Each process call refreshes the controls, rebuilds the mode amplitudes only when
 * quality, type, low cut or strike position moved, and recomputes every sounding mode's
 * coefficients. It then runs each mode's two-pole recursion with its amplitude and coefficients
 * ramped linearly from the previous call's values. The excitation's pitch factor glides from
 * previousPitch to the new pitch. pitchInitialised marks whether a first, clearing call has
 * happened.
 */
#include "modules/nano_dsp/nano_resonator.h"

#include "engine/dsp/constants.h"
#include "engine/fast_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nano {
namespace {

constexpr float kLargest = std::numeric_limits<float>::max();

struct ControlSpec {
    const char* name;
    float minimum, maximum;
    std::int32_t mode;
    float start;
};

// Rows must stay in Control enum order, because init sets controls[i] from row i.
constexpr ControlSpec kControls[NanoResonator::kControlCount] = {
    {"kPitch", -kLargest, kLargest, 0, 0.0f},
    {"kDecay0", 0.05f, 100.0f, 0, 1.0f},
    {"kGamma", -3.0f, 1.0f, 0, -1.0f},
    {"kImpFreq", -2.0f, 2.0f, 0, 0.0f},
    {"kExciX", 0.03f, 0.5f, 0, 0.29f},
    {"kQuality", 4.0f, 71.0f, 1, 64.0f},
    {"kLowCutMode", 0.0f, 20.0f, 0, 0.0f},
    {"kType", 0.0f, 5.0f, 1, 0.0f},
    {"kInharmonicity", -1.0f, 3.0f, 0, 0.0f},
    {"kReset", 0.0f, 1.0f, 1, 0.0f},
};

// A control moved in this refresh, or carries its changed flag.
bool touched(const NanoControl& control, float before, bool changedBefore)
{
    // A NaN current fails both comparisons, so it counts as unmoved unless its flag was already
    // set.
    return changedBefore || control.current < before || control.current > before;
}

std::int32_t modeCountOf(float quality)
{
    // Truncates toward zero: 64.9 gives 64. Anything below 1 gives 1, and anything above kModes
    // gives kModes.
    return std::clamp(static_cast<std::int32_t>(quality), 1, NanoResonator::kModes);
}

// The string (type 0): ratios 1, 2, 3 … and the line shapes, the resonator's own table.
NanoModeTable stringTable()
{
    struct Table {
        float ratios[NanoResonator::kModes];
        float shapes[NanoResonator::kModes * kNanoLineWidth];
        Table()
        {
            for (std::int32_t i = 0; i < NanoResonator::kModes; ++i)
                ratios[i] = static_cast<float>(i + 1);
            nanoFillLineShapes(shapes);
        }
    };
    // A function-local static, built on the first call. init calls stringTable so that this
    // construction happens there and not on the audio thread.
    static const Table table;
    return {kNanoLineWidth, table.ratios, table.shapes, false};
}

std::int32_t typeOf(float type)
{
    // Fractional types truncate, so 2.7 gives 2. Values below 1 or above 5, and NaN, give 0, the
    // string.
    return type >= 1.0f && type <= 5.0f ? static_cast<std::int32_t>(type) : 0;
}

} // namespace

void NanoResonator::init(float rate)
{
    // The result is discarded: the call only builds the static string table ahead of process.
    stringTable();
    nanoEnsureModeTables();
    for (int i = 0; i < kControlCount; ++i) {
        const ControlSpec& spec = kControls[i];
        nanoSetup(controls[i], spec.name, spec.minimum, spec.maximum, spec.mode, spec.start);
    }
    sampleRate = rate;
    // The second argument is ignored by selectModeTables; type 0 picks the string table.
    selectModeTables(0, 64);
    for (std::int32_t i = 0; i < kModes; ++i) {
        amplitude[i] = 1.0f;
        c1[i] = c2[i] = c3[i] = c4[i] = c5[i] = 0.0f;
        s1[i] = s2[i] = 0.0f;
    }
    pitchInitialised = false;
    previousPitch = 0.0f;
}

void NanoResonator::selectModeTables(std::int32_t type, std::int32_t)
{
    const std::int32_t kind = typeOf(static_cast<float>(type));
    table = kind == 0 ? stringTable() : nanoModeTable(kind);
}

// a and b are positions along the shape rows. For a width of 5, a = 0.29 gives u = 1.16, so k = 1
// and t = 0.16, a blend of entries 1 and 2.
void NanoResonator::computeModeAmplitudes(float a, float b, float scale, std::int32_t m, float lowCut)
{
    const std::int32_t width = table.width;
    const float h = lowCut + 1.0f;
    const float u = a * static_cast<float>(width - 1);
    // Clamping to width - 2 keeps k + 1 inside the row; a = 1 gives k = width - 2 and t = 1, the
    // last entry.
    const auto k = std::clamp(static_cast<std::int32_t>(u), 0, width - 2);
    const float t = u - static_cast<float>(k);
    const float w = b * static_cast<float>(width - 1);
    const auto r = std::clamp(static_cast<std::int32_t>(w), 0, width - 2);
    const float q = w - static_cast<float>(r);
    for (std::int32_t i = 0; i < m; ++i) {
        float v = 0.0f;
        if (table.surface) {
            const float* S = table.shapes + i * width * width;
            const float upper = S[(r + 1) * width + k] * (1.0f - t) + S[(r + 1) * width + k + 1] * t;
            const float lower = S[r * width + k] * (1.0f - t) + S[r * width + k + 1] * t;
            v = 0.5f * std::fabs(upper * q + lower * (1.0f - q));
        } else {
            const float* shape = table.shapes + i * width;
            v = 0.5f * std::fabs(shape[k] * (1.0f - t) + shape[k + 1] * t);
        }
        const float ratio = table.ratios[i];
        // With lowCut 3, h = 4, so a mode of ratio 2 is scaled by (2 / 4)² = 0.25; ratios of 4 and
        // above are untouched.
        if (ratio < h) {
            const float x = ratio / h;
            v *= x * x;
        }
        // Keeps every amplitude at least 1e-5 in magnitude; an exact 0 becomes -1e-5.
        if (std::fabs(v) < 0.00001f)
            v = v == 0.0f ? -0.00001f : 0.00001f;
        amplitude[i] = v * scale;
    }
}

void NanoResonator::clearState()
{
    for (std::int32_t i = 0; i < kModes; ++i)
        s1[i] = s2[i] = 0.0f;
    // Clearing pitchInitialised makes the next process call a resetting one with no pitch glide.
    pitchInitialised = false;
}

void NanoResonator::resetInner()
{
    for (NanoControl& c : controls)
        nanoSnapControl(c);
    clearState();
}

void NanoResonator::process(const float* force, float* out, std::uint32_t n)
{
    // The excitation buffer below holds kBlockCapacity samples, so longer calls are cut to that
    // length.
    if (n > kBlockCapacity)
        n = kBlockCapacity;
    float before[kControlCount];
    bool changedBefore[kControlCount];
    // Values are taken before the refresh so that touched can tell whether a control moved during
    // this call.
    for (int i = 0; i < kControlCount; ++i) {
        before[i] = controls[i].current;
        changedBefore[i] = controls[i].dirty;
        nanoRefresh(controls[i]);
    }
    const auto value = [this](Control c) { return controls[c].current; };
    const std::int32_t count = modeCountOf(value(kQuality));

    // A call at or after a rising kReset, or the first one, clears the modes.
    const bool resetting = !(before[kReset] < kNanoTriggerThreshold) || !(value(kReset) < kNanoTriggerThreshold) ||
                           !pitchInitialised;
    const float pitch = value(kPitch);
    if (!pitchInitialised) {
        previousPitch = pitch;
        pitchInitialised = true;
    }
    // On the first call startPitch equals pitch, so the excitation factor stays constant.
    const float startPitch = previousPitch;

    // The call's start values of every mode's amplitude and coefficients.
    float start[6][kModes];
    const auto keepStart = [this, &start] {
        for (std::int32_t i = 0; i < kModes; ++i) {
            start[0][i] = amplitude[i];
            start[1][i] = c1[i];
            start[2][i] = c2[i];
            start[3][i] = c3[i];
            start[4][i] = c4[i];
            start[5][i] = c5[i];
        }
    };
    // Saved before the coefficients are overwritten, so the ramps start from the last call's end
    // values.
    if (!resetting)
        keepStart();

    const float x = value(kExciX);
    // A quality or type change reselects the table and zeroes the sounding modes' state. A change
    // of low cut or strike position alone only recomputes the amplitudes.
    if (touched(controls[kQuality], before[kQuality], changedBefore[kQuality]) ||
        touched(controls[kType], before[kType], changedBefore[kType])) {
        selectModeTables(typeOf(value(kType)), count);
        for (std::int32_t i = 0; i < count; ++i)
            s1[i] = s2[i] = 0.0f;
        computeModeAmplitudes(x, 0.9f * x, kAmplitudeScale, count, value(kLowCutMode));
    } else if (touched(controls[kLowCutMode], before[kLowCutMode], changedBefore[kLowCutMode]) ||
               touched(controls[kExciX], before[kExciX], changedBefore[kExciX])) {
        computeModeAmplitudes(x, 0.9f * x, kAmplitudeScale, count, value(kLowCutMode));
    }

    const float rate = sampleRate;
    const float octave = fast_exp2(pitch);
    // At pitch 0 and 44100 Hz, w0 = 1643.807 / 44100 ≈ 0.0373 rad per sample. Very low pitches
    // stop at 0.002.
    const float w0 = std::max(kBaseAngle * octave / rate, 0.002f);
    const float gamma = value(kGamma);
    const float decayBase = gamma > 0.0f ? 0.05f * octave : octave;
    const float eta = value(kInharmonicity);
    const float tilt = value(kImpFreq);
    const float decay0 = value(kDecay0);
    for (std::int32_t i = 0; i < count; ++i) {
        const float V = table.ratios[i];
        float angle = w0 * V;
        // With eta 0.5, mode 2 of ratio 3 gets w0 × 3 × (1 + 2 × 0.25) = 4.5 w0. With eta -0.5 it
        // gets w0 × 3 / (1 + 2 × 0.25) = 2 w0.
        if (i > 0 && eta > 0.0f)
            angle = w0 * V * (1.0f + static_cast<float>(i) * eta * eta);
        else if (i > 0 && eta < 0.0f)
            angle = w0 * V / (1.0f - (1.0f - V) * eta * eta);
        // The angle is capped at 0.99 rad per sample.
        const float theta = std::min(angle, 0.99f);
        const float T = nanoFastPow(decayBase * V, gamma);
        // 6.9 ≈ ln 1000, the 60 dB decay. With T = 1, decay0 = 1 and 44100 Hz, z ≈ 1.56e-4 and g ≈
        // 0.99984.
        const float z = 6.9f / (T * decay0 * rate);
        const float g = 1.0f / (1.0f + z);
        float G = g * g / rate;
        if (tilt != 0.0f)
            G *= std::pow(tilt < 0.0f ? V : 0.05f * V, tilt);
        const float cosine = std::cos(theta);
        c1[i] = -2.0f * cosine * g;
        c2[i] = g * (1.0f - z);
        c3[i] = cosine * G;
        c4[i] = -G;
        c5[i] = 0.5f * (z + 1.0f) * G;
    }

    // Taking the start values after the new coefficients makes every ramp step zero, so the call
    // uses the new values from its first sample.
    if (resetting) {
        // No interpolation in a reset call: the new values from its first sample.
        for (std::int32_t i = 0; i < count; ++i)
            s1[i] = s2[i] = 0.0f;
        keepStart();
    }

    // The pitch factor of the excitation moves geometrically across the call.
    float excitation[kBlockCapacity];
    const float from = fast_exp2(startPitch);
    // Going from pitch 0 to 1 over 64 samples gives r = 2^(1/64). The factor runs from 1 toward 2,
    // and the last sample uses from × r^63.
    const float r = n > 0 ? std::pow(octave / from, 1.0f / static_cast<float>(n)) : 1.0f;
    float factor = from;
    for (std::uint32_t k = 0; k < n; ++k) {
        // The small constant keeps the recursions from decaying into denormals.
        excitation[k] = force[k] * factor + dsp::kAntiDenormalF;
        factor *= r;
    }

    for (std::uint32_t k = 0; k < n; ++k)
        out[k] = 0.0f;
    // A zero-length call gets step 0 instead of dividing by zero.
    const float step = n > 0 ? 1.0f / static_cast<float>(n) : 0.0f;
    for (std::int32_t i = 0; i < count; ++i) {
        const float da = (amplitude[i] - start[0][i]) * step;
        const float d1 = (c1[i] - start[1][i]) * step;
        const float d2 = (c2[i] - start[2][i]) * step;
        const float d3 = (c3[i] - start[3][i]) * step;
        const float d4 = (c4[i] - start[4][i]) * step;
        const float d5 = (c5[i] - start[5][i]) * step;
        float a = s1[i];
        float b = s2[i];
        for (std::uint32_t k = 0; k < n; ++k) {
            // Counting from k + 1 makes the last sample reach the new values exactly.
            const auto j = static_cast<float>(k + 1);
            const float amp = start[0][i] + j * da;
            const float k1 = start[1][i] + j * d1;
            const float k2 = start[2][i] + j * d2;
            const float k3 = start[3][i] + j * d3;
            const float k4 = start[4][i] + j * d4;
            const float k5 = start[5][i] + j * d5;
            const float u = amp * excitation[k];
            // The output taps the excitation and the two stored states; w then becomes the newest
            // state.
            out[k] += k5 * u + k3 * a + k4 * b;
            const float w = u - k1 * a - k2 * b;
            b = a;
            a = w;
        }
        s1[i] = a;
        s2[i] = b;
    }
    // Stored for the next call's glide.
    previousPitch = pitch;
}

} // namespace nano
