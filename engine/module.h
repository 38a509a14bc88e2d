#pragma once
// The module record: the common header of every record-based module, followed in the same
// allocation by the module type's own state. The header is the whole contract between the engine
// (graph host, buffer pool, text readers and writers) and the module families: callback slots,
// ports, names, tree links, voice-copy lists and the parameter list.
//
// A module type's constructor allocates the record with module_allocate, calls module_init,
// overrides the callback slots it implements and fills its state; module_free_tree frees it.
// Class-based modules live in the state area too (constructed in place by their adapter).
//
// Conventions: every routine accepts null pointers and then does nothing or answers 0 / null.
// Port indices are 1-based; out-of-range indices are refused, never clamped. Creation, parameter
// registration and freeing belong on the control thread that builds the graph; the callbacks say
// their own thread.

#include "engine/vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>

class Parameter;
class OrvGuiQueueWriter;
struct module_port;
struct module_record;
struct time_saver_state;

// The largest number of input or output ports a module may have. Counts come from init text, so
// they are bounded before anything is allocated for them.
constexpr int kModuleMaxPorts = 1024;

// --- Parameter events ---

struct parameter_event {
    std::int32_t kind;
    std::int32_t parameter_id;
    std::int32_t module_id;
    union {
        std::int32_t midi_value;  // kind 1
        float midi_float;         // kind 2
        float value;              // kind 7
        char* text;               // kind 4
    };
    // The event owns `text` (allocated with malloc): applying it to a string parameter frees it.
    std::uint8_t owns_text;
};

// --- Parameter list ---

// A node of a module's parameter list. The list owns its nodes; the parameter objects belong to
// the module's state.
struct parameter_node {
    parameter_node* previous;
    parameter_node* next;
    Parameter* parameter;
    std::int32_t flags;
};

struct parameter_list {
    parameter_node* first;
    parameter_node* last;
    std::uint64_t count;
};

// A node of a voice-copy list.
struct module_list_node {
    module_record* module;
    module_list_node* next;
};

// --- Callback slots (all take the record first) ---

using module_tick_fn = void (*)(module_record*);
using module_process_fn = void (*)(module_record*, int frames);
using module_apply_event_fn = int (*)(module_record*, parameter_event*);
using module_destroy_fn = void (*)(module_record*);
using module_write_parameters_fn = int (*)(module_record*, std::ostream&, const char* indent);
using module_read_parameters_fn = int (*)(module_record*, std::istream&);
using module_write_state_fn = int (*)(module_record*, std::ostream&, const char* indent, int kind);
using module_read_state_fn = int (*)(module_record*, std::istream&, int kind);
using module_get_event_fn = int (*)(module_record*, int parameter_id, parameter_event* out);
using module_dispatch_fn = int (*)(module_record*, int code, ...);
using module_can_do_fn = int (*)(module_record*, int code);
using module_set_sample_rate_fn = void (*)(module_record*, int rate);
using module_reset_fn = void (*)(module_record*);
using module_set_midi_channel_fn = int (*)(module_record*, int channel);
using module_get_midi_channel_fn = int (*)(module_record*);
using module_notify_fn = void (*)(module_record*, int parameter_id, int reason);
using module_message_fn = int (*)(module_record*, const char* text, int argument);
// Block processing of several modules of one type at once: each of the `count` records gets
// exactly what its own process call would give it, in the same order of random draws (record by
// record). Only a type whose process changes nothing but its own record, its own outputs and the
// random generator offers one. Audio thread.
using module_group_process_fn = void (*)(module_record** records, int count, int frames);

// Reasons passed to notify.
enum ModuleNotifyReason : int {
    kNotifyAdded = 0,       // the parameter was registered
    kNotifyFromText = 1,    // set from parameter text
    kNotifyFromEvent = 2,   // changed by a parameter event
};

struct module_record {
    // One step of the module; only containers use it (container_tick). Null by default.
    module_tick_fn tick;
    // Block processing of `frames` frames over the module's buffers. Audio thread. Null by default.
    module_process_fn process;
    // Cheap processing used instead of `process` while the CPU time saver keeps the module asleep.
    module_process_fn idle_process;
    // Null unless the module takes part in the time saver. Beside the callbacks and `processable`,
    // so that the graph host decides whether and how to run a module from one cache line.
    struct time_saver_state* time_saver_state;
    std::uint8_t processable;     // the graph calls process only while non-zero
    // Dispatch code 0 only keeps the MIDI input state and takes its channel (or omni) from it: the
    // graph host hands the state over again only when it, its omni switch or its current channel
    // changed, not before every block. 0 (every block) by default.
    std::uint8_t midi_attach_only;
    // Applies one parameter event. Default module_default_set_parameter. Audio thread.
    module_apply_event_fn apply_parameter_event;
    // Frees the module's own state; never the record. Called last by module_free_tree.
    module_destroy_fn destroy;
    module_write_parameters_fn write_parameters;  // default: the parameter-line writer
    module_read_parameters_fn read_parameters;    // default: the parameter-line reader
    module_write_state_fn write_state;            // extra state; default writes nothing, answers 0
    module_read_state_fn read_state;              // must leave the block's "}" unread
    // Fills an event with a parameter's current value: 0 when filled, 1 when there is none.
    module_get_event_fn get_parameter_event;
    module_dispatch_fn dispatch;  // variadic module-specific command; default answers 0
    module_can_do_fn can_do;      // capability test; default answers 0
    module_set_sample_rate_fn set_sample_rate;  // Hz; the graph does not call it
    module_reset_fn reset;        // back to the initial sounding state
    module_set_midi_channel_fn set_midi_channel;  // 1..16, 17 omni; default answers 1
    module_get_midi_channel_fn get_midi_channel;  // channel plus one; default 0 (no channel)
    module_notify_fn notify;      // a parameter changed (ModuleNotifyReason)
    module_message_fn message;    // text message ("synth_created"); null by default, test first
    // Runs several records of the type that share this callback and this `process` in one pass
    // (the graph host groups a module's voice copies through it). Null by default.
    module_group_process_fn group_process;

    std::uint32_t module_id;      // given by the graph host when the module is added
    std::int32_t input_count;
    module_port** inputs;         // input ports, index 1 at position 0
    std::int32_t output_count;
    module_port** outputs;
    // The sample buffer of every port, inputs first then outputs (one entry per port), bound by
    // buffer_pool_bind_module_tree; null until then. Read it through module_get_input_buffer and
    // module_get_output_buffer.
    float** buffer_table;

    std::int32_t state_version;   // version of the module's parameter text format
    std::int32_t loaded_version;  // version of the text block last read into the module
    std::int32_t listed;          // reported to scripts, saved in graph state, reported to the listener
    std::int32_t load_all;        // mode-1 loads apply every parameter
    std::int32_t skip_marked;     // mode-0 loads skip parameters marked 0x20
    std::int32_t load_mode;       // 0 or 1

    char* type_name;              // heap copies owned by the record
    char* instance_name;          // may carry an identity prefix

    module_record* first_child;
    module_record* last_child;
    module_record* next_sibling;  // next module of the graph's module list or a container's children
    module_record* parent;

    module_list_node* voice_copies;           // newest copy first
    module_list_node* released_voice_copies;  // copies the scripts released from voice duty
    module_record* master;                    // for a voice copy, the module it copies

    parameter_list* parameters;
    OrvGuiQueueWriter* listener;               // host listener; set by the graph host
};

// Offset of the module state behind the header, aligned for any type.
constexpr std::size_t kModuleStateOffset =
    (sizeof(module_record) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);

// One zeroed block holding the header and `state_size` bytes of module state; null when memory is
// exhausted. module_free_tree releases it.
module_record* module_allocate(std::size_t state_size);
// The module state behind the header; null for a null record. Inline: modules reach their state
// at every block.
inline void* module_state(module_record* record)
{
    return record ? reinterpret_cast<char*>(record) + kModuleStateOffset : nullptr;
}
template <typename State>
State* module_state_as(module_record* record)
{
    return static_cast<State*>(module_state(record));
}

// Fills the header with the defaults, creates `inputs` input and `outputs` output ports and an
// empty parameter list, and returns the list. Null when a count is negative or above
// kModuleMaxPorts, or an allocation fails: the record then has no ports, may lack its list, and can
// still be freed with module_free_tree. Every constructor calls it right after allocation.
parameter_list* module_init(module_record* record, int inputs, int outputs);

// Heap copies of the names, replacing earlier ones; 0 when the copy cannot be allocated (the old
// name is kept), 1 otherwise. A null name clears it.
int module_set_type_name(module_record* record, const char* name);
int module_set_instance_name(module_record* record, const char* name);

// Adds a parameter to the list, or replaces the object of the node that has its id (that node's
// place and flags stay); then notify(record, id, 0). A modulatable parameter then brings its
// auto-modulator (id + 2743, name + "_auto_modulator"), added in turn with the same flags.
// 1 when added, 0 when nothing was added (null record, list or parameter, or no memory).
int module_add_parameter(module_record* record, Parameter* parameter, int flags);
// The first node whose parameter has that id / that exact name; null when none.
parameter_node* module_find_parameter_by_id(module_record* record, int id);
parameter_node* module_find_parameter_by_name(module_record* record, const char* name);

// False for a panel value or a plain value that is not a finite number: no setting of any module
// stands for it, and a model handed one would carry it to its output. Such an event changes nothing.
bool parameter_event_settable(const parameter_event* event);

// The default apply_parameter_event: applies the event to the first node with its id that does
// not ignore events, and notifies reason 2 when the value changed; an event that is not settable
// changes nothing. Always 0. Audio thread.
int module_default_set_parameter(module_record* record, parameter_event* event);
// The default get_parameter_event: kind 4 with the text for a string parameter holding one, else
// kind 2 with the MIDI value. 0 when filled, 1 when no visible node has the id. Audio or control thread.
int module_default_get_parameter(module_record* record, int id, parameter_event* out);

// The default parameter-line writer and reader installed by module_init (defined with the text
// block routines).
int module_default_write_parameters(module_record* record, std::ostream& output, const char* indent);
int module_default_read_parameters(module_record* record, std::istream& input);

// A container module from a line "%d %d %63s" (inputs, outputs, instance name; missing fields
// count as 0, 0 and an empty name). Null when the counts are out of range or memory is
// exhausted; the reason is left in the engine message.
module_record* create_module_from_line(const char* line);
// Reads "%*f %*d %d %d %63s %63s" (rate and block size skipped, inputs, outputs, type name,
// instance name), creates the container and sets its type name. Null on failure.
module_record* parse_module_line(const char* line);

// Runs the tick of every leaf of the record's tree and of its following siblings, in list order;
// a module with children is descended into instead of ticked, and an empty container is passed over.
void container_tick(module_record* record);
// Appends `module` as the container's last child and sets its parent.
void module_append_child(module_record* container, module_record* module);
// Frees the record, every module after it in its sibling list and all their children: buffer
// table, ports, names, parameter nodes, voice-list nodes, then destroy(record), then the record.
// Control thread.
void module_free_tree(module_record* record);

void freeIfSet(void* pointer);

// A zeroed n x n matrix of doubles (row-major, one block, free with std::free). Null when n is not
// positive, the size overflows, or memory is exhausted: the caller reports the failure instead of
// the process ending.
double* zero_matrix_new(int n);
// The same with 1.0 on the diagonal.
double* identity_matrix_new(int n);

// Debug trace hooks of the wires code and the wave-guide resonator. They print nothing; a sink
// set with set_debug_trace_sink receives the formatted text (tests use it). Any thread.
void dbg_trace(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void dbg_trace2(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
using debug_trace_sink = void (*)(const char* file, int line, const char* text);
void set_debug_trace_sink(debug_trace_sink sink);

// The engine message: the last text that module creation or a connection operation left, at most
// 255 characters (longer texts are cut). One per thread, so graphs built on different threads do
// not write into each other's text. Nothing in the engine reads it back.
void engine_message_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* engine_message();
