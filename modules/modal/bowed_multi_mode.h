#pragma once
// The bowed modal module (type "bowed_multi_mode"): the bank of modal resonators of multi_mode,
// driven by a friction force computed every sample from the bow velocity, the bow force and the
// body's own velocity at the bow point. The friction law is a smooth curve of the relative
// velocity dv, peaking at dv = ±0.04, plus a noise term with the sign of dv. The friction and the
// body's velocity are solved together at each sample (the body answers a force at once through
// its modes' input gains), not from the body's velocity a sample before.
//
// Normally made by a bowed body type (bowed_beam, bowed_marimba, bowed_membrane, bowed_plate,
// bowed_string; modal_bodies.h). There is no gate, no release damping, no high-pass and no tick
// processing.
//
// Ports: input 1 bow velocity, input 2 bow force (pressure), input 3 pitch control; output 1.
// Parameters (events carry panel values 0..127; the text block holds the values themselves):
// 1 "amplitude", 3 "damping", 4 "damp_freq", 6 "modulation", 7 "force", 8 "velocity", 9 "noise",
// 10 "amp_freq", 32 "freq_dev".

struct module_record;

namespace bowed_multi_mode {

inline constexpr const char* kTypeId = "bowed_multi_mode";

// The parameter ids, named after the keys of the saved text. Scripts and stored texts use the
// numbers.
enum ParameterId : int {
    kAmplitudeId = 1,
    kDampingId = 3,
    kDampFreqId = 4,
    kModulationId = 6,
    kForceId = 7,
    kVelocityId = 8,
    kNoiseId = 9,
    kAmpFreqId = 10,
    kFreqDevId = 32,
};

} // namespace bowed_multi_mode

// Init line as create_multi_mode's; the excitation point is the bow point. The type name is
// "bowed_multi_mode". Control thread.
module_record* create_bowed_multi_mode(const char* init);

// The friction force for relative velocity dv, bow pressure w and a draw r of the 15-bit
// generator (0..32767): (r·w·noise/32767 + 0.08·force·w / (dv² + 0.0016))·dv. Any thread.
float bowed_friction(float dv, float w, float r, float force, float noise);
