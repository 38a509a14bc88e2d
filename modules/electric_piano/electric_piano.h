#pragma once
// electric_piano: one voice of the electric piano. A hammer strikes a tuned tine a short,
// pitch-dependent delay after the key goes down; the tine and its tone bar ring as four resonant
// modes (tone bar, tine, tine overtone and a fixed noise resonance); a felt damper thumps at key
// down and key up (not while the sustain pedal is held); an electromagnetic pickup turns the
// motion into the output, through one of two models with a crossfade when the model changes.
//
// Init line "%f %d %63s": sample rate (Hz, the module's only rate), an unused integer, instance
// name. Inlets: 1 gate (key down above 0.1), 2 pitch in octaves (0 = 261.6256 Hz), 3 velocity
// level (v = (x + 1)/2), 4 and 5 unread. Outlets: 1 the voice's audio, 2 a copy of inlet 1.
// Parameters: 26 DirectParameter objects in the default parameter text ("fork_tone_amp_param",
// "pick_up_model_param", ...); see the table in the source.
//
// All arithmetic on the audio path is single precision and allocation-free.

struct module_record;

namespace electric_piano {

inline constexpr const char* kTypeId = "electric_piano";

// The parameter ids, named after the parameters ("fork_release_time_param" is kForkReleaseTimeId).
// Scripts and stored texts use the numbers.
enum ParameterId : int {
    kForkReleaseTimeId = 1,
    kForkToneDampingId = 2,
    kForkToneAmpId = 3,
    kForkTineDampingId = 4,
    kForkTineAmpModId = 5,
    kForkTineAmpId = 6,
    kForkTineBalanceId = 7,
    kForkNoisePitchId = 8,
    kForkNoiseDampingId = 9,
    kForkNoiseDampFreqId = 10,
    kForkNoiseAmpId = 11,
    kPickUpSymmetryId = 12,
    kPickUpDistanceId = 13,
    kPickUpAmpInId = 14,
    kPickUpAmpOutId = 15,
    kPickUpAmpOutKbdId = 16,
    kPickUpModelId = 17,
    kMalletStiffnessKeyId = 18,
    kMalletStiffnessVelId = 19,
    kMalletForceId = 20,
    kMalletForceKeyId = 21,
    kMalletForceVelId = 22,
    kMalletStiffnessId = 23,
    kNoiseDamperStrengthId = 24,
    kNoiseDamperBalanceId = 25,
    kNoiseDamperStiffnessId = 26,
};

} // namespace electric_piano

// The factory: null when the line has no positive sample rate or memory is exhausted. Control
// thread.
module_record* create_electric_piano(const char* init);

// The reset callback: silences the voice (hammer, damper, resonator outputs, pickup state) while
// keeping resonator coefficients, latched pickup values and the MIDI attachment. Audio or control
// thread; real-time safe.
void electricPianoReset(module_record* record);
