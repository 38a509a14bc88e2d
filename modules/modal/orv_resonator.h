#pragma once
// The pair of struck resonators "orv_resonator": resonators a and b, each a bank of up to 71 two-pole
// mode filters over a closed-form mode set (string, beam, marimba bar, circular or rectangular
// membrane, plate, four manual ratios) or a wave-guide tube (closed or open), driven by one
// high-passed excitation. The topology plays a alone, b alone, both in parallel, or b coupled to a
// at a common point where they exchange force and velocity.
//
// Ports: input 1 gate (a rise above 0.1 strikes, a fall releases), 2 excitation, 3 control of a
// (pitch offset, decay and position tracking), 4 audio-rate pitch modulation of a, 5 position
// modulation of a, 6 control of b (and of the impedance ratio), 8 position modulation of b; inputs
// 7, 9 and 10 are not read. Outputs 1 and 2 carry the same signal.
//
// Parameters are registered objects written and read by the engine's default text routines;
// events change them smoothly (ramps of 4000 samples), text loads at once. The topology (300) and
// the two types (60, 260) hold the id of a button of their group: 310-313, 50-58, 250-258.

#include <span>

struct module_record;

// Init line "%f %d %63s": sample rate, block size (unused), instance name. Null, with the reason in
// the engine message, when the sample rate is missing or not a positive number. Control thread.
module_record* create_orv_resonator(const char* init);

// The circular membrane's modes: the ordered zeros of the Bessel functions over the first one, and
// each mode sampled across a diameter on W = n + 21 points. Writes n ratios (and up to
// (floor(sqrt(n)) + 3)² candidates) and n·W shape values; answers the modes built, 0 when the
// storage is too small. Any thread; no allocation.
int orv_resonator_circular_membrane_modes(std::span<double> ratio, std::span<double> shape, int n, int& grid_width);
