#include "modules/generic/vca.h"

#include "engine/dsp/constants.h"
#include "engine/ports.h"
#include "engine/record_module.h"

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

} // namespace

module_record* create_vca(const char* line)
{
    module_init_line init;
    module_read_init_line(line, init);
    module_record* record = module_new<VcaState>(2, 1, "vca", init.instance_name);
    if (!record)
        return nullptr;
    module_state_as<VcaState>(record)->sampleRate = init.sample_rate;
    record->process = process;
    record->tick = tick;
    module_set_no_parameters(record);
    return record;
}
