#include "modules/generic/plus.h"

#include "modular/ports.h"
#include "modular/record_module.h"
#include "platform/text.h"

#include <cstring>

namespace {

struct PlusState {
    float sampleRate = 0.0f;
};

// Audio thread, real-time safe.
void process(module_record* record, int frames)
{
    float* out = module_get_output_buffer(record, 1);
    const int n = record->input_count;
    if (n < 1) {
        std::memset(out, 0, sizeof(float) * frames);
        return;
    }
    const float* first = module_get_input_buffer(record, 1);
    for (int i = 0; i < frames; ++i)
        out[i] = first[i] + 1e-22f;
    for (int k = 2; k <= n; ++k) {
        const float* in = module_get_input_buffer(record, k);
        for (int i = 0; i < frames; ++i)
            out[i] += in[i];
    }
}

// Audio thread, real-time safe.
void tick(module_record* record)
{
    float sum = 0.0f;
    for (int k = 1; k <= record->input_count; ++k)
        sum += module_get_input_buffer(record, k)[0];
    module_get_output_buffer(record, 1)[0] = sum;
}

} // namespace

module_record* create_plus(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    int inlets = 0;
    char name[64] = "";
    platform::scanC(line ? line : "", "%f %d %d %63s", &rate, &block, &inlets, name);
    if (inlets < 0)
        return nullptr;
    module_record* record = module_new<PlusState>(inlets, 1, "plus", name);
    if (!record)
        return nullptr;
    module_state_as<PlusState>(record)->sampleRate = rate;
    record->process = process;
    record->tick = tick;
    module_set_no_parameters(record);
    return record;
}
