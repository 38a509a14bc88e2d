#pragma once
// The gain block of the Tonkel processor (the DSP object of the struck-object effect): multiplies an
// input signal by the control "kAmp" into the block's own 256-sample buffer. A change of "kAmp" is
// spread linearly over the call's frames, unless the control "kReset" rises through 0.5 during the
// call, in which case the new gain applies as a step. A reset that already stands at 0.5 or above
// changes nothing here: lowering it again is the processor's business.
//
// The controls are ValueRamps (parameters/value_ramp.h): the owner sets limits, modes and sources;
// initGain puts a block in the state the processor starts from.
//
// processGainBlock runs on the audio thread: no allocation, no lock.

#include "parameters/value_ramp.h"

#include <cstdint>

namespace tonkel {

struct GainBlock {
    static constexpr std::uint64_t kCapacity = 256;

    const float* input = nullptr;   // not owned; at least as many samples as a call's frames
    float output[kCapacity] = {};
    // The controls; each one's `dirty` is its pending flag (the value is new to the block).
    ValueRamp amp;                  // "kAmp", the gain
    ValueRamp reset;                // "kReset": at 0.5 or above, gain changes are steps
};

// Names the controls, gives both the full float range, "kAmp" 1 and "kReset" 0, sets both pending
// flags and lets each control read its own target. Control thread.
void initGainBlock(GainBlock& block, const float* input);

// One call of `frames` frames (at most kCapacity; more are cut to it): writes output[0 .. frames-1]
// from the input and advances the controls. 0 frames write nothing but still advance the controls.
void processGainBlock(GainBlock& block, std::uint64_t frames);

} // namespace tonkel
