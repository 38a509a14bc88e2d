#pragma once
// The stereo modal resonators "fk_resonator" and "fk_reso_brx": a force signal drives either a bank
// of up to 70 two-pole mode resonators whose ratios and shapes come from a closed-form mode set
// (string, beam, marimba bar, membrane, plate, four manual frequencies; analytic_modes.h), struck at
// an excitation point and heard at two listening points, or a wave-guide tube (closed or open) of
// two 2048-sample delay lines with a radiating far end.
//
// Ports of fk_resonator: input 1 damper (at or below 0.1 damped), 2 force, 3 pitch modulation
// (octaves), 4 excitation x modulation, 5 inharmonicity / excitation y modulation, 6 gate (a rise
// above 0.1 strikes); outputs 1 left, 2 right. fk_reso_brx adds input 7 tube radius, 8 tube opening,
// 9 decay and 10 damping slope modulation, and differs in when a few things are recomputed.
//
// Parameters (events carry panel values 0..127; the text block holds the values themselves): see
// the table in fk_resonator.cpp. Ids 45 (quality), 50..58 (type buttons) and 65535 (on/off) are
// handled by the module itself.

#include "engine/vocabulary.h"

struct module_record;

namespace fk_resonator {

inline constexpr const char* kTypeId = "fk_resonator";

// The parameter ids (of `fk_resonator` and `fk_reso_brx`), named after the parameters (`type`, the
// body's, as kBodyTypeId); the type buttons 50..58 choose the types 0..8 as `type` does. Scripts and
// stored texts use the numbers.
enum ParameterId : int {
    kFrequencyId = 1,
    kInharmonicityId = 2,
    kFrequencyModId = 3,
    kAmpId = 10,
    kAmpFreqId = 11,
    kAmpModId = 12,
    kAmpHpId = 15,
    kDecayId = 20,
    kDecayModId = 21,
    kToneId = 22,
    kDecayMutedId = 23,
    kListLXId = 30,
    kListLYId = 31,
    kListRXId = 32,
    kListRYId = 33,
    kExciXId = 34,
    kExciYId = 35,
    kRatioId = 36,
    kExciXModId = 37,
    kExciYModId = 38,
    kExciErrorId = 39,
    kMonoStereoId = 40,
    kQualityId = 45,
    kFirstTypeButtonId = 50,
    kLastTypeButtonId = 58,
    kBodyTypeId = 60,
    kTubeRadiusId = 71,
    kTubeOpeningId = 72,
    kManualF1Id = 81,
    kManualF2Id = 82,
    kManualF3Id = 83,
    kManualF4Id = 84,
    kInharmOpeningModId = 90,
    kOnOffId = kOnOffParameterId,
};

} // namespace fk_resonator

namespace fk_reso_brx { inline constexpr const char* kTypeId = "fk_reso_brx"; }

// Init line "%f %d %d %63s": sample rate, block size (unused), invert listening points (above 0
// swaps the events of the two listening points), instance name. Null, with the reason in the engine
// message, when the sample rate is missing or not a positive number. Control thread.
module_record* create_fk_resonator(const char* init);
module_record* create_fk_reso_brx(const char* init);
