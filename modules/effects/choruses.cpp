/*
 * Implements two families of delay-line chorus as record types. The multi-voice family, one
 * template over Kind, writes its input into one or two circular lines each sample, and two or four
 * Tap voices read them at delays built from a gliding base delay plus the modulation input times
 * depth. Parameter changes only raise flags in notify; process calls aim at the start of the next
 * block, and a control step every 10 samples advances the ramps and recomputes the cached gains.
 * stereo_chorus keeps two sides with their own feedback plus a cross-feedback, and takes its
 * parameters as MIDI-scaled events and text lines rather than a parameter table.
 */
#include "modules/effects/choruses.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/modulatable_parameter.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/dsp/control_ramp.h"
#include "engine/effect_creator.h"
#include "engine/effect_pattern.h"
#include "engine/dsp/modulated_delay.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <type_traits>

namespace {

using modulated_delay::kLength;
using modulated_delay::kMask;
using modulated_delay::Tap;

// Mono and Stereo both read input 1 as left and right alike, so Stereo only differs by having two
// outputs and spread; StereoIn and StereoInUnity take separate left and right lines and differ
// only in their output gains.
enum class Kind { Mono, Stereo, StereoIn, StereoInUnity };

// Every kind but Mono has two outputs and reports its delay as value 10.
constexpr bool isStereo(Kind k)
{
    return k != Kind::Mono;
}
// Only the stereo-in kinds keep a second line, take three inputs and use the modulatable level
// type.
constexpr bool hasTwoLines(Kind k)
{
    return k == Kind::StereoIn || k == Kind::StereoInUnity;
}

using PlainLevel = Parameter_T<LinearDriver, ParameterFloatValue>;
using ModLevel = ModulatableParameter<PlainLevel>;

// Base-delay factors and modulation excursions (seconds per unit of modulation times depth).
constexpr float kBaseFactor[4] = {1.0f, 1.3f, 1.7f, 2.2f};
// Indexed by voice, like kBaseFactor; the alternating signs make neighbouring voices swing in
// opposite directions for the same modulation value.
constexpr float kExcursion[4] = {0.007f, -0.008272727f, 0.012090909f, -0.014636364f};
// Both base in create and lastDelay start from this, so the first control step sees a change as
// soon as aim sets the delay parameter's value.
constexpr float kInitialDelayMs = 20.2f;

// The state of all four multi-voice kinds; Level is ModLevel for the stereo-in kinds and
// PlainLevel otherwise.
template <typename Level>
struct ChorusState {
    float sampleRate = 0.0f;
    Parameter_T<ExponentialDriver, ParameterFloatValue> delay;
    Parameter_T<LinearDriver, ParameterIntValue> twoFour;
    Level depth;
    Level spread;
    Level mix;
    ControlRamp delayRamp, depthRamp, mixRamp, spreadRamp;
    // Values last turned into base, m/n and dry/wet, so controlStep redoes the trigonometry only
    // when a ramp has moved.
    float lastDelay = kInitialDelayMs;
    // 1 when two_four is nonzero, meaning four voices; previousVoiceMode records what voiceCount
    // was last built for.
    std::int32_t voiceMode = 0;
    std::int32_t previousVoiceMode = 0;
    float lastSpread = 0.0f;
    float lastMix = 0.0f;
    // An equal-power pair from mix; starting at fully dry.
    float dry = 1.0f;
    float wet = 0.0f;
    // The spread pair; at spread 0 both are sin(π/4) ≈ 0.7071, so each output gets voice groups a
    // and b equally; at spread 1 m = 1 and n = 0, putting a fully left and b fully right.
    float m = 0.70710677f;
    float n = 0.70710677f;
    // Circular lines indexed through & kMask; the second is used only by the stereo-in kinds.
    float lines[2][kLength] = {};
    float base = 0.0f;  // e, samples
    Tap voices[4];
    // Starts at kMask, the position create subtracts each voice's whole delay from.
    std::int32_t write = kMask;
    std::int32_t voiceCount = 2;
    // The whole-millisecond delay last sent with effect_report_value, so a report goes out only
    // when it changes.
    std::int32_t reportedDelay = 0;
    // updatePending asks process to call aim; settlePending makes aim jump instead of glide; force
    // is set only here, so the first control step computes every derived value.
    std::uint8_t updatePending = 1;
    std::uint8_t settlePending = 1;
    std::uint8_t force = 1;
    // Samples left before the next control step: it runs when this drops below 1 and reloads it to
    // 9, giving one step per 10 samples.
    std::int32_t countdown = 0;
};

// The value a control glides to: the parameter's value (kept inside its 0..1 range, so a value
// that is not a number never reaches the gains) plus, for the modulatable ones, its
// auto-modulator's offset when the sum is a number.
template <typename Level>
float effective(const Level& p)
{
    const float value = limit_or_low(p.value(), 0.0f, 1.0f);
    // A compile-time test, so PlainLevel never needs a modulator_offset overload.
    if constexpr (std::is_base_of_v<ModulatableParameterInterface, Level>) {
        const float v = value + modulator_offset(p);
        return dsp::finite_or(v, value);
    } else {
        return value;
    }
}

template <Kind K>
using StateOf = ChorusState<std::conditional_t<hasTwoLines(K), ModLevel, PlainLevel>>;

template <Kind K>
StateOf<K>& stateOf(module_record* record)
{
    return *module_state_as<StateOf<K>>(record);
}

// Reads all four controls and sets voiceMode, then either jumps the ramps (after a text load or
// reset) or hands them new targets to glide to. The delay is kept to 7..30 ms and mix to 0..1.
// Clearing both flags means later blocks skip this until notify or reset raises them again.
template <Kind K>
void aim(StateOf<K>& s)
{
    s.voiceMode = s.twoFour.value() != 0 ? 1 : 0;
    const float targets[] = {limit_or_low(s.delay.value(), 7.0f, 30.0f), effective(s.depth), limit_or_low(effective(s.mix), 0.0f, 1.0f),
                             effective(s.spread)};
    ControlRamp* ramps[] = {&s.delayRamp, &s.depthRamp, &s.mixRamp, &s.spreadRamp};
    for (int k = 0; k < 4; ++k) {
        if (s.settlePending)
            ramps[k]->jumpTo(targets[k]);
        else
            ramps[k]->setTarget(targets[k]);
    }
    // So the jumped values reach the gains on the first sample of this block instead of up to 9
    // samples later.
    if (s.settlePending)
        s.countdown = 0;
    s.updatePending = s.settlePending = 0;
}

template <Kind K>
void controlStep(module_record* record, StateOf<K>& s)
{
    for (ControlRamp* r : {&s.delayRamp, &s.depthRamp, &s.mixRamp, &s.spreadRamp})
        r->advance();
    const float delay = s.delayRamp.current;
    // The base delay in samples less one half; at 20 ms and 48000 Hz that is 960 − 0.5 = 959.5.
    if (delay != s.lastDelay || s.force) {
        const std::int32_t ms = platform::saturatingCast<std::int32_t>(delay);
        if (ms != s.reportedDelay) {
            s.reportedDelay = ms;
            effect_report_value(record, isStereo(K) ? 10 : 5, ms);
        }
        s.base = 0.001f * s.sampleRate * delay - 0.5f;
        s.lastDelay = delay;
    }
    if (s.voiceMode != s.previousVoiceMode || s.force) {
        // Voices 2 and 3 are not stepped while only two run, so their read positions are realigned
        // to their stored delays behind the current write position before they rejoin.
        if (s.voiceMode == 1) {
            s.voiceCount = 4;
            for (int v = 2; v < 4; ++v)
                s.voices[v].read = (s.write - s.voices[v].delay) & kMask;
            s.voices[2].clearWindow();
        } else {
            s.voiceCount = 2;
        }
        s.previousVoiceMode = s.voiceMode;
    }
    if (isStereo(K) && (s.spreadRamp.current != s.lastSpread || s.force)) {
        s.lastSpread = s.spreadRamp.current;
        s.m = std::sin((1.0f + s.lastSpread) * dsp::kQuarterPiF);
        s.n = std::cos((1.0f + s.lastSpread) * dsp::kQuarterPiF);
    }
    if (s.mixRamp.current != s.lastMix || s.force) {
        s.lastMix = s.mixRamp.current;
        // dry² + wet² = 1, so mix 0.5 gives both ≈ 0.707 and the loudness stays level across the
        // sweep.
        s.dry = std::cos(dsp::kHalfPiF * s.lastMix);
        s.wet = std::sin(dsp::kHalfPiF * s.lastMix);
    }
    s.force = 0;
}

template <Kind K>
void process(module_record* record, int frames)
{
    StateOf<K>& s = stateOf<K>(record);
    if (s.updatePending)
        aim<K>(s);
    // With one input line, right and left both come from input 1 and modulation is input 2; with
    // two, right is input 2 and modulation input 3.
    constexpr int kInputs = hasTwoLines(K) ? 2 : 1;
    const float* left = module_get_input_buffer(record, 1);
    const float* right = module_get_input_buffer(record, kInputs);
    const float* modulation = module_get_input_buffer(record, kInputs + 1);
    float* outLeft = module_get_output_buffer(record, 1);
    float* outRight = isStereo(K) ? module_get_output_buffer(record, 2) : nullptr;
    for (int i = 0; i < frames; ++i) {
        // The control step runs before the sample, so a settled block uses the new gains from its
        // first sample.
        if (s.countdown < 1) {
            s.countdown = 9;
            controlStep<K>(record, s);
        } else {
            --s.countdown;
        }
        const float l = left[i];
        const float r = right[i];
        if constexpr (hasTwoLines(K)) {
            s.lines[0][s.write] = 1.4f * l;
            s.lines[1][s.write] = 1.4f * r;
        } else {
            s.lines[0][s.write] = l;
        }
        // Modulation times depth times the sample rate turns kExcursion's seconds per unit into
        // samples.
        const float swing = s.sampleRate * modulation[i] * s.depthRamp.current;
        float y[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int v = 0; v < s.voiceCount; ++v) {
            // Each voice's delay is its factor times base plus its excursion, kept to 2..8189
            // samples; at base 959.5 voice 1 rests at 1.3 × 959.5 ≈ 1247.4. In the stereo-in kinds
            // even voices read the left line and odd voices the right.
            const float target = limit_or_low(kBaseFactor[v] * s.base + kExcursion[v] * swing, 2.0f, 8189.0f);
            y[v] = s.voices[v].step(s.lines[hasTwoLines(K) ? (v & 1) : 0], target);
        }
        if constexpr (K == Kind::Mono) {
            outLeft[i] = s.dry * l + 0.5f * s.wet * (y[0] + y[1] + y[2] + y[3]);
        } else {
            // Voices 0 and 2 form group a, voices 1 and 3 group b; spread's m/n place the groups
            // between the sides. The unity kind uses larger voice weights and unscaled dry; the
            // others scale dry by 0.7, and both lower the voice weight when four voices sum.
            const float a = y[0] + y[2];
            const float b = y[1] + y[3];
            const bool four = s.voiceCount == 4;
            const float w = K == Kind::StereoInUnity ? (four ? 0.5714286f : 0.7142857f) : (four ? 0.4f : 0.5f);
            const float direct = K == Kind::StereoInUnity ? s.dry : 0.7f * s.dry;
            outLeft[i] = direct * l + w * s.wet * (s.m * a + s.n * b);
            outRight[i] = direct * r + w * s.wet * (s.n * a + s.m * b);
        }
        // Advanced after the reads, wrapping through kMask.
        s.write = (s.write + 1) & kMask;
    }
}

// Any parameter change, whatever its id, only marks the controls for re-aiming; a change from a
// text also makes them jump rather than glide.
template <Kind K>
void notify(module_record* record, int, int reason)
{
    StateOf<K>& s = stateOf<K>(record);
    s.updatePending = 1;
    if (reason == kNotifyFromText)
        s.settlePending = 1;
}

// Silences the lines and the voices' windows and settles the controls on the next block; the write
// position and the ramps' current values stay as they are.
template <Kind K>
void reset(module_record* record)
{
    StateOf<K>& s = stateOf<K>(record);
    for (auto& line : s.lines)
        for (float& x : line)
            x = 0.0f;
    for (Tap& v : s.voices)
        v.clearWindow();
    s.updatePending = s.settlePending = 1;
}

// All three stereo kinds register under orv_stereo_chorus's id; the stereo-in kinds have three
// inputs, the others two.
template <Kind K>
constexpr RecordType kChorusType{isStereo(K) ? orv_stereo_chorus::kTypeId : orv_chorus::kTypeId, hasTwoLines(K) ? 3 : 2, isStereo(K) ? 2 : 1,
    {.process = process<K>, .reset = reset<K>, .notify = notify<K>}};

// record_type_new fills state; without a record nothing else is set up. Every voice starts at the
// initial delay with its read position at kMask less that delay's whole part, matching write's
// start, e.g. at 48000 Hz 0.001 × 20.2 × 48000 − 0.5 = 969.1 samples.
template <Kind K>
module_record* create(const char* line)
{
    StateOf<K>* state = nullptr;
    module_record* record = record_type_new(kChorusType<K>, line, state);
    if (!record)
        return nullptr;
    StateOf<K>& s = *state;
    // The ids the mono type shares with the stereo ones.
    using namespace orv_chorus;
    // The delay defaults to 10 ms while base starts at kInitialDelayMs; the pending settle on the
    // first block jumps the delay ramp to the parameter's value.
    module_add_parameter_table(record, {
        {s.delay, kDelayId, 7.0f, 30.0f, 10.0f, "delay", UnitNumber},
        {s.twoFour, kTwoFourId, 0.0f, 1.0f, 0.0f, "two_four", UnitNumber},
        {s.depth, kDepthId, 0.0f, 1.0f, 0.0f, "depth", UnitNumber},
    });
    // The stereo kinds register spread and mix under orv_stereo_chorus's ids 4 and 5; the mono mix
    // takes id 4.
    if constexpr (isStereo(K)) {
        module_add_parameter_table(record, {
            {s.spread, orv_stereo_chorus::kSpreadId, 0.0f, 1.0f, 0.0f, "spread", UnitNumber},
            {s.mix, orv_stereo_chorus::kMixId, 0.0f, 1.0f, 0.0f, "mix", UnitNumber},
        });
    } else {
        module_add_parameter_table(record, {{s.mix, kMixId, 0.0f, 1.0f, 0.0f, "mix", UnitNumber}});
    }
    const float initial = 0.001f * kInitialDelayMs * s.sampleRate - 0.5f;
    s.base = initial;
    for (Tap& v : s.voices)
        v.start(initial, kMask - modulated_delay::wholePart(initial));
    return record;
}

// ---------------------------------------------------------------------------------------------
// stereo_chorus

using enum stereo_chorus::StereoIndex;

// One channel of stereo_chorus: its line, its delay in seconds and in samples less one half, its
// own feedback and its reading tap.
struct StereoSide {
    float line[kLength] = {};
    float delay = 0.0f;      // seconds
    float baseDelay = 0.0f;  // samples less one half
    float feedback = 0.0f;
    Tap tap;
};

// The state of stereo_chorus; write is shared by both sides' lines.
struct StereoChorusState {
    float sampleRate = 0.0f;
    StereoSide side[2];
    std::int32_t write = 0;
    float crossFeedback = 0.0f;
    float modulation = 0.0f;
    float depth = 0.0f;
    std::int32_t invert = 0;
};

StereoChorusState& stereoOf(module_record* record)
{
    return *module_state_as<StereoChorusState>(record);
}

// Writes each input, reads each side's tap at a delay swung by the modulation input, mixes dry and
// wet by depth, then adds the feedback into the slot just written.
void stereoProcess(module_record* record, int frames)
{
    StereoChorusState& s = stereoOf(record);
    const float* in[2] = {module_get_input_buffer(record, 1), module_get_input_buffer(record, 2)};
    const float* modulation = module_get_input_buffer(record, 3);
    float* out[2] = {module_get_output_buffer(record, 1), module_get_output_buffer(record, 2)};
    const double rightSign = s.invert ? -1.0 : 1.0;
    // The two lines feed back through the matrix [[fl, fc], [fc, fr]]; the interpolated read never
    // gains, so the loop stays stable while no row of the matrix sums to 1 or more. The three
    // feedbacks are scaled down together where they would reach it, and kept as set below.
    float feedbackL = s.side[0].feedback;
    float feedbackR = s.side[1].feedback;
    float feedbackC = s.crossFeedback;
    // E.g. feedbacks 0.8 and 0.5 with cross 0.5 give a row sum of 1.3; above the limit all three
    // shrink by limit / 1.3, so the largest row sums to exactly the limit while the stored values
    // stay untouched.
    const float rowSum = std::max(std::fabs(feedbackL), std::fabs(feedbackR)) + std::fabs(feedbackC);
    if (rowSum > dsp::kLargestLoopGainF) {
        const float scale = dsp::kLargestLoopGainF / rowSum;
        feedbackL *= scale;
        feedbackR *= scale;
        feedbackC *= scale;
    }
    for (int i = 0; i < frames; ++i) {
        s.side[0].line[s.write] = in[0][i];
        s.side[1].line[s.write] = in[1][i];
        // With inv set the right delay moves against the left: at base 1000 and m = 0.1, left
        // reads 1100 samples back and right 900.
        const double m = static_cast<double>(s.modulation) * static_cast<double>(modulation[i]);
        const float targetL = static_cast<float>(static_cast<double>(s.side[0].baseDelay) * (1.0 + m));
        const float targetR = static_cast<float>(static_cast<double>(s.side[1].baseDelay) * (1.0 + rightSign * m));
        const float o = s.side[0].tap.step(s.side[0].line, targetL);
        const float r = s.side[1].tap.step(s.side[1].line, targetR);
        out[0][i] = in[0][i] * (1.0f - s.depth) + o * s.depth;
        out[1][i] = in[1][i] * (1.0f - s.depth) + r * s.depth;
        // Added after the reads into the slot this sample just wrote, so the fed-back sound
        // returns one delay later.
        s.side[0].line[s.write] += feedbackL * o + feedbackC * r;
        s.side[1].line[s.write] += feedbackC * o + feedbackR * r;
        s.write = (s.write + 1) & kMask;
    }
}

// Takes the event's MIDI value, kept to 0..127; an event without one changes nothing. The result
// is always 0.
int stereoSet(module_record* record, parameter_event* event)
{
    StereoChorusState& s = stereoOf(record);
    float v = 0.0f;
    if (!parameter_event_midi(event, v))
        return 0;
    v = limit_or_low(v, 0.0f, 127.0f);
    const int id = event->parameter_id;
    switch (id) {
    case kDelayL:
    case kDelayR: {
        StereoSide& side = s.side[id - kDelayL];
        // A cubic curve over 0..4096 samples: value 64 gives (64/127)³ × 4096 ≈ 524.2 samples; the
        // millisecond view is derived and reported with it.
        const double c = static_cast<double>(v) / 127.0;
        side.baseDelay = static_cast<float>(4096.0 * c * c * c);
        side.delay = (side.baseDelay + 0.5f) / s.sampleRate;
        module_report_parameter(record, id == kDelayL ? kDelayMsL : kDelayMsR);
        break;
    }
    // Dividing by 128 keeps the largest feedback at 127/128, below 1.
    case kFeedbackL: s.side[0].feedback = v / 128.0f; break;
    case kFeedbackR: s.side[1].feedback = v / 128.0f; break;
    case kFeedbackC: s.crossFeedback = v / 128.0f; break;
    case kModulation: {
        const float c = v / 128.0f;
        s.modulation = c * c * c;
        break;
    }
    // Divided by 127, so value 127 reaches fully wet.
    case kDepth: s.depth = v / 127.0f; break;
    case kInvert: s.invert = v != 0.0f ? 1 : 0; break;
    default: break;
    }
    return 0;
}

// Inverts stereoSet's curves back to 0..127, adding 0.5 before the cast; e.g. 524.2 samples gives
// 127 × ∛0.128 ≈ 64. The delays in milliseconds are sent without the rounding term. An unknown id
// returns 1 and fills nothing.
int stereoGet(module_record* record, int id, parameter_event* out)
{
    StereoChorusState& s = stereoOf(record);
    double value = 0.0;
    switch (id) {
    case kDelayL:
    case kDelayR:
        value = 127.0 * std::cbrt(static_cast<double>(s.side[id - kDelayL].baseDelay) / 4096.0) + 0.5;
        break;
    case kFeedbackL: value = 128.0f * s.side[0].feedback + 0.5f; break;
    case kFeedbackR: value = 128.0f * s.side[1].feedback + 0.5f; break;
    case kFeedbackC: value = 128.0f * s.crossFeedback + 0.5f; break;
    case kModulation: value = 128.0 * std::cbrt(static_cast<double>(s.modulation)) + 0.5; break;
    case kDepth: value = 127.0f * s.depth + 0.5f; break;
    case kDelayMsL: value = 1000.0f * s.side[0].delay; break;
    case kDelayMsR: value = 1000.0f * s.side[1].delay; break;
    case kInvert: value = s.invert; break;
    default: return 1;
    }
    module_fill_int_event(record, id, platform::saturatingCast<std::int32_t>(value), out);
    return 0;
}

// Writes every field, including each tap's integer delay and both delay forms.
int stereoWrite(module_record* record, std::ostream& output, const char* prefix)
{
    StereoChorusState& s = stereoOf(record);
    const ParameterLine lines[] = {
        {" delay_l          ", s.side[0].delay},
        {" delay_r          ", s.side[1].delay},
        {" sample_fdelay_l  ", s.side[0].baseDelay},
        {" sample_fdelay_r  ", s.side[1].baseDelay},
        {" sample_idelay_l  ", static_cast<double>(s.side[0].tap.delay)},
        {" sample_idelay_r  ", static_cast<double>(s.side[1].tap.delay)},
        {" feedback_l       ", s.side[0].feedback},
        {" feedback_r       ", s.side[1].feedback},
        {" feedback_c       ", s.crossFeedback},
        {" modulation       ", s.modulation},
        {" depth            ", s.depth},
        {" inv              ", static_cast<double>(s.invert)},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

// The ids a text may set; the millisecond ids have no name, so they are only derived, never read.
constexpr effect_parameter_name kStereoNames[] = {
    {"delay_l", kDelayL},       {"delay_r", kDelayR},       {"feedback_l", kFeedbackL}, {"feedback_r", kFeedbackR},
    {"feedback_c", kFeedbackC}, {"modulation", kModulation}, {"depth", kDepth},         {"inv", kInvert},
};

// A feedback beyond ±1 or a mix outside 0..1 from a text would make the output run away.
float textFeedback(float value)
{
    return value == value ? limit_or_low(value, -1.0f, 1.0f) : 0.0f;
}

// Text delays are in seconds; baseDelay follows with the current rate, e.g. 0.01 s at 48000 Hz
// gives 479.5 samples.
void stereoApply(void* context, int index, float value)
{
    StereoChorusState& s = *static_cast<StereoChorusState*>(context);
    switch (index) {
    case kDelayL:
    case kDelayR: {
        StereoSide& side = s.side[index - kDelayL];
        side.delay = value;
        side.baseDelay = value * s.sampleRate - 0.5f;
        break;
    }
    case kFeedbackL: s.side[0].feedback = textFeedback(value); break;
    case kFeedbackR: s.side[1].feedback = textFeedback(value); break;
    case kFeedbackC: s.crossFeedback = textFeedback(value); break;
    case kModulation: s.modulation = value; break;
    case kDepth: s.depth = limit_or_low(value, 0.0f, 1.0f); break;
    case kInvert: s.invert = platform::saturatingCast<std::int32_t>(value); break;
    default: break;
    }
}

// After reading, reports every id so listeners see the loaded values.
int stereoRead(module_record* record, std::istream& input)
{
    effect_read_parameters(input, kStereoNames, static_cast<int>(std::size(kStereoNames)), stereoApply,
                           &stereoOf(record));
    module_report_parameters(record, {kDelayL, kDelayR, kFeedbackL, kFeedbackC, kFeedbackR, kModulation, kDepth,
                                      kDelayMsL, kDelayMsR, kInvert});
    return 0;
}

// Only the rate: the delays keep their lengths in samples.
void stereoRate(module_record* record, int rate)
{
    // A non-positive rate is ignored.
    if (rate > 0)
        stereoOf(record).sampleRate = static_cast<float>(rate);
}

// Three inputs and two outputs, with no reset or notify callback.
constexpr RecordType kStereoChorusType{stereo_chorus::kTypeId, 3, 2,
    {.process = stereoProcess, .apply_parameter_event = stereoSet, .write_parameters = stereoWrite,
     .read_parameters = stereoRead, .get_parameter_event = stereoGet, .set_sample_rate = stereoRate}};

} // namespace

// Parses the init line, then starts both sides at the same delay and feedback. Each tap starts at
// base with read position 0 and write starts at base's whole part, so the write leads the read by
// the delay: 0.01 s at 48000 Hz gives base 479.5 and write 479.
module_record* create_stereo_chorus(const char* line)
{
    modulated_delay::InitLine init;
    if (!modulated_delay::readInitLine("stereo_chorus", line, init))
        return nullptr;
    module_record* record = record_type_make<StereoChorusState>(kStereoChorusType, init.name);
    if (!record)
        return nullptr;
    StereoChorusState& s = stereoOf(record);
    s.sampleRate = init.rate;
    const float base = init.delay * init.rate - 0.5f;
    for (StereoSide& side : s.side) {
        side.delay = init.delay;
        side.baseDelay = base;
        side.feedback = init.feedback;
        side.tap.start(base, 0);
    }
    s.write = modulated_delay::wholePart(base) & kMask;
    s.modulation = init.modulation;
    s.depth = init.depth;
    return record;
}

// Each of these creators builds one Kind of the multi-voice template.
module_record* create_orv_chorus(const char* line)
{
    return create<Kind::Mono>(line);
}

module_record* create_orv_stereo_chorus(const char* line)
{
    return create<Kind::Stereo>(line);
}

module_record* create_orv_stst_chorus(const char* line)
{
    return create<Kind::StereoIn>(line);
}

module_record* create_orv_stst_chorus_unity_gain(const char* line)
{
    return create<Kind::StereoInUnity>(line);
}
