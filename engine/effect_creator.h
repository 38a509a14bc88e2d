#pragma once
// The first creator steps of the effect modules whose init line is "<rate> <block> <name>": read the
// line (refusing one without a positive sample rate, with the reason in the engine message), make
// the record with its State, and store the rate in the state's `sampleRate`. Answers the record (null
// when refused) and sets `state`. Control thread.

#include "engine/record_module.h"

template <typename State>
module_record* effect_new(const char* type, const char* line, int inputs, int outputs, State*& state)
{
    state = nullptr;
    module_init_line init;
    if (!module_read_init_line_with_rate(type, line, init))
        return nullptr;
    module_record* record = module_new<State>(inputs, outputs, type, init.instance_name);
    if (!record)
        return nullptr;
    state = module_state_as<State>(record);
    state->sampleRate = init.sample_rate;
    return record;
}
