#pragma once
// The wahs: one resonant second-order section (glided coefficients, recomputed every 401 samples)
// whose frequency is swept by an LFO (wah) or by the loudness of the input (auto_wah), with six or
// seven filter models: 0 pedal band-pass (Q and level follow the frequency), 1 low-pass,
// 2 band-pass, 3 high-pass, 4 notch, 5 pedal swept in hertz, 6 (auto_wah only) pedal swept in
// octaves. Switching on or off by an event cross-fades with the dry input over 50 ms; loading the
// switch from text switches at once.
//
//   wah                   inputs: tempo-sync pulses, retrigger (no effect), audio; output: audio.
//                         Parameters 0xFFFF on_off, 1 cutoff (430..2200 Hz), 2 resonance,
//                         3 depth (octaves of sweep), 4 sync_index (0 free, 1..24 a division),
//                         5 speed (cycles per minute), 6 filter_selector; cutoff, depth and speed
//                         have auto-modulators.
//   auto_wah              input: audio; output: audio. Parameters 0xFFFF on_off, 1 cutoff
//                         (215..2200 Hz), 2 resonance, 3 depth, 4 env_follow_freq (4..40 Hz),
//                         5 filter_selector; cutoff, depth and env_follow_freq have
//                         auto-modulators. The envelope is ten one-pole smoothers of |x|.
//   auto_wah_minus_20_db  as auto_wah (and named "auto_wah"), with the detector on x², the cutoff
//                         halved (430..2200 Hz) and the pedal models kept within 430..2200 Hz.
//
// Init "<rate> <block> <name>"; a line without a positive rate creates nothing and leaves the
// reason in the engine message. Beyond the plain formulas, so that no parameter or modulation
// value can make the section unstable or the output infinite: the octave shift stays within ±20,
// the pedal frequencies within 0 .. 0.45 of the rate, the swept pedals' divisor G at 0.001 or more,
// and the envelope coefficient within 0..1.
//
// Block processing (audio thread; the tick does nothing); the creators run on the control thread.

#include "engine/vocabulary.h"

struct module_record;

namespace wah {

inline constexpr const char* kTypeId = "wah";

// The parameter ids of `wah`, named after the parameters. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kCutoffId = 1,
    kResonanceId = 2,
    kDepthId = 3,
    kSyncIndexId = 4,
    kSpeedId = 5,
    kFilterSelectorId = 6,
    kOnOffId = kOnOffParameterId,
};

} // namespace wah

namespace auto_wah {

inline constexpr const char* kTypeId = "auto_wah";

// The parameter ids of `auto_wah` and `auto_wah_minus_20_db`; the first three and on_off are the
// wah's.
enum ParameterId : int {
    kCutoffId = 1,
    kResonanceId = 2,
    kDepthId = 3,
    kEnvFollowFreqId = 4,
    kFilterSelectorId = 5,
    kOnOffId = kOnOffParameterId,
};

} // namespace auto_wah

module_record* create_wah(const char* line);
module_record* create_auto_wah(const char* line);
module_record* create_auto_wah_minus_20_db(const char* line);
