#pragma once
// The scripts' `synth` table in the synth controller's Lua state: parameters, host edit gestures,
// MIDI injection, the DSP atomic slots, the synth's output values, special requests, soft clipping
// and the synth monitor. Each function finds its controller as the owner of the state and calls the
// controller operation of the same name. The functions run on the thread that holds the controller
// lock and its state; none of them takes a lock.
//
// specialRequest hands the synth a table argument as a LuaIntf::LuaRef* (the state and a registry
// reference, released after the call).

#include <lua.hpp>

class OrvSynthController;

// Records the controller as the owner of its own state. The table's functions refuse to run in a
// state not marked so (another owner's pointer is never taken for a controller). Stack unchanged.
void markSynthControllerState(lua_State* state, OrvSynthController* controller);
// The controller of a marked state, else null. Stack unchanged.
OrvSynthController* synthControllerOf(lua_State* state);

// Registers the global table `synth` with its 28 functions (no upvalues). Stack unchanged; Lua
// errors (out of memory) propagate.
void registerSynthContext(lua_State* state);
