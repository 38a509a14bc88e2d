#include "editor/modal_dialog.h"

#include "editor/lua_component.h"
#include "editor/lua_interface.h"
#include "editor/temp_dialog_window.h"
#include "platform/convert.h"
#include "platform/lock.h"

#include <cmath>
#include <memory>

namespace orv {
namespace {

constexpr const char* kReturnedStringKey = "RETURNED_STRING";

// A size the dialog's script returned: numbers (and numeric strings) count, anything else as nil,
// which is 0.
int sizeResult(lua_State* state, int index)
{
    if (!lua_isnumber(state, index))
        return 0;
    return std::max(0, platform::saturatingCast<int>(std::trunc(lua_tonumber(state, index))));
}

// Calls the function below the arguments; on an error prints it after the prefix and answers false.
bool callDialogScript(lua_State* state, int arguments, int results, const char* prefix)
{
    EditorScriptCall call(state);
    if (lua_pcall(state, arguments, results, 0) == 0)
        return true;
    const char* message = lua_tostring(state, -1);
    printScriptError((std::string(prefix) + (message ? message : "(no message)")).c_str());
    lua_pop(state, 1);
    return false;
}

std::optional<std::string> textAt(lua_State* state, int index)
{
    const int type = lua_type(state, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return std::nullopt;
    std::size_t length = 0;
    const char* text = lua_tolstring(state, index, &length);
    return std::string(text, length);
}

// Asks the dialog's script for its content size; nothing when it cannot be shown.
std::optional<juce::Point<int>> dialogSize(lua_State* state, const std::string& argument)
{
    lua_settop(state, 0);
    if (!lookUpCallback(state, "initModalDialog")) {
        lua_settop(state, 0);
        return std::nullopt;
    }
    lua_pushlstring(state, argument.data(), argument.size());
    if (!callDialogScript(state, 1, 2, "Error loading modal component script: "))
        return std::nullopt;
    const juce::Point<int> size(sizeResult(state, -2), sizeResult(state, -1));
    lua_settop(state, 0);
    if (!lookUpCallback(state, "windowSizeChanged")) {
        lua_settop(state, 0);
        return std::nullopt;
    }
    lua_pushinteger(state, size.x);
    lua_pushinteger(state, size.y);
    const bool called = callDialogScript(state, 2, 0, "Error calling windowSizeChanged: ");
    lua_settop(state, 0);
    if (!called)
        return std::nullopt;
    return size;
}

std::optional<std::string> dialogResult(lua_State* state)
{
    lua_settop(state, 0);
    lua_getfield(state, LUA_REGISTRYINDEX, kReturnedStringKey);
    std::optional<std::string> result = textAt(state, -1);
    lua_settop(state, 0);
    if (result)
        return result;
    // A "getDialogResult" that fails leaves no result (its message is printed, not returned).
    if (lookUpCallback(state, "getDialogResult") &&
        callDialogScript(state, 0, 1, "Error calling getDialogResult: "))
        result = textAt(state, -1);
    lua_settop(state, 0);
    return result;
}

// Marks the components on whose behalf the dialog runs: the caller and its state's main component
// (whose timer drives the scripts and which the editor host asks before it destroys the editor).
class RunningDialogMark {
public:
    RunningDialogMark(LuaComponent& caller, juce::Component* window)
    {
        mark(&caller, window);
        if (LuaComponent* main = mainComponentOrNull(caller.luaState()); main && main != &caller)
            mark(main, window);
    }
    ~RunningDialogMark()
    {
        for (auto& component : marked_)
            if (component)
                component->setRunningModalDialog(nullptr);
    }
    RunningDialogMark(const RunningDialogMark&) = delete;
    RunningDialogMark& operator=(const RunningDialogMark&) = delete;

private:
    void mark(LuaComponent* component, juce::Component* window)
    {
        if (component->runningModalDialog())
            return;
        component->setRunningModalDialog(window);
        marked_.emplace_back(component);
    }

    std::vector<juce::Component::SafePointer<LuaComponent>> marked_;
};

// The editor host defers its destruction while a dialog runs (to the next mouse-up, which may never
// come when the host closed the window). Once the dialog is over and the script that opened it has
// returned to the message loop, the deferred function runs.
void runDeferredAfterDialog(LuaComponent& caller)
{
    LuaComponent* main = mainComponentOrNull(caller.luaState());
    if (!main || !main->hasDeferredCallback())
        return;
    juce::MessageManager::callAsync([component = juce::Component::SafePointer<LuaComponent>(main)] {
        if (component && !component->runningModalDialog())
            component->runDeferredCallback();
    });
}

int showModalDialog(lua_State* state)
{
    LuaComponent* caller = componentArgument(state, 3);
    const char* script = luaL_checkstring(state, 1);
    std::size_t length = 0;
    const char* argument = luaL_optlstring(state, 2, "", &length);
    const std::optional<std::string> result = runModalDialog(*caller, script, std::string(argument, length));
    if (result)
        lua_pushlstring(state, result->data(), result->size());
    else
        lua_pushnil(state);
    return 1;
}

int closeModalDialog(lua_State* state)
{
    LuaComponent* gui = stateGui(state);
    const int type = lua_type(state, 1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        lua_pushstring(state, lua_tostring(state, 1));
        lua_setfield(state, LUA_REGISTRYINDEX, kReturnedStringKey);
    } else if (type != LUA_TNIL && type != LUA_TNONE) {
        luaL_checkstring(state, 1);
    }
    if (auto* window = gui->findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState(0);
    return 0;
}

} // namespace

std::optional<std::string> runModalDialog(LuaComponent& caller, const std::string& script,
                                          const std::string& argument)
{
    auto dialog = std::make_unique<LuaComponent>(
        caller.supportScriptPath().empty() ? nullptr : caller.supportScriptPath().c_str(),
        caller.prologue().empty() ? nullptr : caller.prologue().c_str(), script.c_str(), 100, 100, 1.0f, nullptr,
        false, nullptr);
    lua_State* state = dialog->luaState();
    if (!state)
        return std::nullopt;

    std::optional<juce::Point<int>> size;
    {
        platform::ScopedLock hold(dialog->lock());
        size = dialogSize(state, argument);
    }
    if (!size)
        return std::nullopt;

    auto window = std::make_unique<TempDialogWindow>(juce::String(), juce::Colours::white, false, true);
    window->setTitleBarHeight(0);
    window->setDropShadowEnabled(true);
    window->setResizable(false, false);
    window->setAlwaysOnTop(true);
    window->setContentNonOwned(dialog.get(), true);
    window->setContentComponentSize(size->x, size->y);
    dialog->setWantsKeyboardFocus(true);
    dialog->setVisible(true);
    window->centreAroundComponent(&caller, window->getWidth(), window->getHeight());
    window->setVisible(true);

    juce::Component::SafePointer<LuaComponent> callerAlive(&caller);
    {
        RunningDialogMark mark(caller, window.get());
        window->runModalLoop();
    }
    window->clearContentComponent();

    std::optional<std::string> result;
    {
        platform::ScopedLock hold(dialog->lock());
        result = dialogResult(state);
    }
    window.reset();
    dialog.reset();
    if (callerAlive)
        runDeferredAfterDialog(caller);
    return result;
}

void registerModalDialogFunctions(lua_State* state)
{
    addFunctions(state, lua_gettop(state), {
        {"showModalDialog", showModalDialog},
        {"closeModalDialog", closeModalDialog},
    });
    static const luaL_Reg gui[] = {{"showModalDialog", showModalDialog}, {nullptr, nullptr}};
    luaL_register(state, "gui", gui);
    lua_pop(state, 1);
}

} // namespace orv
