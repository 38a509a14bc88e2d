#pragma once
// `pm_voltage_vibrato`: adds a vibrato to a pitch signal (octaves), one instance per voice. A
// polynomial-sine LFO whose depth is a mod-wheel part (controller 1 x modwheel_depth) plus an
// automatic part (amount) that, at each note-on, waits for `delay` and fades in over `fade`. Each
// note-on also picks a random rate deviation of up to +-error. The LFO runs on after the key goes up
// and is not reset by a note-on.
//
// Inlets: 1 gate (a note starts where a sample is at least 0.1 after one below 0.1), 2 the pitch
// signal. Outlet 1: inlet 2 plus the vibrato.
//
// Init line "%f %d %d %63s": sample rate, block size (unused), MIDI channel, instance name. Channel
// 1..16 fixes the listening slot to channel - 1; any other value makes the module follow the
// channel of the MIDI input state it is given (capability 0 answers the slot + 1; dispatch code 0
// hands over the state and the block time).
//
// Parameters (engine default callbacks): 65535 on_off, 2 error (0..0.2), 3 delay and 4 fade
// (0.05..5 s, off at position 0), 5 rate (0.25..10 Hz), 6 modwheel_depth and 7 amount
// (0.0002..1/6 octave; 0 at position 0).

#include "engine/vocabulary.h"

struct module_record;

namespace pm_voltage_vibrato {

inline constexpr const char* kTypeId = "pm_voltage_vibrato";

// The parameter ids, named after the parameters. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kErrorId = 2,
    kDelayId = 3,
    kFadeId = 4,
    kRateId = 5,
    kModwheelDepthId = 6,
    kAmountId = 7,
    kOnOffId = kOnOffParameterId,
};

} // namespace pm_voltage_vibrato

// Called by the graph host with the init line; null on failure. Control thread.
module_record* create_pm_voltage_vibrato(const char* line);
