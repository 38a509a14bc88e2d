#pragma once
// `vco`: the generic audio oscillator. Five waves: 0 sine (the engine's polynomial sine), 1 pulse
// and 2 sawtooth (band-limited steps: windowed-sinc impulses summed and run through a leaky
// integrator), 3 white noise (-0.9 .. 0.9) and 4 a train of alternating band-limited impulses.
//
// Pitch 2^(coarse + fine + range + m) Hz, m = inlet 1 · depth 1 + inlet 2 · depth 2 octaves;
// inlet 3 moves the pulse width (up to ±80 % of it at full depth). Pitch and width are taken every
// 21 samples, and a new set pitch or width glides there over 100 of those updates (2100 samples).
//
// Panel values v (0..127): 1 coarse v · (0.156984993 - 0.0004921093398 · v) log2 Hz (0 → 1 Hz,
// 64 → 261.6 Hz, 127 → 4096 Hz); 2 fine ±0.25 octave (square law around 64); 3 range v - 2 octaves
// (0..4); 4 wave type; 5, 6 pitch depths v / 64 octaves per unit; 7 pulse width (v + 10) / 274 of
// the period; 8 width modulation depth v / 127; 9 reads back the set frequency in Hz. Saved text
// keeps the values themselves; values read from text are held to what the panel can set.
//
// Block and per-sample (tick) operation agree for the sine, the noise and the impulse train; the
// pulse and sawtooth ticks build the same waves from the impulse-train scheduling and integrate the
// outlet's previous sample.
//
// Init line "%f %d %63s": sample rate (above 0, else the line is refused), block size (ignored),
// instance name. The pitch follows the construction rate for the module's life.
//
// The creator runs on the control thread; tick and process on the audio thread, allocation-free.

#include <cstdint>

struct module_record;

namespace vco {

inline constexpr const char* kTypeId = "vco";

// The parameter ids, named after the keys of the saved text (kFrequencyReadoutId, which has none,
// after what it shows). Scripts and stored texts use the numbers.
enum ParameterId : int {
    kCoarseId = 1,
    kFineId = 2,
    kRangeId = 3,
    kWaveTypeId = 4,
    kFreqMod1Id = 5,
    kFreqMod2Id = 6,
    kPulseWidthId = 7,
    kPulseWidthModId = 8,
    kFrequencyReadoutId = 9,  // read only: the set frequency in Hz
};

} // namespace vco

module_record* create_vco(const char* line);

// The coarse pitch of a panel value v (0..127) in log2 Hz, computed in double: 0 at 0, 8.03136
// at 64, 12 at 127. Shared with vcs, whose coarse tune is the same.
float vco_coarse_from_panel(float v);
// The panel value that gives a coarse pitch, rounded to the nearest (not limited to 0..127).
std::int32_t vco_coarse_report(float coarse);
