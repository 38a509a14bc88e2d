#pragma once
// What every record-based filter and effect module of this family shares. A module type is one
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
// host; the common case without own fields is read by effect_read_init_line.
//
// Two styles of parameters:
// - parameter objects in the state, entered in the record's parameter list; the engine's default
//   set-parameter, get-parameter and text callbacks serve them and the module's notify derives its
//   state;
// - hand-written: plain state fields, own set/get-parameter callbacks mapping MIDI values 0..127
//   (effect_midi_report for the way back), and parameter lines written and read with the helpers
//   below, one fixed name literal per parameter.

#include "modular/record_module.h"

#include <cstdint>
#include <iosfwd>

// The common init line "%f %d %63s".
struct effect_init_line {
    float sample_rate = 0.0f;
    std::int32_t block_size = 0;  // the engine block size; read and not used
    char instance_name[64] = "";
};

// Reads the three fields in the C locale, stopping at the first that does not match; fields not
// read keep their defaults (0, 0, empty). Answers the number of fields read. Control thread.
int effect_read_init_line(const char* line, effect_init_line& out);

// x limited to low .. high; a value that is not a number gives `low`, so that a NaN from an event
// or a parameter text never reaches the audio. Any thread.
inline float effect_limit(float x, float low, float high)
{
    if (!(x > low))
        return low;
    return x > high ? high : x;
}

// The value-report of an indicator that need not be a parameter (LED steps, button states):
// nothing when the synth host has not given the record a listener. Audio or control thread; the
// listener must not block.
void effect_report_value(module_record* record, int index, std::int32_t value);

// A get-parameter answer: the MIDI value truncated toward zero and limited to 0..127 (NaN gives 0).
// Any thread.
std::int32_t effect_midi_report(float midi);

// --- Hand-written parameter lines (control thread) ---

// One line: prefix, the module's name literal exactly as given (it carries its own padding), the
// value as a default-formatted stream writes it (C locale), a newline.
void effect_write_parameter(std::ostream& output, const char* prefix, const char* literal, float value);

// One parameter name of a hand-written module and the number that its apply function receives.
struct effect_parameter_name {
    const char* name;
    int index;
};

// Reads parameter lines up to and including the closing "}", or to the end of the text: pairs of
// words of at most 127 characters (longer words split); a first word equal to one of the names
// (whole word, case-sensitive) calls apply(context, index, atof of the second word); other names
// are skipped with their value. Answers the number of values applied.
using effect_apply_fn = void (*)(void* context, int index, float value);
int effect_read_parameters(std::istream& input, const effect_parameter_name* names, int count,
                           effect_apply_fn apply, void* context);

// After a hand-written load: value-changed for each id in the given order, when the record is
// listed and has a listener.
void effect_report_loaded(module_record* record, const int* ids, int count);
