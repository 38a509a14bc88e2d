#pragma once
// guitar_string and guitar_string_qx1: one physically modelled guitar string. Two transverse
// polarisations, each a pair of wave-guide delay lines between bridge and nut, with a fret
// junction that follows the fret pitch input, a plectrum, a hammer-on exciter, palm and left-hand
// muting, loss, dispersion, nut and body filters.
//
// guitar_string: inputs palm mute, left-hand touch, pluck trigger, hammer-on trigger, fret pitch
// (octaves relative to 261.625 Hz), pitch bend (octaves), velocity, palm-mute cut-off modulation;
// outputs bridge force, compensation (always 0), outgoing and incoming waves at the bridge.
// guitar_string_qx1: the first seven inputs; outputs the bridge force times the wet and the dry
// gain. Both store the type name "guitar_string" and read each other's text.
//
// Init "<rate> <block> <semitone offset> <name>" (the offset, an integer, is the open string's
// pitch in semitones relative to 261.625 Hz; 0 when missing). Pitches whose half period would not
// fit the 2048-sample lines are held to the lines (about 11 Hz to 2.7 kHz at 44.1 kHz).
//
// The creators run on the control thread; process and parameter events on the audio thread.

struct module_record;

module_record* create_guitar_string(const char* line);
module_record* create_guitar_string_qx1(const char* line);
