#include "modules/effects/tremolo.h"

#include "engine/record_type.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/dsp/synced_lfo_clock.h"
#include "engine/engine_tables.h"
#include "engine/fast_math.h"
#include "engine/modulatable_parameter.h"
#include "engine/ports.h"
#include "engine/text_blocks.h"
#include "engine/vocabulary.h"
#include "engine/effect_pattern.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"

#include <cstdint>
#include <iterator>

using namespace tremolo;

namespace {

constexpr int kDepthModulator = kDepth + kAutoModulatorIdOffset;

// Glide length of the level and depth ramps: 20 ms (the float just above 0.02, as saved states
// have always been played with). The depth ramp steps once every kDepthStepInterval samples, so a
// full depth change takes 0.1 s.
constexpr float kRampSeconds = 0.020000001f;
constexpr std::int32_t kDepthStepInterval = 5;
// Duration of the square's slide from one side to the other.
constexpr float kSquareSlideSeconds = 0.053f;
// Samples between two tests of the panel's LFO indicator (tested every interval + 2 samples).
constexpr std::int32_t kIndicatorInterval = 2500;
constexpr int kIndicatorIndex = 6;

using SwitchParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using RateParameter = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
using AmountParameter = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;

// The slewed square: a linear slide without a length of its own and without a final snap.
struct SquareRamp {
    float current = 0.0f;  // -1 .. +1
    float target = 0.0f;
    float increment = 0.0f;
    std::int32_t remaining = 0;
};

struct TremoloState {
    float sampleRate = 0.0f;          // Hz
    SquareRamp square;
    std::int32_t squareSide = 0;      // 0 high (heading to +1), 1 low
    std::int32_t lastIndicator = 0;   // 0 .. 8
    std::int32_t indicatorCountdown = kIndicatorInterval;
    std::uint8_t waveMixMode = 0;     // kind 3
    LinearRamp level;                 // output level
    LinearRamp depth;                 // smoothed effective depth, 0 .. 1
    std::int32_t depthDivider = 0;    // samples until the next depth step
    std::uint8_t fading = 0;          // switched off by an event, modulation still fading out
    // The mode and the shape as switched, gliding over the ramp length so that a switch while the
    // sound plays does not jump: the right output's modulation sign (+1 mono, -1 stereo) and the
    // square's share of the wave before its modulation.
    LinearRamp stereoSign;
    LinearRamp waveShare;
    SwitchParameter onOff;
    SwitchParameter syncIndex;
    RateParameter speed;              // cycles per minute
    AmountParameter depthAmount;
    SwitchParameter monoStereo;
    SwitchParameter waveType;
    AmountParameter waveMix;
    Parameter_T<ExponentialDriver, ParameterFloatValue> frequency;  // Hz, version-1 texts
    SyncedLfoClock clock;
};

// The parameters as data, in list order, with their list flags per kind: wave_mix is neither read,
// written nor set by events (it follows wave_type); frequency is hidden from get-parameter, not set
// by events and not written.
struct ParameterSpec {
    int id;
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
    ParameterUnit unit;
    int listFlags[3];  // kinds 1, 2, 3
};

constexpr int kFrequencyFlags = kParameterNotWritten | kParameterHidden | kParameterIgnoresEvents;

constexpr ParameterSpec kParameters[] = {
    {kOnOff, "on_off", 0.0f, 1.0f, 1.0f, UnitOnOff, {0, 0, 0}},
    {kSyncIndex, "sync_index", 0.0f, static_cast<float>(kSyncDivisionCount - 1), 0.0f, UnitMidiValue, {0, 0, 0}},
    {kSpeed, "speed", 9.0f, 1150.0f, 120.0f, UnitBpmAsHertz, {0, 0, 0}},
    {kDepth, "depth", 0.0f, 1.0f, 1.0f, UnitMidiPercent, {0, 0, 0}},
    {kMonoStereo, "mono_stereo", 0.0f, 1.0f, 0.0f, UnitMonoStereo, {0, 0, 0}},
    {kWaveType, "wave_type", 0.0f, 1.0f, 0.0f, UnitWaveShape, {0, 0, kParameterNotWritten}},
    {kWaveMix, "wave_mix", 0.0f, 1.0f, 0.0f, UnitPlain, {kParameterDisplayOnly, kParameterDisplayOnly, 0}},
    // Not written by any kind: a version-1 `tremolo` always loads as version 1, so a written
    // frequency line would replace the saved speed and sync on every reload.
    {kFrequency, "frequency", 0.15f, 19.17f, 1.0f, UnitMidiValue, {kFrequencyFlags, kFrequencyFlags, kFrequencyFlags}},
};

constexpr int kInputCounts[3] = {1, 3, 4};

TremoloState& stateOf(module_record* record)
{
    return *module_state_as<TremoloState>(record);
}

template <typename P>
void initFrom(P& parameter, const ParameterSpec& spec)
{
    parameter.init(spec.id, spec.minimum, spec.maximum, spec.defaultValue, spec.name, spec.unit);
}

// D: depth plus its modulation, within 0 .. 1.
float effectiveDepth(const TremoloState& s)
{
    return limit_or_low(s.depthAmount.value() + modulator_offset(s.depthAmount), s.depthAmount.lowest,
                        s.depthAmount.highest);
}

std::int32_t rampLength(const TremoloState& s)
{
    return platform::saturatingCast<std::int32_t>(kRampSeconds * s.sampleRate);
}

float stereoSignOf(const TremoloState& s)
{
    return getValueAsInt(s.monoStereo) != 0 ? -1.0f : 1.0f;
}

// Puts the mode and shape glides at rest on the values as set: a loaded or entered value, a reset.
void restSwitches(TremoloState& s)
{
    s.stereoSign.length = rampLength(s);
    s.stereoSign.jumpTo(stereoSignOf(s));
    s.waveShare.length = rampLength(s);
    s.waveShare.jumpTo(s.waveMix.value());
}

void restDepthAt(TremoloState& s, float value)
{
    s.depth.jumpTo(value);
    s.depth.length = rampLength(s);
    s.depthDivider = 0;
}

// -1 at phase 0 and +1 at 0.5 (kinds 1, 2); 0 at phase 0, +1 at 0.25, -1 at 0.75 (kind 3).
float triangle(float b, bool centred)
{
    if (!centred)
        return b < 0.5f ? 4.0f * b - 1.0f : 3.0f - 4.0f * b;
    if (b < 0.25f)
        return 4.0f * b;
    if (b < 0.75f)
        return 2.0f - 4.0f * b;
    return 4.0f * b - 4.0f;
}

// Starts the square's slide towards `side` (+1 or -1) from wherever it is.
void startSquare(TremoloState& s, float towards)
{
    s.square.target = towards;
    const std::int32_t steps = platform::saturatingCast<std::int32_t>(s.sampleRate * kSquareSlideSeconds);
    if (steps > 0) {
        s.square.remaining = steps;
        s.square.increment = (towards - s.square.current) / static_cast<float>(steps);
    } else {
        s.square.remaining = 0;
        s.square.current = towards;
    }
}

// The square value for phase b, one slide step taken.
float squareStep(TremoloState& s, float b)
{
    if (b < 0.5f) {
        if (s.squareSide == 1) {
            s.squareSide = 0;
            startSquare(s, 1.0f);
        }
    } else if (s.squareSide == 0) {
        s.squareSide = 1;
        startSquare(s, -1.0f);
    }
    if (s.square.remaining != 0) {
        s.square.current += s.square.increment;
        --s.square.remaining;
    }
    return s.square.current;
}

void updateIndicator(module_record* record, TremoloState& s, float b)
{
    if (s.indicatorCountdown >= 0) {
        --s.indicatorCountdown;
        return;
    }
    s.indicatorCountdown = kIndicatorInterval;
    const std::int32_t f = platform::saturatingCast<std::int32_t>(16.0f * (b < 0.5f ? b : 1.0f - b));
    if (f != s.lastIndicator) {
        s.lastIndicator = f;
        effect_report_value(record, kIndicatorIndex, 4 * f);
    }
}

// Block processing. Audio thread; no allocation, no lock.
void process(module_record* record, int frames)
{
    TremoloState& s = stateOf(record);
    const int version = module_get_version(record);
    // Version 1 has no clock or reset input: both read as 0.
    const float* clock = nullptr;
    const float* resetInput = nullptr;
    const float* left;
    const float* right;
    if (version == 1) {
        left = right = module_get_input_buffer(record, 1);
    } else {
        clock = module_get_input_buffer(record, 1);
        resetInput = module_get_input_buffer(record, 2);
        left = module_get_input_buffer(record, 3);
        right = version == 3 && module_is_input_connected(record, 4) ? module_get_input_buffer(record, 4) : left;
    }
    float* outLeft = module_get_output_buffer(record, 1);
    float* outRight = module_get_output_buffer(record, 2);

    const bool on = getValueAsInt(s.onOff) != 0;
    const float mixModulation = modulator_offset(s.waveMix);
    const float rateFactor = fast_exp2(modulator_offset(s.speed));
    const bool centred = version == 3;

    if (s.waveMixMode) {
        const float t = fast_exp2(-0.5f * s.depth.current);
        if (t != s.level.target)
            s.level.setTarget(t);
    } else if (s.level.current == 1.0f) {
        s.level.target = 1.0f;
        s.level.stepsLeft = 0;
    } else if (!(s.level.target == 1.0f && s.level.isRamping())) {
        // A fade to 1 already under way is left to land on 1; aiming again at every block would
        // restart it and leave the level short of 1 for good in small blocks.
        s.level.setTarget(1.0f);
    }
    bool depthActive = s.depth.current != s.depth.target;
    // A switched mode or shape glides to its new value from wherever the glide is.
    if (const float sign = stereoSignOf(s); sign != s.stereoSign.target)
        s.stereoSign.setTarget(sign);
    if (const float share = s.waveMix.value(); share != s.waveShare.target)
        s.waveShare.setTarget(share);

    for (int i = 0; i < frames; ++i) {
        if (depthActive) {
            if (s.depthDivider - 1 <= 0) {
                s.depthDivider = kDepthStepInterval;
                if (s.depth.stepsLeft == 0)
                    depthActive = false;
                else
                    s.depth.advance();
                s.level.setTarget(s.waveMixMode ? fast_exp2(-0.5f * s.depth.current) : 1.0f);
            } else {
                --s.depthDivider;
            }
        }
        s.level.advance();

        const float b = s.clock.advance(clock ? clock[i] : 0.0f, resetInput ? resetInput[i] : 0.0f, rateFactor);
        updateIndicator(record, s, b);

        if (!on && !s.fading) {
            outLeft[i] = left[i];
            outRight[i] = right[i];
            continue;
        }
        if (s.fading && !depthActive)
            s.fading = 0;

        const float mix = limit_or_low(s.waveShare.current + mixModulation, 0.0f, 1.0f);
        const float sign = s.stereoSign.current;
        s.waveShare.advance();
        s.stereoSign.advance();
        const float tri = triangle(b, centred);
        const float q = squareStep(s, b) * mix;
        const float j = (tri * (1.0f - mix) + q) * s.depth.current;
        outLeft[i] = left[i] * s.level.current * (1.0f + j);
        outRight[i] = right[i] * s.level.current * (1.0f + sign * j);
    }
}

// The sample-rate callback: the LFO starts again free running at 120 cycles per minute; the ramp
// lengths stay until the next on/off switch or depth load. Control thread.
void setSampleRate(module_record* record, int rate)
{
    TremoloState& s = stateOf(record);
    s.sampleRate = static_cast<float>(rate);
    s.clock.init(s.sampleRate);
}

// Fades the level in again from 0 and puts the depth at rest. Audio thread between blocks, or
// control thread.
void reset(module_record* record)
{
    TremoloState& s = stateOf(record);
    s.square = SquareRamp{};
    // The depth as set, without modulation; limited like the effective depth, so that a value set
    // out of range (or not a number) cannot invert or poison the signal.
    restDepthAt(s, limit_or_low(s.depthAmount.value(), s.depthAmount.lowest, s.depthAmount.highest));
    s.level.jumpTo(0.0f);
    s.level.length = s.depth.length;
    restSwitches(s);
}

void applySpeed(TremoloState& s)
{
    if (s.speed.value() != s.clock.rate)
        s.clock.setRate(s.speed.value());
}

// n = 0 frees the LFO at the speed; 1 .. 24 follows the clock input at division n. Any other
// value (an event can set a negative index) changes nothing.
void applySync(TremoloState& s, std::int32_t n)
{
    if (n == 0) {
        if (s.clock.synced) {
            s.clock.setSyncMode(false);
            s.clock.setRate(s.speed.value());
        }
    } else if (n >= 1 && n < kSyncDivisionCount) {
        s.clock.syncFactor = 0.25f * sync_rate_table()[n];
        s.clock.setSyncMode(true);
    }
}

void switchOnOff(TremoloState& s)
{
    if (getValueAsInt(s.onOff) != 0) {
        restDepthAt(s, 0.0f);
        const float d = effectiveDepth(s);
        if (d != 0.0f)
            s.depth.setTarget(d);
    } else {
        s.depth.setTarget(0.0f);
        s.fading = 1;
    }
}

// A parameter was entered (reason 0), read from text (1) or changed by an event (2). Thread of
// the change; real-time safe.
void notify(module_record* record, int id, int reason)
{
    TremoloState& s = stateOf(record);
    switch (id) {
    case kOnOff:
        if (reason == kNotifyFromEvent)
            switchOnOff(s);
        break;
    case kSpeed: applySpeed(s); break;
    case kSyncIndex: applySync(s, getValueAsInt(s.syncIndex)); break;
    case kFrequency:
        // A version-1 text gives the rate in Hz and knows no sync.
        if (reason == kNotifyFromText && module_get_loaded_version(record) <= 1) {
            s.speed.setValue(60.0f * s.frequency.value());
            applySpeed(s);
            s.syncIndex.setMidiValue(0);
            applySync(s, 0);
        }
        break;
    case kDepth:
    case kDepthModulator:
        if (reason == kNotifyFromText)
            restDepthAt(s, effectiveDepth(s));
        else if ((reason == kNotifyAdded || reason == kNotifyFromEvent) && getValueAsInt(s.onOff) != 0)
            s.depth.setTarget(effectiveDepth(s));
        break;
    case kWaveType:
        s.waveMix.setValue(static_cast<float>(getValueAsInt(s.waveType)));
        if (reason != kNotifyFromEvent)
            restSwitches(s);
        break;
    case kMonoStereo:
    case kWaveMix:
        // Events glide (the block process follows the new value); entered and loaded values apply
        // at once.
        if (reason != kNotifyFromEvent)
            restSwitches(s);
        break;
    default: break;
    }
}

constexpr RecordCallbacks kTremoloCallbacks{.process = process, .set_sample_rate = setSampleRate, .reset = reset, .notify = notify};

} // namespace

module_record* newTremoloModule(const char* line, int kind)
{
    if (kind < 1 || kind > 3)
        return nullptr;
    module_init_line init;
    module_read_init_line(line, init);
    module_record* record = module_new<TremoloState>(kInputCounts[kind - 1], 2, tremolo::kTypeId, init.instance_name);
    if (!record)
        return nullptr;
    record_type_install(record, kTremoloCallbacks);
    TremoloState& s = stateOf(record);
    s.sampleRate = init.sample_rate;
    module_set_version(record, kind);
    s.clock.init(s.sampleRate);

    Parameter* const objects[] = {&s.onOff, &s.syncIndex, &s.speed, &s.depthAmount,
                                  &s.monoStereo, &s.waveType, &s.waveMix, &s.frequency};
    static_assert(std::size(objects) == std::size(kParameters));
    initFrom(s.onOff, kParameters[0]);
    initFrom(s.syncIndex, kParameters[1]);
    initFrom(s.speed, kParameters[2]);
    initFrom(s.depthAmount, kParameters[3]);
    initFrom(s.monoStereo, kParameters[4]);
    initFrom(s.waveType, kParameters[5]);
    initFrom(s.waveMix, kParameters[6]);
    initFrom(s.frequency, kParameters[7]);

    s.waveMixMode = kind == 3 ? 1 : 0;
    restDepthAt(s, s.depthAmount.value());
    s.level.jumpTo(0.0f);
    s.level.length = s.depth.length;
    restSwitches(s);

    for (std::size_t i = 0; i < std::size(objects); ++i)
        module_add_parameter(record, objects[i], kParameters[i].listFlags[kind - 1]);
    return record;
}

module_record* create_tremolo(const char* line)
{
    return newTremoloModule(line, 1);
}

module_record* create_tinewood_tremolo(const char* line)
{
    return newTremoloModule(line, 2);
}

module_record* create_tremolo_with_wave_mix(const char* line)
{
    return newTremoloModule(line, 3);
}
