#pragma once
// `pm_amp` and `pm_amp_fv2`: the output stage of a voice. Inlet 1 (audio) is multiplied by a gain
// built from the level, a keyboard-tracking term, the envelope and an LFO, and spread over outlet 1
// (left) and outlet 2 (right) with a constant-power pan position that keyboard, envelope and LFO
// signals can move. Gains and pan are recomputed at a control rate (every 101 samples at 44.1 kHz
// for `pm_amp`, every 45 for `pm_amp_fv2`) and reach the audio through per-sample linear ramps.
//
// Inlets: 1 audio, 2 amplitude keyboard (pitch), 3 amplitude envelope, 4 amplitude LFO, 5 pan
// keyboard, 6 pan envelope, 7 pan LFO; inlets 2..7 are read at the control updates. A note does not
// wait for the next one: while the last update found the voice silent (gain 0), the first sample at
// which the envelope would give a gain runs an update at once and the control updates count on from
// there, so an attack starts on its own sample and has the same shape wherever it lands.
//
// Init line "%f %d %63s": sample rate, block size (unused), instance name. The level starts at 0,
// so the module is silent until a level is set.
//
// The settings are parameters of the module's list, served by the engine's default callbacks:
// 65535 on_off, 1 level (with its auto-modulator 2744, in octaves), 2..7 amp_mod_kbd/_inv,
// amp_mod_env/_inv, amp_mod_lfo/_inv, 8 pan_pot (auto-modulator 2751), 9..14 pan_mod_kbd/_inv,
// pan_mod_env/_inv, pan_mod_lfo/_inv, 15 amp_mod_lfo_modulator, 16 pan_mod_lfo_modulator.
//
// While the CPU time saver keeps the module asleep its silence callback (idle_process) clears the
// outlets for the block length it is given, once, and then leaves them alone.

#include "engine/vocabulary.h"

struct module_record;

namespace pm_amp {

// The ids of the two types; the records of both are named pm_amp, as stored texts have them.
inline constexpr const char* kTypeId = "pm_amp";
inline constexpr const char* kFastTypeId = "pm_amp_fv2";

// The parameter ids of `pm_amp` and `pm_amp_fv2`, named after the parameters; the auto-modulators of
// level and pan_pot are these ids plus kAutoModulatorIdOffset. Scripts and stored texts use the
// numbers.
enum ParameterId : int {
    kLevelId = 1,
    kAmpModKbdId = 2,
    kAmpModKbdInvId = 3,
    kAmpModEnvId = 4,
    kAmpModEnvInvId = 5,
    kAmpModLfoId = 6,
    kAmpModLfoInvId = 7,
    kPanPotId = 8,
    kPanModKbdId = 9,
    kPanModKbdInvId = 10,
    kPanModEnvId = 11,
    kPanModEnvInvId = 12,
    kPanModLfoId = 13,
    kPanModLfoInvId = 14,
    kAmpModLfoModulatorId = 15,
    kPanModLfoModulatorId = 16,
    kOnOffId = kOnOffParameterId,
};

} // namespace pm_amp

// Called by the graph host with the init line; null on failure. Control thread.
module_record* create_pm_amp(const char* line);
module_record* create_pm_amp_fv2(const char* line);
