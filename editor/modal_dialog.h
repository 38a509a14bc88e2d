#pragma once
// Modal dialogs of the editor scripts: platformGUI.showModalDialog (also gui.showModalDialog) builds
// a script-driven component with a Lua state of its own running the dialog's script, shows it in a
// borderless, always-on-top window centred on the calling component, runs a nested message loop
// until the dialog is closed and answers the dialog's result text; platformGUI.closeModalDialog
// ends it from the dialog's script. Message thread only.

#include <lua.hpp>

#include <optional>
#include <string>

namespace orv {

class LuaComponent;

// Adds showModalDialog and closeModalDialog to the table on top of the stack (platformGUI), and
// registers the global library table `gui` holding showModalDialog.
void registerModalDialogFunctions(lua_State* state);

// Runs a dialog over the component: the dialog's result text, or nothing when the dialog was not
// shown or left no result. Never raises a Lua error in the component's state.
std::optional<std::string> runModalDialog(LuaComponent& caller, const std::string& script,
                                          const std::string& argument);

} // namespace orv
