#pragma once
// `pm_noise`: the noise source of the voice-model family. Uniform white noise (-0.9..0.9) through a
// one-pole low-pass whose cutoff is a smoothed, modulatable parameter; no inlets, outlet 1 the
// noise. It starts switched off (silent) until on_off is set.
//
// Init line "%f %d %63s": sample rate, block size (unused), instance name.
//
// Parameters (engine default callbacks): 65535 on_off (0..1, default 0), 2 cutoff (20..22000 Hz,
// default 22000, glides over 40 coefficient updates; its auto-modulator 2745 is in octaves). The
// coefficient follows the cutoff every 101 samples; a change that a parameter proxy makes (notify
// reason 1) reaches it at the next sample.

#include "engine/vocabulary.h"

struct module_record;

namespace pm_noise {

inline constexpr const char* kTypeId = "pm_noise";

// The parameter ids, named after the parameters. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kCutoffId = 2,
    kOnOffId = kOnOffParameterId,
};

} // namespace pm_noise

// Called by the graph host with the init line; null on failure. Control thread.
module_record* create_pm_noise(const char* line);
