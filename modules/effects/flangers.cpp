/*
 * Implements the flanger and orv_flanger modules on one shared Line, a ring of samples read by a
 * modulated tap with feedback written back in. Both take audio on input 1, an external LFO on
 * input 2, and write output 1. flanger keeps plain floats set from MIDI events or a text block,
 * and reports its delay in milliseconds as parameter 5. orv_flanger keeps parameter objects; a
 * notify marks them changed, and the next block aims four control ramps at them. Every tenth
 * sample the ramps advance, giving the delay, feedback, depth and equal-power mix used per sample.
 */
#include "modules/effects/flangers.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/fast_math.h"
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

#include <cmath>
#include <cstdint>
#include <iterator>

namespace {

using modulated_delay::kLength;
using modulated_delay::kMask;
using modulated_delay::Tap;

// The shared per-sample path: write the input, read the tap at `target`, feed back.
struct Line {
    // The ring of delayed samples; every position is wrapped with kMask.
    float samples[kLength] = {};
    std::int32_t write = 0;
    Tap tap;

    void start(float d)
    {
        // Places the write position at the whole part of the starting delay, wrapped into the
        // line.
        write = modulated_delay::wholePart(d) & kMask;
        tap.start(d, 0);
    }

    float step(float x, float target, float feedback)
    {
        // The tap reads a line whose newest slot already holds x. The slot is then overwritten
        // with x plus the fed-back output, so the feedback travels round the line while y itself
        // holds no direct x.
        samples[write] = x;
        const float y = tap.step(samples, target);
        samples[write] = x + feedback * y;
        write = (write + 1) & kMask;
        return y;
    }
};

// ---------------------------------------------------------------------------------------------
// flanger

using enum flanger::FlangerIndex;

struct FlangerState {
    float sampleRate = 0.0f;
    float delay = 0.0f;       // seconds
    // The delay in seconds is always (baseDelay + 0.5) / sampleRate; both setters keep the pair in
    // step.
    float baseDelay = 0.0f;   // D, samples less 0.5
    float feedback = 0.0f;
    float modulation = 0.0f;
    float depth = 0.0f;
    Line line;
};

FlangerState& flangerOf(module_record* record)
{
    return *module_state_as<FlangerState>(record);
}

void flangerProcess(module_record* record, int frames)
{
    FlangerState& s = flangerOf(record);
    const float* in = module_get_input_buffer(record, 1);
    const float* lfo = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        const float x = in[i];
        // The tap's target is D scaled by the LFO. For example, D = 512, modulation 0.125 and LFO
        // 1 give 576 samples.
        const float y = s.line.step(x, (1.0f + s.modulation * lfo[i]) * s.baseDelay, s.feedback);
        // A linear crossfade: depth 0 passes the input unchanged, and depth 1 gives only the
        // delayed signal.
        out[i] = (1.0f - s.depth) * x + s.depth * y;
    }
}

int flangerSet(module_record* record, parameter_event* event)
{
    FlangerState& s = flangerOf(record);
    float v = 0.0f;
    // Events that carry no MIDI value are ignored, though they still return 0.
    if (!parameter_event_midi(event, v))
        return 0;
    v = limit_or_low(v, 0.0f, 127.0f);
    switch (event->parameter_id) {
    case kDelay: {
        // 0.007874016 is 1/127, and the cube gives fine steps at short delays. v = 127 gives 4096
        // samples. v = 64 gives (64/127)³·4096 ≈ 524.2 samples, about 10.9 ms at 48 kHz. The
        // millisecond value is reported because it changed too.
        const double c = static_cast<double>(v * 0.007874016f);
        s.baseDelay = static_cast<float>(c * c * c * 4096.0);
        s.delay = (s.baseDelay + 0.5f) / s.sampleRate;
        module_report_parameter(record, kDelayMs);
        break;
    }
    // v/128, so the largest MIDI value gives 0.9921875 and never reaches 1.
    case kFeedback: s.feedback = v * 0.0078125f; break;
    case kModulation: {
        const double c = static_cast<double>(v * 0.0078125f);
        // (v/128)³, so 127 gives about 0.977.
        s.modulation = static_cast<float>(c * c * c);
        break;
    }
    // v/127, so 127 gives a depth of exactly 1.
    case kDepth: s.depth = v * 0.007874016f; break;
    default: break;
    }
    return 0;
}

int flangerGet(module_record* record, int id, parameter_event* out)
{
    FlangerState& s = flangerOf(record);
    double value = 0.0;
    switch (id) {
    // Inverts the cubic delay curve; the +0.5 rounds. For example, 524.2 samples gives
    // (524.2/4096)^(1/3)·127 ≈ 64.0, reported as 64.
    case kDelay: value = std::pow(s.baseDelay * 0.00024414063f, 0.33333334f) * 127.0f + 0.5f; break;
    // Feedback scales by 128 and depth by 127, matching the divisors used when setting them, so a
    // value read back equals the value set.
    case kFeedback: value = 128.0f * s.feedback + 0.5f; break;
    case kModulation: value = std::pow(s.modulation, 0.33333334f) * 128.0f + 0.5f; break;
    case kDepth: value = 127.0f * s.depth + 0.5f; break;
    // Milliseconds come from the stored seconds, with no rounding offset added.
    case kDelayMs: value = 1000.0f * s.delay; break;
    // Only ids 1 to 5 are answered; any other id returns 1.
    default: return 1;
    }
    // Not limited to a panel's range.
    module_fill_int_event(record, id, platform::saturatingCast<std::int32_t>(value), out);
    return 0;
}

int flangerWrite(module_record* record, std::ostream& output, const char* prefix)
{
    FlangerState& s = flangerOf(record);
    // Three delay values are written: the seconds, the base delay in samples, and the delay the
    // tap is using now, which can lag while it glides.
    const ParameterLine lines[] = {
        {" delay          ", s.delay},
        {" sample_fdelay  ", s.baseDelay},
        {" sample_idelay  ", static_cast<double>(s.line.tap.delay)},
        {" feedback       ", s.feedback},
        {" modulation     ", s.modulation},
        {" depth          ", s.depth},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

// Parameter 5 is left out because it is derived and read only.
constexpr effect_parameter_name kFlangerNames[] = {
    {"delay", kDelay}, {"feedback", kFeedback}, {"modulation", kModulation}, {"depth", kDepth}};

// Takes physical values, not MIDI: the delay in seconds, and feedback, modulation and depth as
// plain factors. Both text reading and create_flanger use it.
void flangerApply(void* context, int index, float value)
{
    FlangerState& s = *static_cast<FlangerState*>(context);
    switch (index) {
    case kDelay:
        // The kernel walks its read delay to the new one by itself.
        s.delay = value;
        // For example, 0.01 s at 48 kHz gives a base delay of 479.5 samples.
        s.baseDelay = value * s.sampleRate - 0.5f;
        break;
    // A feedback beyond ±1 (or a depth outside the panel's 0..1) from a text would make the output
    // run away.
    case kFeedback: s.feedback = value == value ? limit_or_low(value, -1.0f, 1.0f) : 0.0f; break;
    case kModulation: s.modulation = value; break;
    case kDepth: s.depth = limit_or_low(value, 0.0f, 1.0f); break;
    default: break;
    }
}

int flangerRead(module_record* record, std::istream& input)
{
    effect_read_parameters(input, kFlangerNames, static_cast<int>(std::size(kFlangerNames)), flangerApply,
                           &flangerOf(record));
    // All five are reported after the whole block is read, including the derived milliseconds.
    module_report_parameters(record, {kDelay, kFeedback, kModulation, kDepth, kDelayMs});
    return 0;
}

// Only the rate: the delay keeps its length in samples.
void flangerRate(module_record* record, int rate)
{
    if (rate > 0)
        flangerOf(record).sampleRate = static_cast<float>(rate);
}

// ---------------------------------------------------------------------------------------------
// orv_flanger

using ModExponential = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
using ModLinear = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;

// The value id under which orv_flanger reports its delay.
constexpr int kReportedDelay = 5;

struct OrvFlangerState {
    float sampleRate = 0.0f;
    ModExponential delay;
    ModLinear feedback;
    ModLinear depth;
    ModLinear mix;
    ControlRamp delayRamp, feedbackRamp, depthRamp, mixRamp;
    // Starts equal to the 1.2 ms the line is started at in create_orv_flanger.
    float lastDelay = 1.2f;   // ms
    float currentFeedback = 0.0f;
    float currentDepth = 0.0f;
    float lastMix = 0.0f;
    float dry = 1.0f;
    float wet = 0.0f;
    std::int32_t reportedDelay = 0;  // tenths of a millisecond
    std::int32_t countdown = 0;
    // Set by a notify; the next block then re-aims the ramps.
    std::uint8_t changed = 1;
    // Set by a text load, a reset or creation, so the ramps jump instead of gliding.
    std::uint8_t loaded = 1;
    // Forces the first control step to report the delay and compute dry and wet even if nothing
    // moved.
    std::uint8_t firstUpdate = 1;
    Line line;
};

OrvFlangerState& orvOf(module_record* record)
{
    return *module_state_as<OrvFlangerState>(record);
}

// The base value plus the modulator's offset, held to [low, high].
float linearTarget(const ModLinear& p, float low, float high)
{
    return limit_or_low(p.value() + modulator_offset(p), low, high);
}

void orvAim(OrvFlangerState& s)
{
    const float targets[] = {
        limit_or_low(s.delay.value() * fast_exp2(modulator_offset(s.delay)), 0.2f, 5.0f),
        linearTarget(s.feedback, 0.0f, 0.95f),
        linearTarget(s.depth, 0.0f, 1.0f),
        linearTarget(s.mix, 0.0f, 1.0f),
    };
    ControlRamp* ramps[] = {&s.delayRamp, &s.feedbackRamp, &s.depthRamp, &s.mixRamp};
    for (int k = 0; k < 4; ++k) {
        if (s.loaded)
            ramps[k]->jumpTo(targets[k]);
        else
            ramps[k]->setTarget(targets[k]);
    }
    // Zeroing the countdown makes the very next sample run a control step, so a jump takes effect
    // at once.
    if (s.loaded)
        s.countdown = 0;
    s.changed = s.loaded = 0;
}

void orvControlStep(module_record* record, OrvFlangerState& s)
{
    s.delayRamp.advance();
    s.feedbackRamp.advance();
    s.depthRamp.advance();
    s.mixRamp.advance();
    if (s.delayRamp.current != s.lastDelay || s.firstUpdate) {
        // The delay is reported only when its tenths change; 1.23 ms gives 12.
        const std::int32_t tenths = platform::saturatingCast<std::int32_t>(s.delayRamp.current * 10.0f);
        if (tenths != s.reportedDelay) {
            s.reportedDelay = tenths;
            effect_report_value(record, kReportedDelay, tenths);
        }
        s.lastDelay = s.delayRamp.current;
    }
    s.currentFeedback = s.feedbackRamp.current;
    s.currentDepth = s.depthRamp.current;
    if (s.mixRamp.current != s.lastMix || s.firstUpdate) {
        s.lastMix = s.mixRamp.current;
        // Equal power: a mix of 0.5 gives dry = wet ≈ 0.707, and mix 1 gives only the delayed
        // signal.
        s.dry = std::cos(dsp::kHalfPiF * s.lastMix);
        s.wet = std::sin(dsp::kHalfPiF * s.lastMix);
    }
    s.firstUpdate = 0;
}

void orvProcess(module_record* record, int frames)
{
    OrvFlangerState& s = orvOf(record);
    // Parameter changes are picked up once per block, at its start.
    if (s.changed)
        orvAim(s);
    const float* in = module_get_input_buffer(record, 1);
    const float* lfo = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        // The countdown runs 9 down to 0, so a control step falls on every tenth sample.
        if (s.countdown < 1) {
            s.countdown = 9;
            orvControlStep(record, s);
        } else {
            --s.countdown;
        }
        // Milliseconds become samples less half a sample; 1 ms at 48 kHz gives 47.5.
        const float d = s.sampleRate * 0.001f * s.lastDelay - 0.5f;
        // Whatever the depth and LFO, the tap target stays within 2..8189 samples.
        const float target = limit_or_low((1.0f + s.currentDepth * lfo[i]) * d, 2.0f, 8189.0f);
        const float x = in[i];
        const float y = s.line.step(x, target, s.currentFeedback);
        out[i] = s.dry * x + s.wet * y;
    }
}

void orvNotify(module_record* record, int, int reason)
{
    OrvFlangerState& s = orvOf(record);
    // Any notification re-aims the ramps; only one from a text also makes them jump.
    s.changed = 1;
    if (reason == kNotifyFromText)
        s.loaded = 1;
}

void orvReset(module_record* record)
{
    OrvFlangerState& s = orvOf(record);
    // Clears the stored audio and the tap's window, and forces the next block to jump to its
    // targets.
    for (float& x : s.line.samples)
        x = 0.0f;
    s.line.tap.clearWindow();
    s.changed = s.loaded = 1;
}

// Two inputs (audio, LFO) and one output, matching the buffers the callbacks use.
constexpr RecordType kFlangerType{flanger::kTypeId, 2, 1,
    {.process = flangerProcess, .apply_parameter_event = flangerSet,
     .write_parameters = flangerWrite, .read_parameters = flangerRead,
     .get_parameter_event = flangerGet, .set_sample_rate = flangerRate}};

// No parameter-event callbacks: orv_flanger's parameters live in the table added at creation, and
// changes arrive through notify.
constexpr RecordType kOrvFlangerType{orv_flanger::kTypeId, 2, 1,
    {.process = orvProcess, .reset = orvReset, .notify = orvNotify}};

} // namespace

module_record* create_flanger(const char* line)
{
    modulated_delay::InitLine init;
    if (!modulated_delay::readInitLine("flanger", line, init))
        return nullptr;
    module_record* record = record_type_make<FlangerState>(kFlangerType, init.name);
    if (!record)
        return nullptr;
    FlangerState& s = flangerOf(record);
    // Set before flangerApply, because converting the delay to samples uses the rate.
    s.sampleRate = init.rate;
    // The init line's values are taken as a text block's are: feedback and depth held to their
    // ranges, so that a line of large numbers cannot make the loop run away.
    flangerApply(&s, kDelay, init.delay);
    flangerApply(&s, kFeedback, init.feedback);
    flangerApply(&s, kModulation, init.modulation);
    flangerApply(&s, kDepth, init.depth);
    // The line starts at the initial base delay, so the first samples already use it.
    s.line.start(s.baseDelay);
    return record;
}

module_record* create_orv_flanger(const char* line)
{
    OrvFlangerState* state = nullptr;
    module_record* record = record_type_new(kOrvFlangerType, line, state);
    if (!record)
        return nullptr;
    OrvFlangerState& s = *state;
    using namespace orv_flanger;
    // Each row gives the parameter's id, its range and its name; the ranges match the clamps
    // orvAim applies.
    module_add_parameter_table(record, {
        {s.delay, kDelayId, 0.2f, 5.0f, 1.0f, "delay", UnitNumber},
        {s.feedback, kFeedbackId, 0.0f, 0.95f, 0.0f, "feedback", UnitNumber},
        {s.depth, kDepthId, 0.0f, 1.0f, 0.0f, "depth", UnitNumber},
        {s.mix, kMixId, 0.0f, 1.0f, 0.0f, "mix", UnitNumber},
    });
    // Starts the line at 1.2 ms, matching lastDelay; at 48 kHz that is 57.1 samples.
    s.line.start(0.0012f * s.sampleRate - 0.5f);
    // The first block jumps the ramps to the table's values and reports the delay.
    s.changed = s.loaded = s.firstUpdate = 1;
    return record;
}
