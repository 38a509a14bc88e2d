#pragma once
// platformGUI's message boxes, MIDI file chooser, file drag and mouse-pointer functions. Message
// thread, in a component's Lua state.

#include <lua.hpp>

namespace orv {

// Adds the functions to the table on top of the stack (platformGUI).
void registerDialogFunctions(lua_State* state);

} // namespace orv
