#pragma once
// Pieces of the start-up set that live in their own files; only registerLuaHelpers calls them.
// Each registers its global table, enters it in package.loaded and leaves the stack as it found it.

#include <lua.hpp>

namespace liborv {

void registerZlibTable(lua_State* state);
void registerOrvTable(lua_State* state);
// LuaSocket's socket core as the table `socket`.
void openSocketCore(lua_State* state);

// Makes the table on top of the stack the global `name` and package.loaded[name].
void publishTable(lua_State* state, const char* name);

} // namespace liborv
