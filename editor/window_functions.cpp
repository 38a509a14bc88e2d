/*
 * Implements the platformGUI functions that registerWindowFunctions adds to the table on top of
 * the stack. Each is a lua_CFunction that finds its component through componentArgument,
 * requiredComponentArgument, stateGui or mainComponent, reads its numbers as ints, and acts on
 * that JUCE component or the dialog around it. setWindowSize is the one that calls back into the
 * script: it points LuaCurrentComponent at the component while windowSizeChanged runs, and only
 * then resizes and places the dialog. getCurrentMaximumScaling combines the display's user area
 * with the bar height from the function stored by setStandaloneBarHeightSource.
 */
#include "editor/window_functions.h"

#include "editor/lua_component.h"
#include "editor/lua_interface.h"
#include "editor/temp_dialog_window.h"
#include "platform/convert.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>

namespace orv {
namespace {

// Null until setStandaloneBarHeightSource stores a function; while null, getCurrentMaximumScaling
// passes a bar height of 0.
std::atomic<int (*)()> barHeightSource{nullptr};

int truncated(lua_State* state, int index)
{
    // luaL_checknumber raises the Lua argument error for a value that is not a number;
    // platform::saturatingCast turns the result into an int.
    return platform::saturatingCast<int>(luaL_checknumber(state, index));
}

const juce::Displays::Display* displayAt(juce::Point<int> point)
{
    // getDisplayForPoint can answer null; each caller then uses the window's own bounds as the
    // usable area.
    return juce::Desktop::getInstance().getDisplays().getDisplayForPoint(point);
}

// ---- window and scaling ----

int getWindowSize(lua_State* state)
{
    LuaComponent* component = componentArgument(state, 1);
    lua_pushinteger(state, component->getWidth());
    lua_pushinteger(state, component->getHeight());
    return 2;
}

int setWindowSize(lua_State* state)
{
    const int width = truncated(state, 1);
    const int height = truncated(state, 2);
    LuaComponent* component = componentArgument(state, 3);
    // Only a component inside a DialogWindow can be resized; for any other component nothing
    // happens and windowSizeChanged is not called.
    auto* dialog = component->findParentComponentOfClass<juce::DialogWindow>();
    if (!dialog)
        return 0;
    // The previous LuaCurrentComponent stays on the stack at index `saved`, so it can be restored
    // after the callback whether or not the callback succeeds.
    lua_getfield(state, LUA_REGISTRYINDEX, "LuaCurrentComponent");
    const int saved = lua_gettop(state);
    lua_pushlightuserdata(state, component);
    lua_setfield(state, LUA_REGISTRYINDEX, "LuaCurrentComponent");
    // The dialog is resized only when a windowSizeChanged callback exists and returns without an
    // error.
    if (lookUpCallback(state, "windowSizeChanged")) {
        lua_pushinteger(state, width);
        lua_pushinteger(state, height);
        EditorScriptCall call(state);
        // On an error the message is printed and popped, and the dialog keeps its old size.
        if (lua_pcall(state, 2, 0, 0) != 0) {
            const char* message = lua_tostring(state, -1);
            std::printf("Error calling windowSizeChanged: %s\n", message ? message : "");
            std::fflush(stdout);
            lua_pop(state, 1);
        } else {
            juce::Component* content = dialog->getContentComponent();
            // The old content size has to be read before setContentComponentSize, because
            // resizedDialogPosition shifts the dialog by half the change in content size.
            const juce::Point<int> oldContent = content ? juce::Point<int>(content->getWidth(), content->getHeight())
                                                        : juce::Point<int>();
            dialog->setContentComponentSize(width, height);
            const juce::Rectangle<int> bounds = dialog->getBounds();
            const auto* display = displayAt(bounds.getCentre());
            const juce::Rectangle<int> area = display ? display->userArea : bounds;
            dialog->setTopLeftPosition(resizedDialogPosition(bounds, oldContent, {width, height}, area));
        }
    }
    // The saved value goes back into the registry. lua_settop then drops it along with anything
    // else above it.
    lua_pushvalue(state, saved);
    lua_setfield(state, LUA_REGISTRYINDEX, "LuaCurrentComponent");
    lua_settop(state, saved - 1);
    return 0;
}

int getCanonicalWindowSize(lua_State* state)
{
    LuaComponent* component = stateGui(state);
    lua_pushinteger(state, static_cast<lua_Integer>(component->canonicalWidth()));
    lua_pushinteger(state, static_cast<lua_Integer>(component->canonicalHeight()));
    return 2;
}

int getScaling(lua_State* state)
{
    lua_pushnumber(state, stateGui(state)->scale());
    return 1;
}

int setScaling(lua_State* state)
{
    // The value is narrowed to float and passed on without a range check.
    stateGui(state)->setScale(static_cast<float>(luaL_checknumber(state, 1)));
    return 0;
}

int getCurrentMaximumScaling(lua_State* state)
{
    LuaComponent* gui = stateGui(state);
    const juce::Rectangle<int> bounds = gui->getScreenBounds();
    const auto* display = displayAt(bounds.getCentre());
    const juce::Rectangle<int> area = display ? display->userArea : bounds;
    int (*source)() = barHeightSource.load();
    // For example, a usable area with y 0 and height 1000, a 40-pixel bar, and a GUI at y 100 with
    // height 400 drawn at scale 1 give 860 / 400 = 2.15.
    lua_pushnumber(state, maximumScaling(bounds, area, source ? source() : 0, gui->scale()));
    return 1;
}

int hasHighDPIScreen(lua_State* state)
{
    stateGui(state);
    // True when the desktop's global scale factor is at least 2.
    lua_pushboolean(state, juce::Desktop::getInstance().getGlobalScaleFactor() >= 2.0f);
    return 1;
}

int enableHighDPIMode(lua_State* state)
{
    stateGui(state);
    return 0;
}

int forceOnTop(lua_State* state)
{
    componentArgument(state, 1);
    return 0;
}

int isDebugBuild(lua_State* state)
{
    // Always false.
    lua_pushboolean(state, 0);
    return 1;
}

int setJuceSizerEnabled(lua_State* state)
{
    LuaComponent* main = mainComponent(state);
    // lua_toboolean makes nil or an absent argument count as false, which removes the resizer.
    const bool enable = lua_toboolean(state, 1) != 0;
    auto limit = [state](int index, int fallback) {
        return platform::saturatingCast<int>(luaL_optnumber(state, index, fallback));
    };
    if (enable)
        main->enableResizer(limit(2, 200), limit(3, 100), limit(4, INT_MAX), limit(5, INT_MAX));
    else
        main->disableResizer();
    return 0;
}

int startDraggingWindow(lua_State* state)
{
    LuaComponent* gui = stateGui(state);
    auto* window = gui->findParentComponentOfClass<TempDialogWindow>();
    const juce::MouseEvent* event = gui->currentMouseEvent();
    // Works only when the GUI is inside a TempDialogWindow and has a current mouse event, that is,
    // when it is called from a mouse handler.
    if (!window || !event)
        return 0;
    // The current mouse-down goes to the window so that it starts its drag. setDragDelegate then
    // passes the component's later drags to the window.
    static_cast<juce::Component*>(window)->mouseDown(*event);
    gui->setDragDelegate(window);
    return 0;
}

// ---- timer and repaint ----

int setTimerInterval(lua_State* state)
{
    // Anything that is not a number, nil included, counts as 0 seconds, and negative values are
    // raised to 0. For example, 0.05 seconds gives 50 milliseconds.
    const lua_Number seconds = lua_type(state, 1) == LUA_TNUMBER ? lua_tonumber(state, 1) : 0.0;
    stateGui(state)->setTimerInterval(1000.0 * std::max<lua_Number>(seconds, 0.0));
    return 0;
}

int redraw(lua_State* state)
{
    const int arguments = lua_gettop(state);
    LuaComponent* component = componentArgument(state, 5);
    // With four or five arguments, the first four form the rectangle to repaint. With any other
    // count, the whole component is repainted.
    if (arguments == 4 || arguments == 5) {
        const lua_Number x = luaL_checknumber(state, 1);
        const lua_Number y = luaL_checknumber(state, 2);
        const lua_Number w = luaL_checknumber(state, 3);
        const lua_Number h = luaL_checknumber(state, 4);
        // The left and top are truncated and the right and bottom rounded up, so a fractional
        // rectangle is fully covered. For example, x 1.5 with w 2.2 gives left 1 and right
        // ceil(3.7) = 4, so a width of 3.
        const int left = platform::saturatingCast<int>(std::trunc(x));
        const int top = platform::saturatingCast<int>(std::trunc(y));
        const int right = platform::saturatingCast<int>(std::ceil(x + w));
        const int bottom = platform::saturatingCast<int>(std::ceil(y + h));
        component->repaintArea(left, top, right - left, bottom - top);
    } else {
        component->repaintArea(0, 0, component->getWidth(), component->getHeight());
    }
    return 0;
}

// ---- component references and child components ----

void pushRegistryValue(lua_State* state, const char* key)
{
    lua_getfield(state, LUA_REGISTRYINDEX, key);
    // A registry entry holding a null light userdata means there is no component, so the script
    // receives nil instead of a null pointer.
    if (lua_islightuserdata(state, -1) && !lua_touserdata(state, -1)) {
        lua_pop(state, 1);
        lua_pushnil(state);
    }
}

int getComponentRef(lua_State* state)
{
    lua_getfield(state, LUA_REGISTRYINDEX, "LuaCurrentComponent");
    // The current component wins when it is a non-null light userdata, as during setWindowSize's
    // callback. Otherwise the main component is answered.
    if (lua_islightuserdata(state, -1) && lua_touserdata(state, -1))
        return 1;
    lua_pop(state, 1);
    pushRegistryValue(state, "LuaMainComponent");
    return 1;
}

int getMainComponentRef(lua_State* state)
{
    pushRegistryValue(state, "LuaMainComponent");
    return 1;
}

int createChildComponent(lua_State* state)
{
    LuaComponent* parent = componentArgument(state, 1);
    const int x = truncated(state, 2);
    const int y = truncated(state, 3);
    const int width = truncated(state, 4);
    const int height = truncated(state, 5);
    // The child shares the parent's lock, so the whole tree uses one lock. addAndMakeVisible does
    // not take ownership in JUCE; deleteChildComponent hands the child to LuaComponent::retire.
    auto* child = new LuaComponent(nullptr, nullptr, nullptr, 0, 0, 1.0f, state, true, parent->lock());
    child->setBounds(x, y, width, height);
    parent->addAndMakeVisible(child);
    // The script receives the child as a light userdata pointer.
    lua_pushlightuserdata(state, child);
    return 1;
}

int deleteChildComponent(lua_State* state)
{
    LuaComponent* component = requiredComponentArgument(state, 1);
    // luaL_error does not return, so the main component never reaches retire.
    if (component == mainComponentOrNull(state))
        luaL_error(state, "Trying to call deleteChildComponent on main component.");
    LuaComponent::retire(component);
    return 0;
}

int setChildComponentFrame(lua_State* state)
{
    LuaComponent* component = requiredComponentArgument(state, 1);
    // JUCE's setBounds takes these coordinates relative to the parent component.
    component->setBounds(truncated(state, 2), truncated(state, 3), truncated(state, 4), truncated(state, 5));
    return 0;
}

int setChildComponentVisibility(lua_State* state)
{
    LuaComponent* component = requiredComponentArgument(state, 1);
    component->setVisible(lua_toboolean(state, 2) != 0);
    return 0;
}

int setChildComponentAlwaysOpaque(lua_State* state)
{
    LuaComponent* component = requiredComponentArgument(state, 1);
    component->setOpaque(lua_toboolean(state, 2) != 0);
    return 0;
}

} // namespace

void setStandaloneBarHeightSource(int (*source)())
{
    barHeightSource.store(source);
}

float maximumScaling(juce::Rectangle<int> bounds, juce::Rectangle<int> usableArea, int barHeight, float scale)
{
    // The room is the distance from the GUI's top to the bottom of the usable area, less the bar.
    // Dividing it by the current height and multiplying by the current scale gives the scale that
    // fills it.
    const float room = static_cast<float>(usableArea.getY() + usableArea.getHeight() - barHeight - bounds.getY());
    return room / static_cast<float>(bounds.getHeight()) * scale;
}

juce::Point<int> resizedDialogPosition(juce::Rectangle<int> dialog, juce::Point<int> oldContent,
                                       juce::Point<int> newContent, juce::Rectangle<int> area)
{
    // The shift is half the content change, using integer division that truncates toward zero. For
    // example, a dialog at x 100 whose content grows from 400 to 500 moves to x 50.
    int x = dialog.getX() + (oldContent.x - newContent.x) / 2;
    int y = dialog.getY() + (oldContent.y - newContent.y) / 2;
    // The right edge is checked before the left one. A dialog wider than the area therefore ends
    // up at the area's left edge, and one taller than the area at its top edge.
    if (x + dialog.getWidth() > area.getRight())
        x = area.getRight() - dialog.getWidth();
    x = std::max(x, area.getX());
    if (y + dialog.getHeight() > area.getBottom())
        y = area.getBottom() - dialog.getHeight();
    y = std::max(y, area.getY());
    return {x, y};
}

void registerWindowFunctions(lua_State* state)
{
    // The table on top of the stack receives every function.
    addFunctions(state, lua_gettop(state), {
        {"redraw", redraw},
        {"getComponentRef", getComponentRef},
        {"getMainComponentRef", getMainComponentRef},
        {"setJuceSizerEnabled", setJuceSizerEnabled},
        {"createChildComponent", createChildComponent},
        {"deleteChildComponent", deleteChildComponent},
        {"setChildComponentFrame", setChildComponentFrame},
        {"setChildComponentVisibility", setChildComponentVisibility},
        {"setChildComponentAlwaysOpaque", setChildComponentAlwaysOpaque},
        {"setTimerInterval", setTimerInterval},
        {"isDebugBuild", isDebugBuild},
        {"setWindowSize", setWindowSize},
        {"getWindowSize", getWindowSize},
        {"getCanonicalWindowSize", getCanonicalWindowSize},
        {"startDraggingWindow", startDraggingWindow},
        {"forceOnTop", forceOnTop},
        {"hasHighDPIScreen", hasHighDPIScreen},
        {"enableHighDPIMode", enableHighDPIMode},
        {"setScaling", setScaling},
        {"getScaling", getScaling},
        {"getCurrentMaximumScaling", getCurrentMaximumScaling},
    });
}

} // namespace orv
