#pragma once
// `pm_sync_lfo`: the voice LFO. It counts rising clock edges (its own clock, 240 edges per beat
// at tempo coarse + fine / 10, or inlet 1; thresholds at 0.1) and spreads each cycle over 60 x
// the division length of panel index 5 edges, re-timing its phase at every edge so that a cycle
// ends on its last edge. With the division "Off" (index 0) it runs free, one cycle per beat of its
// own tempo, the rate scaled exponentially by inlet 4.
//
// Waves by panel index 6: 0 polynomial sine (polarity by index 7), 2 square and 1 or any other
// value a triangle turning at pulse width / 127 (index 8), 3 stepped random, 4 smoothed random
// (a new value per cycle). Every cycle starts at a start phase (parameter "phase": exact with
// do_reset_on_gate, else drawn at random below it). A gate on inlet 2 restarts the cycle (with
// do_reset_on_gate) and starts a delay and fade-in of the output; "once" stops after one cycle.
// Inlet 3 scales the output exponentially (amp_mod). The modulation inlets 3 and 4 are read at a
// block's first sample and then on every 41st sample of the block. on_off 0 freezes everything and
// silences the outlet.
//
// Index-based panel controls 2..8, 10 (start) and 16 are the module's own; alt_tempo (11),
// env_delay (14), env_fade (15), phase (12), on_off (65535) and once (17) are registered
// parameters; rate_mod (18), rate_mod_inv (19), amp_mod (20) and amp_mod_inv (21) live in the
// module only (written to the saved text, not read back).
//
// Init line "%f %d %63s": sample rate (above 0, else the line is refused), an ignored integer,
// instance name. The creator runs on the control thread; the block process on the audio thread,
// allocation-free.

#include "engine/vocabulary.h"

struct module_record;

namespace pm_sync_lfo {

inline constexpr const char* kTypeId = "pm_sync_lfo";

// The parameter ids, named after their saved labels and parameter names (kStartId, which has no
// label, after what it does). Scripts and stored texts use the numbers.
enum ParameterId : int {
    kClockSourceId = 2,
    kTempoCoarseId = 3,
    kTempoFineId = 4,
    kStepsId = 5,
    kWaveTypeId = 6,
    kWavePolarityId = 7,
    kPulseWidthId = 8,
    kStartId = 10,
    kAltTempoId = 11,
    kPhaseId = 12,
    kEnvDelayId = 14,
    kEnvFadeId = 15,
    kDoResetOnGateId = 16,
    kOnceId = 17,
    kRateModId = 18,
    kRateModInvId = 19,
    kAmpModId = 20,
    kAmpModInvId = 21,
    kOnOffId = kOnOffParameterId,
};

} // namespace pm_sync_lfo

module_record* create_pm_sync_lfo(const char* line);
