#pragma once
// fork: the tine and tone bar of the electric piano alone: the four resonators of electric_piano
// (tone bar, tine, tine overtone, noise resonance) driven by the change of a force signal that
// another module delivers, damped by a gate and tuned by a pitch input. Its output (the sum of the
// resonators) is meant for a pickup module.
//
// Init line "%f %d %63s": sample rate (Hz), an unused integer, instance name. Inlets: 1 damper
// (gate, key down above 0.1 compared in double precision), 2 force, 3 pitch in octaves (0 =
// 261.6256 Hz). Outlet 1: the resonators' sum.
//
// The older parameter scheme: parameter events carry MIDI values 0..127 that the module maps to
// its own units (ids 1, 3, 11, 13, 14, 17, 20, 21, 23, 24, 37, 40; id 0 carries a new sample
// rate); the parameter text block holds the values themselves under fixed labels.

struct module_record;

// The factory: null when the line has no positive sample rate or memory is exhausted. Control
// thread.
module_record* create_fork(const char* init);
