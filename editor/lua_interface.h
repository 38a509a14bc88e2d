#pragma once
// The editor's Lua interface, registered once in every state by its first (main) component: the
// global table platformGUI and the script classes of the editor. Message thread, under the state's
// lock.

#include "platform/lock.h"

#include <lua.hpp>

namespace orv {

// Registers everything protected: a failure (out of memory) leaves the state without what did not
// register and never raises.
void registerEditorInterface(lua_State* state, orv_mutex lock);

} // namespace orv
