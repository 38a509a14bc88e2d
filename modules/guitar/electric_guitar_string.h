#pragma once
// electric_guitar_string: one electric-guitar string. Two transverse polarisations, each a pair of
// delay lines between bridge and nut, with a fret junction at the fretted point (and its
// dispersion), a plectrum, a hammer-on exciter, a palm mute and a pitch bend; fretted and open
// strings have loss filters of their own. No body and no dry/wet mix.
//
// Inputs: palm mute, hold (finger pressing), pluck trigger, hammer-on trigger, played pitch
// (octaves relative to 261.625 Hz), bend (octaves), velocity, palm-mute brightness modulation.
// Outputs: the waves leaving the bridge and the waves arriving at it, both polarisations mixed by
// the balance gains.
//
// Init "<rate> <block> <semitone offset> <name>" (an integer; 0 when missing). Pitches whose half
// period would not fit the 2048-sample lines are held to the lines.
//
// The parameter ids are those of the acoustic string, guitar_string::ParameterId in guitar_string.h.
//
// The creator runs on the control thread; process and parameter events on the audio thread.

struct module_record;

namespace electric_guitar_string {

inline constexpr const char* kTypeId = "electric_guitar_string";

} // namespace electric_guitar_string

module_record* create_electric_guitar_string(const char* line);
