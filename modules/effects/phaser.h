#pragma once
// The phaser: four first-order allpass stages in series with feedback, swept by a triangle LFO of
// its own (free running at "speed" cycles per minute or following a clock input at a tempo-sync
// division) or by an external modulation signal, mixed with the dry signal by "depth", with an
// optional loudness compensation of the mix and a 0.1 s crossfade when switched on or off.
//
//   version 1  inputs: audio, external modulation                 output: audio
//   version 2  inputs: clock, reset (not used), audio, external   output: audio
//
// Creators (all give the type name "phaser"; the version is the state version):
//   create_phaser               "<rate> <block> <frequency> <feedback> <modulation> <depth> <name>", v1
//   create_multi_effect_phaser  the same line, version 2 (the multi-effect's phaser)
//   create_sync_phaser          "<rate> <block> <name>", version 2, frequency 1000, feedback 0.5,
//                               modulation 1, depth 0.25
//
// Parameters (parameter objects, the engine's default event and text callbacks): 65535 on_off,
// 3 modulation (0..4 octaves of sweep), 4 depth, 6 inverter, 2 feedback, 1 frequency (32..4096 Hz),
// 7 sync_index, 8 speed, 9 external_lfo, 10 has_volume_compensation; index 5 reads the frequency in
// whole hertz. A line without a positive sample rate (or, for the first two, without its numbers)
// creates nothing and leaves the reason in the engine message.
//
// Block processing only (audio thread); the creators run on the control thread.

#include "engine/vocabulary.h"

struct module_record;

namespace phaser {

inline constexpr const char* kTypeId = "phaser";

// The parameter ids of `phaser`. Scripts and stored texts use the numbers.
enum PhaserParameter : int {
    kFrequency = 1,
    kFeedback = 2,
    kModulation = 3,
    kDepth = 4,
    kFrequencyReading = 5,  // read only: the frequency in whole hertz
    kInverter = 6,
    kSyncIndex = 7,
    kSpeed = 8,
    kExternalLfo = 9,
    kVolumeCompensation = 10,
    kOnOff = kOnOffParameterId,
};

} // namespace phaser

module_record* create_phaser(const char* line);
module_record* create_multi_effect_phaser(const char* line);
module_record* create_sync_phaser(const char* line);
