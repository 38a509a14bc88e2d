#pragma once
// KorvelGain ("korvel_gain"): the smoothed gain of the Korvel resonator device's module set, one
// audio input and one audio output, -15 dB to +15 dB as a linear factor that glides over 10 ms.
//
// Threads: process runs on the audio thread (allocation-free); set-up on the control thread.

#include "engine/standard_module.h"
#include "parameters/smooth_parameter.h"

#include <cstdint>

class KorvelGain : public StandardModule {
public:
    static constexpr const char* typeId = "korvel_gain";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    static constexpr std::int32_t kGainId = 1;
    static constexpr float kMinimumGain = 0.177828f;  // -15 dB
    static constexpr float kMaximumGain = 5.62341f;   // +15 dB

    void initParameters(std::istream& input) override;
    // Output = input times the glide's current factor, the glide stepping after each frame. A factor
    // set beyond the range acts as the range's end, one that is not a number as -15 dB.
    void process(std::uint32_t frames) override;

    // Parameter 1 "gain", exponential, unit UnitGainDecibel; glide of sampleRate / 100 frames.
    SmoothParameter_T<ExponentialDriver> gain;
};
