#pragma once
// tone_wheel: one organ tone wheel with its key contact. A wave-table oscillator at the key's
// pitch times a footage ratio, switched by a key contact that closes after a random key travel
// (0 to 1023 samples) and bounces while it closes and opens: pre-computed attack and release curves
// of 512 samples, four sets from a soft to a sharp contact, drawn once per process. The colour is one
// of four wave tables from flute-like to reed-like.
//
// Init line "%f %d %63s": sample rate (Hz), block size (not read), instance name. Inlet 1 the gate
// (key down while above 0.1), inlet 2 the pitch (octaves, 0 at middle C), outlet 1 the tone.
//
// The older parameter scheme: events carry panel values v (kind 1 or 2; other kinds count as 0):
//   1 fine tune, +-1/4 octave around v = 64; 2 footage number 1..9 (16', 5' 1/3, 8', 4', 2' 2/3,
//   2', 1' 2/3, 1' 1/3, 1'); 3 contact set 0..3; 4 wave table 0..3; 5 pitch input multiplier;
//   6 noise (kept, not heard); 10..18 the footage buttons in the same order.
// Footage numbers outside 1..9 and button ids outside 10..18 (from events or loaded text) are
// ignored: the wheel keeps its footage. Sets and tables outside 0..3 are stored and saved but keep
// the curves or table in use. The text block holds fine_tune, range_id, switch, sin_quality, noise
// and pitch_mod.

struct module_record;

namespace tone_wheel {

inline constexpr const char* kTypeId = "tone_wheel";

// The parameter ids, named after the keys of the saved text; the footage buttons 10..18 select the
// range as range_id does. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kFineTuneId = 1,
    kRangeIdId = 2,
    kSwitchId = 3,
    kSinQualityId = 4,
    kPitchModId = 5,
    kNoiseId = 6,
    // The footage buttons, named after their labels (kFootage5_1_3Id is 5' 1/3).
    kFootage16Id = 10,
    kFootage5_1_3Id = 11,
    kFootage8Id = 12,
    kFootage4Id = 13,
    kFootage2_2_3Id = 14,
    kFootage2Id = 15,
    kFootage1_2_3Id = 16,
    kFootage1_1_3Id = 17,
    kFootage1Id = 18,
    kFirstButtonId = kFootage16Id,
    kLastButtonId = kFootage1Id,
};

} // namespace tone_wheel

// The factory: null, with the reason in the engine message, when the line has no sample rate
// above 0; null when memory is exhausted. The first call in the process draws the contact curves
// from the shared random generator. Control thread.
module_record* create_tone_wheel(const char* line);
