#pragma once
// BrakkaStereoAmp, "brakka_stereo_amp" (left, right, balance modulation in / left, right out): a
// stereo gain with a balance. For gain G and balance c = pan + modulation the side c points to
// keeps G and the other falls linearly to silence (c = -0.5: left G, right 0.5·G; |c| >= 1: the
// far side silent). Both channel gains glide over 2 ms (sample rate / 500 samples): a live change
// of gain or pan glides, a loaded one jumps; the modulation input is followed in 2 ms segments,
// a new target being taken only when both glides have come to rest.
//
// Parameters: gain (id 1, 0 .. 2 square law, default 1), pan (id 2, -1 .. 1, default 0). Values
// set beyond the range act as the range's end; a balance that is not a number acts as 0.
//
// process runs on the audio thread (no allocation, no lock); notify on the thread of the change.

#include "engine/dsp/linear_ramp.h"
#include "engine/standard_module.h"
#include "parameters/parameter_t.h"

#include <cstdint>
#include <iosfwd>

class BrakkaStereoAmp : public StandardModule {
public:
    static constexpr const char* typeId = "brakka_stereo_amp";
    // The parameter ids, named after the parameters. Scripts and stored texts use the numbers.
    enum ParameterId : std::int32_t { kGainId = 1, kPanId = 2 };
    static constexpr std::int32_t numInputs = 3;
    static constexpr std::int32_t numOutputs = 2;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // Both channel gains on their targets.
    void reset() override;

    Parameter_T<SquareDriver, ParameterFloatValue> gain;
    Parameter_T<LinearDriver, ParameterFloatValue> pan;
    LinearRamp left;
    LinearRamp right;
    float lastModulation = 0.0f;

private:
    float effectiveGain() const;
    float effectivePan() const;
    void aim(float g, float balance);
};
