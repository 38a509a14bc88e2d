/*
 * Implements the scripts' `host` functions. Each one looks up the plug-in with
 * VstPlugin::fromLuaState and either forwards the call or returns nothing. openHostLibrary stores
 * the pointer those look-ups read and registers the table.
 */
#include "plugin/host_library.h"

#include "plugin/vst_plugin.h"

namespace {

int updateProgramName(lua_State* state)
{
    if (VstPlugin* plugin = VstPlugin::fromLuaState(state))
        plugin->updateProgramName();
    return 0;
}

int updateParameters(lua_State* state)
{
    if (VstPlugin* plugin = VstPlugin::fromLuaState(state))
        plugin->updateParameters();
    return 0;
}

// Always pushes exactly one boolean, false when no plug-in is found, so a script can test the
// result directly.
int supportsNKS(lua_State* state)
{
    VstPlugin* plugin = VstPlugin::fromLuaState(state);
    lua_pushboolean(state, plugin && plugin->supportsNKS());
    return 1;
}

// The plug-in when NKS is on for it, else null.
VstPlugin* nksPlugin(lua_State* state)
{
    VstPlugin* plugin = VstPlugin::fromLuaState(state);
    return plugin && plugin->supportsNKS() ? plugin : nullptr;
}

int setNKSNoteInfo(lua_State* state)
{
    // Returns however many values the plug-in's setNKSNoteInfo leaves for Lua; with NKS off or no
    // plug-in, the script gets no values.
    if (VstPlugin* plugin = nksPlugin(state))
        return plugin->setNKSNoteInfo(state);
    return 0;
}

int setNKSNotePressed(lua_State* state)
{
    if (VstPlugin* plugin = nksPlugin(state))
        plugin->setNKSNotePressed(static_cast<int>(luaL_checkinteger(state, 1)), lua_toboolean(state, 2) != 0);
    return 0;
}

int requestNKSMainThreadCallback(lua_State* state)
{
    if (VstPlugin* plugin = nksPlugin(state))
        plugin->requestNKSMainThreadCallback();
    return 0;
}

int resizeWindow(lua_State* state)
{
    // The size is checked before the look-up, so a bad width or height raises an error even when
    // no plug-in is live; without a plug-in the script gets no value.
    const int width = static_cast<int>(luaL_checkinteger(state, 1));
    const int height = static_cast<int>(luaL_checkinteger(state, 2));
    VstPlugin* plugin = VstPlugin::fromLuaState(state);
    if (!plugin)
        return 0;
    lua_pushboolean(state, plugin->resizeWindow(width, height));
    return 1;
}

const luaL_Reg kHostFunctions[] = {
    {"updateProgramName", updateProgramName},
    {"updateParameters", updateParameters},
    {"setNKSNoteInfo", setNKSNoteInfo},
    {"setNKSNotePressed", setNKSNotePressed},
    {"supportsNKS", supportsNKS},
    {"requestNKSMainThreadCallback", requestNKSMainThreadCallback},
    {"resizeWindow", resizeWindow},
    {nullptr, nullptr},
};

} // namespace

void openHostLibrary(lua_State* state, VstPlugin* plugin)
{
    // The saved top is restored at the end so that the table luaL_register leaves on the stack is
    // popped.
    const int top = lua_gettop(state);
    lua_pushlightuserdata(state, plugin);
    lua_setfield(state, LUA_REGISTRYINDEX, "HostInstance");
    luaL_register(state, "host", kHostFunctions);
    lua_settop(state, top);
}
