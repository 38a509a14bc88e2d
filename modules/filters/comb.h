#pragma once
// comb: a feedback comb filter tuned in pitch. A line of 8192 samples, delayed by the period of
// 2^(coarse + fine + range) Hz (less half a sample, which the quadratic interpolation adds back),
// modulated exponentially (octaves) by two control inputs; the output feeds back into the line.
//
// Inputs: audio, modulation 1, modulation 2; output: audio. Init "<rate> <block> <name>"; a line
// without a positive sample rate creates nothing and leaves the reason in the engine message.
// Parameters: 1 coarse (50 Hz at 0, 261.6 Hz at 64, 2500 Hz at 127), 2 fine (±0.25 octave),
// 3 range (v − 2 whole octaves), 5 and 6 modulation depths (v/64), 7 feedback (the eighth root of
// v/127), 9 (read only) the comb frequency in Hz. The delay stays within 0 .. 10^9 samples (taken
// modulo the line) and the feedback within ±1.
//
// Block processing only (audio thread); the creator runs on the control thread.

struct module_record;

namespace comb {

inline constexpr const char* kTypeId = "comb";

// The parameter ids of `comb`, named after the parameters. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kCoarse = 1,
    kFine = 2,
    kRange = 3,
    kModulation1 = 5,
    kModulation2 = 6,
    kFeedback = 7,
    kFrequency = 9,  // read only: the comb frequency in whole hertz
};

} // namespace comb

module_record* create_comb(const char* line);
