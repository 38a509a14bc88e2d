/*
 * Maps each MIDI channel and controller to a list of entries, each of which turns a controller
 * value into a parameter event for one module and key. Module ids map to modules through a slot
 * array whose slots can chain further modules. Each entry stores its module's value range in
 * controller units: offset = 127 * min and scale = max - min. New entries come from the heap or
 * from a lock-free spare stack that midi_map_reserve_spares fills beforehand, and removed entries
 * wait on a retired stack until midi_map_collect frees them. The map saves as text with
 * brace-nested module paths and loads back in the same list order.
 */
#include "engine/controller_map.h"

#include <algorithm>
#include <istream>
#include <new>
#include <ostream>

#include "engine/host_listener.h"
#include "engine/midi_input_state.h"
#include "engine/module.h"
#include "engine/module_tree.h"
#include "platform/convert.h"
#include "platform/debug.h"
#include "platform/text.h"

namespace {

// One list per channel and controller pair.
constexpr int kListCount = kMidiMapChannels * kMidiMapControllers;

// Channels count from 1, controllers from 0.
bool inRange(int channel, int controller)
{
    return channel >= 1 && channel <= kMidiMapChannels && controller >= 0 && controller < kMidiMapControllers;
}

// Channel 2, controller 5 sits at index kMidiMapControllers + 5.
controller_map_entry** listHead(const controller_map* map, int channel, int controller)
{
    return &map->entries[(channel - 1) * kMidiMapControllers + controller];
}

// A failed compare_exchange_weak reloads top, and the loop relinks the entry to it before
// retrying; release ordering publishes the entry's fields to the thread that pops it.
void pushEntry(std::atomic<controller_map_entry*>& stack, controller_map_entry* entry)
{
    controller_map_entry* top = stack.load(std::memory_order_relaxed);
    do {
        entry->next = top;
    } while (!stack.compare_exchange_weak(top, entry, std::memory_order_release, std::memory_order_relaxed));
}

// Only one thread pops a stack (the audio thread its spares), so a popped entry cannot come back
// while the exchange is on its way.
controller_map_entry* popEntry(std::atomic<controller_map_entry*>& stack)
{
    // Each failed exchange reloads top; a null top ends the loop and returns null for an empty
    // stack.
    controller_map_entry* top = stack.load(std::memory_order_acquire);
    while (top && !stack.compare_exchange_weak(top, top->next, std::memory_order_acquire, std::memory_order_acquire)) {
    }
    return top;
}

// Removed entries are not deleted here; they wait on the retired stack until midi_map_collect.
void retire(controller_map* map, controller_map_entry* entry)
{
    pushEntry(map->retired, entry);
}

void freeList(controller_map_entry* entry)
{
    while (entry) {
        controller_map_entry* next = entry->next;
        delete entry;
        entry = next;
    }
}

// Visits every entry, channel by channel and controller by controller, in list order.
template <typename Visit>
void forEachEntry(const controller_map* map, Visit visit)
{
    if (!map)
        return;
    for (int channel = 1; channel <= kMidiMapChannels; ++channel)
        for (int controller = 0; controller < kMidiMapControllers; ++controller)
            for (controller_map_entry* e = *listHead(map, channel, controller); e; e = e->next)
                visit(channel, controller, e);
}

// Ids at or beyond kModuleSlotCount are refused, with a debug message naming the module.
bool slotAvailable(const controller_map* map, module_record* module, std::uint32_t id)
{
    if (!map)
        return false;
    if (id < static_cast<std::uint32_t>(kModuleSlotCount))
        return true;
    const char* name = module && module->instance_name ? module->instance_name : "";
    engine_message_format("module id %u of module %s is beyond the %d module slots; the module receives no "
                          "parameter events by id\n",
                          id, name, kModuleSlotCount);
    platform::debugOutput(engine_message());
    return false;
}

float minimumOf(const controller_map_entry* e)
{
    return e->offset / 127.0f;
}

// With offset 31.75 and scale 0.5 the maximum is 0.25 + 0.5 = 0.75.
float maximumOf(const controller_map_entry* e)
{
    return e->offset / 127.0f + e->scale;
}

std::string formatFloat(float value)
{
    return platform::formatNumber(static_cast<double>(value));
}

// Readers of one field of a saved line. A token that is not wholly a number marks the text as
// garbled; the stream is failed so that the load stops there.
bool readToken(std::istream& input, std::string& token)
{
    token.clear();
    input >> token;
    return !input.fail() && !token.empty();
}

bool readInt(std::istream& input, int& value, bool& garbled)
{
    std::string token;
    if (!readToken(input, token))
        return false;
    const char* end = nullptr;
    value = platform::parseInt(token.c_str(), &end);
    // A token with trailing characters, such as "12x", stops the parse before its end and counts
    // as garbled.
    if (end == token.c_str() || *end != '\0') {
        garbled = true;
        input.setstate(std::ios::failbit);
        return false;
    }
    return true;
}

bool readFloat(std::istream& input, float& value, bool& garbled)
{
    std::string token;
    if (!readToken(input, token))
        return false;
    const char* end = nullptr;
    value = static_cast<float>(platform::parseDouble(token.c_str(), &end));
    if (end == token.c_str() || *end != '\0') {
        garbled = true;
        input.setstate(std::ios::failbit);
        return false;
    }
    return true;
}

// Learned entries go to the head of their list (newest first); a loaded text is appended in its
// own order, so that the map it rebuilds lists and saves its entries exactly as before.
bool addEntry(controller_map* map, module_record* module, int key, int channel, int controller, float min, float max,
              bool atTail, bool fromSpares = false)
{
    if (!map || !module || !inRange(channel, controller))
        return false;
    // Spare entries pop from a stack, so adding one allocates nothing, and the add fails when the
    // stack is empty; a popped spare still carries its old fields and link, so it is reset before
    // it is filled.
    controller_map_entry* entry = fromSpares ? popEntry(map->spare) : new (std::nothrow) controller_map_entry{};
    if (!entry)
        return false;
    *entry = controller_map_entry{};
    entry->module = module;
    entry->module_id = static_cast<std::int32_t>(module->module_id);
    entry->key = key;
    // A min of 0.25 and a max of 0.75 give scale 0.5 and offset 31.75, so controller value 127
    // maps to 127 * 0.5 + 31.75 = 95.25.
    entry->scale = max - min;
    entry->offset = 127.0f * min;
    controller_map_entry** link = listHead(map, channel, controller);
    // With atTail set the link walks to the end of the list; otherwise the entry goes in front of
    // the current head.
    if (atTail)
        while (*link)
            link = &(*link)->next;
    entry->next = *link;
    *link = entry;
    return true;
}

} // namespace

controller_map* midi_map_new()
{
    auto* map = new (std::nothrow) controller_map{};
    if (!map)
        return nullptr;
    // Both arrays start zeroed; when either allocation fails, midi_map_free cleans up and skips a
    // null array.
    map->slots = new (std::nothrow) module_slot[kModuleSlotCount]{};
    map->entries = new (std::nothrow) controller_map_entry*[kListCount]{};
    if (!map->slots || !map->entries) {
        midi_map_free(map);
        return nullptr;
    }
    // Ids start at 1, so the 0 that next_module_id returns for a null map is never a handed-out
    // id.
    map->next_module_id = 1;
    return map;
}

void midi_map_free(controller_map* map)
{
    if (!map)
        return;
    if (map->entries) {
        for (int i = 0; i < kListCount; ++i)
            freeList(map->entries[i]);
        delete[] map->entries;
    }
    // The spare and retired stacks are taken atomically and their entries freed along with the
    // lists.
    freeList(map->spare.exchange(nullptr));
    freeList(map->retired.exchange(nullptr));
    if (map->slots) {
        // The first slot of each id lives in the array; only chained slots were allocated one by
        // one.
        for (int i = 0; i < kModuleSlotCount; ++i) {
            module_slot* chained = map->slots[i].next;
            while (chained) {
                module_slot* next = chained->next;
                delete chained;
                chained = next;
            }
        }
        delete[] map->slots;
    }
    delete map;
}

std::int32_t next_module_id(controller_map* map)
{
    if (!map)
        return 0;
    return map->next_module_id++;
}

int module_slot_set(controller_map* map, module_record* module, std::uint32_t id)
{
    if (!slotAvailable(map, module, id))
        return 0;
    // Replaces the module of the slot in the array, whereas module_slot_add appends a further
    // node.
    map->slots[id].module = module;
    return 1;
}

int module_slot_add(controller_map* map, module_record* module, std::uint32_t id)
{
    if (!slotAvailable(map, module, id))
        return 0;
    module_slot* last = &map->slots[id];
    while (last->next)
        last = last->next;
    auto* node = new (std::nothrow) module_slot{module, nullptr};
    if (!node)
        return 0;
    last->next = node;
    return 1;
}

module_record* module_slot_get(const controller_map* map, std::uint32_t id)
{
    if (!map || id >= static_cast<std::uint32_t>(kModuleSlotCount))
        return nullptr;
    return map->slots[id].module;
}

void module_slot_broadcast(controller_map* map, parameter_event* event)
{
    if (!map || !event)
        return;
    const auto id = static_cast<std::uint32_t>(event->module_id);
    if (id >= static_cast<std::uint32_t>(kModuleSlotCount))
        return;
    // The slot in the array comes first, then the chained ones in the order they were added; a
    // slot with a null module is passed on and ignored by module_apply_event_to_voices.
    for (module_slot* slot = &map->slots[id]; slot; slot = slot->next)
        module_apply_event_to_voices(slot->module, event);
}

void module_apply_event_to_voices(module_record* module, parameter_event* event)
{
    if (!module || !event)
        return;
    // Voice copies, and recursively their own copies, receive the event before the module itself.
    for (module_list_node* node = module->voice_copies; node; node = node->next) {
        // A copy must not free the text its master still needs.
        parameter_event borrowed = *event;
        borrowed.owns_text = 0;
        module_apply_event_to_voices(node->module, &borrowed);
    }
    if (module->apply_parameter_event)
        module->apply_parameter_event(module, event);
}

void midi_map_add_checked(controller_map* map, module_record* module, int key, int channel, int controller,
                          float min, float max)
{
    // Adds at the head of the list; an out-of-range channel or controller adds nothing.
    addEntry(map, module, key, channel, controller, min, max, false);
}

int midi_map_add_learned(controller_map* map, module_record* module, int key, int channel, int controller,
                         float min, float max)
{
    // Takes its entry from the spare stack; 0 when no spare is ready, the map or module is null,
    // or the position is out of range.
    return addEntry(map, module, key, channel, controller, min, max, false, true) ? 1 : 0;
}

void midi_map_reserve_spares(controller_map* map, int count)
{
    if (!map)
        return;
    // Counts the spares already stacked and tops the stack up to count; an allocation failure
    // stops early with fewer.
    int ready = 0;
    for (const controller_map_entry* e = map->spare.load(std::memory_order_acquire); e; e = e->next)
        ++ready;
    for (; ready < count; ++ready) {
        auto* entry = new (std::nothrow) controller_map_entry{};
        if (!entry)
            return;
        pushEntry(map->spare, entry);
    }
}

void midi_map_collect(controller_map* map)
{
    if (map)
        freeList(map->retired.exchange(nullptr, std::memory_order_acquire));
}

int midi_map_remove(controller_map* map, module_record* module, int key, int channel, int controller)
{
    if (!map || !inRange(channel, controller))
        return 0;
    // Only the first matching entry of this one list is removed.
    for (controller_map_entry** link = listHead(map, channel, controller); *link; link = &(*link)->next) {
        controller_map_entry* entry = *link;
        if (entry->module == module && entry->key == key) {
            *link = entry->next;
            retire(map, entry);
            return 1;
        }
    }
    return 0;
}

void midi_map_replace(controller_map* map, module_record* module, int key, int oldChannel, int oldController,
                      int newKey, int newChannel, int newController, float min, float max)
{
    // The old entry is removed even when the new position is out of range, in which case nothing
    // replaces it.
    midi_map_remove(map, module, key, oldChannel, oldController);
    midi_map_add_checked(map, module, newKey, newChannel, newController, min, max);
}

int midi_map_remove_all(midi_input_state* state, controller_map* map, module_record* module, int key)
{
    if (!map)
        return 0;
    int removed = 0;
    // Every list is scanned, and each removed entry releases its zero-based channel in the input
    // state, so a channel holding two removed entries is released twice.
    for (int channel = 1; channel <= kMidiMapChannels; ++channel) {
        for (int controller = 0; controller < kMidiMapControllers; ++controller) {
            controller_map_entry** link = listHead(map, channel, controller);
            while (*link) {
                controller_map_entry* entry = *link;
                if (entry->module == module && entry->key == key) {
                    *link = entry->next;
                    retire(map, entry);
                    ++removed;
                    midi_state_release_channel(state, channel - 1);
                } else {
                    // The link advances only past kept entries, because unlinking already moves
                    // the next entry under it.
                    link = &entry->next;
                }
            }
        }
    }
    return removed;
}

int midi_map_contains(const controller_map* map, const module_record* module, int key)
{
    bool found = false;
    forEachEntry(map, [&](int, int, const controller_map_entry* e) {
        if (e->module == module && e->key == key)
            found = true;
    });
    return found ? 1 : 0;
}

void midi_map_clear(controller_map* map)
{
    if (!map)
        return;
    // Entries are deleted at once here, not retired.
    for (int i = 0; i < kListCount; ++i) {
        freeList(map->entries[i]);
        map->entries[i] = nullptr;
    }
}

void midi_map_set_range_max(controller_map* map, const module_record* module, int key, float x)
{
    // The top is raised by 1% and clamped to 0..1. The 0.4 that midi_map_set_range_min adds to the
    // offset is taken out again, so the scale spans from the minimum to that top: with offset
    // 32.15 (minimum 0.25) and x 0.5, scale = 0.505 - 0.25 = 0.255.
    const float top = std::clamp(1.01f * x, 0.0f, 1.0f);
    forEachEntry(map, [&](int, int, controller_map_entry* e) {
        if (e->module == module && e->key == key)
            e->scale = top - (e->offset - 0.4f) / 127.0f;
    });
}

void midi_map_set_range_min(controller_map* map, const module_record* module, int key, float x)
{
    // The new offset sits 0.4 above 127 * bottom, and the scale shrinks by as much as the minimum
    // rose, so the top stays put: from offset 0 and scale 1, bottom 0.25 gives offset 32.15 and
    // scale 0.75, and 127 maps to 95.25 + 32.15 = 127.4.
    const float bottom = std::clamp(x, 0.0f, 1.0f);
    forEachEntry(map, [&](int, int, controller_map_entry* e) {
        if (e->module == module && e->key == key) {
            const float oldOffset = e->offset;
            e->offset = 127.0f * bottom + 0.4f;
            e->scale = e->scale - bottom + oldOffset / 127.0f;
        }
    });
}

controller_map_entry* midi_map_first(const controller_map* map, int channel, int controller)
{
    if (!map || !inRange(channel, controller))
        return nullptr;
    return *listHead(map, channel, controller);
}

float midi_map_entry_value(const controller_map_entry* entry, float v)
{
    if (!entry)
        return 0.0f;
    // Same mapping as midi_map_apply_controller: v times scale plus offset.
    const float y = v * entry->scale + entry->offset;
    // An inverted range lands a little lower so that its top value rounds into the band below.
    return entry->scale < 0.0f ? y - 0.3f : y;
}

int midi_map_entry_key(const controller_map_entry* entry)
{
    return entry ? entry->key : 0;
}

module_record* midi_map_entry_module(const controller_map_entry* entry)
{
    return entry ? entry->module : nullptr;
}

controller_map_entry* midi_map_entry_next(const controller_map_entry* entry)
{
    return entry ? entry->next : nullptr;
}

int midi_map_apply_controller(controller_map* map, int channel, int controller, int v, OrvGuiQueueWriter* listener)
{
    int told = 0;
    for (controller_map_entry* e = midi_map_first(map, channel, controller); e; e = e->next) {
        parameter_event event{};
        event.kind = kParameterEventMidiFloat;
        event.parameter_id = e->key;
        event.module_id = e->module_id;
        // With min 0 and max 1 the value passes unchanged, so 64 becomes 64.0.
        event.midi_float = static_cast<float>(v) * e->scale + e->offset;
        module_apply_event_to_voices(e->module, &event);
        // Only modules flagged listed are reported, with the value narrowed to an int by a
        // saturating cast.
        if (e->module && e->module->listed && listener) {
            listener->parameterIntChanged(e->module, e->key, platform::saturatingCast<std::int32_t>(event.midi_float));
            told = 1;
        }
    }
    return told;
}

void midi_map_save(const controller_map* map, std::ostream& output)
{
    forEachEntry(map, [&](int channel, int controller, const controller_map_entry* e) {
        const module_record* module = e->module;
        if (!module)
            return;
        // Ancestors below the root, outermost first.
        std::vector<const module_record*> ancestors;
        // The walk stops before the root, which has no parent, so saved paths start below it.
        for (const module_record* p = module->parent; p && p->parent; p = p->parent)
            ancestors.push_back(p);
        std::string line;
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
            line += "{ ";
            line += (*it)->instance_name ? (*it)->instance_name : "";
            line += ' ';
        }
        line += module->instance_name ? module->instance_name : "";
        // Module B inside group A is written as "{ A B 7 1 10 0.25 0.75 } ": path, key, channel,
        // controller, minimum, maximum, then one closing brace per ancestor.
        line += ' ' + std::to_string(e->key) + ' ' + std::to_string(channel) + ' ' + std::to_string(controller) + ' ' +
                formatFloat(minimumOf(e)) + ' ' + formatFloat(maximumOf(e)) + ' ';
        for (std::size_t i = 0; i < ancestors.size(); ++i)
            line += "} ";
        line += '\n';
        output << line;
    });
}

int midi_map_load(controller_map* map, module_record* root, std::istream& input, std::uint32_t* mask)
{
    if (mask)
        *mask = 0;
    if (!map)
        return 0;
    // Existing entries are cleared first, so a failed load keeps only what was read before the
    // failure.
    midi_map_clear(map);
    std::vector<std::string> path;
    bool garbled = false;
    while (true) {
        input >> std::ws;
        if (!input.good())
            break;
        const int next = input.peek();
        // An opening brace pushes the next token as a path step, and the matching closing brace
        // pops it.
        if (next == '{') {
            input.get();
            std::string name;
            if (!readToken(input, name))
                break;
            path.push_back(name);
            continue;
        }
        if (next == '}') {
            input.get();
            // A closing brace without an open one ends the load with 0.
            if (path.empty())
                return 0;
            path.pop_back();
            continue;
        }
        std::string name;
        int key = 0;
        int channel = 0;
        int controller = 0;
        float min = 0.0f;
        float max = 0.0f;
        // A missing or malformed field ends the loop; a token that is not wholly a number also
        // marks the text garbled.
        if (!readToken(input, name) || !readInt(input, key, garbled) || !readInt(input, channel, garbled) ||
            !readInt(input, controller, garbled) || !readFloat(input, min, garbled) ||
            !readFloat(input, max, garbled))
            break;
        path.push_back(name);
        // The entry's own name is pushed onto the path only for the lookup; an entry whose module
        // is not found or whose position is out of range is skipped without failing the load.
        module_record* module = module_find_by_path(path, root);
        if (module && inRange(channel, controller)) {
            addEntry(map, module, key, channel, controller, min, max, true);
            // Each loaded channel sets its bit in mask: channel 3 sets bit 2.
            if (mask)
                *mask |= 1u << (channel - 1);
        }
        path.pop_back();
    }
    // Success needs the text read to its end with no garbled number.
    return (input.eof() && !garbled) ? 1 : 0;
}

void midi_map_to_lists(const controller_map* map, controller_map_lists& lists)
{
    forEachEntry(map, [&](int channel, int controller, const controller_map_entry* e) {
        const module_record* module = e->module;
        lists.types.emplace_back(module && module->type_name ? module->type_name : "");
        std::vector<std::string> names;
        // Unlike the saved text, each path runs from the module itself up to and including the
        // root.
        for (const module_record* m = module; m; m = m->parent)
            names.emplace_back(m->instance_name ? m->instance_name : "");
        lists.paths.push_back(std::move(names));
        // The lists stay parallel: index i of every list describes the same entry.
        lists.keys.push_back(e->key);
        lists.controllers.push_back(controller);
        lists.channels.push_back(channel);
        lists.minima.push_back(minimumOf(e));
        lists.maxima.push_back(maximumOf(e));
    });
}
