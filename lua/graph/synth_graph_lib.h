#pragma once
// The synth-building functions (synthGraphLib): the table a graph script's creation function
// receives. With it the script adds modules by type name, names and wires them, makes them
// polyphonic, groups them under CPU time savers, sets their values and capabilities, adds
// Lua-defined modules and reads the catalogue. Every function is a closure whose one upvalue is a
// handle of the owner (a userdata sharing the owner's cell, lua/graph/synth_graph_owner.h); it
// reaches the owner's graph and type registry through it. Without such an upvalue, or while the
// owner has no graph, a function returns nothing and does nothing (getTypes needs only the
// registry). Once the owner no longer exists (a synth closed, a sub-synth dropped or rebuilt), every
// function raises "The synth this function belongs to no longer exists." from whatever state or
// finalizer calls it, and touches nothing of the owner.
//
// Errors are Lua errors with the system's message texts; nothing partly done is undone.
//
// Threads: the thread that builds the graph (control side), while the graph is not processing.
// Finding the owner takes no lock and allocates nothing.

#include "engine/module.h"

#include <lua.hpp>

class SynthGraphOwner;

// The function names in registration order; null for an index out of range.
int synthGraphFunctionCount();
const char* synthGraphFunctionName(int index);

// Pushes a new table of the synth-building functions bound to the owner. Raises Lua errors only
// for lack of memory.
void pushSynthGraphLib(lua_State* L, SynthGraphOwner* owner);

// Pushes a new handle of the owner: a full userdata sharing the owner's cell, the upvalue through
// which a C function bound to the owner (these and any other) finds whether it still exists. Raises
// Lua errors only for lack of memory.
void pushSynthGraphOwnerHandle(lua_State* L, SynthGraphOwner* owner);

// The owner of the handle at the index; null when the value there is no owner handle. Once that
// owner no longer exists, raises "The synth this function belongs to no longer exists." instead.
// Lock-free and allocation-free up to the error (audio thread callers).
SynthGraphOwner* synthGraphOwnerAt(lua_State* L, int index);

// Registers the global table `synthGraph` holding the same functions without an owner: called
// through it, each finds no graph and returns nothing. Stack unchanged.
void registerSynthGraphTable(lua_State* L);

// Stores the owner's registry entry that LuaSynth::build reads: registry[owner] := {
// synthCreationFunction = the value at functionIndex, synthGraphLib = a new building table bound
// to the owner, and under a private key a handle of the owner }. The value is stored whatever it is
// (build calls it only when it is a function). Stack unchanged.
void storeSynthCreation(lua_State* L, SynthGraphOwner* owner, int functionIndex);

// Pushes the owner's registry entry (nil when none). An entry that another owner, gone since, left
// under the same address is not the owner's: it is removed and nil pushed. For the graph's build
// and for tests.
void pushSynthCreation(lua_State* L, SynthGraphOwner* owner);

// Removes the owner's registry entry, for an owner leaving a state that lives on. Stack unchanged.
void forgetSynthCreation(lua_State* L, SynthGraphOwner* owner);

// The module creator used for sub-synths: the DSP-interface module type's (the default). Null makes
// addSubSynth raise an error (tests set another).
using SubSynthModuleCreator = module_record* (*)(const char* creationText);
void setSubSynthModuleCreator(SubSynthModuleCreator creator);
SubSynthModuleCreator subSynthModuleCreator();
