#pragma once
// The sub-synth factory "LuaSynthModule": a graph may hold a whole Lua-built synth as one module.
// Its create function builds a Lua synth interface (with this factory registered again, so such
// modules nest), a Lua state when none is handed in, and the sub-synth's graph from an init text,
// and wraps the interface in the synth wrapper of the plug-in layer (LuaSynthHooks::createWrapper);
// its destroy function tears that down again.
//
// State ownership: a state the create function makes for itself carries the registry entry
// "ORV_LUA_STATE_OWNER" (and its owner entry) naming the new interface, and is closed with it. A
// state handed in is shared with the caller and never closed here.
//
// Control thread (the parent graph's build and teardown).

#include "lua/graph/synth_graph_owner.h"

#include <lua.hpp>

class CTypeRepository;
class LuaSynthInterface;
class OrvDSPInterface;

inline constexpr const char* kLuaSynthModuleType = "LuaSynthModule";
inline constexpr const char* kLuaStateOwnerKey = "ORV_LUA_STATE_OWNER";

// (init text, Lua state or null, module type registry) -> the wrapper as an OrvDSPInterface, owned
// by the caller. The init text is Lua code returning the parameter converter's object and the
// sub-synth's creation function. Lua failures are dropped: a failed init text builds an empty
// graph. Null only when no Lua state could be made or the plug-in layer installed no wrapper.
OrvDSPInterface* createLuaSynthModule(const char* initText, lua_State* state, CTypeRepository* registry);

// Frees the wrapper, its interface and, when the interface owns it, the Lua state; a state that lives
// on loses the interface's registry entry. Nothing for null.
void releaseLuaStateOwner(OrvDSPInterface* wrapper);

// Registers the factory with the interface under "LuaSynthModule" (the effect of request 1000).
void registerLuaSynthModuleFactory(LuaSynthInterface& synthInterface);
