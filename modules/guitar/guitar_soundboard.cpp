/*
 * Models a guitar body driven by one input signal. Four delay lines share one read index. Each
 * line's output passes through its loop filter, and a feedback matrix mixes the four outputs back
 * into the lines together with the input. A weighted sum of what is written goes through a
 * high-pass, two resonators fed straight from the input add the body modes, and the sum of inputs
 * 2 to 8 is subtracted. fullUpdate sets the line lengths from the edition's delay times and the
 * size, clears every line and filter state and designs all filters, while decay and tone changes
 * re-run only loopFilters or bodyFilters and keep the lines' contents.
 */
#include "modules/guitar/guitar_soundboard.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/prewarp.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "modules/guitar/string_common.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "platform/text.h"

#include <cmath>
#include <cstring>

namespace {

using namespace guitar;
using namespace guitar_soundboard;

// A power of two, so the mask wraps indices; a line delays by its full length only while that
// length stays below 1024.
constexpr std::int32_t kLineLength = 1024;
constexpr std::int32_t kLineMask = kLineLength - 1;
// The body amplitudes are unbounded parameters; the model holds them to +-40 dB so that the body
// gain stays finite at any sample rate.
constexpr float kLargestBodyAmplitude = 100.0f;

// Constant data of one edition: delay times in seconds, a 4×4 feedback matrix applied to the
// loop-filter outputs, per-line input gains and output weights, the upper end of plate_tone's
// range and the default of body amplitude 2.
struct Edition {
    float delayTimes[4];
    float matrix[4][4];
    float inputGains[4];
    float outputWeights[4];
    float plateToneMax;
    float bodyAmp2;
};

// Edition 0 has an identity matrix, so its four lines are separate feedback loops; edition 1 feeds
// every line into all four.
constexpr Edition kEditions[2] = {
    {{0.0027460316f, 0.0031995466f, 0.004287982f, 0.0049455785f},
     {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
     {1, 1, 1, 1},
     {0.25f, 0.25f, 0.25f, 0.25f},
     0.8f,
     0.7498942f},
    {{0.0020204082f, 0.002201814f, 0.0025646258f, 0.0028820862f},
     {{-0.2709481f, 0.8509021f, -0.4233482f, -0.1527386f},
      {-0.274498f, 0.2480485f, 0.8269819f, -0.4233482f},
      {-0.4429248f, 0.1351117f, 0.2480485f, 0.8509021f},
      {-0.809355f, -0.4429248f, -0.274498f, -0.2709481f}},
     {0.8989268f, 1.64716f, 0.2173119f, 0.6569393f},
     {0.2198423f, 0.4136011f, 0.05511278f, 0.1660305f},
     0.2f,
     1.0f},
};

// The size scale divides the delay times and multiplies the body centres and the high-pass corner,
// so a larger size gives shorter lines and higher resonances.
constexpr float kSizeScales[5] = {0.8f, 0.9f, 1.0f, 1.05f, 1.1f};

// An index outside 0 to 4 falls back to 1.0, the Medium scale.
float sizeScale(int index)
{
    return index >= 0 && index <= 4 ? kSizeScales[index] : 1.0f;
}

// Third-order direct-form-II filter with numerator b[0..3] and denominator 1 + a[1]z⁻¹ + a[2]z⁻² +
// a[3]z⁻³; soundboard_process runs it and shifts s1 to s3.
struct LoopFilter {
    float b[4] = {};
    float a[4] = {};  // a[0] unused
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
};

struct Biquad {
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;

    float run(float x)
    {
        // The anti-denormal constant added to each input keeps the recursion from decaying into
        // denormal values.
        const float v = dsp::kAntiDenormalF + x - a1 * s1 - a2 * s2;
        const float y = b0 * v + b1 * s1 + b2 * s2;
        s2 = s1;
        s1 = v;
        return y;
    }
};

struct Soundboard {
    int edition = 0;
    Linear decayOffset;
    EnumParameter size;
    Exponential bodyDecay;
    Exponential bodyTone;  // not listed: stays at its default
    Exponential plateDecay;
    Exponential plateTone;
    DirectParameter bodyAmp1;
    DirectParameter bodyAmp2;

    float sampleRate = 0.0f;
    std::int32_t sizeIndex = 2;
    float scale = 1.0f;
    float bodyDecayEffective = 0.0f;
    float plateDecayEffective = 0.0f;
    float lines[4][kLineLength] = {};
    // read is one index shared by all lines. Each write[k] starts length[k] ahead of it and both
    // step once per sample, so line k delays by length[k] samples.
    std::int32_t read = 0;
    std::int32_t write[4] = {};
    std::int32_t length[4] = {};
    LoopFilter loop[4];
    Biquad highPass;
    Biquad body[2];
};

Soundboard& stateOf(module_record* record)
{
    return *module_state_as<Soundboard>(record);
}

const Edition& editionOf(const Soundboard& s)
{
    return kEditions[s.edition];
}

std::int32_t lengthOf(const Edition& e, int k, float scale, float sampleRate)
{
    // Floors seconds × rate / scale: 0.0027460316 s at 44100 Hz gives 121 samples at Medium and
    // 151 at Extra Small (0.8).
    return platform::saturatingCast<std::int32_t>(std::floor(e.delayTimes[k] * sampleRate / scale));
}

// tan(π·f / rate), the prewarped corner of one of the plate's shelving sections; a corner at or
// above half the rate (10 kHz below a rate of 20 kHz) is held at 0.45 of the rate.
float cornerTangent(float frequency, float rate)
{
    return dsp::heldPrewarpTangent(dsp::kPiF * frequency / rate);
}

void loopFilters(Soundboard& s)
{
    // Both editions give each loop a DC gain of g = exp(−N·decay/rate), so a line of N samples
    // loses decay·N/rate nepers per pass and all lines decay alike per second. For example, N 121,
    // decay 30 and rate 44100 give g ≈ 0.921. The effective decay, with the offset applied, is
    // kept for writing and for folding the offset in.
    const float fs = s.sampleRate;
    const float xp = offset_parameter_value(s.plateDecay, s.decayOffset.value());
    s.plateDecayEffective = xp;
    const float tone = limited(s.plateTone);
    // Edition 0 uses a one-pole low-pass b0/(1 + a1z⁻¹) with its pole at 1/(1 + kappa), and its DC
    // gain works out to g. A larger plate tone makes kappa smaller and the pole nearer 1, which
    // darkens the loop.
    if (s.edition == 0) {
        const float kappa = 1884.9541f / (tone * fs);
        for (int k = 0; k < 4; ++k) {
            LoopFilter& f = s.loop[k];
            const float g = std::exp(-static_cast<float>(s.length[k]) * xp / fs);
            f.b[0] = g * kappa / (1.0f + kappa);
            f.a[1] = -1.0f / (1.0f + kappa);
            f.b[1] = f.b[2] = f.b[3] = f.a[2] = f.a[3] = 0.0f;
        }
        return;
    }
    // Edition 1 chains three first-order shelving sections with corners at 200 Hz, 2 kHz and 10
    // kHz. Each section (e0 + e1z⁻¹)/(1 + pz⁻¹) has gain 1 at DC and ks² at the Nyquist frequency,
    // so g alone sets the low-frequency decay and the tone adds the high-frequency loss.
    const float T[3] = {cornerTangent(200.0f, fs), cornerTangent(2000.0f, fs), cornerTangent(10000.0f, fs)};
    for (int k = 0; k < 4; ++k) {
        const float N = static_cast<float>(s.length[k]);
        const float g = std::exp(-N * xp / fs);
        const float k1 = std::exp(-N * tone * 200.0f / fs);
        const float k2 = std::exp(-N * tone * 2000.0f / fs) / (k1 * k1);
        const float k3 = std::exp(-N * tone * 10000.0f / fs) / (k1 * k1 * k2 * k2);
        const float ks[3] = {k1, k2, k3};
        float e0[3], e1[3], p[3];
        for (int i = 0; i < 3; ++i) {
            const float d = 1.0f + ks[i] * T[i];
            e0[i] = ks[i] * (ks[i] + T[i]) / d;
            e1[i] = ks[i] * (T[i] - ks[i]) / d;
            p[i] = (ks[i] * T[i] - 1.0f) / d;
        }
        LoopFilter& f = s.loop[k];
        // The b terms are the expanded product of the three numerators scaled by g, and the a
        // terms the expanded product of the three denominators.
        f.b[0] = g * e0[0] * e0[1] * e0[2];
        f.b[1] = g * (e1[0] * e0[1] * e0[2] + e0[0] * e1[1] * e0[2] + e0[0] * e0[1] * e1[2]);
        f.b[2] = g * (e0[0] * e1[1] * e1[2] + e1[0] * e0[1] * e1[2] + e1[0] * e1[1] * e0[2]);
        f.b[3] = g * e1[0] * e1[1] * e1[2];
        f.a[1] = p[0] + p[1] + p[2];
        f.a[2] = p[0] * p[1] + p[0] * p[2] + p[1] * p[2];
        f.a[3] = p[0] * p[1] * p[2];
    }
}

void bodyFilters(Soundboard& s)
{
    // Designs two resonators, each b0(1 − z⁻²) over a pole pair at w = omega/rate radians per
    // sample. The damping sigma is the body decay plus a term from body tone and size. Peak height
    // scales with amplitude·rate/(2N), where N is the first line's length, held at 1 when not
    // positive so nothing divides by zero.
    const float fs = s.sampleRate;
    const float xb = offset_parameter_value(s.bodyDecay, s.decayOffset.value());
    s.bodyDecayEffective = xb;
    const float N = static_cast<float>(s.length[0] > 0 ? s.length[0] : 1);
    const float tau = limited(s.bodyTone);
    const float c = s.scale;
    const float sigma[2] = {xb + 187.0f * tau * c, xb + 97.0f * tau * c};
    const float centre[2] = {1174.9557f * c, 609.469f * c};
    const float amplitude[2] = {limit_or_low(s.bodyAmp1.value, -kLargestBodyAmplitude, kLargestBodyAmplitude),
                                limit_or_low(s.bodyAmp2.value, -kLargestBodyAmplitude, kLargestBodyAmplitude)};
    for (int i = 0; i < 2; ++i) {
        const float omega = std::sqrt(sigma[i] * sigma[i] + centre[i] * centre[i]);
        const float w = omega / fs;
        const float alpha = sigma[i] * std::sin(w) / omega;
        const float h = 0.8f * amplitude[i] * fs / (2.0f * N);
        Biquad& f = s.body[i];
        f.b0 = h * std::sin(w) / (2.0f * omega * (1.0f + alpha));
        f.b1 = 0.0f;
        f.b2 = -f.b0;
        f.a1 = -2.0f * std::cos(w) / (1.0f + alpha);
        f.a2 = (1.0f - alpha) / (1.0f + alpha);
    }
}

void fullUpdate(Soundboard& s)
{
    // Runs at creation, reset, load and on a change of size index. Lengths are set first because
    // loopFilters and bodyFilters read them.
    const Edition& e = editionOf(s);
    s.sizeIndex = getValueAsInt(s.size);
    s.scale = sizeScale(s.sizeIndex);
    s.read = 0;
    for (int k = 0; k < 4; ++k) {
        s.length[k] = lengthOf(e, k, s.scale, s.sampleRate);
        // Each write index starts length samples ahead of read 0.
        s.write[k] = s.length[k] & kLineMask;
    }
    std::memset(s.lines, 0, sizeof s.lines);
    loopFilters(s);
    for (LoopFilter& f : s.loop)
        f.s1 = f.s2 = f.s3 = 0.0f;
    // Second-order high-pass on the plate sum with damping term 1.4·sin(w); its corner rises with
    // the size scale.
    const float w = 1256.6371f * s.scale / s.sampleRate;
    const float beta = 1.4f * std::sin(w);
    Biquad& hp = s.highPass;
    hp.b0 = hp.b2 = (1.0f + std::cos(w)) / (2.0f * (1.0f + beta));
    hp.b1 = -2.0f * hp.b0;
    hp.a1 = -2.0f * std::cos(w) / (1.0f + beta);
    hp.a2 = (1.0f - beta) / (1.0f + beta);
    hp.s1 = hp.s2 = 0.0f;
    bodyFilters(s);
    for (Biquad& f : s.body)
        f.s1 = f.s2 = 0.0f;
}

// Audio thread; real-time safe.
void soundboard_process(module_record* record, int n)
{
    Soundboard& s = stateOf(record);
    // All eight inputs and the output must be present; otherwise the block is left untouched.
    const float* in[8];
    for (int k = 0; k < 8; ++k)
        if (!(in[k] = module_get_input_buffer(record, k + 1)))
            return;
    float* out = module_get_output_buffer(record, 1);
    if (!out)
        return;
    const Edition& e = editionOf(s);
    for (int i = 0; i < n; ++i) {
        const float x = in[0][i];
        // Read advances together with every write, so the gap to each write index stays length[k].
        s.read = (s.read + 1) & kLineMask;
        float y[4];
        for (int k = 0; k < 4; ++k) {
            LoopFilter& f = s.loop[k];
            const float v = dsp::kAntiDenormalF + s.lines[k][s.read] - f.a[1] * f.s1 - f.a[2] * f.s2 - f.a[3] * f.s3;
            y[k] = f.b[0] * v + f.b[1] * f.s1 + f.b[2] * f.s2 + f.b[3] * f.s3;
            f.s3 = f.s2;
            f.s2 = f.s1;
            f.s1 = v;
        }
        float toHighPass = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const float* row = e.matrix[k];
            // Each line takes its matrix row of loop-filter outputs plus its input gain times x.
            const float u = row[0] * y[0] + row[1] * y[1] + row[2] * y[2] + row[3] * y[3] + e.inputGains[k] * x;
            s.write[k] = (s.write[k] + 1) & kLineMask;
            s.lines[k][s.write[k]] = u;
            // Edition 0 adds half the direct input per line: with weights 0.25 and gains 1, the
            // high-pass gets the mean of the four writes plus 0.5·x.
            toHighPass += s.edition == 0 ? e.outputWeights[k] * (u + 0.5f * e.inputGains[k] * x)
                                         : e.outputWeights[k] * u;
        }
        const float a = s.highPass.run(toHighPass);
        const float p1 = s.body[0].run(x);
        const float p2 = s.body[1].run(x);
        const float compensation = in[1][i] + in[2][i] + in[3][i] + in[4][i] + in[5][i] + in[6][i] + in[7][i];
        // out = (4·(p1 + p2) + high-passed plate − compensation) / 8.
        out[i] = 0.125f * (4.0f * (p1 + p2) + a - compensation);
    }
}

void reportParameters(module_record* record)
{
    module_report_parameters(record, {kDecayOffsetId, kBodyDecayId, kPlateDecayId, kPlateToneId, kSoundboardSizeId});
}

// Audio thread (events between blocks); real-time safe except a size change, which clears the
// lines (no allocation).
int soundboard_set_parameter(module_record* record, parameter_event* event)
{
    Soundboard& s = stateOf(record);
    if (!event)
        return 0;
    // Value events are used only for the two body amplitudes, which redesign the body filters; any
    // other value event is ignored.
    if (event->kind == kParameterEventValue) {
        DirectParameter* amp = event->parameter_id == kBodyAmp1Id ? &s.bodyAmp1
                             : event->parameter_id == kBodyAmp2Id ? &s.bodyAmp2
                                                           : nullptr;
        if (amp) {
            amp->setValue(event->value);
            bodyFilters(s);
        }
        return 0;
    }
    float p = 0.0f;
    if (!parameter_event_midi(event, p))
        return 0;
    const std::int32_t knob = platform::saturatingCast<std::int32_t>(p);
    // The knob is clamped to ±1000 before inversion: knob 100 gives 27, and knob 5000 gives 127 −
    // 1000 = −873. Size takes the knob as it is.
    const std::int32_t against = 127 - (knob < -1000 ? -1000 : knob > 1000 ? 1000 : knob);
    switch (event->parameter_id) {
    case kSoundboardSizeId:
        s.size.setMidiValue(knob);
        // fullUpdate clears the lines, so it runs only when the size index really changed.
        if (getValueAsInt(s.size) != s.sizeIndex)
            fullUpdate(s);
        break;
    case kBodyDecayId:
        // An unchanged value skips the redesign.
        if (against != s.bodyDecay.midiValueInt()) {
            s.bodyDecay.setMidiValue(against);
            bodyFilters(s);
        }
        break;
    case kPlateToneId:
        s.plateTone.setMidiValue(against);
        loopFilters(s);
        break;
    case kPlateDecayId:
        if (against != s.plateDecay.midiValueInt()) {
            s.plateDecay.setMidiValue(against);
            loopFilters(s);
        }
        break;
    case kDecayOffsetId:
        s.decayOffset.setMidiValue(against);
        bodyFilters(s);
        loopFilters(s);
        break;
    // Folds the offset into the decays: the effective decays become the stored ones, the offset
    // returns to 0, and the three parameters are reported.
    case kApplyDecayOffsetId:
        s.bodyDecay.setValue(s.bodyDecayEffective);
        s.plateDecay.setValue(s.plateDecayEffective);
        s.decayOffset.setValue(0.0f);
        module_report_parameters(record, {kBodyDecayId, kPlateDecayId, kDecayOffsetId});
        break;
    default: break;
    }
    return 0;
}

// Audio or control thread.
int soundboard_get_parameter(module_record* record, int id, parameter_event* out)
{
    // Returns 1 for a missing event or an unknown id and 0 otherwise. Decays and plate tone are
    // reported inverted, as 127 minus the MIDI value, like the events that set them; edition 0
    // reports them as floats and edition 1 as integers.
    if (!out)
        return 1;
    Soundboard& s = stateOf(record);
    out->parameter_id = id;
    out->module_id = static_cast<std::int32_t>(record->module_id);
    out->owns_text = 0;
    const auto against = [&](const Exponential& p) { return 127.0f - p.midiValue(); };
    switch (id) {
    case kSoundboardSizeId: module_fill_int_event(record, id, module_midi_report(s.size.midiValue()), out); return 0;
    case kDecayOffsetId:
        module_fill_int_event(record, id, module_midi_report(127.0f - s.decayOffset.midiValue()), out);
        return 0;
    case kBodyDecayId:
    case kPlateToneId:
    case kPlateDecayId: {
        const Exponential& p = id == kBodyDecayId ? s.bodyDecay : id == kPlateToneId ? s.plateTone : s.plateDecay;
        if (s.edition == 0) {
            out->kind = kParameterEventMidiFloat;
            out->midi_float = against(p);
        } else {
            module_fill_int_event(record, id, module_midi_report(against(p)), out);
        }
        return 0;
    }
    case kBodyAmp1Id:
    case kBodyAmp2Id:
        out->kind = kParameterEventMidiFloat;
        out->midi_float = id == kBodyAmp1Id ? s.bodyAmp1.value : s.bodyAmp2.value;
        return 0;
    default: return 1;
    }
}

// Control thread.
int soundboard_write_parameters(module_record* record, std::ostream& output, const char* indent)
{
    const Soundboard& s = stateOf(record);
    // The _real lines carry the effective decays with the offset applied; they are written out,
    // but load ignores them.
    const ParameterLine lines[] = {
        {" decay_offset               ", s.decayOffset.value()},
        {" decay_body0                ", s.bodyDecay.value()},
        {" decay_body0_real            ", s.bodyDecayEffective},
        {" decay_plate0               ", s.plateDecay.value()},
        {" decay_plate0_real           ", s.plateDecayEffective},
        {" decay_plate                ", s.plateTone.value()},
        {" size                       ", static_cast<double>(s.sizeIndex)},
    };
    module_write_parameter_lines(output, indent, lines);
    return 0;
}

// Control thread.
int soundboard_load_parameters(module_record* record, std::istream& input)
{
    Soundboard& s = stateOf(record);
    ParameterWord name;
    ParameterWord text;
    // Unknown names are skipped, and plate tone is held to at most 0.2 on load. fullUpdate then
    // clears the lines and designs every filter, and the parameters are reported.
    while (read_parameter_pair(input, name, text)) {
        const float value = static_cast<float>(platform::parseDouble(text.text));
        if (std::strcmp(name.text, "decay_offset") == 0)
            s.decayOffset.setValue(value);
        else if (std::strcmp(name.text, "decay_body0") == 0)
            s.bodyDecay.setValue(value);
        else if (std::strcmp(name.text, "decay_plate0") == 0)
            s.plateDecay.setValue(value);
        else if (std::strcmp(name.text, "decay_plate") == 0)
            s.plateTone.setValue(value > 0.2f ? 0.2f : value);
        else if (std::strcmp(name.text, "size") == 0)
            s.size.setValue(value);
    }
    fullUpdate(s);
    reportParameters(record);
    return 0;
}

void soundboard_set_sample_rate(module_record* record, int rate)
{
    // Only stores the rate; lengths and filters follow at the next fullUpdate, reached through
    // reset, load or a size change.
    stateOf(record).sampleRate = static_cast<float>(rate);
}

void soundboard_reset(module_record* record)
{
    fullUpdate(stateOf(record));
}

void soundboard_tick(module_record*) {}

// Both editions make records of the type "guitar_soundboard"; each reads its init line under its
// own id.
constexpr RecordType kSoundboardType{guitar_soundboard::kTypeId, 8, 1,
    {.tick = soundboard_tick, .process = soundboard_process, .apply_parameter_event = soundboard_set_parameter,
     .write_parameters = soundboard_write_parameters, .read_parameters = soundboard_load_parameters,
     .get_parameter_event = soundboard_get_parameter, .set_sample_rate = soundboard_set_sample_rate,
     .reset = soundboard_reset}};

module_record* createEdition(const char* type, int edition, const char* line)
{
    module_init_line init;
    if (!module_read_init_line_with_rate(type, line, init))
        return nullptr;
    module_record* record = record_type_make<Soundboard>(kSoundboardType, init.instance_name);
    if (!record)
        return nullptr;
    Soundboard& s = stateOf(record);
    // sampleRate is set before fullUpdate because the lengths and filter designs divide by it.
    // plate_tone's upper bound and body amplitude 2's default come from the edition.
    s.edition = edition;
    s.sampleRate = init.sample_rate;

    const Edition& e = kEditions[edition];
    parameters_init({
        {s.decayOffset, kDecayOffsetId, -32.0f, 32.0f, 0.0f, "decay_offset", UnitNumber},
        {s.bodyDecay, kBodyDecayId, 2.0f, 800.0f, 50.0f, "body_decay", UnitNumber},
        {s.bodyTone, kBodyToneId, 0.02f, 1.05f, 0.04f, "body_tone", UnitNumber},
        {s.plateDecay, kPlateDecayId, 2.0f, 800.0f, 30.0f, "plate_decay", UnitNumber},
        {s.plateTone, kPlateToneId, 0.02f, e.plateToneMax, 0.06f, "plate_tone", UnitNumber},
    });
    s.size.initWithItems(kSoundboardSizeId, 2, "soundboard_size", "Extra Small", "Small", "Medium", "Large",
                         "Extra Large", nullptr);
    init_direct(s.bodyAmp1, kBodyAmp1Id, "__body_amp_1", 1.0f);
    init_direct(s.bodyAmp2, kBodyAmp2Id, "__body_amp_2", e.bodyAmp2);
    Parameter* const listed[] = {&s.decayOffset, &s.size, &s.bodyDecay, &s.plateDecay, &s.plateTone,
                                 &s.bodyAmp1, &s.bodyAmp2};
    for (Parameter* p : listed)
        module_add_parameter(record, p, 0);
    fullUpdate(s);
    return record;
}

} // namespace

module_record* create_guitar_soundboard(const char* line)
{
    return createEdition(guitar_soundboard::kTypeId, 0, line);
}

module_record* create_guitar_soundboard_qx1(const char* line)
{
    return createEdition(guitar_soundboard_qx1::kTypeId, 1, line);
}

SoundboardLineLengths guitar_soundboard_lengths(int edition, int sizeIndex, float sampleRate)
{
    SoundboardLineLengths result{};
    // Any edition other than 1 uses edition 0's delay times, and an unknown size index uses scale
    // 1.0.
    const Edition& e = kEditions[edition == 1 ? 1 : 0];
    for (int k = 0; k < 4; ++k)
        result.length[k] = lengthOf(e, k, sizeScale(sizeIndex), sampleRate);
    return result;
}
