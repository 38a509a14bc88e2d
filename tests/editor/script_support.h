#pragma once
// Helpers of the editor tests that drive an editor's scripts: a main component with its own Lua
// state, and code run in that state.

#include "editor/lua_component.h"

#include <memory>
#include <string>

namespace editor_test {

// A mouse event on the component at the position, as the framework hands it to the component.
inline juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position,
                                   juce::ModifierKeys modifiers, int clicks = 1, bool dragged = false)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, modifiers, 0.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &component, &component, now, position, now, clicks, dragged);
}

// Keeps X errors on JUCE's display from ending the program (tests that put windows on the desktop).
void ignoreXErrors();

inline std::unique_ptr<orv::LuaComponent> makeEditor(const std::string& script = "", int width = 100,
                                                     int height = 100)
{
    return std::make_unique<orv::LuaComponent>(nullptr, nullptr, script.c_str(), width, height, 1.0f, nullptr,
                                               false, nullptr);
}

// Runs the code as a function body in the editor's state and answers its result as text
// ("error: …" when it raises).
inline std::string eval(orv::LuaComponent& editor, const std::string& code)
{
    lua_State* state = editor.luaState();
    if (luaL_dostring(state, ("return tostring((function() " + code + " end)())").c_str()) != 0) {
        std::string message = lua_tostring(state, -1);
        lua_pop(state, 1);
        return "error: " + message;
    }
    std::string result = lua_tostring(state, -1);
    lua_pop(state, 1);
    return result;
}

} // namespace editor_test
