#include "modules/generic/hold.h"

#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "platform/convert.h"

#include <cstdint>

namespace {

constexpr double kGateThreshold = 0.1;

enum HoldPhase : std::int32_t {
    kWaitingForEdge = 0,
    kSampleNext = 1,  // a manual hold was set: sample at the next step whatever the gate
    kHolding = 2,
};

struct HoldState {
    float sampleRate = 0.0f;  // Hz; kept for the host, not used
    float held = 0.0f;
    std::int32_t manualHold = 0;
    std::int32_t phase = kWaitingForEdge;
};

HoldState& stateOf(module_record* record)
{
    return *module_state_as<HoldState>(record);
}

// One step with gate g and signal x; answers the outlet sample. Audio thread, real-time safe.
float step(HoldState& s, float g, float x)
{
    switch (s.phase) {
    case kWaitingForEdge:
        if (g > kGateThreshold) {
            s.held = x;
            s.phase = kHolding;
        }
        return s.held;
    case kSampleNext:
        s.held = x;
        s.phase = kHolding;
        return s.held;
    default:
        if (s.manualHold == 0 && g < kGateThreshold)
            s.phase = kWaitingForEdge;
        return s.held;
    }
}

// Audio thread, real-time safe.
void process(module_record* record, int frames)
{
    HoldState& s = stateOf(record);
    const float* gate = module_get_input_buffer(record, 1);
    const float* signal = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i)
        out[i] = step(s, gate[i], signal[i]);
}

// Audio thread, real-time safe.
void tick(module_record* record)
{
    module_get_output_buffer(record, 1)[0] =
        step(stateOf(record), module_get_input_buffer(record, 1)[0], module_get_input_buffer(record, 2)[0]);
}

// Audio thread, real-time safe.
int apply(module_record* record, parameter_event* event)
{
    HoldState& s = stateOf(record);
    float v = 0.0f;
    if (event->parameter_id != hold::kManualHoldId || !parameter_event_midi(event, v))
        return 0;
    s.manualHold = platform::saturatingCast<std::int32_t>(v);
    if (s.manualHold != 0)
        s.phase = kSampleNext;
    return 0;
}

// Audio or control thread.
int get(module_record* record, int parameter_id, parameter_event* out)
{
    if (parameter_id != hold::kManualHoldId) {
        module_fill_int_event(record, parameter_id, 0, out);
        return 1;
    }
    module_fill_int_event(record, parameter_id, stateOf(record).manualHold != 0 ? 1 : 0, out);
    return 0;
}

// No saved parameters: a parameter block is read and discarded.
constexpr RecordType kHoldType{hold::kTypeId, 2, 1,
    {.tick = tick, .process = process, .apply_parameter_event = apply, .write_parameters = module_write_no_parameters,
     .read_parameters = module_skip_parameter_words, .get_parameter_event = get,
     .set_sample_rate = record_store_sample_rate<HoldState>}};

} // namespace

module_record* create_hold(const char* line)
{
    HoldState* state = nullptr;
    return record_type_read(kHoldType, line, state);
}
