/*
 * Implements the wah and the two auto-wahs as record modules built on one shared biquad core. Each
 * sample yields a sweep value: a sine of the synced LFO clock for the wah, or a ten-stage envelope
 * follower for the auto-wahs. Depth scales that value into a shift in octaves. Every 401 samples,
 * update steps the cutoff and resonance glides and aims the section's coefficient ramps at the
 * selected model. filterSample runs the section and advances those ramps every sample.
 * Notifications retarget the glides, the clock or the follower coefficient, and the on/off switch
 * cross-fades against the dry input.
 */
#include "modules/effects/wah.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/dsp/poly_sine.h"
#include "engine/dsp/ramped_biquad.h"
#include "engine/dsp/synced_lfo_clock.h"
#include "engine/engine_tables.h"
#include "engine/fast_math.h"
#include "engine/modulatable_parameter.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/effect_pattern.h"
#include "engine/dsp/modulated_biquad.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using modulated_biquad::Response;
using Switch = Parameter_T<LinearDriver, ParameterIntValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using ModulatedExponential = ModulatableParameter<Exponential>;
using ModulatedCube = ModulatableParameter<Parameter_T<CubeDriver, ParameterFloatValue>>;

// The ids both wahs share (notifyShared).
constexpr int kOnOff = wah::kOnOffId;
constexpr int kCutoff = wah::kCutoffId;
constexpr int kResonance = wah::kResonanceId;
static_assert(auto_wah::kOnOffId == kOnOff && auto_wah::kCutoffId == kCutoff && auto_wah::kResonanceId == kResonance);
// processWah decrements before testing, so setting the countdown to 0 forces an update on the very
// next sample.
constexpr std::int32_t kUpdateRestart = 400;  // an update every 401 samples
constexpr std::int32_t kGlideLength = 10;
// Bounds the shift given to aimModel and the exponent of the modulator factors.
constexpr float kWidestShift = 20.0f;  // octaves

// How far the pedal models' frequencies are kept: the wah, auto_wah (detector on |x|) and
// auto_wah_minus_20_db (detector on x²).
enum class Pedal { Wah, Envelope, Envelope20 };

// What the wah and the auto-wahs share: the section, its glides and memory, the on/off fade.
struct WahCore {
    float sampleRate = 0.0f;
    RampedBiquad set;
    std::int32_t countdown = 0;
    LinearRamp cutoffGlide;
    LinearRamp resonanceGlide;
    // The section memory: the last two inputs (with the anti-denormal offset included) and the
    // last two outputs.
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    // The model whose coefficients the memory belongs to; a change clears the memory.
    std::int32_t activeModel = 0;
    LinearRamp fade;
    std::uint8_t on = 1;
    // fading stays set while fade moves, so a wah switched off keeps filtering until the fade
    // reaches 0.
    std::uint8_t fading = 0;

    void init(float rate)
    {
        sampleRate = rate;
        set.init(rate);
        cutoffGlide.length = kGlideLength;
        resonanceGlide.length = kGlideLength;
        // Example: 2400 samples at 48000 Hz; the fade starts fully wet.
        fade.length = platform::saturatingCast<std::int32_t>(0.05f * rate);
        fade.jumpTo(1.0f);
    }
};

float limitedOmega(const WahCore& w, float hz)
{
    // Hz to radians per sample, e.g. 976 Hz at 48000 Hz gives about 0.128, then passed through
    // limitOmega.
    return modulated_biquad::limitOmega(dsp::kTwoPiF * hz / w.sampleRate);
}

// The pedal band-pass of model 0 at f Hz: Q = 4880/f (5 at 976 Hz, at most 100), level (f/976)^1.173.
void aimPedalBandPass(WahCore& w, float f)
{
    const float omega = limitedOmega(w, f);
    // The cap of 100 is reached below 48.8 Hz.
    float q = 4880.0005f / f;
    q = q < 100.0f ? q : 100.0f;
    const float s = std::sin(omega);
    const float alpha = s / (2.0f * q);
    // Six section coefficients of a band-pass with an unnormalized denominator, then the output
    // gain. 0.0010245901 · 976 ≈ 1, so the gain is 1 at 976 Hz and about 2.25 at 1952 Hz.
    const float targets[RampedBiquad::kCoefficientCount] = {
        s / 2.0f, 0.0f, -s / 2.0f, 1.0f + alpha, -2.0f * std::cos(omega), 1.0f - alpha,
        std::pow(0.0010245901f * f, 1.173f)};
    modulated_biquad::aim(w.set, targets);
}

// The swept pedals of models 5 and 6 at f Hz.
void aimSweptPedal(WahCore& w, float f, Pedal pedal)
{
    float u = 0.0f;
    float g = 15.0f;
    // These are the values the formulas below give at t = 0: g 15 and gain 10^(17/20).
    float gain = 7.079458f;
    if (pedal == Pedal::Envelope) {
        // Unlimited by 430 .. 2200 Hz; kept at 0 .. 0.45 of the rate and G above 0, where the
        // section stays a stable filter.
        f = limit_or_low(f, 0.0f, 0.45f * w.sampleRate);
        // 0.00056497176 · 1770 ≈ 1, so t runs from 0 at 430 Hz to 1 at 2200 Hz. Across that range
        // g falls from 15 to 3 and the gain from 17 dB to 16 dB.
        const float t = (f - 430.0f) * 0.00056497176f;
        u = limitedOmega(w, f);
        g = -12.0f * t > 85.0f ? 100.0f : 15.0f - 12.0f * t;
        // Above about 2642 Hz, 15 - 12t reaches 0 or less, so g is floored at 0.001.
        g = g > 0.001f ? g : 0.001f;
        gain = std::pow(10.0f, (17.0f - t) * 0.05f);
    } else if (f >= 430.0f) {
        f = f < 2200.0f ? f : 2200.0f;
        const float t = (f - 430.0f) * 0.00056497176f;
        u = limitedOmega(w, f);
        g = 15.0f - 12.0f * t;
        gain = std::pow(10.0f, (17.0f - t) * 0.05f);
    } else {
        // Below 430 Hz the angle is a fixed constant and g and the gain keep their t = 0 values,
        // so every such f gives the same section.
        u = modulated_biquad::limitOmega(2701.7698f / w.sampleRate);
    }
    const float v = u / g;
    const float targets[RampedBiquad::kCoefficientCount] = {2.0f * v, -2.0f * v, 0.0f, u * u + v + 1.0f,
                                                            -(v + 2.0f), 1.0f, gain};
    modulated_biquad::aim(w.set, targets);
}

// The targets of model m at the cutoff glide n (Hz) shifted by `shift` (octaves; for model 5 the
// shift times 885 Hz).
void aimModel(WahCore& w, std::int32_t model, float n, float shift, Pedal pedal)
{
    // Example for model 0 of the wah: n 976 Hz and a shift of 1.17 give f ≈ 976 · 2.25 ≈ 2196 Hz.
    shift = limit_or_low(shift, -kWidestShift, kWidestShift);
    switch (model) {
    case 0: {
        float f = n * fast_exp2(shift);
        if (pedal == Pedal::Envelope)
            f = limit_or_low(f, 20.0f, 5000.0f);
        else if (pedal == Pedal::Envelope20)
            f = limit_or_low(f, 430.0f, 2200.0f);
        // The final bounds at 48000 Hz are 14.4 .. 21600 Hz.
        aimPedalBandPass(w, limit_or_low(f, 0.0003f * w.sampleRate, 0.45f * w.sampleRate));
        break;
    }
    case 1:
    case 2:
    case 3:
    case 4: {
        // Indexed by model - 1. The resonance glide serves as Q, capped at 100.
        static const Response responses[] = {Response::LowPass, Response::BandPass, Response::HighPass, Response::Notch};
        const float q = w.resonanceGlide.current < 100.0f ? w.resonanceGlide.current : 100.0f;
        modulated_biquad::setModulated(w.set, responses[model - 1], dsp::kTwoPiF * n / w.sampleRate, shift, q, 0.0f);
        break;
    }
    // Model 5 shifts linearly: a shift of 1 adds 885 Hz.
    case 5: aimSweptPedal(w, n + shift * 885.0f, pedal); break;
    case 6: aimSweptPedal(w, n * fast_exp2(shift), pedal); break;
    // Any other model leaves the ramps aimed where they were.
    default: break;
    }
}

// An update: the glides step, the targets follow, and a new model starts from cleared memory.
void update(WahCore& w, std::int32_t model, float shift, Pedal pedal, float cutoffScale)
{
    w.countdown = kUpdateRestart;
    w.cutoffGlide.advance();
    w.resonanceGlide.advance();
    aimModel(w, model, w.cutoffGlide.current * cutoffScale, shift, pedal);
    // The old memory belongs to another coefficient set, so it is cleared rather than carried into
    // the new model.
    if (model != w.activeModel) {
        w.activeModel = model;
        w.x1 = w.x2 = w.y1 = w.y2 = 0.0f;
    }
}

float filterSample(WahCore& w, float input)
{
    const float x = input + dsp::kAntiDenormalF;
    const float y = modulated_biquad::section(w.set, x, w.x1, w.x2, w.y1, w.y2);
    // Uses the gain ramp's value from before this sample's advance.
    const float out = w.set.ramps[RampedBiquad::kG].current * y;
    modulated_biquad::advance(w.set);
    w.x2 = w.x1;
    w.x1 = x;
    w.y2 = w.y1;
    w.y1 = y;
    return out;
}

void crossfade(WahCore& w, const float* dry, float* out, int frames)
{
    if (!w.fading)
        return;
    for (int i = 0; i < frames; ++i) {
        const float f = w.fade.current;
        // f = 1 is fully filtered, 0 fully dry.
        out[i] = f * out[i] + (1.0f - f) * dry[i];
        w.fade.advance();
    }
    // Checked once per block, so fading clears only after the block in which the ramp lands on its
    // target.
    if (w.fade.current == w.fade.target)
        w.fading = 0;
}

// Common to both resets: the memory, the model and the switch; glides and ramps keep their state.
void resetCore(WahCore& w, std::int32_t model, bool on)
{
    // A countdown of 0 makes the next sample run an update.
    w.countdown = 0;
    w.x1 = w.x2 = w.y1 = w.y2 = 0.0f;
    w.activeModel = model;
    w.on = on ? 1 : 0;
    w.fade.jumpTo(on ? 1.0f : 0.0f);
    w.fading = 0;
}

// The on/off switch: from text at once, from an event by a cross-fade. `reset` is the module's own.
template <typename Reset>
void switchOnOff(WahCore& w, bool on, int reason, Reset reset)
{
    if (reason == kNotifyFromText) {
        // From text, the switch applies at once. Turning on also clears the memory through the
        // module's reset.
        if (on)
            reset();
        w.on = on ? 1 : 0;
        w.fade.jumpTo(on ? 1.0f : 0.0f);
        w.fading = 0;
        return;
    }
    if (on) {
        // Turning on resets and restarts the fade from 0, even in the middle of a fade-out.
        reset();
        w.fade.jumpTo(0.0f);
        w.fade.setTarget(1.0f);
        w.on = 1;
        w.fading = 1;
    } else if (w.on) {
        w.fade.setTarget(0.0f);
        w.on = 0;
        w.fading = 1;
    }
}

float cutoffTarget(const ModulatedExponential& cutoff)
{
    // Example: 976 Hz with a modulator offset of 1 gives 1952 Hz.
    return cutoff.value() * fast_exp2(modulator_offset(cutoff));
}

// The notifications both wahs handle alike: cutoff (and its modulator), resonance and the switch.
// True when the id was one of them. `reset` is the module's own reset.
template <typename State, typename Reset>
bool notifyShared(State& s, int id, int reason, Reset reset)
{
    switch (id) {
    case kCutoff:
    // The cutoff and its modulator both retarget the glide. It reaches the filter only at the
    // coming updates.
    case kCutoff + kAutoModulatorIdOffset: s.core.cutoffGlide.setTarget(cutoffTarget(s.cutoff)); return true;
    case kResonance: s.core.resonanceGlide.setTarget(s.resonance.value()); return true;
    case kOnOff: switchOnOff(s.core, getValueAsInt(s.onOff) != 0, reason, reset); return true;
    default: return false;
    }
}

// A block of either wah: the input copied while off; else filtered, the section following
// depth × sweep(i) at each update (sweep runs every sample), and cross-faded with the input while
// the switch fades.
template <typename State, typename Sweep>
void processWah(State& s, const float* audio, float* out, int frames, Pedal pedal, float cutoffScale, Sweep sweep)
{
    WahCore& w = s.core;
    if (!w.on && !w.fading) {
        // While fully off, the module copies the input straight through and its filter state is
        // not touched.
        std::memcpy(out, audio, sizeof(float) * static_cast<std::size_t>(frames));
        return;
    }
    // Model and depth are read once per block. depth includes its modulator offset.
    const std::int32_t model = getValueAsInt(s.selector);
    const float depth = s.depth.value() + modulator_offset(s.depth);
    for (int i = 0; i < frames; ++i) {
        // sweep runs every sample, even between updates, because the clock and the follower
        // advance their own state on each call.
        const float position = sweep(i);
        if (--w.countdown < 0)
            update(w, model, position * depth, pedal, cutoffScale);
        out[i] = filterSample(w, audio[i]);
    }
    crossfade(w, audio, out, frames);
}

// --- wah ---



struct WahState {
    WahCore core;
    SyncedLfoClock clock;
    Switch onOff;
    ModulatedExponential cutoff;
    Exponential resonance;
    ModulatedCube depth;
    Switch syncIndex;
    ModulatedExponential speed;
    Switch selector;
};

WahState& wahOf(module_record* record)
{
    return *module_state_as<WahState>(record);
}

// Empty; all work happens in process.
void wahTick(module_record*) {}

void wahProcess(module_record* record, int frames)
{
    WahState& s = wahOf(record);
    // Input 1 carries the clock pulses and input 3 the audio.
    const float* pulses = module_get_input_buffer(record, 1);
    const float speedFactor = fast_exp2_within(modulator_offset(s.speed), kWidestShift);
    processWah(s, module_get_input_buffer(record, 3), module_get_output_buffer(record, 1), frames, Pedal::Wah, 1.0f,
               [&](int i) { return poly_sine(s.clock.advance(pulses[i], 0.0f, speedFactor)); });
}

void wahReset(module_record* record)
{
    WahState& s = wahOf(record);
    resetCore(s.core, getValueAsInt(s.selector), getValueAsInt(s.onOff) != 0);
}

void wahNotify(module_record* record, int id, int reason)
{
    // Notifications sent while parameters are being added are ignored. The creators set the glides
    // themselves once the table is built.
    if (reason == kNotifyAdded)
        return;
    WahState& s = wahOf(record);
    if (notifyShared(s, id, reason, [record] { wahReset(record); }))
        return;
    switch (id) {
    case wah::kSpeedId:
    case wah::kSpeedId + kAutoModulatorIdOffset:
        // setRate is called only when the rate actually changes.
        if (s.speed.value() != s.clock.rate)
            s.clock.setRate(s.speed.value());
        break;
    case wah::kSyncIndexId: {
        const std::int32_t i = getValueAsInt(s.syncIndex);
        // Indices 1 .. kSyncDivisionCount - 1 pick a division: syncFactor becomes a quarter of its
        // table rate and sync mode turns on.
        if (i >= 1 && i < kSyncDivisionCount) {
            s.clock.syncFactor = 0.25f * sync_rate_table()[i];
            s.clock.setSyncMode(true);
        } else if (i == 0 && s.clock.synced) {
            s.clock.setSyncMode(false);
            s.clock.setRate(s.speed.value());
        }
        break;
    }
    // Forces an update on the next sample, so a new model applies without waiting up to 400
    // samples.
    case wah::kFilterSelectorId: s.core.countdown = 0; break;
    default: break;
    }
}

// --- auto_wah ---



struct AutoWahState {
    WahCore core;
    // 1 for auto_wah_minus_20_db, which detects on x² and takes the square root at the end.
    std::uint8_t squareDetector = 0;
    float g = 0.0f;
    float gLessOne = 0.0f;
    // The states of the ten smoothers in series; the last one is the follower's output.
    float stages[10] = {};
    Switch onOff;
    ModulatedExponential cutoff;
    Exponential resonance;
    ModulatedCube depth;
    ModulatedExponential envelopeFrequency;
    Switch selector;
};

AutoWahState& autoWahOf(module_record* record)
{
    return *module_state_as<AutoWahState>(record);
}

// The smoothing coefficient; kept within 0..1, where the ten smoothers stay stable.
void updateEnvelopeCoefficient(AutoWahState& s)
{
    // Example: 10 Hz at 48000 Hz with no modulation gives g ≈ 0.00131.
    const float g = fast_exp2_within(modulator_offset(s.envelopeFrequency), kWidestShift) *
                    dsp::kTwoPiF * s.envelopeFrequency.value() / s.core.sampleRate;
    s.g = limit_or_low(g, 0.0f, 1.0f);
    s.gLessOne = s.g - 1.0f;
}

float follow(AutoWahState& s, float x)
{
    const float keep = 1.0f - s.g;
    const float e = s.squareDetector ? x * x : std::fabs(x);
    // e == e is false only for NaN, so a NaN input feeds 0 instead of spoiling every stage.
    float previous = dsp::kFollowerAntiDenormalF + keep * s.stages[0] + s.g * (e == e ? e : 0.0f);
    s.stages[0] = previous;
    // Each stage is the same one-pole low-pass, y = (1 - g)·y + g·in, fed by the stage before it.
    // The small added constant keeps the states away from denormals.
    for (int k = 1; k < 10; ++k) {
        previous = dsp::kFollowerAntiDenormalF + keep * s.stages[k] + s.g * previous;
        s.stages[k] = previous;
    }
    // The square detector returns the root of the smoothed square, scaled by this constant.
    return s.squareDetector ? 14.125376f * std::sqrt(previous) : previous;
}

void autoWahTick(module_record*) {}

void autoWahProcess(module_record* record, int frames)
{
    AutoWahState& s = autoWahOf(record);
    const float* audio = module_get_input_buffer(record, 1);
    const Pedal pedal = s.squareDetector ? Pedal::Envelope20 : Pedal::Envelope;
    // The square-detector variant sweeps half the cutoff glide and is held to 430 .. 2200 Hz.
    const float scale = s.squareDetector ? 0.5f : 1.0f;
    processWah(s, audio, module_get_output_buffer(record, 1), frames, pedal, scale,
               [&](int i) { return follow(s, audio[i]); });
}

void autoWahReset(module_record* record)
{
    AutoWahState& s = autoWahOf(record);
    resetCore(s.core, getValueAsInt(s.selector), getValueAsInt(s.onOff) != 0);
    // Recomputes the coefficient and clears the follower, so the envelope restarts from 0.
    updateEnvelopeCoefficient(s);
    for (float& stage : s.stages)
        stage = 0.0f;
}

void autoWahNotify(module_record* record, int id, int reason)
{
    if (reason == kNotifyAdded)
        return;
    AutoWahState& s = autoWahOf(record);
    if (notifyShared(s, id, reason, [record] { autoWahReset(record); }))
        return;
    switch (id) {
    case auto_wah::kEnvFollowFreqId:
    case auto_wah::kEnvFollowFreqId + kAutoModulatorIdOffset: updateEnvelopeCoefficient(s); break;
    // Forces an update on the next sample so the new model applies at once.
    case auto_wah::kFilterSelectorId: s.core.countdown = 0; break;
    default: break;
    }
}

struct AutoWahVariant {
    const char* type;
    float cutoffMinimum;
    float cutoffMaximum;
    float cutoffDefault;
    bool squareDetector;
};

// The variants differ only in cutoff range and default and in the detector; both use the one
// record type below.
constexpr AutoWahVariant kAutoWah{"auto_wah", 215.0f, 2200.0f, 976.0f, false};
constexpr AutoWahVariant kAutoWahMinus20Db{"auto_wah_minus_20_db", 430.0f, 2200.0f, 972.6253f, true};

// One audio input and one output.
constexpr RecordType kAutoWahType{auto_wah::kTypeId, 1, 1,
    {.tick = autoWahTick, .process = autoWahProcess, .reset = autoWahReset, .notify = autoWahNotify}};

module_record* createAutoWah(const char* line, const AutoWahVariant& variant)
{
    module_init_line init;
    // Returns null when the init line cannot be read; it also returns null when the record cannot
    // be made.
    if (!module_read_init_line_with_rate(variant.type, line, init))
        return nullptr;
    module_record* record = record_type_make<AutoWahState>(kAutoWahType, init.instance_name);
    if (!record)
        return nullptr;
    AutoWahState& s = autoWahOf(record);
    s.core.init(init.sample_rate);
    s.squareDetector = variant.squareDetector ? 1 : 0;
    using namespace auto_wah;
    module_add_parameter_table(record, {
        {s.onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff},
        {s.cutoff, kCutoffId, variant.cutoffMinimum, variant.cutoffMaximum, variant.cutoffDefault, "cutoff", UnitHertz},
        {s.resonance, kResonanceId, 0.1f, 120.0f, 5.0f, "resonance", UnitMidiPercent},
        {s.depth, kDepthId, 0.0f, 20.0f, 3.0f, "depth", UnitNumber},
        {s.envelopeFrequency, kEnvFollowFreqId, 4.0f, 40.0f, 10.0f, "env_follow_freq", UnitPeriod},
        {s.selector, kFilterSelectorId, 0.0f, 6.0f, 0.0f, "filter_selector", UnitNumber},
    });
    // Starts the glides at the parameter values, so the first update does not glide from 0.
    s.core.cutoffGlide.jumpTo(s.cutoff.value());
    s.core.resonanceGlide.jumpTo(s.resonance.value());
    updateEnvelopeCoefficient(s);
    return record;
}

// Three inputs and one output; process reads inputs 1 and 3.
constexpr RecordType kWahType{wah::kTypeId, 3, 1,
    {.tick = wahTick, .process = wahProcess, .reset = wahReset, .notify = wahNotify}};

} // namespace

module_record* create_wah(const char* line)
{
    module_init_line init;
    if (!module_read_init_line_with_rate("wah", line, init))
        return nullptr;
    module_record* record = record_type_make<WahState>(kWahType, init.instance_name);
    if (!record)
        return nullptr;
    WahState& s = wahOf(record);
    s.core.init(init.sample_rate);
    s.clock.init(init.sample_rate);
    using namespace wah;
    module_add_parameter_table(record, {
        {s.onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff},
        {s.cutoff, kCutoffId, 430.0f, 2200.0f, 976.0f, "cutoff", UnitHertz},
        {s.resonance, kResonanceId, 0.1f, 120.0f, 5.0f, "resonance", UnitMidiPercent},
        {s.depth, kDepthId, 0.0f, 1.17f, 1.17f, "depth", UnitNumber},
        {s.syncIndex, kSyncIndexId, 0.0f, static_cast<float>(kSyncDivisionCount - 1), 0.0f, "sync_index", UnitMidiValue},
        {s.speed, kSpeedId, 5.0f, 500.0f, 120.0f, "speed", UnitBpmAsHertz},
        {s.selector, kFilterSelectorId, 0.0f, 5.0f, 0.0f, "filter_selector", UnitNumber},
    });
    s.core.cutoffGlide.jumpTo(s.cutoff.value());
    s.core.resonanceGlide.jumpTo(s.resonance.value());
    return record;
}

module_record* create_auto_wah(const char* line)
{
    return createAutoWah(line, kAutoWah);
}

module_record* create_auto_wah_minus_20_db(const char* line)
{
    return createAutoWah(line, kAutoWahMinus20Db);
}
