#pragma once
// The controller map of a graph. It does two jobs:
//
//  - module slots: every module added to the graph gets a module id from the map's counter and is
//    registered in the slot of that id, so that a parameter event addressed by module id reaches
//    the module and all its voice copies;
//  - MIDI learn: for each of 17 channels (1..16, 17 omni) and 130 controllers (0..127, 128 channel
//    pressure, 129 pitch bend) a list of entries, each mapping the incoming 7-bit value linearly
//    into a range of one module parameter.
//
// The map is saved as text, one line per entry, with the entry's module named by its path of
// container names: "{ <container> <module> <key> <channel> <controller> <min> <max> } ".
//
// Threads: slots are filled and entries edited on the control thread; module_slot_broadcast and
// the entry accessors run on the audio thread and neither allocate nor lock. Who may edit while
// the audio thread reads is the graph host's business.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

class OrvGuiQueueWriter;
struct midi_input_state;
struct module_record;
struct parameter_event;

constexpr int kModuleSlotCount = 4096;   // module ids 0..4095
constexpr int kMidiMapChannels = 17;     // channels 1..16 and 17 for omni
constexpr int kMidiMapControllers = 130; // 0..127, 128 channel pressure, 129 pitch bend

struct module_slot {
    module_record* module;
    module_slot* next;  // further modules of the same slot (module_slot_add)
};

// A range [min, max] of normalised values 0..1 is kept as scale = max − min and
// offset = 127·min, so that a controller value v maps to v·scale + offset on the parameter's
// 0..127 MIDI scale.
struct controller_map_entry {
    module_record* module;
    std::int32_t module_id;  // copied from the module when the entry is made
    std::int32_t key;        // the parameter id
    float scale;
    float offset;
    controller_map_entry* next;
};

struct controller_map {
    module_slot* slots;               // kModuleSlotCount, indexed by module id
    controller_map_entry** entries;   // list of channel c, controller k at (c − 1)·130 + k
    std::int32_t next_module_id;      // starts at 1
    // Entries made on the control side for MIDI learn on the audio thread (midi_map_add_learned
    // takes one), and entries unlinked by a removal, freed by midi_map_collect on the control side.
    // Lock-free stacks: the control side pushes spares and takes every retired entry at once; the
    // audio thread pops spares and pushes retired entries.
    std::atomic<controller_map_entry*> spare;
    std::atomic<controller_map_entry*> retired;
};

// An empty map; null when an allocation fails. Control thread.
controller_map* midi_map_new();
// Frees every entry and slot chain, the tables and the map. Control thread.
void midi_map_free(controller_map* map);

// Answers the counter and increments it.
std::int32_t next_module_id(controller_map* map);

// Puts the module into slot `id`. An id beyond the slots is refused: 0, and the engine message
// and the debugger output say which module went without a slot (it then receives no events by
// id). 1 when stored.
int module_slot_set(controller_map* map, module_record* module, std::uint32_t id);
// Chains a further module into slot `id`; refused like module_slot_set. 1 when chained.
int module_slot_add(controller_map* map, module_record* module, std::uint32_t id);
// The module of slot `id`; null beyond the slots.
module_record* module_slot_get(const controller_map* map, std::uint32_t id);
// Applies the event to every module chained in the slot of the event's module id, each with its
// voice copies. Audio thread.
void module_slot_broadcast(controller_map* map, parameter_event* event);
// Applies the event to every voice copy of the module (newest first, recursively), then to the
// module itself. An event that owns its text hands the copies a borrowed view and the module
// itself the ownership, so the text reaches every voice and is freed once. Audio thread.
void module_apply_event_to_voices(module_record* module, parameter_event* event);

// MIDI learn, control thread. Channels outside 1..17 and controllers outside 0..129 are ignored.
void midi_map_add_checked(controller_map* map, module_record* module, int key, int channel, int controller,
                          float min, float max);
// Learn on the audio thread: like midi_map_add_checked, but with a spare entry made beforehand by
// midi_map_reserve_spares; 0 (nothing added) when none is left or the arguments are refused.
int midi_map_add_learned(controller_map* map, module_record* module, int key, int channel, int controller,
                         float min, float max);
// Makes spare entries until `count` are ready. Control thread.
void midi_map_reserve_spares(controller_map* map, int count);
// Frees the entries removals have unlinked. Control thread, any time.
void midi_map_collect(controller_map* map);
// Removals (midi_map_remove, midi_map_replace, midi_map_remove_all) free no memory: the unlinked
// entries wait for midi_map_collect, so that the audio thread may remove too.
// 1 when the first entry of that list for the module and key was removed, else 0.
int midi_map_remove(controller_map* map, module_record* module, int key, int channel, int controller);
void midi_map_replace(controller_map* map, module_record* module, int key, int oldChannel, int oldController,
                      int newKey, int newChannel, int newController, float min, float max);
// Removes the module's entries for the key from every list and releases one reference of the MIDI
// input state's channel per removed entry (list c holds channel c − 1). Answers the count.
int midi_map_remove_all(midi_input_state* state, controller_map* map, module_record* module, int key);
int midi_map_contains(const controller_map* map, const module_record* module, int key);
void midi_map_clear(controller_map* map);
// Move the maximum (to 1.01·x, limited to 0..1) or the minimum (x limited to 0..1) of every entry of
// the module and key, keeping the other end.
void midi_map_set_range_max(controller_map* map, const module_record* module, int key, float x);
void midi_map_set_range_min(controller_map* map, const module_record* module, int key, float x);

// Entry access for the graph host's controller loop. Audio thread.
controller_map_entry* midi_map_first(const controller_map* map, int channel, int controller);
// v·scale + offset on the MIDI scale, less 0.3 for an inverted range; 0 for a null entry.
float midi_map_entry_value(const controller_map_entry* entry, float v);
int midi_map_entry_key(const controller_map_entry* entry);
module_record* midi_map_entry_module(const controller_map_entry* entry);
controller_map_entry* midi_map_entry_next(const controller_map_entry* entry);

// Applies controller value v of (channel, controller) to every mapped parameter and tells the
// listener about listed modules. Answers 1 when a listed module was reported. Audio thread.
int midi_map_apply_controller(controller_map* map, int channel, int controller, int v, OrvGuiQueueWriter* listener);

// The map as text, one line per entry. Control thread.
void midi_map_save(const controller_map* map, std::ostream& output);
// Replaces every entry with those of the text, finding modules by path from `root`; *mask gets bit
// c − 1 for each channel c used. Entries keep the order of the text, so a saved map loads back
// exactly (newest first within each list). Stops at the end of the input (answer 1), at an unmatched "}" or
// on a read that fails or finds no number where one belongs (answer 0); what was read before stays.
int midi_map_load(controller_map* map, module_record* root, std::istream& input, std::uint32_t* mask);

// The entries as parallel lists, channel by channel and controller by controller; each path is the
// module's instance name followed by its ancestors' up to the root. Appends to the lists.
struct controller_map_lists {
    std::vector<std::string> types;
    std::vector<std::vector<std::string>> paths;
    std::vector<int> keys;
    std::vector<int> controllers;
    std::vector<int> channels;
    std::vector<float> minima;
    std::vector<float> maxima;
};
void midi_map_to_lists(const controller_map* map, controller_map_lists& lists);
