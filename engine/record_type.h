#pragma once
// RecordType: what binds a record module type together, as ModuleAdapter<Class> (module_adapter.h)
// does for a class. A record type names itself in one traits struct beside its callbacks:
//
//   struct ThreeBandType {
//       using State = ThreeBand;                          // the state behind the record header
//       static constexpr const char* typeId = eq_3band::kTypeId;
//       static constexpr int numInputs = 1;
//       static constexpr int numOutputs = 1;
//       static constexpr module_process_fn process = threeBandProcess;
//       static constexpr module_notify_fn notify = threeBandNotify;   // ... and the others it has
//   };
//
// record_type_new<Type> makes the record from a "<rate> <block> <name>" init line (effect_new), or
// record_type_make<Type> from an instance name the type has read itself; both, and
// record_type_install<Type> for a record made otherwise, install exactly the callbacks the struct
// names, each under its record slot's name. The slots it does not name keep what module_init gave
// them. The type's id is written once, as a constant of its header that the family's row
// (engine/module_type_row.h) names too.
//
// Parameters are set up from a table (engine/parameter_table.h).

#include "engine/effect_creator.h"
#include "engine/module.h"
#include "engine/parameter_table.h"

template <typename Type>
void record_type_install(module_record* record)
{
    if constexpr (requires { Type::tick; })
        record->tick = Type::tick;
    if constexpr (requires { Type::process; })
        record->process = Type::process;
    if constexpr (requires { Type::idle_process; })
        record->idle_process = Type::idle_process;
    if constexpr (requires { Type::apply_parameter_event; })
        record->apply_parameter_event = Type::apply_parameter_event;
    if constexpr (requires { Type::get_parameter_event; })
        record->get_parameter_event = Type::get_parameter_event;
    if constexpr (requires { Type::write_parameters; })
        record->write_parameters = Type::write_parameters;
    if constexpr (requires { Type::read_parameters; })
        record->read_parameters = Type::read_parameters;
    if constexpr (requires { Type::write_state; })
        record->write_state = Type::write_state;
    if constexpr (requires { Type::read_state; })
        record->read_state = Type::read_state;
    if constexpr (requires { Type::dispatch; })
        record->dispatch = Type::dispatch;
    if constexpr (requires { Type::can_do; })
        record->can_do = Type::can_do;
    if constexpr (requires { Type::set_sample_rate; })
        record->set_sample_rate = Type::set_sample_rate;
    if constexpr (requires { Type::reset; })
        record->reset = Type::reset;
    if constexpr (requires { Type::set_midi_channel; })
        record->set_midi_channel = Type::set_midi_channel;
    if constexpr (requires { Type::get_midi_channel; })
        record->get_midi_channel = Type::get_midi_channel;
    if constexpr (requires { Type::notify; })
        record->notify = Type::notify;
    if constexpr (requires { Type::message; })
        record->message = Type::message;
    if constexpr (requires { Type::group_process; })
        record->group_process = Type::group_process;
}

// The record of a type whose init line is "<rate> <block> <name>", with the state's `sampleRate` set
// and the type's callbacks installed; null (and `state` null) when the line is refused or memory is
// exhausted. Control thread.
template <typename Type>
module_record* record_type_new(const char* line, typename Type::State*& state)
{
    module_record* record =
        effect_new<typename Type::State>(Type::typeId, line, Type::numInputs, Type::numOutputs, state);
    if (record)
        record_type_install<Type>(record);
    return record;
}

// The same for a type that reads its init line itself: the record with its State, named `instanceName`,
// and the type's callbacks installed; null when memory is exhausted. Control thread.
template <typename Type>
module_record* record_type_make(const char* instanceName)
{
    module_record* record =
        module_new<typename Type::State>(Type::numInputs, Type::numOutputs, Type::typeId, instanceName);
    if (record)
        record_type_install<Type>(record);
    return record;
}
