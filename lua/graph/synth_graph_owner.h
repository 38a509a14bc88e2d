#pragma once
// What the scripted graph needs of the object that owns it (the Lua synth interface): the graph
// itself, the module type registry, the graph's Lua state and the sub-synth factories registered
// by type name. The owner implements this interface; LuaSynth and the synth-building functions
// reach their owner only through it, so they never depend on the owner's class.
//
// The owner's address as a SynthGraphOwner* is the key of its registry entry in the graph's Lua
// state (see storeSynthCreation in lua/graph/synth_graph_lib.h) and the upvalue of the
// synth-building functions: always convert to SynthGraphOwner* before using it as a key.
//
// Threads: control thread (graph building and the scripts' building functions).

#include "synth/sub_synth.h"

#include <lua.hpp>

#include <string>

class CTypeRepository;
class LuaSynth;

class SynthGraphOwner {
public:
    // The graph being built or run; null before the owner created it and after it freed it. The
    // owner must publish the graph here before calling its init, because the build runs inside
    // init and the building functions reach the graph through this call.
    virtual LuaSynth* scriptedGraph() = 0;
    // The registry that add and getTypes read; may be null.
    virtual CTypeRepository* typeRepository() = 0;
    // The factory registered for a sub-synth type; null when none is registered under the name.
    virtual const SubSynthFactory* findSubSynthFactory(const std::string& type) = 0;

protected:
    ~SynthGraphOwner() = default;
};
