#pragma once
// distortion and bowlane_distortion: a mono distortion with seven voicings ("distortion_type" 0 to
// 6), each a set of three pre-emphasis filters (low shelf, peak, high shelf) and a waveshaping
// curve run at eight times the sample rate between interpolation and decimation filters; then a
// tone control (bass cut above 1, treble cut below 1), an output level and a 50 ms on/off
// crossfade. A parameter event on the voicing of a `distortion` also loads the voicing's preset
// drive, tone and level; `bowlane_distortion` never does. Both carry the type name "distortion".
//
// Init "<rate> <block> <name>"; parameter objects on_off (65535), drive (1), tone (2), level (3),
// distortion_type (4) and bank (6). A line without a positive sample rate creates nothing and
// leaves the reason in the engine message. Block processing only (audio thread); the creators run
// on the control thread.

#include "engine/vocabulary.h"

struct module_record;

namespace distortion {

inline constexpr const char* kTypeId = "distortion";

// The parameter ids of `distortion` and `bowlane_distortion`, named after the parameters. Scripts
// and stored texts use the numbers.
enum ParameterId : int {
    kDriveId = 1,
    kToneId = 2,
    kLevelId = 3,
    kDistortionTypeId = 4,
    kBankId = 6,
    kOnOffId = kOnOffParameterId,
};

} // namespace distortion

module_record* create_distortion(const char* line);
module_record* create_bowlane_distortion(const char* line);
