#pragma once
// cpu_time_saver_analyzer: the module that puts a CPU time-saver record to sleep. The graph host
// places one at the end of a time-saver group, its inlets fed by the outputs the script asked to
// watch, and hands it the group's record with dispatch code 7. It follows its inputs with a
// one-pole envelope; after `hold` quiet samples it marks the record asleep (the host then skips the
// group's modules) and silences its inlet buffers, so that the skipped modules' stale outputs read
// as silence. It wakes the record itself only when signal returns within the block in which the
// record fell asleep: while the record sleeps it ignores its inputs, and the modules that make
// sound (keyboards, polyphony managers) wake it.
//
// Init line "%f %d %d %63s": sample rate and block size (both ignored), the inlet count N, the
// instance name. N inlets, no outlets, no parameters.

struct module_record;
struct time_saver_state;

// The analyzer's constructor; null when N is out of range or memory is exhausted. Control thread.
module_record* cpu_time_saver_analyzer_new(const char* line);

// The record an analyzer watches (the one dispatch code 7 handed it); null when the module is not an
// analyzer or has no record yet. While that record sleeps the analyzer's process does nothing, which
// lets the graph host pass it over. Control thread.
const time_saver_state* cpu_time_saver_analyzer_record(const module_record* module);
