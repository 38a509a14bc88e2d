/*
 * Distorts one input: every sample passes three voicing-chosen pre-filters, is multiplied by 8 ×
 * drive, goes through an 8-fold oversampled waveshaping curve, then one tone filter and the level
 * gain. notify recomputes filter coefficients as glide targets, and each Coefficient ramps to them
 * over 30 samples while process advances them once per sample. on_off changes from events
 * crossfade between input and effect over 0.05 s; text loads and reset jump instead. Choosing a
 * type or bank by event loads that voicing's drive, tone and level unless the record was created
 * with presetOff.
 */
#include "modules/effects/distortion.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/vocabulary.h"
#include "engine/effect_creator.h"
#include "engine/effect_pattern.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int kCoefficientGlide = 30;
constexpr int kTypes = 7;

using namespace distortion;

// One row per type, selected by voicingOf: preset drive, tone and level, then the pre-filter
// settings setPreFilters turns into coefficients.
struct Voicing {
    float drive, tone, level;
    float f, t;     // low shelf: angular frequency, square root of its low-frequency gain
    float m, h, c;  // peak: angular frequency, quality, gain
    float g, d, e;  // high shelf: angular frequency, frequency factor, high-frequency gain
};

// Row 6's shaping falls back to kCurves' first curve.
constexpr Voicing kVoicings[kTypes] = {
    {11.0897f, 1.12507f, 0.725716f, 1256.6371f, 0.4105813f, 13879.116f, 1.442774f, 0.339981f, 12566.371f, 2.3084562f, 5.32897f},
    {29.8664f, 1.10486f, 0.284689f, 1256.6371f, 0.72354823f, 3525.797f, 1.442774f, 0.220787f, 12566.371f, 5.6234155f, 31.6228f},
    {2.23001f, 1.61682f, 1.15868f, 1256.6371f, 0.4451966f, 3525.797f, 0.96615f, 5.62442f, 15046.344f, 1.2750765f, 1.62582f},
    {381.567f, 1.12507f, 0.284689f, 1256.6371f, 0.4451966f, 3074.306f, 0.96615f, 8.66081f, 12566.371f, 2.2470047f, 5.04903f},
    {141.68f, 1.02757f, 0.285f, 1256.6371f, 1.1141634f, 10552.107f, 2.4821f, 31.6228f, 25828.041f, 1.1141634f, 1.24136f},
    {69.8199f, 1.12507f, 0.4914f, 1363.0303f, 0.46987978f, 6995.3213f, 1.548572f, 14.0758f, 12566.371f, 2.371586f, 5.62442f},
    {1.0f, 1.0f, 1.0f, 2513.2742f, 1.0f, 5026.5483f, 1.442774f, 1.0f, 12566.371f, 1.0f, 1.0f},
};

// The symmetric 27-tap filter of the 4-fold stages (h(−13) .. h(13)) and the 8-tap filter of the
// 2-fold stages.
constexpr float kH[27] = {-0.0010077f, -0.0031704f, -0.0062863f, -0.009368f,  -0.0106834f, -0.0080657f, 0.0005021f,
                          0.0161764f,  0.0386403f,  0.0658195f,  0.0658195f,  0.1189099f,  0.1359387f,  0.142f,
                          0.1359387f,  0.1189099f,  0.0658195f,  0.0658195f,  0.0386403f,  0.0161764f,  0.0005021f,
                          -0.0080657f, -0.0106834f, -0.009368f,  -0.0062863f, -0.0031704f, -0.0010077f};
constexpr float kG[8] = {0.001492062f, 0.044078287f, 0.17841773f, 0.32773194f,
                         0.32773194f,  0.17841773f,  0.044078287f, 0.001492062f};

// A coefficient glided over 30 samples.
struct Coefficient : LinearRamp {
    // Every coefficient in this file glides over kCoefficientGlide samples.
    Coefficient() { length = kCoefficientGlide; }
};

struct FirstOrder {
    Coefficient b0, b1, a0, a1;
    // a0 starts at 0.1 so run's division is not by zero while the first targets glide in from the
    // ramps' starting values.
    FirstOrder() { a0.current = 0.1f; }
    void set(float nb0, float nb1, float na0, float na1)
    {
        b0.setTarget(nb0);
        b1.setTarget(nb1);
        a0.setTarget(na0);
        a1.setTarget(na1);
    }
    void advance()
    {
        b0.advance();
        b1.advance();
        a0.advance();
        a1.advance();
    }
    // A first-order difference equation normalised by a0. The history lives with the caller, which
    // lets bassCut and trebleCut share toneX/toneY, since process runs only one of them per
    // sample.
    float run(float x, float& x1, float& y1) const
    {
        const float y = (b0.current * x + b1.current * x1 - a1.current * y1) / a0.current;
        x1 = x;
        y1 = y;
        return y;
    }
};

struct Peak {
    Coefficient b0, b1, b2, a0, a1, a2;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    Peak() { a0.current = 0.1f; }
    void advance()
    {
        for (Coefficient* c : {&b0, &b1, &b2, &a0, &a1, &a2})
            c->advance();
    }
    // A biquad normalised by a0, keeping its own two-sample history.
    float run(float x)
    {
        const float y =
            (b0.current * x + b1.current * x1 + b2.current * x2 - a1.current * y1 - a2.current * y2) / a0.current;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The state of one distortion record.
struct DistortionState {
    float sampleRate = 0.0f;
    LinearRamp fade;
    std::uint8_t on = 1;
    std::uint8_t fading = 0;
    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    Parameter_T<ExponentialDriver, ParameterFloatValue> drive;
    Parameter_T<ExponentialDriver, ParameterFloatValue> tone;
    Parameter_T<SquareDriver, ParameterFloatValue> level;
    Parameter_T<LinearDriver, ParameterIntValue> type;
    Parameter_T<LinearDriver, ParameterIntValue> bank;
    float input[7] = {};    // u_k .. u_k−6
    float fourFold[3] = {}; // v_j−1 .. v_j−3
    // The last eight 8×-rate shaped values, newest first.
    float eightFold[8] = {};
    // 4×-rate values after the 8-tap decimation, as many as kH has taps.
    float decimated[27] = {};
    FirstOrder pre1, pre3, bassCut, trebleCut;
    Peak pre2;
    float pre1x = 0.0f, pre1y = 0.0f, pre3x = 0.0f, pre3y = 0.0f, toneX = 0.0f, toneY = 0.0f;
    // Nonzero for records whose type and bank events keep drive, tone and level.
    std::uint8_t presetOff = 0;
};

DistortionState& stateOf(module_record* record)
{
    return *module_state_as<DistortionState>(record);
}

// The type kept to 0..6, e.g. 9 gives 6 and -2 gives 0.
int voicingOf(const DistortionState& s)
{
    const std::int32_t t = getValueAsInt(s.type);
    return t < 0 ? 0 : (t >= kTypes ? kTypes - 1 : t);
}

// u = tan(f / (2·sr)) prewarps each shelf's frequency; t and 1/t put the shelf gain into numerator
// and denominator. The peak uses k = sin(w) / quality with the gain on the numerator's k terms.
// All values are targets the ramps glide to.
void setPreFilters(DistortionState& s)
{
    const Voicing& v = kVoicings[voicingOf(s)];
    const float sr = s.sampleRate;
    const float u = std::tan(0.5f * v.f / sr);
    s.pre1.set(u * v.t + 1.0f, u * v.t - 1.0f, u / v.t + 1.0f, u / v.t - 1.0f);
    const float w = v.m / sr;
    const float k = std::sin(w) / v.h;
    s.pre2.b0.setTarget(1.0f + v.c * k);
    s.pre2.b1.setTarget(-2.0f * std::cos(w));
    s.pre2.b2.setTarget(1.0f - v.c * k);
    s.pre2.a0.setTarget(1.0f + k);
    s.pre2.a1.setTarget(-2.0f * std::cos(w));
    s.pre2.a2.setTarget(1.0f - k);
    const float g = v.d * std::tan(0.5f * v.g / sr);
    s.pre3.set(v.e + g, g - v.e, g + 1.0f, g - 1.0f);
}

float toneValue(const DistortionState& s)
{
    return limit_or_low(s.tone.value(), 0.316228f, 3.16228f);
}

// At tone 1 root is 1 and both filters have equal numerator and denominator, passing the signal
// unchanged; process runs trebleCut for tone ≤ 1 and bassCut above.
void setToneFilters(DistortionState& s)
{
    const float tone = toneValue(s);
    const float sr = s.sampleRate;
    const float root = std::sqrt(1.0f / tone);
    const float v = std::tan(628.31854f / sr);
    s.bassCut.set(root * v + 1.0f, root * v - 1.0f, v / root + 1.0f, v / root - 1.0f);
    const float p = std::tan(9424.778f / sr) * std::sqrt(tone);
    s.trebleCut.set(tone + p, p - tone, p + 1.0f, p - 1.0f);
}

// One side of a voicing's curve: past the knee the input is carried onto base − numerator / t^power,
// t = (x ∓ knee) · scale ∓ 1 (the side's sign), which meets the straight part at the knee.
struct CurveSide {
    // E.g. curve 0's high side: at x = 0.35 t = 1 and the result is 0.97 − 0.62 = 0.35, meeting
    // the straight part; as x grows t grows and the output approaches base 0.97.
    float knee;
    float scale;
    float base;
    float numerator;
    int power;  // 1, 2 or 3
};

struct Curve {
    CurveSide low;   // below −knee
    CurveSide high;  // above knee
};

// The curves of voicings 0..5; voicing 6 takes 0's.
constexpr Curve kCurves[] = {
    {{0.5f, 0.6666667f, -1.0f, 0.5f, 3}, {0.35f, 0.53763443f, 0.97f, 0.62f, 3}},
    {{0.4f, 0.7407407f, -0.85f, 0.45000002f, 3}, {0.8f, 1.6666667f, 1.0f, 0.19999999f, 3}},
    {{0.8f, 4.347827f, -1.03f, 0.22999996f, 1}, {0.8f, 1.2500002f, 0.96f, 0.15999997f, 3}},
    {{0.15f, 0.58823526f, -1.0f, -0.85f, 2}, {0.15f, 0.58823526f, 1.0f, 0.85f, 3}},
    {{0.9f, 9.999998f, -1.0f, 0.100000024f, 1}, {0.55f, 0.44444445f, 1.0f, 0.45f, 3}},
    {{0.01f, 1.754386f, -0.2f, 0.19f, 3}, {0.4f, 0.5555555f, 1.0f, 0.6f, 3}},
};

float sidePower(float t, int power)
{
    return power == 1 ? t : power == 2 ? t * t : t * t * t;
}

// Types 0 and 6 use curve 0; between the knees the input passes unchanged.
float shape(int type, float x)
{
    const Curve& c = kCurves[type >= 1 && type <= 5 ? type : 0];
    if (x < -c.low.knee) {
        const float t = (x + c.low.knee) * c.low.scale - 1.0f;
        return c.low.base - c.low.numerator / sidePower(t, c.low.power);
    }
    if (x > c.high.knee) {
        const float t = (x - c.high.knee) * c.high.scale + 1.0f;
        return c.high.base - c.high.numerator / sidePower(t, c.high.power);
    }
    return x;
}

// Shifts every entry down one place and puts x first, so index 0 is always the newest.
template <std::size_t N>
void push(float (&history)[N], float x)
{
    for (std::size_t i = N - 1; i > 0; --i)
        history[i] = history[i - 1];
    history[0] = x;
}

// One input-rate value through the 8-fold oversampled curve.
float oversampledShape(DistortionState& s, int type, float u)
{
    push(s.input, u);
    const float* a = s.input;
    const float four[4] = {
        -0.0010077f * a[0] - 0.0106834f * a[1] + 0.0386403f * a[2] + 0.1359387f * a[3] + 0.0658195f * a[4] +
            0.0005021f * a[5] - 0.0062863f * a[6],
        -0.0031704f * a[0] - 0.0080657f * a[1] + 0.0658195f * a[2] + 0.142f * a[3] + 0.0658195f * a[4] -
            0.0080657f * a[5] - 0.0031704f * a[6],
        -0.0062863f * a[0] + 0.0005021f * a[1] + 0.0658195f * a[2] + 0.1359387f * a[3] + 0.0386403f * a[4] -
            0.0106834f * a[5] - 0.0010077f * a[6],
        -0.009368f * a[0] + 0.0161764f * a[1] + 0.1189099f * a[2] + 0.1189099f * a[3] + 0.0161764f * a[4] -
            0.009368f * a[5],
    };
    for (float v : four) {
        const float* p = s.fourFold;  // v_j−1 .. v_j−3
        // first and second take kG's alternate taps over the three previous 4× values and the
        // current one.
        const float first = 0.044078287f * p[2] + 0.32773194f * p[1] + 0.17841773f * p[0] + 0.001492062f * v;
        const float second = 0.001492062f * p[2] + 0.17841773f * p[1] + 0.32773194f * p[0] + 0.044078287f * v;
        push(s.fourFold, v);
        push(s.eightFold, shape(type, first));
        push(s.eightFold, shape(type, second));
        // Computed once per pair, so only every other 8× position yields a 4× value.
        float down = 0.0f;
        for (int i = 0; i < 8; ++i)
            down += kG[i] * s.eightFold[i];
        push(s.decimated, down);
    }
    float r = 0.0f;
    for (int i = 0; i < 27; ++i)
        r += kH[i] * s.decimated[i];
    return r;
}

// Off and not fading copies input to output and leaves every filter state untouched. Otherwise
// each sample runs the chain, and coefficients advance after being used.
void process(module_record* record, int frames)
{
    DistortionState& s = stateOf(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    if (!s.on && !s.fading) {
        for (int i = 0; i < frames; ++i)
            out[i] = in[i];
        return;
    }
    const float drive = limit_or_low(s.drive.value(), 0.1f, 400.0f);
    const float level = limit_or_low(s.level.value(), 0.0f, 2.0f);
    const int type = voicingOf(s);
    for (int i = 0; i < frames; ++i) {
        const float x = in[i] + dsp::kAntiDenormalF;
        const float y1 = s.pre1.run(x, s.pre1x, s.pre1y) + dsp::kAntiDenormalF;
        const float y2 = s.pre2.run(y1) + dsp::kAntiDenormalF;
        const float y3 = s.pre3.run(y2, s.pre3x, s.pre3y);
        s.pre1.advance();
        s.pre2.advance();
        s.pre3.advance();
        const float r = oversampledShape(s, type, 8.0f * drive * y3);
        // The tone value is re-read per sample, so the filter choice follows a tone change at once
        // while its coefficients glide.
        const float z = toneValue(s) <= 1.0f ? s.trebleCut.run(r, s.toneX, s.toneY) : s.bassCut.run(r, s.toneX, s.toneY);
        s.trebleCut.advance();
        s.bassCut.advance();
        out[i] = z * level;
    }
    // Fading to off keeps the chain running until the ramp reaches 0, after which the next block
    // is a straight copy.
    if (s.fading) {
        for (int i = 0; i < frames; ++i) {
            const float a = s.fade.current;
            out[i] = (1.0f - a) * in[i] + a * out[i];
            s.fade.advance();
        }
        if (s.fade.current == s.fade.target)
            s.fading = 0;
    }
}

// Sets on from on_off and jumps the fade there with no crossfade; used for text loads and reset.
void restFade(DistortionState& s)
{
    s.on = getValueAsInt(s.onOff) != 0 ? 1 : 0;
    s.fade.jumpTo(s.on ? 1.0f : 0.0f);
    s.fading = 0;
}

// An on_off change from an event starts a crossfade only if it differs from the current state.
// Type and bank changes recompute the pre-filters; from an event they also load the voicing's
// presets (unless presetOff) and recompute the tone filters.
void notify(module_record* record, int id, int reason)
{
    DistortionState& s = stateOf(record);
    switch (id) {
    case kOnOffId:
        if (reason == kNotifyFromText) {
            restFade(s);
        } else {
            const std::uint8_t wanted = getValueAsInt(s.onOff) != 0 ? 1 : 0;
            if (wanted != s.on) {
                s.on = wanted;
                s.fade.setTarget(wanted ? 1.0f : 0.0f);
                s.fading = 1;
            }
        }
        break;
    case kToneId: setToneFilters(s); break;
    case kDistortionTypeId:
    case kBankId:
        setPreFilters(s);
        if (reason == kNotifyFromEvent) {
            if (!s.presetOff) {
                const Voicing& v = kVoicings[voicingOf(s)];
                s.drive.setValue(v.drive);
                s.tone.setValue(v.tone);
                s.level.setValue(v.level);
            }
            setToneFilters(s);
            if (!s.presetOff)
                module_report_parameters(record, {kDriveId, kToneId, kLevelId});
        }
        break;
    default: break;
    }
}

// Only settles the on/off fade; filter histories and coefficients are kept.
void reset(module_record* record)
{
    restFade(stateOf(record));
}

constexpr RecordType kDistortionType{"distortion", 1, 1,
    {.process = process, .reset = reset, .notify = notify}};

// The fade takes 0.05 s, e.g. 2400 samples at 48000 Hz. Calling notify as a text load for every
// row sets on, the tone filters and the pre-filters without fades or preset loading.
module_record* create(const char* line, bool presetOff)
{
    DistortionState* state = nullptr;
    module_record* record = record_type_new(kDistortionType, line, state);
    if (!record)
        return nullptr;
    DistortionState& s = *state;
    s.fade.length = platform::saturatingCast<std::int32_t>(0.05f * s.sampleRate);
    s.fade.jumpTo(1.0f);
    const std::initializer_list<ParameterSetup> table = {
        {s.onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitNumber},
        {s.drive, kDriveId, 0.1f, 400.0f, 1.0f, "drive", UnitNumber},
        {s.tone, kToneId, 0.316228f, 3.16228f, 1.0f, "tone", UnitNumber},
        {s.level, kLevelId, 0.0f, 2.0f, 1.0f, "level", UnitNumber},
        {s.type, kDistortionTypeId, 0.0f, 6.0f, 0.0f, "distortion_type", UnitNumber},
        {s.bank, kBankId, 0.0f, 4.0f, 0.0f, "bank", UnitNumber},
    };
    module_add_parameter_table(record, table);
    for (const ParameterSetup& row : table)
        notify(record, row.id, kNotifyFromText);
    s.presetOff = presetOff ? 1 : 0;
    return record;
}

} // namespace

module_record* create_distortion(const char* line)
{
    return create(line, false);
}

// Creates the same type, but type and bank events leave drive, tone and level as they are.
module_record* create_bowlane_distortion(const char* line)
{
    return create(line, true);
}
