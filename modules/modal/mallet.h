#pragma once
// The mallet exciter (type "mallet"): the force pulse of a hammer or mallet striking a resonating
// body. A rising edge of its trigger input (above 0.1) starts a strike 111 samples later (fewer as
// input 2 rises); the strike injects an impulse into four cascaded one-pole low-pass stages whose
// corner (stiffness, Hz) and height (strength) inputs 2 to 4 modulate at the moment of the strike.
//
// Ports: input 1 trigger, input 2 stiffness modulation (also shortens the delay), input 3 inverse
// stiffness modulation, input 4 strength modulation; output 1 the force pulse.
// Parameters (events carry MIDI values 0..127; the text block holds the values themselves):
// 1 "cutoff" (Hz), 2 "strength", 3 a trigger command (no text), 4..6 "mod1".."mod3".

#include <cstdint>

struct module_record;

namespace mallet {

inline constexpr const char* kTypeId = "mallet";

// The parameter ids of `mallet` (and of the mallet that `mallet_tw4` builds), named after the
// state fields they set. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kCutoffId = 1,
    kStrengthId = 2,
    kForceTriggerId = 3,  // a command: a value other than 0 triggers the next block
    kMod1Id = 4,
    kMod2Id = 5,
    kMod3Id = 6,
};

} // namespace mallet

struct MalletState {
    float sample_rate;      // Hz
    float log2_rate;        // log2(sample_rate)
    float strength;         // parameter 2
    float mod1;             // depth of the stiffness modulation by input 2 (octaves per unit)
    float mod2;             // depth of the inverse stiffness modulation by input 3
    float mod3;             // depth of the strength modulation by input 4
    float gain_a;           // input gain of stages 1 and 2
    float feedback_a;       // their feedback, stored negative: −1/(1 + w)
    float gain_b;           // input gain of stages 3 and 4
    float feedback_b;       // their feedback, stored negative
    std::int32_t force_trigger;  // the next block starts with a forced trigger
    std::int32_t gate_high;      // trigger state after the last sample
    std::int32_t waiting;        // a strike is being delayed
    std::int32_t delay_base;     // 111 samples
    std::int32_t countdown;      // samples left before the delayed strike
    float cutoff;                // stiffness: corner of the stages in Hz
    float stage1, stage2, stage3, stage4;  // stage4 is the output
    std::uint8_t quadratic_mods;  // mod1..mod3 take the quadratic MIDI mapping
};

// Builds a mallet from "%f %d %f %f %63s" (sample rate, block size (unused), stiffness in Hz,
// strength, instance name); the stiffness is held to 1..20000 Hz and the strength to 0..2, and
// panel positions of events to 0..127. `quadratic` selects the MIDI mapping of mod1..mod3: v²·0.00024800049
// (exactly 1 at 64) instead of (e^(0.02166084939·v) − 1)/3. Null when the line lacks one of the
// four numbers, the rate is not positive, or memory is exhausted. Control thread.
module_record* newMalletModule(const char* init, int quadratic);

// The factory of the type "mallet": newMalletModule with the exponential mapping.
module_record* create_mallet(const char* init);

// The reset callback: clears the strike state and the stages and restores the initial
// coefficients; the parameters stay. Audio or control thread; real-time safe.
void mallet_init_filters(module_record* record);

MalletState* mallet_state(module_record* record);
