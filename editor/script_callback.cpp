/*
 * Pins a Lua value in the component state's registry so it can be called or unpinned later. Before
 * touching the state or taking the component's lock, each call or unpin checks through the
 * component guards that the component and its state's main component still exist.
 */
#include "editor/script_callback.h"

#include "editor/lua_component.h"
#include "lua/binding/lua_exception.h"

namespace orv {

ScriptCallback::ScriptCallback(lua_State* state, int index, LuaComponent* component)
    : state_(state), component_(component), main_(mainComponentOrNull(state))
{
    lua_pushvalue(state, index);
    ref_ = luaL_ref(state, LUA_REGISTRYINDEX);
    // A state with no main component has the component itself stand in for it, so reachable() then
    // follows the component alone.
    if (!main_)
        main_ = component;
}

ScriptCallback::~ScriptCallback()
{
    release();
}

bool ScriptCallback::reachable() const
{
    return state_ && component_ != nullptr && main_ != nullptr;
}

orv_mutex ScriptCallback::lock() const
{
    auto* component = dynamic_cast<LuaComponent*>(component_.getComponent());
    return component ? component->lock() : nullptr;
}

std::optional<std::string> ScriptCallback::call(const std::function<int(lua_State*)>& pushArguments)
{
    // A component that a script deleted may wait a moment to be freed: it calls nothing meanwhile.
    if (!held() || !reachable() || isDeletedComponent(component_.getComponent()))
        return std::nullopt;
    platform::ScopedLock hold(lock());
    lua_State* state = state_;
    if (!lua_checkstack(state, 8))
        return std::string("not enough stack slots");
    const int top = lua_gettop(state);
    lua_pushcfunction(state, LuaIntf::luaErrorTraceback);
    lua_rawgeti(state, LUA_REGISTRYINDEX, ref_);
    // A pinned value that is not a function, nil included, is popped and counts as no failure.
    if (!lua_isfunction(state, -1)) {
        lua_settop(state, top);
        return std::nullopt;
    }
    const int arguments = pushArguments(state);
    std::optional<std::string> failure;
    EditorScriptCall call(state);
    // The traceback handler sits at top + 1, under the function, so a failure message carries a
    // traceback.
    if (lua_pcall(state, arguments, 0, top + 1) != 0) {
        const char* message = lua_tostring(state, -1);
        failure = message ? message : "unknown error";
    }
    lua_settop(state, top);
    return failure;
}

void ScriptCallback::release()
{
    if (held() && reachable()) {
        platform::ScopedLock hold(lock());
        luaL_unref(state_, LUA_REGISTRYINDEX, ref_);
    }
    // A state that is gone took the pinned value with it.
    ref_ = LUA_NOREF;
}

} // namespace orv
