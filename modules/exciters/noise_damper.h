#pragma once
// The noise damper (type "noise_damper"): the noise of a piano damper. A burst sounds when the key
// gate rises (the damper leaves the string) and another when the key gate and the hold gate are
// both low again (the damper falls back); `balance` shares the strength between the two. A held
// damper pedal, read from the MIDI input state that the graph hands over, or a high hold input
// suppresses both. The output is twice low-passed unipolar noise shaped by the burst envelope.
//
// Ports: input 1 key gate, input 2 hold gate, input 3 stiffness modulation (octaves), input 4 not
// read; output 1.
// Parameters (events carry MIDI values 0..127; the text block holds the values themselves):
// 1 "cutoff" (stiffness, Hz), 2 "strength" (an amplitude, −30..+5.7 dB on the panel),
// 3 "balance" (0 all on the key press, 1 all on the release).

#include "parameters/parameter_t.h"

#include <cstdint>

struct midi_input_state;
struct module_record;

namespace noise_damper {

inline constexpr const char* kTypeId = "noise_damper";

// The parameter ids, named after the fields they set. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kCutoffId = 1,
    kStrengthId = 2,
    kBalanceId = 3,
};

} // namespace noise_damper

struct NoiseDamperState {
    float sample_rate = 0.0f;    // Hz
    float strength = 0.0f;       // a linear amplitude
    float gain_a = 0.0f;         // gain of the two envelope stages
    float feedback_a = 0.0f;     // their feedback, stored negative
    float noise_gain = 0.0f;     // gain of the two noise stages
    float noise_feedback = 0.0f; // their feedback, stored negative
    std::uint8_t prev_key = 0;   // input 1 above 0.1 at the previous sample
    std::uint8_t prev_hold = 0;  // input 2 above 0.1 at the previous sample
    std::uint8_t armed = 0;      // the key was down since the last release burst
    float cutoff = 0.0f;         // stiffness in Hz
    float stage1 = 0.0f, stage2 = 0.0f;  // envelope; stage2 is the envelope
    float noise1 = 0.0f, noise2 = 0.0f;  // noise stages
    std::int32_t midi_slot = 16;         // controller slot watched: 0..15 a channel, 16 omni
    midi_input_state* midi_input = nullptr;  // handed over by dispatch code 0; not owned
    // Id 3 (kBalanceId), 0..1; kept in the record only (not in the module's parameter list).
    Parameter_T<LinearDriver, ParameterFloatValue> balance;
};

// The factory of "noise_damper": "%f %d %f %f %63s" (sample rate, block size (unused), stiffness,
// strength, instance name). Null, with the reason in the engine message, when a number is missing
// or the rate is not above 0. Control thread.
module_record* create_noise_damper(const char* init);

NoiseDamperState* noise_damper_state(module_record* record);
