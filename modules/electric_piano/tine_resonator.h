#pragma once
// The two-pole resonator of the tine models (electric_piano and fork): one mode of the tone bar or
// the tine, set from a per-sample angle Y (radians), a per-sample damping X and a gain, and run on
// the change of the hammer force. Above its angle limit a resonator is switched off instead of run
// unstable; its outputs then stay as they were until a later set switches it on again.
//
// Everything is inline single precision; set runs at strikes, key edges and rate-limited pitch
// changes, run every sample. Audio thread, real-time safe.

#include <cmath>
#include <cstdint>

struct TineResonator {
    std::int32_t active = 1;
    float b0 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;

    // k = sin(Y)/Y, X' = X·k, g = 1/(1 + X'): b0 = gain·k·g, a1 = −2·cos(Y)·g, a2 = (1 − X')·g.
    void set(float angle, float damping, float gain, float limit)
    {
        if (angle > limit) {
            active = 0;
            return;
        }
        // sin(Y)/Y tends to 1 at Y = 0 (a pitch so low that 2^pitch underflows).
        const float k = angle != 0.0f ? std::sin(angle) / angle : 1.0f;
        const float x = damping * k;
        const float g = 1.0f / (1.0f + x);
        b0 = gain * k * g;
        a1 = -2.0f * std::cos(angle) * g;
        a2 = (1.0f - x) * g;
        active = 1;
    }

    // One sample; 0 while switched off.
    float run(float x)
    {
        if (!active)
            return 0.0f;
        const float y = b0 * x - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }

    void clearOutputs()
    {
        y1 = 0.0f;
        y2 = 0.0f;
    }
};

// The angle of a damped mode in the release and quick cases: sqrt(Y² + X²).
inline float dampedAngle(float angle, float damping)
{
    return std::sqrt(angle * angle + damping * damping);
}
