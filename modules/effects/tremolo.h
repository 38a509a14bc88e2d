#pragma once
// The tremolo family: an amplitude modulator whose LFO wave is a blend of a triangle and a slewed
// square. The gain swings between level · (1 - depth) and level · (1 + depth), on both outputs alike
// or, in stereo, in opposite phase on the right. The LFO runs free at "speed" cycles per minute or
// follows a clock input at a tempo-sync division ("sync_index" 1..24: one cycle per 60 · the
// division length in beats clock periods).
//
// Three types share one constructor; the kind is the state version, so the state text reads
// "tremolo <instance> version <kind>" for all of them:
//
//   kind 1 `tremolo`                inputs: audio                               outputs: left, right
//   kind 2 `tinewood_tremolo`       inputs: clock, reset, audio                 outputs: left, right
//   kind 3 `tremolo_with_wave_mix`  inputs: clock, reset, left audio, right     outputs: left, right
//                                   (right audio = left when input 4 is not connected)
//
// Kinds 1 and 2 take the wave from "wave_type" (0 triangle, 1 square); kind 3 blends by "wave_mix"
// and lowers the level to 2^(-depth/2) so that the average loudness stays. The reset input is
// read but has no effect.
//
// Init line "%f %d %63s": sample rate, block size (not used), instance name.
//
// Parameters (parameter objects, the engine's default event and text callbacks): 65535 on_off,
// 10 sync_index, 9 speed (9..1150 cycles per minute, modulatable in octaves), 2 depth (0..1,
// modulatable), 5 mono_stereo, 3 wave_type, 4 wave_mix (modulatable), 11 frequency (Hz; read only
// from version-1 texts, where it replaces speed and turns sync off). Switching on_off by event fades
// the modulation in or out over 0.1 s. Panel indicator 6 reports the LFO position, 0..32 in steps of
// 4, every 2502 samples.
//
// Runs in block mode only (audio thread); the creators run on the control thread.

#include "engine/vocabulary.h"

struct module_record;

namespace tremolo {

inline constexpr const char* kTypeId = "tremolo";

// The parameter ids; scripts and stored texts use the numbers.
enum ParameterId : int {
    kOnOff = kOnOffParameterId,
    kSyncIndex = 10,
    kSpeed = 9,
    kDepth = 2,
    kMonoStereo = 5,
    kWaveType = 3,
    kWaveMix = 4,
    kFrequency = 11,
};

} // namespace tremolo

// kind 1, 2 or 3 as above; null for another kind or when memory is exhausted.
module_record* newTremoloModule(const char* line, int kind);

module_record* create_tremolo(const char* line);
module_record* create_tinewood_tremolo(const char* line);
module_record* create_tremolo_with_wave_mix(const char* line);
