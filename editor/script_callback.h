#pragma once
// A script function that a transient window (a context menu, a popup value editor) calls later,
// after the script that handed it over has returned. It pins the value in the registry of the
// component's Lua state and remembers the component and the state's main component, so that a call
// or a release made after either is gone does nothing: the component's lock and state may no longer
// exist then.
//
// Message thread (or a thread holding the message-manager lock): the component guards are checked
// there.

#include "platform/lock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <lua.hpp>

#include <functional>
#include <optional>
#include <string>

namespace orv {

class LuaComponent;

class ScriptCallback {
public:
    ScriptCallback() = default;
    // Pins the value at the stack index (any value; only a function is ever called) for the
    // component, which runs on the state.
    ScriptCallback(lua_State* state, int index, LuaComponent* component);
    ~ScriptCallback();
    ScriptCallback(const ScriptCallback&) = delete;
    ScriptCallback& operator=(const ScriptCallback&) = delete;

    // True while the component and its state's main component exist.
    bool reachable() const;
    // True while the value is pinned (not yet released).
    bool held() const { return ref_ != LUA_NOREF && ref_ != LUA_REFNIL; }
    orv_mutex lock() const;

    // With the component's lock held: when the value is still pinned, reachable and a function,
    // calls it protected (traceback handler) with the arguments that pushArguments pushes and no
    // results. Answers the error text when the call failed, else nothing.
    std::optional<std::string> call(const std::function<int(lua_State*)>& pushArguments);

    // Unpins the value (under the component's lock) when it is still reachable; afterwards nothing
    // more is called.
    void release();

private:
    lua_State* state_ = nullptr;
    int ref_ = LUA_NOREF;
    juce::Component::SafePointer<juce::Component> component_;
    juce::Component::SafePointer<juce::Component> main_;
};

} // namespace orv
