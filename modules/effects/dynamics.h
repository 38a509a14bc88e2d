#pragma once
// Dynamics processors:
//
//   compressor         mono feed-forward compressor with a control input. Inputs: audio,
//                      control; output: audio. Hand-written parameters 1 in_gain, 2 out_gain,
//                      3 threshold, 4 ratio, 5 on_off (bypass switch: 0 compresses), 6 attack,
//                      7 release, 9 level_in_out; LEDs 10 (level, 3 dB steps, 10 = 0 dB) and 8 (gain
//                      reduction, 2 dB steps). A new instance is bypassed with both gains at 0
//                      (silent) until its parameters are set.
//   orv_compressor     side-chain compressor: peak or RMS detection, hard or soft knee, threshold
//                      in dB, power-law ratio. Inputs: audio, side chain; output: audio.
//   orv_st_compressor  the same kernel in stereo: inputs left, right, side chain A, side chain B;
//                      outputs left, right; with an on/off crossfade over 4000 samples and a
//                      dry/wet mix.
//   orv_limiter        fixed stereo peak limiter, one sample of look-ahead, threshold 1/1.4 of full
//                      scale, and a hard clip at ±1 for whatever still exceeds it. LEDs 10
//                      (limiting) and 20 (clipping). No parameters.
//
// The side-chain compressors keep parameter objects (side_chain_gain, threshold, ratio, attack,
// release, output_gain, rms_on, soft_knee_on; the stereo one also mix and on_off) and glide their
// controls over 400 control ticks of 10 samples; a loaded text makes them jump. They report LEDs
// 15, 20, 31 (0..11) and display values 40, 42, 44 (dB; −100000 for a silent level).
//
// Init "<rate> <block> <name>"; a line without a positive sample rate creates nothing and leaves
// the reason in the engine message. Creators: control thread; block processing: audio thread.

#include "engine/vocabulary.h"

struct module_record;

namespace compressor {

inline constexpr const char* kTypeId = "compressor";

// The parameter ids of `compressor`, its LEDs among them. Scripts and stored texts use the numbers.
enum CompressorParameter : int {
    kInGain = 1,
    kOutGain = 2,
    kThreshold = 3,
    kRatio = 4,
    kBypass = 5,
    kAttack = 6,
    kRelease = 7,
    kReductionLed = 8,
    kLevelInOut = 9,
    kLevelLed = 10,
};

} // namespace compressor

namespace orv_compressor {

inline constexpr const char* kTypeId = "orv_compressor";

// The parameter ids of the side-chain compressors, `orv_compressor` and `orv_st_compressor` (the
// stereo one alone has mix and on_off). Scripts and stored texts use the numbers.
enum SideChainParameter : int {
    kSideChainGainId = 10,
    kThresholdId = 11,
    kRatioId = 12,
    kAttackId = 13,
    kReleaseId = 14,
    kOutputGainId = 30,
    kRmsOnId = 22,
    kSoftKneeOnId = 24,
    kMixId = 32,
    kOnOffId = kOnOffParameterId,
};

} // namespace orv_compressor

namespace orv_st_compressor {

inline constexpr const char* kTypeId = "orv_st_compressor";

using enum orv_compressor::SideChainParameter;

} // namespace orv_st_compressor
namespace orv_limiter { inline constexpr const char* kTypeId = "orv_limiter"; }

module_record* create_compressor(const char* line);
module_record* create_orv_compressor(const char* line);
module_record* create_orv_st_compressor(const char* line);
module_record* create_orv_limiter(const char* line);
