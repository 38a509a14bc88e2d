#pragma once
// shifter: a two-tap delay-line pitch shifter whose window is one period of the note on input 2
// (octaves relative to 261.6 Hz), so that for a periodic input the crossfaded taps stay one period
// apart. Inputs: audio, note pitch, modulation 1, modulation 2; one output. The transposition in
// octaves is coarse + fine + range plus the two modulations times their amounts.
//
// Init "<rate> <block> <name>"; hand-written parameters 1 coarse, 2 fine, 3 range (−2..+2
// octaves), 5 and 6 the modulation amounts, 9 the transposed reference pitch in Hz (read only).
// A line without a positive sample rate creates nothing and leaves the reason in the engine
// message. Block processing only (audio thread); the creator runs on the control thread.

struct module_record;

namespace shifter {

inline constexpr const char* kTypeId = "shifter";

// The parameter ids of `shifter`, named after the parameters. Scripts and stored texts use the
// numbers.
enum ParameterId : int {
    kCoarse = 1,
    kFine = 2,
    kRange = 3,
    kModulation1 = 5,
    kModulation2 = 6,
    kPitch = 9,  // read only: the pitch in whole hertz
};

} // namespace shifter

module_record* create_shifter(const char* line);
