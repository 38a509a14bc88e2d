/*
 * Four chorus variants share one template: a mono chorus, a stereo output fed by one input, and
 * two stereo-in kinds that keep a delay line per side and differ only in output gains. process()
 * applies pending parameter changes through aim(), which gives targets to four control ramps.
 * Every tenth frame, controlStep() advances those ramps and rebuilds the base delay, the voice
 * count and the spread and mix gains. Per frame, the input enters the line and two or four taps
 * read it back at modulated delays. notify() and reset() only raise flags that the next process()
 * acts on.
 */
#include "modules/analog/choruses.h"

#include "modular/modulatable_parameter.h"
#include "modular/ports.h"
#include "modular/record_module.h"
#include "modules/analog/control_ramp.h"
#include "modules/analog/effect_creator.h"
#include "modules/analog/effect_pattern.h"
#include "modules/analog/modulated_delay.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace {

using modulated_delay::kLength;
using modulated_delay::kMask;
using modulated_delay::Tap;

// Stereo writes two outputs from one input; the stereo-in kinds take separate left and right
// inputs, placed before the modulation input.
enum class Kind { Mono, Stereo, StereoIn, StereoInUnity };

constexpr bool isStereo(Kind k)
{
    return k != Kind::Mono;
}
constexpr bool hasTwoLines(Kind k)
{
    return k == Kind::StereoIn || k == Kind::StereoInUnity;
}

using PlainLevel = Parameter_T<LinearDriver, ParameterFloatValue>;
using ModLevel = ModulatableParameter<PlainLevel>;

// Base-delay factors and modulation excursions (seconds per unit of modulation times depth).
constexpr float kBaseFactor[4] = {1.0f, 1.3f, 1.7f, 2.2f};
constexpr float kExcursion[4] = {0.007f, -0.008272727f, 0.012090909f, -0.014636364f};
constexpr float kQuarterPi = 0.7853982f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kInitialDelayMs = 20.2f;

template <typename Level>
struct ChorusState {
    float sampleRate = 0.0f;
    Parameter_T<ExponentialDriver, ParameterFloatValue> delay;
    Parameter_T<LinearDriver, ParameterIntValue> twoFour;
    Level depth;
    Level spread;
    Level mix;
    ControlRamp delayRamp, depthRamp, mixRamp, spreadRamp;
    float lastDelay = kInitialDelayMs;
    std::int32_t voiceMode = 0;
    std::int32_t previousVoiceMode = 0;
    float lastSpread = 0.0f;
    float lastMix = 0.0f;
    float dry = 1.0f;
    float wet = 0.0f;
    float m = 0.70710677f;
    float n = 0.70710677f;
    float lines[2][kLength] = {};
    float base = 0.0f;  // e, samples
    Tap voices[4];
    std::int32_t write = kMask;
    std::int32_t voiceCount = 2;
    std::int32_t reportedDelay = 0;
    // updatePending makes process() call aim(); settlePending makes aim() jump the ramps instead
    // of gliding; force makes the first controlStep() rebuild every derived value even if no ramp
    // has moved.
    std::uint8_t updatePending = 1;
    std::uint8_t settlePending = 1;
    std::uint8_t force = 1;
    std::int32_t countdown = 0;
};

// The value a control glides to: the parameter's value (kept inside its 0..1 range, so a value
// that is not a number never reaches the gains) plus, for the modulatable ones, its
// auto-modulator's offset when the sum is a number.
template <typename Level>
float effective(const Level& p)
{
    const float value = limit_or_low(p.value(), 0.0f, 1.0f);
    if constexpr (std::is_base_of_v<ModulatableParameterInterface, Level>) {
        const float v = value + modulator_offset(p);
        return std::isfinite(v) ? v : value;
    } else {
        return value;
    }
}

// Only the stereo-in kinds get modulatable levels, and so only they add auto-modulator offsets.
template <Kind K>
using StateOf = ChorusState<std::conditional_t<hasTwoLines(K), ModLevel, PlainLevel>>;

template <Kind K>
StateOf<K>& stateOf(module_record* record)
{
    return *module_state_as<StateOf<K>>(record);
}

template <Kind K>
void aim(StateOf<K>& s)
{
    s.voiceMode = s.twoFour.value() != 0 ? 1 : 0;
    // Delay is held to 7..30 ms and mix to 0..1; depth and spread keep the sum from effective(),
    // which may leave 0..1.
    const float targets[] = {limit_or_low(s.delay.value(), 7.0f, 30.0f), effective(s.depth), limit_or_low(effective(s.mix), 0.0f, 1.0f),
                             effective(s.spread)};
    ControlRamp* ramps[] = {&s.delayRamp, &s.depthRamp, &s.mixRamp, &s.spreadRamp};
    for (int k = 0; k < 4; ++k) {
        if (s.settlePending)
            ramps[k]->jumpTo(targets[k]);
        else
            ramps[k]->setTarget(targets[k]);
    }
    // After a jump, countdown 0 makes the very next frame run controlStep(), so the jumped values
    // reach the gains at once.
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
    // The base delay is in samples: 20.2 ms at 48000 Hz gives 0.001 * 48000 * 20.2 - 0.5 = 969.1.
    // The panel indicator (10 for stereo, 5 for mono) hears only changes of the whole-millisecond
    // value.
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
        // Voices 2 and 3 are not stepped while only two voices run, so switching to four first
        // puts their read positions their own delay behind the write position.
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
    // Spread 0 gives m = n = 0.707, so each output gets both voice pairs equally; spread 1 gives m
    // = 1 and n ≈ 0, which sends voices 0 and 2 left and voices 1 and 3 right.
    if (isStereo(K) && (s.spreadRamp.current != s.lastSpread || s.force)) {
        s.lastSpread = s.spreadRamp.current;
        s.m = std::sin((1.0f + s.lastSpread) * kQuarterPi);
        s.n = std::cos((1.0f + s.lastSpread) * kQuarterPi);
    }
    // Equal-power crossfade: mix 0.5 gives dry = wet = 0.707.
    if (s.mixRamp.current != s.lastMix || s.force) {
        s.lastMix = s.mixRamp.current;
        s.dry = std::cos(kHalfPi * s.lastMix);
        s.wet = std::sin(kHalfPi * s.lastMix);
    }
    s.force = 0;
}

template <Kind K>
void process(module_record* record, int frames)
{
    StateOf<K>& s = stateOf<K>(record);
    if (s.updatePending)
        aim<K>(s);
    constexpr int kInputs = hasTwoLines(K) ? 2 : 1;
    const float* left = module_get_input_buffer(record, 1);
    // With one line, right is input 1 again and the modulation comes from input 2.
    const float* right = module_get_input_buffer(record, kInputs);
    const float* modulation = module_get_input_buffer(record, kInputs + 1);
    float* outLeft = module_get_output_buffer(record, 1);
    float* outRight = isStereo(K) ? module_get_output_buffer(record, 2) : nullptr;
    for (int i = 0; i < frames; ++i) {
        // countdown 9 is counted down over the next nine frames, so controlStep() runs on every
        // tenth frame.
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
        // swing is modulation times depth, in samples; each voice aims at its multiple of the base
        // plus its own excursion of swing, held to 2..8189. At 48000 Hz, base 969.1, modulation 1
        // and depth 1, voice 0 aims at 969.1 + 336 = 1305.1. Voice 1 has a negative excursion, so
        // it aims at 1259.8 - 397.1 = 862.7.
        const float swing = s.sampleRate * modulation[i] * s.depthRamp.current;
        float y[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int v = 0; v < s.voiceCount; ++v) {
            const float target = limit_or_low(kBaseFactor[v] * s.base + kExcursion[v] * swing, 2.0f, 8189.0f);
            y[v] = s.voices[v].step(s.lines[hasTwoLines(K) ? (v & 1) : 0], target);
        }
        if constexpr (K == Kind::Mono) {
            outLeft[i] = s.dry * l + 0.5f * s.wet * (y[0] + y[1] + y[2] + y[3]);
        } else {
            const float a = y[0] + y[2];
            const float b = y[1] + y[3];
            const bool four = s.voiceCount == 4;
            // The wet weight per voice pair is 0.5 or 0.4 for two or four voices, or 5/7 or 4/7
            // for StereoInUnity, which also passes the dry signal at full level instead of 0.7.
            const float w = K == Kind::StereoInUnity ? (four ? 0.5714286f : 0.7142857f) : (four ? 0.4f : 0.5f);
            const float direct = K == Kind::StereoInUnity ? s.dry : 0.7f * s.dry;
            outLeft[i] = direct * l + w * s.wet * (s.m * a + s.n * b);
            outRight[i] = direct * r + w * s.wet * (s.n * a + s.m * b);
        }
        s.write = (s.write + 1) & kMask;
    }
}

template <Kind K>
void notify(module_record* record, int, int reason)
{
    StateOf<K>& s = stateOf<K>(record);
    s.updatePending = 1;
    // Any change re-aims the ramps on the next block; a change read from text also makes them jump
    // instead of glide.
    if (reason == kNotifyFromText)
        s.settlePending = 1;
}

template <Kind K>
void reset(module_record* record)
{
    StateOf<K>& s = stateOf<K>(record);
    // The ramps keep their positions; the raised flags make the next block jump them to the
    // current targets.
    for (auto& line : s.lines)
        for (float& x : line)
            x = 0.0f;
    for (Tap& v : s.voices)
        v.clearWindow();
    s.updatePending = s.settlePending = 1;
}

template <Kind K>
module_record* create(const char* type, const char* line)
{
    StateOf<K>* state = nullptr;
    constexpr int kInputs = hasTwoLines(K) ? 3 : 2;
    module_record* record = effect_new<StateOf<K>>(type, line, kInputs, isStereo(K) ? 2 : 1, state);
    if (!record)
        return nullptr;
    StateOf<K>& s = *state;
    record->process = process<K>;
    record->reset = reset<K>;
    record->notify = notify<K>;
    // The ids are delay 1, two_four 2, depth 3, spread 4 (stereo kinds only) and mix 5, or mix 4
    // in the mono chorus.
    s.delay.init(1, 7.0f, 30.0f, 10.0f, "delay", UnitNumber);
    s.twoFour.init(2, 0.0f, 1.0f, 0.0f, "two_four", UnitNumber);
    s.depth.init(3, 0.0f, 1.0f, 0.0f, "depth", UnitNumber);
    module_add_parameter(record, &s.delay, 0);
    module_add_parameter(record, &s.twoFour, 0);
    module_add_parameter(record, &s.depth, 0);
    if constexpr (isStereo(K)) {
        s.spread.init(4, 0.0f, 1.0f, 0.0f, "spread", UnitNumber);
        module_add_parameter(record, &s.spread, 0);
    }
    s.mix.init(isStereo(K) ? 5 : 4, 0.0f, 1.0f, 0.0f, "mix", UnitNumber);
    module_add_parameter(record, &s.mix, 0);
    // Every tap starts at the 20.2 ms delay, with its read position that many whole samples behind
    // the write start kMask.
    const float initial = 0.001f * kInitialDelayMs * s.sampleRate - 0.5f;
    s.base = initial;
    for (Tap& v : s.voices)
        v.start(initial, kMask - modulated_delay::wholePart(initial));
    return record;
}

} // namespace

module_record* create_orv_chorus(const char* line)
{
    return create<Kind::Mono>("orv_chorus", line);
}

module_record* create_orv_stereo_chorus(const char* line)
{
    return create<Kind::Stereo>("orv_stereo_chorus", line);
}

// The stereo-in creators register under the stereo chorus's type name.
module_record* create_orv_stst_chorus(const char* line)
{
    return create<Kind::StereoIn>("orv_stereo_chorus", line);
}

module_record* create_orv_stst_chorus_unity_gain(const char* line)
{
    return create<Kind::StereoInUnity>("orv_stereo_chorus", line);
}
