#pragma once
// The pair of struck resonators "orv_resonator": resonators a and b, each a bank of up to 71 two-pole
// mode filters over a closed-form mode set (string, beam, marimba bar, circular or rectangular
// membrane, plate, four manual ratios) or a wave-guide tube (closed or open), driven by one
// high-passed excitation. The topology plays a alone, b alone, both in parallel, or b coupled to a
// at a common point where they exchange force and velocity.
//
// Ports: input 1 gate (a rise above 0.1 strikes, a fall releases), 2 excitation, 3 control of a
// (pitch offset, decay and position tracking), 4 audio-rate pitch modulation of a, 5 position
// modulation of a, 6 control of b (and of the impedance ratio), 8 position modulation of b; inputs
// 7, 9 and 10 are not read. Outputs 1 and 2 carry the same signal.
//
// Parameters are registered objects written and read by the engine's default text routines;
// events change them smoothly (ramps of 4000 samples), text loads at once. The topology (300) and
// the two types (60, 260) hold the id of a button of their group: 310-313, 50-58, 250-258.

#include <span>

struct module_record;

namespace orv_resonator {

inline constexpr const char* kTypeId = "orv_resonator";

// The parameter ids, named after the parameters: resonator a's end in _a, b's in _b. The type
// buttons 50..58 (a) and 250..258 (b) and the topology buttons 310..313 choose as `type_a`,
// `type_b` and `topologie` do. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kFrequencyAId = 1,
    kFrequencyModAId = 3,
    kImpedanceAId = 10,
    kImpFreqAId = 11,
    kImpModAId = 12,
    kDecayAId = 20,
    kDecay0DampedAId = 23,
    kDecay0ModAId = 21,
    kToneAId = 22,
    kExciXAId = 34,
    kExciErrorAId = 40,
    kExciModVAId = 37,
    kExciModKAId = 38,
    kRatioAId = 36,
    kTypeAId = 60,
    kQualityAId = 45,
    kManualF1AId = 81,
    kManualF2AId = 82,
    kManualF3AId = 83,
    kManualF4AId = 84,
    kLowCutModeAId = 320,
    kLowCutSlopeAId = 321,
    kFrequencyBId = 201,
    kFrequencyModBId = 203,
    kImpedanceBId = 210,
    kImpFreqBId = 211,
    kImpModBId = 212,
    kDecayBId = 220,
    kDecay0DampedBId = 223,
    kDecay0ModBId = 221,
    kToneBId = 222,
    kExciXBId = 234,
    kExciErrorBId = 239,
    kExciModVBId = 237,
    kExciModKBId = 238,
    kRatioBId = 236,
    kTypeBId = 260,
    kQualityBId = 245,
    kManualF1BId = 281,
    kManualF2BId = 282,
    kManualF3BId = 283,
    kManualF4BId = 284,
    kLowCutModeBId = 322,
    kLowCutSlopeBId = 323,
    kFirstTypeButtonAId = 50,
    kLastTypeButtonAId = 58,
    kFirstTypeButtonBId = 250,
    kLastTypeButtonBId = 258,
    kTopologieId = 300,
    kTopologyAId = 310,
    kTopologyBId = 311,
    kParallelId = 312,
    kCoupledId = 313,
};

} // namespace orv_resonator

// Init line "%f %d %63s": sample rate, block size (unused), instance name. Null, with the reason in
// the engine message, when the sample rate is missing or not a positive number. Control thread.
module_record* create_orv_resonator(const char* init);

// The circular membrane's modes: the ordered zeros of the Bessel functions over the first one, and
// each mode sampled across a diameter on W = n + 21 points. Writes n ratios (and up to
// (floor(sqrt(n)) + 3)² candidates) and n·W shape values; answers the modes built, 0 when the
// storage is too small. Any thread; no allocation.
int orv_resonator_circular_membrane_modes(std::span<double> ratio, std::span<double> shape, int n, int& grid_width);
