#pragma once
// What every record-based filter and effect module shares. A module type is one
// file pair: a creator that takes the init text line and returns a new record, the callbacks it
// stores in the record (static functions next to it), and its parameters as data.
//
// Creator steps, in order: allocate record and state as one block (module_new), read the init
// line, module_init (inside module_new), install the callbacks the module fills, set type and
// instance name (module_new), compute the initial derived state, and call module_set_version when
// the module's text format is newer than 1. The synth host then gives the record its module id,
// host listener and listed flag.
//
// Init line: "<sample rate> 1024 <the module's own fields> <instance name>", built by the synth
// host; the common case without own fields is read by module_read_init_line (record_module.h).
//
// Two styles of parameters:
// - parameter objects in the state, entered in the record's parameter list; the engine's default
//   set-parameter, get-parameter and text callbacks serve them and the module's notify derives its
//   state;
// - hand-written: plain state fields, own set/get-parameter callbacks mapping MIDI values 0..127
//   (module_midi_report for the way back), parameter lines written with module_write_parameter_line
//   and read with effect_read_parameters below, one fixed name literal per parameter, and
//   module_report_parameters after a load.

#include "engine/dsp/limit.h"
#include "engine/record_module.h"

#include <cstdint>
#include <iosfwd>

// The value-report of an indicator that need not be a parameter (LED steps, button states):
// whether or not the module is listed, and nothing when the synth host has not given the record a
// listener (module_report_indicator, by contrast, needs a listed module). Audio or control thread;
// the listener must not block.
void effect_report_value(module_record* record, int index, std::int32_t value);

// The number an event carries: the value of a kind-7 event, the MIDI value of a kind-1 or kind-2
// event; 0 for other kinds and for a value that is not finite. Any thread.
float effect_event_number(const parameter_event* event);

// Sets a parameter object's value held to its range (a value that is not a number gives the low
// end): loaded text and plain events of the hand-written modules. Any thread; no allocation.
template <typename P>
void effect_set_limited(P& parameter, float value)
{
    parameter.setValue(limit_or_low(value, parameter.lowest, parameter.highest));
}

// --- Hand-written parameter lines (control thread) ---

// One parameter name of a hand-written module and the number that its apply function receives.
struct effect_parameter_name {
    const char* name;
    int index;
};

// Reads parameter lines up to and including the closing "}", or to the end of the text: pairs of
// words of at most 127 characters (longer words split, read_parameter_pair); a first word equal to
// one of the names (whole word, case-sensitive) calls apply(context, index, atof of the second
// word); other names are skipped with their value; a name without its value at the end of the text
// is not applied. Answers the number of values applied.
using effect_apply_fn = void (*)(void* context, int index, float value);
int effect_read_parameters(std::istream& input, const effect_parameter_name* names, int count,
                           effect_apply_fn apply, void* context);
