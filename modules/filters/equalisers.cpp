/*
 * Implements five equaliser module types over a shared pattern. Notify or reset sets flags, and
 * the block start copies parameter values into smoothing ramps, jumping after a text load and
 * gliding otherwise. Every tenth sample, an update step advances the ramps and recomputes section
 * coefficients only for bands whose inputs moved. eq_3band and the four-band compatibility mode
 * instead ramp raw, unnormalised coefficients and run their own cascades with shared histories.
 * orv_big_eq adds six memory slots shared by every instance in the process. orv_eq_comp runs the
 * six-section stage in stereo with a compressor kernel and crossfades when its routing switches
 * change.
 */
#include "modules/filters/equalisers.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/fast_math.h"
#include "engine/modulatable_parameter.h"
#include "engine/host_listener.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/vocabulary.h"
#include "engine/dsp/compressor_kernel.h"
#include "engine/dsp/control_ramp.h"
#include "engine/effect_creator.h"
#include "engine/effect_pattern.h"
#include "engine/record_type.h"
#include "modules/filters/eq_section.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

#include <algorithm>
#include <atomic>
#include <string>

#include <cmath>
#include <cstdint>

namespace {

// ---------------------------------------------------------------------------------------------
// eq_3band

using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;

// State of eq_3band: linear-gain parameters, the three bands' coefficient ramps (first-order
// shelves and a second-order peak) and the cascade history. Coefficients are recomputed only in
// updateBand, on notify, and glide sample by sample in threeBandProcess.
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
    // Clamped to the parameter's [lowest, highest].
    return limit_or_low(p.value(), p.lowest, p.highest);
}

// A cut-off frequency below half the sample rate, where the bilinear tangent stays finite.
float cutoffOf(const ThreeBand& s, const Exponential& p)
{
    // At a 48000 rate the top is 23520 Hz; the 1 Hz floor keeps the relative frequency above zero.
    return limit_or_low(valueOf(p), 1.0f, 0.49f * s.sampleRate);
}

// Raw first-order shelves and the peak with a gain-free denominator, from a frequency relative to
// the sample rate and a linear gain g: the low shelf b0, b1, a0, a1 has gain g at 0 Hz and 1 at half
// the sample rate, the high shelf the opposite; the peak b0, b1, b2, a0, a1, a2 has gain g at its
// centre for boost and cut alike.
void lowShelfCoefficients(float relative, float g, float out[4])
{
    // t = tan(π·relative), the bilinear warp. With H = (b0 + b1·z⁻¹)/(a0 + a1·z⁻¹), z = 1 gives
    // 2rt / (2t/r) = r² = g, and z = −1 gives 2/2 = 1.
    const float t = std::tan(dsp::kTwoPiF * relative * 0.5f);
    const float r = std::sqrt(g);
    out[0] = r * t + 1.0f;
    out[1] = r * t - 1.0f;
    out[2] = t / r + 1.0f;
    out[3] = t / r - 1.0f;
}

void highShelfCoefficients(float relative, float g, float out[4])
{
    // Here √g is folded into t. z = 1 gives 2t/2t = 1, and z = −1 gives 2g/2 = g.
    const float t = std::tan(dsp::kTwoPiF * relative * 0.5f) * std::sqrt(g);
    out[0] = g + t;
    out[1] = t - g;
    out[2] = t + 1.0f;
    out[3] = t - 1.0f;
}

// Q is floored at kEqMinimumQ before α is formed, and the same −2·cos w serves as both b1 and a1.
// Only the numerator's α carries g.
void peakCoefficients(float relative, float g, float q, float out[6])
{
    const float w = dsp::kTwoPiF * relative;
    const float alpha = std::sin(w) / (2.0f * (q > kEqMinimumQ ? q : kEqMinimumQ));
    const float c = -2.0f * std::cos(w);
    out[0] = 1.0f + g * alpha;
    out[1] = c;
    out[2] = 1.0f - g * alpha;
    out[3] = 1.0f + alpha;
    out[4] = c;
    out[5] = 1.0f - alpha;
}

// Sets targets only: each ramp glides from its current value over its own length (30 samples, as
// set at creation).
void setRamps(LinearRamp* ramps, const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        ramps[i].setTarget(values[i]);
}

// Recomputes only the band an id belongs to. Ids that name no band, such as on_off and amplitude,
// change nothing here.
void updateBand(ThreeBand& s, int id)
{
    // Shared by both shelves: the coefficient function is passed in, and the frequency is made
    // relative by dividing by the rate.
    const auto shelf = [&s](auto coefficients, const Exponential& cutoff, const Exponential& gain, LinearRamp* ramps) {
        float values[4];
        coefficients(cutoffOf(s, cutoff) / s.sampleRate, valueOf(gain), values);
        setRamps(ramps, values, 4);
    };
    switch (id) {
    case eq_3band::kLowCutoffId:
    case eq_3band::kLowGainId: shelf(lowShelfCoefficients, s.lowCutoff, s.lowGain, s.low); break;
    case eq_3band::kPeakCutoffId:
    case eq_3band::kPeakGainId:
    case eq_3band::kPeakQId: {
        float values[6];
        peakCoefficients(cutoffOf(s, s.peakCutoff) / s.sampleRate, valueOf(s.peakGain), valueOf(s.peakQ), values);
        setRamps(s.peak, values, 6);
        break;
    }
    case eq_3band::kHighCutoffId:
    case eq_3band::kHighGainId: shelf(highShelfCoefficients, s.highCutoff, s.highGain, s.high); break;
    default:
        break;
    }
}

// The amplitude is a plain gain ramp. After a text load it jumps, so the stored level holds at
// once; a live change glides over the 250 samples set at creation. Any other id rebuilds its
// band's coefficient targets.
void threeBandNotify(module_record* record, int id, int reason)
{
    ThreeBand& s = *module_state_as<ThreeBand>(record);
    if (id == eq_3band::kAmplitudeId) {
        if (reason == kNotifyFromText)
            s.amplitudeRamp.jumpTo(valueOf(s.amplitude));
        else
            s.amplitudeRamp.setTarget(valueOf(s.amplitude));
        return;
    }
    updateBand(s, id);
}

// Clears the cascade history only; the coefficient and amplitude ramps keep their positions.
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
    // Switched off, the input is copied and neither the ramps nor the history move, so both resume
    // where they stood when it comes back on.
    if (static_cast<std::int32_t>(s.onOff.midiValue()) == 0) {
        for (int i = 0; i < frames; ++i)
            out[i] = in[i];
        return;
    }
    float* m = s.memory;
    for (int i = 0; i < frames; ++i) {
        // A tiny offset keeps the recursions out of denormal numbers during silence.
        const float x = in[i] + dsp::kAntiDenormalF;
        // Three stages in series, each dividing by its own a0 because the sets are unnormalised.
        // Each stage's output history is also the next stage's input history. p1 (m[3]) serves the
        // low shelf's feedback and the peak's input; q1 (m[5]) serves the peak's feedback and the
        // high shelf's input.
        const float p = (s.low[0].current * x + s.low[1].current * m[1] - s.low[3].current * m[3]) / s.low[2].current;
        const float q = (s.peak[0].current * p + s.peak[1].current * m[3] + s.peak[2].current * m[4] -
                         s.peak[4].current * m[5] - s.peak[5].current * m[6]) /
                        s.peak[3].current;
        const float r = (s.high[0].current * q + s.high[1].current * m[5] - s.high[3].current * m[7]) / s.high[2].current;
        out[i] = s.amplitudeRamp.current * r;
        // Coefficients step after the sample, so each sample uses the values current at its start.
        for (LinearRamp* ramps : {s.low, s.high})
            for (int k = 0; k < 4; ++k)
                ramps[k].advance();
        for (LinearRamp& ramp : s.peak)
            ramp.advance();
        s.amplitudeRamp.advance();
        // Each pair shifts its older value before the newest is stored; swapping the two lines
        // would lose the older value.
        m[2] = m[1];
        m[1] = x;
        m[4] = m[3];
        m[3] = p;
        m[6] = m[5];
        m[5] = q;
        m[7] = r;
    }
}

// ---------------------------------------------------------------------------------------------
// orv_big_eq

using namespace orv_big_eq;

constexpr int kBands = 6;
constexpr int kSlots = 6;

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

// A band's type and on switch are latched into the Copy fields at a block start and taken into
// InUse at the next update. Comparing the two is how bigEqUpdate sees a switch change and clears
// that section's memory.
struct BigEqBand {
    Parameter_T<LinearDriver, ParameterFloatValue> gain;
    ControlRamp gainRamp;
    Exponential freq;
    ControlRamp freqRamp;
    Exponential q;
    ControlRamp qRamp;
    IntParameter type;
    std::int32_t typeCopy = 0, typeInUse = 0;
    IntParameter on;
    std::int32_t onCopy = 0, onInUse = 0;
};

struct BigEq {
    float sampleRate = 0.0f;
    BigEqBand bands[kBands];
    Parameter_T<LinearDriver, ParameterFloatValue> mainGain;
    ControlRamp mainGainRamp;
    IntParameter memory;
    std::int32_t memoryCopy = 0, memoryInUse = 0;
    EqSection sections[kBands];
    float masterFactor = 1.0f;
    // All three start at 1, so the first block latches every value, jumps the ramps and recomputes
    // every section.
    std::uint8_t changed = 1, jump = 1, recomputeAll = 1;
    std::int32_t updateCountdown = 0;
};

// The memory slots, one table for the whole process shared by every instance. Fields are relaxed
// atomics, so that two synths pressing memory buttons on two threads at once never read a torn
// value; no lock is taken (buttons can arrive on the audio thread).
struct MemoryBand {
    std::atomic<std::int32_t> on{0}, type{0};
    std::atomic<float> gain{0.0f}, freq{0.0f}, q{0.0f};
};
struct MemorySlot {
    MemoryBand bands[kBands];
    std::atomic<float> master{0.0f};
};

// Plain counterpart of MemorySlot for the constant table: gains and master in dB, frequencies in
// Hz.
struct SlotPreset {
    struct {
        std::int32_t on, type;
        float gain, freq, q;
    } bands[kBands];
    float master;
};

// Initial contents of the six slots. Slot 0 matches what create_orv_big_eq sets: band 0 on as a
// high-pass at 50 Hz, band 5 on as a low-pass at 18 kHz, and the rest off.
constexpr SlotPreset kPresets[kSlots] = {
    {{{1, 2, 0.0f, 50.0f, 0.8f}, {0, 3, 0.0f, 1000.0f, 0.7f}, {0, 3, 0.0f, 1000.0f, 0.7f},
      {0, 3, 0.0f, 1000.0f, 0.7f}, {0, 3, 0.0f, 1000.0f, 0.7f}, {1, 4, 0.0f, 18000.0f, 0.7f}}, 0.0f},
    {{{1, 2, 0.0f, 39.7f, 0.738f}, {1, 3, -4.68f, 135.0f, 1.5f}, {0, 3, 0.0f, 1000.0f, 0.7f},
      {1, 3, -4.39f, 1054.0f, 1.45f}, {1, 5, -18.0f, 4573.0f, 0.738f}, {1, 5, 7.5f, 18000.0f, 0.738f}}, 2.98f},
    {{{1, 2, 0.0f, 36.0f, 0.813f}, {1, 3, -4.11f, 748.0f, 0.7f}, {0, 3, 0.0f, 1000.0f, 0.7f},
      {1, 3, 6.38f, 4355.0f, 1.09f}, {1, 3, -4.68f, 7834.0f, 0.955f}, {1, 5, 7.23f, 14093.0f, 0.925f}}, 2.98f},
    {{{1, 2, 0.0f, 36.0f, 0.813f}, {1, 5, 3.83f, 210.0f, 0.7f}, {0, 3, 0.0f, 1000.0f, 0.7f},
      {1, 3, -14.9f, 2944.0f, 0.387f}, {0, 3, 0.0f, 1000.0f, 0.7f}, {0, 3, 0.0f, 1000.0f, 0.7f}}, 0.992f},
    {{{1, 2, 0.0f, 36.0f, 0.692f}, {0, 3, 0.0f, 1000.0f, 0.7f}, {0, 3, 0.0f, 1000.0f, 0.7f},
      {1, 3, -6.66f, 7834.0f, 0.33f}, {1, 5, 5.24f, 506.0f, 1.16f}, {1, 5, -5.81f, 18000.0f, 0.501f}}, -1.28f},
    {{{1, 2, 0.0f, 117.0f, 0.995f}, {0, 3, 0.0f, 1000.0f, 0.7f}, {1, 3, -2.98f, 1000.0f, 0.7f},
      {0, 3, 0.0f, 1000.0f, 0.7f}, {0, 3, 0.0f, 1000.0f, 0.7f}, {1, 4, 0.0f, 4803.0f, 0.84f}}, 1.28f},
};

// The lambda runs once, under the language's rule for a function-local static, and fills the slots
// from kPresets; every later call returns the same array. create_orv_big_eq calls it, so the first
// fill happens there rather than on a button press.
MemorySlot* memoryTable()
{
    static MemorySlot* table = [] {
        static MemorySlot slots[kSlots];
        for (int slot = 0; slot < kSlots; ++slot) {
            for (int k = 0; k < kBands; ++k) {
                const auto& preset = kPresets[slot].bands[k];
                MemoryBand& band = slots[slot].bands[k];
                band.on.store(preset.on, std::memory_order_relaxed);
                band.type.store(preset.type, std::memory_order_relaxed);
                band.gain.store(preset.gain, std::memory_order_relaxed);
                band.freq.store(preset.freq, std::memory_order_relaxed);
                band.q.store(preset.q, std::memory_order_relaxed);
            }
            slots[slot].master.store(kPresets[slot].master, std::memory_order_relaxed);
        }
        return slots;
    }();
    return table;
}

BigEq& bigEqOf(module_record* record)
{
    return *module_state_as<BigEq>(record);
}

// Ordered not-equal: a value that is not a number never counts as changed.
bool differs(float a, float b)
{
    // a < b || a > b is false whenever either side is NaN.
    return a < b || a > b;
}

// Tells the attached listener, if there is one, that parameter id changed.
void valueChanged(module_record* record, int id)
{
    if (record->listener)
        record->listener->parameterChanged(record, id);
}

// Maps a button id to a band type 1..5. Band k's buttons sit at 20(k+1) to 20(k+1)+4, so ids
// 20..124 cover the six bands. For example, id 42 gives j = 2, type 3 (peaking); id 45 gives j = 5
// and returns 0, no button.
int orv_big_eq_type_of_button(int index)
{
    if (index < 20 || index > 124)
        return 0;
    const int j = index % 20;
    return j <= 4 ? j + 1 : 0;
}

// Runs every tenth sample and steps each band's ramps. A band's coefficients are recomputed only
// when a smoothed value or its type moved since the last application, or on the first update.
void bigEqUpdate(BigEq& s)
{
    const bool all = s.recomputeAll != 0;
    const float angularStep = dsp::kTwoPiF / s.sampleRate;
    for (int k = 0; k < kBands; ++k) {
        BigEqBand& b = s.bands[k];
        b.gainRamp.advance();
        b.freqRamp.advance();
        b.qRamp.advance();
        // Must be read before typeInUse is overwritten below.
        const bool changed = all || differs(b.gainRamp.current, b.gainRamp.applied) ||
                             differs(b.freqRamp.current, b.freqRamp.applied) ||
                             differs(b.qRamp.current, b.qRamp.applied) || b.typeCopy != b.typeInUse;
        // A band switched on or off, or changed in type, starts from empty memory, so history
        // built under the old shape does not feed the new one.
        if (all || b.onCopy != b.onInUse || b.typeCopy != b.typeInUse)
            s.sections[k].clear();
        b.gainRamp.applied = b.gainRamp.current;
        b.freqRamp.applied = b.freqRamp.current;
        b.qRamp.applied = b.qRamp.current;
        b.typeInUse = b.typeCopy;
        b.onInUse = b.onCopy;
        if (changed) {
            // Held where the formulas stay finite and the section stable: below half the sample
            // rate, and within ±100 dB.
            s.sections[k].set(b.typeInUse, limit_or_low(b.freqRamp.applied, 1.0f, 0.49f * s.sampleRate),
                              limit_or_low(b.gainRamp.applied, -100.0f, 100.0f), b.qRamp.applied, angularStep);
        }
    }
    s.mainGainRamp.advance();
    // Converts dB to linear as 10^(g/20), so +6 dB gives about 1.995.
    if (all || differs(s.mainGainRamp.current, s.mainGainRamp.applied))
        s.masterFactor = static_cast<float>(
            std::pow(10.0, 0.05 * static_cast<double>(limit_or_low(s.mainGainRamp.current, -100.0f, 100.0f))));
    // Loading a memory slot clears every section.
    if (all || s.memoryCopy != s.memoryInUse)
        for (EqSection& section : s.sections)
            section.clear();
    s.mainGainRamp.applied = s.mainGainRamp.current;
    s.memoryInUse = s.memoryCopy;
    // Only the first update recomputes everything.
    s.recomputeAll = 0;
}

// Visits each band's gain, frequency and Q ramps, then the main gain, passing the parameter's
// plain value.
template <typename F>
void forEachSmoothed(BigEq& s, F f)
{
    for (BigEqBand& b : s.bands) {
        f(b.gainRamp, b.gain.value());
        f(b.freqRamp, b.freq.value());
        f(b.qRamp, b.q.value());
    }
    f(s.mainGainRamp, s.mainGain.value());
}

void bigEqProcess(module_record* record, int frames)
{
    BigEq& s = bigEqOf(record);
    // Latches at the block start only when a notify, reset or button asked for it.
    if (s.changed) {
        for (BigEqBand& b : s.bands) {
            b.typeCopy = getValueAsInt(b.type);
            b.onCopy = getValueAsInt(b.on);
        }
        s.memoryCopy = getValueAsInt(s.memory);
        // After a text load, reset or memory load, every ramp stands on its value at once, with a
        // 400-sample length for later glides. The countdown is zeroed so the coefficients follow
        // on the first sample.
        if (s.jump) {
            forEachSmoothed(s, [](ControlRamp& r, float v) {
                r.length = 400;
                r.jumpTo(v);
            });
            s.updateCountdown = 0;
        } else {
            // A live change glides over each ramp's current length.
            forEachSmoothed(s, [](ControlRamp& r, float v) { r.setTarget(v); });
        }
        s.changed = 0;
        s.jump = 0;
    }
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        // A countdown of 9, then nine decrements, gives updates at samples 0, 10, 20 and so on of
        // a running count that is carried across blocks.
        if (s.updateCountdown <= 0) {
            s.updateCountdown = 9;
            bigEqUpdate(s);
        } else {
            --s.updateCountdown;
        }
        float x = in[i];
        // Bands run in order 0..5, and only those switched on.
        for (int k = 0; k < kBands; ++k)
            if (s.bands[k].onInUse != 0)
                x = s.sections[k].process(x);
        out[i] = x * s.masterFactor;
    }
}

// Saves the working parameter values (not the ramps) into a slot. bigEqSet calls it only on
// table[0], when leaving slot 0, so edits made there survive a trip to another slot.
void storeSlot(const BigEq& s, MemorySlot& slot)
{
    for (int k = 0; k < kBands; ++k) {
        const BigEqBand& b = s.bands[k];
        slot.bands[k].on.store(getValueAsInt(b.on), std::memory_order_relaxed);
        slot.bands[k].type.store(getValueAsInt(b.type), std::memory_order_relaxed);
        slot.bands[k].gain.store(b.gain.value(), std::memory_order_relaxed);
        slot.bands[k].freq.store(b.freq.value(), std::memory_order_relaxed);
        slot.bands[k].q.store(b.q.value(), std::memory_order_relaxed);
    }
    slot.master.store(s.mainGain.value(), std::memory_order_relaxed);
}

// Sets every band's parameters and the main gain from the slot, reporting each id to the listener.
void loadSlot(module_record* record, BigEq& s, const MemorySlot& slot)
{
    for (int k = 0; k < kBands; ++k) {
        BigEqBand& b = s.bands[k];
        const MemoryBand& m = slot.bands[k];
        b.on.setValue(static_cast<float>(m.on.load(std::memory_order_relaxed)));
        valueChanged(record, bandOnId(k));
        b.type.setValue(static_cast<float>(m.type.load(std::memory_order_relaxed)));
        valueChanged(record, bandTypeId(k));
        b.gain.setValue(m.gain.load(std::memory_order_relaxed));
        valueChanged(record, bandGainId(k));
        b.freq.setValue(m.freq.load(std::memory_order_relaxed));
        valueChanged(record, bandFreqId(k));
        b.q.setValue(m.q.load(std::memory_order_relaxed));
        valueChanged(record, bandQId(k));
    }
    s.mainGain.setValue(slot.master.load(std::memory_order_relaxed));
    valueChanged(record, kMainGainId);
}

int bigEqSet(module_record* record, parameter_event* event)
{
    BigEq& s = bigEqOf(record);
    const int id = event->parameter_id;
    float v = 0.0f;
    const bool hasValue = parameter_event_midi(event, v);
    const int buttonType = orv_big_eq_type_of_button(id);
    // A release (value 0) reports the button as 1, so it stays lit; pressing the type that is
    // already lit does nothing.
    if (buttonType != 0 && hasValue) {
        if (v == 0.0f) {
            effect_report_value(record, id, 1);
            return 0;
        }
        // k = id/20 − 1, so id 62 belongs to band 2.
        const int k = id / 20 - 1;
        const std::int32_t t = getValueAsInt(s.bands[k].type);
        // A type outside 1..5, such as 0, has no lit button to turn off.
        const bool typeLit = t >= 1 && t <= 5;
        if (typeLit && id == bandFirstTypeButtonId(k) + t - 1)
            return 0;
        if (typeLit)
            effect_report_value(record, bandFirstTypeButtonId(k) + t - 1, 0);
        s.bands[k].type.setValue(static_cast<float>(buttonType));
        // Sets changed without jump, so the band's ramps glide; the type change itself clears the
        // section at the next update.
        s.changed = 1;
        return 0;
    }
    // Memory buttons follow the same release and re-press rules. Any memory value outside 1..5
    // counts as slot 0.
    if (id >= kFirstMemoryButtonId && id < kFirstMemoryButtonId + kSlots && hasValue) {
        if (v == 0.0f) {
            effect_report_value(record, id, 1);
            return 0;
        }
        const std::int32_t m = getValueAsInt(s.memory);
        const int lit = kFirstMemoryButtonId + (m >= 1 && m <= 5 ? m : 0);
        if (id == lit)
            return 0;
        effect_report_value(record, lit, 0);
        s.memory.setValue(static_cast<float>(id - kFirstMemoryButtonId));
        MemorySlot* table = memoryTable();
        // Leaving slot 0 stores the working values into it; moving between other slots stores
        // nothing. Pressing slot 0 from slot 3 loads whatever slot 0 last saved.
        if (lit == kFirstMemoryButtonId)
            storeSlot(s, table[0]);
        loadSlot(record, s, table[id - kFirstMemoryButtonId]);
        s.changed = 1;
        // jump makes the loaded values take hold at once instead of gliding.
        s.jump = 1;
        return 0;
    }
    return module_default_set_parameter(record, event);
}

int bigEqGet(module_record* record, int id, parameter_event* out)
{
    BigEq& s = bigEqOf(record);
    // Pre-fills the event as an integer, keeping a MIDI value already present, so every path below
    // starts from a filled event.
    module_fill_int_event(record, id, out->kind == kParameterEventMidiValue ? out->midi_value : 0, out);
    bool handled = false;
    for (int k = 0; k < kBands && !handled; ++k) {
        // A type query also re-sends the lights of all five type buttons, with only the matching
        // one at 1.
        if (id != bandTypeId(k))
            continue;
        const std::int32_t t = getValueAsInt(s.bands[k].type);
        out->midi_value = t;
        for (int j = 0; j < 5; ++j)
            effect_report_value(record, bandFirstTypeButtonId(k) + j, t == j + 1 ? 1 : 0);
        handled = true;
    }
    // The memory query does the same for the six memory buttons.
    if (!handled && id == kMainMemId) {
        const std::int32_t m = getValueAsInt(s.memory);
        out->midi_value = m;
        for (int j = 0; j < kSlots; ++j)
            effect_report_value(record, kFirstMemoryButtonId + j, m == j ? 1 : 0);
        handled = true;
    }
    if (!handled)
        module_default_get_parameter(record, id, out);
    if (out->kind == kParameterEventMidiValue)
        out->midi_value = out->midi_value < 0 ? 0 : (out->midi_value > 127 ? 127 : out->midi_value);
    return 0;
}

// Any id marks a re-latch; a change from text also jumps the ramps.
void bigEqNotify(module_record* record, int, int reason)
{
    BigEq& s = bigEqOf(record);
    s.changed = 1;
    if (reason == kNotifyFromText)
        s.jump = 1;
}

void bigEqReset(module_record* record)
{
    BigEq& s = bigEqOf(record);
    for (EqSection& section : s.sections)
        section.clear();
    s.changed = 1;
    s.jump = 1;
}

// ---------------------------------------------------------------------------------------------
// orv_equalizer

// The switches of the six- and four-band equalisers: rms and soft knee (kept and stored; latched
// at a block's start after a change and taken up at the next update) and on/off, whose control
// ramp clears the sections when it comes to rest at 0.
struct EqSwitches {
    IntParameter rmsOn;
    std::int32_t rmsCopy = 0, rmsInUse = 0;
    IntParameter softKneeOn;
    std::int32_t softKneeCopy = 0, softKneeInUse = 0;
    IntParameter onOff;
    ControlRamp onOffRamp;

    void latchSwitches()
    {
        rmsCopy = getValueAsInt(rmsOn);
        softKneeCopy = getValueAsInt(softKneeOn);
    }

    // Takes up the latched switches and steps the on/off ramp; true when the sections are to be
    // cleared: the ramp stands at 0 and has moved there (or `forced`).
    bool updateSwitches(bool forced)
    {
        // Takes up the values latched by latchSwitches.
        rmsInUse = rmsCopy;
        softKneeInUse = softKneeCopy;
        onOffRamp.advance();
        // Clears once, on the update where the ramp arrives at 0 (or when forced while at 0), not
        // on every update while it rests there. The check must come before applied is assigned.
        const bool clear = onOffRamp.current == 0.0f && (forced || differs(onOffRamp.current, onOffRamp.applied));
        onOffRamp.applied = onOffRamp.current;
        return clear;
    }
};

using ModExponential = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
using ModLinear = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;

// Sections in the order of the state; processing runs low-pass, low shelf, mid1, mid2, high shelf,
// high-pass.
enum SixSection : int { kLowPassSection, kLowShelfSection, kHighShelfSection, kMid1Section, kMid2Section, kHighPassSection, kSixSections };

// Pointers into one SixBandEq for section k, so the update code can treat all six sections alike.
struct SixSectionControls {
    ModLinear* gain = nullptr;  // none for the low-pass and high-pass
    ModExponential* freq = nullptr;
    ModExponential* q = nullptr;
    ControlRamp* gainRamp = nullptr;
    ControlRamp* freqRamp = nullptr;
    ControlRamp* qRamp = nullptr;
    int type = 0;
};

struct SixBandEq : EqSwitches {
    float sampleRate = 0.0f;
    DirectParameter lowpassOn;
    ModExponential lowpassFreq, lowpassQ;
    ModLinear lowGain;
    ModExponential lowFreq, lowQ;
    ModLinear highGain;
    ModExponential highFreq, highQ;
    ModLinear mid1Gain;
    ModExponential mid1Freq, mid1Q;
    ModLinear mid2Gain;
    ModExponential mid2Freq, mid2Q;
    DirectParameter highpassOn;
    ModExponential highpassFreq, highpassQ;
    ModLinear gain;
    ControlRamp gainRamp;
    // Smoothed values of the sections' controls: gain, frequency, Q per section.
    ControlRamp ramps[kSixSections][3];
    EqSection sections[kSixSections];
    EqSection right[kSixSections];  // the second channel of the equaliser-compressor: own memory
    // forced makes the next update recompute every section and count the on/off ramp as moved; it
    // is cleared after one update.
    std::uint8_t changed = 1, jump = 1, forced = 1;
    std::int32_t updateCountdown = 0;

    void clear(int k)
    {
        sections[k].clear();
        right[k].clear();
    }
    void clearAll()
    {
        for (int k = 0; k < kSixSections; ++k)
            clear(k);
    }

    // Built on each call from the member addresses. The index order follows SixSection, so the
    // type for k matches its controls.
    SixSectionControls controls(int k)
    {
        static constexpr int kTypes[kSixSections] = {kEqBandLowPass, kEqBandLowShelf, kEqBandHighShelf,
                                                     kEqBandPeaking, kEqBandPeaking, kEqBandHighPass};
        ModLinear* gains[kSixSections] = {nullptr, &lowGain, &highGain, &mid1Gain, &mid2Gain, nullptr};
        ModExponential* freqs[kSixSections] = {&lowpassFreq, &lowFreq, &highFreq, &mid1Freq, &mid2Freq, &highpassFreq};
        ModExponential* qs[kSixSections] = {&lowpassQ, &lowQ, &highQ, &mid1Q, &mid2Q, &highpassQ};
        return {gains[k], freqs[k], qs[k], &ramps[k][0], &ramps[k][1], &ramps[k][2], kTypes[k]};
    }
};

// The modulator offset is in octaves: an offset of 1 doubles the value before clamping.
float exponentialControl(ModExponential& p, float low, float high)
{
    return limit_or_low(p.value() * fast_exp2(modulator_offset(p)), low, high);
}

template <typename F>
void forEachSixBandControl(SixBandEq& s, bool jump, F f)
{
    // Q limits differ by mode: a jump holds Q within 0.175..10, a glide within 0..150. The section
    // floors Q again at kEqMinimumQ.
    const float qLow = jump ? 0.175f : 0.0f;
    const float qHigh = jump ? 10.0f : 150.0f;
    for (int k = 0; k < kSixSections; ++k) {
        SixSectionControls c = s.controls(k);
        if (c.gain)
            f(*c.gainRamp, limit_or_low(c.gain->value() + modulator_offset(*c.gain), -20.0f, 20.0f));
        f(*c.freqRamp, exponentialControl(*c.freq, 1.0f, 0.49f * s.sampleRate));
        f(*c.qRamp, exponentialControl(*c.q, qLow, qHigh));
    }
    // The on/off switch becomes a 0/1 ramp target, which sixBandRun uses as a crossfade.
    f(s.onOffRamp, static_cast<float>(getValueAsInt(s.onOff)));
    f(s.gainRamp, limit_or_low(s.gain.value() + modulator_offset(s.gain), s.gain.lowest, s.gain.highest));
}

// Runs every tenth sample. Each section is recomputed when any of its three ramps moved or the
// update is forced. The ramps hold gain, frequency and Q, but are passed to set in the order
// frequency, gain, Q.
void sixBandUpdate(SixBandEq& s)
{
    const float angularStep = dsp::kTwoPiF / s.sampleRate;
    for (int k = 0; k < kSixSections; ++k) {
        bool moved = s.forced != 0;
        for (ControlRamp& r : s.ramps[k]) {
            r.advance();
            moved = moved || r.current != r.applied;
            r.applied = r.current;
        }
        if (moved) {
            s.sections[k].set(s.controls(k).type, s.ramps[k][1].applied, s.ramps[k][0].applied, s.ramps[k][2].applied,
                              angularStep);
            // The right channel takes the new coefficients but keeps its own history: the history
            // is saved before the struct copy and put back after it.
            const float w1 = s.right[k].w1, w2 = s.right[k].w2;
            s.right[k] = s.sections[k];
            s.right[k].w1 = w1;
            s.right[k].w2 = w2;
        }
    }
    // When the on/off ramp comes to rest at 0, both channels' sections are cleared, so switching
    // back on starts from empty memory.
    if (s.updateSwitches(s.forced != 0))
        s.clearAll();
    s.gainRamp.advance();
    s.gainRamp.applied = s.gainRamp.current;
    s.forced = 0;
}

// Block-start latch, also called once per 512-sample stretch by the equaliser-compressor. It does
// nothing unless a notify or reset set changed.
void sixBandBegin(SixBandEq& s)
{
    if (!s.changed)
        return;
    s.latchSwitches();
    if (s.jump) {
        forEachSixBandControl(s, true, [](ControlRamp& r, float v) {
            r.length = 400;
            r.jumpTo(v);
        });
        s.updateCountdown = 0;
    } else {
        forEachSixBandControl(s, false, [](ControlRamp& r, float v) { r.setTarget(v); });
    }
    s.changed = 0;
    s.jump = 0;
}

// The low-pass and high-pass run only when their switch is exactly 1; the other four sections
// always run.
float sixBandSample(const SixBandEq& s, EqSection* sections, float x)
{
    float y = x;
    if (s.lowpassOn.value == 1.0f)
        y = sections[kLowPassSection].process(y);
    y = sections[kLowShelfSection].process(y);
    y = sections[kMid1Section].process(y);
    y = sections[kMid2Section].process(y);
    y = sections[kHighShelfSection].process(y);
    if (s.highpassOn.value == 1.0f)
        y = sections[kHighPassSection].process(y);
    return y;
}

// n samples of one channel (right null) or two through the same sections, each channel with its own
// memory.
void sixBandRun(SixBandEq& s, int n, const float* inL, const float* inR, float* outL, float* outR)
{
    // h is the on/off ramp. At exactly 0 the input passes through untouched; otherwise the output
    // is dry·(1 − h) + wet·h·gain. At h = 0.5 with gain 1, that is half dry and half equalised.
    // When inR is null, outR is never written.
    for (int i = 0; i < n; ++i) {
        if (s.updateCountdown <= 0) {
            sixBandUpdate(s);
            s.updateCountdown = 9;
        } else {
            --s.updateCountdown;
        }
        const float h = s.onOffRamp.applied;
        const float x = inL[i];
        const float xr = inR ? inR[i] : 0.0f;
        if (h == 0.0f) {
            outL[i] = x;
            if (inR)
                outR[i] = xr;
            continue;
        }
        const float g = h * s.gainRamp.applied;
        outL[i] = (1.0f - h) * x + g * sixBandSample(s, s.sections, x);
        if (inR)
            outR[i] = (1.0f - h) * xr + g * sixBandSample(s, s.right, xr);
    }
}

// Mono: the second channel is not used.
void sixBandProcess(module_record* record, int frames)
{
    SixBandEq& s = *module_state_as<SixBandEq>(record);
    sixBandBegin(s);
    sixBandRun(s, frames, module_get_input_buffer(record, 1), nullptr, module_get_output_buffer(record, 1), nullptr);
}

// Switching the low-pass or high-pass in or out clears that section in both channels, so it starts
// fresh when it runs again.
void sixBandNotify(module_record* record, int id, int reason)
{
    SixBandEq& s = *module_state_as<SixBandEq>(record);
    s.changed = 1;
    if (reason == kNotifyFromText)
        s.jump = 1;
    if (id == orv_equalizer::kLowpassOnId)
        s.clear(kLowPassSection);
    else if (id == orv_equalizer::kHighpassOnId)
        s.clear(kHighPassSection);
}

void sixBandReset(module_record* record)
{
    SixBandEq& s = *module_state_as<SixBandEq>(record);
    s.clearAll();
    s.changed = 1;
    s.jump = 1;
}

// A 0..1 switch that starts off.
void initSwitch(DirectParameter& p, int id, const char* name)
{
    p.id = id;
    p.min = 0.0f;
    p.max = 1.0f;
    p.value = 0.0f;
    p.name = name;
}

// The parameters of the six-section equaliser, as orv_equalizer lists them or, for the
// equaliser-compressor's stage, with "eq_" before each name, ids raised by 100, a 40..400 Hz
// low-pass and a 10..200 kHz high-pass, and no rms_on and soft_knee_on.
void sixBandSetup(module_record* record, SixBandEq& s, bool stage)
{
    using namespace orv_equalizer;
    // The stage's ids are the orv_equalizer ids plus kEqIdOffset; its on/off id comes from
    // orv_eq_comp instead.
    const int offset = stage ? orv_eq_comp::kEqIdOffset : 0;
    auto name = [stage](const char* base) { return (stage ? std::string("eq_") : std::string()) + base; };
    auto exponential = [&](ModExponential& p, int id, float low, float high, float def, const char* base) {
        p.init(id + offset, low, high, def, name(base).c_str(), UnitNumber);
    };
    auto linear = [&](ModLinear& p, int id, float low, float high, float def, const char* base) {
        p.init(id + offset, low, high, def, name(base).c_str(), UnitNumber);
    };
    initSwitch(s.lowpassOn, kLowpassOnId + offset, name("lowpass_on").c_str());
    exponential(s.lowpassFreq, kLowpassFreqId, 40.0f, stage ? 400.0f : 22000.0f, stage ? 80.0f : 22000.0f,
                "lowpass_freq");
    exponential(s.lowpassQ, kLowpassQId, 0.175f, 5.0f, 0.7f, "lowpass_Q");
    linear(s.lowGain, kLowGainId, -15.0f, 15.0f, 0.0f, "low_gain");
    exponential(s.lowFreq, kLowFreqId, 40.0f, 400.0f, 80.0f, "low_freq");
    exponential(s.lowQ, kLowQId, 0.175f, 2.8f, 0.7f, "low_Q");
    linear(s.highGain, kHighGainId, -15.0f, 15.0f, 0.0f, "high_gain");
    exponential(s.highFreq, kHighFreqId, 4000.0f, 18000.0f, 12000.0f, "high_freq");
    exponential(s.highQ, kHighQId, 0.175f, 2.8f, 0.7f, "high_Q");
    linear(s.mid1Gain, kMid1GainId, -15.0f, 15.0f, 0.0f, "mid1_gain");
    exponential(s.mid1Freq, kMid1FreqId, 100.0f, 10000.0f, 1000.0f, "mid1_freq");
    exponential(s.mid1Q, kMid1QId, 0.175f, 2.8f, 0.7f, "mid1_Q");
    linear(s.mid2Gain, kMid2GainId, -15.0f, 15.0f, 0.0f, "mid2_gain");
    exponential(s.mid2Freq, kMid2FreqId, 100.0f, 10000.0f, 1000.0f, "mid2_freq");
    exponential(s.mid2Q, kMid2QId, 0.175f, 2.8f, 0.7f, "mid2_Q");
    initSwitch(s.highpassOn, kHighpassOnId + offset, name("highpass_on").c_str());
    exponential(s.highpassFreq, kHighpassFreqId, stage ? 10000.0f : 10.0f, stage ? 200000.0f : 20000.0f,
                stage ? 20000.0f : 10.0f, "highpass_freq");
    exponential(s.highpassQ, kHighpassQId, 0.175f, 5.0f, 0.7f, "highpass_Q");
    // rms_on and soft_knee_on are initialised in both cases but registered only for orv_equalizer,
    // as the filter below shows.
    parameters_init({
        {s.rmsOn, kRmsOnId, 0.0f, 1.0f, 0.0f, "rms_on", UnitNumber},
        {s.softKneeOn, kSoftKneeOnId, 0.0f, 1.0f, 0.0f, "soft_knee_on", UnitNumber},
    });
    const int onOffId = stage ? static_cast<int>(orv_eq_comp::kEqOnOffId) : kOnOffId;
    parameters_init({
        {s.onOff, onOffId, 0.0f, 1.0f, 1.0f, stage ? "eq_on_off" : "on_off", UnitNumber},
        {s.gain, kGainId + offset, 0.0f, 10.0f, 1.0f, stage ? "eq_gain" : "gain", UnitNumber},
    });
    // The listing order is the registration order.
    Parameter* const objects[] = {&s.lowpassOn, &s.lowpassFreq, &s.lowpassQ, &s.lowGain,  &s.lowFreq,      &s.lowQ,
                                  &s.highGain,  &s.highFreq,    &s.highQ,    &s.mid1Gain, &s.mid1Freq,     &s.mid1Q,
                                  &s.mid2Gain,  &s.mid2Freq,    &s.mid2Q,    &s.highpassOn, &s.highpassFreq, &s.highpassQ,
                                  &s.rmsOn,     &s.softKneeOn,  &s.onOff,    &s.gain};
    for (Parameter* p : objects)
        if (!stage || (p != &s.rmsOn && p != &s.softKneeOn))
            module_add_parameter(record, p, 0);
    s.clearAll();
    // Makes the first block latch, jump and recompute all sections.
    s.changed = s.jump = s.forced = 1;
}

// ---------------------------------------------------------------------------------------------
// orv_eq_comp

constexpr int kScratch = 512;

// The compressor controls and the kernel; compressorStage reads the controls once per stretch.
struct CompressorStage {
    ModLinear sideChainGain, threshold;
    ModExponential ratio, attack, release;
    ModLinear outputGain;
    IntParameter rmsOn, softKneeOn;
    ModulatableParameter<SmoothParameter_T<LinearDriver>> mix;
    IntParameter onOff;
    CompressorKernel kernel;
};

// The previous routing switch values, compared each block to detect a change. firstBlock skips the
// crossfade on the first block and after a reset.
struct EqCompressor {
    float sampleRate = 0.0f;
    SixBandEq eq;
    CompressorStage comp;
    DirectParameter sideChain, pre;
    float previousPre = 0.0f, previousSideChain = 0.0f;
    std::uint8_t firstBlock = 1;
};

// The plain value plus modulation, held within the parameter's range.
float linearControl(ModLinear& p)
{
    return limit_or_low(p.value() + modulator_offset(p), p.lowest, p.highest);
}

// Runs the kernel on n samples with this stretch's controls, read once rather than per sample. It
// then mixes the kernel output with the first input pair by the smoothed mix plus its modulator.
// When both smoothers are at rest and their sum is 1, the output is left as the kernel wrote it. m
// = 0.25 gives a quarter kernel output and three quarters input.
void compressorStage(CompressorStage& c, int n, const float* aL, const float* aR, const float* dL, const float* dR,
                     float* oL, float* oR)
{
    const float controls[CompressorKernel::kControls] = {
        linearControl(c.sideChainGain),
        linearControl(c.threshold),
        exponentialControl(c.ratio, c.ratio.lowest, c.ratio.highest),
        exponentialControl(c.attack, c.attack.lowest, c.attack.highest),
        exponentialControl(c.release, c.release.lowest, c.release.highest),
        linearControl(c.outputGain),
    };
    c.kernel.beginBlock(controls, getValueAsInt(c.rmsOn), getValueAsInt(c.softKneeOn),
                        getValueAsInt(c.onOff) != 0 ? 1.0f : 0.0f);
    c.kernel.process(n, aL, aR, dL, dR, oL, oR);
    ParameterSmoothValue& mix = *c.mix.getSmoother(0);
    ParameterSmoothValue& amount = c.mix.modulator.smoother;
    if (mix.remaining == 0 && amount.remaining == 0 && limit_or_low(mix.current + amount.current, 0.0f, 1.0f) == 1.0f)
        return;
    for (int i = 0; i < n; ++i) {
        const float m = limit_or_low(mix.current + amount.current, 0.0f, 1.0f);
        oL[i] = m * oL[i] + (1.0f - m) * aL[i];
        oR[i] = m * oR[i] + (1.0f - m) * aR[i];
        mix.tick();
        amount.tick();
    }
}

// One stretch of at most 512 samples through both stages in the routing's order.
void eqCompressorPiece(EqCompressor& s, int n, const float* inL, const float* inR, float* outL, float* outR, bool pre,
                       bool sideChain)
{
    // Stack scratch for the middle signal; eqCompressorRange keeps n within 512.
    float tL[kScratch];
    float tR[kScratch];
    // Compressor first: the kernel is fed the input on both pairs, then the equaliser runs on its
    // output.
    if (pre) {
        compressorStage(s.comp, n, inL, inR, inL, inR, tL, tR);
        sixBandBegin(s.eq);
        sixBandRun(s.eq, n, tL, tR, outL, outR);
        return;
    }
    // Equaliser first. With side_chain, the kernel's first pair is the raw input and its second
    // pair the equalised signal; otherwise both pairs are the equalised signal. The mix in
    // compressorStage blends with the first pair.
    sixBandBegin(s.eq);
    sixBandRun(s.eq, n, inL, inR, tL, tR);
    if (sideChain)
        compressorStage(s.comp, n, inL, inR, tL, tR, outL, outR);
    else
        compressorStage(s.comp, n, tL, tR, tL, tR, outL, outR);
}

void eqCompressorRange(EqCompressor& s, int start, int count, const float* inL, const float* inR, float* outL,
                       float* outR, bool pre, bool sideChain)
{
    // Runs in stretches of at most 512: 1200 frames run as 512, 512 and 176.
    for (int done = 0; done < count; done += kScratch) {
        const int n = count - done < kScratch ? count - done : kScratch;
        const int at = start + done;
        eqCompressorPiece(s, n, inL + at, inR + at, outL + at, outR + at, pre, sideChain);
    }
}

// Clears the equaliser's memory, forces a jump re-latch and restarts the kernel, so the new
// routing starts from empty state.
void eqCompressorRestart(EqCompressor& s)
{
    s.eq.clearAll();
    s.eq.changed = 1;
    s.eq.jump = 1;
    s.comp.kernel.restart();
}

void eqCompressorProcess(module_record* record, int frames)
{
    EqCompressor& s = *module_state_as<EqCompressor>(record);
    const float* inL = module_get_input_buffer(record, 1);
    const float* inR = module_get_input_buffer(record, 2);
    float* outL = module_get_output_buffer(record, 1);
    float* outR = module_get_output_buffer(record, 2);
    const float p = s.pre.value;
    const float c = s.sideChain.value;
    // Unchanged routing, or the first block, runs straight through with the current switches.
    if ((p == s.previousPre && c == s.previousSideChain) || s.firstBlock) {
        eqCompressorRange(s, 0, frames, inL, inR, outL, outR, p > 0.5f, c > 0.5f);
    } else {
        // A routing change splits the block: the first half runs with the old routing, the state
        // restarts, and the second half runs with the new one. The first half then fades linearly
        // from 1 towards 0, and the second half fades in from 0 towards 1. With 256 frames, k =
        // 128: sample 127 is scaled by 1/128 and sample 128 by 0. With 1 frame, k = 0 and the
        // single output is scaled to 0.
        const int k = frames / 2;
        eqCompressorRange(s, 0, k, inL, inR, outL, outR, s.previousPre > 0.5f, s.previousSideChain > 0.5f);
        eqCompressorRestart(s);
        eqCompressorRange(s, k, frames - k, inL, inR, outL, outR, p > 0.5f, c > 0.5f);
        for (int j = 0; j < k; ++j) {
            const float g = 1.0f - static_cast<float>(j) / static_cast<float>(k);
            outL[j] *= g;
            outR[j] *= g;
        }
        for (int j = 0; j < frames - k; ++j) {
            const float g = static_cast<float>(j) / static_cast<float>(frames - k);
            outL[k + j] *= g;
            outR[k + j] *= g;
        }
    }
    // Remembered after the block, so the next block compares against what just ran.
    s.firstBlock = 0;
    s.previousPre = p;
    s.previousSideChain = c;
}

void eqCompressorNotify(module_record* record, int id, int reason)
{
    EqCompressor& s = *module_state_as<EqCompressor>(record);
    using namespace orv_eq_comp;
    // The stages' ids and their auto-modulators' (id + 2743): 100..199 the equaliser's, 200..299
    // the compressor's.
    const auto within = [id](int first, int last) {
        return (id >= first && id <= last) ||
               (id >= first + kAutoModulatorIdOffset && id <= last + kAutoModulatorIdOffset);
    };
    // Pre and side-chain ids fall in neither range; eqCompressorProcess finds their changes by
    // comparing values.
    const bool equaliser = within(kFirstEqId, kEqOnOffId);
    const bool compressor = within(kFirstCompId, kCompOnOffId);
    if (equaliser) {
        s.eq.changed = 1;
        if (reason == kNotifyFromText)
            s.eq.jump = 1;
        if (id == kEqLowpassOnId)
            s.eq.clear(kLowPassSection);
        else if (id == kEqHighpassOnId)
            s.eq.clear(kHighPassSection);
    } else if (compressor) {
        // Compressor ids set the kernel's own flags in the same way as the stage's.
        s.comp.kernel.changed = 1;
        if (reason == kNotifyFromText)
            s.comp.kernel.jump = 1;
    }
}

void eqCompressorReset(module_record* record)
{
    EqCompressor& s = *module_state_as<EqCompressor>(record);
    eqCompressorRestart(s);
    // The next block then runs with the current routing and no crossfade.
    s.firstBlock = 1;
}

// ---------------------------------------------------------------------------------------------
// bowlane_equalizer

using PlainLinear = Parameter_T<LinearDriver, ParameterFloatValue>;

enum FourBandSection : int { kFourLow, kFourHigh, kFourMid1, kFourMid2, kFourSections };

// State of bowlane_equalizer: ten float parameters smoothed into ramps for four EqSections. A
// compatibility mode instead runs raw, ramped coefficient sets through its own cascade.
struct FourBandEq : EqSwitches {
    float sampleRate = 0.0f;
    PlainLinear lowGain;
    Exponential lowFreq;
    PlainLinear highGain;
    Exponential highFreq;
    PlainLinear mid1Gain;
    Exponential mid1Freq, mid1Q;
    PlainLinear mid2Gain;
    Exponential mid2Freq, mid2Q;
    ControlRamp ramps[10];  // the ten float parameters' smoothed values, in the order above
    IntParameter compat;
    EqSection sections[kFourSections];
    std::uint8_t changed = 1, jump = 1, recomputeAll = 1;
    std::int32_t updateCountdown = 0;
    // Compatibility mode: raw coefficients b0, b1, b2, a0, a1, a2 per set (low, mid 1, mid 2, high),
    // ramped over 30 samples, and the cascade's history.
    LinearRamp compatSets[4][6];
    float history[8] = {};  // x1, yL1, yL2, y11, y12, y21, y22, yH1

    // The index order matches ramps and kFourInputs: 0 is the low gain, 1 the low frequency, and
    // so on up to 9, the mid 2 Q.
    Parameter* floats(int i)
    {
        Parameter* const list[10] = {&lowGain, &lowFreq, &highGain, &highFreq, &mid1Gain,
                                     &mid1Freq, &mid1Q, &mid2Gain, &mid2Freq, &mid2Q};
        return list[i];
    }
};

// Section inputs as indices into the smoothed values: gain, frequency, Q (−1: the shelves' fixed 0.7).
constexpr int kFourInputs[kFourSections][3] = {{0, 1, -1}, {2, 3, -1}, {4, 5, 6}, {7, 8, 9}};
// Per section in FourBandSection order: low shelf, high shelf and two peaks.
constexpr int kFourTypes[kFourSections] = {kEqBandLowShelf, kEqBandHighShelf, kEqBandPeaking, kEqBandPeaking};

// Converts dB to linear after clamping to ±100: −6 dB gives about 0.501.
float decibelGain(float db)
{
    return static_cast<float>(std::pow(10.0, 0.05 * static_cast<double>(limit_or_low(db, -100.0f, 100.0f))));
}

// Rebuilds one compatibility set (0 low, 1 mid 1, 2 mid 2, 3 high) from the plain parameter
// values. The frequency is made relative and held within 0..0.49 of the rate, and the dB gain is
// turned linear. These sets are rebuilt only here, on notify, not at block start.
void fourBandCompat(FourBandEq& s, int set)
{
    const float half = 0.49f;
    float values[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // A shelf's b0, b1, a0, a1 in the places of a second-order set, its b2 and a2 at 0.
    const auto shelf = [&](auto coefficients, const Exponential& freq, const PlainLinear& gain) {
        float raw[4];
        coefficients(limit_or_low(freq.value() / s.sampleRate, 0.0f, half), decibelGain(gain.value()), raw);
        const float v[6] = {raw[0], raw[1], 0.0f, raw[2], raw[3], 0.0f};
        std::copy(v, v + 6, values);
    };
    switch (set) {
    case 0: shelf(lowShelfCoefficients, s.lowFreq, s.lowGain); break;
    case 3: shelf(highShelfCoefficients, s.highFreq, s.highGain); break;
    default: {
        const bool first = set == 1;
        peakCoefficients(limit_or_low((first ? s.mid1Freq : s.mid2Freq).value() / s.sampleRate, 0.0f, half),
                         decibelGain((first ? s.mid1Gain : s.mid2Gain).value()), (first ? s.mid1Q : s.mid2Q).value(), values);
        break;
    }
    }
    for (int i = 0; i < 6; ++i) {
        // The shelves' unused b2 and a2 go to 0 at once; every other coefficient glides over 30
        // samples.
        if (set != 1 && set != 2 && (i == 2 || i == 5))
            s.compatSets[set][i].jumpTo(0.0f);
        else
            s.compatSets[set][i].setTarget(values[i]);
    }
}

// Every id marks a re-latch, with a jump after text. A gain, frequency or Q id also rebuilds its
// compatibility set right away.
void fourBandNotify(module_record* record, int id, int reason)
{
    using namespace bowlane_equalizer;
    FourBandEq& s = *module_state_as<FourBandEq>(record);
    s.changed = 1;
    if (reason == kNotifyFromText)
        s.jump = 1;
    switch (id) {
    case kLowGainId: case kLowFreqId: fourBandCompat(s, 0); break;
    case kMid1GainId: case kMid1FreqId: case kMid1QId: fourBandCompat(s, 1); break;
    case kMid2GainId: case kMid2FreqId: case kMid2QId: fourBandCompat(s, 2); break;
    case kHighGainId: case kHighFreqId: fourBandCompat(s, 3); break;
    default: break;
    }
}

// Clears both paths' memory; the compatibility ramps keep their positions.
void fourBandReset(module_record* record)
{
    FourBandEq& s = *module_state_as<FourBandEq>(record);
    for (EqSection& section : s.sections)
        section.clear();
    for (float& h : s.history)
        h = 0.0f;
    s.changed = 1;
    s.jump = 1;
}

void fourBandUpdate(FourBandEq& s)
{
    const bool all = s.recomputeAll != 0;
    // All ten ramps step first. A section is then rebuilt when any of its inputs moved, or on the
    // first update.
    bool moved[10];
    for (int i = 0; i < 10; ++i) {
        ControlRamp& r = s.ramps[i];
        r.advance();
        moved[i] = differs(r.current, r.applied);
        r.applied = r.current;
    }
    const float angularStep = dsp::kTwoPiF / s.sampleRate;
    for (int k = 0; k < kFourSections; ++k) {
        const int* in = kFourInputs[k];
        if (!(all || moved[in[0]] || moved[in[1]] || (in[2] >= 0 && moved[in[2]])))
            continue;
        // The shelves have no Q input and use 0.7.
        s.sections[k].set(kFourTypes[k], limit_or_low(s.ramps[in[1]].applied, 1.0f, 0.49f * s.sampleRate),
                          limit_or_low(s.ramps[in[0]].applied, -100.0f, 100.0f),
                          in[2] >= 0 ? s.ramps[in[2]].applied : 0.7f, angularStep);
    }
    // The first update also counts as forced.
    if (s.updateSwitches(all))
        for (EqSection& section : s.sections)
            section.clear();
    s.recomputeAll = 0;
}

// A cascade of the low shelf (first order), mid 1 and mid 2 (second order) and the high shelf
// (first order), each divided by its a0. h holds x1, then each stage's last one or two outputs,
// which also serve as the next stage's input history. c(set, i) reads the ramped coefficient.
float fourBandCompatSample(FourBandEq& s, float input)
{
    auto c = [&s](int set, int i) { return s.compatSets[set][i].current; };
    float* h = s.history;
    const float x = input + dsp::kAntiDenormalF;
    const float yL = (c(0, 0) * x + c(0, 1) * h[0] - c(0, 4) * h[1]) / c(0, 3);
    const float y1 = (c(1, 0) * yL + c(1, 1) * h[1] + c(1, 2) * h[2] - c(1, 4) * h[3] - c(1, 5) * h[4]) / c(1, 3);
    const float y2 = (c(2, 0) * y1 + c(2, 1) * h[3] + c(2, 2) * h[4] - c(2, 4) * h[5] - c(2, 5) * h[6]) / c(2, 3);
    const float yH = (c(3, 0) * y2 + c(3, 1) * h[5] - c(3, 4) * h[7]) / c(3, 3);
    h[0] = x;
    h[2] = h[1];
    h[1] = yL;
    h[4] = h[3];
    h[3] = y1;
    h[6] = h[5];
    h[5] = y2;
    h[7] = yH;
    // All 24 ramps step after the sample.
    for (auto& set : s.compatSets)
        for (LinearRamp& ramp : set)
            ramp.advance();
    return yH;
}

void fourBandProcess(module_record* record, int frames)
{
    FourBandEq& s = *module_state_as<FourBandEq>(record);
    if (s.changed) {
        s.latchSwitches();
        // Eleven ramps: the ten float parameters, then on/off at i = 10.
        for (int i = 0; i <= 10; ++i) {
            ControlRamp& r = i < 10 ? s.ramps[i] : s.onOffRamp;
            const float v = i < 10 ? s.floats(i)->getValue() : static_cast<float>(getValueAsInt(s.onOff));
            if (s.jump) {
                r.length = 400;
                r.jumpTo(v);
            } else {
                r.setTarget(v);
            }
        }
        if (s.jump)
            s.updateCountdown = 0;
        s.changed = 0;
        s.jump = 0;
    }
    // The mode is read once per block.
    const bool compatible = s.compat.value() >= 0.5f;
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        if (s.updateCountdown <= 0) {
            s.updateCountdown = 9;
            fourBandUpdate(s);
        } else {
            --s.updateCountdown;
        }
        const float x = in[i];
        const float m = s.onOffRamp.applied;
        // At exactly 0 the input passes through in both modes. Otherwise, compatibility mode
        // outputs the cascade without the on/off blend, while the normal path blends by m.
        if (m == 0.0f) {
            out[i] = x;
        } else if (compatible) {
            out[i] = fourBandCompatSample(s, x);
        } else {
            // The order is low, mid 1, mid 2, high, regardless of the section indices.
            float y = s.sections[kFourLow].process(x);
            y = s.sections[kFourMid1].process(y);
            y = s.sections[kFourMid2].process(y);
            y = s.sections[kFourHigh].process(y);
            out[i] = y * m + x * (1.0f - m);
        }
    }
}

constexpr RecordType kThreeBandType{eq_3band::kTypeId, 1, 1,
    {.process = threeBandProcess, .reset = threeBandReset, .notify = threeBandNotify}};

constexpr RecordType kBigEqType{orv_big_eq::kTypeId, 1, 1,
    {.process = bigEqProcess, .apply_parameter_event = bigEqSet, .get_parameter_event = bigEqGet,
     .reset = bigEqReset, .notify = bigEqNotify}};

constexpr RecordType kSixBandType{orv_equalizer::kTypeId, 2, 1,
    {.process = sixBandProcess, .reset = sixBandReset, .notify = sixBandNotify}};

constexpr RecordType kFourBandType{bowlane_equalizer::kTypeId, 1, 1,
    {.process = fourBandProcess, .reset = fourBandReset, .notify = fourBandNotify}};

// Two inputs and two outputs, which eqCompressorProcess reads as left and right.
constexpr RecordType kEqCompressorType{orv_eq_comp::kTypeId, 2, 2,
    {.process = eqCompressorProcess, .reset = eqCompressorReset, .notify = eqCompressorNotify}};

} // namespace

module_record* create_eq_3band(const char* line)
{
    ThreeBand* state = nullptr;
    module_record* record = record_type_new(kThreeBandType, line, state);
    if (!record)
        return nullptr;
    ThreeBand& s = *state;

    // Coefficient ramps glide over 30 samples. Each a0 starts at 0.1, so the per-sample divisions
    // stay finite before the first targets arrive.
    for (LinearRamp* ramps : {s.low, s.high})
        for (int k = 0; k < 4; ++k)
            ramps[k].length = 30;
    for (LinearRamp& ramp : s.peak)
        ramp.length = 30;
    s.low[2].jumpTo(0.1f);
    s.peak[3].jumpTo(0.1f);
    s.high[2].jumpTo(0.1f);
    s.amplitudeRamp.length = 250;

    using namespace eq_3band;
    // Gains are linear: 31.6228 is +30 dB and 1 is 0 dB.
    module_add_parameter_table(record, {
        {s.onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff},
        {s.lowCutoff, kLowCutoffId, 30.0f, 400.0f, 200.0f, "low_cutoff", UnitHertz},
        {s.lowGain, kLowGainId, 0.0334f, 31.6228f, 1.0f, "low_gain", UnitGainDecibel},
        {s.peakCutoff, kPeakCutoffId, 220.0f, 4000.0f, 400.0f, "peak_cutoff", UnitHertz},
        {s.peakGain, kPeakGainId, 0.0334f, 31.6228f, 1.0f, "peak_gain", UnitGainDecibel},
        {s.peakQ, kPeakQId, 0.4f, 8.0f, 1.0f, "peak_Q", UnitMidiPercent},
        {s.highCutoff, kHighCutoffId, 1000.0f, 8000.0f, 2000.0f, "high_cutoff", UnitHertz},
        {s.highGain, kHighGainId, 0.0334f, 31.6228f, 1.0f, "high_gain", UnitGainDecibel},
        {s.amplitude, kAmplitudeId, 0.0f, 2.0f, 1.0f, "amplitude", UnitGainDecibel},
    });
    // Sets the first coefficient targets for every band; on_off matches no band and is passed
    // over.
    for (int id : {kOnOffId, kLowCutoffId, kLowGainId, kPeakCutoffId, kPeakGainId, kPeakQId, kHighCutoffId,
                   kHighGainId})
        updateBand(s, id);
    // The amplitude starts on its value rather than fading in.
    s.amplitudeRamp.jumpTo(valueOf(s.amplitude));
    return record;
}

module_record* create_orv_big_eq(const char* line)
{
    BigEq* state = nullptr;
    module_record* record = record_type_new(kBigEqType, line, state);
    if (!record)
        return nullptr;
    // Fills the shared slot table here if no instance has done so yet.
    memoryTable();
    BigEq& s = *state;

    static const char* const kNames[kBands][5] = {
        {"flt1_gain", "flt1_freq", "flt1_Q", "flt1_type", "flt1_on"}, {"flt2_gain", "flt2_freq", "flt2_Q", "flt2_type", "flt2_on"},
        {"flt3_gain", "flt3_freq", "flt3_Q", "flt3_type", "flt3_on"}, {"flt4_gain", "flt4_freq", "flt4_Q", "flt4_type", "flt4_on"},
        {"flt5_gain", "flt5_freq", "flt5_Q", "flt5_type", "flt5_on"}, {"flt6_gain", "flt6_freq", "flt6_Q", "flt6_type", "flt6_on"},
    };
    for (int k = 0; k < kBands; ++k) {
        BigEqBand& b = s.bands[k];
        b.gain.init(bandGainId(k), -18.0f, 18.0f, 0.0f, kNames[k][0], UnitNumber);
        module_add_parameter(record, &b.gain, 0);
        b.freq.init(bandFreqId(k), 36.0f, 18000.0f, 1000.0f, kNames[k][1], UnitNumber);
        module_add_parameter(record, &b.freq, 0);
        b.q.init(bandQId(k), 0.1f, 6.0f, 0.7f, kNames[k][2], UnitNumber);
        module_add_parameter(record, &b.q, 0);
        b.type.init(bandTypeId(k), 0.0f, 5.0f, 3.0f, kNames[k][3], UnitNumber);
        module_add_parameter(record, &b.type, 0);
        b.on.init(bandOnId(k), 0.0f, 1.0f, 0.0f, kNames[k][4], UnitNumber);
        module_add_parameter(record, &b.on, 0);
    }
    s.mainGain.init(kMainGainId, -18.0f, 18.0f, 0.0f, "main_gain", UnitNumber);
    module_add_parameter(record, &s.mainGain, 0);
    s.memory.init(kMainMemId, 0.0f, 5.0f, 0.0f, "main_mem", UnitNumber);
    module_add_parameter(record, &s.memory, 0);

    // Bands 0 and 5 start on as the high-pass and low-pass that slot 0 holds; the other bands keep
    // their defaults and stay off.
    const struct {
        int band;
        float type, freq, q;
    } ends[] = {{0, 2.0f, 50.0f, 0.8f}, {5, 4.0f, 18000.0f, 0.7f}};
    for (const auto& e : ends) {
        BigEqBand& b = s.bands[e.band];
        b.on.setValue(1.0f);
        b.type.setValue(e.type);
        b.gain.setValue(0.0f);
        b.freq.setValue(e.freq);
        b.q.setValue(e.q);
    }
    // Makes the first block latch, jump and recompute every section.
    s.changed = s.jump = s.recomputeAll = 1;
    return record;
}

module_record* create_orv_equalizer(const char* line)
{
    SixBandEq* state = nullptr;
    module_record* record = record_type_new(kSixBandType, line, state);
    if (!record)
        return nullptr;
    SixBandEq& s = *state;

    sixBandSetup(record, s, false);
    s.changed = s.jump = s.forced = 1;
    return record;
}

module_record* create_bowlane_equalizer(const char* line)
{
    FourBandEq* state = nullptr;
    module_record* record = record_type_new(kFourBandType, line, state);
    if (!record)
        return nullptr;
    FourBandEq& s = *state;
    // The coefficient ramps start at rest (a0 at 0.1) before any parameter notifies them.
    for (auto& set : s.compatSets)
        for (int i = 0; i < 6; ++i) {
            set[i].length = 30;
            set[i].jumpTo(i == 3 ? 0.1f : 0.0f);
        }

    using namespace bowlane_equalizer;
    const std::initializer_list<ParameterSetup> table = {
        {s.lowGain, kLowGainId, -15.0f, 15.0f, 0.0f, "low_gain", UnitNumber},
        {s.lowFreq, kLowFreqId, 40.0f, 400.0f, 80.0f, "low_freq", UnitNumber},
        {s.highGain, kHighGainId, -15.0f, 15.0f, 0.0f, "high_gain", UnitNumber},
        {s.highFreq, kHighFreqId, 4000.0f, 18000.0f, 12000.0f, "high_freq", UnitNumber},
        {s.mid1Gain, kMid1GainId, -15.0f, 15.0f, 0.0f, "mid1_gain", UnitNumber},
        {s.mid1Freq, kMid1FreqId, 100.0f, 10000.0f, 1000.0f, "mid1_freq", UnitNumber},
        {s.mid1Q, kMid1QId, 0.175f, 2.8f, 0.7f, "mid1_Q", UnitNumber},
        {s.mid2Gain, kMid2GainId, -15.0f, 15.0f, 0.0f, "mid2_gain", UnitNumber},
        {s.mid2Freq, kMid2FreqId, 100.0f, 10000.0f, 1000.0f, "mid2_freq", UnitNumber},
        {s.mid2Q, kMid2QId, 0.175f, 2.8f, 0.7f, "mid2_Q", UnitNumber},
        {s.rmsOn, kRmsOnId, 0.0f, 1.0f, 0.0f, "rms_on", UnitNumber},
        {s.softKneeOn, kSoftKneeOnId, 0.0f, 1.0f, 0.0f, "soft_knee_on", UnitNumber},
        {s.onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitNumber},
        {s.compat, kBw1CompatId, 0.0f, 1.0f, 0.0f, "bw1_compat", UnitNumber},
    };
    module_add_parameter_table(record, table);
    // Start the coefficient ramps from their start values again: the listing above already
    // notified them once.
    for (auto& set : s.compatSets)
        for (int i = 0; i < 6; ++i)
            set[i].jumpTo(i == 3 ? 0.1f : 0.0f);
    // Notifying each row as if from text sets every compatibility set's targets and asks for a
    // jump at the first block.
    for (const ParameterSetup& row : table)
        fourBandNotify(record, row.id, kNotifyFromText);
    s.changed = s.jump = s.recomputeAll = 1;
    return record;
}

module_record* create_orv_eq_comp(const char* line)
{
    EqCompressor* state = nullptr;
    module_record* record = record_type_new(kEqCompressorType, line, state);
    if (!record)
        return nullptr;
    EqCompressor& s = *state;

    // The stage needs the rate for its frequency limit and its angular step.
    s.eq.sampleRate = s.sampleRate;
    sixBandSetup(record, s.eq, true);
    CompressorStage& c = s.comp;
    c.kernel.setup(record, s.sampleRate, true, 200);
    using namespace orv_eq_comp;
    // The mix row takes 1% of the rate, which is 480 at 48000.
    const std::int32_t mixSteps = platform::saturatingCast<std::int32_t>(0.01f * s.sampleRate);
    module_add_parameter_table(record, {
        {c.sideChainGain, kCompSideChainGainId, -20.0f, 20.0f, 0.0f, "comp_side_chain_gain", UnitNumber},
        {c.threshold, kCompThresholdId, -12.0f, 12.0f, 0.0f, "comp_threshold", UnitNumber},
        {c.ratio, kCompRatioId, 1.0f, 16.0f, 1.0f, "comp_ratio", UnitNumber},
        {c.attack, kCompAttackId, 0.1f, 200.0f, 1.0f, "comp_attack", UnitNumber},
        {c.release, kCompReleaseId, 1.0f, 2000.0f, 100.0f, "comp_release", UnitNumber},
        {c.outputGain, kCompOutputGainId, -20.0f, 20.0f, 0.0f, "comp_output_gain", UnitNumber},
        {c.rmsOn, kCompRmsOnId, 0.0f, 1.0f, 0.0f, "comp_rms_on", UnitNumber},
        {c.softKneeOn, kCompSoftKneeOnId, 0.0f, 1.0f, 0.0f, "comp_soft_knee_on", UnitNumber},
        {c.mix, kCompMixId, 0.0f, 1.0f, 1.0f, mixSteps, "comp_mix", UnitMidiValue},
        {c.onOff, kCompOnOffId, 0.0f, 1.0f, 1.0f, "comp_on_off", UnitNumber},
    });
    // Makes the kernel take up its controls at once on the first block.
    c.kernel.changed = c.kernel.jump = c.kernel.forced = 1;
    initSwitch(s.pre, orv_eq_comp::kPreId, "pre");
    initSwitch(s.sideChain, orv_eq_comp::kSideChainId, "side_chain");
    module_add_parameter(record, &s.pre, 0);
    module_add_parameter(record, &s.sideChain, 0);
    // Routing starts as registered, so the first comparison finds no change.
    s.previousPre = s.pre.value;
    s.previousSideChain = s.sideChain.value;
    s.firstBlock = 1;
    return record;
}
