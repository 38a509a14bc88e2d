#pragma once
// Small routines through which the synth graph host drives the record engine: text wrappers for
// one module, the voice-copy release and the skip-marked load flags, the denormal-guard noise
// table, a module's path of names and a parameter value query by id. The signal buffer pool
// (engine/buffer_pool.h) and the MIDI channel release (midi_state_release_channel) live with the
// engine.
//
// Threads: the thread that owns the graph (control side while building or loading, the audio
// thread for the value query); nothing here locks.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

struct module_record;
struct parameter_event;

// read_module_blocks(module, *input, 0) when the input is given. Answers 0. Control thread.
int read_module_text(module_record* module, std::istream* input);
// printModuleState(module, *output, "") when the output is given. Answers 0. Control thread.
int print_module_text(module_record* module, std::ostream* output);
// printModuleStateCompact(module, *output, "", kind) when the output is given. Answers 0.
int print_module_text_compact(module_record* module, std::ostream* output, int kind);

// For the module and, recursively, each of its children: every voice copy takes the module's
// `listed` flag and loses its master; the released list is freed and the voice-copy list becomes
// the released list; the voice-copy list is left empty. Nothing for null. Control thread.
void module_release_voices(module_record* module);
// skip_marked := 1 / 0 on the module and each of its voice copies (not its children).
void module_set_skip_marked_params(module_record* module);
void module_clear_skip_marked_params(module_record* module);

// The denormal-guard noise table: 128 values between about -5e-21 and 5e-21 that modules add to
// signals so that decaying states never become denormal.
constexpr int kDenormalNoiseTableSize = 128;
// Fills the table the first time it is called in the process and does nothing afterwards, so a
// graph being initialised never rewrites values another instance's graph is reading. The values
// come from a generator of its own (seeded once from the clock): the process-wide random
// generator of the modules is neither seeded nor advanced. Any thread.
void init_denormal_noise_table();
// The table; zeros until init_denormal_noise_table has run. Any thread, read-only.
const float* denormal_noise_table();

// Empties `path`, then lists the instance names from the module's outermost container down to the
// module itself (the counterpart of module_find_by_path). A missing name counts as "". Control thread.
void module_get_path(const module_record* module, std::vector<std::string>& path);

// The module path request (the Lua synth interface's request 1004 reads its table and calls this):
// `type` must be "path", else -2 and the module is not touched; otherwise a GenericPathData holding
// `path` is dispatched to the module with code 26, the text the module left in it goes to
// *errorMessage (when given), and the answer is 1 when the module accepted it, else -2. -1 for a
// null module. Control thread.
int module_path_request(module_record* module, const char* type, const char* path, std::string* errorMessage);

// The value of parameter `id`: the first list entry with that id that is not hidden (0x08) fills
// `event` with the id, the module's module_id and either kind 4 with the parameter's text (borrowed,
// owns_text 0) for a text parameter holding text, or kind 7 with its plain value; answers 0.
// Without such an entry the module's get_parameter_event answers, and the result is 1 unless the
// event then has kind 7. 1 for a null module or event. Audio or control thread.
int module_get_parameter_value(module_record* module, int id, parameter_event* event);
