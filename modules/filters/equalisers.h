#pragma once
// Equalisers:
//
//   eq_3band    mono: a first-order low shelf, a second-order peak and a first-order high shelf in
//               series, then an output amplitude. Gains are linear factors (1 = flat); the
//               coefficients glide over 30 samples, the amplitude over 250 after an event. on_off 0
//               copies the input untouched. Parameters 65535 on_off, 2 low_cutoff, 3 low_gain,
//               4 peak_cutoff, 5 peak_gain, 6 peak_Q, 7 high_cutoff, 8 high_gain, 9 amplitude.
//   orv_big_eq  mono six-band parametric equaliser: each band a low shelf, high-pass, peaking,
//               low-pass or high shelf section (or none), in series, then a master gain. Controls
//               glide over 400 update ticks of 10 samples; text loads jump. Type buttons 20k..20k+4
//               per band k, memory buttons 140..145 over six slots shared by every instance of the
//               process (slot 0 keeps the working settings, 1..5 are factory settings). A new module
//               is a 50 Hz high-pass followed by an 18 kHz low-pass.
//   orv_equalizer  mono: a switchable low-pass, a low shelf, two peaking bands, a high shelf and a
//               switchable high-pass, then an output gain and an on/off crossfade with the dry
//               signal. Every frequency, Q and gain has an auto-modulator, is held to a safe range
//               and glides over 400 update ticks. Inputs: audio, and a second port never read.
//   bowlane_equalizer  mono: low shelf, two peaking bands, high shelf. Standard mode: cookbook
//               sections on the update tick with an on/off crossfade; "bw1_compat" 1: first-order
//               shelves and gain-free-denominator peaks with 30-sample coefficient ramps.
//   orv_eq_comp  stereo channel strip: the six-section equaliser (parameters "eq_…", ids 107..199)
//               and the stereo side-chain compressor ("comp_…", ids 210..299) with two routing
//               switches, "pre" (compressor first) and "side_chain" (the equaliser shapes only the
//               detector); a routing change fades the block out and in and restarts both stages.
//
// Init "<rate> <block> <name>"; a line without a positive sample rate creates nothing and leaves
// the reason in the engine message. Cut-off frequencies are held below half the sample rate, and
// values read from text to their parameter's range. Creators: control thread; block processing:
// audio thread.

#include "engine/vocabulary.h"

struct module_record;

namespace eq_3band {

inline constexpr const char* kTypeId = "eq_3band";

// The parameter ids of `eq_3band`, named after the parameters. Scripts and stored texts use the
// numbers.
enum ParameterId : int {
    kLowCutoffId = 2,
    kLowGainId = 3,
    kPeakCutoffId = 4,
    kPeakGainId = 5,
    kPeakQId = 6,
    kHighCutoffId = 7,
    kHighGainId = 8,
    kAmplitudeId = 9,
    kOnOffId = kOnOffParameterId,
};

} // namespace eq_3band

namespace orv_equalizer {

inline constexpr const char* kTypeId = "orv_equalizer";

// The parameter ids of `orv_equalizer`, named after the parameters. Scripts and stored texts use
// the numbers.
enum ParameterId : int {
    kLowpassOnId = 7,
    kLowpassFreqId = 8,
    kLowpassQId = 9,
    kLowGainId = 10,
    kLowFreqId = 14,
    kLowQId = 15,
    kMid1GainId = 20,
    kMid1FreqId = 22,
    kMid1QId = 24,
    kMid2GainId = 30,
    kMid2FreqId = 32,
    kMid2QId = 34,
    kHighGainId = 40,
    kHighFreqId = 44,
    kHighQId = 45,
    kRmsOnId = 50,
    kSoftKneeOnId = 52,
    kGainId = 53,
    kHighpassOnId = 60,
    kHighpassFreqId = 61,
    kHighpassQId = 62,
    kOnOffId = kOnOffParameterId,
};

} // namespace orv_equalizer

namespace orv_eq_comp {

inline constexpr const char* kTypeId = "orv_eq_comp";

// The equaliser stage's parameters are orv_equalizer's with "eq_" before the name and the id
// raised by kEqIdOffset (eq_gain is 153), except rms_on and soft_knee_on, which it lacks, and
// eq_on_off. Its own and the compressor's ids follow; scripts and stored texts use the numbers.
constexpr int kEqIdOffset = 100;
enum ParameterId : int {
    kPreId = 10,
    kSideChainId = 11,
    kFirstEqId = 100,
    kEqLowpassOnId = orv_equalizer::kLowpassOnId + kEqIdOffset,
    kEqGainId = orv_equalizer::kGainId + kEqIdOffset,
    kEqHighpassOnId = orv_equalizer::kHighpassOnId + kEqIdOffset,
    kEqOnOffId = 199,
    kFirstCompId = 200,
    kCompSideChainGainId = 210,
    kCompThresholdId = 211,
    kCompRatioId = 212,
    kCompAttackId = 213,
    kCompReleaseId = 214,
    kCompRmsOnId = 222,
    kCompSoftKneeOnId = 224,
    kCompOutputGainId = 230,
    kCompMixId = 232,
    kCompOnOffId = 299,
};

} // namespace orv_eq_comp

namespace bowlane_equalizer {

inline constexpr const char* kTypeId = "bowlane_equalizer";

// The parameter ids of `bowlane_equalizer`: orv_equalizer's four middle bands, rms_on and
// soft_knee_on, and the compatibility switch. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kLowGainId = orv_equalizer::kLowGainId,
    kLowFreqId = orv_equalizer::kLowFreqId,
    kMid1GainId = orv_equalizer::kMid1GainId,
    kMid1FreqId = orv_equalizer::kMid1FreqId,
    kMid1QId = orv_equalizer::kMid1QId,
    kMid2GainId = orv_equalizer::kMid2GainId,
    kMid2FreqId = orv_equalizer::kMid2FreqId,
    kMid2QId = orv_equalizer::kMid2QId,
    kHighGainId = orv_equalizer::kHighGainId,
    kHighFreqId = orv_equalizer::kHighFreqId,
    kRmsOnId = orv_equalizer::kRmsOnId,
    kSoftKneeOnId = orv_equalizer::kSoftKneeOnId,
    kBw1CompatId = 1010,
    kOnOffId = kOnOffParameterId,
};

} // namespace bowlane_equalizer

namespace orv_big_eq {

inline constexpr const char* kTypeId = "orv_big_eq";

// The parameter ids of `orv_big_eq`: the main controls, and per band k (0..5) a block of ids from
// 20k + 10 (bandGainId(k) ...). Scripts and stored texts use the numbers.
enum ParameterId : int {
    kMainGainId = 130,
    kFirstMemoryButtonId = 140,  // 140..145, one per slot
    kMainMemId = 150,
};

constexpr int bandGainId(int band) { return 20 * (band + 1) - 10; }
constexpr int bandFreqId(int band) { return 20 * (band + 1) - 9; }
constexpr int bandQId(int band) { return 20 * (band + 1) - 8; }
constexpr int bandOnId(int band) { return 20 * (band + 1) - 6; }
constexpr int bandTypeId(int band) { return 20 * (band + 1) - 4; }
// The band's type buttons: types 1..5 at this id and the four after it.
constexpr int bandFirstTypeButtonId(int band) { return 20 * (band + 1); }

} // namespace orv_big_eq

module_record* create_eq_3band(const char* line);
module_record* create_orv_big_eq(const char* line);
module_record* create_orv_equalizer(const char* line);
module_record* create_bowlane_equalizer(const char* line);
module_record* create_orv_eq_comp(const char* line);
