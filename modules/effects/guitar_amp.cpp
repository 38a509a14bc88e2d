/*
 * Implements gtr_amp and tone_stack with one state struct and one templated block routine; the Amp
 * flag decides whether the speaker and output-level stages follow the tone stack. notify only
 * raises flags. The next processed block turns parameter values into ramp jumps or glide targets.
 * Every tenth sample, controlUpdate advances each ramp and rederives only the coefficients whose
 * ramp moved. The first flag, set at creation, makes the first control update derive every
 * coefficient and clear every filter memory.
 */
#include "modules/effects/guitar_amp.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/vocabulary.h"
#include "engine/dsp/control_ramp.h"
#include "engine/effect_creator.h"
#include "parameters/parameter_t.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr float kHighPassCorner = 2500.0f;

using Switch = Parameter_T<LinearDriver, ParameterIntValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;

// A ramped parameter: the object, its glide and the value its coefficients were last derived from
// (`applied`).
template <typename P>
struct Ramped {
    P parameter;
    ControlRamp ramp;
    float low = 0.0f;   // what a value from text or an event is held to
    float high = 0.0f;

    void init(std::int32_t id, float minimum, float maximum, float defaultValue, const char* name)
    {
        parameter.init(id, minimum, maximum, defaultValue, name, UnitNumber);
        low = parameter.lowest;
        high = parameter.highest;
    }
    // Reads through limit_or_low, so a value outside low..high, or one that is not a number,
    // becomes a bound before it reaches a ramp.
    float value() const { return limit_or_low(parameter.value(), low, high); }
    // One step; true when the value moved since the last derivation (or `all`).
    bool step(bool all)
    {
        ramp.advance();
        // Because applied is compared with current, a settled ramp returns false and its tan, sin,
        // cos or pow is not recomputed on later updates.
        const bool moved = all || ramp.current != ramp.applied;
        ramp.applied = ramp.current;
        return moved;
    }
};

// The state of both modules; tone_stack leaves the amplifier's parts unused.
struct GuitarAmp {
    float sampleRate = 0.0f;
    Switch onOff;
    Switch toneOnOff;
    std::int32_t toneSwitch = 1, lastToneSwitch = 1;
    Ramped<Exponential> frequency;
    Ramped<Exponential> highpassAmp;
    float highPassCorner = kHighPassCorner;
    Ramped<Linear> dryAmp;
    // recompute means a parameter changed since the last block; jump means the next recompute
    // snaps instead of gliding; first means the next control update derives everything.
    std::uint8_t recompute = 1, jump = 1, first = 1;
    Switch speakerOnOff;
    std::int32_t speakerSwitch = 1, lastSpeakerSwitch = 1;
    Ramped<Exponential> speakerLow;
    Ramped<Exponential> speakerHigh;
    Ramped<Exponential> speakerQ;
    Ramped<Linear> level;
    std::int32_t countdown = 0;
    float outputGain = 1.0f;
    float g1 = 1.0f, a1 = 0.0f, w = 0.0f;  // tone low-pass
    float g2 = 1.0f, a2 = 0.0f, z = 0.0f;  // tone high-pass
    float dry = 0.0f;
    float q = 0.0f, minusQ = 0.0f, c = 0.0f, s = 0.0f;  // speaker high-pass
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, la1 = 0.0f, la2 = 0.0f, d1 = 0.0f, d2 = 0.0f;  // speaker low-pass
};

// Pairs each ramp with its held parameter value; amp adds the speaker and level ramps, so
// tone_stack never touches them.
template <typename F>
void forEachRamp(GuitarAmp& s, bool amp, F f)
{
    f(s.frequency.ramp, s.frequency.value());
    f(s.highpassAmp.ramp, s.highpassAmp.value());
    f(s.dryAmp.ramp, s.dryAmp.value());
    if (amp) {
        f(s.speakerLow.ramp, s.speakerLow.value());
        f(s.speakerHigh.ramp, s.speakerHigh.value());
        f(s.speakerQ.ramp, s.speakerQ.value());
        f(s.level.ramp, s.level.value());
    }
}

// Keeps a filter frequency between 1 Hz and 0.49 of the rate so tan(ω/2) stays finite; at 16 kHz,
// spkr_high_freq 10000 becomes 7840.
float belowNyquist(const GuitarAmp& s, float f)
{
    return limit_or_low(f, 1.0f, 0.49f * s.sampleRate);
}

void controlUpdate(GuitarAmp& s, bool amp)
{
    const bool all = s.first != 0;
    const float r = s.sampleRate;
    if (s.frequency.step(all)) {
        // At 48 kHz with applied 50: ω = 2π·100/48000 ≈ 0.0131, inverse ≈ 152.8, g1 ≈ 0.00117 and
        // a1 ≈ -0.987, a bilinear one-pole low-pass whose corner is 50 Hz above the ramp value.
        const float omega = (50.0f + s.frequency.ramp.applied) * dsp::kTwoPiF / r;
        const float inverse = 1.0f / std::tan(0.5f * omega);
        s.g1 = 113.0f / (r * omega * (inverse + 1.0f));
        s.a1 = (1.0f - inverse) / (inverse + 1.0f);
    }
    if (s.highpassAmp.step(all)) {
        const float t = std::tan(0.5f * dsp::kTwoPiF * belowNyquist(s, s.highPassCorner) / r);
        // g2 grows linearly with the amount above 0.051; a2 depends only on the fixed corner and
        // the rate, so at 48 kHz t ≈ 0.165 gives a2 ≈ -0.717.
        s.g2 = (s.highpassAmp.ramp.applied - 0.051f) / (1.0f + t);
        s.a2 = (t - 1.0f) / (1.0f + t);
    }
    // The dry range starts at -0.01, and a negative amount is used as zero.
    if (s.dryAmp.step(all))
        s.dry = s.dryAmp.ramp.applied > 0.0f ? s.dryAmp.ramp.applied : 0.0f;
    if (amp) {
        // A changed tone switch, or the first update, clears the tone memories at this control
        // update so the branch does not resume from old samples.
        if (all || s.toneSwitch != s.lastToneSwitch)
            s.w = s.z = 0.0f;
        s.lastToneSwitch = s.toneSwitch;
        if (s.speakerLow.step(all)) {
            const float R = std::tan(0.5f * dsp::kTwoPiF * belowNyquist(s, s.speakerLow.ramp.applied) / r);
            // With R = tan(ω/2) this is a first-order high-pass; the sample loop forms q·(sp − s)
            // from the current and previous internal values.
            s.q = 1.0f / (R + 1.0f);
            s.minusQ = -s.q;
            s.c = (R - 1.0f) * s.q;
        }
        // speakerHigh is stepped on its own line; inside the || below, a true speakerQ.step would
        // skip it and that ramp would not advance.
        const bool high = s.speakerHigh.step(all);
        if (s.speakerQ.step(all) || high) {
            const float w0 = dsp::kTwoPiF * belowNyquist(s, s.speakerHigh.ramp.applied) / r;
            // An RBJ low-pass biquad normalised by a0 = 1 + α; spkr_high_Q (0.7..8) sets the
            // resonance at the corner.
            const float alpha = std::sin(w0) / (2.0f * s.speakerQ.ramp.applied);
            const float cs = std::cos(w0);
            s.b0 = s.b2 = (1.0f - cs) / (2.0f * (1.0f + alpha));
            s.b1 = (1.0f - cs) / (1.0f + alpha);
            s.la1 = -2.0f * cs / (1.0f + alpha);
            s.la2 = (1.0f - alpha) / (1.0f + alpha);
        }
        if (all || s.speakerSwitch != s.lastSpeakerSwitch)
            s.s = s.d1 = s.d2 = 0.0f;
        s.lastSpeakerSwitch = s.speakerSwitch;
        // dB becomes a factor as 10^(dB/20): 10 dB gives about 3.16, -10 dB about 0.316, and the
        // default 0 gives 1.
        if (s.level.step(all))
            s.outputGain = static_cast<float>(std::pow(10.0, 0.05 * static_cast<double>(s.level.ramp.applied)));
    }
    s.first = 0;
}

template <bool Amp>
void process(module_record* record, int frames)
{
    GuitarAmp& s = *module_state_as<GuitarAmp>(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    // While off, the input is copied and the ramps, countdown and flags stay untouched, so pending
    // changes wait until the module is on.
    if (s.onOff.midiValueInt() == 0) {
        for (int i = 0; i < frames; ++i)
            out[i] = in[i];
        return;
    }
    if (s.recompute) {
        if constexpr (Amp) {
            // The switches are read only here, once per pending change; tone_stack leaves both at
            // 1 and always runs its filter.
            s.toneSwitch = getValueAsInt(s.toneOnOff);
            s.speakerSwitch = getValueAsInt(s.speakerOnOff);
        }
        if (s.jump) {
            // On a jump, each ramp gets 400 steps and is placed on its value. countdown 0 makes
            // this block's first sample run a control update.
            forEachRamp(s, Amp, [](ControlRamp& r, float v) {
                r.length = 400;
                r.jumpTo(v);
            });
            s.countdown = 0;
        } else {
            // Otherwise each ramp glides toward its new value over its current length.
            forEachRamp(s, Amp, [](ControlRamp& r, float v) { r.setTarget(v); });
        }
        s.recompute = 0;
        s.jump = 0;
    }
    for (int i = 0; i < frames; ++i) {
        if (s.countdown > 0) {
            --s.countdown;
        } else {
            // Reloading 9 and counting down gives one control update every 10 samples.
            s.countdown = 9;
            controlUpdate(s, Amp);
        }
        const float x = in[i];
        float y = x;
        if (!Amp || s.toneSwitch == 1) {
            const float w = x - s.a1 * s.w;
            const float z = x - s.a2 * s.z;
            // w + w_prev is the low-pass output and z − z_prev the high-pass; both are added to
            // the scaled dry input, then the sum is multiplied by 8.
            y = 8.0f * (s.dry * x + s.g1 * (w + s.w) + s.g2 * (z - s.z));
            s.w = w;
            s.z = z;
        }
        if constexpr (Amp) {
            if (s.speakerSwitch == 1) {
                // The high-pass result h feeds a direct-form-II biquad whose memories d1 and d2
                // shift after each sample.
                const float sp = y - s.c * s.s;
                const float h = s.q * sp + s.minusQ * s.s;
                s.s = sp;
                const float e = h - s.la1 * s.d1 - s.la2 * s.d2;
                y = s.b0 * e + s.b1 * s.d1 + s.b2 * s.d2;
                s.d2 = s.d1;
                s.d1 = e;
            }
            // The output level applies even while the speaker stage is switched off.
            y *= s.outputGain;
        }
        out[i] = y;
    }
}

void notify(module_record* record, int, int reason)
{
    GuitarAmp& s = *module_state_as<GuitarAmp>(record);
    // Only flags are set here; values are read at the next processed block.
    s.recompute = 1;
    if (reason == kNotifyFromText)
        s.jump = 1;
}

void ampReset(module_record* record)
{
    // Clears every filter memory and requests a jump, so the next block places all ramps on their
    // values; first stays 0.
    GuitarAmp& g = *module_state_as<GuitarAmp>(record);
    g.w = g.z = g.s = g.d1 = g.d2 = 0.0f;
    g.recompute = g.jump = 1;
}

void toneStackReset(module_record* record)
{
    // Only the countdown is zeroed, so the next processed sample runs a control update; memories
    // and ramps stay as they are.
    module_state_as<GuitarAmp>(record)->countdown = 0;
}

// gtr_amp (amp) or tone_stack.
template <bool amp>
constexpr RecordType kGuitarAmpType{amp ? gtr_amp::kTypeId : tone_stack::kTypeId, 1, 1,
    {.process = process<amp>, .reset = amp ? ampReset : toneStackReset, .notify = notify}};

template <bool amp>
module_record* newGuitarAmp(const char* line)
{
    GuitarAmp* state = nullptr;
    // record_type_new points state at the record's GuitarAmp; on failure nothing else is set up.
    module_record* record = record_type_new(kGuitarAmpType<amp>, line, state);
    if (!record)
        return nullptr;
    GuitarAmp& s = *state;

    s.onOff.init(gtr_amp::kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff);
    s.frequency.init(gtr_amp::kFrequencyIntId, 2000.0f, 1.25f, 50.0f, "frequency_int");
    s.highpassAmp.init(gtr_amp::kHighpassAmpId, 0.0514f, 0.63f, 0.18f, "highpass_amp");
    s.dryAmp.init(gtr_amp::kDryAmpId, -0.01f, 0.07f, 0.03f, "dry_amp");
    // A text may set the high-pass branch's amount to 0.051, just below the panel's lowest value,
    // where the branch falls silent.
    s.highpassAmp.low = 0.051f;
    // tone_stack registers only these four; the speaker and level objects stay unregistered.
    Parameter* const stack[] = {&s.onOff, &s.frequency.parameter, &s.highpassAmp.parameter, &s.dryAmp.parameter};
    for (Parameter* p : stack)
        module_add_parameter(record, p, 0);
    if (amp) {
        s.toneOnOff.init(gtr_amp::kToneOnOffId, 0.0f, 1.0f, 1.0f, "tone_on_off", UnitOnOff);
        s.speakerLow.init(gtr_amp::kSpkrLowFreqId, 40.0f, 300.0f, 100.0f, "spkr_low_freq");
        s.speakerHigh.init(gtr_amp::kSpkrHighFreqId, 2000.0f, 10000.0f, 6000.0f, "spkr_high_freq");
        s.speakerQ.init(gtr_amp::kSpkrHighQId, 0.7f, 8.0f, 1.0f, "spkr_high_Q");
        s.speakerOnOff.init(gtr_amp::kSpkrOnOffId, 0.0f, 1.0f, 1.0f, "spkr_on_off", UnitOnOff);
        s.level.init(gtr_amp::kAmpAmpDbId, -10.0f, 10.0f, 0.0f, "amp_amp_dB");
        Parameter* const rest[] = {&s.toneOnOff, &s.speakerLow.parameter, &s.speakerHigh.parameter,
                                   &s.speakerQ.parameter, &s.speakerOnOff, &s.level.parameter};
        for (Parameter* p : rest)
            module_add_parameter(record, p, 0);
    }
    // With all three flags set, the first block jumps every ramp, and its first control update
    // derives every coefficient and clears every memory.
    s.recompute = s.jump = s.first = 1;
    return record;
}

} // namespace

module_record* create_gtr_amp(const char* line)
{
    return newGuitarAmp<true>(line);
}

module_record* create_tone_stack(const char* line)
{
    return newGuitarAmp<false>(line);
}
