#include "modules/generic/plus.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/float4.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "platform/text.h"

#include <cstring>

namespace {

struct PlusState {
    float sampleRate = 0.0f;
};

// out = base (+ the offset when `seeded`) + sources[0] + ... + sources[count - 1], added in that
// order for every sample, four samples at a time. Audio thread, real-time safe.
template <int count, bool seeded>
void addGroup(float* out, const float* base, const float* const* sources, int frames)
{
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        Float4 sum = loadFloat4(base + i);
        if constexpr (seeded)
            sum = sum + dsp::kAntiDenormalF;
        for (int k = 0; k < count; ++k)
            sum = sum + loadFloat4(sources[k] + i);
        storeFloat4(out + i, sum);
    }
    for (; i < frames; ++i) {
        float sum = base[i];
        if constexpr (seeded)
            sum = sum + dsp::kAntiDenormalF;
        for (int k = 0; k < count; ++k)
            sum = sum + sources[k][i];
        out[i] = sum;
    }
}

template <bool seeded>
void addGroup(float* out, const float* base, const float* const* sources, int count, int frames)
{
    switch (count) {
    case 0: addGroup<0, seeded>(out, base, sources, frames); break;
    case 1: addGroup<1, seeded>(out, base, sources, frames); break;
    case 2: addGroup<2, seeded>(out, base, sources, frames); break;
    case 3: addGroup<3, seeded>(out, base, sources, frames); break;
    default: addGroup<4, seeded>(out, base, sources, frames); break;
    }
}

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
    // The inlets are added four at a time into the outlet, each sample's additions in inlet order.
    // An outlet wired back into one of its own inlets reads the partial sum there, inlet by inlet.
    const float* const* inlets = record->buffer_table;
    bool feedsBack = false;
#pragma GCC unroll 8
    for (int k = 0; k < n; ++k)
        feedsBack |= inlets[k] == out;
    if (feedsBack) {
        for (int i = 0; i < frames; ++i)
            out[i] = first[i] + dsp::kAntiDenormalF;
        for (int k = 2; k <= n; ++k) {
            const float* in = module_get_input_buffer(record, k);
            for (int i = 0; i < frames; ++i)
                out[i] += in[i];
        }
        return;
    }
    const int firstGroup = n - 1 < 3 ? n - 1 : 3;
    addGroup<true>(out, first, inlets + 1, firstGroup, frames);
    for (int k = 1 + firstGroup; k < n; k += 4)
        addGroup<false>(out, out, inlets + k, n - k, frames);
}

// Audio thread, real-time safe.
void tick(module_record* record)
{
    float sum = 0.0f;
    for (int k = 1; k <= record->input_count; ++k)
        sum += module_get_input_buffer(record, k)[0];
    module_get_output_buffer(record, 1)[0] = sum;
}

// Its inlet count comes from the init line.
constexpr RecordCallbacks kCallbacks{
    .tick = tick, .process = process, .apply_parameter_event = module_ignore_parameter_event,
    .write_parameters = module_write_no_parameters, .read_parameters = module_skip_parameter_words};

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
    module_record* record = module_new<PlusState>(inlets, 1, plus::kTypeId, name);
    if (!record)
        return nullptr;
    module_state_as<PlusState>(record)->sampleRate = rate;
    record_type_install(record, kCallbacks);
    return record;
}
