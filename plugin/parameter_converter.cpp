#include "plugin/parameter_converter.h"

#include "lua/lua_synth_interface.h"
#include "plugin/plugin_hooks.h"
#include "plugin/vst_plugin.h"

OrvDSPInterface* createParameterConverter()
{
    // The Lua synth interface builds the graph and the converter's state; it makes the wrapper
    // through the hook installPluginHooks fills.
    installPluginHooks();
    return createInstrumentSynth();
}

void destroyParameterConverter(OrvDSPInterface* wrapper)
{
    destroyInstrumentSynth(wrapper);
}

void useInstrumentSynth()
{
    setSynthFactory({createParameterConverter, destroyParameterConverter, instrumentSynthProblem});
}
