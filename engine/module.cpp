/*
 * Implements the module record's lifecycle: module_allocate reserves a zeroed block with room for
 * module state, module_init installs default callbacks, port arrays and an empty parameter list,
 * and module_free_tree releases whole trees. Parameters live in a doubly linked list of nodes that
 * point at Parameter objects, and parameter events go through module_default_set_parameter, which
 * notifies the module only on real changes. Container modules are built from description lines and
 * ticked by walking their children. Also kept here are a debug trace forwarded to an atomically
 * swapped sink, a per-thread error message buffer and square matrix allocators.
 */
#include "engine/module.h"

#include "engine/modulatable_parameter.h"
#include "engine/ports.h"
#include "parameters/parameter.h"
#include "platform/text.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cmath>
#include <cstring>

namespace {

// --- Defaults installed by module_init ---

void doNothing(module_record*) {}
void ignoreFrames(module_record*, int) {}
void ignoreNotify(module_record*, int, int) {}
// The default state hooks write and read nothing and report 0; by default every MIDI channel is
// accepted and 0 is reported as the channel.
int writeNoState(module_record*, std::ostream&, const char*, int) { return 0; }
int readNoState(module_record*, std::istream&, int) { return 0; }
int dispatchNothing(module_record*, int, ...) { return 0; }
int canDoNothing(module_record*, int) { return 0; }
int acceptMidiChannel(module_record*, int) { return 1; }
int noMidiChannel(module_record*) { return 0; }

// Copies the terminator too, with malloc, so the result pairs with std::free; null when allocation
// fails.
char* copyText(const char* text)
{
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// The field is replaced only after the copy succeeds, so on failure (0) the old name stays; a null
// name frees the field and leaves it null.
int setName(char*& field, const char* name)
{
    char* copy = nullptr;
    if (name) {
        copy = copyText(name);
        if (!copy)
            return 0;
    }
    std::free(field);
    field = copy;
    return 1;
}

// Frees the nodes and the list header only; the Parameter objects the nodes point to are left
// alone.
void freeParameterList(parameter_list* list)
{
    if (!list)
        return;
    for (parameter_node* node = list->first; node;) {
        parameter_node* next = node->next;
        std::free(node);
        node = next;
    }
    std::free(list);
}

// Only the list nodes are freed; whatever they refer to is left alone.
void freeModuleList(module_list_node* node)
{
    while (node) {
        module_list_node* next = node->next;
        std::free(node);
        node = next;
    }
}

// Everything module_free_tree releases for one module, children and siblings aside.
void freeModule(module_record* record)
{
    // Each part is freed and then nulled or zeroed, so destroy, which runs last before the record
    // itself, sees a record whose ports, names, parameters and voice lists are already gone.
    std::free(record->buffer_table);
    record->buffer_table = nullptr;
    module_free_ports(record->inputs, record->input_count);
    module_free_ports(record->outputs, record->output_count);
    record->inputs = nullptr;
    record->outputs = nullptr;
    record->input_count = 0;
    record->output_count = 0;
    std::free(record->instance_name);
    std::free(record->type_name);
    record->instance_name = nullptr;
    record->type_name = nullptr;
    freeParameterList(record->parameters);
    record->parameters = nullptr;
    freeModuleList(record->voice_copies);
    freeModuleList(record->released_voice_copies);
    record->voice_copies = nullptr;
    record->released_voice_copies = nullptr;
    if (record->destroy)
        record->destroy(record);
    std::free(record);
}

// Thread-local, so each thread keeps its own last message.
thread_local char engineMessage[256];
// The release store in set_debug_trace_sink pairs with the acquire load in trace, so a sink
// installed on one thread is seen by the threads that trace.
std::atomic<debug_trace_sink> traceSink{nullptr};

// Formats into a 512-byte stack buffer only when a sink is installed; otherwise the cost is one
// atomic load.
void trace(const char* file, int line, const char* format, va_list args)
{
    const debug_trace_sink sink = traceSink.load(std::memory_order_acquire);
    if (!sink)
        return;
    char text[512];
    platform::vformatC(text, sizeof text, format, args);
    sink(file, line, text);
}

} // namespace

module_record* module_allocate(std::size_t state_size)
{
    // Guards kModuleStateOffset + state_size against wrapping around size_t; the zeroed block is
    // that sum, for example kModuleStateOffset plus one pointer for create_module_from_line.
    if (state_size > ~std::size_t{0} - kModuleStateOffset)
        return nullptr;
    return static_cast<module_record*>(std::calloc(1, kModuleStateOffset + state_size));
}

parameter_list* module_init(module_record* record, int inputs, int outputs)
{
    if (!record)
        return nullptr;
    // Every callback and field is set before the port counts are checked, so even a failed init
    // leaves a record that module_free_tree can release.
    record->tick = nullptr;
    record->process = nullptr;
    record->idle_process = nullptr;
    record->apply_parameter_event = module_default_set_parameter;
    record->destroy = doNothing;
    record->write_parameters = module_default_write_parameters;
    record->read_parameters = module_default_read_parameters;
    record->write_state = writeNoState;
    record->read_state = readNoState;
    record->get_parameter_event = module_default_get_parameter;
    record->dispatch = dispatchNothing;
    record->can_do = canDoNothing;
    record->set_sample_rate = ignoreFrames;
    record->reset = doNothing;
    record->set_midi_channel = acceptMidiChannel;
    record->get_midi_channel = noMidiChannel;
    record->notify = ignoreNotify;
    record->message = nullptr;
    record->group_process = nullptr;
    record->module_id = 0;
    record->input_count = 0;
    record->inputs = nullptr;
    record->output_count = 0;
    record->outputs = nullptr;
    record->buffer_table = nullptr;
    record->state_version = 1;
    record->loaded_version = 1;
    record->listed = 0;
    record->load_all = 0;
    record->skip_marked = 1;
    record->load_mode = 0;
    record->processable = 1;
    record->type_name = nullptr;
    record->instance_name = nullptr;
    record->first_child = nullptr;
    record->last_child = nullptr;
    record->next_sibling = nullptr;
    record->parent = nullptr;
    record->voice_copies = nullptr;
    record->released_voice_copies = nullptr;
    record->master = nullptr;
    record->parameters = nullptr;
    record->listener = nullptr;
    record->time_saver_state = nullptr;

    // Port counts outside 0..kModuleMaxPorts give null with no ports allocated; the caller still
    // owns the record.
    if (inputs < 0 || inputs > kModuleMaxPorts || outputs < 0 || outputs > kModuleMaxPorts)
        return nullptr;
    if (!module_set_port_counts(record, inputs, outputs))
        return nullptr;
    // The list starts empty; null here means the allocation failed.
    record->parameters = static_cast<parameter_list*>(std::calloc(1, sizeof(parameter_list)));
    return record->parameters;
}

int module_set_type_name(module_record* record, const char* name)
{
    return record ? setName(record->type_name, name) : 0;
}

int module_set_instance_name(module_record* record, const char* name)
{
    return record ? setName(record->instance_name, name) : 0;
}

// A parameter whose id is already listed takes over the existing node, keeping that node's flags
// and position; otherwise a new node is appended with the given flags.
int module_add_parameter(module_record* record, Parameter* parameter, int flags)
{
    if (!record || !record->parameters || !parameter)
        return 0;
    const int id = parameter->getId();
    if (parameter_node* existing = module_find_parameter_by_id(record, id)) {
        existing->parameter = parameter;
    } else {
        auto* node = static_cast<parameter_node*>(std::calloc(1, sizeof(parameter_node)));
        if (!node)
            return 0;
        parameter_list* list = record->parameters;
        node->parameter = parameter;
        node->flags = flags;
        node->previous = list->last;
        if (list->last)
            list->last->next = node;
        else
            list->first = node;
        list->last = node;
        ++list->count;
    }
    // notify fires with kNotifyAdded in both cases.
    if (record->notify)
        record->notify(record, id, kNotifyAdded);
    // A modulatable parameter's modulator is added right after P, with P's flags, by a recursive
    // call; adding P a second time prepares the modulator again, and since its id is already
    // listed, its node is reused rather than duplicated.
    if (auto* modulatable = dynamic_cast<ModulatableParameterInterface*>(parameter))
        module_add_parameter(record, modulatable->prepareModulator(), flags);
    return 1;
}

parameter_node* module_find_parameter_by_id(module_record* record, int id)
{
    if (!record || !record->parameters)
        return nullptr;
    // Linear search from the first node; the first match is returned.
    for (parameter_node* node = record->parameters->first; node; node = node->next) {
        if (node->parameter && node->parameter->getId() == id)
            return node;
    }
    return nullptr;
}

parameter_node* module_find_parameter_by_name(module_record* record, const char* name)
{
    if (!record || !record->parameters || !name)
        return nullptr;
    for (parameter_node* node = record->parameters->first; node; node = node->next) {
        if (node->parameter && std::strcmp(node->parameter->getName(), name) == 0)
            return node;
    }
    return nullptr;
}

// Only float payloads are checked: a NaN or infinite MIDI float or value is refused, while MIDI
// values, text and other kinds pass.
bool parameter_event_settable(const parameter_event* event)
{
    if (!event)
        return false;
    switch (event->kind) {
    case kParameterEventMidiFloat: return std::isfinite(event->midi_float);
    case kParameterEventValue: return std::isfinite(event->value);
    default: return true;
    }
}

// The result is 0 in every case, so changes show only through notify; a matching node flagged
// kParameterIgnoresEvents is passed over as if absent.
int module_default_set_parameter(module_record* record, parameter_event* event)
{
    if (!record || !record->parameters || !event || !parameter_event_settable(event))
        return 0;
    parameter_node* node = record->parameters->first;
    for (; node; node = node->next) {
        if (node->parameter && node->parameter->getId() == event->parameter_id &&
            !(node->flags & kParameterIgnoresEvents))
            break;
    }
    if (!node)
        return 0;
    Parameter* parameter = node->parameter;
    const int id = event->parameter_id;

    // Text is compared byte by byte with the current string, where a null string equals only empty
    // text, and set only when it differs; for example, current "abc" and text "abc" give no set
    // and no notify.
    if (parameter->isString() && event->kind == kParameterEventText && event->text) {
        const std::string* current = parameter->getString();
        const std::size_t length = std::strlen(event->text);
        const bool differs = current ? current->size() != length ||
                                           std::memcmp(current->data(), event->text, length) != 0
                                     : length != 0;
        if (differs) {
            parameter->setCString(event->text);
            if (record->notify)
                record->notify(record, id, kNotifyFromEvent);
        }
        // Text the event owns is freed whether or not it was applied, and the pointer is nulled so
        // the event does not hold a freed pointer.
        if (event->owns_text) {
            std::free(event->text);
            event->text = nullptr;
        }
        return 0;
    }

    // Value and plain value are captured before the setter, so notify fires only when either one
    // changes; a setter that limits its input to the value already held produces no notification.
    const float value = parameter->getValue();
    const float plain = parameter->getPlainValue();
    switch (event->kind) {
    case kParameterEventMidiValue: parameter->setMidiValue(event->midi_value); break;
    case kParameterEventMidiFloat: parameter->setMidiFloat(event->midi_float); break;
    case kParameterEventValue: parameter->setValue(event->value); break;
    // Unknown kinds, including text sent to a non-string parameter, change nothing.
    default: break;
    }
    if ((parameter->getValue() != value || parameter->getPlainValue() != plain) && record->notify)
        record->notify(record, id, kNotifyFromEvent);
    return 0;
}

// Returns 0 when found and 1 otherwise, and hidden parameters are reported as absent.
int module_default_get_parameter(module_record* record, int id, parameter_event* out)
{
    if (!record || !record->parameters || !out)
        return 1;
    for (parameter_node* node = record->parameters->first; node; node = node->next) {
        Parameter* parameter = node->parameter;
        if (!parameter || parameter->getId() != id || (node->flags & kParameterHidden))
            continue;
        out->module_id = static_cast<std::int32_t>(record->module_id);
        out->parameter_id = id;
        const std::string* text = parameter->isString() ? parameter->getString() : nullptr;
        if (text) {
            out->kind = kParameterEventText;
            // The text points into the parameter's own string with owns_text 0, so the receiver
            // must not free it, and it stays valid only until that string changes.
            out->text = const_cast<char*>(text->c_str());
            out->owns_text = 0;
        } else {
            out->kind = kParameterEventMidiFloat;
            out->midi_float = parameter->getMidiFloat();
        }
        return 0;
    }
    return 1;
}

module_record* create_module_from_line(const char* line)
{
    const char* text = line ? line : "";
    // The state area has room for one pointer.
    module_record* record = module_allocate(sizeof(void*));
    if (!record) {
        engine_message_format("can't alloacate memory for module %s\n", text);
        return nullptr;
    }
    int inputs = 0;
    int outputs = 0;
    char name[64] = "";
    // Reads "inputs outputs name"; fields the scan misses keep 0, 0 and an empty name, and %63s
    // caps the name at 63 characters to fit the 64-byte buffer.
    platform::scanC(text, "%d %d %63s", &inputs, &outputs, name);
    if (inputs < 0 || inputs > kModuleMaxPorts || outputs < 0 || outputs > kModuleMaxPorts) {
        engine_message_format("can't create module %s: port counts must lie within 0..%d\n", text,
                              kModuleMaxPorts);
        // Before module_init the record holds nothing else, so a plain free suffices; after init,
        // module_free_tree also releases ports and the parameter list.
        std::free(record);
        return nullptr;
    }
    if (!module_init(record, inputs, outputs) || !module_set_instance_name(record, name)) {
        engine_message_format("can't alloacate memory for module %s\n", text);
        module_free_tree(record);
        return nullptr;
    }
    // Every record made here is a container, ticked through its children.
    record->tick = container_tick;
    return record;
}

module_record* parse_module_line(const char* line)
{
    int inputs = 0;
    int outputs = 0;
    char type[64] = "";
    char name[64] = "";
    // Skips a leading float and integer, then reads the port counts, type and instance name; for
    // example, "0.5 3 2 1 osc o1" gives the container line "2 1 o1" with type "osc".
    platform::scanC(line ? line : "", "%*f %*d %d %d %63s %63s", &inputs, &outputs, type, name);
    // 96 bytes hold two ints of up to 11 characters each, a 63-character name and two spaces: 88
    // characters plus the terminator.
    char container[96];
    platform::formatC(container, sizeof container, "%d %d %s", inputs, outputs, name);
    module_record* record = create_module_from_line(container);
    // A null record from create_module_from_line is passed through, with its message already set.
    if (record && !module_set_type_name(record, type)) {
        engine_message_format("can't alloacate memory for module %s\n", container);
        module_free_tree(record);
        return nullptr;
    }
    return record;
}

// Walks the sibling list from record: a module with children has only its children ticked, never
// its own tick, while a leaf is ticked unless its tick is null or container_tick.
void container_tick(module_record* record)
{
    for (module_record* module = record; module; module = module->next_sibling) {
        if (module->first_child)
            container_tick(module->first_child);
        else if (module->tick && module->tick != container_tick)
            module->tick(module);  // an empty container has nothing to tick: calling it would recurse for ever
    }
}

// Appends at the tail in constant time through last_child; any siblings already chained after
// module come along, since its next_sibling is left as is.
void module_append_child(module_record* container, module_record* module)
{
    if (!container || !module)
        return;
    if (container->last_child)
        container->last_child->next_sibling = module;
    else
        container->first_child = module;
    container->last_child = module;
    module->parent = container;
}

void module_free_tree(module_record* record)
{
    // The siblings are freed last to first, each after its children. Reversing the list instead of
    // recursing along it keeps the stack depth at the tree's depth however long the list is.
    module_record* reversed = nullptr;
    while (record) {
        module_record* next = record->next_sibling;
        record->next_sibling = reversed;
        reversed = record;
        record = next;
    }
    while (reversed) {
        module_record* next = reversed->next_sibling;
        // Children are freed before their parent, so freeModule runs on a record whose subtree is
        // already gone.
        module_free_tree(reversed->first_child);
        freeModule(reversed);
        reversed = next;
    }
}

void freeIfSet(void* pointer)
{
    if (pointer)
        std::free(pointer);
}

// Allocates n*n zeroed doubles; null for n of 0 or less, or when allocation fails.
double* zero_matrix_new(int n)
{
    if (n <= 0)
        return nullptr;
    const auto side = static_cast<std::size_t>(n);
    return static_cast<double*>(std::calloc(side * side, sizeof(double)));
}

// Sets element i*n+i to 1; for example, n 3 puts ones at 0, 4 and 8.
double* identity_matrix_new(int n)
{
    double* matrix = zero_matrix_new(n);
    if (matrix) {
        for (int i = 0; i < n; ++i)
            matrix[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)] = 1.0;
    }
    return matrix;
}

void dbg_trace(const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    trace(file, line, format, args);
    va_end(args);
}

// Behaves exactly like dbg_trace: both forward to the installed sink.
void dbg_trace2(const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    trace(file, line, format, args);
    va_end(args);
}

// Passing null turns tracing off, since trace returns early without a sink.
void set_debug_trace_sink(debug_trace_sink sink)
{
    traceSink.store(sink, std::memory_order_release);
}

// Overwrites this thread's message, so the last call wins until the next one.
void engine_message_format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    platform::vformatC(engineMessage, sizeof engineMessage, format, args);
    va_end(args);
}

// The buffer belongs to the calling thread for its lifetime and reads as an empty string before
// any message is set.
const char* engine_message()
{
    return engineMessage;
}
