#pragma once
// MicroDelay ("micro_delay"): a delay of up to 5 ms in whole samples, one audio input and one
// audio output. The delay length is taken at each block start, without interpolation.
//
// Threads: process runs on the audio thread (allocation-free); set-up on the control thread.

#include "engine/standard_module.h"
#include "parameters/parameter_t.h"

#include <cstdint>

class MicroDelay : public StandardModule {
public:
    static constexpr const char* typeId = "micro_delay";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    static constexpr std::int32_t kDelayId = 1;
    static constexpr std::int32_t kRingLength = 4096;  // samples; a power of two

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    // The delay in samples for the present "delay" value: the truncated product of sample rate and
    // seconds, limited to what the ring holds (0..4095).
    std::int32_t delaySamples() const;

    // Parameter 1 "delay", 0 to 0.005 seconds, default 0.002, shown in milliseconds.
    Parameter_T<LinearDriver, ParameterFloatValue> delay;
    float ring[kRingLength] = {};
    std::int32_t readIndex = 0;
    std::int32_t writeIndex = 0;
};
