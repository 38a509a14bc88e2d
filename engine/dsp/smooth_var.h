#pragma once
// SmoothVar: a gain or fade value that a module keeps as a plain member and glides itself, one step
// per sample: a new target is approached in a straight line over `length` steps and the last step
// lands exactly on it; a target equal to the current value stops the glide; a length of 0 jumps.
// Record-based modules (delays, choruses) and class-based modules (gains, mixers, selectors) both
// embed it.
//
// Its glide record is the engine's ParameterSmoothValue, so getState can hand it to anything that
// ticks or snaps the glides of a module (StandardModule's reset, for one).
//
// Allocation-free: audio thread, or the control thread while the owner is not processing.

#include "parameters/smooth_value.h"

#include <cstdint>

// Held by value in its owner, never deleted through a pointer; hence final, with no virtual destructor.
class SmoothVar final {
public:
    SmoothVar() = default;
    SmoothVar(const SmoothVar&) = default;
    SmoothVar& operator=(const SmoothVar&) = default;

    // The glide record (current, target, step, remaining, length).
    virtual ParameterSmoothValue* getState() { return &state; }

    // At rest on `value`, with glides of `length` steps from now on.
    void init(float value, std::int32_t length)
    {
        state.current = value;
        state.target = value;
        state.step = 0.0f;
        state.remaining = 0;
        state.steps = length;
    }

    void setTarget(float target) { state.setTarget(target); }
    // One step of the glide; nothing at rest.
    void advance() { state.tick(); }
    // Ends the glide on its target (reset).
    void snap() { state.snap(); }

    float current() const { return state.current; }
    float target() const { return state.target; }
    // Nothing left to glide: the current value holds for the whole block.
    bool isSteady() const { return state.remaining == 0; }

    ParameterSmoothValue state;
};

class CMidiEventBuffer;

// The volume controllers of a block: for every control change (any channel) numbered `controller`
// and timed before `frames`, in buffer order, `volume` glides toward (value / 127)², so the block's
// last one wins; the scan ends at the first event timed at or after `frames`. Nothing for a null
// buffer. Audio thread; allocation-free.
void follow_volume_controllers(const CMidiEventBuffer* midi, std::uint32_t frames, float controller,
                               SmoothVar& volume);
