#pragma once
// RecordType: what binds a record module type together, as ModuleAdapter<Class> (module_adapter.h)
// does for a class. A record type is one constant beside its callbacks: its id, its port counts and
// the callbacks it has, named by their record slots:
//
//   constexpr RecordType kThreeBandType{eq_3band::kTypeId, 1, 1,
//       {.process = threeBandProcess, .reset = threeBandReset, .notify = threeBandNotify}};
//
// record_type_new makes the record from a "<rate> <block> <name>" init line (effect_new), or
// record_type_make from an instance name the type has read itself; both, and record_type_install
// for a record made otherwise, install exactly the callbacks the constant names. The slots it leaves
// null keep what module_init gave them. The type's id is written once, as a constant of its header
// that the family's row (engine/module_type_row.h) names too.
//
// Parameters are set up from a table (engine/parameter_table.h).

#include "engine/effect_creator.h"
#include "engine/module.h"
#include "engine/parameter_table.h"

#include <cstdarg>

// The callbacks of a record type, in the order of the record's slots (designated initialisers
// follow it). Null: not installed.
struct RecordCallbacks {
    module_tick_fn tick = nullptr;
    module_process_fn process = nullptr;
    module_process_fn idle_process = nullptr;
    module_apply_event_fn apply_parameter_event = nullptr;
    module_write_parameters_fn write_parameters = nullptr;
    module_read_parameters_fn read_parameters = nullptr;
    module_write_state_fn write_state = nullptr;
    module_read_state_fn read_state = nullptr;
    module_get_event_fn get_parameter_event = nullptr;
    module_dispatch_fn dispatch = nullptr;
    module_can_do_fn can_do = nullptr;
    module_set_sample_rate_fn set_sample_rate = nullptr;
    module_reset_fn reset = nullptr;
    module_set_midi_channel_fn set_midi_channel = nullptr;
    module_get_midi_channel_fn get_midi_channel = nullptr;
    module_notify_fn notify = nullptr;
    module_message_fn message = nullptr;
    module_group_process_fn group_process = nullptr;
};

struct RecordType {
    const char* typeId;
    int numInputs;
    int numOutputs;
    RecordCallbacks callbacks;
};

// Installs every callback that is not null. Control thread (construction).
void record_type_install(module_record* record, const RecordCallbacks& callbacks);

// The record of a type whose init line is "<rate> <block> <name>", with the state's `sampleRate` set
// and the type's callbacks installed; null (and `state` null) when the line is refused or memory is
// exhausted. Control thread.
template <typename State>
module_record* record_type_new(const RecordType& type, const char* line, State*& state)
{
    module_record* record = effect_new<State>(type.typeId, line, type.numInputs, type.numOutputs, state);
    if (record)
        record_type_install(record, type.callbacks);
    return record;
}

// The same for a type that reads its init line itself: the record with its State, named
// `instanceName`, and the type's callbacks installed; null when memory is exhausted. Control thread.
template <typename State>
module_record* record_type_make(const RecordType& type, const char* instanceName)
{
    module_record* record = module_new<State>(type.numInputs, type.numOutputs, type.typeId, instanceName);
    if (record)
        record_type_install(record, type.callbacks);
    return record;
}

// The same for a type that takes any init line: the line is read leniently (module_read_init_line:
// fields it does not give stay 0 and empty), and the state's `sampleRate` is the line's rate, which
// may be 0; null (and `state` null) when memory is exhausted. Control thread.
template <typename State>
module_record* record_type_read(const RecordType& type, const char* line, State*& state)
{
    module_init_line init;
    module_read_init_line(line, init);
    module_record* record = record_type_make<State>(type, init.instance_name);
    state = record ? module_state_as<State>(record) : nullptr;
    if (state)
        state->sampleRate = init.sample_rate;
    return record;
}

// The can_do of a record that takes one capability of the graph's, Code: 1 for it, 0 for any other.
// Any thread.
template <int Code>
int record_can_do_only(module_record*, int code)
{
    return code == Code ? 1 : 0;
}

template <typename>
struct RecordStateField;
template <typename State, typename T>
struct RecordStateField<T State::*> {
    using StateType = State;
    using FieldType = T;
};

// The dispatch of a record that takes capability Code as one pointer and keeps it in its state's
// Field (a pointer to member, e.g. &LfoState::syncPort); other codes answer 0:
//   {.dispatch = record_take_pointer<kCapabilitySyncInput, &LfoState::syncPort>,
//    .can_do = record_can_do_only<kCapabilitySyncInput>}
template <int Code, auto Field>
int record_take_pointer(module_record* record, int code, ...)
{
    if (code != Code)
        return 0;
    using Member = RecordStateField<decltype(Field)>;
    va_list args;
    va_start(args, code);
    module_state_as<typename Member::StateType>(record)->*Field = va_arg(args, typename Member::FieldType);
    va_end(args);
    return 1;
}

// The set_sample_rate of a record whose state only keeps the rate, in its float `sampleRate`.
// Control thread.
template <typename State>
void record_store_sample_rate(module_record* record, int rate)
{
    module_state_as<State>(record)->sampleRate = static_cast<float>(rate);
}
