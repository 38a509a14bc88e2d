/*
 * Three small test modules built on module_record: a source that writes a running count, a gain
 * that multiplies its input by a parameter, and a sink that records every input sample. Each
 * constructor allocates a record sized for its state and calls module_init with its port counts.
 * It then installs its callbacks, parses the init line with platform::scanC and sets the type and
 * instance names. States with members that need destruction are built in place and get a destroy
 * callback that runs their destructor. Tree holds a record and releases it through
 * module_free_tree.
 */
#pragma once
// Small hand-made record-based module types for the engine tests, built the way every module
// family builds its modules: allocate the record with its state, module_init, override callbacks,
// read the init line.

#include "engine/module.h"
#include "engine/ports.h"
#include "parameters/parameter_t.h"
#include "platform/text.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace test_modules {

// Records come from module_allocate, so the deleter hands them to module_free_tree instead of
// using delete.
struct TreeDeleter {
    void operator()(module_record* record) const { module_free_tree(record); }
};
using Tree = std::unique_ptr<module_record, TreeDeleter>;

// test_source: no inputs, one output counting 1, 2, 3, ... across blocks. Init "%f %d %63s".
struct SourceState {
    // Keeps counting across calls, so two 4-frame blocks write 1..4 and then 5..8.
    float next;
};

inline void sourceProcess(module_record* record, int frames)
{
    auto* state = module_state_as<SourceState>(record);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i)
        out[i] = state->next++;
}

inline module_record* test_source_new(const char* init)
{
    module_record* record = module_allocate(sizeof(SourceState));
    if (!record)
        return nullptr;
    // SourceState is trivial, so no in-place construction or destroy callback is needed before
    // this call.
    if (!module_init(record, 0, 1)) {
        module_free_tree(record);
        return nullptr;
    }
    float rate = 0;
    int block = 0;
    char name[64] = "";
    // rate and block are parsed only to step past them; %63s keeps the name within name[64], and a
    // line without a name leaves it empty.
    platform::scanC(init, "%f %d %63s", &rate, &block, name);
    module_state_as<SourceState>(record)->next = 1.0f;
    record->process = sourceProcess;
    module_set_type_name(record, "test_source");
    module_set_instance_name(record, name);
    return record;
}

// test_gain: input 1 times parameter 1 "gain" into output 1. Init "%f %d %f %63s" (rate, block,
// gain, name).
struct GainState {
    Parameter_T<LinearDriver, ParameterFloatValue> gain;
};

inline void gainProcess(module_record* record, int frames)
{
    // The gain is read once per block, so a change made during a block applies from the next call.
    const float gain = module_state_as<GainState>(record)->gain.getValue();
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i)
        out[i] = in[i] * gain;
}

inline void gainDestroy(module_record* record)
{
    // The state was built with placement new inside record memory, so only the destructor runs
    // here and nothing is deleted.
    module_state_as<GainState>(record)->~GainState();
}

inline module_record* test_gain_new(const char* init)
{
    module_record* record = module_allocate(sizeof(GainState));
    if (!record)
        return nullptr;
    // Constructed before module_init so that the failure path below has a live object for
    // gainDestroy to destroy.
    auto* state = new (module_state(record)) GainState();
    if (!module_init(record, 1, 1)) {
        record->destroy = gainDestroy;
        module_free_tree(record);
        return nullptr;
    }
    record->destroy = gainDestroy;
    record->process = gainProcess;
    // A line without a third field keeps the gain at 1.
    float rate = 0, gain = 1;
    int block = 0;
    char name[64] = "";
    platform::scanC(init, "%f %d %f %63s", &rate, &block, &gain, name);
    state->gain.init(1, 0.0f, 10.0f, gain, "gain", UnitNumber);
    module_add_parameter(record, &state->gain, 0);
    module_set_type_name(record, "test_gain");
    module_set_instance_name(record, name);
    return record;
}

// test_sink: N inputs recorded sample by sample. Init "%f %d %d %63s" (rate, block, N, name).
struct SinkState {
    std::vector<std::vector<float>> captured;
};

inline void sinkProcess(module_record* record, int frames)
{
    auto* state = module_state_as<SinkState>(record);
    for (int input = 1; input <= record->input_count; ++input) {
        const float* in = module_get_input_buffer(record, input);
        for (int i = 0; i < frames; ++i)
            state->captured[static_cast<std::size_t>(input - 1)].push_back(in[i]);
    }
}

inline void sinkDestroy(module_record* record)
{
    module_state_as<SinkState>(record)->~SinkState();
}

inline module_record* test_sink_new(const char* init)
{
    float rate = 0;
    int block = 0, inputs = 0;
    char name[64] = "";
    // Parsed before allocation because the input count sets both the port count and the size of
    // captured; "48000 64 2 out" gives two inputs.
    platform::scanC(init, "%f %d %d %63s", &rate, &block, &inputs, name);
    module_record* record = module_allocate(sizeof(SinkState));
    if (!record)
        return nullptr;
    auto* state = new (module_state(record)) SinkState();
    const bool ok = module_init(record, inputs, 0) != nullptr;
    // Installed before the check so that the constructed SinkState is destroyed on both paths.
    record->destroy = sinkDestroy;
    if (!ok) {
        module_free_tree(record);
        return nullptr;
    }
    // One vector per input; sinkProcess writes input n into captured[n - 1].
    state->captured.resize(static_cast<std::size_t>(inputs));
    record->process = sinkProcess;
    module_set_type_name(record, "test_sink");
    module_set_instance_name(record, name);
    return record;
}

inline const std::vector<float>& captured(module_record* sink, int input)
{
    // at() throws std::out_of_range for an input outside 1..N.
    return module_state_as<SinkState>(sink)->captured.at(static_cast<std::size_t>(input - 1));
}

} // namespace test_modules
