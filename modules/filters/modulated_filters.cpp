#include "modules/filters/modulated_filters.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/ringing.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/effect_pattern.h"
#include "modules/filters/filter_init.h"
#include "modules/filters/two_pole.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using two_pole::Coefficients;

enum class Kind { LowPass2, HighPass2, LowPass4, BandPass2 };

using enum modulated_filter::Index;

// The four-pole runs two equal sections in series, so its resonance peak is the square of one
// section's: at the two-pole's lowest damping, 0.0001, that is 2.5e7 (+148 dB), and noise at the
// input comes out millions of times louder. Its sections are damped no less than 0.00707, where the
// cascade peaks at 1/(2·0.0001), as high as the two-pole filters' own highest resonance; below
// resonance 116 of 127 nothing changes.
constexpr float kFourPoleLowestDamping = 0.00707f;

struct ModulatedFilter {
    float sampleRate = 0.0f;
    float cutoff = 0.0f;  // Hz; vbandpass2: Hz at creation, cycles per sample after a text load
    LinearRamp omega;
    LinearRamp damping;
    Coefficients k;
    // Signal memory. Low-pass sections: first (x1, y1, y2) and, for vlowpass4, second (z1, z2);
    // the high-pass keeps its internal low-pass in y1, y2; the band-pass its output in y1, y2.
    float lastInput = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;
    float depth1 = 0.0f;   // k1, octaves per unit of modulation 1
    float depth2 = 0.0f;   // k2, its sign follows the inverter
    float inverter = 1.0f; // +1 or -1
    std::int32_t countdown = two_pole::kUpdateRestart;
    Kind kind = Kind::LowPass2;
};

ModulatedFilter& stateOf(module_record* record)
{
    return *module_state_as<ModulatedFilter>(record);
}

bool isBand(const ModulatedFilter& s)
{
    return s.kind == Kind::BandPass2;
}

// The damping each section is designed with.
float sectionDamping(const ModulatedFilter& s)
{
    return s.kind == Kind::LowPass4 ? std::max(s.damping.current, kFourPoleLowestDamping) : s.damping.current;
}

// Panel value to depth: (4^(v/64) - 1)/3, in double precision (64 gives one octave per unit).
float depthFromMidi(float v)
{
    return static_cast<float>((std::exp(static_cast<double>(v) * 0.02166084939) - 1.0) * 0.3333333333);
}

double midiFromDepth(float depth)
{
    return std::log(std::fabs(static_cast<double>(depth)) * 3.0000000003 + 1.0) * 46.16624131377149;
}

// A depth from text: kept finite and within what a panel value reaches, so that the exponent
// stays meaningful.
float limitDepth(float depth)
{
    if (!std::isfinite(depth))
        return 0.0f;
    return limit_or_low(depth, -5.0f, 5.0f);
}

void setInverter(ModulatedFilter& s, bool negative)
{
    s.inverter = negative ? -1.0f : 1.0f;
    s.depth2 = negative ? -std::fabs(s.depth2) : std::fabs(s.depth2);
}

// An update sample: the glides step, the modulation inputs are read and the coefficients follow.
void update(ModulatedFilter& s, float modulation1, float modulation2)
{
    two_pole::stepGlide(s.omega);
    two_pole::stepGlide(s.damping);
    float m = s.depth1 * modulation1 + s.depth2 * modulation2;
    if (!std::isfinite(m))
        m = 0.0f;
    float w = s.omega.current * fast_exp2(m);
    if (!(w <= dsp::kHighestOmegaF))
        w = dsp::kHighestOmegaF;
    const Coefficients before = s.k;
    s.k = two_pole::design(w, sectionDamping(s), isBand(s));
    // A modulation that throws the frequency about must not pump the sections up.
    dsp::keepRinging(s.y1, s.y2, before.a1, before.a2, s.k.a1, s.k.a2);
    if (s.kind == Kind::LowPass4)
        dsp::keepRinging(s.z1, s.z2, before.a1, before.a2, s.k.a1, s.k.a2);
}

// One sample of the filter with the coefficients in k. `last` is the output of the previous sample.
float filterSample(ModulatedFilter& s, const Coefficients& k, float x, float last, bool block)
{
    float y = 0.0f;
    switch (s.kind) {
    case Kind::LowPass2:
        y = k.g * s.lastInput - k.a1 * last - k.a2 * s.y2;
        s.y2 = last;
        s.y1 = y;
        break;
    case Kind::HighPass2: {
        const float low = k.g * s.lastInput - k.a1 * s.y1 - k.a2 * s.y2;
        s.y2 = s.y1;
        s.y1 = low;
        y = x - low;
        break;
    }
    case Kind::LowPass4: {
        const float first = k.g * s.lastInput - k.a1 * s.y1 - k.a2 * s.y2;
        y = k.g * s.y1 - k.a1 * last - k.a2 * s.z2;
        s.y2 = s.y1;
        s.y1 = first;
        s.z2 = last;
        s.z1 = y;
        break;
    }
    case Kind::BandPass2:
        y = k.g * (x - s.lastInput) - k.a1 * last - k.a2 * s.y2 + (block ? dsp::kAntiDenormalF : 0.0f);
        s.y2 = last;
        s.y1 = y;
        break;
    }
    s.lastInput = x;
    return y;
}

// The previous output a sample builds on: the low-pass and band-pass keep it in y1, the
// four-pole in its second section's z1.
float lastOutput(const ModulatedFilter& s)
{
    return s.kind == Kind::LowPass4 ? s.z1 : s.y1;
}

// The tick takes the previous output from the output buffer (the high-pass keeps it inside), and
// a recomputation serves from the next sample.
void tick(module_record* record)
{
    ModulatedFilter& s = stateOf(record);
    float* out = module_get_output_buffer(record, 1);
    const Coefficients k = s.k;
    if (two_pole::updateDue(s.countdown))
        update(s, module_get_input_buffer(record, 2)[0], module_get_input_buffer(record, 3)[0]);
    const float last = s.kind == Kind::HighPass2 ? 0.0f : out[0];
    out[0] = filterSample(s, k, module_get_input_buffer(record, 1)[0], last, false);
}

void process(module_record* record, int frames)
{
    ModulatedFilter& s = stateOf(record);
    const float* in = module_get_input_buffer(record, 1);
    const float* modulation1 = module_get_input_buffer(record, 2);
    const float* modulation2 = module_get_input_buffer(record, 3);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        if (two_pole::updateDue(s.countdown))
            update(s, modulation1[i], modulation2[i]);
        out[i] = filterSample(s, s.k, in[i], lastOutput(s), true);
    }
}

void setCutoffHz(ModulatedFilter& s, float hz)
{
    s.cutoff = hz;
    two_pole::glideTo(s.omega, two_pole::limitOmega(hz * dsp::kTwoPiF / s.sampleRate));
}

int setParameter(module_record* record, parameter_event* event)
{
    ModulatedFilter& s = stateOf(record);
    float v = 0.0f;
    if (!parameter_event_midi(event, v))
        return 0;
    v = two_pole::limitMidi(v);
    switch (event->parameter_id) {
    case kCutoff:
        if (isBand(s))  // 16·2π·2^(v·10/127) / fs; the centre field keeps its value
            two_pole::glideTo(s.omega, two_pole::limitOmega(fast_exp2(v * 0.07874016f) * 100.53097f / s.sampleRate));
        else
            setCutoffHz(s, 16.0f * fast_exp2(v * 0.07874016f));
        break;
    case kResonance:
        two_pole::glideTo(s.damping, two_pole::dampingFromMidi(v));
        break;
    case kDepth1:
        s.depth1 = depthFromMidi(v);
        break;
    case kDepth2:
        s.depth2 = depthFromMidi(v) * s.inverter;
        break;
    case kInverter:
        setInverter(s, v != 0.0f);
        break;
    default:
        break;
    }
    return 0;
}

// The band-pass reports without the rounding half the others add.
int getParameter(module_record* record, int id, parameter_event* out)
{
    const ModulatedFilter& s = stateOf(record);
    const double round = isBand(s) ? 0.0 : 0.5;
    double value = 0.0;
    switch (id) {
    case kCutoff:
        value = isBand(s) ? std::log(static_cast<double>(s.omega.target) * s.sampleRate * 0.009947184) * 18.322227 + 0.5
                          : std::log(0.0625 * s.cutoff) * 18.322226 + 0.5;
        break;
    case kResonance:
        value = two_pole::midiFromDamping(s.damping.target) + round;
        break;
    case kDepth1:
        value = midiFromDepth(s.depth1) + round;
        break;
    case kDepth2:
        value = midiFromDepth(s.depth2) + round;
        break;
    case kInverter:
        value = s.inverter < 0.0f ? 1.0 : 0.0;
        break;
    default:
        module_fill_int_event(record, id, 0, out);
        return 1;
    }
    module_fill_int_event(record, id, module_midi_report(value), out);
    return 0;
}

int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    const ModulatedFilter& s = stateOf(record);
    const bool band = isBand(s);
    const ParameterLine lines[] = {
        {" cutoff       ", band ? dsp::kInvTwoPiF * s.omega.target : s.cutoff},
        {" resonance    ", s.damping.target},
        {band ? " mod1         " : " modulation1  ", s.depth1},
        {band ? " mod2         " : " modulation2  ", s.depth2},
        {" inv          ", s.inverter},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

void applyText(void* context, int index, float value)
{
    ModulatedFilter& s = *static_cast<ModulatedFilter*>(context);
    switch (index) {
    case kCutoff:
        if (isBand(s)) {
            s.cutoff = value;
            two_pole::glideTo(s.omega, two_pole::limitOmega(value * dsp::kTwoPiF));
        } else {
            setCutoffHz(s, value);
        }
        break;
    case kResonance:
        two_pole::glideTo(s.damping, two_pole::limitDamping(value));
        break;
    case kDepth1:
        s.depth1 = limitDepth(value);
        break;
    case kDepth2:
        s.depth2 = limitDepth(value);  // sign included, as written
        break;
    case kInverter:
        setInverter(s, value < 0.0f);
        break;
    default:
        break;
    }
}

constexpr effect_parameter_name kNames[] = {
    {"cutoff", kCutoff}, {"resonance", kResonance}, {"modulation1", kDepth1}, {"modulation2", kDepth2}, {"inv", kInverter}};
constexpr effect_parameter_name kBandNames[] = {
    {"cutoff", kCutoff}, {"resonance", kResonance}, {"mod1", kDepth1}, {"mod2", kDepth2}, {"inv", kInverter}};

int readParameters(module_record* record, std::istream& input)
{
    ModulatedFilter& s = stateOf(record);
    effect_read_parameters(input, isBand(s) ? kBandNames : kNames, 5, applyText, &s);
    module_report_parameters(record, {kCutoff, kResonance, kDepth1, kDepth2, kInverter});
    return 0;
}

void setSampleRate(module_record* record, int rate)
{
    if (rate > 0)
        stateOf(record).sampleRate = static_cast<float>(rate);
}

constexpr RecordCallbacks kModulatedFilterCallbacks{.tick = tick, .process = process, .apply_parameter_event = setParameter,
     .write_parameters = writeParameters, .read_parameters = readParameters,
     .get_parameter_event = getParameter, .set_sample_rate = setSampleRate};

module_record* newModulatedFilter(const char* type, const char* line, Kind kind)
{
    filter_init_line init;
    if (!filter_read_init_line(type, line, 2, init))
        return nullptr;
    module_record* record = module_new<ModulatedFilter>(3, 1, type, init.name);
    if (!record)
        return nullptr;
    record_type_install(record, kModulatedFilterCallbacks);
    ModulatedFilter& s = stateOf(record);
    s.kind = kind;
    s.sampleRate = init.sampleRate;
    s.cutoff = init.first;
    s.omega.length = s.damping.length = two_pole::kGlideLength;
    s.omega.jumpTo(two_pole::limitOmega(dsp::kTwoPiF * init.first / init.sampleRate));
    s.damping.jumpTo(two_pole::limitDamping(two_pole::dampingFromInitResonance(init.second)));
    s.k = two_pole::design(s.omega.current, sectionDamping(s), kind == Kind::BandPass2);
    return record;
}

} // namespace

module_record* create_vlowpass2(const char* line)
{
    return newModulatedFilter("vlowpass2", line, Kind::LowPass2);
}

module_record* create_vhighpass2(const char* line)
{
    return newModulatedFilter("vhighpass2", line, Kind::HighPass2);
}

module_record* create_vlowpass4(const char* line)
{
    return newModulatedFilter("vlowpass4", line, Kind::LowPass4);
}

module_record* create_vbandpass2(const char* line)
{
    return newModulatedFilter("vbandpass2", line, Kind::BandPass2);
}
