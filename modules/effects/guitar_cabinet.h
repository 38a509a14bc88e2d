#pragma once
// GuitarCabinetModule ("guitar_cabinet", 1 in / 2 out): a one-speaker guitar cabinet. The mono
// input loses half of a 2 ms delayed, 600 Hz low-passed copy of itself (open-back cancellation),
// then a high-pass pair (75.5 Hz first order, 151 Hz second order) removes the low end and four
// identical 4300 Hz low-pass sections the top. "AirMix" (0 .. 1, constant-power, gliding over
// 1 ms) adds four early reflections at 7, 8, 9 and 10 ms, weighted differently on the two outputs,
// which turns the mono signal into a two-channel one. All coefficients and delays are fixed by the
// sample rate at creation. While "OnOff" is "Off" both outputs copy the input and nothing advances.
//
// process and reset run on the audio thread (no allocation, no lock); initParameters on the control
// thread.

#include "engine/dsp/negated_ring.h"
#include "engine/dsp/ramped_biquad.h"
#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "parameters/constant_power_mix_parameter.h"
#include "parameters/enum_parameter.h"

#include <cstdint>
#include <iosfwd>

class GuitarCabinetModule : public StandardModule {
public:
    static constexpr const char* typeId = "guitar_cabinet";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 2;
    static constexpr std::int32_t kRingLength = 4096;  // a power of two: indices wrap with a mask
    static constexpr std::int32_t kReflections = 4;

    enum Id : std::int32_t { kAirMixId = 1, kOnOffId = kOnOffParameterId };

    // Sections and delays for the sample rate, then the two parameters.
    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Sections on their coefficients with cleared memory and the ring cleared; the ring positions
    // and the air mix glides stay as they are.
    void reset() override;

    EnumParameter onOff;
    ConstantPowerMixParameter airMix;
    RampedBiquad lowPass1;          // L1: first order, 600 Hz, on the delayed copy
    dsp::NegatedRing<kRingLength> ring;  // the negated input, read D2 samples behind the write position
    float ringRate = 44100.0f;
    RampedBiquad highPass2;         // H2: second order, 151 Hz
    RampedBiquad highPass1;         // H1: first order, 75.5 Hz
    RampedBiquad lowPass4[4];       // L4a .. L4d: second order, 4300 Hz, identical
    std::int32_t reflectionTaps[kReflections] = {};  // t7 .. t10
};
