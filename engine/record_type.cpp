/*
 * Copies the callbacks a record type names into a record's slots; a slot whose callback is null
 * keeps the value it already had.
 */
#include "engine/record_type.h"

void record_type_install(module_record* record, const RecordCallbacks& callbacks)
{
    // One generic lambda serves all eighteen slots, deducing each slot's type; assignment happens
    // only for a non-null callback.
    auto install = [](auto& slot, auto callback) {
        if (callback)
            slot = callback;
    };
    // The calls follow the field order of RecordCallbacks, one per field.
    install(record->tick, callbacks.tick);
    install(record->process, callbacks.process);
    install(record->idle_process, callbacks.idle_process);
    install(record->apply_parameter_event, callbacks.apply_parameter_event);
    install(record->write_parameters, callbacks.write_parameters);
    install(record->read_parameters, callbacks.read_parameters);
    install(record->write_state, callbacks.write_state);
    install(record->read_state, callbacks.read_state);
    install(record->get_parameter_event, callbacks.get_parameter_event);
    install(record->dispatch, callbacks.dispatch);
    install(record->can_do, callbacks.can_do);
    install(record->set_sample_rate, callbacks.set_sample_rate);
    install(record->reset, callbacks.reset);
    install(record->set_midi_channel, callbacks.set_midi_channel);
    install(record->get_midi_channel, callbacks.get_midi_channel);
    install(record->notify, callbacks.notify);
    install(record->message, callbacks.message);
    install(record->group_process, callbacks.group_process);
}
