#pragma once
// `vcs`: a table-lookup sine oscillator. Pitch 2^(coarse + fine) · range Hz (held to at most 2^14 Hz
// before modulation), raised by inlet 1 · depth octaves (sampled at the start of each block and
// every 201 samples after it) and moved linearly by 0.001 · depth2 · inlet 2 Hz. The 4096-entry
// sine table is shared by every instance; the output is the entry at the phase, without
// interpolation.
//
// Panel values v (0..127): 1 coarse_tune v · (0.156984993 - 0.0004921093398 · v) log2 Hz (as vco;
// 64 gives about 261.6 Hz), 2 fine_tune about ±0.245 octave, 3 range floor(v / 5) times (0.5 below
// 5), 5 pitch_mod1 v / 64 octaves per unit, 6 pitch_mod2 (v / 127)² · 10^6; 9 and 10 read back the
// frequency before the range and the range. Saved text keeps the values themselves.
//
// Init line "%f %d %63s": sample rate, block size (ignored), instance name; a line that cannot be
// read leaves the defaults. Values that would make the phase not finite restart it at 0.
//
// The creator runs on the control thread; process on the audio thread, allocation-free.

struct module_record;

namespace vcs {

inline constexpr const char* kTypeId = "vcs";

// The parameter ids, named after the keys of the saved text (the read-only displays after what
// they show). Scripts and stored texts use the numbers.
enum ParameterId : int {
    kCoarseTuneId = 1,
    kFineTuneId = 2,
    kRangeId = 3,
    kPitchMod1Id = 5,
    kPitchMod2Id = 6,
    kFrequencyReadoutId = 9,  // read only: the frequency in Hz before the range
    kRangeReadoutId = 10,     // read only: the range
};

} // namespace vcs

module_record* create_vcs(const char* line);
