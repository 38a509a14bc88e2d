/*
 * Puts this layer's functions into the hook tables of the synth controller and the Lua synth
 * interface. It reads each table as it stands, overwrites only its own entries and writes the
 * table back, once per process. The wrapper hooks make a ScriptedSynthWrapper and read its graph
 * and converter state back. The controller hooks attach the GUI channel and bind multi-parameter
 * controllers into a Lua state.
 */
#include "plugin/plugin_hooks.h"

#include "lua/lua_synth_interface.h"
#include "lua/synth_controller_services.h"
#include "plugin/gui_channel_lua.h"
#include "plugin/multi_parameter_controller.h"
#include "plugin/scripted_synth_wrapper.h"

#include <mutex>

namespace {

void registerControllerBinding(lua_State* state, OrvParameterControllerInterface* controller)
{
    // Only multi-parameter controllers get a binding. Any other controller, or null, is left
    // without one.
    if (auto* multi = dynamic_cast<OrvMultiParameterController*>(controller))
        registerMultiParameterControllerBinding(state, *multi);
}

OrvDSPInterface* createWrapper(OrvDSPInterface* luaSynth, lua_State* state, const char* productName)
{
    // A null product name becomes an empty one.
    return new ScriptedSynthWrapper(luaSynth, state, productName ? productName : "");
}

OrvDSPInterface* wrappedSynth(OrvDSPInterface* wrapper)
{
    auto* scripted = dynamic_cast<ScriptedSynthWrapper*>(wrapper);
    // A wrapper of another type answers null here and in wrapperState.
    return scripted ? scripted->luaSynth() : nullptr;
}

lua_State* wrapperState(OrvDSPInterface* wrapper)
{
    auto* scripted = dynamic_cast<ScriptedSynthWrapper*>(wrapper);
    return scripted ? scripted->converterState() : nullptr;
}

} // namespace

void installPluginHooks()
{
    static std::once_flag once;
    // call_once makes later and concurrent calls wait for the first to finish and then do nothing.
    std::call_once(once, [] {
        // Only this layer's entries change; hooks other layers filled stay.
        SynthControllerHooks controllerHooks = synthControllerHooks();
        controllerHooks.attachGuiChannel = attachGuiChannelToLuaState;
        controllerHooks.detachGuiChannel = detachGuiChannelFromLuaState;
        controllerHooks.registerParameterControllerBinding = registerControllerBinding;
        setSynthControllerHooks(controllerHooks);

        LuaSynthHooks synthHooks = luaSynthHooks();
        synthHooks.createWrapper = createWrapper;
        synthHooks.wrappedSynth = wrappedSynth;
        synthHooks.wrapperState = wrapperState;
        setLuaSynthHooks(synthHooks);
    });
}
