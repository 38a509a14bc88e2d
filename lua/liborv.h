#pragma once
// The scripts' system library `liborv`: the global helper functions and the tables utf8, zlib, orv,
// uuid, socket and mime that every state receives. The calling state's thread; `execute` and
// `msleep` block it.

#include <lua.hpp>

// The start-up set: registers the global functions and the sub-libraries, and puts the UTF-8
// versions in place of the standard file, process and environment functions. Returns no Lua values.
// Safe to run again on the same state: it re-registers the same values.
void registerLuaHelpers(lua_State* state);

// Openers, each as listed in a state's library table; Lua calls them with their name.
int luaopen_liborv(lua_State* state);       // only runs registerLuaHelpers
int luaopen_liborv_utf8(lua_State* state);  // table utf8
int luaopen_liborv_uuid(lua_State* state);  // table uuid

// LuaSocket's MIME core, registered as the table `mime`. Exported by the plug-in under this name.
extern "C" __attribute__((visibility("default"))) int luaopen_liborv_mime_core(lua_State* state);
