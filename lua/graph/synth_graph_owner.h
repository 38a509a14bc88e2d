#pragma once
// What the scripted graph needs of the object that owns it (the Lua synth interface): the graph
// itself, the module type registry, the graph's Lua state and the sub-synth factories registered
// by type name. The owner implements this interface; LuaSynth and the synth-building functions
// reach their owner only through it, so they never depend on the owner's class.
//
// The owner's address as a SynthGraphOwner* is the key of its registry entry in the graph's Lua
// state (see storeSynthCreation in lua/graph/synth_graph_lib.h): always convert to
// SynthGraphOwner* before using it as a key. The address is a key only, never followed: the
// synth-building functions reach their owner through its handle cell, which the owner empties when
// it goes, so a function that a script kept past its owner (in a global, a finalizer, another
// synth's module) finds no owner instead of freed memory, and an owner made later at the same
// address is never reached through an older owner's functions.
//
// Threads: control thread (graph building and the scripts' building functions); the cell is read
// on whatever thread calls a building function (a Lua-defined module's on the audio thread) without
// a lock or an allocation.

#include "synth/sub_synth.h"

#include <lua.hpp>

#include <atomic>
#include <memory>
#include <string>

class CTypeRepository;
class LuaSynth;
class SynthGraphOwner;

// The owner while it lives, null from the moment it goes. Shared by the owner and the handles of
// its building functions in every Lua state that holds some; it outlives whichever goes last.
struct SynthGraphOwnerCell {
    explicit SynthGraphOwnerCell(SynthGraphOwner* owner) : owner(owner) {}
    std::atomic<SynthGraphOwner*> owner;
};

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

    // The cell the building functions bound to this owner reach it through.
    const std::shared_ptr<SynthGraphOwnerCell>& handleCell() const { return cell_; }

    SynthGraphOwner(const SynthGraphOwner&) = delete;
    SynthGraphOwner& operator=(const SynthGraphOwner&) = delete;

protected:
    SynthGraphOwner() : cell_(std::make_shared<SynthGraphOwnerCell>(this)) {}
    ~SynthGraphOwner() { revokeHandles(); }

    // From now on every building function bound to this owner raises an error instead of reaching
    // it. The destructor does it; an owner whose own destructor still has work to do does it first.
    void revokeHandles() { cell_->owner.store(nullptr, std::memory_order_release); }

private:
    std::shared_ptr<SynthGraphOwnerCell> cell_;
};
