#pragma once
// string_machine: one physically modelled string as a bidirectional digital wave guide, with a
// selectable exciter (none, plectrum, hammer, held hammer or bow), an optional fretting finger
// pressing it against an anvil at the nut end, an optional damper and an optional pickup. One
// instance plays one note at a time, started and ended by its gate; polyphony comes from the
// engine's voice copies.
//
// Inputs: gate (on above 0.1), velocity (with excitation type none also the force fed into the
// string), pitch and key (octaves relative to 261.6256 Hz). Output 1: audio; outputs 2 and 3 are
// never written.
//
// Init "<rate> <block> <name>". The creator runs on the control thread; process and parameter
// events on the audio thread.

struct module_record;

module_record* create_string_machine(const char* line);
