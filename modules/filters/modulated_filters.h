#pragma once
// Resonant filters whose frequency follows two modulation inputs, in octaves:
//
//   vlowpass2   two-pole low-pass
//   vhighpass2  two-pole high-pass (the input less an internal low-pass)
//   vlowpass4   four-pole low-pass (two low-pass sections in series)
//   vbandpass2  two-pole band-pass
//
// Inputs: audio, modulation 1, modulation 2; one output. Init "<rate> <block> <cutoff or centre Hz>
// <resonance> <name>". Parameters: 1 cutoff, 2 resonance (both glide as in the fixed filters),
// 3 and 4 the depths of the modulations (panel 64 = one octave per unit), 5 the inverter of the
// second modulation. Every 12th sample reads the modulation inputs and recomputes the coefficients
// at ω·2^(k1·m1 + k2·m2), never above 0.9·π.
//
// A line without a positive sample rate or without its two numbers creates nothing and leaves the
// reason in the engine message. Creators: control thread; callbacks: audio thread.

struct module_record;

namespace modulated_filter {

// The parameter ids of the four types. Scripts and stored texts use the numbers.
enum Index : int { kCutoff = 1, kResonance, kDepth1, kDepth2, kInverter };

} // namespace modulated_filter

module_record* create_vlowpass2(const char* line);
module_record* create_vhighpass2(const char* line);
module_record* create_vlowpass4(const char* line);
module_record* create_vbandpass2(const char* line);
