/*
 * Implements five fixed filter record types: one-pole low-pass and high-pass, a two-pole low-pass,
 * a band-pass made of two identical two-pole sections, and a static two-pole band-pass. Each
 * RecordType table binds per-sample tick, block processing, parameter set and get, text write and
 * read, and sample-rate callbacks over a plain state struct. Each creator goes through newFilter,
 * which parses the init line, makes the record, stores the rate and lets a lambda design the
 * starting coefficients. The one-pole filters redesign at once on every change, while the dynamic
 * two-pole filters glide omega and damping through Resonator on an update countdown. Block
 * processing keeps its filter memory in the state, but tick takes the previous output from the
 * output buffer.
 */
#include "modules/filters/fixed_filters.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/effect_pattern.h"
#include "modules/filters/filter_init.h"
#include "modules/filters/two_pole.h"

#include <cmath>
#include <cstdint>
#include <iterator>

namespace {

using two_pole::Coefficients;

// Parameter ids used by events, by get and by the text name tables.
constexpr int kCutoff = 1;
constexpr int kResonance = 2;
// The text reader matches these names to ids; the one-pole filters know only the cutoff.
constexpr effect_parameter_name kCutoffName[] = {{"cutoff", kCutoff}};
constexpr effect_parameter_name kTwoPoleNames[] = {{"cutoff", kCutoff}, {"resonance", kResonance}};

// --- One-pole filters ---

// Panel value to cutoff of the one-pole filters: 2^(4 + v/13) Hz, in double precision.
float onePoleCutoff(float v)
{
    // 0.0769… is 1/13 and 0.693147… is ln 2, so exp gives 2^(4 + v/13): v = 0 gives 16 Hz, v = 13
    // gives 32 Hz, and v = 127 gives about 14 kHz.
    return static_cast<float>(std::exp((static_cast<double>(v) * 0.07692307692307693 + 4.0) * 0.6931471824645996));
}

// The inverse of onePoleCutoff: the natural log times log2(e) is log2(cutoff), so 32 Hz gives
// 13·(5 − 4) = 13.
std::int32_t onePolePanel(float cutoff)
{
    return module_midi_report(13.0 * (std::log(static_cast<double>(cutoff)) * dsp::kLog2ESixDecimals - 4.0));
}

// State of lowpass1; a and b are recomputed from cutoff and sampleRate by lowPass1Coefficients
// whenever either changes.
struct LowPass1 {
    float sampleRate = 0.0f;
    float cutoff = 0.0f;  // Hz
    float a = 0.0f;
    float b = 0.0f;       // a - 1
    float last = 0.0f;    // block memory: last output
};

// y = a·x + (1 - a)·y_prev; a is limited to 0 .. 1, where the filter is a stable low-pass (a
// cutoff above about fs / 2π passes the input unchanged).
void lowPass1Coefficients(LowPass1& s)
{
    // Example: at 44100 Hz a 1000 Hz cutoff gives a ≈ 0.1425, while 8000 Hz gives 1.14, which is
    // held to 1 so the output follows the input.
    s.a = limit_or_low(dsp::kTwoPiF * s.cutoff / s.sampleRate, 0.0f, 1.0f);
    s.b = s.a - 1.0f;
}

void lowPass1Tick(module_record* record)
{
    LowPass1& s = *module_state_as<LowPass1>(record);
    float* out = module_get_output_buffer(record, 1);
    // With b = a − 1, subtracting b·y adds (1 − a)·y. The previous output is read back from the
    // output buffer itself, so the tick path keeps no memory in the state.
    out[0] = s.a * module_get_input_buffer(record, 1)[0] - s.b * out[0];
}

void lowPass1Process(module_record* record, int frames)
{
    LowPass1& s = *module_state_as<LowPass1>(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    // Block processing starts from the output saved at the end of the previous block and saves its
    // own last output for the next one.
    float y = s.last;
    for (int i = 0; i < frames; ++i) {
        y = s.a * in[i] - s.b * y;
        out[i] = y;
    }
    s.last = y;
}

int lowPass1Set(module_record* record, parameter_event* event)
{
    LowPass1& s = *module_state_as<LowPass1>(record);
    float v = 0.0f;
    // Only cutoff events that carry a panel value change the filter; every other event is ignored
    // and still answers 0.
    if (event->parameter_id == kCutoff && parameter_event_midi(event, v)) {
        s.cutoff = onePoleCutoff(two_pole::limitMidi(v));
        lowPass1Coefficients(s);
    }
    return 0;
}

// Answers 0 for every index; only the cutoff has a value.
int lowPass1Get(module_record* record, int id, parameter_event* out)
{
    const LowPass1& s = *module_state_as<LowPass1>(record);
    module_fill_int_event(record, id, id == kCutoff ? onePolePanel(s.cutoff) : 0, out);
    // Answers 0 for every id, where highPass1Get answers 1 for ids other than the cutoff.
    return 0;
}

int lowPass1Write(module_record* record, std::ostream& output, const char* prefix)
{
    // The cutoff is written in Hz, the unit lowPass1Read stores back unchanged.
    module_write_parameter_line(output, prefix, " cutoff       ", module_state_as<LowPass1>(record)->cutoff);
    return 0;
}

int lowPass1Read(module_record* record, std::istream& input)
{
    LowPass1& s = *module_state_as<LowPass1>(record);
    // The text value is taken as Hz, not as a panel value; the coefficients are designed once,
    // after every line has been read.
    effect_read_parameters(input, kCutoffName, 1, [](void* c, int, float value) { static_cast<LowPass1*>(c)->cutoff = value; }, &s);
    lowPass1Coefficients(s);
    module_report_parameters(record, {kCutoff});
    return 0;
}

// The one-pole filters keep their cutoff in Hz and design their coefficients anew at a new rate.
template <typename State, void (*coefficients)(State&)>
void onePoleRate(module_record* record, int rate)
{
    State& s = *module_state_as<State>(record);
    // A rate of zero or below is ignored and keeps the old rate and coefficients, so the
    // coefficient functions never divide by zero.
    if (rate > 0) {
        s.sampleRate = static_cast<float>(rate);
        coefficients(s);
    }
}

// State of highpass1; g and c follow cutoff and sampleRate through highPass1Coefficients.
struct HighPass1 {
    float sampleRate = 0.0f;
    float cutoff = 0.0f;  // Hz
    float g = 0.0f;       // 1 / (w + 1)
    float c = 0.0f;       // w - 1
    // The previous input, needed for the difference x − x_prev that puts the filter's zero at DC.
    float lastInput = 0.0f;
    float last = 0.0f;    // block memory: last output
};

// w = π·fc/fs, limited to 0 .. π/2 (a cutoff up to half the sample rate): the pole (1 - w)/(1 + w)
// stays inside the unit circle.
void highPass1Coefficients(HighPass1& s)
{
    // Example: at 48000 Hz a 480 Hz cutoff gives w = π·0.01 ≈ 0.0314, so g ≈ 0.9695, c ≈ −0.9686
    // and the pole sits at about 0.939.
    const float w = limit_or_low(dsp::kTwoPiF * s.cutoff / s.sampleRate * 0.5f, 0.0f, dsp::kHalfPiF);
    s.g = 1.0f / (w + 1.0f);
    s.c = w - 1.0f;
}

void highPass1Tick(module_record* record)
{
    HighPass1& s = *module_state_as<HighPass1>(record);
    const float x = module_get_input_buffer(record, 1)[0];
    float* out = module_get_output_buffer(record, 1);
    // As in lowPass1Tick, the previous output comes from the output buffer, while the previous
    // input is kept in the state.
    out[0] = (x - s.lastInput - s.c * out[0]) * s.g;
    s.lastInput = x;
}

void highPass1Process(module_record* record, int frames)
{
    HighPass1& s = *module_state_as<HighPass1>(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    float y = s.last;
    float previous = s.lastInput;
    for (int i = 0; i < frames; ++i) {
        const float x = in[i];
        // Written out, y = g·(x − x_prev) + g·(1 − w)·y_prev.
        y = (x - previous - s.c * y) * s.g;
        previous = x;
        out[i] = y;
    }
    s.last = y;
    s.lastInput = previous;
}

// Events of other kinds than the panel values set the lowest cutoff.
int highPass1Set(module_record* record, parameter_event* event)
{
    HighPass1& s = *module_state_as<HighPass1>(record);
    if (event->parameter_id != kCutoff)
        return 0;
    float v = 0.0f;
    // Unlike lowPass1Set, a cutoff event without a panel value still redesigns the filter, from v
    // = 0.
    if (!parameter_event_midi(event, v))
        v = 0.0f;
    s.cutoff = onePoleCutoff(two_pole::limitMidi(v));
    highPass1Coefficients(s);
    return 0;
}

int highPass1Get(module_record* record, int id, parameter_event* out)
{
    const HighPass1& s = *module_state_as<HighPass1>(record);
    module_fill_int_event(record, id, id == kCutoff ? onePolePanel(s.cutoff) : 0, out);
    // Unknown ids are filled with 0 and answer 1.
    return id == kCutoff ? 0 : 1;
}

int highPass1Write(module_record* record, std::ostream& output, const char* prefix)
{
    module_write_parameter_line(output, prefix, "cutoff     ", module_state_as<HighPass1>(record)->cutoff);
    return 0;
}

int highPass1Read(module_record* record, std::istream& input)
{
    HighPass1& s = *module_state_as<HighPass1>(record);
    // Here the coefficients follow each value as it is read, instead of once after the whole text.
    effect_read_parameters(
        input, kCutoffName, 1,
        [](void* c, int, float value) {
            auto& state = *static_cast<HighPass1*>(c);
            state.cutoff = value;
            highPass1Coefficients(state);
        },
        &s);
    module_report_parameters(record, {kCutoff});
    return 0;
}

// --- Two-pole filters ---

// The resonator of lowpass2 and bandpass2: its glides, coefficients and update countdown.
struct Resonator {
    // Glides toward a target: omega in radians per sample and the damping, both stepped only on
    // update samples.
    LinearRamp omega;
    LinearRamp damping;
    // The coefficients in use; only start and update write them.
    Coefficients k;
    std::int32_t countdown = two_pole::kUpdateRestart;

    void start(float omegaValue, float d, bool bandPass)
    {
        // jumpTo sets both glides straight to their values, so the first coefficients already
        // match the init line and there is no glide from zero.
        omega.length = damping.length = two_pole::kGlideLength;
        omega.jumpTo(two_pole::limitOmega(omegaValue));
        damping.jumpTo(two_pole::limitDamping(d));
        k = two_pole::design(omega.current, damping.current, bandPass);
    }

    // One sample's countdown; on an update sample the glides step and, when one moved, the
    // coefficients follow (band-pass: at most 0.9·π). True when the coefficients changed.
    bool update(bool bandPass)
    {
        // Between update samples the glides stay still and the coefficients are kept.
        if (!two_pole::updateDue(countdown))
            return false;
        // Bitwise | makes both glides step on every update sample; with || the damping would not
        // step whenever omega moved.
        const bool moved = two_pole::stepGlide(omega) | two_pole::stepGlide(damping);
        if (!moved)
            return false;
        const float w = bandPass && omega.current > dsp::kHighestOmegaF ? dsp::kHighestOmegaF : omega.current;
        k = two_pole::design(w, damping.current, bandPass);
        return true;
    }
};

// State of lowpass2: cutoff in Hz for get and write, and the resonator that turns it into
// coefficients.
struct LowPass2 {
    float sampleRate = 0.0f;
    float cutoff = 0.0f;  // Hz
    Resonator r;
    // The low-pass feeds the previous input rather than the current one: y = g·x[n−1] − a1·y1 −
    // a2·y2.
    float lastInput = 0.0f;
    float y1 = 0.0f;      // block memory: last output
    float y2 = 0.0f;
};

struct BandPass2 {
    float sampleRate = 0.0f;
    float centre = 0.0f;  // Hz at creation; cycles per sample after a text load
    Resonator r;
    // y1 and y2 are the first section's last two outputs; the second section's memory is used only
    // by block processing.
    float y1 = 0.0f, y2 = 0.0f;                  // first section
    float second1 = 0.0f, second2 = 0.0f;        // second section (block only)
    float lastInput = 0.0f;
};

void lowPass2Tick(module_record* record)
{
    LowPass2& s = *module_state_as<LowPass2>(record);
    const float x = module_get_input_buffer(record, 1)[0];
    float* out = module_get_output_buffer(record, 1);
    const Coefficients k = s.r.k;  // a recomputation serves from the next sample
    // The coefficients are copied before update, so this sample is computed with the old ones.
    s.r.update(false);
    const float y1 = out[0];
    // Tick takes y1 from the output buffer and leaves the state's y1 alone, so it keeps only y2
    // and the last input.
    out[0] = k.g * s.lastInput - k.a1 * y1 - k.a2 * s.y2;
    s.lastInput = x;
    s.y2 = y1;
}

void lowPass2Process(module_record* record, int frames)
{
    LowPass2& s = *module_state_as<LowPass2>(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        s.r.update(false);
        // Block processing uses the coefficients updated on this same sample, unlike the tick
        // path.
        const float y = s.r.k.g * s.lastInput - s.r.k.a1 * s.y1 - s.r.k.a2 * s.y2;
        s.lastInput = in[i];
        s.y2 = s.y1;
        s.y1 = y;
        out[i] = y;
    }
}

// Two-pole cutoff: 16·2^(v·10/127) Hz.
float twoPoleCutoff(float v)
{
    // 0.07874016 is 10/127: v = 0 gives 16 Hz, v = 63.5 gives 512 Hz and v = 127 gives 16384 Hz.
    return 16.0f * fast_exp2(two_pole::limitMidi(v) * 0.07874016f);
}

int lowPass2Set(module_record* record, parameter_event* event)
{
    LowPass2& s = *module_state_as<LowPass2>(record);
    float v = 0.0f;
    // Events without a panel value are ignored for both parameters.
    if (!parameter_event_midi(event, v))
        return 0;
    if (event->parameter_id == kCutoff) {
        s.cutoff = twoPoleCutoff(v);
        // The cutoff in Hz becomes omega = 2π·fc/fs; the resonator glides to it rather than
        // jumping.
        two_pole::glideTo(s.r.omega, two_pole::limitOmega(s.cutoff * dsp::kTwoPiF / s.sampleRate));
    } else if (event->parameter_id == kResonance) {
        two_pole::glideTo(s.r.damping, two_pole::dampingFromMidi(two_pole::limitMidi(v)));
    }
    return 0;
}

int lowPass2Get(module_record* record, int id, parameter_event* out)
{
    const LowPass2& s = *module_state_as<LowPass2>(record);
    // 0.0625 is 1/16 and 18.322226 is 127/(10·ln 2), the inverse of twoPoleCutoff: 512 Hz gives ln
    // 32·18.32 ≈ 63.5. The resonance is reported from the damping target, not the gliding value.
    if (id == kCutoff)
        module_fill_int_event(record, id, module_midi_report(std::log(0.0625 * s.cutoff) * 18.322226 + 0.5), out);
    else if (id == kResonance)
        module_fill_int_event(record, id, module_midi_report(two_pole::midiFromDamping(s.r.damping.target) + 0.5), out);
    else {
        module_fill_int_event(record, id, 0, out);
        return 1;
    }
    return 0;
}

int lowPass2Write(module_record* record, std::ostream& output, const char* prefix)
{
    const LowPass2& s = *module_state_as<LowPass2>(record);
    // The cutoff in Hz and the damping target are written as they are, not as panel values.
    const ParameterLine lines[] = {{" cutoff       ", s.cutoff}, {" resonance    ", s.r.damping.target}};
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

int lowPass2Read(module_record* record, std::istream& input)
{
    LowPass2& s = *module_state_as<LowPass2>(record);
    effect_read_parameters(
        input, kTwoPoleNames, 2,
        [](void* c, int index, float value) {
            auto& state = *static_cast<LowPass2*>(c);
            if (index == kCutoff) {
                state.cutoff = value;
                // The text cutoff is in Hz and becomes omega with the current rate; the damping is
                // taken as a raw value and only limited.
                two_pole::glideTo(state.r.omega, two_pole::limitOmega(value * dsp::kTwoPiF / state.sampleRate));
            } else {
                two_pole::glideTo(state.r.damping, two_pole::limitDamping(value));
            }
        },
        &s);
    module_report_parameters(record, {kCutoff, kResonance});
    return 0;
}

// The two-pole filters keep their frequency until the next cutoff change.
template <typename State>
void storeRate(module_record* record, int rate)
{
    // Omega stays in radians per sample, so after a rate change the sounding cutoff in Hz moves by
    // the ratio of the rates until the next cutoff event or text load.
    if (rate > 0)
        module_state_as<State>(record)->sampleRate = static_cast<float>(rate);
}

void bandPass2Tick(module_record* record)
{
    BandPass2& s = *module_state_as<BandPass2>(record);
    const float x = module_get_input_buffer(record, 1)[0];
    float* out = module_get_output_buffer(record, 1);
    // Copied before update, as in lowPass2Tick.
    const Coefficients k = s.r.k;
    s.r.update(true);
    const float y1 = out[0];
    // The band-pass numerator g·(x − x_prev) uses the current input and cancels DC.
    out[0] = k.g * (x - s.lastInput) - k.a1 * y1 - k.a2 * s.y2;
    s.lastInput = x;
    s.y2 = y1;
}

// Two band-pass sections in series: a fourth-order band-pass.
void bandPass2Process(module_record* record, int frames)
{
    BandPass2& s = *module_state_as<BandPass2>(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        s.r.update(true);
        const Coefficients& k = s.r.k;
        const float x = in[i];
        // kAntiDenormalF is added to each section's output so the recursion's memory never decays
        // into denormal numbers.
        const float first = k.g * (x - s.lastInput) - k.a1 * s.y1 - k.a2 * s.y2 + dsp::kAntiDenormalF;
        // The second section is fed the first section's difference first − y1, where y1 is still
        // the previous first output because the state shifts only afterwards.
        const float second =
            k.g * (first - s.y1) - k.a1 * s.second1 - k.a2 * s.second2 + dsp::kAntiDenormalF;
        // Both sections' memories shift after both outputs are computed; reversing this order
        // would feed the second section the wrong difference.
        s.lastInput = x;
        s.y2 = s.y1;
        s.y1 = first;
        s.second2 = s.second1;
        s.second1 = second;
        out[i] = second;
    }
}

int bandPass2Set(module_record* record, parameter_event* event)
{
    BandPass2& s = *module_state_as<BandPass2>(record);
    float v = 0.0f;
    if (!parameter_event_midi(event, v))
        return 0;
    if (event->parameter_id == kCutoff) {
        // 16·2π·2^(v·10/127) / fs
        const float omega = fast_exp2(two_pole::limitMidi(v) * 0.07874016f) * 100.53097f / s.sampleRate;
        two_pole::glideTo(s.r.omega, two_pole::limitOmega(omega));
    } else if (event->parameter_id == kResonance) {
        two_pole::glideTo(s.r.damping, two_pole::dampingFromMidi(two_pole::limitMidi(v)));
    }
    return 0;
}

// The panel value of a band-pass centre ω (1/32π = 0.009947184).
std::int32_t bandPanel(float omega, float sampleRate)
{
    // omega·fs/(2π) is the centre in Hz and dividing by 16 gives the factor 1/(32π); the log is
    // then scaled by 127/(10·ln 2), as in lowPass2Get.
    return module_midi_report(std::log(static_cast<double>(omega) * sampleRate * 0.009947184) * 18.322227 + 0.5);
}

int bandPass2Get(module_record* record, int id, parameter_event* out)
{
    const BandPass2& s = *module_state_as<BandPass2>(record);
    if (id == kCutoff)
        module_fill_int_event(record, id, bandPanel(s.r.omega.target, s.sampleRate), out);
    else if (id == kResonance)
        module_fill_int_event(record, id, module_midi_report(two_pole::midiFromDamping(s.r.damping.target)), out);
    else {
        module_fill_int_event(record, id, 0, out);
        return 1;
    }
    return 0;
}

// The centre is written in cycles per sample.
int bandPass2Write(module_record* record, std::ostream& output, const char* prefix)
{
    const BandPass2& s = *module_state_as<BandPass2>(record);
    // kInvTwoPiF·omega is cycles per sample; bandPass2Read multiplies only by 2π, so the text
    // holds a value that does not depend on the sample rate.
    const ParameterLine lines[] = {{" cutoff       ", dsp::kInvTwoPiF * s.r.omega.target},
                                   {" resonance    ", s.r.damping.target}};
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

int bandPass2Read(module_record* record, std::istream& input)
{
    BandPass2& s = *module_state_as<BandPass2>(record);
    effect_read_parameters(
        input, kTwoPoleNames, 2,
        [](void* c, int index, float value) {
            auto& state = *static_cast<BandPass2*>(c);
            if (index == kCutoff) {
                state.centre = value;
                // No division by the sample rate here, unlike lowPass2Read, because the text holds
                // cycles per sample.
                two_pole::glideTo(state.r.omega, two_pole::limitOmega(value * dsp::kTwoPiF));
            } else {
                two_pole::glideTo(state.r.damping, two_pole::limitDamping(value));
            }
        },
        &s);
    module_report_parameters(record, {kCutoff, kResonance});
    return 0;
}

// State of sbandpass2: omega, damping and coefficients are set once by the creator and no event
// changes them.
struct StaticBandPass2 {
    float sampleRate = 0.0f;
    float centre = 0.0f;  // Hz
    float omega = 0.0f;
    float damping = 0.0f;
    Coefficients k;
    float y1 = 0.0f;      // block memory: last output
    float y2 = 0.0f;
    float lastInput = 0.0f;
};

void staticBandTick(module_record* record)
{
    StaticBandPass2& s = *module_state_as<StaticBandPass2>(record);
    const float x = module_get_input_buffer(record, 1)[0];
    float* out = module_get_output_buffer(record, 1);
    const float y1 = out[0];
    out[0] = s.k.g * (x - s.lastInput) - s.k.a1 * y1 - s.k.a2 * s.y2;
    s.lastInput = x;
    s.y2 = y1;
}

void staticBandProcess(module_record* record, int frames)
{
    StaticBandPass2& s = *module_state_as<StaticBandPass2>(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        const float x = in[i];
        // The same band-pass section as bandPass2Process's first stage, with fixed coefficients
        // and no update countdown.
        const float y = s.k.g * (x - s.lastInput) - s.k.a1 * s.y1 - s.k.a2 * s.y2 + dsp::kAntiDenormalF;
        s.lastInput = x;
        s.y2 = s.y1;
        s.y1 = y;
        out[i] = y;
    }
}

// Reports the fixed creation values, in the same panel units as bandPass2Get.
int staticBandGet(module_record* record, int id, parameter_event* out)
{
    const StaticBandPass2& s = *module_state_as<StaticBandPass2>(record);
    if (id == kCutoff)
        module_fill_int_event(record, id, bandPanel(s.omega, s.sampleRate), out);
    else if (id == kResonance)
        module_fill_int_event(record, id, module_midi_report(two_pole::midiFromDamping(s.damping)), out);
    else {
        module_fill_int_event(record, id, 0, out);
        return 1;
    }
    return 0;
}


// The one-pole types redesign their coefficients on a rate change; the two-pole types below only
// store the new rate.
constexpr RecordType kLowPass1Type{lowpass1::kTypeId, 1, 1,
    {.tick = lowPass1Tick, .process = lowPass1Process, .apply_parameter_event = lowPass1Set,
     .write_parameters = lowPass1Write, .read_parameters = lowPass1Read,
     .get_parameter_event = lowPass1Get, .set_sample_rate = onePoleRate<LowPass1, lowPass1Coefficients>}};

constexpr RecordType kHighPass1Type{highpass1::kTypeId, 1, 1,
    {.tick = highPass1Tick, .process = highPass1Process, .apply_parameter_event = highPass1Set,
     .write_parameters = highPass1Write, .read_parameters = highPass1Read,
     .get_parameter_event = highPass1Get, .set_sample_rate = onePoleRate<HighPass1, highPass1Coefficients>}};

constexpr RecordType kLowPass2Type{lowpass2::kTypeId, 1, 1,
    {.tick = lowPass2Tick, .process = lowPass2Process, .apply_parameter_event = lowPass2Set,
     .write_parameters = lowPass2Write, .read_parameters = lowPass2Read,
     .get_parameter_event = lowPass2Get, .set_sample_rate = storeRate<LowPass2>}};

constexpr RecordType kBandPass2Type{bandpass2::kTypeId, 1, 1,
    {.tick = bandPass2Tick, .process = bandPass2Process, .apply_parameter_event = bandPass2Set,
     .write_parameters = bandPass2Write, .read_parameters = bandPass2Read,
     .get_parameter_event = bandPass2Get, .set_sample_rate = storeRate<BandPass2>}};

// The static band-pass ignores parameter events and has no write or read callbacks, so its
// settings come from the init line alone.
constexpr RecordType kStaticBandPass2Type{sbandpass2::kTypeId, 1, 1,
    {.tick = staticBandTick, .process = staticBandProcess,
     .apply_parameter_event = module_ignore_parameter_event, .get_parameter_event = staticBandGet,
     .set_sample_rate = storeRate<StaticBandPass2>}};

// Reads the init line with `numbers` values after the block size, makes the record of the type with
// its rate and hands the state and the line to `setUp`; null when the line is refused or memory is
// exhausted.
template <typename State, typename SetUp>
module_record* newFilter(const RecordType& type, const char* line, int numbers, SetUp setUp)
{
    filter_init_line init;
    // A refused line has already left its reason in the engine message; no record is made.
    if (!filter_read_init_line(type.typeId, line, numbers, init))
        return nullptr;
    module_record* record = record_type_make<State>(type, init.name);
    if (!record)
        return nullptr;
    State& s = *module_state_as<State>(record);
    // The rate is stored before setUp runs, because the coefficient functions that setUp calls
    // divide by s.sampleRate.
    s.sampleRate = init.sampleRate;
    setUp(s, init);
    return record;
}

} // namespace

module_record* create_lowpass1(const char* line)
{
    return newFilter<LowPass1>(kLowPass1Type, line, 1, [](LowPass1& s, const filter_init_line& init) {
        // The init number is the cutoff in Hz, used without the panel mapping.
        s.cutoff = init.first;
        lowPass1Coefficients(s);
    });
}

module_record* create_highpass1(const char* line)
{
    return newFilter<HighPass1>(kHighPass1Type, line, 1, [](HighPass1& s, const filter_init_line& init) {
        s.cutoff = init.first;
        highPass1Coefficients(s);
    });
}

module_record* create_lowpass2(const char* line)
{
    return newFilter<LowPass2>(kLowPass2Type, line, 2, [](LowPass2& s, const filter_init_line& init) {
        s.cutoff = init.first;
        // The init frequency becomes omega with the init rate, and the init resonance is converted
        // by dampingFromInitResonance, not taken as a raw damping.
        s.r.start(dsp::kTwoPiF * init.first / init.sampleRate, two_pole::dampingFromInitResonance(init.second), false);
    });
}

module_record* create_bandpass2(const char* line)
{
    return newFilter<BandPass2>(kBandPass2Type, line, 2, [](BandPass2& s, const filter_init_line& init) {
        s.centre = init.first;
        s.r.start(dsp::kTwoPiF * init.first / init.sampleRate, two_pole::dampingFromInitResonance(init.second), true);
    });
}

module_record* create_sbandpass2(const char* line)
{
    return newFilter<StaticBandPass2>(kStaticBandPass2Type, line, 2,
                                      [](StaticBandPass2& s, const filter_init_line& init) {
                                          s.centre = init.first;
                                          // Designed once, from the limited omega and damping;
                                          // nothing recomputes these later.
                                          s.omega = two_pole::limitOmega(dsp::kTwoPiF * init.first / init.sampleRate);
                                          s.damping = two_pole::limitDamping(init.second);
                                          s.k = two_pole::design(s.omega, s.damping, true);
                                      });
}
