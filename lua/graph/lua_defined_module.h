#pragma once
// The Lua-defined module (type "lua_module"): a record-based module whose processing, parameter
// setting and parameter reading are Lua functions that a graph script registered with addLua under
// the module's instance name. Its input and output blocks reach Lua as synth buffers
// (lua/graph/synth_buffer.h).
//
// The module's functions and buffer tables live in five registry tables of the graph's Lua state,
// keyed by instance name; the graph's build replaces them with empty ones, so every build starts
// without Lua-defined modules. The Lua state reaches the module through the typed creator below,
// never through its init line.
//
// Threads: process, set and get run on the thread that runs the graph (the audio thread while
// processing, the control side while the graph is built or its values are set) and use the graph's
// Lua state without a lock of their own: the owner keeps other users of that state away meanwhile.

#include "engine/module.h"

#include <lua.hpp>

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>

// Registry names of the per-module tables (each keyed by instance name).
inline constexpr const char* kLuaModuleProcessTable = "LUA_SYNTH_MODULE_PROCESS";
inline constexpr const char* kLuaModuleSetTable = "LUA_SYNTH_MODULE_SET";
inline constexpr const char* kLuaModuleGetTable = "LUA_SYNTH_MODULE_GET";
inline constexpr const char* kLuaModuleInputsTable = "LUA_SYNTH_MODULE_INPUTS";
inline constexpr const char* kLuaModuleOutputsTable = "LUA_SYNTH_MODULE_OUTPUTS";

// The module's own state behind the record header.
struct lua_module_state {
    float sample_rate;
    std::int32_t block_size;
    // Last value set per parameter id, ascending by id (kept in the parameter text).
    std::map<std::int32_t, float> values;
    lua_State* state;  // the graph's state; borrowed
    // The script budget's error text once the budget stopped the process function; the module is
    // silent from then on. A static text, so the audio thread sets it without allocating.
    std::atomic<const char*> stopped_by{nullptr};
};

// The creator: reads "%f %d %d %d %63s" (sample rate, block size, inputs, outputs, instance name)
// and builds the record with those port counts, the callbacks below and the given state. Null
// when the line lacks a field, a count is out of 0..kModuleMaxPorts, or memory is exhausted.
// Control thread.
//
// Callbacks: process calls the module's process function (frames, inputs, outputs); a kind-1 or
// kind-2 parameter event calls its set function (id, value) and records the value (1 when a set
// function exists, else 0; other kinds are not passed on); get_parameter_event calls its get
// function (id) and answers 0 with a kind-2 event when it returns a number, else 1 (the engine's
// convention for every module). Errors of the Lua functions are dropped; the state's stack is left
// as it was.
module_record* create_lua_module(const char* line, lua_State* state);

// Why the module's process function was stopped ("script ran out of its instruction budget", ...);
// null while it runs. Any thread.
const char* lua_module_stopped_by(module_record* record);

// Stores the tables of a new Lua-defined module under `name`: an input table with room for
// `inputs` buffers, an output table with room for `outputs`, and the functions (set and get only
// when they are functions). The function at processIndex must be a function. Raises Lua errors
// only for lack of memory. Control thread.
void lua_module_register_functions(lua_State* L, const char* name, int inputs, int outputs, int processIndex,
                                   int setIndex, int getIndex);

// Fills the module's input and output tables with one buffer per port (lua/graph/synth_buffer.h).
// Raises Lua errors only for lack of memory. Control thread, once the module exists.
void lua_module_bind_buffers(lua_State* L, module_record* record);

// Replaces the five registry tables with new empty ones. Stack unchanged. Control thread.
void lua_module_reset_tables(lua_State* L);

// The parameter text of the module: "<prefix> <id> <value>" per stored value, ascending by id;
// reading pairs "<id> <value>" up to the block's "}" and applying each as a kind-2 event. Both
// answer 0. Control thread.
int lua_module_write_parameters(module_record* record, std::ostream& output, const char* prefix);
int lua_module_read_parameters(module_record* record, std::istream& input);
