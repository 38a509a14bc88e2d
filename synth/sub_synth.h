#pragma once
// A synth hosted inside one module of another graph (a graph script's addSubSynth): the factory
// that makes and frees it, and what the graph hands to the hosting module with dispatch code 17.
// The Lua state is passed through opaquely: the hosting module never runs script code itself.
//
// Threads: control thread (graph building).

struct lua_State;
class CTypeRepository;
class OrvDSPInterface;

// A sub-synth type: create takes (init text, Lua state or null, type registry) and returns a new
// synth interface owned by the caller; destroy frees what create returned.
using SubSynthCreateFn = OrvDSPInterface* (*)(const char* initText, lua_State* state, CTypeRepository* registry);
using SubSynthDestroyFn = void (*)(OrvDSPInterface* synth);

struct SubSynthFactory {
    SubSynthCreateFn create = nullptr;
    SubSynthDestroyFn destroy = nullptr;
};

// What addSubSynth hands to the module hosting a sub-synth with dispatch code 17 (a pointer to
// this record as the one argument). Borrowed for the call: the receiver copies what it keeps.
struct SubSynthSetup {
    SubSynthCreateFn create;
    SubSynthDestroyFn destroy;
    const char* initText;      // never null
    lua_State* state;          // the graph's Lua state
    CTypeRepository* registry; // the owner's module type registry
};
