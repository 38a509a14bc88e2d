#pragma once
// The instrument's synth as the plug-in gets it: the script-built graph (a LuaSynthInterface) with its
// own Lua state, in which the instrument's parameter converter script (multi_parameter_converter) is
// loaded for the parameter set "tinewood_params", wrapped in a ScriptedSynthWrapper named
// "Tinewood". The Lua synth interface does the building; the plug-in layer gives it the wrapper.
//
// Control thread (plug-in construction and destruction).

class OrvDSPInterface;

// A new wrapper, owned by the caller (destroy it with destroyParameterConverter); null when the
// graph or its Lua state cannot be made.
OrvDSPInterface* createParameterConverter();
// Nothing for null; otherwise deletes the wrapper (which terminates the graph), then the graph,
// then closes the converter's Lua state.
void destroyParameterConverter(OrvDSPInterface* wrapper);

// The plug-in's synth factory made of the two functions above.
void useInstrumentSynth();
