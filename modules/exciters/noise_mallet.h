#pragma once
// The noise mallet (type "noise_mallet"): a two-stage mallet that strikes at the trigger's rising
// edge (above 0.1) without a delay; its impact envelope is multiplied by a fresh random factor in
// [1, 2) every sample.
//
// Ports: input 1 trigger, input 2 stiffness modulation (octaves), input 3 strength modulation
// (octaves); output 1.
// Parameters (events carry MIDI values 0..127; the text block holds the values themselves):
// 1 "cutoff" (stiffness, Hz), 2 "strength", 3 a strike command (no text), 4 "mod1", 5 "mod2".

#include <cstdint>

struct module_record;

namespace noise_mallet {

inline constexpr const char* kTypeId = "noise_mallet";

// The parameter ids, named after the fields they set. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kCutoffId = 1,
    kStrengthId = 2,
    kForceTriggerId = 3,
    kMod1Id = 4,
    kMod2Id = 5,
};

} // namespace noise_mallet

struct NoiseMalletState {
    float sample_rate;           // Hz
    float log2_rate;             // log2(sample_rate)
    float strength;              // parameter 2
    float mod1;                  // stiffness modulation depth of input 2
    float mod2;                  // strength modulation depth of input 3
    float gain_a;                // gain of both one-pole stages
    float feedback_a;            // their feedback, stored negative: −1/(1 + w)
    std::int32_t force_trigger;  // the next block starts with a forced strike
    std::int32_t gate_high;      // trigger state after the last sample
    float cutoff;                // stiffness in Hz
    float stage1, stage2;        // stage2 is the envelope
};

// The factory of "noise_mallet": "%f %d %f %f %63s" (sample rate, block size (unused), stiffness,
// strength, instance name). Null, with the reason in the engine message, when a number is missing
// or the rate is not above 0. Control thread.
module_record* create_noise_mallet(const char* init);

NoiseMalletState* noise_mallet_state(module_record* record);
