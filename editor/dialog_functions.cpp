#include "editor/dialog_functions.h"

#include "editor/lua_component.h"
#include "editor/lua_interface.h"
#include "editor/modal_dialog.h"
#include "platform/convert.h"

#include <cmath>

namespace orv {
namespace {

juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

// ---- message boxes and files ----

// Runs a box or chooser that the framework shows in a nested loop, marked as a dialog of the
// calling script's editor: when the host closes the editor meanwhile (which ends every modal box),
// the editor goes once the script has returned rather than under the running call.
template <typename Show>
auto whileDialogRuns(lua_State* state, Show show)
{
    RunningDialogMark mark(*stateGui(state), stateGui(state));
    return show();
}

// A native box with no icon, owned by the GUI's window; true for Yes (OK), false for every other way
// of closing it.
template <typename Show>
int askQuestion(lua_State* state, Show show)
{
    LuaComponent* gui = stateGui(state);
    const char* message = luaL_checkstring(state, 2);
    const char* title = luaL_checkstring(state, 1);
    const bool yes = whileDialogRuns(state, [&] { return show(utf8(title), utf8(message), gui); });
    lua_pushboolean(state, yes);
    return 1;
}

int showYesNoBox(lua_State* state)
{
    return askQuestion(state, [](const juce::String& title, const juce::String& message, juce::Component* owner) {
        return juce::NativeMessageBox::showYesNoBox(juce::MessageBoxIconType::NoIcon, title, message, owner,
                                                    nullptr) == 1;
    });
}

int showOkCancelBox(lua_State* state)
{
    return askQuestion(state, [](const juce::String& title, const juce::String& message, juce::Component* owner) {
        return juce::NativeMessageBox::showOkCancelBox(juce::MessageBoxIconType::NoIcon, title, message, owner,
                                                       nullptr);
    });
}

int showFileOpenDialog(lua_State* state)
{
    const juce::String start = utf8(luaL_optstring(state, 1, ""));
    // A relative start is taken from the working folder (JUCE's File needs a full path).
    const juce::File startFile =
        start.isEmpty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile(start);
    const juce::String path = whileDialogRuns(state, [&] {
        juce::FileChooser chooser("Open MIDI File...", startFile, "*.mid", true);
        return chooser.browseForFileToOpen() ? chooser.getResult().getFullPathName() : juce::String();
    });
    if (path.isEmpty())
        return 0;
    lua_pushstring(state, path.toRawUTF8());
    return 1;
}

int dragFile(lua_State* state)
{
    const juce::String path = utf8(luaL_checkstring(state, 1));
    juce::DragAndDropContainer::performExternalDragDropOfFiles(juce::StringArray(path), false);
    return 0;
}

// ---- mouse ----

int setMouseCursor(lua_State* state)
{
    LuaComponent* gui = stateGui(state);
    if (gui->unboundedDragActive())
        return 0;
    static const char* const names[] = {"normal",   "wait",     "hidden",    "caret",
                                        "copy",     "crosshair", "updown",   "leftright",
                                        "updownleftright", "finger", "hand", nullptr};
    using C = juce::MouseCursor;
    static const C::StandardCursorType cursors[] = {
        C::NormalCursor,         C::WaitCursor,           C::NoCursor,
        C::IBeamCursor,          C::CopyingCursor,        C::CrosshairCursor,
        C::UpDownResizeCursor,   C::LeftRightResizeCursor, C::UpDownLeftRightResizeCursor,
        C::PointingHandCursor,   C::DraggingHandCursor};
    const int choice = luaL_checkoption(state, 1, nullptr, names);
    juce::Desktop::getInstance().getMainMouseSource().showMouseCursor(juce::MouseCursor(cursors[choice]));
    return 0;
}

int enableUnboundedMouseDrag(lua_State* state)
{
    stateGui(state)->startUnboundedDrag();
    return 0;
}

int isUnboundedMouseDragEnabled(lua_State* state)
{
    lua_pushboolean(state, stateGui(state)->unboundedDragActive());
    return 1;
}

int offsetMouseWarp(lua_State* state)
{
    LuaComponent* gui = stateGui(state);
    const int dy = platform::saturatingCast<int>(std::trunc(luaL_checknumber(state, 2)));
    const int dx = platform::saturatingCast<int>(std::trunc(luaL_checknumber(state, 1)));
    gui->offsetWarp(dx, dy);
    return 0;
}

int getMouseEventScreenPosition(lua_State* state)
{
    const juce::Point<int> position = stateGui(state)->lastMousePosition();
    lua_pushinteger(state, position.x);
    lua_pushinteger(state, position.y);
    return 2;
}

} // namespace

void registerDialogFunctions(lua_State* state)
{
    addFunctions(state, lua_gettop(state), {
        {"enableUnboundedMouseDrag", enableUnboundedMouseDrag},
        {"offsetMouseWarp", offsetMouseWarp},
        {"isUnboundedMouseDragEnabled", isUnboundedMouseDragEnabled},
        {"setMouseCursor", setMouseCursor},
        {"dragFile", dragFile},
        {"showFileOpenDialog", showFileOpenDialog},
        {"getMouseEventScreenPosition", getMouseEventScreenPosition},
        {"showYesNoBox", showYesNoBox},
        {"showOkCancelBox", showOkCancelBox},
    });
}

} // namespace orv
