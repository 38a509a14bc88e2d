#pragma once
// Modal dialogs of the editor scripts: platformGUI.showModalDialog (also gui.showModalDialog) builds
// a script-driven component with a Lua state of its own running the dialog's script, shows it in a
// borderless, always-on-top window centred on the calling component, runs a nested message loop
// until the dialog is closed and answers the dialog's result text; platformGUI.closeModalDialog
// ends it from the dialog's script. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orv {

class LuaComponent;

// Adds showModalDialog and closeModalDialog to the table on top of the stack (platformGUI), and
// registers the global library table `gui` holding showModalDialog.
void registerModalDialogFunctions(lua_State* state);

// Runs a dialog over the component: the dialog's result text, or nothing when the dialog was not
// shown or left no result. Never raises a Lua error in the component's state.
std::optional<std::string> runModalDialog(LuaComponent& caller, const std::string& script,
                                          const std::string& argument);

// Marks, for its lifetime, the components on whose behalf a dialog runs: the caller and its state's
// main component (whose timer drives the scripts and which the editor host asks before it destroys
// the editor). `window` is the dialog's own window, or the caller for a box or file chooser whose
// window the framework keeps. When the host asked meanwhile to destroy the editor, the end of the
// mark posts that destruction to the message loop, where it runs once the script has returned.
class RunningDialogMark {
public:
    RunningDialogMark(LuaComponent& caller, juce::Component* window);
    ~RunningDialogMark();
    RunningDialogMark(const RunningDialogMark&) = delete;
    RunningDialogMark& operator=(const RunningDialogMark&) = delete;

private:
    void mark(LuaComponent* component, juce::Component* window);

    juce::Component::SafePointer<LuaComponent> main_;
    std::vector<juce::Component::SafePointer<LuaComponent>> marked_;
};

} // namespace orv
