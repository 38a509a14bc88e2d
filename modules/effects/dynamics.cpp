/*
 * Implements the four dynamics module types declared in dynamics.h as record types; each keeps its
 * state in a struct reached through module_state_as. The compressor has its own panel laws:
 * compressorSet maps a 0..127 event value to an internal quantity and compressorGet maps it back.
 * compressorWrite and compressorRead store and reload the internal values themselves, held to the
 * same ranges. The side-chain compressors turn their parameter objects into six controls once per
 * block and hand the audio to CompressorKernel; the stereo one adds a dry/wet blend. The limiter
 * is self-contained: an envelope follower with separate attack and release sections drives a gain
 * that is applied one sample late. Each creator returns null when record_type_new does.
 */
#include "modules/effects/dynamics.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/modulatable_parameter.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/vocabulary.h"
#include "engine/dsp/compressor_kernel.h"
#include "engine/effect_creator.h"
#include "engine/effect_pattern.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <type_traits>

namespace {

// ---------------------------------------------------------------------------------------------
// compressor: hand-written parameters, a control input drives the gain.

using enum compressor::CompressorParameter;

// The panel ranges; values read from text are held to them as well, so that no text can make the
// gain law divide by zero or the output run away.
constexpr float kGainLow = 0.0f;
constexpr float kGainHigh = 5.7725f;        // panel value 127
constexpr float kThresholdLow = 0.001f;
constexpr float kThresholdHigh = 10.0f;
constexpr float kRatioExponentLow = 0.034f;  // ratio about 29.4
constexpr float kAttackLow = 0.0001f;
constexpr float kAttackHigh = 0.0501f;
constexpr float kReleaseLow = 0.01f;
constexpr float kReleaseHigh = 9.01f;

// State of one compressor. The *Pair arrays hold one-pole coefficients as (c − 1, c), so each
// smoothing step y = c·target − (c − 1)·y moves y a fraction c of the way to the target. The meter
// arrays use the same step with the order swapped, as (1 − b, b). Gains are linear factors, and
// attack and release are in seconds.
struct Compressor {
    float sampleRate = 0.0f;
    // 1 compresses and 0 bypasses; a panel on_off of 0 sets it to 1.
    std::int32_t active = 0;
    std::int32_t lastReductionLed = 0;
    float reductionMeterCoefficients[2] = {0.0f, 0.0f};  // 1 − b, b
    float reductionMeter = 0.0f;
    std::int32_t reductionCountdown = 20;
    // 1 meters the detector (the input side); 0 meters the output magnitude.
    std::int32_t levelInOut = 0;
    std::int32_t lastLevelLed = 0;
    float levelMeterCoefficients[2] = {0.0f, 0.0f};
    float levelMeter = 0.0f;
    std::int32_t levelCountdown = 20;
    std::int32_t ledCountdown = 2000;
    float inGain = 0.0f;
    float outGain = 0.0f;
    float threshold = 1.0f;
    // The ratio exponent, 1/ratio: 1 leaves levels above threshold unchanged, and 0.5 is a 2:1
    // ratio.
    float r = 1.0f;
    float makeup = 1.0f;
    float attackPair[2] = {0.0f, 0.0f};   // c − 1, c
    float attack = 0.005f;
    float releasePair[2] = {0.0f, 0.0f};
    float release = 0.005f;
    float activePair[2] = {0.0f, 0.0f};
    float gain = 1.0f;
    float detectorPair[2] = {0.0f, 0.0f};  // a − 1, a
    float detector = 0.0f;
    std::int32_t mode = 0;                 // 0 none, 1 attack, 2 release

    // Example at 48000 Hz with the default 0.005 s: c = 2π/240 ≈ 0.0262. It reads sampleRate, so
    // it must not run before record_type_new has filled the state.
    void setPair(float pair[2], float seconds) const
    {
        const float c = dsp::kTwoPiF / (seconds * sampleRate);
        pair[0] = c - 1.0f;
        pair[1] = c;
    }
    // threshold^(1 − r) turns the compressing target makeup·detector^(r − 1) into
    // (detector/threshold)^(r − 1). That target is 1 at the threshold, so the gain meets the
    // release target of 1 there without a jump. Both setters refresh makeup because it depends on
    // threshold and r.
    void updateMakeup() { makeup = std::pow(threshold, 1.0f - r); }
    void setThreshold(float t)
    {
        threshold = limit_or_low(t, kThresholdLow, kThresholdHigh);
        updateMakeup();
    }
    void setRatioExponent(float exponent)
    {
        r = limit_or_low(exponent, kRatioExponentLow, 1.0f);
        updateMakeup();
    }
    void setAttack(float seconds)
    {
        attack = limit_or_low(seconds, kAttackLow, kAttackHigh);
        setPair(attackPair, attack);
    }
    void setRelease(float seconds)
    {
        release = limit_or_low(seconds, kReleaseLow, kReleaseHigh);
        setPair(releasePair, release);
    }
};

Compressor& compressorOf(module_record* record)
{
    return *module_state_as<Compressor>(record);
}

// 0.010869565 is 1/92, so the law is 10^(2·(m/92 − 1)): m = 0 gives 0.01, m = 92 gives 1, and m =
// 127 gives about 5.77.
float panelGain(float m)
{
    return static_cast<float>(std::pow(10.0, 2.0 * (m * 0.010869565f - 1.0f)));
}

// The inverse of panelGain, with + 0.5 for rounding: a gain of 1 gives 92.5 before
// module_midi_report.
std::int32_t gainReport(float gain)
{
    // A gain of 0 (a new instance) has no logarithm: it is the bottom of the panel.
    return gain > 0.0f ? module_midi_report((std::log10(gain) * 0.5f + 1.0f) * 92.0f + 0.5f) : 0;
}

// Converts the two meters into LED steps and reports each one only when it changes. 6.667·log10 is
// a third of the dB value, so the level LED moves in 3 dB steps; it is clamped at −30 dB (the
// negated test also catches NaN), shifted by 10 and capped at 15, so a meter of 1.0 gives LED 10.
// −10·log10 is half the dB of the gain, so a reduction to 0.5 (−6 dB) gives LED 3. The 1e-7 keeps
// log10 finite when a meter is 0.
void compressorLeds(module_record* record, Compressor& s)
{
    double level = 6.666666666666666 * std::log10(static_cast<double>(s.levelMeter) + 1e-7);
    if (!(level >= -10.0))
        level = -10.0;
    level += 10.0;
    const auto levelLed = static_cast<std::int32_t>(level > 15.0 ? 15.0 : level);
    if (levelLed != s.lastLevelLed) {
        s.lastLevelLed = levelLed;
        effect_report_value(record, kLevelLed, levelLed);
    }
    double reduction = -10.0 * std::log10(static_cast<double>(s.reductionMeter) + 1e-7);
    reduction = reduction > 0.0 ? (reduction > 15.0 ? 15.0 : reduction) : 0.0;
    const auto reductionLed = static_cast<std::int32_t>(reduction);
    if (reductionLed != s.lastReductionLed) {
        s.lastReductionLed = reductionLed;
        effect_report_value(record, kReductionLed, reductionLed);
    }
}

// Per sample, the detector follows inGain·|control input| through its one-pole filter. While the
// detector is above threshold, the gain glides on the attack pair toward (detector/threshold)^(r −
// 1); otherwise it glides on the release pair toward 1. The audio input only feeds the output
// multiply.
void compressorProcess(module_record* record, int frames)
{
    Compressor& s = compressorOf(record);
    const float* x = module_get_input_buffer(record, 1);
    const float* k = module_get_input_buffer(record, 2);
    float* y = module_get_output_buffer(record, 1);
    const float a = s.detectorPair[1];
    const float aMinusOne = s.detectorPair[0];
    const float b = s.levelMeterCoefficients[1];
    const float oneMinusB = s.levelMeterCoefficients[0];
    for (int i = 0; i < frames; ++i) {
        s.detector = a * s.inGain * std::fabs(k[i]) - aMinusOne * s.detector;

        // The countdown steps 20, 18, … 0 and is reset on the step where it is 0, so levelStep is
        // true on one sample in 11.
        const bool levelStep = s.levelCountdown == 0;
        if (levelStep)
            s.levelCountdown = 20;
        else
            s.levelCountdown -= 2;

        // The 1e-7 keeps a detector that sits exactly at the threshold in release.
        if (s.detector < s.threshold + 1e-7f) {
            // The coefficient pair is copied only when the mode changes, not on every sample.
            if (s.mode != 2) {
                s.activePair[0] = s.releasePair[0];
                s.activePair[1] = s.releasePair[1];
                s.mode = 2;
            }
            s.gain = s.activePair[1] - s.activePair[0] * s.gain;
        } else {
            // With r = 0.5 and the detector at 4× threshold, the target is makeup·w = 4^(−0.5) =
            // 0.5.
            const float w = std::pow(s.detector, s.r - 1.0f);
            if (s.mode != 1) {
                s.activePair[0] = s.attackPair[0];
                s.activePair[1] = s.attackPair[1];
                s.mode = 1;
            }
            s.gain = s.activePair[1] * s.makeup * w - s.activePair[0] * s.gain;
        }

        // Counts from 20 down to −1, so this meter is updated on one sample in 22.
        if (s.reductionCountdown < 0) {
            s.reductionCountdown = 20;
            s.reductionMeter = b * s.gain + s.reductionMeterCoefficients[0] * s.reductionMeter;
        } else {
            --s.reductionCountdown;
        }

        // Bypass drops inGain as well as the computed gain. A new instance, with both gains at 0,
        // outputs silence in either state.
        const float out = s.active ? x[i] * s.inGain * s.outGain * s.gain : x[i] * s.outGain;
        y[i] = out;
        if (levelStep) {
            const float level = s.levelInOut == 1 ? s.detector : std::fabs(out);
            s.levelMeter = b * level + oneMinusB * s.levelMeter;
        }

        // Counts from 2000 down to −1, so the LEDs are refreshed once every 2002 samples.
        if (s.ledCountdown < 0) {
            s.ledCountdown = 2000;
            compressorLeds(record, s);
        } else {
            --s.ledCountdown;
        }
    }
}

int compressorSet(module_record* record, parameter_event* event)
{
    Compressor& s = compressorOf(record);
    float m = 0.0f;
    if (!parameter_event_midi(event, m))
        m = 0.0f;
    m = limit_or_low(m, 0.0f, 127.0f);
    switch (event->parameter_id) {
    case kInGain: s.inGain = panelGain(m); break;
    case kOutGain: s.outGain = panelGain(m); break;
    case kThreshold: s.setThreshold(static_cast<float>(std::pow(10.0, static_cast<double>(m * 0.031496063f)) * 0.001)); break;
    case kRatio: {
        const float t = m * 0.018181818f;
        s.setRatioExponent(1.0f / (t * t * t * t + 1.0f));
        break;
    }
    // A panel value of 0 means compressing and any other value bypasses; level_in_out below
    // follows the same inverted rule.
    case kBypass: s.active = m == 0.0f ? 1 : 0; break;
    case kAttack: {
        const float t = m * 0.007874016f;
        s.setAttack(0.05f * t * t + 0.0001f);
        break;
    }
    case kRelease: {
        const float t = m * 0.007874016f;
        s.setRelease(9.0f * t * t + 0.01f);
        break;
    }
    case kLevelInOut: s.levelInOut = m == 0.0f ? 1 : 0; break;
    default: break;
    }
    return 0;
}

// Inverts each law of compressorSet, with + 0.5 for rounding: a threshold of 0.01 gives
// log10(10)·31.75 + 0.5 = 32.25. An unknown id still fills the event, with 0, but returns 1.
int compressorGet(module_record* record, int id, parameter_event* out)
{
    const Compressor& s = compressorOf(record);
    std::int32_t value = 0;
    int answer = 0;
    switch (id) {
    case kInGain: value = gainReport(s.inGain); break;
    case kOutGain: value = gainReport(s.outGain); break;
    case kThreshold: value = module_midi_report(std::log10(999.99994f * s.threshold) * 31.75f + 0.5f); break;
    case kRatio: value = module_midi_report(std::pow(1.0f / s.r - 1.0f, 0.25f) * 55.0f + 0.5f); break;
    case kBypass: value = s.active ? 0 : 1; break;
    case kAttack: value = module_midi_report(std::sqrt(20.0f * (s.attack - 0.0001f)) * 127.0f + 0.5f); break;
    case kRelease: value = module_midi_report(std::sqrt((s.release - 0.01f) * 0.11111111f) * 127.0f + 0.5f); break;
    case kLevelInOut: value = s.levelInOut ? 0 : 1; break;
    default: answer = 1; break;
    }
    module_fill_int_event(record, id, value, out);
    return answer;
}

// Stores the internal values, not panel values: gains and threshold as linear factors, ratio as
// the exponent r, and attack and release in seconds. on_off stores `active`, so a stored 1 means
// compressing, the reverse of the panel switch.
int compressorWrite(module_record* record, std::ostream& output, const char* prefix)
{
    const Compressor& s = compressorOf(record);
    const ParameterLine lines[] = {
        {" in_gain      ", s.inGain},    {" out_gain     ", s.outGain}, {" threshold    ", s.threshold},
        {" ratio        ", s.r},         {" attack       ", s.attack},  {" release      ", s.release},
        {" on_off       ", static_cast<double>(s.active)},
        {" level_in_out ", static_cast<double>(s.levelInOut)},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

constexpr effect_parameter_name kCompressorNames[] = {
    {"in_gain", kInGain}, {"out_gain", kOutGain}, {"threshold", kThreshold}, {"ratio", kRatio},
    {"attack", kAttack},  {"release", kRelease},  {"on_off", kBypass},       {"level_in_out", kLevelInOut},
};

// Reads name/value lines against kCompressorNames. The callback switches on the table's ids and
// writes straight into the state passed as context, through the same clamps as the setters.
// Afterwards every parameter is reported, so the panel shows the loaded state.
int compressorRead(module_record* record, std::istream& input)
{
    effect_read_parameters(
        input, kCompressorNames, static_cast<int>(std::size(kCompressorNames)),
        [](void* context, int index, float value) {
            Compressor& s = *static_cast<Compressor*>(context);
            switch (index) {
            case kInGain: s.inGain = limit_or_low(value, kGainLow, kGainHigh); break;
            case kOutGain: s.outGain = limit_or_low(value, kGainLow, kGainHigh); break;
            case kThreshold: s.setThreshold(value); break;
            case kRatio: s.setRatioExponent(value); break;
            case kAttack: s.setAttack(value); break;
            case kRelease: s.setRelease(value); break;
            // Any nonzero value compresses; the value is not held to 0 or 1.
            case kBypass: s.active = platform::saturatingCast<std::int32_t>(value); break;
            case kLevelInOut: s.levelInOut = platform::saturatingCast<std::int32_t>(value); break;
            default: break;
            }
        },
        module_state_as<Compressor>(record));
    module_report_parameters(record, {kInGain, kOutGain, kThreshold, kRatio, kAttack, kRelease, kBypass, kLevelInOut});
    return 0;
}

// ---------------------------------------------------------------------------------------------
// orv_compressor and orv_st_compressor: parameter objects around the side-chain kernel.

using enum orv_compressor::SideChainParameter;

using Switch = Parameter_T<LinearDriver, ParameterIntValue>;

// The parameter objects and kernel of one side-chain compressor. Only the stereo form wraps its
// parameters as ModulatableParameter, and only it registers mix and onOff.
template <bool Stereo>
struct SideChainCompressor {
    using Linear = std::conditional_t<Stereo, ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>,
                                      Parameter_T<LinearDriver, ParameterFloatValue>>;
    using Exponential = std::conditional_t<Stereo, ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>,
                                           Parameter_T<ExponentialDriver, ParameterFloatValue>>;

    float sampleRate = 0.0f;
    Linear sideChainGain;
    Linear threshold;
    Exponential ratio;
    Exponential attack;
    Exponential release;
    Linear outputGain;
    Switch rmsOn;
    Switch softKneeOn;
    SmoothParameter_T<LinearDriver> mix;  // stereo only
    Switch onOff;                         // stereo only
    CompressorKernel kernel;

    // The value the kernel uses: the stereo module adds its auto-modulators (octaves for the
    // exponential ones); both hold the result to the parameter's range.
    static float control(Linear& p)
    {
        float x = p.value();
        if constexpr (Stereo)
            x += modulator_offset(p);
        return limit_or_low(x, p.lowest, p.highest);
    }
    static float control(Exponential& p)
    {
        float x = p.value();
        if constexpr (Stereo)
            x *= fast_exp2(modulator_offset(p));
        return limit_or_low(x, p.lowest, p.highest);
    }
};

// The six controls are evaluated once per block and passed to beginBlock, together with the two
// switches and an on/off target of 1 or 0; the kernel then processes the whole block. The mono
// form passes null for the second audio channel and for the second side chain.
template <bool Stereo>
void sideChainProcess(module_record* record, int frames)
{
    auto& s = *module_state_as<SideChainCompressor<Stereo>>(record);
    using S = SideChainCompressor<Stereo>;
    const float controls[CompressorKernel::kControls] = {
        S::control(s.sideChainGain), S::control(s.threshold), S::control(s.ratio),
        S::control(s.attack),        S::control(s.release),   S::control(s.outputGain),
    };
    s.kernel.beginBlock(controls, getValueAsInt(s.rmsOn), getValueAsInt(s.softKneeOn),
                        getValueAsInt(s.onOff) != 0 ? 1.0f : 0.0f);
    if constexpr (!Stereo) {
        s.kernel.process(frames, module_get_input_buffer(record, 1), nullptr, module_get_input_buffer(record, 2), nullptr,
                         module_get_output_buffer(record, 1), nullptr);
    } else {
        const float* inL = module_get_input_buffer(record, 1);
        const float* inR = module_get_input_buffer(record, 2);
        float* outL = module_get_output_buffer(record, 1);
        float* outR = module_get_output_buffer(record, 2);
        s.kernel.process(frames, inL, inR, module_get_input_buffer(record, 3), module_get_input_buffer(record, 4), outL,
                         outR);
        ParameterSmoothValue& mix = s.mix.store;
        // The dry/wet pass is skipped while mix rests at 1. Otherwise each sample blends the
        // kernel output with the dry input, and the mix glide advances one step per sample.
        if (mix.current != 1.0f || mix.remaining != 0) {
            for (int i = 0; i < frames; ++i) {
                const float m = limit_or_low(mix.current, 0.0f, 1.0f);
                outL[i] = m * outL[i] + (1.0f - m) * inL[i];
                outR[i] = m * outR[i] + (1.0f - m) * inR[i];
                mix.tick();
            }
        }
    }
}

// Any parameter change marks the kernel's controls as changed; a change that comes from loaded
// text also sets jump.
template <bool Stereo>
void sideChainNotify(module_record* record, int, int reason)
{
    CompressorKernel& k = module_state_as<SideChainCompressor<Stereo>>(record)->kernel;
    k.changed = 1;
    if (reason == kNotifyFromText)
        k.jump = 1;
}

template <bool Stereo>
void sideChainReset(module_record* record)
{
    module_state_as<SideChainCompressor<Stereo>>(record)->kernel.restart();
}

// The stereo form has four inputs and two outputs; the mono form has two inputs and one output.
template <bool Stereo>
constexpr RecordType kSideChainCompressorType{Stereo ? orv_st_compressor::kTypeId : orv_compressor::kTypeId, Stereo ? 4 : 2, Stereo ? 2 : 1,
    {.process = sideChainProcess<Stereo>, .reset = sideChainReset<Stereo>,
     .notify = sideChainNotify<Stereo>}};

// record_type_new allocates the state and returns null for a failing line, which is passed on. The
// kernel is set up before the parameter tables are added.
template <bool Stereo>
module_record* newSideChainCompressor(const char* line)
{
    using S = SideChainCompressor<Stereo>;
    S* state = nullptr;
    module_record* record = record_type_new(kSideChainCompressorType<Stereo>, line, state);
    if (!record)
        return nullptr;
    S& s = *state;

    s.kernel.setup(record, s.sampleRate, Stereo, 0);
    module_add_parameter_table(record, {
        {s.sideChainGain, kSideChainGainId, -20.0f, 20.0f, 0.0f, "side_chain_gain", UnitNumber},
        {s.threshold, kThresholdId, -12.0f, 12.0f, 0.0f, "threshold", UnitNumber},
        {s.ratio, kRatioId, 1.0f, 16.0f, 1.0f, "ratio", UnitNumber},
        {s.attack, kAttackId, 0.1f, 200.0f, 1.0f, "attack", UnitNumber},
        {s.release, kReleaseId, 1.0f, 2000.0f, 100.0f, "release", UnitNumber},
        {s.outputGain, kOutputGainId, -20.0f, 20.0f, 0.0f, "output_gain", UnitNumber},
        {s.rmsOn, kRmsOnId, 0.0f, 1.0f, 0.0f, "rms_on", UnitNumber},
        {s.softKneeOn, kSoftKneeOnId, 0.0f, 1.0f, 0.0f, "soft_knee_on", UnitNumber},
    });
    if constexpr (Stereo) {
        // The mix glide takes 0.01·sampleRate steps, which is 480 at 48000 Hz.
        const std::int32_t mixSteps = platform::saturatingCast<std::int32_t>(0.01f * s.sampleRate);
        module_add_parameter_table(record, {
            {s.mix, kMixId, 0.0f, 1.0f, 1.0f, mixSteps, "mix", UnitMidiValue},
            {s.onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitNumber},
        });
    }
    // All three flags are set so that the first block starts from the initial controls instead of
    // gliding toward them.
    s.kernel.changed = s.kernel.jump = s.kernel.forced = 1;
    return record;
}

// ---------------------------------------------------------------------------------------------
// orv_limiter

constexpr int kLimitingLed = 10;
constexpr int kClipLed = 20;

// Envelope and delay state of the limiter. d is the envelope output, s the section state, and u
// the feedback coefficient used on the previous sample. delayed holds the previous input pair,
// which is what gets output.
struct Limiter {
    float sampleRate = 0.0f;
    float attack[3] = {0.0f, 0.0f, 0.0f};   // b0, a1, c
    float release[3] = {0.0f, 0.0f, 0.0f};
    float s = 0.0f;
    float u = 0.0f;
    float d = 1.0f;
    float delayed[2] = {0.0f, 0.0f};
    float minimumGain = 1.0f;
    std::int32_t lastLimitingLed = 0;
    std::int32_t clip = 0;
    std::int32_t lastClipLed = 0;
    std::int32_t ledCountdown = 2000;
};

void limiterProcess(module_record* record, int frames)
{
    Limiter& s = *module_state_as<Limiter>(record);
    const float* inL = module_get_input_buffer(record, 1);
    const float* inR = module_get_input_buffer(record, 2);
    float* outL = module_get_output_buffer(record, 1);
    float* outR = module_get_output_buffer(record, 2);
    for (int i = 0; i < frames; ++i) {
        const float l = inL[i];
        const float r = inR[i];
        // The louder channel, scaled by 1.4, drives both channels, so the stereo image is kept;
        // the envelope exceeds 1 once a peak passes 1/1.4.
        const float p = std::fabs(l) > std::fabs(r) ? 1.4f * std::fabs(l) : 1.4f * std::fabs(r);
        // Not a number or an infinity at the input limits as hard as the envelope allows.
        const float level = p > 1.0f ? (p < 3.4e38f ? p : 3.4e38f) : 1.0f;

        // Attack coefficients are used while the level rises above the envelope, release
        // coefficients otherwise.
        const float* c = level > s.d ? s.attack : s.release;
        // At a steady level L the state settles to L/(1 + a1). Rescaling by (u + 1)/(a1 + 1) keeps
        // that implied level when the coefficients switch, so the envelope does not jump.
        if (c[1] != s.u)
            s.s = s.s * (s.u + 1.0f) / (c[1] + 1.0f);
        s.d = c[0] * level + c[2] * s.s;
        s.s = level - c[1] * s.s;
        s.u = c[1];

        float gain = 1.0f;
        if (s.d > 1.0f) {
            // d^(−63/64) brings the detected peak nearly back to 1: with the envelope settled at
            // 2.8 for |x| = 2, the gain is about 0.363 and the output about 0.73. The gain comes
            // from the current sample but is applied to the previous one, which is the look-ahead.
            gain = static_cast<float>(std::pow(static_cast<double>(s.d), -0.984375));
            s.delayed[0] *= gain;
            s.delayed[1] *= gain;
        }
        // The smallest gain since the last LED report decides the limiting LED.
        if (gain < s.minimumGain)
            s.minimumGain = gain;

        for (float& x : s.delayed) {
            // The negated test also catches NaN, which is clipped to ±1 by its sign bit and sets
            // the clip flag.
            if (!(std::fabs(x) <= 1.0f)) {
                x = std::signbit(x) ? -1.0f : 1.0f;
                s.clip = 1;
            }
        }
        outL[i] = s.delayed[0];
        outR[i] = s.delayed[1];

        // Every 2001 samples, the limiting and clip states of that window are reported if they
        // changed, and the window restarts.
        if (s.ledCountdown <= 0) {
            const std::int32_t limiting = s.minimumGain < 0.98f ? 1 : 0;
            if (limiting != s.lastLimitingLed) {
                s.lastLimitingLed = limiting;
                effect_report_value(record, kLimitingLed, limiting);
            }
            if (s.clip != s.lastClipLed) {
                s.lastClipLed = s.clip;
                effect_report_value(record, kClipLed, s.clip);
            }
            s.clip = 0;
            s.minimumGain = 1.0f;
            s.ledCountdown = 2000;
        } else {
            --s.ledCountdown;
        }
        // Stored after the output so that the next sample's gain applies to this pair.
        s.delayed[0] = l;
        s.delayed[1] = r;
    }
}

// Clears the envelope and the delay; the LED state and the countdown carry on.
void limiterReset(module_record* record)
{
    Limiter& s = *module_state_as<Limiter>(record);
    s.s = 0.0f;
    s.u = 0.0f;
    s.d = 1.0f;
    s.delayed[0] = s.delayed[1] = 0.0f;
}

// It has no parameters; a notify that does nothing.
void limiterNotify(module_record*, int, int) {}

constexpr RecordType kLimiterType{orv_limiter::kTypeId, 2, 2,
    {.process = limiterProcess, .reset = limiterReset, .notify = limiterNotify}};

// The compressor has no reset or notify entry; its parameters arrive only through the event and
// text entries.
constexpr RecordType kCompressorType{compressor::kTypeId, 2, 1,
    {.process = compressorProcess, .apply_parameter_event = compressorSet,
     .write_parameters = compressorWrite, .read_parameters = compressorRead,
     .get_parameter_event = compressorGet}};

} // namespace

// The meter coefficient is 6283.1855/sampleRate (0.131 at 48000 Hz) and the detector's is
// 25132.742/sampleRate (0.524 at 48000 Hz). The attack and release pairs come from the 0.005 s
// defaults. sampleRate is filled by record_type_new, which creates nothing without a positive
// rate.
module_record* create_compressor(const char* line)
{
    Compressor* state = nullptr;
    module_record* record = record_type_new(kCompressorType, line, state);
    if (!record)
        return nullptr;
    Compressor& s = *state;
    const float b = 6283.1855f / s.sampleRate;
    s.reductionMeterCoefficients[0] = s.levelMeterCoefficients[0] = 1.0f - b;
    s.reductionMeterCoefficients[1] = s.levelMeterCoefficients[1] = b;
    s.setPair(s.attackPair, s.attack);
    s.setPair(s.releasePair, s.release);
    const float a = 25132.742f / s.sampleRate;
    s.detectorPair[0] = a - 1.0f;
    s.detectorPair[1] = a;
    return record;
}

module_record* create_orv_compressor(const char* line)
{
    return newSideChainCompressor<false>(line);
}

module_record* create_orv_st_compressor(const char* line)
{
    return newSideChainCompressor<true>(line);
}

// Fills both three-coefficient sections through compressor_section from rate-scaled constants;
// there are no parameters to set afterwards.
module_record* create_orv_limiter(const char* line)
{
    Limiter* state = nullptr;
    module_record* record = record_type_new(kLimiterType, line, state);
    if (!record)
        return nullptr;
    Limiter& s = *state;
    compressor_section(706.85834f / s.sampleRate, s.attack);
    compressor_section(1.6964601f / s.sampleRate, s.release);
    return record;
}
