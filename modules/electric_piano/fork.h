#pragma once
// fork: the tine and tone bar of the electric piano alone: the four resonators of electric_piano
// (tone bar, tine, tine overtone, noise resonance) driven by the change of a force signal that
// another module delivers, damped by a gate and tuned by a pitch input. Its output (the sum of the
// resonators) is meant for a pickup module.
//
// Init line "%f %d %63s": sample rate (Hz), an unused integer, instance name. Inlets: 1 damper
// (gate, key down above 0.1 compared in double precision), 2 force, 3 pitch in octaves (0 =
// 261.6256 Hz). Outlet 1: the resonators' sum.
//
// The older parameter scheme: parameter events carry MIDI values 0..127 that the module maps to
// its own units (ids 1, 3, 11, 13, 14, 17, 20, 21, 23, 24, 37, 40; id 0 carries a new sample
// rate); the parameter text block holds the values themselves under fixed labels.

struct module_record;

// The namespace of `fork`'s ids is named apart from the POSIX fork().
namespace tine_fork {

inline constexpr const char* kTypeId = "fork";

// The parameter ids of `fork`, named after the parameters' text names ("release_time" is
// kReleaseTimeId); id 0 carries a new sample rate. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kSampleRateId = 0,
    kAmplitudeToneId = 1,
    kDampingToneId = 3,
    kAmplitudeTineId = 11,
    kDampingTineId = 13,
    kDampFreqTineId = 14,
    kTineBalanceId = 17,
    kNoisePitchId = 20,
    kAmplitudeNoiseId = 21,
    kDampingNoiseId = 23,
    kDampFreqNoiseId = 24,
    kReleaseTimeId = 37,
    kOldNewId = 40,
};

} // namespace tine_fork

// The factory: null when the line has no positive sample rate or memory is exhausted. Control
// thread.
module_record* create_fork(const char* init);
