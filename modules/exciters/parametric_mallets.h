#pragma once
// The parametric mallets with noise (types "fk_mallet" and "orv_mallet"), one design in two
// variants. A rising trigger (above 0.1) sends one impulse through a second-order low-pass whose
// corner is the stiffness; its impulse response, the force pulse, is multiplied by a gain that
// mixes 1 with high-passed white noise. Both can be switched off (id 65535), which silences the
// output once and then costs nothing per block.
//
// Ports: input 1 trigger, input 2 strength modulation (octaves, × strenght_mod), input 3 stiffness
// modulation (octaves, × stiffness_mod), input 4 noise amount modulation (× noise_amount_mod);
// output 1 the mallet signal.
//
// Parameters 1..11 are parameter objects in the module's list ("strenght", "strenght_mod",
// "stiffness", "force_type", "stiffness_emphasis", "stiffness_mod", "noise_amount",
// "noise_frequency", "noise_type", "noise_emphasis", "noise_amount_mod"; force_type,
// stiffness_emphasis, noise_type and noise_emphasis are kept and saved but do not change the
// sound). Event 12 with value 1 re-strikes from the present inputs; 65535 switches the module on
// (non-zero) or off (0). In orv_mallet, stiffness, noise_amount and noise_frequency are
// modulatable (auto-modulators 2746, 2750 and 2751).

#include "engine/modulatable_parameter.h"
#include "engine/vocabulary.h"
#include "parameters/parameter_t.h"

#include <cstdint>
#include <type_traits>

struct module_record;

namespace fk_mallet {

// The parameter ids of `fk_mallet` and `orv_mallet`, named after the parameters, with the re-strike
// event. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kStrenghtId = 1,
    kStrenghtModId = 2,
    kStiffnessId = 3,
    kForceTypeId = 4,
    kStiffnessEmphasisId = 5,
    kStiffnessModId = 6,
    kNoiseAmountId = 7,
    kNoiseFrequencyId = 8,
    kNoiseTypeId = 9,
    kNoiseEmphasisId = 10,
    kNoiseAmountModId = 11,
    kRefreshId = 12,
    kOnOffId = kOnOffParameterId,
};

} // namespace fk_mallet

template <bool Orv>
struct ParametricMalletState {
    using ExpParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
    using LinParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
    using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
    template <typename P>
    using Modulatable = std::conditional_t<Orv, ModulatableParameter<P>, P>;

    float sample_rate = 0.0f;  // Hz
    // Force low-pass (direct form II, leading denominator coefficient 1).
    float force_a1 = 0.0f, force_a2 = 0.0f;
    float force_b0 = 0.0f, force_b1 = 0.0f, force_b2 = 0.0f;
    float force_w1 = 0.0f, force_w2 = 0.0f;
    // Noise high-pass.
    float noise_a1 = 0.0f, noise_a2 = 0.0f;
    float noise_b0 = 0.0f, noise_b1 = 0.0f, noise_b2 = 0.0f;
    float noise_w1 = 0.0f, noise_w2 = 0.0f;
    std::uint8_t noise_dirty = 0;    // recompute the noise high-pass at the next strike or refresh
    std::uint8_t gate_high = 0;      // trigger state
    std::uint8_t refresh = 0;        // recompute the strike values at the next sample
    float noise_mix = 0.0f;          // share of the high-passed noise in the output gain
    std::uint8_t module_on = 1;      // text name "module_on_off"
    std::uint8_t clear_pending = 0;  // the off routine still has to clear the output
    std::int32_t cleared_frames = 0; // output length the off routine has cleared since switching off

    ExpParameter strenght;                     // 1
    LinParameter strenght_mod;                 // 2
    Modulatable<ExpParameter> stiffness;       // 3
    IntParameter force_type;                   // 4
    ExpParameter stiffness_emphasis;           // 5
    LinParameter stiffness_mod;                // 6
    Modulatable<LinParameter> noise_amount;    // 7
    Modulatable<ExpParameter> noise_frequency; // 8
    IntParameter noise_type;                   // 9
    ExpParameter noise_emphasis;               // 10
    LinParameter noise_amount_mod;             // 11
};

using FkMalletState = ParametricMalletState<false>;
using OrvMalletState = ParametricMalletState<true>;

// The factories: init line "%f %d %63s" (sample rate, block size (unused), instance name). Null,
// with the reason in the engine message, when the rate is missing or not above 0. Control thread.
module_record* create_fk_mallet(const char* init);
module_record* create_orv_mallet(const char* init);

FkMalletState* fk_mallet_state(module_record* record);
OrvMalletState* orv_mallet_state(module_record* record);
