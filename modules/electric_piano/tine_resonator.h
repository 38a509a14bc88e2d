#pragma once
// The two-pole resonator of the tine models (electric_piano and fork): one mode of the tone bar or
// the tine, set from a per-sample angle (radians), a per-sample damping and a gain, and run on
// the change of the hammer force. Above its angle limit a resonator is switched off instead of run
// unstable; its outputs then stay as they were until a later set switches it on again.
//
// A set that changes the coefficients of a ringing resonator carries its oscillation over: the
// sample it is at and the amplitude and phase of its swing stay as they were, only the frequency and
// the decay change from the next sample on. The recursion y = b0·x − a1·y1 − a2·y2 alone would read
// the old two outputs as a swing of another amplitude (a pitch dropping by two octaves can make it
// four times larger), and a pitch moved back and forth faster than the mode decays would then grow
// without bound. With the swing carried over, no coefficient change adds energy, and a resonator
// whose damping is not negative stays bounded whatever its pitch input does.
//
// Everything is inline single precision, except the carry-over, which works in double; set runs at
// strikes, key edges and rate-limited pitch changes, run every sample. Audio thread, real-time safe.

#include "engine/dsp/constants.h"

#include <bit>
#include <cmath>
#include <cstdint>

// Angle limits above which a resonator is switched off: 0.9π for the tone bar and the noise mode,
// 0.95π for the tine and its overtone (well below π, where the mode would fold over Nyquist).
constexpr float kToneAngleLimit = dsp::kHighestOmegaF;  // 0.9π
constexpr float kTineAngleLimit = 2.984513f;   // 0.95π

// The damping of a key taken over, re-pitched or held by the pedal at its key-up: 586.70361 per
// second, divided by the sample rate.
constexpr float kQuickDampingPerSecond = 586.70361f;

// ln 2: the held dampings are given as rates of halving per second.
constexpr float kHalvingToNatural = 0.6931472f;

// 1/261.6256: a frequency in Hz relative to middle C (the pitch-0 reference of every pitch input).
constexpr float kPerMiddleCHertz = 0.003822256f;

// The resonators' constants shared by both tine models, per second where a rate (divided by the
// sample rate when used).
constexpr float kToneGain = 7342.65f;  // tone bar gain, times its amplitude
// Tine, overtone and noise gain, times their amplitudes: 22050 per sample rate, times 0.333.
constexpr float kTineGain = 22050.0f;
constexpr float kTineGainScale = 0.333f;
constexpr float kOvertoneRatio = 2.8169f;  // the tine's overtone above its fundamental
// The overtone's held damping: 0.7 × ln 2 times the tine's damping rate.
constexpr float kOvertoneHeldDamping = 0.48520303f;
// The tone bar's release damping, divided by the release time.
constexpr float kToneReleaseDamping = 52.80333f;

// Which damping a recompute uses: the key is down (held), it came up (release), or the tine must
// stop at once (quick: taken over, re-pitched at the key-up, pedal down).
enum class TineDamping { Held, Release, Quick };

struct TineResonator {
    std::int32_t active = 1;
    float b0 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;

    // With sinc = sin(angle)/angle, the effective damping d = damping·sinc and norm = 1/(1 + d):
    // b0 = gain·sinc·norm, a1 = −2·cos(angle)·norm, a2 = (1 − d)·norm.
    // A damping below 0 (or not a number) would feed the mode instead of damping it: it counts as 0.
    // An angle that is not a number switches the resonator off like one above the limit.
    void set(float angle, float damping, float gain, float limit)
    {
        if (!(angle <= limit)) {
            active = 0;
            return;
        }
        if (!(damping >= 0.0f))
            damping = 0.0f;
        // sin(angle)/angle tends to 1 at 0 (a pitch so low that 2^pitch underflows).
        const float k = angle != 0.0f ? std::sin(angle) / angle : 1.0f;
        const float x = damping * k;
        const float g = 1.0f / (1.0f + x);
        const float newA1 = -2.0f * std::cos(angle) * g;
        const float newA2 = (1.0f - x) * g;
        if (!std::isfinite(y1) || !std::isfinite(y2))
            clearOutputs();  // poisoned by a bad value: play again once the values are good
        else if (newA1 != a1 || newA2 != a2)
            carryOver(newA1, newA2);
        b0 = gain * k * g;
        a1 = newA1;
        a2 = newA2;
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

private:
    // Rewrites y2 so that the new coefficients continue the swing the old ones were making. With
    // poles radius·e^{±j·angle} (complex while 4·a2 > a1²), the last output is the real part of the
    // phasor y1 + j·quadrature, quadrature = (2·a2·y2 + a1·y1) / √(4·a2 − a1²), and the next output is
    // that of the phasor turned by the angle and scaled by the radius; keeping the phasor and solving
    // for the new y2 gives y2 = (−a1'·y1 + quadrature·√(4·a2' − a1'²)) / (2·a2'). Coefficients
    // with real poles (a damping beyond the angle) ring no swing: the old ones hand on only the
    // position (no quadrature), and new ones start from rest.
    void carryOver(float newA1, float newA2)
    {
        if (y1 == 0.0f && y2 == 0.0f)
            return;
        const double oldSpread = 4.0 * a2 - static_cast<double>(a1) * a1;
        const double newSpread = 4.0 * newA2 - static_cast<double>(newA1) * newA1;
        if (!(newSpread > 0.0)) {
            clearOutputs();
            return;
        }
        const double quadrature = oldSpread > 0.0 ? (2.0 * a2 * y2 + static_cast<double>(a1) * y1) / std::sqrt(oldSpread) : 0.0;
        y2 = static_cast<float>((-static_cast<double>(newA1) * y1 + quadrature * std::sqrt(newSpread)) / (2.0 * newA2));
    }
};

// The four resonators of a tine voice (tone bar, tine, overtone, noise) stepped together on one
// input, lane k holding resonator k: each lane does TineResonator::run's arithmetic in the same
// order, and the outputs are added in lane order, so the sum is bit for bit that of four run calls
// added left to right. A voice loads its resonators into a bank for a stretch of samples where no
// set happens and stores the outputs back after it. Audio thread, real-time safe.
struct TineResonatorBank {
    using Vector = float __attribute__((vector_size(16)));
    using Bits = std::int32_t __attribute__((vector_size(16)));

    Vector b0, a1, a2, y1, y2;
    Bits active;     // all ones in the lane of a resonator that runs, 0 for one switched off
    bool allActive;  // every lane runs: the usual case, stepped without masks

    void load(const TineResonator& r0, const TineResonator& r1, const TineResonator& r2, const TineResonator& r3)
    {
        b0 = Vector{r0.b0, r1.b0, r2.b0, r3.b0};
        a1 = Vector{r0.a1, r1.a1, r2.a1, r3.a1};
        a2 = Vector{r0.a2, r1.a2, r2.a2, r3.a2};
        y1 = Vector{r0.y1, r1.y1, r2.y1, r3.y1};
        y2 = Vector{r0.y2, r1.y2, r2.y2, r3.y2};
        active = Bits{r0.active ? -1 : 0, r1.active ? -1 : 0, r2.active ? -1 : 0, r3.active ? -1 : 0};
        allActive = r0.active && r1.active && r2.active && r3.active;
    }

    void storeOutputs(TineResonator& r0, TineResonator& r1, TineResonator& r2, TineResonator& r3) const
    {
        r0.y1 = y1[0];
        r0.y2 = y2[0];
        r1.y1 = y1[1];
        r1.y2 = y2[1];
        r2.y1 = y1[2];
        r2.y2 = y2[2];
        r3.y1 = y1[3];
        r3.y2 = y2[3];
    }

    // One sample of all four on input x; the sum of their outputs (0 from a lane switched off,
    // whose outputs stay as they were).
    float run(float x)
    {
        const Vector y = b0 * x - a1 * y1 - a2 * y2;
        Vector out = y;
        if (allActive) {
            y2 = y1;
            y1 = y;
        } else {
            const Bits keep = ~active;
            const Bits yBits = std::bit_cast<Bits>(y) & active;
            out = std::bit_cast<Vector>(yBits);
            y2 = std::bit_cast<Vector>((std::bit_cast<Bits>(y1) & active) | (std::bit_cast<Bits>(y2) & keep));
            y1 = std::bit_cast<Vector>(yBits | (std::bit_cast<Bits>(y1) & keep));
        }
        return ((out[0] + out[1]) + out[2]) + out[3];
    }
};

// The angle of a damped mode in the release and quick cases: sqrt(angle² + damping²).
inline float dampedAngle(float angle, float damping)
{
    return std::sqrt(angle * angle + damping * damping);
}

// One resonator's recompute: its angle before damping, its damping while held and after a release,
// its gain and its angle limit. The quick damping is the same for every resonator of a model.
struct TineMode {
    float angle;
    float heldDamping;
    float releaseDamping;
    float gain;
    float limit;
};

// Sets a resonator for the damping case: held keeps the angle; release and quick damp with their
// own value and widen the angle to sqrt(angle² + damping²).
inline void setTineMode(TineResonator& resonator, TineDamping damping, const TineMode& mode, float quickDamping)
{
    float x = mode.heldDamping;
    float angle = mode.angle;
    if (damping != TineDamping::Held) {
        x = damping == TineDamping::Release ? mode.releaseDamping : quickDamping;
        angle = dampedAngle(angle, x);
    }
    resonator.set(angle, x, mode.gain, mode.limit);
}
