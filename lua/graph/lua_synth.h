#pragma once
// LuaSynth: the instrument's graph, built by a Lua function the scripts registered. Its build()
// starts every Lua-defined module table afresh and calls the synth creation function stored in the
// graph's Lua state under its owner (storeSynthCreation), with the synth-building functions as its
// one argument. The script operations behind getModuleType, setCapability, loadModulePreset,
// saveModulePreset and addLua live here too: each reads its arguments from the given state's stack,
// pushes its results and raises Lua errors with the system's message texts.
//
// Pointers from scripts are never taken on trust: a module record or userdata handed in by a
// script is used only when it is one of this graph's modules (ownsModule).
//
// Threads: construction, build and the script operations on the control thread while the graph is
// not processing; the Lua-defined modules then run on the processing thread (lua_defined_module.h).

#include "synth/simple_synth.h"

#include <lua.hpp>

#include <string>

class CTypeRepository;
class ORVModuleTypeUse;
class SynthGraphOwner;

class LuaSynth : public SimpleSynth {
public:
    // Graph name "ls"; owner, state and repository are borrowed (any may be null: without a state
    // nothing is built). The owner then calls init (Synth::init).
    LuaSynth(SynthGraphOwner* owner, lua_State* state, CTypeRepository* repository);
    ~LuaSynth() override;

    // New empty Lua-defined module tables, then the registered creation function called protected
    // with the synth-building table; its errors are dropped (buildError keeps the text). Stack
    // restored; always true.
    bool build() override;
    // Why the last build made no graph the scripts meant: no creation function was registered, or
    // it raised this error. Empty after a build whose creation function ran to its end.
    const std::string& buildError() const { return buildError_; }
    // Nothing: the scripted graph has no skeleton to reload.
    void reloadTree() override;

    // --- Script operations (control thread; raise Lua errors) ---

    // ([name]) -> the module's type name.
    int getModuleType(lua_State* L);
    // (module, capability, ...) -> boolean: the capability's code dispatched to the module.
    int setCapability(lua_State* L);
    // ([module,] preset): the preset text read into the module.
    int loadModulePreset(lua_State* L);
    // ([module name or id]) -> the module's text (module 1, the whole graph, by default).
    int storeModulePreset(lua_State* L);
    // (name, inputs, outputs, process, [set], [get]): adds a Lua-defined module.
    int addLua(lua_State* L);

    // The default creation text of a module type: the defaults of its creation parameters from
    // the third on, each followed by a blank (integers in decimal, floats in the default stream
    // format, "0" for a missing entry or another kind). Empty for null or two parameters or fewer.
    static std::string writeParameterList(const ORVModuleTypeUse* type);

    // Whether the record is a module of this graph (the root or any module add created, voice
    // copies included). Null is not.
    bool ownsModule(const module_record* module) const;

    SynthGraphOwner* owner() const { return owner_; }
    lua_State* luaState() const { return state_; }
    CTypeRepository* repository() const { return repository_; }

private:
    SynthGraphOwner* owner_;
    lua_State* state_;
    CTypeRepository* repository_;
    std::string buildError_;
};
