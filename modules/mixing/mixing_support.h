#pragma once
// Small pieces the gain, mixer and selector modules share: held gains, octave gains that follow a
// control signal, the balance law of the console channels, and stepping a module's glides.
//
// Inline, allocation-free: audio thread.

#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "parameters/direct_setup.h"
#include "parameters/smooth_value.h"

#include <cstdint>
#include <limits>

namespace mixing {

// A gain factor held to 0 .. 1.7e38; not a number gives 0.
inline float heldGain(float g)
{
    return limit_or_low(g, 0.0f, kDirectUnbounded);
}

// The gain plus its auto-modulator, held as above.
inline float modulatedGain(const ModulatableParameter<DirectSmoothParameter>& gain)
{
    return heldGain(gain.smoother.current + gain.modulator.smoother.current);
}

// The gain times 2 to its auto-modulator (octaves), held as above.
inline float octaveModulatedGain(const ModulatableParameter<DirectSmoothParameter>& gain)
{
    return heldGain(gain.smoother.current * fast_exp2(gain.modulator.smoother.current));
}

// 2^control for a control signal in octaves, recomputed only when the control differs from the
// previous frame's (the first call always computes).
struct OctaveFollower {
    float control = std::numeric_limits<float>::quiet_NaN();
    float gain = 1.0f;

    float operator()(float c)
    {
        if (!(c == control)) {
            control = c;
            gain = heldGain(fast_exp2(c));
        }
        return gain;
    }
};

// One step of every glide the module registered.
inline void advanceAll(StandardModule& module)
{
    for (ParameterSmoothValue* glide : module.smoothers)
        glide->tick();
}

// Whether every glide the module registered stands on its target.
inline bool allAtRest(const StandardModule& module)
{
    for (const ParameterSmoothValue* glide : module.smoothers)
        if (glide->current != glide->target)
            return false;
    return true;
}

inline void scale(const float* in, float* out, std::uint32_t frames, float k)
{
    for (std::uint32_t i = 0; i < frames; ++i)
        out[i] = in[i] * k;
}

// The balance of a console channel: the side a pan turns away from is folded into the other side,
// not dropped. Pan in -1 .. 1 (not a number counts as centre); 0 leaves both sides as they are.
struct Balance {
    float leftFromLeft = 1.0f;
    float leftFromRight = 0.0f;
    float rightFromRight = 1.0f;
    float rightFromLeft = 0.0f;

    explicit Balance(float pan)
    {
        if (pan < 0.0f) {
            const float a = pan < -1.0f ? 1.0f : -pan;
            leftFromRight = a;
            rightFromRight = 1.0f - a;
        } else if (pan > 0.0f) {
            const float a = pan > 1.0f ? 1.0f : pan;
            leftFromLeft = 1.0f - a;
            rightFromLeft = a;
        }
    }

    float left(float l, float r) const { return leftFromLeft * l + leftFromRight * r; }
    float right(float l, float r) const { return rightFromRight * r + rightFromLeft * l; }
};

} // namespace mixing
