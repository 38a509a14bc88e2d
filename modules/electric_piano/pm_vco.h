#pragma once
// `pm_vco`: the voice oscillator of the voice-model family. One voice's gate and pitch in, one
// audio signal out. Waves by wave type: 0 polynomial sine (with a sub-octave sine by sub_amount),
// 1 band-limited saw, 2 band-limited pulse with width modulation, 3 white noise, 4 the
// synchronised pulse; with sync_on, saw and pulse become hard-synchronised: a slave period, the
// master's divided by the sync ratio, restarts at every master cycle. Saw and pulse are built from
// the edge ring (pm_vco_edges.h) and therefore lag the control values by 13 samples.
//
// Inlets: 1 gate (a rise above 0.1 starts the pitch envelope), 2 pitch in octaves (scaled by
// freq_mod1 and key_follow_switch), 3 frequency modulation 2 in octaves, 4 pulse-width
// modulation. Outlet 1 the audio; outlet 2 is not written. Inlets 2..4 are read every 41st sample
// (a control tick); periods and widths then glide there over 40 samples, and a new octave,
// semitone or load glides the base period over 100 ticks.
//
// Periods are held to 4 samples at least (saw, pulse and slave; the sine has no lower limit), the
// master period to 5, the pulse width to 2 .. period - 2 samples. Periods are also held below
// 2^22 samples, so that no setting makes the edge times or the table index overflow.
//
// `pm_vco_dc_fix` is the same module (type name "pm_vco") whose saw and pulse pass through a
// key-tracking high-pass two octaves below the master pitch.
//
// Panel events 1..22 and 65535 are the module's own (see pm_vco.cpp); the registered parameters
// pitch_env_amount (10), pitch_env_time (11) and the ten direct modulators (23..32) are also
// reachable by name. Saved text: sixteen named lines; the sync ratio follows sub_amount.
//
// Init line "%f %d %63s": sample rate (above 0, else the line is refused), block size (unused),
// instance name. The creators run on the control thread; the block process on the audio thread,
// allocation-free.

#include "engine/vocabulary.h"

struct module_record;

namespace pm_vco {

// The ids of the two types; the records of both are named pm_vco, as stored texts have them.
inline constexpr const char* kTypeId = "pm_vco";
inline constexpr const char* kDcFixTypeId = "pm_vco_dc_fix";

// The parameter ids, named after the keys of the saved text and the registered parameters; the ids
// without a key are named after what they carry. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kOctaveId = 1,
    kSemitonesId = 2,
    kFineId = 3,
    kWaveTypeId = 4,
    kFreqMod1Id = 5,
    kFreqMod2Id = 6,
    kPulseWidthId = 7,
    kPulseWidthModId = 8,
    kPitchReadoutId = 9,  // read only: 2^(octave + fine + semitones/12)
    kPitchEnvAmountId = 10,
    kPitchEnvTimeId = 11,
    kSubAmountId = 12,  // sub_amount and sync_ratio together
    kSyncOnId = 13,
    kFreqMod2InvId = 14,
    kPulseWidthModInvId = 15,
    kPitchEnvAmountInvId = 16,
    kSubAmountAloneId = 17,
    kSyncRatioId = 18,
    kFreqMod1ValueId = 19,  // the plain values (kind 7 only)
    kFreqMod2ValueId = 20,
    kPulseWidthModValueId = 21,
    kPitchEnvAmountValueId = 22,
    kModulatorPitchId = 23,
    kKeyFollowSwitchId = 24,
    kKeyDetuneModId = 25,
    kSubAmountModulatorId = 26,
    kSyncRatioModulatorId = 27,
    kEnvAmountModulatorId = 28,
    kEnvTimeModulatorId = 29,
    kMod2ModulatorId = 30,
    kPwmModModulatorId = 31,
    kPwModulatorId = 32,
    kOnOffId = kOnOffParameterId,
};

} // namespace pm_vco

module_record* create_pm_vco(const char* line);
module_record* create_pm_vco_dc_fix(const char* line);
