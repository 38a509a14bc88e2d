#pragma once
// The editor's Lua interface, registered once in every state by its first (main) component: the
// global table platformGUI and the script classes of the editor. Message thread, under the state's
// lock.

#include "platform/lock.h"

#include <lua.hpp>

#include <initializer_list>

namespace orv {

// Registers everything protected: a failure (out of memory) leaves the state without what did not
// register and never raises.
void registerEditorInterface(lua_State* state, orv_mutex lock);

// Creates the registry metatable `name` (its __index is itself) holding the methods.
void registerMetatable(lua_State* state, const char* name, std::initializer_list<luaL_Reg> methods);
// Stores the functions in the table at the index.
void addFunctions(lua_State* state, int table, std::initializer_list<luaL_Reg> functions);

} // namespace orv
