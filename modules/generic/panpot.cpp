#include "modules/generic/panpot.h"

#include "engine/dsp/limit.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "modules/generic/gain_records.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>

#include <cstdint>
#include <cstring>
#include <ostream>

namespace {

constexpr std::int32_t kUpdatePeriod = 100;  // countdown reload: a recomputation every 101 samples
constexpr std::int32_t kGlide = 100;

struct PanpotState {
    float sampleRate = 0.0f;
    LinearRamp gain1;  // outlet 1
    LinearRamp gain2;  // outlet 2
    float angle = 0.0f;       // 0..1
    float modulation = 0.0f;  // depth 0..1
    std::int32_t countdown = kUpdatePeriod;
};

PanpotState& stateOf(module_record* record)
{
    return *module_state_as<PanpotState>(record);
}

// The pan law over a quarter cycle, u in 0..0.25: G(0) = 0, G(0.125) = 0.8525, G(0.25) = 0.9743.
float panCurve(float u)
{
    return ((20.785267f * u - 31.177902f) * u + 10.392633f) * u;
}

// Position 0..0.25 of the angle moved by the modulation input x. Angle and depth are used held to
// their 0..1 (a text or a script may hold any number; the cubic pan law takes a far one past a float).
float position(const PanpotState& s, float x)
{
    const float h = std::clamp(s.angle, 0.0f, 1.0f);
    const float m = std::clamp(s.modulation, 0.0f, 1.0f);
    return h < 0.5f ? 0.25f * h * (1.0f + m * x) : 0.25f * (h + m * (1.0f - h) * x);
}

// Audio thread, real-time safe.
void process(module_record* record, int frames)
{
    PanpotState& s = stateOf(record);
    const float* in = module_get_input_buffer(record, 1);
    const float* mod = module_get_input_buffer(record, 2);
    float* out1 = module_get_output_buffer(record, 1);
    float* out2 = module_get_output_buffer(record, 2);
    for (int i = 0; i < frames; ++i) {
        if (s.countdown > 0) {
            --s.countdown;
        } else {
            const float p = position(s, mod[i]);
            s.gain1.setTarget(panCurve(0.25f - p));
            s.gain2.setTarget(panCurve(p));
            s.countdown = kUpdatePeriod;
        }
        s.gain1.advance();
        s.gain2.advance();
        out1[i] = in[i] * s.gain1.current;
        out2[i] = in[i] * s.gain2.current;
    }
}

// One sample. Unlike the block process it gives outlet 1 G(p) and outlet 2 G(0.25 - p), and on a
// recomputation that leaves gain 1 where it is neither gain steps on that sample. Audio thread.
void tick(module_record* record)
{
    PanpotState& s = stateOf(record);
    const float in = module_get_input_buffer(record, 1)[0];
    bool step = true;
    if (s.countdown > 0) {
        --s.countdown;
    } else {
        const float p = position(s, module_get_input_buffer(record, 2)[0]);
        s.gain1.setTarget(panCurve(p));
        s.gain2.setTarget(panCurve(0.25f - p));
        s.countdown = kUpdatePeriod;
        step = s.gain1.isRamping();
    }
    if (step) {
        s.gain1.advance();
        s.gain2.advance();
    }
    module_get_output_buffer(record, 1)[0] = in * s.gain1.current;
    module_get_output_buffer(record, 2)[0] = in * s.gain2.current;
}

// Audio thread.
int apply(module_record* record, parameter_event* event)
{
    PanpotState& s = stateOf(record);
    float v = 0.0f;
    if (!parameter_event_midi(event, v))
        return 0;
    if (event->parameter_id == panpot::kAngleId)
        s.angle = v * 0.007874016f;
    else if (event->parameter_id == panpot::kModulationId)
        s.modulation = v / 127.0f;
    return 0;
}

std::int32_t panelPosition(float x)
{
    return module_midi_report(127.0f * x + 0.5f);
}

// Panel positions of angle and modulation. Audio or control thread.
int get(module_record* record, int parameter_id, parameter_event* out)
{
    PanpotState& s = stateOf(record);
    if (parameter_id == panpot::kAngleId)
        module_fill_int_event(record, panpot::kAngleId, panelPosition(s.angle), out);
    else if (parameter_id == panpot::kModulationId)
        module_fill_int_event(record, panpot::kModulationId, panelPosition(s.modulation), out);
    else
        return 1;
    return 0;
}

// Control thread.
int write(module_record* record, std::ostream& output, const char* prefix)
{
    PanpotState& s = stateOf(record);
    module_write_parameter_line(output, prefix, " angle        ", s.angle);
    module_write_parameter_line(output, prefix, " modulation   ", s.modulation);
    return 0;
}

// Control thread.
int read(module_record* record, std::istream& input)
{
    PanpotState& s = stateOf(record);
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value)) {
        // A value that is not a finite number leaves the setting as it was.
        const float v = static_cast<float>(platform::parseDouble(value.text));
        if (!std::isfinite(v))
            continue;
        if (std::strcmp(name.text, "angle") == 0)
            s.angle = v;
        else if (std::strcmp(name.text, "modulation") == 0)
            s.modulation = v;
    }
    module_report_parameters(record, {panpot::kAngleId, panpot::kModulationId});
    return 0;
}

// The rate is stored; the processing does not use it.
constexpr RecordType kPanpotType{panpot::kTypeId, 2, 2,
    {.tick = tick, .process = process, .apply_parameter_event = apply, .write_parameters = write,
     .read_parameters = read, .get_parameter_event = get, .set_sample_rate = record_store_sample_rate<PanpotState>}};

} // namespace

module_record* create_panpot(const char* line)
{
    float angle = 0.0f;
    float ignored = 0.0f;
    module_record* record = gain_record_from_line<PanpotState>(kPanpotType, line, angle, ignored);
    if (!record)
        return nullptr;
    PanpotState& s = stateOf(record);
    // An angle in the text that is not a finite number is no position: as if the text gave none.
    s.angle = dsp::finite_or(angle, 0.0f);
    s.gain1.length = kGlide;
    s.gain2.length = kGlide;
    return record;
}
