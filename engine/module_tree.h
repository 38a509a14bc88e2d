#pragma once
// The module tree and voice copies. A graph is a tree of module records: the synth's root container
// holds the modules in a sibling list, containers hold children, and a polyphonic module is a
// master with a list of voice copies (one per extra voice), each an ordinary record built by the
// same constructor. The graph host and the scripts' graph functions find modules, list them, make
// and count voice copies and set the load flags of a master and all its copies through these.
//
// Threads: control thread (graph building, script requests); nothing here runs per block.

#include "engine/module.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Makes `copy` the newest voice copy of `master` and pairs their children likewise (child k of the
// copy becomes a copy of child k of the master, recursively, as far as both lists go). 1 on
// success, 0 for a null module or when memory is exhausted.
int module_enslave(module_record* master, module_record* copy);
// 1 plus the number of voice copies; with none, 1 plus the number of released copies; 0 for null.
int module_count_voices(const module_record* module);
// Voice n: 0 the module itself, 1..count-1 the copies in the order they were added (oldest first);
// null beyond the count.
module_record* module_get_voice(module_record* module, int n);
// Copies up to n voice-copy pointers, newest first; how many were copied.
int module_get_voices(module_record* module, module_record** array, int n);

// The module at the end of a path of instance names (compared with moduleNameEquals). The first
// component may name the root itself; a path ending on a container, or empty, gives null.
module_record* module_find_by_path(const std::vector<std::string>& path, module_record* root);
// Depth-first search of `first`, its children, then its following siblings and theirs.
module_record* module_find_by_id(std::uint32_t id, module_record* first);
// The first child with exactly that instance name.
module_record* module_find_child_by_name(module_record* container, const char* name);

// What module_tree_walk reports for one module; the record is reused, so callbacks copy what they
// keep.
struct module_report {
    std::uint32_t parent_id;    // 0 at the top
    const char* parent_name;    // "root" at the top
    std::uint32_t module_id;
    const char* instance_name;  // empty at the top
    const char* type_name;
    std::int32_t listed;
    std::int32_t has_voice_copies;
};
using module_report_fn = void (*)(const module_report& report, void* user);
// Reports every listed module of `first`, its siblings and their subtrees, a parent before its
// children; modules under an unlisted module are never reported and lose their own listed flag.
void module_tree_walk(module_record* parent, module_record* first, module_report_fn callback, void* user);

void module_set_listed(module_record* module, int value);
// The load flags, set on the module and each of its voice copies.
void module_set_load_all_flag(module_record* module, int value);
void module_set_load_mode_marked(module_record* module);  // load mode 1
void module_set_load_mode_all(module_record* module);     // load mode 0
int module_get_load_all_flag(const module_record* module);

void module_set_time_saver_state(module_record* module, time_saver_state* state);
time_saver_state* module_get_time_saver_state(const module_record* module);

// Parameter texts by name (value texts as in module state text).
using parameter_texts = std::vector<std::pair<std::string, std::string>>;
// Sets each named parameter from its text, notifies reason 1 and, for a listed module, reports it
// to the listener. False when a name was not found (the others are still applied).
bool module_apply_parameter_texts(module_record* module, const parameter_texts& texts);
// Fills each pair's text with the parameter's value text; false when a name was not found.
bool module_read_parameter_texts(module_record* module, parameter_texts& texts);
// Sets one parameter from text without notification: 1 when set, 0 when missing.
int module_set_parameter_text(module_record* module, const char* name, const char* text);
// 1 with the parameter's value text in `text`, 0 when missing.
int module_get_parameter_text(module_record* module, const char* name, std::string& text);
