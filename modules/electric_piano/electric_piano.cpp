#include "modules/electric_piano/electric_piano.h"

#include "engine/dsp/amplitude_octaves.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/voice_lanes.h"
#include "engine/fast_math.h"
#include "engine/midi_input_state.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "modules/electric_piano/midi_attachment.h"
#include "modules/electric_piano/tine_modes.h"
#include "modules/electric_piano/tine_resonator.h"
#include "modules/electric_piano/tine_voice_record.h"
#include "parameters/direct_parameter.h"
#include "platform/convert.h"
#include "platform/random.h"
#include "platform/vector_lanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace {

constexpr float kUnbounded = 1.7e38f;   // a DirectParameter range end that means "no limit"
constexpr float kGateThreshold = 0.1f;
// The tine balance turns the amplitude between cos and sin by (1 + balance) · 0.7853975: a shade
// under π/4 (dsp::kQuarterPiF), and kept at this value.
constexpr float kQuarterPiApprox = 0.7853975f;
constexpr float kTineOmega = 12081.971f;  // rad/s at middle C, 7.35 × the tone bar
constexpr float kPickupCorner = 4398.226f; // rad/s (700 Hz) of the pickup's leaky integrator
constexpr std::int32_t kRecomputeInterval = 20;  // a pitch change is looked at every 21st sample
constexpr std::int32_t kStrikeDelayBase = 111;   // samples at middle C
// The pickup divides the tine's offset by its distance to the coil (it multiplies by the inverse,
// worked out when the distance is latched); a latched distance closer to 0 than this is held at this
// value (keeping its sign), so that a distance of 0 gives a very loud but finite voice rather than
// infinities.
constexpr float kMinimumPickupDistance = 0.001f;

// Release dampings of the tine and its overtone, divided by the release time (the tone bar's is
// kToneReleaseDamping): a mode loses 60 dB in about (release time) × 6.9 / this seconds at middle C,
// faster by √(2^pitch) above it.
constexpr float kTineReleaseDamping = 107.65269f;
constexpr float kOvertoneReleaseDamping = 150.71376f;

// The damper's noise: a 15-bit random value scaled to 0 .. 1.
constexpr float kPerRandomValue = 0.000030517578f;  // 1/32768

// Pickup model 0: the resonators' sum is scaled by 5000 and the input gain, integrated, offset by
// the symmetry and divided by the distance into the tine's offset a = (integral + symmetry) / distance,
// and shaped by a rational saturation,
// a(0.8208554 + 0.0119986a²)/(1 + 0.1894016a²): slope 0.82 at 0, within 0.5 % of 1.036·erf(0.7a)
// for |a| up to 3, staying near 1 up to |a| ≈ 10 and growing as 0.063a beyond.
constexpr float kModel0InputScale = 5000.0f;
constexpr float kModel0Slope = 0.8208554f;
constexpr float kModel0Cubic = 0.0119986f;
constexpr float kModel0Pole = 0.1894016f;
constexpr float kModel0OutputScale = 0.00007142857f;  // 1/14000
constexpr float kModel0GainRate = 4410.0f;  // model 0's output gain is scaled by sr/4410
// Pickup model 1: the change of the input times the coil's field gradient at the offset
// a = (symmetry + input) / distance, the odd
// rational curve a(1.0590756 + 0.032329477a²)/(1 + a²(1.8034482 + 0.31450027a²)): slope 1.06 at 0,
// largest (0.384) at |a| ≈ 0.685, falling off as 0.103/a.
constexpr float kModel1Slope = 1.0590756f;
constexpr float kModel1Cubic = 0.032329477f;
constexpr float kModel1Pole2 = 1.8034482f;
constexpr float kModel1Pole4 = 0.31450027f;
constexpr float kModel1OutputScale = 0.00013888889f;  // 1/7200

using namespace electric_piano;

constexpr std::int32_t kParameterCount = kNoiseDamperStiffnessId;

struct ParameterSpec {
    const char* name;
    float defaultValue;
    float minimum;
    float maximum;
    bool upToHalfRate;  // the maximum is half the sample rate, not `maximum`
};

// In id order 1..26. "working" parameters reach the model through notify, the others are read
// where they are used.
constexpr ParameterSpec kParameters[kParameterCount] = {
    {"fork_release_time_param", 0.3f, -kUnbounded, kUnbounded, false},
    {"fork_tone_damping_param", 5.0f, -kUnbounded, kUnbounded, false},
    {"fork_tone_amp_param", 1.0f, 0.0f, kUnbounded, false},
    {"fork_tine_damping_param", 50.0f, -kUnbounded, kUnbounded, false},
    {"fork_tine_amp_mod_param", 0.0f, -kUnbounded, kUnbounded, false},
    {"fork_tine_amp_param", 1.0f, 0.0f, kUnbounded, false},
    {"fork_tine_balance_param", 0.0f, -1.0f, 1.0f, false},
    {"fork_noise_pitch_param", 500.0f, 0.001f, 0.0f, true},
    {"fork_noise_damping_param", 1000.0f, -kUnbounded, kUnbounded, false},
    {"fork_noise_damp_freq_param", 0.0f, -kUnbounded, kUnbounded, false},
    {"fork_noise_amp_param", 1.0f, 0.0f, kUnbounded, false},
    {"pick_up_symmetry_param", 1.0f, -kUnbounded, kUnbounded, false},
    {"pick_up_distance_param", 1.0f, -kUnbounded, kUnbounded, false},
    {"pick_up_amp_in_param", 0.5f, -kUnbounded, kUnbounded, false},
    {"pick_up_amp_out_param", 0.5f, -kUnbounded, kUnbounded, false},
    {"pick_up_amp_out_kbd_param", 0.0f, -kUnbounded, kUnbounded, false},
    {"pick_up_model_param", 0.0f, -kUnbounded, kUnbounded, false},
    {"mallet_stiffness_key_param", 0.0f, -kUnbounded, kUnbounded, false},
    {"mallet_stiffness_vel_param", 0.0f, -kUnbounded, kUnbounded, false},
    {"mallet_force_param", 0.5f, -kUnbounded, kUnbounded, false},
    {"mallet_force_key_param", 0.0f, -kUnbounded, kUnbounded, false},
    {"mallet_force_vel_param", 0.0f, -kUnbounded, kUnbounded, false},
    {"mallet_stiffness_param", 500.0f, 0.001f, 0.0f, true},
    {"noise_damper_strength_param", 0.0f, 0.0f, kUnbounded, false},
    {"noise_damper_balance_param", 0.0f, -1.0f, 1.0f, false},
    {"noise_damper_stiffness_param", 100.0f, 0.001f, 0.0f, true},
};

// The hammer: four one-pole low-pass stages whose impulse response is the force pulse.
struct Hammer {
    float sampleRate;
    float log2Rate;
    float d1, h;  // stage gains (stage 2 takes d1, stages 3 and 4 take h)
    float e, l;   // stage feedbacks, stored negative: −1/(1 + w), −1/(1 + 27w) for the stiffness
                  // w in radians per sample
    std::int32_t strikeLatch;    // set at a key-down, cleared once the gate is 0.1 or below
    std::int32_t strikePending;
    std::int32_t strikeDelayBase;
    std::int32_t countdown;
    float s1, s2, s3, s4;
};

// The felt damper: a thump pulse (two stages f, g) times low-passed positive noise (w1, w2).
struct NoiseDamper {
    float sampleRate;
    float u, c;    // thump gain and feedback
    float an, bn;  // noise gain and feedback
    std::uint8_t previousKey;
    std::uint8_t releaseArmed;  // the key has been down since the last key-up thump
    float f, g;
    float w1, w2;
};

struct Fork {
    float sampleRate;
    std::int32_t held;       // the key is down as far as the damping is concerned
    std::int32_t countdown;  // 0..20
    float releaseTime;       // seconds
    float e1, e2;            // the excitation one and two samples ago
};

struct ToneMode {
    TineResonator resonator;
    float amplitude;
    float dampingPerSample;
    float damping;
    float omega;  // ω_tone / sr
};

struct TineMode {
    TineResonator resonator;
    float amplitudeKeyTracking;
    float amplitude;  // the tine amplitude, before the balance
    float amplitudeCos;
    float dampingPerSample;
    float damping;
    float omega;  // ω_tine / sr
};

struct OvertoneMode {
    TineResonator resonator;
    float amplitudeSin;
};

struct NoiseMode {
    TineResonator resonator;
    float dampFreqExponent;
    float amplitude;
    float dampingPerSample;
    float damping;
    float omega;  // ω_noise / sr
};

// The pickup: working values set by notify are latched at the next key-down (or after a model
// switch), so that a sounding note keeps its pickup.
struct Pickup {
    float symmetry, latchedSymmetry;  // the coil's offset
    float distance;  // the coil's distance
    float latchedInverseDistance;  // 1 / the latched distance
    float distanceSquared;
    float sPrev;
    float integrator;  // model 0's leaky integral of its input
    float rPrev;
    float bInt, aInt;
    float inputGain, latchedInputGain;
    float outputGain, latchedOutputGain;  // latched with the sample rate and key tracking in
    std::int32_t requestedModel;
    std::int32_t activeModel;
    std::uint8_t relatch;
    std::uint8_t noteArmed;
    float fadeGain, fadeTarget, fadeStep;
    std::int32_t fadeStepsLeft;
    std::int32_t fadeLength;
};

struct ElectricPiano {
    Hammer hammer;
    NoiseDamper damper;
    std::int32_t midiSlot;        // 0..15 a channel, 16 omni
    midi_input_state* midiState;  // not owned
    Fork fork;
    ToneMode tone;
    TineMode tine;
    OvertoneMode overtone;
    NoiseMode noise;
    float lastRecomputePitch;     // the pitch of the last recompute
    float previousNoisePitch;
    Pickup pickup;
    DirectParameter parameters[kParameterCount];

    DirectParameter& parameter(std::int32_t id) { return parameters[id - 1]; }
    float value(std::int32_t id) const { return parameters[id - 1].value; }
};

ElectricPiano& state(module_record* record)
{
    return *module_state_as<ElectricPiano>(record);
}

// The tine's and the overtone's amplitudes from the tine amplitude and the balance. Notify (control
// thread, or audio thread between blocks).
void updateTineBalance(ElectricPiano& s)
{
    const float angle = (1.0f + s.value(kForkTineBalanceId)) * kQuarterPiApprox;
    s.tine.amplitudeCos = s.tine.amplitude * std::cos(angle);
    s.overtone.amplitudeSin = s.tine.amplitude * std::sin(angle);
}

// New coefficients for the four resonators. `pitchForFrequency` sets the angles and dampings (the
// last recompute's pitch in the quick case); the tine gains always track the current pitch. The
// held dampings grow with √(2^pitch), so that higher keys decay faster. Audio thread; real-time
// safe.
void recompute(ElectricPiano& s, TineDamping damping, float pitchForFrequency, float pitch, float noisePitch)
{
    const float sr = s.fork.sampleRate;
    const float pf = fast_exp2(pitchForFrequency);
    const float sq = std::sqrt(pf);
    const float quick = kQuickDampingPerSecond / sr;
    const float releaseScale = s.fork.releaseTime * sr;
    const float tineGain = kTineGain / sr * kTineGainScale;
    const float keyTracking = fast_exp2(dsp::heldAmplitudeOctaves(s.tine.amplitudeKeyTracking * pitch));
    // The noise gain tracks the key by pf^(exponent − 1); an exponent that would take it past the
    // widest swing of a level is held there.
    float noiseTracking = std::pow(pf, s.noise.dampFreqExponent - 1.0f);
    const float widest = std::exp2(dsp::kLargestAmplitudeOctavesF);
    if (!(noiseTracking <= widest && noiseTracking >= 1.0f / widest))
        noiseTracking =
            std::exp2(dsp::heldAmplitudeOctaves(pitchForFrequency * (s.noise.dampFreqExponent - 1.0f)));

    setTineMode(s.tone.resonator, damping,
                {s.tone.omega * pf, s.tone.dampingPerSample * kHalvingToNatural * sq,
                 kToneReleaseDamping * sq / releaseScale, kToneGain / sr * s.tone.amplitude, kToneAngleLimit},
                quick);
    setTineMode(s.tine.resonator, damping,
                {s.tine.omega * pf, s.tine.dampingPerSample * kHalvingToNatural * sq,
                 kTineReleaseDamping * sq / releaseScale, tineGain * s.tine.amplitudeCos * keyTracking,
                 kTineAngleLimit},
                quick);
    setTineMode(s.overtone.resonator, damping,
                {s.tine.omega * kOvertoneRatio * pf, kOvertoneHeldDamping * s.tine.dampingPerSample * sq,
                 kOvertoneReleaseDamping * sq / releaseScale, tineGain * s.overtone.amplitudeSin * keyTracking,
                 kTineAngleLimit},
                quick);

    // The noise resonance ignores the key and the damping case: fork_noise_pitch is in Hz relative
    // to middle C.
    s.noise.resonator.set(noisePitch * kPerMiddleCHertz * s.noise.omega, s.noise.dampingPerSample * kHalvingToNatural,
                          tineGain * s.noise.amplitude * noiseTracking,
                          kToneAngleLimit);
}

// The hammer for one sample; its fourth stage is the force. Audio thread.
float runHammer(ElectricPiano& s, bool keyDown, float pitch, float velocity)
{
    Hammer& h = s.hammer;
    float input = dsp::kAntiDenormalF;
    bool strikeNow = false;
    auto countDown = [&] {
        const std::int32_t k = h.countdown;
        h.countdown = k - 1;
        strikeNow = k <= 0;
    };
    if (h.strikeLatch) {
        if (!keyDown)
            h.strikeLatch = 0;
        if (h.strikePending)
            countDown();
    } else if (keyDown) {
        h.strikeLatch = 1;
        const std::int32_t delay =
            platform::saturatingCast<std::int32_t>(static_cast<float>(h.strikeDelayBase) / fast_exp2(pitch));
        h.countdown = delay - 1;
        if (delay >= 1)
            h.strikePending = 1;
        else
            strikeNow = true;
    } else if (h.strikePending) {
        countDown();
    }
    if (strikeNow) {
        const float w = s.value(kMalletStiffnessId) * dsp::kTwoPiF *
                        fast_exp2(s.value(kMalletStiffnessKeyId) * pitch - h.log2Rate +
                                  s.value(kMalletStiffnessVelId) * velocity);
        h.d1 = std::sqrt(w) / (w + 1.0f);
        h.e = -1.0f / (w + 1.0f);
        h.h = 27.0f * w / (27.0f * w + 1.0f);
        h.l = -1.0f / (27.0f * w + 1.0f);
        h.strikePending = 0;
        input = s.value(kMalletForceId) * h.d1 *
                fast_exp2(dsp::heldAmplitudeOctaves(s.value(kMalletForceKeyId) * pitch +
                                                    s.value(kMalletForceVelId) * velocity));
    }
    h.s1 = input - h.e * h.s1;
    h.s2 = h.d1 * h.s1 - h.e * h.s2;
    h.s3 = h.h * h.s2 - h.l * h.s3;
    h.s4 = h.h * h.s3 - h.l * h.s4;
    return h.s4;
}

// The damper thump times its noise for one sample. Audio thread.
float runDamper(ElectricPiano& s, bool keyDown, float pitch, float velocity, bool pedal, float r)
{
    NoiseDamper& d = s.damper;
    const float strength = s.value(kNoiseDamperStrengthId);
    const float balance = (s.value(kNoiseDamperBalanceId) + 1.0f) * 0.5f;
    d.releaseArmed |= keyDown ? 1 : 0;
    float thump = dsp::kAntiDenormalF;
    if (keyDown != (d.previousKey != 0)) {
        if (keyDown) {
            const float w = s.value(kNoiseDamperStiffnessId) * dsp::kTwoPiF * fast_exp2(pitch) / d.sampleRate;
            d.u = std::sqrt(w) / (w + 1.0f);
            d.c = -1.0f / (w + 1.0f);
            d.an = 19.0f * w / (19.0f * w + 1.0f);
            d.bn = -1.0f / (19.0f * w + 1.0f);
            if (!pedal)
                thump = (1.0f - balance) * strength * d.u;
        } else if (d.releaseArmed && !pedal) {
            thump = balance * strength * velocity * d.u;
            d.releaseArmed = 0;
        }
    }
    d.f = thump - d.c * d.f;
    d.g = d.u * d.f - d.c * d.g;
    d.previousKey = keyDown ? 1 : 0;
    d.w1 = kPerRandomValue * d.an * r - d.bn * d.w1;
    d.w2 = d.an * d.w1 - d.bn * d.w2;
    return d.g * d.w2;
}

// The pickup for one sample of the resonators' sum. `p` is the voice's pickup (or a working copy
// of it), `s` gives the parameters and the sample rate. Audio thread.
float runPickup(const ElectricPiano& s, Pickup& p, float sum, bool keyDown, float pitch)
{
    const bool byKey = keyDown && p.noteArmed;
    if (byKey || p.relatch) {
        if (byKey)
            p.noteArmed = 0;
        p.latchedSymmetry = p.symmetry;
        float distance = p.distance;
        if (std::fabs(distance) < kMinimumPickupDistance)
            distance = distance < 0.0f ? -kMinimumPickupDistance : kMinimumPickupDistance;
        p.latchedInverseDistance = 1.0f / distance;
        p.latchedInputGain = p.inputGain;
        const float keyTracking = fast_exp2(dsp::heldAmplitudeOctaves(s.value(kPickUpAmpOutKbdId) * pitch));
        p.latchedOutputGain = p.activeModel == 0 ? p.outputGain * s.fork.sampleRate / kModel0GainRate * keyTracking
                                                 : p.outputGain * keyTracking;
        p.relatch = 0;
    } else if (!keyDown) {
        p.noteArmed = 1;
    }

    const float gain = p.fadeGain;
    float out;
    if (p.activeModel == 0) {
        const float x = sum * kModel0InputScale * p.latchedInputGain;
        p.integrator = (p.sPrev + x) * p.bInt + p.integrator * p.aInt;
        const float a = (p.integrator + p.latchedSymmetry) * p.latchedInverseDistance;
        const float a2 = a * a;
        const float r = a * (kModel0Slope + kModel0Cubic * a2) / (1.0f + kModel0Pole * a2) * (kModel0OutputScale * x);
        out = gain * p.latchedOutputGain * (r - p.rPrev);
        p.rPrev = r;
        p.sPrev = x;
    } else {
        const float x = sum * p.latchedInputGain;
        const float a = (p.latchedSymmetry + x) * p.latchedInverseDistance;
        const float a2 = a * a;
        out = s.fork.sampleRate * gain * kModel1OutputScale * p.latchedOutputGain * (x - p.sPrev) *
              (a * (kModel1Slope + kModel1Cubic * a2) / (1.0f + a2 * (kModel1Pole2 + kModel1Pole4 * a2)));
        p.sPrev = x;
    }

    // The crossfade steps; once faded out, the requested model takes over on the next sample and
    // fades in.
    if (p.fadeStepsLeft > 0) {
        if (p.fadeStepsLeft == 1)
            p.fadeGain = p.fadeTarget;
        else
            p.fadeGain += p.fadeStep;
        --p.fadeStepsLeft;
    } else if (p.requestedModel != p.activeModel && p.fadeGain == 0.0f && p.fadeTarget == 0.0f) {
        p.activeModel = p.requestedModel;
        p.fadeTarget = 1.0f;
        p.fadeStepsLeft = p.fadeLength;
        if (p.fadeLength > 0) {
            p.fadeGain = 0.0f;
            p.fadeStep = 1.0f / static_cast<float>(p.fadeLength);
        } else {
            p.fadeGain = 1.0f;
        }
        p.relatch = 1;
        p.sPrev = 0.0f;
        p.integrator = 0.0f;
        p.rPrev = 0.0f;
    }
    return out;
}

// The pickup over samples j.. of a piece while nothing but the output changes: no crossfade under
// way, no model change waiting, no relatch, and no key-down that latches the working values. The
// arithmetic is runPickup's for `model`, in the same order, on local copies of the state. Answers
// the first sample that runPickup must take. Audio thread.
template <int model>
int runSteadyPickup(float sampleRate, Pickup& p, const float* sums, const float* gate, float* out, int j, int m)
{
    std::uint8_t noteArmed = p.noteArmed;
    float sPrev = p.sPrev;
    float integrator = p.integrator;
    float rPrev = p.rPrev;
    const float inputGain = p.latchedInputGain;
    const float symmetry = p.latchedSymmetry;
    const float inverseDistance = p.latchedInverseDistance;
    const float bInt = p.bInt;
    const float aInt = p.aInt;
    const float scale = model == 0 ? p.fadeGain * p.latchedOutputGain
                                   : sampleRate * p.fadeGain * kModel1OutputScale * p.latchedOutputGain;
    for (; j < m; ++j) {
        if (gate[j] > kGateThreshold) {
            if (noteArmed)
                break;
        } else {
            noteArmed = 1;
        }
        if constexpr (model == 0) {
            const float x = sums[j] * kModel0InputScale * inputGain;
            integrator = (sPrev + x) * bInt + integrator * aInt;
            const float a = (integrator + symmetry) * inverseDistance;
            const float a2 = a * a;
            const float r =
                a * (kModel0Slope + kModel0Cubic * a2) / (1.0f + kModel0Pole * a2) * (kModel0OutputScale * x);
            out[j] = scale * (r - rPrev);
            rPrev = r;
            sPrev = x;
        } else {
            const float x = sums[j] * inputGain;
            const float a = (symmetry + x) * inverseDistance;
            const float a2 = a * a;
            out[j] = scale * (x - sPrev) *
                     (a * (kModel1Slope + kModel1Cubic * a2) / (1.0f + a2 * (kModel1Pole2 + kModel1Pole4 * a2)));
            sPrev = x;
        }
    }
    p.noteArmed = noteArmed;
    p.sPrev = sPrev;
    p.integrator = integrator;
    p.rPrev = rPrev;
    return j;
}

// The pickup over one piece of `m` samples: the resonators' sums into the output, with the
// inlets' gate and pitch of the same samples. Audio thread.
void runPickupPiece(ElectricPiano& s, const float* sums, const float* gate, const float* pitch, float* out, int m)
{
    Pickup pickup = s.pickup;
    for (int j = 0; j < m; ++j) {
        if (pickup.fadeStepsLeft == 0 && pickup.requestedModel == pickup.activeModel && !pickup.relatch) {
            j = pickup.activeModel == 0 ? runSteadyPickup<0>(s.fork.sampleRate, pickup, sums, gate, out, j, m)
                                        : runSteadyPickup<1>(s.fork.sampleRate, pickup, sums, gate, out, j, m);
            if (j >= m)
                break;
        }
        out[j] = runPickup(s, pickup, sums[j], gate[j] > kGateThreshold, pitch[j]);
    }
    s.pickup = pickup;
}

// Drops filter states that a bad value (a parameter that was not a number) left not finite, so
// that the voice plays again from its next key-down once its values are good. The resonators do
// the same for themselves at every recompute. Audio thread, at key-downs.
void dropInvalidState(ElectricPiano& s)
{
    const auto finite = [](std::initializer_list<float> values) {
        for (float v : values)
            if (!std::isfinite(v))
                return false;
        return true;
    };
    Hammer& h = s.hammer;
    if (!finite({h.s1, h.s2, h.s3, h.s4}))
        h.s1 = h.s2 = h.s3 = h.s4 = 0.0f;
    NoiseDamper& d = s.damper;
    if (!finite({d.f, d.g, d.w1, d.w2}))
        d.f = d.g = d.w1 = d.w2 = 0.0f;
    if (!finite({s.fork.e1, s.fork.e2}))
        s.fork.e1 = s.fork.e2 = 0.0f;
    Pickup& p = s.pickup;
    if (!finite({p.sPrev, p.integrator, p.rPrev}))
        p.sPrev = p.integrator = p.rPrev = 0.0f;
}

// One sample of the model in full, from the key and pitch inputs to the resonators' sum: the
// hammer, the damper, the key edges and rate-limited pitch changes that recompute the
// resonators. The block loop runs the steady samples itself on local copies of the state and
// comes here, with the state written back, only for samples where something changes. Audio
// thread; real-time safe.
[[gnu::noinline]] float runModelSample(ElectricPiano& s, bool keyDown, float p, float v, bool pedal, float noisePitch,
                                       float r)
{
    if (keyDown && !s.fork.held)
        dropInvalidState(s);
    const float force = runHammer(s, keyDown, p, v);
    const float noise = runDamper(s, keyDown, p, v, pedal, r);
    const float excitation = (dsp::kAntiDenormalF + force) + noise;

    Fork& f = s.fork;
    if (keyDown && !f.held) {
        f.held = 1;
        recompute(s, TineDamping::Held, p, p, noisePitch);
        s.lastRecomputePitch = p;
    } else if (keyDown == (f.held != 0)) {
        if (f.countdown == 0 && (p != s.lastRecomputePitch || noisePitch != s.previousNoisePitch)) {
            recompute(s, f.held ? TineDamping::Held : TineDamping::Release, p, p, noisePitch);
            s.lastRecomputePitch = p;
        }
    } else {
        f.held = 0;
        // A voice re-pitched or taken over at its key-up, a held pedal, or inlet 3 at −1 stop
        // the tine quickly at the pitch it had.
        if (p == s.lastRecomputePitch && !pedal && v != 0.0f)
            recompute(s, TineDamping::Release, p, p, noisePitch);
        else
            recompute(s, TineDamping::Quick, s.lastRecomputePitch, p, s.previousNoisePitch);
        s.lastRecomputePitch = p;
    }
    if (--f.countdown < 0)
        f.countdown = kRecomputeInterval;
    s.previousNoisePitch = noisePitch;

    const float x = excitation - f.e2;
    f.e2 = f.e1;
    f.e1 = excitation;
    return s.tone.resonator.run(x) + s.tine.resonator.run(x) + s.overtone.resonator.run(x) + s.noise.resonator.run(x);
}

// The hammer's four stages and the damper's thump and noise in a steady sample (no strike, no key
// edge): the arithmetic of runHammer and runDamper without their events, in the same order, for
// one voice (T = float) or for lanes of voices (T a vector). `r` is the damper noise's random
// value.
template <typename T>
struct SteadyExciter {
    // hammer
    T d1, e, h, l;
    T s1, s2, s3, s4;
    // damper
    T u, c, an, bn;
    T f, g, w1, w2;

    [[gnu::always_inline]] void excite(const T& r, T& excitation)
    {
        strikeAndThump();
        addNoise(r, excitation);
    }

    // The hammer's four stages and the thump's two.
    [[gnu::always_inline]] void strikeAndThump()
    {
        s1 = dsp::kAntiDenormalF - e * s1;
        s2 = d1 * s1 - e * s2;
        s3 = h * s2 - l * s3;
        s4 = h * s3 - l * s4;
        f = dsp::kAntiDenormalF - c * f;
        g = u * f - c * g;
    }

    // The damper noise and the excitation from all three.
    [[gnu::always_inline]] void addNoise(const T& r, T& excitation)
    {
        const T noiseGain = kPerRandomValue * an;
        const T force = dsp::kAntiDenormalF + s4;
        addNoise(r, noiseGain, force, excitation);
    }

    // The same with the noise's gain on the random value (kPerRandomValue · an) and the hammer's
    // force with the offset (kAntiDenormalF + s4) worked out by the caller, which can keep them
    // while they hold.
    [[gnu::always_inline]] void addNoise(const T& r, const T& noiseGain, const T& force, T& excitation)
    {
        w1 = noiseGain * r - bn * w1;
        w2 = an * w1 - bn * w2;
        excitation = force + g * w2;
    }
};

// The voice state a steady sample reads and writes, held in locals (registers) for a stretch of
// samples: loaded from the voice, stored back before a sample that needs the full model and at
// the end of the piece. Steady means: no key edge for the hammer latch, the damper or the fork,
// no strike due, and no recompute due.
struct SteadyVoice : SteadyExciter<float> {
    std::int32_t strikePending, strikeCountdown;
    // fork
    std::int32_t countdown;
    // The key state that the hammer's latch, the damper and the fork all hold (0 up, 1 down), or
    // −1 while they disagree: a sample whose key differs from it is an edge for one of them.
    std::int32_t steadyKey;
    float e1, e2;
    float lastRecomputePitch, previousNoisePitch;
    TineResonatorBank resonators;

    void load(const ElectricPiano& s)
    {
        const Hammer& hammer = s.hammer;
        d1 = hammer.d1;
        e = hammer.e;
        h = hammer.h;
        l = hammer.l;
        s1 = hammer.s1;
        s2 = hammer.s2;
        s3 = hammer.s3;
        s4 = hammer.s4;
        strikePending = hammer.strikePending;
        strikeCountdown = hammer.countdown;
        const NoiseDamper& d = s.damper;
        u = d.u;
        c = d.c;
        an = d.an;
        bn = d.bn;
        f = d.f;
        g = d.g;
        w1 = d.w1;
        w2 = d.w2;
        const std::int32_t held = s.fork.held != 0 ? 1 : 0;
        const bool agree = (hammer.strikeLatch != 0 ? 1 : 0) == held && (d.previousKey != 0 ? 1 : 0) == held;
        steadyKey = agree ? held : -1;
        countdown = s.fork.countdown;
        e1 = s.fork.e1;
        e2 = s.fork.e2;
        lastRecomputePitch = s.lastRecomputePitch;
        previousNoisePitch = s.previousNoisePitch;
        resonators.load(s.tone.resonator, s.tine.resonator, s.overtone.resonator, s.noise.resonator);
    }

    // Only what a steady sample changes goes back.
    void store(ElectricPiano& s) const
    {
        Hammer& hammer = s.hammer;
        hammer.s1 = s1;
        hammer.s2 = s2;
        hammer.s3 = s3;
        hammer.s4 = s4;
        hammer.countdown = strikeCountdown;
        NoiseDamper& d = s.damper;
        d.f = f;
        d.g = g;
        d.w1 = w1;
        d.w2 = w2;
        s.fork.countdown = countdown;
        s.fork.e1 = e1;
        s.fork.e2 = e2;
        s.previousNoisePitch = previousNoisePitch;
        resonators.storeOutputs(s.tone.resonator, s.tine.resonator, s.overtone.resonator, s.noise.resonator);
    }

    bool steady(bool keyDown, float pitch, float noisePitch) const
    {
        if (static_cast<std::int32_t>(keyDown) != steadyKey)
            return false;
        if (strikePending && strikeCountdown <= 0)
            return false;
        return countdown != 0 || (pitch == lastRecomputePitch && noisePitch == previousNoisePitch);
    }

    // One steady sample: runModelSample's arithmetic in the same order, without its events. `r`
    // is the damper noise's random value.
    float run(float r, float noisePitch)
    {
        if (strikePending)
            --strikeCountdown;
        float excitation;
        excite(r, excitation);
        if (--countdown < 0)
            countdown = kRecomputeInterval;
        previousNoisePitch = noisePitch;
        const float x = excitation - e2;
        e2 = e1;
        e1 = excitation;
        return resonators.run(x);
    }
};

// Block process. Audio thread; real-time safe.
void electric_piano_process(module_record* record, int n)
{
    ElectricPiano& s = state(record);
    const float* gate = module_get_input_buffer(record, 1);
    const float* pitchIn = module_get_input_buffer(record, 2);
    const float* velocityIn = module_get_input_buffer(record, 3);
    float* out = module_get_output_buffer(record, 1);
    float* gateOut = module_get_output_buffer(record, 2);
    if (!gate || !pitchIn || !velocityIn || !out || !gateOut || n <= 0)
        return;

    bool pedal = false;
    if (s.midiState)
        if (const midi_channel_state* channel = midi_state_get_channel_state(s.midiState, s.midiSlot))
            pedal = channel->damper_on != 0;

    std::memmove(gateOut, gate, static_cast<std::size_t>(n) * sizeof(float));

    const float noisePitch = s.value(kForkNoisePitchId);
    // The block runs in pieces: the piece's damper noise is drawn first (one value per sample, in
    // sample order, so the stream is the same as drawing them one by one), then the model runs
    // into a local buffer of resonator sums, then the pickup turns the sums into the output. Both
    // work on local copies of their state, so that the output stores cannot alias it.
    constexpr int kPiece = 256;
    float noiseDraws[kPiece];
    float sums[kPiece];
    for (int start = 0; start < n; start += kPiece) {
        const int m = n - start < kPiece ? n - start : kPiece;
        platform::random15Fill(noiseDraws, m);
        SteadyVoice voice;
        voice.load(s);
        for (int j = 0; j < m; ++j) {
            const int i = start + j;
            const bool keyDown = gate[i] > kGateThreshold;
            const float p = pitchIn[i];
            if (voice.steady(keyDown, p, noisePitch)) {
                sums[j] = voice.run(noiseDraws[j], noisePitch);
                continue;
            }
            voice.store(s);
            sums[j] = runModelSample(s, keyDown, p, (velocityIn[i] + 1.0f) * 0.5f, pedal, noisePitch, noiseDraws[j]);
            voice.load(s);
        }
        voice.store(s);
        runPickupPiece(s, sums, gate + start, pitchIn + start, out + start, m);
    }
}

// --- Several voices in one pass ---
//
// The group pass runs the voices of a group W at a time, one voice per vector lane, on the same
// arithmetic as the scalar code above, so that every voice's output is bit for bit what its own
// process call gives. A sample that is steady in every lane steps all lanes at once; in a sample
// where some lane needs the full model, those lanes are stored back to their voices, run by
// runModelSample and loaded again, while the vector step serves the others. The pickup likewise
// runs as lanes while every voice's pickup is steady on one model, and per voice otherwise.

constexpr int kGroupFrames = 512;  // longer blocks run voice by voice
// Shorter blocks too: loading and storing the lanes then costs more than stepping them saves.
constexpr int kGroupMinFrames = 3;
constexpr int kLanePiece = 256;    // the scalar block loop's piece: the same boundaries in both
constexpr int kLaneChunk = 64;     // inlets gathered into lane vectors this many frames at a time

// The steady-sample state of W voices, SteadyVoice's fields with one voice per lane.
template <int W>
struct PianoLanes : SteadyExciter<typename VoiceLanes<W>::F> {
    using F = typename VoiceLanes<W>::F;
    using I = typename VoiceLanes<W>::I;
    using U = typename VoiceLanes<W>::U;
    using SteadyExciter<F>::d1, SteadyExciter<F>::e, SteadyExciter<F>::h, SteadyExciter<F>::l;
    using SteadyExciter<F>::s1, SteadyExciter<F>::s2, SteadyExciter<F>::s3, SteadyExciter<F>::s4;
    using SteadyExciter<F>::u, SteadyExciter<F>::c, SteadyExciter<F>::an, SteadyExciter<F>::bn;
    using SteadyExciter<F>::f, SteadyExciter<F>::g, SteadyExciter<F>::w1, SteadyExciter<F>::w2;

    I strikePending;  // all ones in a lane whose strike counts down, else 0
    I strikeCountdown;
    // fork
    I countdown;
    // All ones while the hammer's latch, the damper and the fork agree on a key down, 0 on a key
    // up, 1 while they disagree (no key mask equals it).
    I steadyKey;
    F e1, e2;
    F lastRecomputePitch, previousNoisePitch;
    F noisePitch;  // the voice's fork_noise_pitch_param, fixed for the block
    // noisePitch == previousNoisePitch, kept as it changes: a mask of two float comparisons
    // combined would have GCC (12) step the 16-lane form lane by lane.
    I noiseSteady;
    I noiseSelfEqual;  // noisePitch == noisePitch: what noiseSteady becomes once a sample ran
    // The four resonators (tone bar, tine, overtone, noise), each a vector over the voices.
    F b0[4], a1[4], a2[4], y1[4], y2[4];
    I active[4];     // all ones in the lane of a resonator that runs
    bool allActive;  // every resonator of every lane runs

    [[gnu::always_inline]] static const TineResonator& resonator(const ElectricPiano& s, int mode)
    {
        return mode == 0 ? s.tone.resonator
                         : mode == 1 ? s.tine.resonator : mode == 2 ? s.overtone.resonator : s.noise.resonator;
    }

    [[gnu::always_inline]] void loadLane(int k, const ElectricPiano& s)
    {
        const Hammer& hammer = s.hammer;
        d1[k] = hammer.d1;
        e[k] = hammer.e;
        h[k] = hammer.h;
        l[k] = hammer.l;
        s1[k] = hammer.s1;
        s2[k] = hammer.s2;
        s3[k] = hammer.s3;
        s4[k] = hammer.s4;
        strikePending[k] = hammer.strikePending ? -1 : 0;
        strikeCountdown[k] = hammer.countdown;
        const NoiseDamper& d = s.damper;
        u[k] = d.u;
        c[k] = d.c;
        an[k] = d.an;
        bn[k] = d.bn;
        f[k] = d.f;
        g[k] = d.g;
        w1[k] = d.w1;
        w2[k] = d.w2;
        const std::int32_t held = s.fork.held != 0 ? 1 : 0;
        const bool agree = (hammer.strikeLatch != 0 ? 1 : 0) == held && (d.previousKey != 0 ? 1 : 0) == held;
        steadyKey[k] = agree ? -held : 1;
        countdown[k] = s.fork.countdown;
        e1[k] = s.fork.e1;
        e2[k] = s.fork.e2;
        lastRecomputePitch[k] = s.lastRecomputePitch;
        previousNoisePitch[k] = s.previousNoisePitch;
        noiseSteady[k] = noisePitch[k] == s.previousNoisePitch ? -1 : 0;
        for (int mode = 0; mode < 4; ++mode) {
            const TineResonator& r = resonator(s, mode);
            b0[mode][k] = r.b0;
            a1[mode][k] = r.a1;
            a2[mode][k] = r.a2;
            y1[mode][k] = r.y1;
            y2[mode][k] = r.y2;
            active[mode][k] = r.active ? -1 : 0;
        }
    }

    // After lanes were loaded: whether every resonator runs.
    [[gnu::always_inline]] void updateActive()
    {
        const I all = active[0] & active[1] & active[2] & active[3];
        allActive = !anyLane<W>(~all);
    }

    // Only what a steady sample changes goes back (SteadyVoice::store).
    [[gnu::always_inline]] void storeLane(int k, ElectricPiano& s) const
    {
        Hammer& hammer = s.hammer;
        hammer.s1 = s1[k];
        hammer.s2 = s2[k];
        hammer.s3 = s3[k];
        hammer.s4 = s4[k];
        hammer.countdown = strikeCountdown[k];
        NoiseDamper& d = s.damper;
        d.f = f[k];
        d.g = g[k];
        d.w1 = w1[k];
        d.w2 = w2[k];
        s.fork.countdown = countdown[k];
        s.fork.e1 = e1[k];
        s.fork.e2 = e2[k];
        s.previousNoisePitch = previousNoisePitch[k];
        TineResonator* modes[4] = {&s.tone.resonator, &s.tine.resonator, &s.overtone.resonator, &s.noise.resonator};
        for (int mode = 0; mode < 4; ++mode) {
            modes[mode]->y1 = y1[mode][k];
            modes[mode]->y2 = y2[mode][k];
        }
    }

    // The lanes whose sample is steady (SteadyVoice::steady), as a mask.
    [[gnu::always_inline]] void steadyLanes(const F& gate, const F& pitch, I& steady) const
    {
        const I key = gate > kGateThreshold;
        steady = (key == steadyKey) & ~(strikePending & (strikeCountdown <= 0)) &
                 ((countdown != 0) | ((pitch == lastRecomputePitch) & noiseSteady));
    }

    // One steady sample of every lane (SteadyVoice::run); `r` is the damper noise's random values.
    [[gnu::always_inline]] void run(const F& r, F& sum)
    {
        const F noiseGain = kPerRandomValue * this->an;
        F force;
        if (allActive)
            step<true, false>(*this, strikeCountdown, countdown, e1, e2, y1, y2, r, noiseGain, force, sum);
        else
            step<false, false>(*this, strikeCountdown, countdown, e1, e2, y1, y2, r, noiseGain, force, sum);
        previousNoisePitch = noisePitch;
        noiseSteady = noiseSelfEqual;
    }

    // The arithmetic of a steady sample on the state it is given: the members (run) or a
    // stretch's copies of them. `noiseGain` is kPerRandomValue · an; `force`, kAntiDenormalF + s4,
    // is worked out here unless the hammer's and the thump's stages have settled (`settled`), when
    // the caller keeps it. `everyModeRuns` leaves out the switched-off resonators' masks.
    template <bool everyModeRuns, bool settled>
    [[gnu::always_inline]] void step(SteadyExciter<F>& exciter, I& strikeCount, I& count, F& x1, F& x2, F* out1,
                                     F* out2, const F& r, const F& noiseGain, F& force, F& sum) const
    {
        strikeCount += strikePending;  // −1 in a lane whose strike counts down
        F excitation;
        if constexpr (!settled) {
            exciter.strikeAndThump();
            force = dsp::kAntiDenormalF + exciter.s4;
        }
        exciter.addNoise(r, noiseGain, force, excitation);
        count -= 1;
        const I wrapped = count < 0;
        count = (count & ~wrapped) | (wrapped & kRecomputeInterval);
        const F x = excitation - x2;
        x2 = x1;
        x1 = excitation;
        F y[4];
#pragma GCC unroll 4
        for (int mode = 0; mode < 4; ++mode)
            y[mode] = b0[mode] * x - a1[mode] * out1[mode] - a2[mode] * out2[mode];
#pragma GCC unroll 4
        for (int mode = 0; mode < 4; ++mode) {
            if constexpr (everyModeRuns) {
                out2[mode] = out1[mode];
                out1[mode] = y[mode];
            } else {
                // A resonator switched off gives 0 and keeps its outputs.
                const I on = active[mode];
                const I yBits = __builtin_bit_cast(I, y[mode]) & on;
                const I y1Bits = __builtin_bit_cast(I, out1[mode]);
                const I y2Bits = __builtin_bit_cast(I, out2[mode]);
                y[mode] = __builtin_bit_cast(F, yBits);
                out2[mode] = __builtin_bit_cast(F, (y1Bits & on) | (y2Bits & ~on));
                out1[mode] = __builtin_bit_cast(F, yBits | (y1Bits & ~on));
            }
        }
        sum = ((y[0] + y[1]) + y[2]) + y[3];
    }

    // Samples from j on while every lane is steady: steadyLanes and run on copies of the state in
    // locals, which stay in registers (the members, indexed lane by lane elsewhere, live in memory,
    // and each sample would store and load them again). The noise state steps once per sample run,
    // as the caller's would. Answers the first sample not run.
    //
    // Some time after a strike the hammer's and the thump's stages settle where a step gives each
    // back unchanged, to the bit, and stay there as long as no strike or key edge comes (those
    // leave the stretch). While every lane's have settled, the stretch steps the noise alone.
    template <typename Sink>
    [[gnu::always_inline]] int runSteadyStretch(const F* gate, const F* pitch, Sink& sink, U& noiseState, int j,
                                                int length)
    {
        if (j >= length)
            return j;
        if (strikeAndThumpSettled()) {
            return allActive ? runSteadyStretch<true, true>(gate, pitch, sink, noiseState, j, length)
                             : runSteadyStretch<false, true>(gate, pitch, sink, noiseState, j, length);
        }
        return allActive ? runSteadyStretch<true, false>(gate, pitch, sink, noiseState, j, length)
                         : runSteadyStretch<false, false>(gate, pitch, sink, noiseState, j, length);
    }

    // Whether a step would leave every lane's hammer and thump stages as they are, bit for bit.
    [[gnu::always_inline]] bool strikeAndThumpSettled() const
    {
        SteadyExciter<F> next = *this;
        next.strikeAndThump();
        const F before[6] = {s1, s2, s3, s4, f, g};
        const F after[6] = {next.s1, next.s2, next.s3, next.s4, next.f, next.g};
        I moved{};
#pragma GCC unroll 6
        for (int stage = 0; stage < 6; ++stage)
            moved |= __builtin_bit_cast(I, before[stage]) ^ __builtin_bit_cast(I, after[stage]);
        return !anyLane<W>(moved);
    }

    template <bool everyModeRuns, bool settled, typename Sink>
    [[gnu::always_inline]] int runSteadyStretch(const F* gate, const F* pitch, Sink& sink, U& noiseState, int j,
                                                int length)
    {
        SteadyExciter<F> exciter = *this;
        I strikeCount = strikeCountdown;
        I count = countdown;
        I noiseHeld = noiseSteady;
        F x1 = e1, x2 = e2;
        F out1[4], out2[4];
#pragma GCC unroll 4
        for (int mode = 0; mode < 4; ++mode) {
            out1[mode] = y1[mode];
            out2[mode] = y2[mode];
        }
        U noise = noiseState;
        Sink local = sink;
        const F noiseGain = kPerRandomValue * exciter.an;
        F force = dsp::kAntiDenormalF + exciter.s4;  // held while the stages have settled
        const int first = j;
        for (; j < length; ++j) {
            const I key = gate[j] > kGateThreshold;
            I latch;
            local.latching(gate[j], latch);
            const I steady = (key == steadyKey) & ~(strikePending & (strikeCount <= 0)) &
                             ((count != 0) | ((pitch[j] == lastRecomputePitch) & noiseHeld)) & ~latch;
            if (anyLane<W>(~steady))
                break;
            noise = noise * platform::kRandomMultiplier + platform::kRandomIncrement;
            const F draw = __builtin_convertvector(__builtin_bit_cast(I, (noise >> 16) & 0x7FFFu), F);
            F sum;
            step<everyModeRuns, settled>(exciter, strikeCount, count, x1, x2, out1, out2, draw, noiseGain, force, sum);
            noiseHeld = noiseSelfEqual;
            local.take(gate[j], sum, j);
        }
        if (j == first)
            return j;
        sink = local;
        static_cast<SteadyExciter<F>&>(*this) = exciter;
        strikeCountdown = strikeCount;
        countdown = count;
        noiseSteady = noiseHeld;
        previousNoisePitch = noisePitch;
        e1 = x1;
        e2 = x2;
#pragma GCC unroll 4
        for (int mode = 0; mode < 4; ++mode) {
            y1[mode] = out1[mode];
            y2[mode] = out2[mode];
        }
        noiseState = noise;
        return j;
    }
};

// The pickups of W voices over a stretch where each is steady on model `model`
// (runSteadyPickup's conditions), one voice per lane.
template <int W, int model>
struct PickupLanes {
    using F = typename VoiceLanes<W>::F;
    using I = typename VoiceLanes<W>::I;

    I noteArmed;  // all ones or 0
    F sPrev, integrator, rPrev;
    F inputGain, symmetry, inverseDistance, bInt, aInt, scale;

    [[gnu::always_inline]] void loadLane(int k, const Pickup& p, float sampleRate)
    {
        noteArmed[k] = p.noteArmed ? -1 : 0;
        sPrev[k] = p.sPrev;
        integrator[k] = p.integrator;
        rPrev[k] = p.rPrev;
        inputGain[k] = p.latchedInputGain;
        symmetry[k] = p.latchedSymmetry;
        inverseDistance[k] = p.latchedInverseDistance;
        bInt[k] = p.bInt;
        aInt[k] = p.aInt;
        scale[k] = model == 0 ? p.fadeGain * p.latchedOutputGain
                              : sampleRate * p.fadeGain * kModel1OutputScale * p.latchedOutputGain;
    }

    [[gnu::always_inline]] void storeLane(int k, Pickup& p) const
    {
        p.noteArmed = noteArmed[k] ? 1 : 0;
        p.sPrev = sPrev[k];
        p.integrator = integrator[k];
        p.rPrev = rPrev[k];
    }

    // The lanes whose key-down latches the pickup in this sample: they take runPickup.
    [[gnu::always_inline]] void latching(const F& gate, I& latch) const { latch = (gate > kGateThreshold) & noteArmed; }

    // One sample of every lane (runSteadyPickup's arithmetic).
    [[gnu::always_inline]] void run(const F& gate, const F& sum, F& out)
    {
        noteArmed |= ~(gate > kGateThreshold);
        if constexpr (model == 0) {
            const F x = sum * kModel0InputScale * inputGain;
            integrator = (sPrev + x) * bInt + integrator * aInt;
            const F a = (integrator + symmetry) * inverseDistance;
            const F a2 = a * a;
            const F r = a * (kModel0Slope + kModel0Cubic * a2) / (1.0f + kModel0Pole * a2) * (kModel0OutputScale * x);
            out = scale * (r - rPrev);
            rPrev = r;
            sPrev = x;
        } else {
            const F x = sum * inputGain;
            const F a = (symmetry + x) * inverseDistance;
            const F a2 = a * a;
            out = scale * (x - sPrev) * (a * (kModel1Slope + kModel1Cubic * a2) / (1.0f + a2 * (kModel1Pole2 + kModel1Pole4 * a2)));
            sPrev = x;
        }
    }
};

// The inlets, outlets and voices of W group members for one block.
template <int W>
struct LaneVoices {
    ElectricPiano* voice[W];
    const float* gate[W];
    const float* pitch[W];
    const float* velocity[W];
    float* out[W];
    bool pedal[W];
};

// Where the model's lane sums go when the pickups run after the piece, voice by voice.
template <int W>
struct SumsOut {
    using F = typename VoiceLanes<W>::F;
    using I = typename VoiceLanes<W>::I;

    F* sums;  // the piece's

    // No lane of a steady stretch must leave it for the pickup.
    [[gnu::always_inline]] void latching(const F&, I& latch) const { latch = I{}; }
    [[gnu::always_inline]] void take(const F&, const F& sum, int j) { sums[j] = sum; }
};

// The pickups run as lanes in the model's pass, sample by sample, while every voice's pickup is
// steady on model `model` (runSteadyPickup's conditions); the outputs are gathered a chunk at a
// time. A lane whose key-down latches its pickup takes runPickup.
template <int W, int model>
struct PickupOut {
    using F = typename VoiceLanes<W>::F;
    using I = typename VoiceLanes<W>::I;

    PickupLanes<W, model> lanes;
    F* out;  // the chunk's

    [[gnu::always_inline]] void latching(const F& gate, I& latch) const { lanes.latching(gate, latch); }
    [[gnu::always_inline]] void take(const F& gate, const F& sum, int j) { lanes.run(gate, sum, out[j]); }
};

// Whether every voice's pickup can run as lanes on one model over the piece, and which: -1 when
// not. The model pass drops a pickup's running values at a key-down when they are not finite;
// run after the pass, the pickup would see them dropped from the piece's start, so voices with
// such values take the pickup voice by voice.
template <int W>
int lanePickupModel(const LaneVoices<W>& v)
{
    const std::int32_t model = v.voice[0]->pickup.activeModel;
    for (int k = 0; k < W; ++k) {
        const Pickup& p = v.voice[k]->pickup;
        if (p.fadeStepsLeft != 0 || p.requestedModel != p.activeModel || p.relatch || p.activeModel != model ||
            !std::isfinite(p.sPrev) || !std::isfinite(p.integrator) || !std::isfinite(p.rPrev))
            return -1;
    }
    return model == 0 ? 0 : 1;
}

// The pickup's part of a sample that left the steady stretch (SumsOut: the sums kept for later).
template <int W>
[[gnu::always_inline]] inline void takeSample(SumsOut<W>& sink, const LaneVoices<W>&,
                                              const typename VoiceLanes<W>::F& gate,
                                              const typename VoiceLanes<W>::F& sum, int j, int)
{
    sink.take(gate, sum, j);
}

// The pickups' part of such a sample run as lanes: the latching lanes take runPickup on a copy of
// their pickup. What the latch changes goes back to the voice at once; the running values stay
// there as the piece began until the piece ends, as the model pass reads them at key-downs.
template <int W, int model>
[[gnu::always_inline]] inline void takeSample(PickupOut<W, model>& sink, const LaneVoices<W>& v,
                                              const typename VoiceLanes<W>::F& gate,
                                              const typename VoiceLanes<W>::F& sum, int j, int i)
{
    using I = typename VoiceLanes<W>::I;
    I latch;
    sink.latching(gate, latch);
    if (!anyLane<W>(latch)) {
        sink.take(gate, sum, j);
        return;
    }
    std::int32_t latchLane[W];  // read from memory, as in runMixedSample
    std::memcpy(latchLane, &latch, sizeof latchLane);
    float sumLane[W];
    std::memcpy(sumLane, &sum, sizeof sumLane);
    Pickup latched[W];
    float latchedOut[W];
    for (int k = 0; k < W; ++k) {
        if (!latchLane[k])
            continue;
        ElectricPiano& s = *v.voice[k];
        Pickup& p = latched[k];
        p = s.pickup;
        sink.lanes.storeLane(k, p);
        latchedOut[k] = runPickup(s, p, sumLane[k], true, v.pitch[k][i]);
        const float sPrev = s.pickup.sPrev, integrator = s.pickup.integrator, rPrev = s.pickup.rPrev;
        s.pickup = p;
        s.pickup.sPrev = sPrev;
        s.pickup.integrator = integrator;
        s.pickup.rPrev = rPrev;
    }
    sink.take(gate, sum, j);
    for (int k = 0; k < W; ++k) {
        if (!latchLane[k])
            continue;
        sink.out[j][k] = latchedOut[k];
        sink.lanes.loadLane(k, latched[k], v.voice[k]->fork.sampleRate);
    }
}

// One sample in which some lane is not steady: those lanes go back to their voices before the
// step and take the full model after it, the vector step serving the others. The masks and
// draws are read lane by lane from memory: indexing the vectors themselves would have the
// compiler keep them as single values throughout.
template <int W>
[[gnu::always_inline]] inline void runMixedSample(PianoLanes<W>& lanes, const LaneVoices<W>& v,
                                                  const typename VoiceLanes<W>::F& gate,
                                                  const typename VoiceLanes<W>::F& pitch,
                                                  const typename VoiceLanes<W>::I& steady,
                                                  const typename VoiceLanes<W>::F& draw, int i,
                                                  typename VoiceLanes<W>::F& sum)
{
    std::int32_t steadyLane[W];
    float drawLane[W];
    std::memcpy(steadyLane, &steady, sizeof steadyLane);
    std::memcpy(drawLane, &draw, sizeof drawLane);
    for (int k = 0; k < W; ++k)
        if (!steadyLane[k])
            lanes.storeLane(k, *v.voice[k]);
    lanes.run(draw, sum);
    for (int k = 0; k < W; ++k) {
        if (steadyLane[k])
            continue;
        ElectricPiano& s = *v.voice[k];
        sum[k] = runModelSample(s, gate[k] > kGateThreshold, pitch[k], (v.velocity[k][i] + 1.0f) * 0.5f, v.pedal[k],
                                lanes.noisePitch[k], drawLane[k]);
        lanes.loadLane(k, s);
    }
    lanes.updateActive();
}

// The model of W voices over one piece of m frames from `start`, each sample's sums handed to
// `sink`. `gate` receives the piece's gate as lane vectors. Audio thread.
template <int W, typename Sink>
[[gnu::always_inline]] inline void runPiece(PianoLanes<W>& lanes, const LaneVoices<W>& v, Sink& sink,
                                            typename VoiceLanes<W>::U& noiseState, typename VoiceLanes<W>::F* gate,
                                            typename VoiceLanes<W>::F* pitch, int start, int m)
{
    using F = typename VoiceLanes<W>::F;
    using I = typename VoiceLanes<W>::I;
    for (int chunk = 0; chunk < m; chunk += kLaneChunk) {
        const int length = m - chunk < kLaneChunk ? m - chunk : kLaneChunk;
        gatherLanes<W>(gate + chunk, v.gate, start + chunk, length);
        gatherLanes<W>(pitch, v.pitch, start + chunk, length);
        Sink chunkSink = sink;
        if constexpr (std::is_same_v<Sink, SumsOut<W>>)
            chunkSink.sums = sink.sums + chunk;
        for (int j = 0; j < length; ++j) {
            j = lanes.runSteadyStretch(gate + chunk, pitch, chunkSink, noiseState, j, length);
            if (j >= length)
                break;
            noiseState = noiseState * platform::kRandomMultiplier + platform::kRandomIncrement;
            const F draw = __builtin_convertvector(__builtin_bit_cast(I, (noiseState >> 16) & 0x7FFFu), F);
            I steady;
            lanes.steadyLanes(gate[chunk + j], pitch[j], steady);
            F sum;
            if (!anyLane<W>(~steady))
                lanes.run(draw, sum);
            else
                runMixedSample<W>(lanes, v, gate[chunk + j], pitch[j], steady, draw, start + chunk + j, sum);
            takeSample<W>(chunkSink, v, gate[chunk + j], sum, j, start + chunk + j);
        }
        if constexpr (!std::is_same_v<Sink, SumsOut<W>>) {
            scatterLanes<W>(v.out, chunkSink.out, start + chunk, length);
            sink.lanes = chunkSink.lanes;
        }
    }
}

// One piece with the pickups run as lanes in the model's pass (lanePickupModel gave `model`).
template <int W, int model>
[[gnu::always_inline]] inline void runPieceWithPickups(PianoLanes<W>& lanes, const LaneVoices<W>& v,
                                                       typename VoiceLanes<W>::U& noiseState,
                                                       typename VoiceLanes<W>::F* gate,
                                                       typename VoiceLanes<W>::F* pitch, int start, int m)
{
    typename VoiceLanes<W>::F out[kLaneChunk];
    PickupOut<W, model> sink;
    for (int k = 0; k < W; ++k)
        sink.lanes.loadLane(k, v.voice[k]->pickup, v.voice[k]->fork.sampleRate);
    sink.out = out;
    runPiece<W>(lanes, v, sink, noiseState, gate, pitch, start, m);
    for (int k = 0; k < W; ++k)
        lanes.storeLane(k, *v.voice[k]);
    for (int k = 0; k < W; ++k)
        sink.lanes.storeLane(k, v.voice[k]->pickup);
}

// W voices for one block of n frames (n <= kGroupFrames). Audio thread; real-time safe.
template <int W>
[[gnu::always_inline]] inline void runVoiceLanes(module_record* const* records, int n)
{
    using F = typename VoiceLanes<W>::F;
    using U = typename VoiceLanes<W>::U;
    LaneVoices<W> v;
    PianoLanes<W> lanes;
    for (int k = 0; k < W; ++k) {
        module_record* record = records[k];
        ElectricPiano& s = state(record);
        v.voice[k] = &s;
        v.gate[k] = module_get_input_buffer(record, 1);
        v.pitch[k] = module_get_input_buffer(record, 2);
        v.velocity[k] = module_get_input_buffer(record, 3);
        v.out[k] = module_get_output_buffer(record, 1);
        v.pedal[k] = false;
        if (s.midiState)
            if (const midi_channel_state* channel = midi_state_get_channel_state(s.midiState, s.midiSlot))
                v.pedal[k] = channel->damper_on != 0;
        std::memmove(module_get_output_buffer(record, 2), v.gate[k], static_cast<std::size_t>(n) * sizeof(float));
        lanes.noisePitch[k] = s.value(kForkNoisePitchId);
        lanes.noiseSelfEqual[k] = lanes.noisePitch[k] == lanes.noisePitch[k] ? -1 : 0;
    }
    // Each voice draws its block's damper noise in turn, as its own process call would: lane k
    // steps the run of the stream that follows the k voices before it, a value per frame.
    U noiseState;
    {
        const platform::RandomJump perVoice = platform::randomJump(static_cast<std::uint32_t>(n));
        std::uint32_t runStart = platform::random15Take(W * n);
        for (int k = 0; k < W; ++k) {
            noiseState[k] = runStart;
            runStart = perVoice.apply(runStart);
        }
    }

    F gate[kLanePiece];
    F pitch[kLaneChunk];
    for (int start = 0; start < n; start += kLanePiece) {
        const int m = n - start < kLanePiece ? n - start : kLanePiece;
        for (int k = 0; k < W; ++k)
            lanes.loadLane(k, *v.voice[k]);
        lanes.updateActive();
        const int model = lanePickupModel<W>(v);
        if (model == 0) {
            runPieceWithPickups<W, 0>(lanes, v, noiseState, gate, pitch, start, m);
            continue;
        }
        if (model == 1) {
            runPieceWithPickups<W, 1>(lanes, v, noiseState, gate, pitch, start, m);
            continue;
        }
        F sums[kLanePiece];
        SumsOut<W> sink{sums};
        runPiece<W>(lanes, v, sink, noiseState, gate, pitch, start, m);
        for (int k = 0; k < W; ++k)
            lanes.storeLane(k, *v.voice[k]);
        float voiceSums[kLanePiece];
        for (int k = 0; k < W; ++k) {
            for (int j = 0; j < m; ++j)
                voiceSums[j] = sums[j][k];
            runPickupPiece(*v.voice[k], voiceSums, v.gate[k] + start, v.pitch[k] + start, v.out[k] + start, m);
        }
    }
}

void runVoiceLanes4(module_record* const* records, int n)
{
    runVoiceLanes<4>(records, n);
}

[[gnu::target("avx2")]] void runVoiceLanes8(module_record* const* records, int n)
{
    runVoiceLanes<8>(records, n);
}

[[gnu::target("avx2,avx512f,avx512vl,avx512bw,avx512dq")]] void runVoiceLanes16(module_record* const* records, int n)
{
    runVoiceLanes<16>(records, n);
}

// Read once when the library loads: nothing on the audio path asks the processor.
const int kWidestLanes = platform::widestFloatLanes();

// A member whose buffers are missing does nothing in its own process call (it draws no noise
// either), so the group passes it over.
bool laneReady(module_record* record)
{
    return module_get_input_buffer(record, 1) && module_get_input_buffer(record, 2) &&
           module_get_input_buffer(record, 3) && module_get_output_buffer(record, 1) &&
           module_get_output_buffer(record, 2);
}

// The group pass: the members in order, 16 (with AVX-512), 8 (with AVX 2) or 4 at a time, the last
// few alone.
// Audio thread; real-time safe.
void electric_piano_group_process(module_record** records, int count, int n)
{
    if (n <= 0)
        return;
    if (n > kGroupFrames || n < kGroupMinFrames) {
        for (int i = 0; i < count; ++i)
            electric_piano_process(records[i], n);
        return;
    }
    int ready = 0;
    for (int i = 0; i < count; ++i)
        ready += laneReady(records[i]) ? 1 : 0;
    const bool allReady = ready == count;  // the usual case: no member to look at again
    module_record* batch[16];
    int next = 0;
    const auto take = [&](int width) {
        for (int filled = 0; filled < width; ++next)
            if (allReady || laneReady(records[next]))
                batch[filled++] = records[next];
        ready -= width;
    };
    while (kWidestLanes >= 16 && ready >= 16) {
        take(16);
        runVoiceLanes16(batch, n);
    }
    while (kWidestLanes >= 8 && ready >= 8) {
        take(8);
        runVoiceLanes8(batch, n);
    }
    while (ready >= 4) {
        take(4);
        runVoiceLanes4(batch, n);
    }
    for (; next < count; ++next)
        if (allReady || laneReady(records[next]))
            electric_piano_process(records[next], n);
}

// Notify: copies a changed working parameter into the model. Control thread or the audio thread
// between blocks; real-time safe.
void electric_piano_notify(module_record* record, int id, int)
{
    ElectricPiano& s = state(record);
    if (id < kForkReleaseTimeId || id > kParameterCount)
        return;
    const float value = s.value(id);
    const float sr = s.fork.sampleRate;
    Pickup& p = s.pickup;
    switch (id) {
    case kForkReleaseTimeId: s.fork.releaseTime = value; break;
    case kForkToneDampingId:
        s.tone.damping = value;
        s.tone.dampingPerSample = value / sr;
        break;
    case kForkToneAmpId: s.tone.amplitude = value; break;
    case kForkTineDampingId:
        s.tine.damping = value;
        s.tine.dampingPerSample = value / sr;
        break;
    case kForkTineAmpModId: s.tine.amplitudeKeyTracking = value; break;
    case kForkTineAmpId:
        s.tine.amplitude = value;
        updateTineBalance(s);
        break;
    case kForkTineBalanceId: updateTineBalance(s); break;
    case kForkNoiseDampingId:
        s.noise.damping = value;
        s.noise.dampingPerSample = value / sr;
        break;
    case kForkNoiseDampFreqId: s.noise.dampFreqExponent = value; break;
    case kForkNoiseAmpId: s.noise.amplitude = value; break;
    case kPickUpSymmetryId: p.symmetry = value; break;
    case kPickUpDistanceId:
        p.distance = value;
        p.distanceSquared = value * value;
        break;
    case kPickUpAmpInId: p.inputGain = 0.5f * value; break;
    case kPickUpAmpOutId: p.outputGain = value; break;
    case kPickUpModelId: {
        p.inputGain = 0.5f * s.value(kPickUpAmpInId);
        const std::int32_t model = std::trunc(value) > 0.5f ? 1 : 0;
        if (model == p.requestedModel)
            break;
        p.requestedModel = model;
        if (model == p.activeModel) {
            // Undone before the fade-out ended: back to full level at once.
            p.fadeTarget = 1.0f;
            p.fadeGain = 1.0f;
            p.fadeStepsLeft = 0;
        } else {
            p.fadeTarget = 0.0f;
            p.fadeStepsLeft = p.fadeLength;
            if (p.fadeLength > 0) {
                p.fadeGain = 1.0f;
                p.fadeStep = -1.0f / static_cast<float>(p.fadeLength);
            } else {
                p.fadeGain = 0.0f;
            }
        }
        break;
    }
    default: break;
    }
}

// Sets up one parameter from its table row. Control thread (construction).
void initParameter(ElectricPiano& s, std::int32_t id)
{
    const ParameterSpec& spec = kParameters[id - 1];
    DirectParameter& parameter = s.parameter(id);
    parameter.value = spec.defaultValue;
    parameter.id = id;
    parameter.min = spec.minimum;
    parameter.max = spec.upToHalfRate ? s.fork.sampleRate * 0.5f : spec.maximum;
    parameter.name = spec.name;
    parameter.changed = true;
}

} // namespace

void electricPianoReset(module_record* record)
{
    ElectricPiano& s = state(record);
    s.fork.e1 = s.fork.e2 = 0.0f;
    s.tone.resonator.clearOutputs();
    s.tine.resonator.clearOutputs();
    s.overtone.resonator.clearOutputs();
    s.noise.resonator.clearOutputs();
    s.fork.held = 0;
    s.fork.countdown = 0;

    Pickup& p = s.pickup;
    p.sPrev = p.integrator = p.rPrev = 0.0f;
    p.noteArmed = 1;
    p.fadeTarget = 1.0f;
    p.fadeGain = 1.0f;
    p.fadeStepsLeft = 0;
    p.activeModel = p.requestedModel;

    s.hammer.log2Rate = std::log(s.hammer.sampleRate) * dsp::kLog2EF;
    NoiseDamper& d = s.damper;
    d.u = d.c = d.an = d.bn = 0.0f;
    d.previousKey = 0;
    d.releaseArmed = 0;
    d.f = d.g = d.w1 = d.w2 = 0.0f;

    Hammer& h = s.hammer;
    h.d1 = h.e = h.h = h.l = 0.0f;
    h.strikeLatch = 0;
    h.strikePending = 0;
    h.s1 = h.s2 = h.s3 = h.s4 = 0.0f;
    h.strikeDelayBase = kStrikeDelayBase;
    h.countdown = kStrikeDelayBase;
}

namespace {

constexpr RecordType kElectricPianoType{electric_piano::kTypeId, 5, 2,
    {.process = electric_piano_process, .dispatch = midi_attachment_dispatch<ElectricPiano>,
     .can_do = midi_attachment_can_do<ElectricPiano>, .reset = electricPianoReset,
     .notify = electric_piano_notify, .group_process = electric_piano_group_process}};

// The voice's state at the rate of its line and the references' modes, its parameters entered in
// the record's list. Control thread.
void setUpElectricPiano(module_record* record, ElectricPiano& s, float rate,
                        const tine_modes::VoiceReferences& references)
{
    s.hammer.sampleRate = rate;
    s.damper.sampleRate = rate;
    s.fork.sampleRate = rate;

    s.tone.omega = static_cast<float>(references.tone.omega / rate);
    s.tone.damping = static_cast<float>(references.tone.decay);
    s.tone.dampingPerSample = static_cast<float>(references.tone.decay / rate);
    s.tine.omega = kTineOmega / rate;
    s.tine.damping = static_cast<float>(references.tine.decay);
    s.tine.dampingPerSample = static_cast<float>(references.tine.decay / rate);
    s.noise.omega = static_cast<float>(references.noise.omega / rate);
    s.noise.damping = static_cast<float>(references.noise.decay);
    s.noise.dampingPerSample = static_cast<float>(references.noise.decay / rate);

    Pickup& p = s.pickup;
    p.fadeLength = platform::saturatingCast<std::int32_t>(rate) / 100;
    const float tau = 1.0f / rate;
    p.bInt = 0.95f * tau / (kPickupCorner * tau + 2.0f);
    p.aInt = (2.0f - kPickupCorner * tau) / (kPickupCorner * tau + 2.0f);
    p.symmetry = 1.0f;
    p.distance = 1.0f;
    p.distanceSquared = 1.0f;
    p.latchedSymmetry = 1.0f;
    p.latchedInverseDistance = 1.0f;
    p.requestedModel = 0;
    p.activeModel = 0;
    p.fadeGain = 1.0f;
    p.relatch = 0;
    p.noteArmed = 1;
    s.midiSlot = 0;
    s.midiState = nullptr;

    for (std::int32_t id = kForkReleaseTimeId; id <= kPickUpModelId; ++id)
        initParameter(s, id);
    electricPianoReset(record);
    for (std::int32_t id = kMalletStiffnessKeyId; id <= kParameterCount; ++id)
        initParameter(s, id);
    for (std::int32_t id = kForkReleaseTimeId; id <= kParameterCount; ++id)
        module_add_parameter(record, &s.parameter(id), 0);
}

} // namespace

module_record* create_electric_piano(const char* init)
{
    return tine_voice_new<ElectricPiano>(kElectricPianoType, init, setUpElectricPiano);
}
