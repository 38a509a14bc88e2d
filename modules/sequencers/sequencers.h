#pragma once
// The 16-step pattern sequencers: `sequencer_cv` (a control value per step), `sequencer_dg` (two
// delayed gates per step) and `sequencer_sg` (one gate per step). Each has three inputs (sync,
// start/stop, reset) and outputs sync, run and reset before its step signals, so that sequencers
// can be chained to run in step. A sequencer walks a pattern of 16 steps, 60 clock pulses each
// (240 pulses per beat on the internal clock), in one of five play modes (forward, backward,
// pendulum, shuffled, random), with swing on odd steps and an optional single pass.
//
// Init line "%f %d %63s": sample rate, block size (ignored), instance name. State is saved as named
// lines and packed hexadecimal pattern lines; an older positional list of numbers is still read.

struct module_record;

// Called by the graph host with the init line; null on failure. Control thread.
module_record* create_sequencer_cv(const char* line);
module_record* create_sequencer_dg(const char* line);
module_record* create_sequencer_sg(const char* line);

// The song-mode twins: the same steps, plus eight songs that chain patterns, with repeats, loops
// and play-mode changes, played in song mode.
module_record* create_sequencer_cv_s(const char* line);
module_record* create_sequencer_dg_s(const char* line);
module_record* create_sequencer_sg_s(const char* line);

// `sequencer`: the melodic sequencer with songs. Each step holds a note, fine tuning, velocity,
// delay, gate and slide; outputs 4 to 7 are gate, pitch (one volt per octave, 0 V at middle C),
// velocity and slide, like a keyboard's.
module_record* create_sequencer(const char* line);
