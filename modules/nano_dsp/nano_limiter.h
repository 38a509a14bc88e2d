#pragma once
// The output stage of the nano-DSP object: a linked stereo peak limiter with one sample of
// look-ahead, separate attack and release smoothing of its gain-reduction envelope (one-pole
// low-passes in bilinear form whose corners are 0.045 / attack and 0.216 / release Hz), and a hard
// clip at full scale behind it. `limiterActive` and `clip` describe the last block only.
//
// init/reset on the control thread; process on the audio thread (no allocation, no lock).

#include "modules/nano_dsp/nano_blocks.h"

namespace nano {

struct NanoLimiter {
    const float* input1 = nullptr;
    const float* input2 = nullptr;
    float output1[kBlockCapacity] = {};
    float output2[kBlockCapacity] = {};
    NanoControl threshold;  // "kThreshold", 0 .. 1, linear peak level
    NanoControl attack;     // "kAttack", seconds
    NanoControl release;    // "kRelease", seconds
    NanoOutputValue limiterActive;
    NanoOutputValue clip;
    float sampleRate = 44100.0f;

    struct Coefficients {
        float c = 0.0f, a = 0.0f, g = 0.0f;
    };
    Coefficients attackSet;
    Coefficients releaseSet;
    float s = 0.0f;      // smoothing filter state
    float aPrev = 0.0f;  // the pole in use at the last sample
    float envelope = 1.0f;
    float delayed1 = 0.0f;
    float delayed2 = 0.0f;

    void init(float rate);
    void reset();
    void process(std::uint32_t n);
    void computeAttack();
    void computeRelease();
};

} // namespace nano
