/*
 * Glue routines the synth graph host calls on module records, with no locking. The text wrappers
 * forward to the engine's readers and printers when a stream is given. The voice and skip-marked
 * helpers walk a module's voice-copy list, and the release helper also recurses into children. The
 * noise table is filled once per process and then only read. The path and parameter helpers answer
 * queries about one module, and the path request dispatches a GenericPathData to it.
 */
#include "synth/host_support.h"

#include "engine/generic_data.h"
#include "engine/module.h"
#include "engine/text_blocks.h"
#include "parameters/parameter.h"

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <mutex>

namespace {

// Zero-initialised as a namespace-scope array, so readers see zeros until
// init_denormal_noise_table has filled it.
float noiseTable[kDenormalNoiseTableSize];

// Frees a whole singly linked node list, reading next before each free; a null head does nothing.
// The modules the nodes point at are not freed.
void freeNodes(module_list_node* node)
{
    while (node) {
        module_list_node* next = node->next;
        std::free(node);
        node = next;
    }
}

// Writes the flag on the module and on each voice copy that has a module; children are not
// visited.
void setSkipMarked(module_record* module, int value)
{
    if (!module)
        return;
    module->skip_marked = value;
    for (module_list_node* node = module->voice_copies; node; node = node->next)
        if (node->module)
            node->module->skip_marked = value;
}

} // namespace

int read_module_text(module_record* module, std::istream* input)
{
    if (input)
        read_module_blocks(module, *input, 0);
    return 0;
}

int print_module_text(module_record* module, std::ostream* output)
{
    if (output)
        printModuleState(module, *output, "");
    return 0;
}

int print_module_text_compact(module_record* module, std::ostream* output, int kind)
{
    if (output)
        printModuleStateCompact(module, *output, "", kind);
    return 0;
}

// Each copy inherits the master's listed flag and loses its master pointer before the list is
// moved.
void module_release_voices(module_record* module)
{
    if (!module)
        return;
    for (module_list_node* node = module->voice_copies; node; node = node->next) {
        if (!node->module)
            continue;
        node->module->listed = module->listed;
        node->module->master = nullptr;
    }
    // The nodes moved off at the previous release are freed only now, so the nodes moved by this
    // call stay allocated until the next release of the same module.
    freeNodes(module->released_voice_copies);
    module->released_voice_copies = module->voice_copies;
    module->voice_copies = nullptr;
    // Recursion goes depth-first through first_child and next_sibling, so a whole subtree is
    // released in one call.
    for (module_record* child = module->first_child; child; child = child->next_sibling)
        module_release_voices(child);
}

void module_set_skip_marked_params(module_record* module)
{
    setSkipMarked(module, 1);
}

void module_clear_skip_marked_params(module_record* module)
{
    setSkipMarked(module, 0);
}

void init_denormal_noise_table()
{
    static std::once_flag filled;
    // call_once makes concurrent first callers wait until one of them has filled the table, and
    // later calls return at once.
    std::call_once(filled, [] {
        // The engine's 15-bit generator formula on a state of its own.
        auto state = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        for (float& entry : noiseTable) {
            // A 32-bit linear congruential step; unsigned arithmetic wraps modulo 2^32 by
            // definition.
            state = state * 214013u + 2531011u;
            // Keeps 15 bits, so r runs from 0 to 32767.
            const auto r = static_cast<float>((state >> 16) & 0x7FFF);
            // 3.0517577e-25 = 1e-20 / 32768: entries spread over (-5e-21, 5e-21].
            entry = 5e-21f - r * 3.0517577e-25f;
        }
    });
}

const float* denormal_noise_table()
{
    return noiseTable;
}

void module_get_path(const module_record* module, std::vector<std::string>& path)
{
    path.clear();
    // Walks parent links upward and inserts each name at the front, so a module B inside container
    // A yields {A, B}.
    for (const module_record* m = module; m; m = m->parent)
        path.insert(path.begin(), m->instance_name ? m->instance_name : "");
}

int module_get_parameter_value(module_record* module, int id, parameter_event* event)
{
    if (!module || !event)
        return 1;
    // Only the first matching, non-hidden entry is used, so a later entry with the same id is
    // never reached.
    if (module->parameters) {
        for (parameter_node* node = module->parameters->first; node; node = node->next) {
            Parameter* parameter = node->parameter;
            if (!parameter || parameter->getId() != id || (node->flags & kParameterHidden))
                continue;
            event->parameter_id = id;
            event->module_id = static_cast<std::int32_t>(module->module_id);
            // A text parameter whose getString gives null is reported as a plain value instead.
            const std::string* text = parameter->isString() ? parameter->getString() : nullptr;
            if (text) {
                event->kind = kParameterEventText;
                // The text is borrowed from the parameter's string and stays valid only while that
                // string is unchanged.
                event->text = const_cast<char*>(text->c_str());
                event->owns_text = 0;
            } else {
                event->kind = kParameterEventValue;
                event->value = parameter->getPlainValue();
            }
            return 0;
        }
    }
    // Without a list match or a callback the event is left untouched and the answer is 1.
    if (!module->get_parameter_event)
        return 1;
    module->get_parameter_event(module, event->parameter_id, event);
    // Success here depends only on the kind the callback left, so a callback that sets no kind is
    // judged by whatever kind the event held before.
    return event->kind == kParameterEventValue ? 0 : 1;
}

int module_path_request(module_record* module, const char* type, const char* path, std::string* errorMessage)
{
    if (!module)
        return -1;
    if (!type || std::strcmp(type, "path") != 0)
        return -2;
    GenericPathData data(path ? path : "");
    auto* generic = static_cast<GenericData*>(&data);
    // A module without a dispatch function counts as refusing, which gives -2.
    const int accepted = module->dispatch ? module->dispatch(module, kCapabilityGenericData, generic) : 0;
    if (errorMessage)
        *errorMessage = data.errorMessage;
    return accepted ? 1 : -2;
}
