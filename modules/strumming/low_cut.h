#pragma once
// Two small utilities of the guitar-strum engine.
//
// Pluckett2LowCut ("pluckett2_low_cut", 1 in / 1 out): an eighth-order high-pass, four identical
// RBJ high-pass sections (Q 0.82) in cascade. "low_cut" is the cut-off in Hz (2^-24 .. 1.7e38,
// default 16); it is designed when registered, glides over 30 samples on live changes and applies
// at once, restarting the filter from silence, when loaded. Reset keeps the filter memory.
//
// PluckettSlowRms ("pluckett_slow_rms", 1 in, no output): a one-pole follower of the rectified
// input with a 0.05 Hz corner (time constant about 3.2 s) and the largest level it reached since
// the last reset, which only grows between resets.
//
// process and reset run on the audio thread (no allocation, no lock); initParameters on the control
// thread; notify on the thread of the change.

#include "engine/dsp/ramped_biquad.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"

#include <cstdint>
#include <iosfwd>

class Pluckett2LowCut : public StandardModule {
public:
    static constexpr const char* typeId = "pluckett2_low_cut";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;
    static constexpr std::int32_t kSections = 4;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;

    DirectParameter lowCut;
    RampedBiquad sections[kSections];

private:
    void design(bool immediate);
};

class PluckettSlowRms : public StandardModule {
public:
    static constexpr const char* typeId = "pluckett_slow_rms";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 0;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void reset() override;

    // The largest smoothed level since the last reset.
    float peakLevel() const { return peak; }

    float peak = 0.0f;
    float w = 0.0f;         // 2π·0.05 / R
    float wMinus1 = 0.0f;   // w - 1
    float level = 0.0f;
};
