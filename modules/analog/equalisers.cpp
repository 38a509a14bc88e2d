/*
 * A mono three-band equaliser: a first-order low shelf, a second-order peak and a first-order high
 * shelf in series, then a gliding output gain. A parameter notification recomputes one band's
 * coefficients and hands them as targets to linear ramps. The audio loop evaluates the three
 * filters with whatever coefficients the ramps hold at each sample, dividing by each stage's
 * leading denominator ramp, so numerators and denominators glide independently. The filter history
 * lives in one small array, which reset clears.
 */
#include "modules/analog/equalisers.h"

#include "modular/dsp/limit.h"
#include "modular/dsp/linear_ramp.h"
#include "modular/ports.h"
#include "modular/record_module.h"
#include "parameters/parameter_t.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kAntiDenormal = 1e-22f;

// ---------------------------------------------------------------------------------------------
// eq_3band

enum ThreeBandParameter : int {
    // on_off uses id 65535, apart from the band ids 2 to 9; updateBand ignores it, and the audio
    // loop reads its value each block.
    kOnOff = 65535,
    kLowCutoff = 2,
    kLowGain = 3,
    kPeakCutoff = 4,
    kPeakGain = 5,
    kPeakQ = 6,
    kHighCutoff = 7,
    kHighGain = 8,
    kAmplitude = 9,
};

using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;

struct ThreeBand {
    float sampleRate = 0.0f;
    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    Exponential lowCutoff;
    Exponential lowGain;
    Exponential peakCutoff;
    Exponential peakGain;
    Exponential peakQ;
    Exponential highCutoff;
    Exponential highGain;
    Parameter_T<SquareDriver, ParameterFloatValue> amplitude;
    LinearRamp low[4];    // b0, b1, a0, a1
    LinearRamp peak[6];   // b0, b1, b2, a0, a1, a2
    LinearRamp high[4];   // b0, b1, a0, a1
    float memory[8] = {}; // spare, x1, x2, p1, p2, q1, q2, r1
    LinearRamp amplitudeRamp;
};

// A plain value as the filters use it: within the parameter's range (text can carry anything).
template <typename P>
float valueOf(const P& p)
{
    return limit_or_low(p.value(), p.lowest, p.highest);
}

// A cut-off frequency below half the sample rate, where the bilinear tangent stays finite.
float cutoffOf(const ThreeBand& s, const Exponential& p)
{
    // For example, at 8000 Hz the limit is 3920 Hz, below the top of the high band's 1000..8000 Hz
    // range.
    return limit_or_low(valueOf(p), 1.0f, 0.49f * s.sampleRate);
}

void setRamps(LinearRamp* ramps, const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        ramps[i].setTarget(values[i]);
}

void updateBand(ThreeBand& s, int id)
{
    switch (id) {
    case kLowCutoff:
    case kLowGain: {
        // Bilinear low shelf with t = tan(pi fc / fs) and r = sqrt(gain): at DC the response is
        // (b0 + b1) / (a0 + a1) = 2rt / (2t/r) = gain, and at half the sample rate it is 1. Gain 4
        // gives r = 2 and a fourfold boost of the lows.
        const float t = std::tan(kTwoPi * cutoffOf(s, s.lowCutoff) / s.sampleRate * 0.5f);
        const float r = std::sqrt(valueOf(s.lowGain));
        const float values[4] = {r * t + 1.0f, r * t - 1.0f, t / r + 1.0f, t / r - 1.0f};
        setRamps(s.low, values, 4);
        break;
    }
    case kPeakCutoff:
    case kPeakGain:
    case kPeakQ: {
        // alpha = sin(w) / (2Q); the response at the centre frequency is g·alpha / alpha = g and
        // tends to 1 far from it, and a larger Q narrows the band.
        const float w = kTwoPi * cutoffOf(s, s.peakCutoff) / s.sampleRate;
        const float alpha = std::sin(w) / (2.0f * valueOf(s.peakQ));
        const float g = valueOf(s.peakGain);
        const float c = -2.0f * std::cos(w);
        const float values[6] = {1.0f + g * alpha, c, 1.0f - g * alpha, 1.0f + alpha, c, 1.0f - alpha};
        setRamps(s.peak, values, 6);
        break;
    }
    case kHighCutoff:
    case kHighGain: {
        // The high shelf mirrors the low one: its response is 1 at DC and g at half the sample
        // rate, since (b0 - b1) / (a0 - a1) = 2g / 2.
        const float t = std::tan(kTwoPi * cutoffOf(s, s.highCutoff) / s.sampleRate * 0.5f);
        const float g = valueOf(s.highGain);
        const float r = std::sqrt(g);
        const float values[4] = {g + r * t, r * t - g, r * t + 1.0f, r * t - 1.0f};
        setRamps(s.high, values, 4);
        break;
    }
    default:
        break;
    }
}

void threeBandNotify(module_record* record, int id, int reason)
{
    ThreeBand& s = *module_state_as<ThreeBand>(record);
    // Text loads set the output gain at once; other changes glide to it over the ramp's 250
    // samples.
    if (id == kAmplitude) {
        if (reason == kNotifyFromText)
            s.amplitudeRamp.jumpTo(valueOf(s.amplitude));
        else
            s.amplitudeRamp.setTarget(valueOf(s.amplitude));
        return;
    }
    updateBand(s, id);
}

void threeBandReset(module_record* record)
{
    ThreeBand& s = *module_state_as<ThreeBand>(record);
    for (float& m : s.memory)
        m = 0.0f;
}

void threeBandProcess(module_record* record, int frames)
{
    ThreeBand& s = *module_state_as<ThreeBand>(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    // When off, the input is copied and the filter history is left as it was, so switching back on
    // continues from the old history.
    if (static_cast<std::int32_t>(s.onOff.midiValue()) == 0) {
        for (int i = 0; i < frames; ++i)
            out[i] = in[i];
        return;
    }
    float* m = s.memory;
    for (int i = 0; i < frames; ++i) {
        // The tiny offset keeps the recursive filters away from denormal numbers on silent input.
        const float x = in[i] + kAntiDenormal;
        // The low shelf uses x, x1 and p1; the peak filters p with p1, p2, q1 and q2; the high
        // shelf filters q with q1 and r1.
        const float p = (s.low[0].current * x + s.low[1].current * m[1] - s.low[3].current * m[3]) / s.low[2].current;
        const float q = (s.peak[0].current * p + s.peak[1].current * m[3] + s.peak[2].current * m[4] -
                         s.peak[4].current * m[5] - s.peak[5].current * m[6]) /
                        s.peak[3].current;
        const float r = (s.high[0].current * q + s.high[1].current * m[5] - s.high[3].current * m[7]) / s.high[2].current;
        out[i] = s.amplitudeRamp.current * r;
        for (LinearRamp* ramps : {s.low, s.high})
            for (int k = 0; k < 4; ++k)
                ramps[k].advance();
        for (LinearRamp& ramp : s.peak)
            ramp.advance();
        s.amplitudeRamp.advance();
        m[2] = m[1];
        m[1] = x;
        m[4] = m[3];
        m[3] = p;
        m[6] = m[5];
        m[5] = q;
        m[7] = r;
    }
}

} // namespace

module_record* create_eq_3band(const char* line)
{
    module_init_line init;
    if (!module_read_init_line_with_rate("eq_3band", line, init))
        return nullptr;
    module_record* record = module_new<ThreeBand>(1, 1, "eq_3band", init.instance_name);
    if (!record)
        return nullptr;
    ThreeBand& s = *module_state_as<ThreeBand>(record);
    s.sampleRate = init.sample_rate;
    record->process = threeBandProcess;
    record->reset = threeBandReset;
    record->notify = threeBandNotify;

    // Lengths are set before updateBand gives the first targets.
    for (LinearRamp* ramps : {s.low, s.high})
        for (int k = 0; k < 4; ++k)
            ramps[k].length = 30;
    for (LinearRamp& ramp : s.peak)
        ramp.length = 30;
    // The denominators start at 0.1, a non-zero value, and glide from it to their first targets
    // over 30 samples, because creation sets coefficients through the same setTarget path as later
    // events.
    s.low[2].jumpTo(0.1f);
    s.peak[3].jumpTo(0.1f);
    s.high[2].jumpTo(0.1f);
    s.amplitudeRamp.length = 250;

    s.onOff.init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff);
    s.lowCutoff.init(kLowCutoff, 30.0f, 400.0f, 200.0f, "low_cutoff", UnitHertz);
    s.lowGain.init(kLowGain, 0.0334f, 31.6228f, 1.0f, "low_gain", UnitGainDecibel);
    s.peakCutoff.init(kPeakCutoff, 220.0f, 4000.0f, 400.0f, "peak_cutoff", UnitHertz);
    s.peakGain.init(kPeakGain, 0.0334f, 31.6228f, 1.0f, "peak_gain", UnitGainDecibel);
    s.peakQ.init(kPeakQ, 0.4f, 8.0f, 1.0f, "peak_Q", UnitMidiPercent);
    s.highCutoff.init(kHighCutoff, 1000.0f, 8000.0f, 2000.0f, "high_cutoff", UnitHertz);
    s.highGain.init(kHighGain, 0.0334f, 31.6228f, 1.0f, "high_gain", UnitGainDecibel);
    s.amplitude.init(kAmplitude, 0.0f, 2.0f, 1.0f, "amplitude", UnitGainDecibel);
    Parameter* const objects[] = {&s.onOff,    &s.lowCutoff,  &s.lowGain,  &s.peakCutoff, &s.peakGain,
                                  &s.peakQ,    &s.highCutoff, &s.highGain, &s.amplitude};
    for (Parameter* p : objects)
        module_add_parameter(record, p, 0);
    // Each parameter id sets its band's targets once; bands with two or three parameters only
    // repeat the same targets.
    for (Parameter* p : objects) {
        if (p->getId() == kAmplitude)
            s.amplitudeRamp.jumpTo(valueOf(s.amplitude));
        else
            updateBand(s, p->getId());
    }
    return record;
}
