#include "lua/lua_synth_module_factory.h"

#include "lua/graph/synth_graph_lib.h"
#include "lua/lua_state.h"
#include "lua/lua_synth_interface.h"

namespace {

constexpr const char* kRequireConverter = "multiParameterConverter = require 'multi_parameter_converter'";
constexpr const char* kDropPreloadsAndCollect =
    "package.preload = {}; collectgarbage'restart'; collectgarbage'collect'; collectgarbage'stop';";

} // namespace

void registerLuaSynthModuleFactory(LuaSynthInterface& synthInterface)
{
    synthInterface.registerSubSynthFactory(kLuaSynthModuleType,
                                           SubSynthFactory{createLuaSynthModule, releaseLuaStateOwner});
}

OrvDSPInterface* createLuaSynthModule(const char* initText, lua_State* state, CTypeRepository* registry)
{
    auto* synthInterface = new LuaSynthInterface(registry);
    registerLuaSynthModuleFactory(*synthInterface);
    // Scripts see the interface as the synth interface it is; its address is also the owner key.
    OrvDSPInterface* asSynth = synthInterface;

    const bool ownState = state == nullptr;
    if (ownState) {
        state = createLuaState(asSynth);
        if (!state) {
            delete synthInterface;
            return nullptr;
        }
        lua_pushlightuserdata(state, asSynth);
        lua_setfield(state, LUA_REGISTRYINDEX, kLuaStateOwnerKey);
        setupLuaState(state, kSupportScriptPath, kProductPrologue);
    }

    const int top = lua_gettop(state);
    runLuaString(state, kRequireConverter, 0);
    lua_settop(state, top);
    if (runLuaString(state, initText ? initText : "", 2)) {
        // Stack: converter object, creation function.
        if (getLuaFunction(state, "createConverterForObject", "multiParameterConverter")) {
            lua_pushlightuserdata(state, asSynth);
            lua_pushvalue(state, top + 1);
            callLuaFunction(state, 2, 0);
        } else {
            lua_pop(state, 1);
        }
        lua_settop(state, top + 2);
        synthInterface->setSynthCreation(state);
    }
    lua_settop(state, top);

    OrvDSPInterface* wrapper = nullptr;
    if (const auto createWrapper = luaSynthHooks().createWrapper)
        wrapper = createWrapper(asSynth, state, kLuaSynthModuleType);
    if (!wrapper) {
        synthInterface->terminate();
        delete synthInterface;
        if (ownState)
            closeLuaState(state);
        return nullptr;
    }

    if (ownState) {
        runLuaString(state, kDropPreloadsAndCollect, 0);
        lua_settop(state, top);
    }
    return wrapper;
}

void releaseLuaStateOwner(OrvDSPInterface* wrapper)
{
    if (!wrapper)
        return;
    const LuaSynthHooks& hooks = luaSynthHooks();
    lua_State* state = hooks.wrapperState ? hooks.wrapperState(wrapper) : nullptr;
    OrvDSPInterface* synthInterface = hooks.wrappedSynth ? hooks.wrappedSynth(wrapper) : nullptr;

    // The owner entry is only compared with the interface, never followed: scripts can rewrite it.
    const void* owner = nullptr;
    if (state) {
        lua_getfield(state, LUA_REGISTRYINDEX, kLuaStateOwnerKey);
        if (lua_type(state, -1) == LUA_TLIGHTUSERDATA)
            owner = lua_touserdata(state, -1);
        lua_pop(state, 1);
    }

    delete wrapper;
    // A state shared with the caller lives on: the interface's registry entry (its creation function
    // and building table) goes with the interface instead of piling up there at every rebuild.
    if (auto* graphOwner = dynamic_cast<LuaSynthInterface*>(synthInterface); graphOwner && state)
        forgetSynthCreation(state, graphOwner);
    delete synthInterface;
    if (state && owner && owner == synthInterface)
        closeLuaState(state);
}
