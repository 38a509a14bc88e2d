#pragma once
// The spring reverb (type "spring_reverb"): a reverberation spring as a wave-guide loop. A forward
// and a return delay line of D − 1 samples each (D = trunc(rate × delay)), an inverting reflection
// where the input enters, a Schroeder all-pass that diffuses the forward wave, a one-pole low-pass
// and a damping factor on the return, and a scattering point part-way along both lines (a change of
// the spring's cross-section). The output is the diffused forward wave.
//
// Ports: input 1, output 1. Parameters are objects in the module's list, applied, reported,
// written and read by the engine's defaults: 1 delay (s), 2 f_cut_off (Hz), 3 damping_coef,
// 4 surface_ratio, 5 length_ratio, 6 diff_g (all-pass gain), 7 diff_delay (samples).

#include "parameters/parameter_t.h"

#include <cstdint>

struct module_record;

// The parameter ids; scripts and stored texts use the numbers.
enum SpringReverbParameterId : int {
    kSpringDelayId = 1,           // "delay"
    kSpringCutoffId = 2,          // "f_cut_off"
    kSpringDampingId = 3,         // "damping_coef"
    kSpringSurfaceRatioId = 4,    // "surface_ratio"
    kSpringLengthRatioId = 5,     // "length_ratio"
    kSpringDiffusionGainId = 6,   // "diff_g"
    kSpringDiffusionDelayId = 7,  // "diff_delay"
};

constexpr int kSpringRingLength = 16384;  // every ring; positions wrap with kSpringRingMask
constexpr std::int32_t kSpringRingMask = kSpringRingLength - 1;

struct SpringReverbState {
    using FloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
    using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

    std::int32_t delay_samples = 0;  // D, at most the ring length
    std::int32_t tap_offset = 0;     // T = trunc(D × length_ratio): where the scattering point sits
    std::int32_t read_a = 0, read_b = 0;
    std::int32_t write_a = 0, write_b = 0, write_c = 0, write_d = 0;
    float lp_a1 = 0.0f, lp_b0 = 0.0f, lp_b1 = 0.0f;  // one-pole low-pass of the return
    float sample_rate = 0.0f;  // from the init line; the set-sample-rate callback replaces it
    float inv_rate = 0.0f;     // 1 / sample rate at creation
    float ring_a[kSpringRingLength] = {};  // forward line
    float ring_b[kSpringRingLength] = {};  // return line
    float ring_c[kSpringRingLength] = {};  // all-pass input history
    float ring_d[kSpringRingLength] = {};  // all-pass output history
    float scatter_k = 0.0f;    // (surface_ratio − 1)/(surface_ratio + 1)
    float lp_state = 0.0f;     // last output of the low-pass
    FloatParameter delay;          // 1
    FloatParameter f_cut_off;      // 2
    FloatParameter damping_coef;   // 3
    FloatParameter surface_ratio;  // 4
    FloatParameter length_ratio;   // 5
    FloatParameter diff_g;         // 6
    IntParameter diff_delay;       // 7
};

// The factory of "spring_reverb": init line "%f %d %63s" (sample rate, block size (unused),
// instance name). Null, with the reason in the engine message, when the rate is missing or not
// above 0. Control thread.
namespace spring_reverb { inline constexpr const char* kTypeId = "spring_reverb"; }

module_record* create_spring_reverb(const char* init);

SpringReverbState* spring_reverb_state(module_record* record);
