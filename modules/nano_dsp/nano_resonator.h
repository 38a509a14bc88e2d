#pragma once
// NanoResonator: the sound-making block of the nano-DSP object, a bank of up to 71 two-pole
// resonators, one per vibration mode of an idealised body (kType: 0 string, 1 beam, 2 marimba bar,
// 3 circular membrane, 4 rectangular membrane, 5 plate), driven by a force signal.
//
// Mode i of frequency ratio V sounds at 261.62 Hz × 2^kPitch × V (stretched by kInharmonicity),
// falls by 60 dB in about kDecay0 × nanoFastPow(2^kPitch × V, kGamma) seconds, is excited by its
// shape at the strike position kExciX (and 0.9 kExciX across a surface), its gain tilted by
// (V, or 0.05 V when kImpFreq ≥ 0) ^ kImpFreq, and attenuated by (V / h)² when its ratio lies below
// h = kLowCutMode + 1. kQuality modes sound. Coefficients are computed once per call and
// interpolated across it; kReset at 0.5 or above holds the modes cleared.
//
// init on the thread that builds the processor (the first one fills the program-wide mode tables);
// process on the audio thread (no allocation, no lock).

#include "modules/nano_dsp/nano_blocks.h"
#include "modules/nano_dsp/nano_mode_tables.h"

#include <cstdint>

namespace nano {

struct NanoResonator {
    enum Control {
        kPitch,
        kDecay0,
        kGamma,
        kImpFreq,
        kExciX,
        kQuality,
        kLowCutMode,
        kType,
        kInharmonicity,
        kReset,
        kControlCount
    };
    static constexpr std::int32_t kModes = kNanoModes;
    // 2π × 261.62 Hz: the angular base frequency at kPitch 0.
    static constexpr float kBaseAngle = 1643.807f;
    // Scale of the mode amplitudes read from the shapes.
    static constexpr float kAmplitudeScale = 3000.0f;

    NanoControl controls[kControlCount];
    float sampleRate = 44100.0f;
    NanoModeTable table;
    float amplitude[kModes] = {};
    float c1[kModes] = {};
    float c2[kModes] = {};
    float c3[kModes] = {};
    float c4[kModes] = {};
    float s1[kModes] = {};
    float s2[kModes] = {};
    float c5[kModes] = {};
    bool pitchInitialised = false;
    float previousPitch = 0.0f;

    void init(float rate);
    void selectModeTables(std::int32_t type, std::int32_t modeCount);
    // Amplitude of each of the first m modes at position a (b across a surface), scaled.
    void computeModeAmplitudes(float a, float b, float scale, std::int32_t m, float lowCut);
    void process(const float* force, float* out, std::uint32_t n);
    void clearState();
    // Snaps the ten controls and clears the modes.
    void resetInner();
};

} // namespace nano
