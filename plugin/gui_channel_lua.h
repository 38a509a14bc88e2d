#pragma once
// The message channel as the synth controller's scripts see it: the listener that hands each
// message to callbacks.dispatchGUIMessage, the table orvGUICommunicationInterface, and the attach
// and detach steps the synth controller runs (through its hooks, filled by plugin/plugin_hooks.h).

#include "lua/synth_controller_services.h"
#include "platform/lock.h"

#include <lua.hpp>

// Calls callbacks.dispatchGUIMessage(bytes as one string) in its state, under its lock when it has
// one; the stack is restored and errors are dropped. Null or empty messages are ignored. The
// thread that receives on the channel end.
class LuaGUIMessageListener final : public OrvGUIMessageListener {
public:
    LuaGUIMessageListener(lua_State* state, orv_mutex lock) : state_(state), lock_(lock) {}
    void dispatchGUIMessage(const char* bytes, std::size_t length) override;

private:
    lua_State* state_;
    orv_mutex lock_;
};

// Stores the end under "OrvGUICommunicationInterface", makes a LuaGUIMessageListener over the state
// and lock its listener (stored under "OrvGUIMessageListener") and registers the table
// orvGUICommunicationInterface. Control thread, under the lock.
void attachGuiChannelToLuaState(OrvGUICommunicationInterface* end, lua_State* state, orv_mutex lock);
// Clears the end's listener, frees the listener and clears both registry entries.
void detachGuiChannelFromLuaState(OrvGUICommunicationInterface* end, lua_State* state);

// Registers orvGUICommunicationInterface (send, checkForIncomingMessages), which works on the end
// stored under "OrvGUICommunicationInterfaceInstance".
void openGuiCommunicationLibrary(lua_State* state);
