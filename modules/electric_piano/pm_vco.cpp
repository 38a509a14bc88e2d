/*
 * Generates one oscillator voice: a sine with an optional sub sine at half its rate, a saw or
 * pulse built by the pm_vco edge helpers (each with a hard-sync variant), or white noise,
 * optionally followed by a high-pass that removes DC. selectWaveform installs one instantiation of
 * the process template per routine, so each routine compiles only its own branches. Per sample,
 * process watches the gate for the pitch envelope, advances the per-sample period and width ramps,
 * and every 41st sample runs controlTick. controlTick turns the glided base period, fine tuning,
 * inputs 2 to 4, the direct modulators and the envelope into new ramp targets. apply, get, write
 * and read map panel values, direct values and saved text onto VcoState, and notify refreshes
 * whatever depends on a changed modulator.
 */
#include "modules/electric_piano/pm_vco.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/dsp/poly_sine.h"
#include "engine/ports.h"
#include "engine/record_type.h"
#include "engine/record_module.h"
#include "engine/vocabulary.h"
#include "modules/electric_piano/pm_vco_edges.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"
#include "platform/random.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using namespace pm_vco;

using ExpParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

constexpr float kMiddleCOctaves = 8.03136f;     // log2 of 261.6256 Hz
constexpr std::int32_t kTickReload = 40;        // control ticks on every 41st sample
// basePeriod, width and syncRatio advance once per control tick, so a glide of 100 ticks spans
// about 4100 samples.
constexpr std::int32_t kTickRampLength = 100;   // ticks for a base period, width or ratio glide
// period, widthSamples and masterPeriod advance every sample; 40 samples is one less than the 41
// between control ticks, so a glide toward one tick's target can finish before the next tick sets
// a new one.
constexpr std::int32_t kSampleRampLength = 40;  // samples for a period or width glide
constexpr float kShortestPeriod = 4.0f;
constexpr float kShortestMaster = 5.0f;
constexpr float kNarrowestWidth = 2.0f;
// A guard rather than a musical limit (0.01 Hz at 44.1 kHz): edge times count whole samples in
// float and table positions in int32, both exact well beyond it.
constexpr float kLongestPeriod = 4194304.0f;
// Pulse-width limits as a fraction of the period; kWidthLow is where the panel mapping (v + 10) ×
// 0.003649635 lands for v = 0, and 0.5 is where it lands for v = 127.
constexpr float kWidthLow = 0.03649635f;
constexpr float kWidthHigh = 0.5f;
constexpr float kNoiseScale = 5.4933316e-5f;  // 0.9 - r * this is uniform in -0.9..0.9
// Scales sine and sub together, so with the sub at its full 1.0 the sum of two unit sines gives at
// most 1.4.
constexpr float kSineGain = 0.7f;

// One routine per process instantiation; selectWaveform maps wave type 0 to kSine, 1 to kSaw or
// kSyncSaw, 2 to kPulse or kSyncPulse, 3 to kNoise and 4 to kSyncPulse.
enum Routine { kSine, kSaw, kPulse, kNoise, kSyncPulse, kSyncSaw };

// Used with if constexpr, these keep width, sync and edge code out of the routines that have no
// use for it.
constexpr bool isPulse(Routine r) { return r == kPulse || r == kSyncPulse; }
constexpr bool isSync(Routine r) { return r == kSyncPulse || r == kSyncSaw; }
constexpr bool isEdgeWave(Routine r) { return r != kSine && r != kNoise; }

// Per-instance state; periods and widths are in samples, pitch offsets in octaves, and the ramps
// are advanced by process and controlTick.
struct VcoState {
    float sampleRate = 44100.0f;
    std::int32_t blockSize = 0;
    std::int32_t waveType = 2;
    std::int32_t octave = 0;
    std::int32_t semitones = 0;
    float fine = 0.0f;
    // log2 of the sample rate, the start of every base-period calculation.
    float log2Rate = 0.0f;
    LinearRamp basePeriod;   // per tick
    LinearRamp period;       // per sample: the running (slave) period
    // Set to the signed amount on a gate edge, then stepped toward 0 by envelopeStep once per tick
    // for envelopeTicks ticks.
    float envelope = 0.0f;   // pitch envelope, octaves
    float envelopeTarget = 0.0f;
    float envelopeStep = 0.0f;
    std::int32_t envelopeTicks = 0;
    std::uint8_t envelopeOn = 0;
    // Remembers that the gate is above threshold, so only a rising edge restarts the envelope.
    std::uint8_t gateHeld = 0;
    // Depths of input 2 (key follow) and input 3, in octaves per unit of input.
    float freqMod1 = 0.0f;
    float freqMod2 = 0.0f;
    // Pulse width from the panel before the pw modulator is added; setWidthTarget combines the
    // two.
    float widthBase = 0.2f;
    LinearRamp width;         // per tick, fraction of the period
    LinearRamp widthSamples;  // per sample
    float widthMod = 0.0f;
    PmVcoEdges edges;
    // Counts down from kTickReload; a control tick runs once it is at 0 or below.
    std::int32_t tickCounter = kTickReload;
    LinearRamp masterPeriod;  // per sample
    float sinePhase = 0.0f;
    float subPhase = 0.0f;
    std::uint8_t syncOn = 0;
    // Plus or minus 1 factors kept apart from the magnitudes freqMod2, widthMod and
    // envelopeAmount, so the invert switches and signed direct values both land here.
    float freqMod2Sign = 1.0f;
    float widthModSign = 1.0f;
    float envelopeSign = 1.0f;
    LinearRamp syncRatio;  // per tick
    // Set by create_pm_vco_dc_fix; enables the high-pass on the saw and pulse routines.
    std::uint8_t dcFix = 0;
    float highPassRate = 44100.0f;
    float cutoff = 20.0f;
    // Coefficients and history of a two-pole low-pass whose output process subtracts from the
    // wave; x1 is the previous input, y1 and y2 the last two low-pass outputs.
    float g = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
    LinearRamp cutoffRamp;  // per tick
    ExpParameter subAmount;
    ExpParameter syncRatioParameter;
    ExpParameter envelopeAmount;
    ExpParameter envelopeTime;
    IntParameter onOff;
    DirectParameter modulatorPitch;
    DirectParameter keyFollow;
    DirectParameter keyDetune;
    DirectParameter subModulator;
    DirectParameter syncRatioModulator;
    DirectParameter envAmountModulator;
    DirectParameter envTimeModulator;
    DirectParameter mod2Modulator;
    DirectParameter pwmModulator;
    DirectParameter widthModulator;
    // Number of output samples already zeroed while switched off; cleared to 0 whenever the
    // oscillator runs.
    std::int32_t silentSamples = 0;
};

VcoState& stateOf(module_record* record)
{
    return *module_state_as<VcoState>(record);
}

// A value a modulator or inlet brought in; one that is not a number counts as 0.
float finiteOrZero(float x)
{
    // x == x is false only for NaN, so infinities pass through unchanged.
    return x == x ? x : 0.0f;
}

float clampPeriod(float p, float shortest)
{
    return limit_or_low(p, shortest, kLongestPeriod);
}

// Samples per cycle of the set note (octave and semitones; fine is applied per tick).
float basePeriodOf(const VcoState& s)
{
    // log2 period = log2 rate − log2 middle C − octave − semitones / 12: at 44.1 kHz, octave +1
    // gives about 84.3 samples, and semitones +12 gives the same.
    const float octaves = s.log2Rate - static_cast<float>(s.semitones) / 12.0f - static_cast<float>(s.octave)
                          - kMiddleCOctaves;
    return limit_or_low(std::exp2(octaves), 0.0f, kLongestPeriod);
}

float modulatedSubAmount(const VcoState& s)
{
    // The modulator scales the amount in octaves: 0.5 with a modulator value of −1 gives 0.25; the
    // result stays within 0.01 to 1.
    return limit_or_low(s.subAmount.value() * std::exp2(finiteOrZero(s.subModulator.value)), 0.01f, 1.0f);
}

float plainSubAmount(const VcoState& s)
{
    return limit_or_low(s.subAmount.value(), 0.01f, 1.0f);
}

void setWidthTarget(VcoState& s)
{
    // The target is a fraction of the period; controlTick multiplies it by the running period to
    // get widthSamples.
    s.width.setTarget(limit_or_low(s.widthBase + finiteOrZero(s.widthModulator.value), kWidthLow, kWidthHigh));
}

void setSyncRatioTarget(VcoState& s, float ratio)
{
    s.syncRatio.setTarget(limit_or_low(ratio, 1.0f, 20.0f));
}

void switchEnvelope(VcoState& s, float amount)
{
    // Amounts below 0.02, including NaN and the 0.01 floor, switch the envelope off and clear it
    // at once; the negated test is what makes NaN count as off.
    if (!(amount >= 0.02f)) {
        s.envelopeOn = 0;
        s.envelope = 0.0f;
        s.envelopeTarget = 0.0f;
        s.envelopeTicks = 0;
    } else {
        s.envelopeOn = 1;
    }
}

void envelopeEnableTest(VcoState& s)
{
    // Uses the same sum and limits as startEnvelope, so the on/off decision matches the amount a
    // new note would start with.
    switchEnvelope(s, limit_or_low(s.envelopeAmount.value() + finiteOrZero(s.envAmountModulator.value), 0.01f, 6.0f));
}

void computeHighPass(VcoState& s)
{
    // w is the cutoff in radians per sample; a1 and a2 place a complex pole pair whose radius and
    // angle both scale with w, and g = 1 + a1 + a2 gives the low-pass a gain of exactly 1 at DC,
    // so subtracting it removes DC.
    const float w = dsp::kTwoPiF * s.cutoff / s.highPassRate;
    s.a1 = -2.0f * std::exp(-0.97612125f * w) * std::cos(0.21722645f * w);
    s.a2 = std::exp(-2.0f * 0.97612125f * w);
    s.g = 1.0f + s.a1 + s.a2;
}

// --- The common frame ---

void startEnvelope(VcoState& s)
{
    // The envelope jumps to the signed amount at the gate edge and falls in a straight line to 0.
    const float amount =
        limit_or_low(s.envelopeAmount.value() + finiteOrZero(s.envAmountModulator.value), 0.01f, 6.0f) * s.envelopeSign;
    s.envelope = amount;
    s.envelopeTarget = 0.0f;
    const float time =
        limit_or_low(s.envelopeTime.value() * std::exp2(finiteOrZero(s.envTimeModulator.value)), 0.01f, 10.0f);
    // About 0.025 × rate ticks per second of time: at 44.1 kHz and 0.3 s that is about 330 ticks,
    // which at 41 samples a tick last about 13530 samples, roughly 0.31 s.
    s.envelopeTicks = platform::saturatingCast<std::int32_t>(0.025f * s.sampleRate * time);
    // A zero length leaves no time to fall, so the envelope is cleared instead of being divided by
    // zero ticks.
    if (s.envelopeTicks <= 0) {
        s.envelopeTicks = 0;
        s.envelope = 0.0f;
    } else {
        s.envelopeStep = -s.envelope / static_cast<float>(s.envelopeTicks);
    }
}

template <Routine R>
void controlTick(VcoState& s, float x2, float x3, float x4, float kf, float kd)
{
    // x2, x3 and x4 are this sample's values of inputs 2, 3 and 4; kf and kd are read once per
    // block.
    x2 = finiteOrZero(x2);
    x3 = finiteOrZero(x3);
    x4 = finiteOrZero(x4);
    s.basePeriod.advance();
    if constexpr (isPulse(R))
        s.width.advance();
    if constexpr (isSync(R))
        s.syncRatio.advance();
    if (s.envelopeTicks > 0) {
        s.envelope += s.envelopeStep;
        --s.envelopeTicks;
    }
    const float b = s.basePeriod.current;
    // fine is in octaves and is scaled by 2^(kf × kd × x2), so with key follow on, the detune
    // depth tracks input 2; with kd = 0 it is fine itself.
    const float detune = s.fine * std::exp2(kf * kd * x2);
    // With freqMod1 = 1 (panel 64) and key follow on, each unit of input 2 is one octave.
    const float key = kf * s.freqMod1 * x2;
    const float mod2 = (s.freqMod2 * s.freqMod2Sign + finiteOrZero(s.mod2Modulator.value)) * x3;
    const float pitch = finiteOrZero(s.modulatorPitch.value);
    float p = 0.0f;  // the running (slave) period
    float master = 0.0f;
    if constexpr (isSync(R)) {
        // Under sync the master keeps only key follow and fine, while mod2, the envelope and the
        // pitch modulator move the slave through the ratio. Example: a master of 168.6 samples
        // with ratio 2 and nothing else gives a slave of 84.3.
        master = b * std::exp2(-(key + detune));
        const float slave = master / (s.syncRatio.current * std::exp2(mod2 + s.envelope) + pitch);
        master = clampPeriod(master, kShortestMaster);
        // The slave is held between 4 samples and the master's period, so it runs no slower than
        // the master.
        p = limit_or_low(slave, kShortestPeriod, master);
    } else {
        // Positive octave offsets shorten the period: +1 from any source halves it.
        p = b * std::exp2(-(key + mod2 + pitch + s.envelope + detune));
        // The sine gets no 4-sample floor because waveStep caps its phase step at 0.5 itself.
        p = R == kSine ? limit_or_low(p, 0.0f, kLongestPeriod) : clampPeriod(p, kShortestPeriod);
    }
    if constexpr (isPulse(R)) {
        const float depth = s.widthMod * s.widthModSign + finiteOrZero(s.pwmModulator.value);
        // depth × x4 swings the width by 80 % per unit. Example: width 0.2 of a 168.6-sample
        // period with no depth gives 33.7 samples, kept between 2 samples and 2 less than the
        // period.
        const float w = (1.0f + 0.8f * depth * x4) * s.width.current * p;
        s.widthSamples.setTarget(limit_or_low(w, kNarrowestWidth, p - 2.0f));
    }
    if constexpr (isEdgeWave(R)) {
        s.cutoffRamp.advance();
        if (s.dcFix) {
            // Sync routines leave out mod2, the envelope and pitch, so the cutoff follows the
            // master rather than the slave.
            const float rest = isSync(R) ? 0.0f : mod2 + s.envelope + pitch;
            const float octaves = static_cast<float>(s.octave) + static_cast<float>(s.semitones) / 12.0f + key + detune + rest;
            // A quarter of middle C shifted by the note's octaves, which puts it two octaves below
            // the played note: middle C gives 65.4 Hz. The result is held between 10 Hz and 10
            // kHz.
            const float target = limit_or_low(261.62f * 0.25f * std::exp2(octaves), 10.0f, 10000.0f);
            if (target != s.cutoffRamp.target)
                s.cutoffRamp.setTarget(target);
            s.cutoff = s.cutoffRamp.current;
            // The coefficients are rebuilt every tick while dcFix is set, following the ramped
            // cutoff.
            computeHighPass(s);
        }
    }
    // process advances period toward this target every sample until the next tick.
    s.period.setTarget(p);
    if constexpr (isSync(R))
        s.masterPeriod.setTarget(master);
}

template <Routine R>
float waveStep(VcoState& s, float subAmount)
{
    if constexpr (R == kSine) {
        // The step is capped at half a cycle per sample; floor wraps the phase back into 0 to 1.
        float phase = s.sinePhase + limit_or_low(1.0f / s.period.current, 0.0f, 0.5f);
        phase -= std::floor(phase);
        s.sinePhase = phase;
        float out = poly_sine(phase);
        // A sub amount at the 0.01 floor counts as off, so the sub phase is neither advanced nor
        // added.
        if (subAmount > 0.01f) {
            // At half the step the sub runs an octave below; its cap of 0.2 is reached once the
            // period is 2.5 samples.
            float sub = s.subPhase + limit_or_low(0.5f / s.period.current, 0.0f, 0.2f);
            sub -= std::floor(sub);
            s.subPhase = sub;
            out += subAmount * poly_sine(sub);
        }
        return kSineGain * out;
    } else {
        // The ramps run between limited targets; the limits here only matter right after a switch
        // from the sine, whose period has no lower limit.
        const float p = clampPeriod(s.period.current, kShortestPeriod);
        if constexpr (R == kSaw)
            return pm_vco_saw_step(s.edges, p);
        else if constexpr (R == kPulse)
            return pm_vco_pulse_step(s.edges, p, s.widthSamples.current);
        else if constexpr (R == kSyncPulse)
            return pm_vco_sync_pulse_step(s.edges, p, s.widthSamples.current, clampPeriod(s.masterPeriod.current, kShortestMaster));
        else
            return pm_vco_sync_saw_step(s.edges, p, clampPeriod(s.masterPeriod.current, kShortestMaster));
    }
}

// Audio thread, real-time safe.
template <Routine R>
void process(module_record* record, int frames)
{
    VcoState& s = stateOf(record);
    float* out = module_get_output_buffer(record, 1);
    // While switched off, the output is zeroed only when this block is longer than what was last
    // zeroed, and no state advances.
    if (s.onOff.midiValueInt() == 0) {
        if (s.silentSamples < frames) {
            std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(frames));
            s.silentSamples = frames;
        }
        return;
    }
    s.silentSamples = 0;
    // Noise ignores the gate, the inputs and the control ticks.
    if constexpr (R == kNoise) {
        for (int i = 0; i < frames; ++i)
            out[i] = 0.9f - static_cast<float>(platform::random15()) * kNoiseScale;
        return;
    } else {
        // Key follow, key detune and the sub amount are read once per block, so their modulators
        // take effect at block boundaries.
        const float kf = finiteOrZero(s.keyFollow.value);
        const float kd = finiteOrZero(s.keyDetune.value);
        const float subAmount = R == kSine ? modulatedSubAmount(s) : 0.0f;
        const float* gate = module_get_input_buffer(record, 1);
        const float* in2 = module_get_input_buffer(record, 2);
        const float* in3 = module_get_input_buffer(record, 3);
        const float* in4 = module_get_input_buffer(record, 4);
        for (int i = 0; i < frames; ++i) {
            // The gate is watched only while the envelope is on; a gate above 0.1 starts the
            // envelope once, and it restarts only after the gate falls to 0.1 or below.
            if (s.envelopeOn) {
                if (gate[i] > 0.1f) {
                    if (!s.gateHeld) {
                        s.gateHeld = 1;
                        startEnvelope(s);
                    }
                } else {
                    s.gateHeld = 0;
                }
            }
            // The per-sample ramps advance before a tick can set new targets, so a target set by
            // this sample's tick is first followed on the next sample.
            s.period.advance();
            if constexpr (isPulse(R))
                s.widthSamples.advance();
            if constexpr (isSync(R))
                s.masterPeriod.advance();
            if (s.tickCounter <= 0) {
                s.tickCounter = kTickReload;
                controlTick<R>(s, in2[i], in3[i], in4[i], kf, kd);
            } else {
                --s.tickCounter;
            }
            float o = waveStep<R>(s, subAmount);
            if constexpr (isEdgeWave(R)) {
                if (s.dcFix) {
                    // lp is the low-passed previous input; subtracting it leaves the wave without
                    // its slow part, which removes DC.
                    const float lp = s.g * s.x1 - s.a1 * s.y1 - s.a2 * s.y2;
                    s.x1 = o;
                    s.y2 = s.y1;
                    s.y1 = lp;
                    o -= lp;
                }
            }
            out[i] = o;
        }
        // While the sub is silent its phase is kept on the main phase, so turning it on starts it
        // from there rather than from a stale value.
        if (R == kSine && !(subAmount > 0.01f))
            s.subPhase = s.sinePhase;
    }
}

// Installed as the per-block tick so that no block-level work runs; all control work happens
// inside process.
void emptyTick(module_record*) {}

// Installs the routine of the wave type and sync switch and prepares its state.
void selectWaveform(module_record* record)
{
    VcoState& s = stateOf(record);
    // The high-pass history starts from 0 on each routine change, so the previous routine's filter
    // state does not carry into the new one.
    s.x1 = 0.0f;
    s.y1 = 0.0f;
    s.y2 = 0.0f;
    PmVcoEdges& e = s.edges;
    // Wave types 0 to 4 pick a routine and prepare the edge state; any other value returns before
    // the tick is set, leaving the installed routine in place.
    switch (s.waveType) {
    case 0:
        record->process = process<kSine>;
        s.sinePhase = 0.0f;
        if (s.syncOn)
            s.subPhase = 0.0f;
        e.y = 0.0f;
        break;
    case 1:
        if (s.syncOn) {
            record->process = process<kSyncSaw>;
            pm_vco_init_segment_ring(e);
            e.masterPhase = 0.0f;
        } else {
            record->process = process<kSaw>;
            pm_vco_init_saw_ring(e);
            pm_vco_update_heights(e, modulatedSubAmount(s));
        }
        // e.k uses the running period with the same 4-sample floor that waveStep applies.
        e.k = -1.0f / clampPeriod(s.period.current, kShortestPeriod);
        e.s = 0.5f;
        e.y = 0.0f;
        break;
    case 2: {
        const float a = modulatedSubAmount(s);
        pm_vco_init_segment_ring(e);
        if (s.syncOn) {
            record->process = process<kSyncPulse>;
            e.masterPhase = 0.0f;
        } else {
            record->process = process<kPulse>;
            pm_vco_update_heights(e, a);
        }
        e.y = 0.5f * a + s.width.target;
        break;
    }
    case 3: record->process = process<kNoise>; break;
    // Type 4 uses the sync pulse whatever syncOn says, and leaves the edge state as it is.
    case 4: record->process = process<kSyncPulse>; break;
    default: return;
    }
    record->tick = emptyTick;
}

// --- Parameters ---

std::int32_t truncated(float v)
{
    // Used for panel values, which saturate at the int32 limits instead of overflowing.
    return platform::saturatingCast<std::int32_t>(v);
}

float signOf(std::int32_t flag)
{
    // Any nonzero flag inverts; the saved and reported form is 1 for a negative sign.
    return flag != 0 ? -1.0f : 1.0f;
}

// A panel value to a parameter, as its kind carries it, when it differs.
void setMidi(Parameter& p, const parameter_event* e, float v)
{
    // A MIDI-value event keeps its integer; any other kind goes through as the float already
    // picked out in apply.
    if (e->kind == kParameterEventMidiValue)
        p.setMidiValue(e->midi_value);
    else
        p.setMidiFloat(v);
}

void startBaseGlide(module_record* record)
{
    // Only octave and semitones enter this target; fine is added per tick, so it changes pitch
    // without a 100-tick glide.
    VcoState& s = stateOf(record);
    s.basePeriod.setTarget(basePeriodOf(s));
}

// Audio or control thread.
int apply(module_record* record, parameter_event* e)
{
    VcoState& s = stateOf(record);
    const int id = e->parameter_id;
    // Direct value events carry signed depths: the magnitude and sign are stored apart, so a
    // negative value sets the matching invert flag. Only events of kind value that are not NaN are
    // used.
    if (id >= kFreqMod1ValueId && id <= kPitchEnvAmountValueId) {
        if (e->kind != kParameterEventValue || e->value != e->value)
            return 0;
        const float v = e->value;
        const float sign = v >= 0.0f ? 1.0f : -1.0f;
        switch (id) {
        case kFreqMod1ValueId: s.freqMod1 = v; break;
        case kFreqMod2ValueId: s.freqMod2 = std::fabs(v); s.freqMod2Sign = sign; break;
        case kPulseWidthModValueId: s.widthMod = std::fabs(v); s.widthModSign = sign; break;
        default:
            // The amount is stored as its magnitude, then envelopeEnableTest decides whether the
            // envelope runs.
            s.envelopeAmount.setValue(std::fabs(v));
            s.envelopeSign = sign;
            envelopeEnableTest(s);
            break;
        }
        return 0;
    }
    // Ids outside the panel range, other than on_off, go to the engine's default handler.
    if (!((id >= kOctaveId && id <= kSyncRatioId) || id == kOnOffId))
        return module_default_set_parameter(record, e);
    float v = 0.0f;
    switch (e->kind) {
    case kParameterEventMidiValue: v = static_cast<float>(e->midi_value); break;
    case kParameterEventMidiFloat: v = e->midi_float; break;
    case kParameterEventValue: v = e->value; break;
    default: break;
    }
    if (v != v)
        return 0;  // not a number: nothing changes, as for the parameter objects
    switch (id) {
    case kOctaveId:
        // v is limited to 0..6 and shifted to −3..+3: v = 4 gives +1, halving the base period over
        // a 100-tick glide.
        s.octave = truncated(limit_or_low(v, 0.0f, 6.0f)) - 3;
        startBaseGlide(record);
        module_report_parameter(record, kPitchReadoutId);
        break;
    case kSemitonesId:
        // v = 19 gives +7 semitones; the arithmetic is in double so a huge value saturates rather
        // than overflowing.
        s.semitones = platform::saturatingCast<std::int32_t>(std::trunc(static_cast<double>(v)) - 12.0);
        startBaseGlide(record);
        module_report_parameter(record, kPitchReadoutId);
        break;
    case kFineId: {
        // A quadratic curve on either side of 64, reaching up to a quarter octave: v = 96 gives
        // +0.0625 octave (0.75 semitone), and v = 32 gives −0.0625.
        const float x = v >= 64.0f ? (v - 64.0f) / 64.0f : (64.0f - v) / 64.0f;
        s.fine = (v >= 64.0f ? 0.25f : -0.25f) * x * x;
        module_report_parameter(record, kPitchReadoutId);
        break;
    }
    case kWaveTypeId:
        s.waveType = truncated(v);
        // tickCounter = 0 makes the new routine compute its targets on its first sample.
        s.tickCounter = 0;
        selectWaveform(record);
        break;
    // v = 64 gives 1.0, one octave per unit of input; v = 127 gives about 3.94.
    case kFreqMod1Id: s.freqMod1 = v * v / 4096.0f; break;
    case kFreqMod2Id: s.freqMod2 = v * v / 4096.0f; break;
    case kPulseWidthId:
        // v = 0 gives kWidthLow and v = 127 gives 0.5.
        s.widthBase = (v + 10.0f) * 0.003649635f;
        setWidthTarget(s);
        break;
    // v = 127 gives 1.0.
    case kPulseWidthModId: s.widthMod = v * v * 6.200012e-5f; break;
    case kPitchReadoutId: break;  // read only
    case kPitchEnvAmountId:
        setMidi(s.envelopeAmount, e, v);
        envelopeEnableTest(s);
        break;
    case kPitchEnvTimeId: setMidi(s.envelopeTime, e, v); break;
    case kSubAmountId:
        // One panel value drives both the sub level and the sync ratio; the heights use the plain
        // amount here, while the sub-only id below adds the modulator.
        setMidi(s.subAmount, e, v);
        setMidi(s.syncRatioParameter, e, v);
        pm_vco_update_heights(s.edges, plainSubAmount(s));
        setSyncRatioTarget(s, s.syncRatioParameter.value());
        break;
    case kSyncOnId:
        // Changing sync reinstalls the routine, which resets the edge state and the high-pass
        // history.
        s.syncOn = truncated(v) != 0 ? 1 : 0;
        selectWaveform(record);
        break;
    case kFreqMod2InvId: s.freqMod2Sign = signOf(truncated(v)); break;
    case kPulseWidthModInvId: s.widthModSign = signOf(truncated(v)); break;
    case kPitchEnvAmountInvId: s.envelopeSign = signOf(truncated(v)); break;
    case kSubAmountAloneId:
        setMidi(s.subAmount, e, v);
        pm_vco_update_heights(s.edges, modulatedSubAmount(s));
        break;
    case kSyncRatioId:
        setMidi(s.syncRatioParameter, e, v);
        setSyncRatioTarget(s, s.syncRatioParameter.value() * std::exp2(finiteOrZero(s.syncRatioModulator.value)));
        break;
    default: {  // kOnOffId
        // Values above 1 count as 1, and the parameter is written only when its value changes.
        const std::int32_t on = std::min(truncated(v), 1);
        if (on != s.onOff.midiValueInt())
            s.onOff.setMidiValue(on);
        break;
    }
    }
    return 0;
}

// A stored integer plus the panel's offset; a loaded value far out of range saturates.
std::int32_t shifted(std::int32_t value, std::int32_t offset)
{
    // Added in double so a loaded value near the int32 limit saturates instead of overflowing.
    return platform::saturatingCast<std::int32_t>(static_cast<double>(value) + offset);
}

std::int32_t fineReport(float fine)
{
    // Inverts apply's fine curve: fine = 0.0625 gives a root of 32, and 64.5 + 32 truncates to 96;
    // the 0.5 rounds to the nearest position.
    const float root = 64.0f * std::sqrt(4.0f * std::fabs(fine));
    return truncated(fine >= 0.0f ? 64.5f + root : 64.5f - root);
}

// Audio or control thread. Always answers 0.
int get(module_record* record, int id, parameter_event* out)
{
    const VcoState& s = stateOf(record);
    auto rounded = [](float x) { return truncated(x + 0.5f); };
    std::int32_t value = 0;
    switch (id) {
    case kOctaveId: value = shifted(s.octave, 3); break;
    case kSemitonesId: value = shifted(s.semitones, 12); break;
    case kFineId: value = fineReport(s.fine); break;
    case kWaveTypeId: value = s.waveType; break;
    // sqrt undoes apply's square: freqMod1 = 1 reports 64.
    case kFreqMod1Id: value = rounded(64.0f * std::sqrt(s.freqMod1)); break;
    case kFreqMod2Id: value = rounded(64.0f * std::sqrt(s.freqMod2)); break;
    // Undoes the (v + 10) × 0.003649635 mapping: a target of 0.5 gives 127.5, truncated to 127. It
    // reports the target, which includes the pw modulator.
    case kPulseWidthId: value = truncated(274.0f * s.width.target - 9.5f); break;
    case kPulseWidthModId: value = rounded(127.0f * std::sqrt(s.widthMod)); break;
    case kPitchReadoutId:
        // 2 raised to the octave, fine and semitone offset, truncated: octave +3 reports 8, and
        // any total offset below 0 reports 0.
        value = truncated(std::exp2(static_cast<float>(s.octave) + s.fine + static_cast<float>(s.semitones) / 12.0f));
        break;
    case kPitchEnvAmountId: value = s.envelopeAmount.midiValueInt(); break;
    case kPitchEnvTimeId: value = s.envelopeTime.midiValueInt(); break;
    case kSubAmountId:
    case kSubAmountAloneId: value = s.subAmount.midiValueInt(); break;
    case kSyncOnId: value = s.syncOn; break;
    case kFreqMod2InvId: value = s.freqMod2Sign < 0.0f ? 1 : 0; break;
    case kPulseWidthModInvId: value = s.widthModSign < 0.0f ? 1 : 0; break;
    case kPitchEnvAmountInvId: value = s.envelopeSign < 0.0f ? 1 : 0; break;
    case kSyncRatioId: value = s.syncRatioParameter.midiValueInt(); break;
    // The signed depths go out as float value events; every other id goes out as an integer.
    case kFreqMod1ValueId: module_fill_value_event(record, id, s.freqMod1, out); return 0;
    case kFreqMod2ValueId: module_fill_value_event(record, id, s.freqMod2 * s.freqMod2Sign, out); return 0;
    case kPulseWidthModValueId: module_fill_value_event(record, id, s.widthMod * s.widthModSign, out); return 0;
    case kPitchEnvAmountValueId:
        module_fill_value_event(record, id, s.envelopeSign * s.envelopeAmount.value(), out);
        return 0;
    case kOnOffId: value = s.onOff.midiValueInt(); break;
    default: break;
    }
    module_fill_int_event(record, id, value, out);
    return 0;
}

// Control thread.
int write(module_record* record, std::ostream& output, const char* prefix)
{
    const VcoState& s = stateOf(record);
    auto flag = [](float sign) { return sign < 0.0f ? 1.0 : 0.0; };
    // Stores state values rather than panel positions: fine in octaves, octave from −3 to 3,
    // pulse_width as the fraction target, and 1 for each inverted sign.
    const ParameterLine lines[] = {
        {" on_off                ", static_cast<double>(s.onOff.midiValueInt())},
        {" semitones             ", static_cast<double>(s.semitones)},
        {" fine                  ", s.fine},
        {" octave                ", static_cast<double>(s.octave)},
        {" wave_type             ", static_cast<double>(s.waveType)},
        {" freq_mod1             ", s.freqMod1},
        {" freq_mod2             ", s.freqMod2},
        {" pulse_width           ", s.width.target},
        {" pulse_width_mod       ", s.widthMod},
        {" sub_amount            ", s.subAmount.value()},
        {" pitch_env_amount      ", s.envelopeAmount.value()},
        {" pitch_env_time        ", s.envelopeTime.value()},
        {" sync_on               ", static_cast<double>(s.syncOn)},
        {" freq_mod2_inv         ", flag(s.freqMod2Sign)},
        {" pulse_width_mod_inv   ", flag(s.widthModSign)},
        {" pitch_env_amount_inv  ", flag(s.envelopeSign)},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

// Control thread.
int read(module_record* record, std::istream& input)
{
    VcoState& s = stateOf(record);
    struct FloatField {
        const char* key;
        float VcoState::*field;
    };
    static constexpr FloatField kFloats[] = {{"fine", &VcoState::fine},
                                             {"freq_mod1", &VcoState::freqMod1},
                                             {"freq_mod2", &VcoState::freqMod2},
                                             {"pulse_width_mod", &VcoState::widthMod}};
    struct IntField {
        const char* key;
        std::int32_t VcoState::*field;
    };
    static constexpr IntField kInts[] = {
        {"semitones", &VcoState::semitones}, {"octave", &VcoState::octave}, {"wave_type", &VcoState::waveType}};
    struct SignField {
        const char* key;
        float VcoState::*field;
    };
    static constexpr SignField kSigns[] = {{"freq_mod2_inv", &VcoState::freqMod2Sign},
                                           {"pulse_width_mod_inv", &VcoState::widthModSign},
                                           {"pitch_env_amount_inv", &VcoState::envelopeSign}};
    ParameterWord name;
    ParameterWord value;
    // Each pair is parsed both as a number and as an integer and compared with every key; unknown
    // keys change nothing.
    while (read_parameter_pair(input, name, value)) {
        const char* key = name.text;
        const auto number = static_cast<float>(platform::parseDouble(value.text));
        const std::int32_t integer = platform::parseInt(value.text);
        for (const FloatField& f : kFloats)
            if (std::strcmp(key, f.key) == 0)
                s.*f.field = number;
        for (const IntField& f : kInts)
            if (std::strcmp(key, f.key) == 0)
                s.*f.field = integer;
        for (const SignField& f : kSigns)
            if (std::strcmp(key, f.key) == 0)
                s.*f.field = signOf(integer);
        if (std::strcmp(key, "on_off") == 0) {
            const std::int32_t on = std::min(integer, 1);
            if (on != s.onOff.midiValueInt())
                s.onOff.setMidiValue(on);
        } else if (std::strcmp(key, "pulse_width") == 0) {
            // The pulse width goes straight into the ramp target.
            s.width.setTarget(number);
        } else if (std::strcmp(key, "sub_amount") == 0) {
            s.subAmount.setValue(number);
            // The sync ratio is not saved; it is rebuilt from sub_amount's panel position, since
            // the shared control in apply sets both.
            const std::int32_t position = truncated(s.subAmount.midiValue());
            if (position != s.syncRatioParameter.midiValueInt())
                s.syncRatioParameter.setMidiValue(position);
            setSyncRatioTarget(s, s.syncRatioParameter.value());
        } else if (std::strcmp(key, "pitch_env_amount") == 0) {
            s.envelopeAmount.setValue(number);
            // The stored amount alone decides whether the envelope runs; the modulator is not
            // added here.
            switchEnvelope(s, number);
        } else if (std::strcmp(key, "pitch_env_time") == 0) {
            s.envelopeTime.setValue(number);
        } else if (std::strcmp(key, "sync_on") == 0) {
            s.syncOn = integer != 0 ? 1 : 0;
        }
    }
    // After all pairs: glide to the loaded pitch, reinstall the routine for the loaded wave and
    // sync, refresh the heights, then report each saved parameter back to the panel.
    startBaseGlide(record);
    selectWaveform(record);
    pm_vco_update_heights(s.edges, plainSubAmount(s));
    static constexpr int kReported[] = {kOnOffId,         kOctaveId,        kSemitonesId,        kFineId,
                                        kWaveTypeId,      kFreqMod1Id,      kFreqMod2Id,         kPulseWidthId,
                                        kPulseWidthModId, kSubAmountId,     kPitchEnvAmountId,   kPitchEnvTimeId,
                                        kSyncOnId,        kFreqMod2InvId,   kPulseWidthModInvId, kPitchEnvAmountInvId};
    module_report_parameters(record, kReported);
    return 0;
}

// Audio thread between blocks, or control thread. The ring, phases, integrator and routine stay.
void reset(module_record* record)
{
    // The ramps jump to their targets so nothing glides after a reset; period jumps to the
    // unmodulated base period until the next tick sets a new target.
    VcoState& s = stateOf(record);
    const float b = basePeriodOf(s);
    s.basePeriod.jumpTo(b);
    s.period.jumpTo(b);
    s.width.jumpTo(s.width.target);
    s.widthSamples.jumpTo(s.widthSamples.target);
    s.masterPeriod.jumpTo(s.masterPeriod.target);
    s.syncRatio.jumpTo(s.syncRatio.target);
    s.cutoffRamp.jumpTo(s.cutoffRamp.target);
    s.envelope = 0.0f;
    s.envelopeTarget = 0.0f;
    // The envelope and high-pass history clear, but gateHeld is kept, so a gate that is still held
    // does not restart the envelope.
    s.envelopeTicks = 0;
    s.x1 = 0.0f;
    s.y1 = 0.0f;
    s.y2 = 0.0f;
}

// A direct modulator changed (by event, proxy or registration).
void notify(module_record* record, int id, int)
{
    // The four handled here feed stored state; the pitch, key follow, key detune, env time, mod2
    // and pwm modulators are read where they are used.
    VcoState& s = stateOf(record);
    switch (id) {
    case kSubAmountModulatorId: pm_vco_update_heights(s.edges, modulatedSubAmount(s)); break;
    case kSyncRatioModulatorId:
        setSyncRatioTarget(s, s.syncRatioParameter.value() * std::exp2(finiteOrZero(s.syncRatioModulator.value)));
        break;
    case kEnvAmountModulatorId: envelopeEnableTest(s); break;
    case kPwModulatorId: setWidthTarget(s); break;
    default: break;
    }
}

void initDirect(DirectParameter& p, std::int32_t id, const char* name, float low, float high, float value)
{
    // Fills a direct modulator's id, name, range and starting value.
    p.id = id;
    p.name = name;
    p.min = low;
    p.max = high;
    p.value = value;
}

// The process routine the record starts with; selectWaveform installs the one of the wave type. A
// new rate is only stored: the periods keep the construction rate (the envelope's length follows).
constexpr RecordType kVcoType{pm_vco::kTypeId, 4, 2,
    {.process = process<kSyncPulse>, .apply_parameter_event = apply, .write_parameters = write,
     .read_parameters = read, .get_parameter_event = get, .set_sample_rate = record_store_sample_rate<VcoState>,
     .reset = reset, .notify = notify}};

// Builds a record from the init line: the pitch state starts at middle C for the line's sample
// rate with wave type 2, each ramp's length is set before its jump, and the high-pass starts at 20
// Hz.
module_record* create(const char* type, const char* line, bool dcFix)
{
    module_init_line init;
    if (!module_read_init_line_with_rate(type, line, init))
        return nullptr;
    module_record* record = record_type_make<VcoState>(kVcoType, init.instance_name);
    if (!record)
        return nullptr;
    VcoState& s = stateOf(record);
    const float rate = init.sample_rate;
    s.sampleRate = rate;
    s.blockSize = init.block_size;
    s.waveType = 2;
    // log2e × ln(rate) is log2 of the rate.
    s.log2Rate = dsp::kLog2EF * std::log(rate);
    // The same period that basePeriodOf gives for octave 0 and semitones 0.
    const float middleC = limit_or_low(std::exp2(s.log2Rate - kMiddleCOctaves), 0.0f, kLongestPeriod);
    s.basePeriod.length = kTickRampLength;
    s.basePeriod.jumpTo(middleC);
    s.period.length = kSampleRampLength;
    s.period.jumpTo(middleC);
    s.width.length = kTickRampLength;
    s.width.jumpTo(0.2f);
    s.widthSamples.length = kSampleRampLength;
    // The per-sample width starts as 0.2 of the middle-C period, matching width.
    s.widthSamples.jumpTo(0.2f * middleC);
    s.masterPeriod.length = kSampleRampLength;
    s.masterPeriod.jumpTo(rate * 0.0038223378f);
    s.syncRatio.length = kTickRampLength;
    s.syncRatio.jumpTo(1.0f);
    parameters_init({
        {s.subAmount, kSubAmountId, 0.01f, 1.0f, 0.01f, "sub_amount", UnitMidiValue},
        {s.syncRatioParameter, kSyncRatioId, 1.0f, 20.0f, 1.0f, "sync_ratio", UnitMidiValue},
        {s.envelopeAmount, kPitchEnvAmountId, 0.01f, 6.0f, 0.01f, "pitch_env_amount", UnitMidiValue},
        {s.envelopeTime, kPitchEnvTimeId, 0.01f, 10.0f, 0.3f, "pitch_env_time", UnitMidiValue},
        {s.onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff},
    });
    constexpr float kUnbounded = 1.7e38f;
    initDirect(s.modulatorPitch, kModulatorPitchId, "modulator_pitch", -2.0f, 2.0f, 0.0f);
    initDirect(s.keyFollow, kKeyFollowSwitchId, "key_follow_switch", 0.0f, 1.0f, 1.0f);
    initDirect(s.keyDetune, kKeyDetuneModId, "key_detune_mod", -1.0f, 1.0f, 0.0f);
    initDirect(s.subModulator, kSubAmountModulatorId, "sub_amount_modulator", -kUnbounded, kUnbounded, 0.0f);
    initDirect(s.syncRatioModulator, kSyncRatioModulatorId, "sync_ratio_modulator", -kUnbounded, kUnbounded, 0.0f);
    initDirect(s.envAmountModulator, kEnvAmountModulatorId, "env_amount_modulator", -kUnbounded, kUnbounded, 0.0f);
    initDirect(s.envTimeModulator, kEnvTimeModulatorId, "env_time_modulator", -kUnbounded, kUnbounded, 0.0f);
    initDirect(s.mod2Modulator, kMod2ModulatorId, "mod2_modulator", -kUnbounded, kUnbounded, 0.0f);
    initDirect(s.pwmModulator, kPwmModModulatorId, "pwm_mod_modulator", -kUnbounded, kUnbounded, 0.0f);
    initDirect(s.widthModulator, kPwModulatorId, "pw_modulator", -kUnbounded, kUnbounded, 0.0f);
    pm_vco_impulse_table();
    pm_vco_init_segment_ring(s.edges);
    pm_vco_update_heights(s.edges, plainSubAmount(s));
    s.edges.k = -1.0f / clampPeriod(middleC, kShortestPeriod);
    s.tickCounter = kTickReload;
    s.dcFix = dcFix ? 1 : 0;
    s.highPassRate = rate;
    s.cutoff = 20.0f;
    computeHighPass(s);
    // At 44.1 kHz the cutoff glides over about 25 ticks.
    s.cutoffRamp.length = platform::saturatingCast<std::int32_t>(rate * 0.00057142857f);
    s.cutoffRamp.jumpTo(130.0f);
    // These are added to the record's list here; subAmount, syncRatioParameter and onOff reach the
    // state through apply and read.
    Parameter* const registered[] = {&s.envelopeAmount,     &s.envelopeTime,       &s.modulatorPitch,
                                     &s.keyFollow,          &s.keyDetune,          &s.subModulator,
                                     &s.syncRatioModulator, &s.envAmountModulator, &s.envTimeModulator,
                                     &s.mod2Modulator,      &s.pwmModulator,       &s.widthModulator};
    for (Parameter* parameter : registered)
        module_add_parameter(record, parameter, 0);
    return record;
}

} // namespace

// The two entry points differ only in type id and in whether saw and pulse pass through the
// high-pass.
module_record* create_pm_vco(const char* line)
{
    return create(pm_vco::kTypeId, line, false);
}

module_record* create_pm_vco_dc_fix(const char* line)
{
    return create(pm_vco::kDcFixTypeId, line, true);
}
