#pragma once
// Small shared pieces of the record-based module constructors and callbacks: creating a record
// whose state is a C++ object, reading the common init line, reading and writing hand-written
// parameter text, and reporting to the host listener. Used by every record-based module family.

#include "engine/host_listener.h"
#include "engine/module.h"

#include <cstddef>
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

// The common init line "<sample rate> <block size> <instance name>" ("%f %d %63s") that the synth
// host builds for modules without fields of their own.
struct module_init_line {
    float sample_rate = 0.0f;
    std::int32_t block_size = 0;  // the engine block size; read and not used
    char instance_name[64] = "";
};

// Reads the three fields in the C locale, stopping at the first that does not match; fields not
// read keep their defaults (0, 0, empty). A null line reads nothing. Answers the number of fields
// read. Control thread.
int module_read_init_line(const char* line, module_init_line& out);

// The same for a module that needs its sample rate: false, with the reason in the engine message
// (naming `type` and the line), when the rate is missing, not a number or not above 0. Control
// thread.
bool module_read_init_line_with_rate(const char* type, const char* line, module_init_line& out);

// --- Hand-written parameter text (control thread) ---
//
// Modules that keep their parameters as plain state fields write one line per parameter,
// "<prefix><label><value>", and read the block back as pairs of name and value words up to its
// "}".

// One word of parameter text of at most 127 characters, as "%127s" reads it; a longer word is
// split into words of 127. An empty word at the end of the input.
struct ParameterWord {
    char text[128] = "";
};

inline bool read_parameter_word(std::istream& input, ParameterWord& word)
{
    word.text[0] = '\0';
    input >> std::setw(sizeof word.text) >> word.text;
    return word.text[0] != '\0';
}

// Reads the next name and value words before the "}" that closes the block. False when the "}"
// was reached (and consumed) or the input ended before a name; both words are then empty. A name
// at the very end of the input comes with an empty value: each reader decides whether that
// applies (as atof of "", 0) or ends the block.
bool read_parameter_pair(std::istream& input, ParameterWord& name, ParameterWord& value);

// How a parameter line ends. The older modal and tine modules (mallet, fork, pick_up) flush the
// stream after every line, as their text has always been written.
enum class ParameterLineEnd { Newline, NewlineFlush };

// One line: the prefix, the label exactly as given (it carries its own padding, usually a blank in
// front and blanks behind), the value as a default-formatted stream writes it (C locale), a
// newline. A null prefix or label writes nothing for it.
void module_write_parameter_line(std::ostream& output, const char* prefix, const char* label, double value,
                                 ParameterLineEnd end = ParameterLineEnd::Newline);

// A module's lines as data, written in order.
struct ParameterLine {
    const char* label;
    double value;
};

template <std::size_t N>
void module_write_parameter_lines(std::ostream& output, const char* prefix, const ParameterLine (&lines)[N],
                                  ParameterLineEnd end = ParameterLineEnd::Newline)
{
    for (const ParameterLine& line : lines)
        module_write_parameter_line(output, prefix, line.label, line.value, end);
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

// Installs the three callbacks above: events change nothing, nothing is written, a block is read
// and discarded. Control thread (construction).
inline void module_set_no_parameters(module_record* record)
{
    record->apply_parameter_event = module_ignore_parameter_event;
    record->write_parameters = module_write_no_parameters;
    record->read_parameters = module_skip_parameter_words;
}

// Tells a listed module's listener that a parameter changed (the panel then reads it back through
// get_parameter_event). Nothing for a module without a listener or not listed. Audio or control
// thread, whichever changed the parameter.
inline void module_report_parameter(module_record* record, int parameter_id)
{
    if (record->listed && record->listener)
        record->listener->parameterChanged(record, parameter_id);
}

// The same for each id in the given order, after a hand-written load; nothing for a null record.
void module_report_parameters(module_record* record, const int* ids, std::size_t count);
template <std::size_t N>
void module_report_parameters(module_record* record, const int (&ids)[N])
{
    module_report_parameters(record, ids, N);
}

// Sets panel indicator `index` of a listed module to an integer value (lamps, readings).
inline void module_report_indicator(module_record* record, int index, std::int32_t value)
{
    if (record->listed && record->listener)
        record->listener->parameterIntChanged(record, index, value);
}

// The MIDI value a get-parameter answer reports for a panel position computed as a number:
// truncated toward zero and limited to 0..127 (NaN gives 0). Any thread.
std::int32_t module_midi_report(double midi);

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

// Fills a get_parameter_event answer of kind 7 (a value in the parameter's own units). Audio or
// control thread.
inline void module_fill_value_event(module_record* record, int parameter_id, float value, parameter_event* out)
{
    out->kind = kParameterEventValue;
    out->parameter_id = parameter_id;
    out->module_id = static_cast<std::int32_t>(record->module_id);
    out->value = value;
    out->owns_text = 0;
}

// The panel value v (0..127) that an event of kind 1 or 2 carries; false for other kinds and for a
// panel value that is not a finite number (such an event changes nothing).
inline bool parameter_event_midi(const parameter_event* event, float& v)
{
    if (event->kind == kParameterEventMidiValue) {
        v = static_cast<float>(event->midi_value);
        return true;
    }
    if (event->kind == kParameterEventMidiFloat && parameter_event_settable(event)) {
        v = event->midi_float;
        return true;
    }
    return false;
}

// A panel value held to the panel's range 0..127. The older modules map their panel values through
// squares, decibels and exponentials, which carry a value far outside the panel (a script may send
// 1e30) past every level a model can play, or past a float.
inline float module_panel_range(float v)
{
    return v < 0.0f ? 0.0f : (v > 127.0f ? 127.0f : v);
}
