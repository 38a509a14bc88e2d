#pragma once
// A small guitar amplifier and its tone stack:
//
//   gtr_amp     tone stack (a low-pass and a fixed 2500 Hz high-pass in parallel with a dry path,
//               times 8), a speaker model (first-order high-pass, then a resonant low-pass) and an
//               output level in dB; tone and speaker each switchable.
//   tone_stack  the tone stack alone.
//
// Parameters: 65535 on_off, 1 frequency_int (MIDI 0 gives 2000, 127 gives 1.25), 12 highpass_amp,
// 24 dry_amp; gtr_amp also 46 tone_on_off, 40 spkr_low_freq, 42 spkr_high_freq, 44 spkr_high_Q,
// 48 spkr_on_off, 30 amp_amp_dB. Events glide over 400 control steps of 10 samples; text loads
// jump. Values are held to their ranges and frequencies below half the sample rate.
//
// Init "<rate> <block> <name>"; a line without a positive sample rate creates nothing and leaves
// the reason in the engine message. Creators: control thread; block processing: audio thread.

#include "engine/vocabulary.h"

struct module_record;

namespace gtr_amp {

inline constexpr const char* kTypeId = "gtr_amp";

// The parameter ids of `gtr_amp`, the first four also `tone_stack`'s, named after the parameters.
// Scripts and stored texts use the numbers.
enum ParameterId : int {
    kOnOffId = kOnOffParameterId,
    kFrequencyIntId = 1,
    kHighpassAmpId = 12,
    kDryAmpId = 24,
    kToneOnOffId = 46,
    kSpkrLowFreqId = 40,
    kSpkrHighFreqId = 42,
    kSpkrHighQId = 44,
    kSpkrOnOffId = 48,
    kAmpAmpDbId = 30,
};

} // namespace gtr_amp

namespace tone_stack { inline constexpr const char* kTypeId = "tone_stack"; }

module_record* create_gtr_amp(const char* line);
module_record* create_tone_stack(const char* line);
