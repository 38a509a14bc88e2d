/*
 * Keeps the voice-copy lists of a module tree, finds modules by id, path or name, walks the tree
 * for reports, passes load flags on to voice copies, and moves parameter values in and out as
 * text. A voice copy is linked both ways: the master's voice_copies list holds it newest first and
 * its master field points back. Voice numbering counts the master as voice 0 and the oldest copy
 * as voice 1. Text applied through module_apply_parameter_texts reaches notify and, for listed
 * modules, the host listener.
 */
#include "engine/module_tree.h"

#include "engine/host_listener.h"
#include "engine/text_blocks.h"
#include "parameters/parameter.h"

#include <cstdlib>
#include <cstring>

namespace {

int listLength(const module_list_node* node)
{
    int length = 0;
    for (; node; node = node->next)
        ++length;
    return length;
}

// The list the voice count is taken from: the copies on voice duty, else the released ones.
module_list_node* countedCopies(const module_record* module)
{
    return module->voice_copies ? module->voice_copies : module->released_voice_copies;
}

// Pre-order walk over a sibling list and every subtree. A module is reported only when it is
// listed and sits at top level or under a listed parent. Under an unlisted parent its listed flag
// is cleared before its children are walked, so unlisting spreads down the whole subtree. One
// report object is reused for every callback.
void walk(module_record* parent, module_record* first, module_report_fn callback, void* user, module_report& report)
{
    for (module_record* module = first; module; module = module->next_sibling) {
        const bool top = parent == nullptr;
        if (top || parent->listed) {
            if (module->listed && callback) {
                report.parent_id = top ? 0 : parent->module_id;
                report.parent_name = top ? "root" : (parent->instance_name ? parent->instance_name : "");
                report.module_id = module->module_id;
                report.instance_name = top || !module->instance_name ? "" : module->instance_name;
                report.type_name = module->type_name ? module->type_name : "";
                report.listed = module->listed;
                report.has_voice_copies = module->voice_copies ? 1 : 0;
                callback(report, user);
            }
        } else {
            module->listed = 0;
        }
        walk(module, module->first_child, callback, user, report);
    }
}

void reportToListener(module_record* module, parameter_node* node)
{
    // Only listed modules with a listener report. A node flagged kParameterReportsText sends its
    // display text; any other node sends only the id.
    if (!module->listed || !module->listener)
        return;
    Parameter* parameter = node->parameter;
    if (node->flags & kParameterReportsText)
        module->listener->parameterTextChanged(module, parameter->getId(), parameter->getDisplayText().c_str());
    else
        module->listener->parameterChanged(module, parameter->getId());
}

} // namespace

int module_enslave(module_record* master, module_record* copy)
{
    if (!master || !copy)
        return 0;
    auto* node = static_cast<module_list_node*>(std::calloc(1, sizeof(module_list_node)));
    if (!node)
        return 0;
    node->module = copy;
    // Inserted at the head, so the list stays newest first, as module_get_voice expects.
    node->next = master->voice_copies;
    master->voice_copies = node;
    copy->master = master;
    int ok = 1;
    // Children are paired by position, and children left over on either side stay unpaired. A
    // failure deeper down does not stop the pairing of later children, but the answer becomes 0.
    module_record* masterChild = master->first_child;
    module_record* copyChild = copy->first_child;
    for (; masterChild && copyChild; masterChild = masterChild->next_sibling, copyChild = copyChild->next_sibling) {
        if (!module_enslave(masterChild, copyChild))
            ok = 0;
    }
    return ok;
}

int module_count_voices(const module_record* module)
{
    if (!module)
        return 0;
    // The module itself counts as voice 0, so a module with two copies has three voices.
    return 1 + listLength(countedCopies(module));
}

module_record* module_get_voice(module_record* module, int n)
{
    if (!module || n < 0)
        return nullptr;
    if (n == 0)
        return module;
    module_list_node* copies = countedCopies(module);
    // The list holds the newest copy first: copy n (from the oldest) is node length - n.
    int index = listLength(copies) - n;
    // Example with copies C3, C2, C1 (newest first): n 1 gives index 2, which is the oldest copy
    // C1. n 3 gives index 0, which is C3. n 4 gives index -1 and null.
    if (index < 0)
        return nullptr;
    for (module_list_node* node = copies; node; node = node->next, --index) {
        if (index == 0)
            return node->module;
    }
    return nullptr;
}

int module_get_voices(module_record* module, module_record** array, int n)
{
    if (!module || !array || n <= 0)
        return 0;
    int copied = 0;
    // Only copies on voice duty are taken, newest first, up to n. The module itself and released
    // copies are never included.
    for (module_list_node* node = module->voice_copies; node && copied < n; node = node->next)
        array[copied++] = node->module;
    return copied;
}

module_record* module_find_by_path(const std::vector<std::string>& path, module_record* root)
{
    if (path.empty() || !root)
        return nullptr;
    std::size_t component = 0;
    // Matching path[0] against the root is optional: when it fails, the whole path is looked up
    // from the root's children.
    if (moduleNameEqualsNullSafe(root->instance_name, path[0].c_str())) {
        if (path.size() == 1)
            return root;
        component = 1;
    }
    module_record* list = root->first_child;
    for (; component < path.size(); ++component) {
        module_record* found = nullptr;
        for (module_record* module = list; module; module = module->next_sibling) {
            if (moduleNameEqualsNullSafe(module->instance_name, path[component].c_str())) {
                found = module;
                break;
            }
        }
        if (!found)
            return nullptr;
        // The first sibling with a matching name is taken. The last component must name a leaf, so
        // a container matched there answers null.
        if (component + 1 == path.size())
            return found->first_child ? nullptr : found;
        list = found->first_child;
    }
    return nullptr;
}

module_record* module_find_by_id(std::uint32_t id, module_record* first)
{
    for (module_record* module = first; module; module = module->next_sibling) {
        if (module->module_id == id)
            return module;
        // Depth-first: a module's whole subtree is searched before its next sibling, and the first
        // match in that order wins.
        if (module_record* found = module_find_by_id(id, module->first_child))
            return found;
    }
    return nullptr;
}

module_record* module_find_child_by_name(module_record* container, const char* name)
{
    if (!container || !name)
        return nullptr;
    for (module_record* child = container->first_child; child; child = child->next_sibling) {
        // Direct children only; unnamed children are skipped.
        if (child->instance_name && std::strcmp(child->instance_name, name) == 0)
            return child;
    }
    return nullptr;
}

void module_tree_walk(module_record* parent, module_record* first, module_report_fn callback, void* user)
{
    module_report report{};
    walk(parent, first, callback, user, report);
}

void module_set_listed(module_record* module, int value)
{
    if (module)
        module->listed = value;
}

void module_set_load_all_flag(module_record* module, int value)
{
    if (!module)
        return;
    module->load_all = value;
    // Only copies on voice duty follow; released copies and children keep their own flag.
    for (module_list_node* node = module->voice_copies; node; node = node->next)
        node->module->load_all = value;
}

void module_set_load_mode_marked(module_record* module)
{
    if (!module)
        return;
    module->load_mode = 1;
    for (module_list_node* node = module->voice_copies; node; node = node->next)
        node->module->load_mode = 1;
}

void module_set_load_mode_all(module_record* module)
{
    if (!module)
        return;
    module->load_mode = 0;
    for (module_list_node* node = module->voice_copies; node; node = node->next)
        node->module->load_mode = 0;
}

int module_get_load_all_flag(const module_record* module)
{
    return module ? module->load_all : 0;
}

void module_set_time_saver_state(module_record* module, time_saver_state* state)
{
    if (module)
        module->time_saver_state = state;
}

time_saver_state* module_get_time_saver_state(const module_record* module)
{
    return module ? module->time_saver_state : nullptr;
}

bool module_apply_parameter_texts(module_record* module, const parameter_texts& texts)
{
    // Without a module, only an empty list counts as fully applied.
    if (!module)
        return texts.empty();
    bool all = true;
    for (const auto& [name, text] : texts) {
        parameter_node* node = module_find_parameter_by_name(module, name.c_str());
        // An unknown name makes the answer false, but the remaining pairs are still applied.
        if (!node) {
            all = false;
            continue;
        }
        node->parameter->setValueFromText(text.c_str());
        const int id = node->parameter->getId();
        // Notify with reason 1 runs before the listener hears of the change.
        if (module->notify)
            module->notify(module, id, kNotifyFromText);
        reportToListener(module, node);
    }
    return all;
}

bool module_read_parameter_texts(module_record* module, parameter_texts& texts)
{
    bool all = true;
    // Each found pair's text is overwritten with the value text. Texts with unknown names stay as
    // they were and make the answer false.
    for (auto& [name, text] : texts) {
        parameter_node* node = module_find_parameter_by_name(module, name.c_str());
        if (!node) {
            all = false;
            continue;
        }
        text = node->parameter->getValueText();
    }
    return all;
}

int module_set_parameter_text(module_record* module, const char* name, const char* text)
{
    parameter_node* node = module_find_parameter_by_name(module, name);
    if (!node)
        return 0;
    // Unlike module_apply_parameter_texts, this sets the value with no notify call and no listener
    // report.
    node->parameter->setValueFromText(text);
    return 1;
}

int module_get_parameter_text(module_record* module, const char* name, std::string& text)
{
    parameter_node* node = module_find_parameter_by_name(module, name);
    if (!node)
        return 0;
    text = node->parameter->getValueText();
    return 1;
}
