#include "modules/electric_piano/pick_up.h"

#include "engine/dsp/limit.h"
#include "engine/ports.h"
#include "engine/record_type.h"
#include "engine/record_module.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The coil never gets closer to the object than 0.001: the squared distance in model 0's field is
// held at or above 1e-6, so that a distance and an offset of 0 give a large but finite field
// instead of a division by zero.
constexpr float kMinimumSquaredDistance = 1e-6f;
// Model 1's curve has its pole where l = (a + h)² + b² is 0.1456488 and changes sign below it;
// l is held at or above the value of the smallest distance the parameter events can set
// (b = 65/128), the lower end of the range the curve serves.
constexpr float kModelOneMinimumL = 0.2578735f;

struct PickUp {
    float sampleRate;
    float a;          // symmetry: the coil's vertical offset
    float b;          // distance
    float bSquared;
    float previous;   // model 0: last field value; model 1: last scaled input
    float highPass;   // c
    float g;          // high-pass coefficient, 1 / (439.6 / sr + 1)
    float rest;       // r0: the field at rest, 1 / (a² + b²)
    float inputGain;
    float outputGain;
    float saturation; // stored, saved and reported; the sound does not use it
    std::uint8_t model;
};

PickUp& state(module_record* record)
{
    return *module_state_as<PickUp>(record);
}

// b² and the rest value after a or b changed. Events and loads; real-time safe.
void updateGeometry(PickUp& s)
{
    s.bSquared = s.b * s.b;
    s.rest = 1.0f / std::max(s.a * s.a + s.bSquared, kMinimumSquaredDistance);
}

// The model-0 field at scaled input u. Audio thread; real-time safe.
float field(const PickUp& s, float u)
{
    return 1.0f / std::max(s.bSquared + (u + s.a) * (u + s.a), kMinimumSquaredDistance);
}

// One control-rate value of the static model-0 curve, whatever the model. Audio thread.
void pick_up_tick(module_record* record)
{
    const PickUp& s = state(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    if (in && out)
        out[0] = s.outputGain * (field(s, in[0] * s.inputGain) - s.rest);
}

// Block process. Audio thread; real-time safe.
void pick_up_process(module_record* record, int n)
{
    PickUp& s = state(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    if (!in || !out)
        return;
    if (s.model == 0) {
        for (int i = 0; i < n; ++i) {
            const float y = field(s, in[i] * s.inputGain) - s.rest;
            const float t = y - s.previous + s.highPass;
            s.highPass = std::fabs(static_cast<double>(t)) < 1e-9 ? 0.0f : t * s.g;
            out[i] = s.outputGain * s.highPass;
            s.previous = y;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const float h = in[i] * s.inputGain;
            const float l = std::max((s.a + h) * (s.a + h) + s.bSquared, kModelOneMinimumL);
            out[i] = s.outputGain * s.sampleRate * (h - s.previous) * (s.a + h) /
                     ((311.23477f * l + 2651.3916f) * l - 392.7744f);
            s.previous = h;
        }
    }
}

float decibels(float db)
{
    return std::pow(10.0f, db * 0.05f);
}

// Audio thread (parameter events between blocks); real-time safe.
int pick_up_set_parameter(module_record* record, parameter_event* event)
{
    float v = 0.0f;
    if (!event || !parameter_event_midi(event, v))
        return 0;
    // Every id maps a panel position; the decibel gains take one far outside the panel past a float.
    v = module_panel_range(v);
    PickUp& s = state(record);
    switch (event->parameter_id) {
    case pick_up::kSymmetryId:
        s.a = (v - 64.0f) * 0.03125f;
        updateGeometry(s);
        break;
    case pick_up::kDistanceId:
        s.b = (192.0f - v) * 0.0078125f;
        updateGeometry(s);
        break;
    case pick_up::kAmpInId: s.inputGain = decibels(0.1875f * v - 30.0f); break;
    case pick_up::kAmpOutId: s.outputGain = decibels(0.234375f * v - 6.0f); break;
    case pick_up::kSaturationId: s.saturation = v * 0.007874016f; break;
    case pick_up::kModelId:
        s.model = v > 0.0f ? 1 : 0;
        s.previous = 0.0f;
        s.highPass = 0.0f;
        break;
    default: break;
    }
    return 0;
}

// Audio or control thread; real-time safe. Other ids report 0 and answer 1.
int pick_up_get_parameter(module_record* record, int id, parameter_event* out)
{
    if (!out)
        return 1;
    const PickUp& s = state(record);
    float m = 0.0f;
    int answer = 0;
    switch (id) {
    case pick_up::kSymmetryId: m = 32.0f * s.a + 64.4f; break;
    case pick_up::kDistanceId: m = std::floor(192.4f - 128.0f * s.b); break;
    case pick_up::kAmpInId: m = (20.0f * std::log10(s.inputGain) + 30.0f) * 5.3333335f + 0.5f; break;
    case pick_up::kAmpOutId: m = (20.0f * std::log10(s.outputGain) + 6.0f) * 4.266667f + 0.5f; break;
    case pick_up::kSaturationId: m = 127.0f * s.saturation + 0.5f; break;
    case pick_up::kModelId: m = static_cast<float>(s.model); break;
    default: answer = 1; break;
    }
    module_fill_int_event(record, id, module_midi_report(m), out);
    return answer;
}

// Control thread.
int pick_up_write_parameters(module_record* record, std::ostream& output, const char* prefix)
{
    const PickUp& s = state(record);
    const ParameterLine lines[] = {
        {" a           ", s.a},
        {" b           ", s.b},
        {" saturation  ", s.saturation},
        {" amp_in      ", s.inputGain},
        {" amp_out     ", s.outputGain},
        {" model       ", static_cast<double>(s.model)},
    };
    module_write_parameter_lines(output, prefix, lines, ParameterLineEnd::NewlineFlush);
    return 0;
}

// Control thread. "srate" is never written but accepted.
int pick_up_load_parameters(module_record* record, std::istream& input)
{
    PickUp& s = state(record);
    ParameterWord word;
    ParameterWord text;
    while (read_parameter_pair(input, word, text)) {
        const char* name = word.text;
        const float value = static_cast<float>(platform::parseDouble(text.text));
        if (std::strcmp(name, "srate") == 0) {
            s.sampleRate = value;
        } else if (std::strcmp(name, "a") == 0) {
            s.a = value;
            updateGeometry(s);
        } else if (std::strcmp(name, "b") == 0) {
            s.b = value;
            updateGeometry(s);
        } else if (std::strcmp(name, "amp_in") == 0) {
            s.inputGain = value;
        } else if (std::strcmp(name, "amp_out") == 0) {
            s.outputGain = value;
        } else if (std::strcmp(name, "saturation") == 0) {
            s.saturation = value;
        } else if (std::strcmp(name, "model") == 0) {
            s.model = platform::parseInt(text.text) != 0 ? 1 : 0;
        }
    }
    using namespace pick_up;
    module_report_parameters(record, {kSymmetryId, kDistanceId, kAmpInId, kAmpOutId, kModelId});
    return 0;
}

// Control thread. The high-pass keeps the coefficient of the construction rate.
void pick_up_set_sample_rate(module_record* record, int rate)
{
    state(record).sampleRate = static_cast<float>(rate);
}

constexpr RecordType kPickUpType{pick_up::kTypeId, 1, 1,
    {.tick = pick_up_tick, .process = pick_up_process, .apply_parameter_event = pick_up_set_parameter,
     .write_parameters = pick_up_write_parameters, .read_parameters = pick_up_load_parameters,
     .get_parameter_event = pick_up_get_parameter, .set_sample_rate = pick_up_set_sample_rate}};

} // namespace

module_record* create_pick_up(const char* init)
{
    float rate = 0.0f;
    int unused = 0;
    float a = 0.0f;
    float b = 0.0f;
    float inputGain = 0.0f;
    float outputGain = 0.0f;
    char name[64] = "";
    platform::scanC(init ? init : "", "%f %d %f %f %f %f %63s", &rate, &unused, &a, &b, &inputGain, &outputGain,
                    name);
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return nullptr;
    module_record* record = record_type_make<PickUp>(kPickUpType, name);
    if (!record)
        return nullptr;

    PickUp& s = state(record);
    s.sampleRate = rate;
    // A number in the text that is not finite is no setting: as if the text gave none.
    s.a = dsp::finite_or(a, 0.0f);
    s.b = dsp::finite_or(b, 0.0f);
    s.inputGain = dsp::finite_or(inputGain, 0.0f);
    s.outputGain = dsp::finite_or(outputGain, 0.0f);
    s.g = 1.0f / (439.6f / rate + 1.0f);
    s.saturation = 0.11f;
    s.model = 0;
    s.previous = 0.0f;
    s.highPass = 0.0f;
    updateGeometry(s);
    return record;
}
