#pragma once
// The reference modes of the tine models: each resonator of electric_piano and fork takes its
// frequency at middle C and its initial decay from a one-mode string (tension 100, linear density
// 0.01, damping 10, no stiffness) whose length sets the frequency. Control thread (construction).

#include "engine/record_module.h"

namespace tine_modes {

// String lengths of the three references.
constexpr float kToneLength = 0.1911169f;   // ≈ 1643.807 rad/s, 261.6 Hz
constexpr float kTineLength = 0.0269266f;   // ≈ 11667.25 rad/s
constexpr float kNoiseLength = 0.13612479f; // ≈ 2307.877 rad/s

struct Reference {
    double omega;  // sqrt(k/m), rad/s
    double decay;  // 2c/m, per second (40 for these strings)
};

// The modal projections of the one-mode set: false when the set cannot be built.
bool oneModeReference(float length, Reference& reference);

// The three references of one tine voice, from kToneLength, kTineLength and kNoiseLength.
struct VoiceReferences {
    Reference tone;
    Reference tine;
    Reference noise;
};

// False when one of the sets cannot be built; the references are then not all filled.
bool voiceReferences(VoiceReferences& references);

// The start of a tine voice constructor (electric_piano, fork): its init line "%f %d %63s"
// (sample rate, an unused integer, instance name) and the three references. False when the line
// has no positive, finite sample rate (every coefficient divides by it) or a reference cannot be
// built.
bool readVoiceInit(const char* init, module_init_line& line, VoiceReferences& references);

} // namespace tine_modes
