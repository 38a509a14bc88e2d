#pragma once
// Fixed filters with one input and one output and no modulation inputs:
//
//   lowpass1    one-pole low-pass            init "<rate> <block> <cutoff Hz> <name>"
//   highpass1   one-pole high-pass           init "<rate> <block> <cutoff Hz> <name>"
//   lowpass2    two-pole resonant low-pass   init "<rate> <block> <cutoff Hz> <resonance> <name>"
//   bandpass2   two-pole resonant band-pass  init "<rate> <block> <centre Hz> <resonance> <name>"
//   sbandpass2  static two-pole band-pass    init "<rate> <block> <centre Hz> <damping> <name>"
//
// Parameter 1 is the cutoff (centre frequency), 2 the resonance; panel values 0..127 map to
// 16 Hz .. about 14 kHz (one-pole) or 16 Hz .. 16384 Hz (two-pole). lowpass2 and bandpass2 glide
// both to a new value over 100 updates, one every 12 samples; bandpass2 runs two sections in
// series (fourth order) in block processing. sbandpass2 keeps its creation coefficients.
//
// A line without a positive sample rate or without its own numbers creates nothing and leaves the
// reason in the engine message. Frequencies and dampings from outside are limited to where the
// filters stay stable. Creators: control thread; callbacks: audio thread.

struct module_record;

namespace lowpass1 { inline constexpr const char* kTypeId = "lowpass1"; }
namespace highpass1 { inline constexpr const char* kTypeId = "highpass1"; }
namespace lowpass2 { inline constexpr const char* kTypeId = "lowpass2"; }
namespace bandpass2 { inline constexpr const char* kTypeId = "bandpass2"; }
namespace sbandpass2 { inline constexpr const char* kTypeId = "sbandpass2"; }

module_record* create_lowpass1(const char* line);
module_record* create_highpass1(const char* line);
module_record* create_lowpass2(const char* line);
module_record* create_bandpass2(const char* line);
module_record* create_sbandpass2(const char* line);
