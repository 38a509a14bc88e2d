#pragma once
// Small shared pieces of the record-based module constructors and callbacks: creating a record
// whose state is a C++ object, reading the bounded words of parameter text, and reporting to the
// host listener. Used by every record-based module family.

#include "modular/host_listener.h"
#include "modular/module.h"

#include <cstdint>
#include <iomanip>
#include <istream>
#include <ostream>
#include <new>

// Allocates a record with a default-constructed State behind the header, runs module_init with the
// port counts, installs a destroy callback that runs ~State, and sets the type and instance names.
// Null when a count is out of range or memory is exhausted (nothing is left allocated). Control
// thread.
template <typename State>
module_record* module_new(int inputs, int outputs, const char* type_name, const char* instance_name)
{
    module_record* record = module_allocate(sizeof(State));
    if (!record)
        return nullptr;
    // The destroy slot is installed whether module_init succeeded or not, so that module_free_tree
    // always finds the callback that ends the constructed state.
    new (module_state(record)) State();
    const bool ready = module_init(record, inputs, outputs) != nullptr;
    record->destroy = [](module_record* r) { module_state_as<State>(r)->~State(); };
    if (!ready || !module_set_type_name(record, type_name) ||
        !module_set_instance_name(record, instance_name)) {
        module_free_tree(record);
        return nullptr;
    }
    return record;
}

// One word of parameter text of at most 127 characters, as "%127s" reads it; a longer word is
// split into words of 127. An empty word at the end of the input. Control thread.
struct ParameterWord {
    char text[128] = "";
};

inline bool read_parameter_word(std::istream& input, ParameterWord& word)
{
    word.text[0] = '\0';
    input >> std::setw(sizeof word.text) >> word.text;
    return word.text[0] != '\0';
}

// The parameter callbacks of modules without parameters: events change nothing and nothing is
// written; both answer 0. Any thread.
inline int module_ignore_parameter_event(module_record*, parameter_event*)
{
    return 0;
}

inline int module_write_no_parameters(module_record*, std::ostream&, const char*)
{
    return 0;
}

// Reads and discards name and value words up to the "}" that closes the block: the load callback
// of modules without parameters. Answers 0. Control thread.
int module_skip_parameter_words(module_record* record, std::istream& input);

// Tells a listed module's listener that a parameter changed (the panel then reads it back through
// get_parameter_event). Nothing for a module without a listener or not listed. Audio or control
// thread, whichever changed the parameter.
inline void module_report_parameter(module_record* record, int parameter_id)
{
    if (record->listed && record->listener)
        record->listener->parameterChanged(record, parameter_id);
}

// Sets panel indicator `index` of a listed module to an integer value (lamps, readings).
inline void module_report_indicator(module_record* record, int index, std::int32_t value)
{
    if (record->listed && record->listener)
        record->listener->parameterIntChanged(record, index, value);
}

// Fills a get_parameter_event answer of kind 1 (integer MIDI value). Audio or control thread.
inline void module_fill_int_event(module_record* record, int parameter_id, std::int32_t value,
                                  parameter_event* out)
{
    out->kind = kParameterEventMidiValue;
    out->parameter_id = parameter_id;
    out->module_id = static_cast<std::int32_t>(record->module_id);
    out->midi_value = value;
    out->owns_text = 0;
}

// The panel value v (0..127) that an event of kind 1 or 2 carries; false for other kinds.
inline bool parameter_event_midi(const parameter_event* event, float& v)
{
    if (event->kind == kParameterEventMidiValue) {
        v = static_cast<float>(event->midi_value);
        return true;
    }
    if (event->kind == kParameterEventMidiFloat) {
        v = event->midi_float;
        return true;
    }
    return false;
}
