/*
 * Exposes a channel end to a Lua state: attaching stores the end and a new LuaGUIMessageListener
 * as light userdata in the registry and makes that listener the end's listener. Attaching also
 * installs the global table orvGUICommunicationInterface with send and checkForIncomingMessages.
 * Detaching deletes the listener and clears the registry entries. Incoming messages reach
 * callbacks.dispatchGUIMessage under the caller's lock.
 */
#include "plugin/gui_channel_lua.h"

#include "lua/lua_state.h"
#include "lua/script_objects.h"

namespace {

constexpr const char* kEndKey = "OrvGUICommunicationInterface";
constexpr const char* kListenerKey = "OrvGUIMessageListener";
constexpr const char* kInstanceKey = "OrvGUICommunicationInterfaceInstance";

OrvGUICommunicationInterface* instanceEnd(lua_State* state)
{
    // The registry value is resolved through ScriptObjectRegistry::findChannel instead of being
    // cast directly to an end.
    lua_getfield(state, LUA_REGISTRYINDEX, kInstanceKey);
    void* pointer = lua_touserdata(state, -1);
    lua_pop(state, 1);
    return ScriptObjectRegistry::findChannel(pointer);
}

int sendMessage(lua_State* state)
{
    return sendScriptMessage(state, instanceEnd);
}

int checkForIncomingMessages(lua_State* state)
{
    return receiveScriptMessages(state, instanceEnd);
}

const luaL_Reg kChannelFunctions[] = {
    {"send", sendMessage},
    {"checkForIncomingMessages", checkForIncomingMessages},
    {nullptr, nullptr},
};

} // namespace

void LuaGUIMessageListener::dispatchGUIMessage(const char* bytes, std::size_t length)
{
    if (!bytes || length == 0 || !state_)
        return;
    // The caller's lock serialises this call against other users of the same Lua state; pcall
    // drops script errors and settop restores the stack.
    platform::ScopedLock hold(lock_);
    const int top = lua_gettop(state_);
    lua_getglobal(state_, "callbacks");
    if (lua_istable(state_, -1)) {
        lua_getfield(state_, -1, "dispatchGUIMessage");
        if (lua_isfunction(state_, -1)) {
            lua_pushlstring(state_, bytes, length);
            lua_pcall(state_, 1, 0, 0);
        }
    }
    lua_settop(state_, top);
}

void openGuiCommunicationLibrary(lua_State* state)
{
    const int top = lua_gettop(state);
    // luaL_register leaves the library table on the stack, and the saved top removes it again.
    luaL_register(state, "orvGUICommunicationInterface", kChannelFunctions);
    lua_settop(state, top);
}

void attachGuiChannelToLuaState(OrvGUICommunicationInterface* end, lua_State* state, orv_mutex lock)
{
    if (!end || !state)
        return;
    const int top = lua_gettop(state);
    lua_pushlightuserdata(state, end);
    lua_setfield(state, LUA_REGISTRYINDEX, kEndKey);
    // The listener is owned by the end's attachment and is freed only by
    // detachGuiChannelFromLuaState.
    auto* listener = new LuaGUIMessageListener(state, lock);
    lua_pushlightuserdata(state, listener);
    lua_setfield(state, LUA_REGISTRYINDEX, kListenerKey);
    end->listener = listener;
    lua_settop(state, top);
    openGuiCommunicationLibrary(state);
}

void detachGuiChannelFromLuaState(OrvGUICommunicationInterface* end, lua_State* state)
{
    // The listener is found through the end, not through the registry, which scripts can reach.
    if (end) {
        // When the end's listener is of another type the cast yields null, which deletes nothing,
        // and the pointer is still cleared.
        delete dynamic_cast<LuaGUIMessageListener*>(end->listener);
        end->listener = nullptr;
    }
    if (!state)
        return;
    const int top = lua_gettop(state);
    lua_pushnil(state);
    lua_setfield(state, LUA_REGISTRYINDEX, kEndKey);
    lua_pushnil(state);
    lua_setfield(state, LUA_REGISTRYINDEX, kListenerKey);
    lua_settop(state, top);
}
