#pragma once
// `pm_vadsr`: the voice envelope of the voice-model family. Inlet 1 is the gate (or trigger),
// inlet 2 the modulation read when a note starts (the velocity), outlet 1 the envelope.
//
// Beyond attack, decay, sustain and release it has a velocity-scaled peak and attack time, a
// sustain stage that itself decays over `sustain_time`, free running (a trigger plays the whole
// envelope), legato (short gate gaps are bridged and new notes start from the current level), a
// 1 ms fade before a re-attack, and three loop modes. Each segment is a straight line or a one-pole
// curve that lands on its target after the segment's time (`lin_exp`).
//
// Init line "%f %d %f %f %f %f %d %63s": sample rate, block size (unused), attack (s), decay (s),
// sustain level, release (s), pass-through (above 0: while switched off, the gate passes through),
// instance name.
//
// The settings are parameters of the module's list, applied, reported, saved and loaded by the
// engine's default callbacks: 1 attack, 2 decay, 3 sustain, 4 release, 5 lin_exp, 6 sustain_time,
// 7 amp_mod, 8 attack_mod, 15 legato, 16 free_run, 17 loop, 65535 on_off.
//
// Capability 12 answers 1 for an envelope that is idle or switched off and silent.

#include "engine/vocabulary.h"

struct module_record;

namespace pm_vadsr {

inline constexpr const char* kTypeId = "pm_vadsr";

// The parameter ids, named after the parameters. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kAttackId = 1,
    kDecayId = 2,
    kSustainId = 3,
    kReleaseId = 4,
    kLinExpId = 5,
    kSustainTimeId = 6,
    kAmpModId = 7,
    kAttackModId = 8,
    kLegatoId = 15,
    kFreeRunId = 16,
    kLoopId = 17,
    kOnOffId = kOnOffParameterId,
};

} // namespace pm_vadsr

// Called by the graph host with the init line; null on failure. Control thread.
module_record* create_pm_vadsr(const char* line);
