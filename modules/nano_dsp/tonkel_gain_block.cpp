#include "modules/nano_dsp/tonkel_gain_block.h"

#include <limits>

namespace tonkel {
namespace {

// Takes a new wanted value from the control's source as its target (clamped).
void retarget(ValueRamp& control)
{
    const float wanted = control.source ? *control.source : control.target;
    if (wanted != control.target)
        control.setTarget(wanted);
}

// One step toward the target (none at rest); clears the pending flag. The source was read just
// before, so process() only steps.
void step(ValueRamp& control)
{
    control.process();
}

void multiply(GainBlock& block, std::uint64_t frames, float gain)
{
    for (std::uint64_t i = 0; i < frames; ++i)
        block.output[i] = block.input[i] * gain;
}

// From `from` to `to` in equal steps, the last frame at `to` within float precision.
void interpolate(GainBlock& block, std::uint64_t frames, float from, float to)
{
    const float d = (to - from) / static_cast<float>(frames);
    float g = from;
    for (std::uint64_t i = 0; i < frames; ++i) {
        g += d;
        block.output[i] = block.input[i] * g;
    }
}

} // namespace

void initGainBlock(GainBlock& block, const float* input)
{
    constexpr float kLargest = std::numeric_limits<float>::max();
    block.input = input;
    block.amp = ValueRamp("kAmp", -kLargest, kLargest, 1.0f);
    block.reset = ValueRamp("kReset", -kLargest, kLargest, 0.0f);
    block.amp.dirty = true;
    block.reset.dirty = true;
}

void processGainBlock(GainBlock& block, std::uint64_t frames)
{
    if (frames > GainBlock::kCapacity)
        frames = GainBlock::kCapacity;
    if (!block.input)
        frames = 0;
    ValueRamp& amp = block.amp;
    const float before = amp.current;
    retarget(amp);
    if (amp.current == amp.target) {
        amp.dirty = false;
    } else {
        step(amp);
        const float after = amp.current;
        if (after != before) {
            ValueRamp& reset = block.reset;
            retarget(reset);
            // Only a reset that rises through 0.5 in this call turns the change into a step; one
            // that already stands there is left to the processor, which lowers it.
            bool asStep = false;
            if (reset.current < 0.5f && !(reset.current == reset.target && !reset.dirty)) {
                step(reset);
                asStep = reset.current >= 0.5f;
            }
            if (!asStep) {
                interpolate(block, frames, before, after);
                return;
            }
        }
    }
    multiply(block, frames, amp.current);
    retarget(amp);
    step(amp);
}

} // namespace tonkel
