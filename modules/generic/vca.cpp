/*
 * Multiplies inlet 1 by inlet 2 sample by sample into outlet 1. The block routine adds the
 * engine's anti-denormal constant and the one-sample tick does not. The record type declares two
 * inlets, one outlet and no parameters.
 */
#include "modules/generic/vca.h"

#include "engine/dsp/constants.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"

namespace {

struct VcaState {
    float sampleRate = 0.0f;
};

// Audio thread, real-time safe.
void process(module_record* record, int frames)
{
    const float* a = module_get_input_buffer(record, 1);
    const float* b = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i)
        out[i] = a[i] * b[i] + dsp::kAntiDenormalF;
}

// Audio thread, real-time safe.
void tick(module_record* record)
{
    module_get_output_buffer(record, 1)[0] =
        module_get_input_buffer(record, 1)[0] * module_get_input_buffer(record, 2)[0];
}

// Two inlets and one outlet; parameter events are ignored, and nothing is written or read back as
// parameters.
constexpr RecordType kVcaType{vca::kTypeId, 2, 1,
    {.tick = tick, .process = process, .apply_parameter_event = module_ignore_parameter_event,
     .write_parameters = module_write_no_parameters, .read_parameters = module_skip_parameter_words}};

} // namespace

module_record* create_vca(const char* line)
{
    VcaState* state = nullptr;
    return record_type_read(kVcaType, line, state);
}
