#pragma once
// The soundboard: a short resonance that gives a dry mono signal the body of a soundboard or a small
// room. Four damped comb filters, each with an allpass section inside its line, run in parallel on
// the input; their sum is spread to two outputs with an adjustable stereo width and mixed with the
// dry input at equal power (dry cos, wet 0.35·sin of the mix). The line lengths come from four
// preset tables (samples at 44.1 kHz), scaled by the sample rate and a size ratio and rounded down
// to primes. Switching off fades the whole output out over 10 ms and then copies the input.
//
// Input: signal; outputs: left, right. Init "<rate> <block> <name>"; sample rates up to 384 kHz
// (the lines hold 32,768 samples).
//
// Parameters (events and get-parameter): 1 size class 0..4 (size ratio 0.3, 0.7, 1, 1.3, 2),
// 2 decay (0.04..0.6 s), 3 low cut (20..700 Hz), 4 damping cutoff (events carry 127 minus the
// value), 5 diffusion, 6 mix (0..π/2), 7 on, 8 preset 0..3, 9 stereo width (0..1). Kind-7 events
// set the plain values of 2 to 6; 1, 8 and 9 always take MIDI values. Hand-written text: decay,
// cutoff, diffusion, size, size_ratio, low_freq_cutoff, mix, type, stereo, bypass.
//
// A line without a positive sample rate creates nothing and leaves the reason in the engine
// message. Block processing only (audio thread); the creator runs on the control thread.

#include <cstdint>

struct module_record;

namespace soundboard {

inline constexpr const char* kTypeId = "soundboard";

// The parameter ids of `soundboard`, named after the parameters. Scripts and stored texts use the
// numbers.
enum ParameterId : int {
    kSize = 1,
    kDecay = 2,
    kLowCut = 3,
    kCutoff = 4,
    kDiffusion = 5,
    kMix = 6,
    kOn = 7,
    kPreset = 8,
    kStereo = 9,
};

} // namespace soundboard

module_record* create_soundboard(const char* line);

// The delay lengths of the soundboard's four lines and of the allpass inside each, for a preset
// (any value; 4 and 5 read as 3, others outside 0..3 as 0), a size ratio and a sample rate. Any
// thread.
struct SoundboardLengths {
    std::int32_t line[4];
    std::int32_t allpass[4];
};
SoundboardLengths soundboard_lengths(std::int32_t preset, float sizeRatio, float sampleRate);
