#pragma once
// KorvelFilter, "korvel_filter" (1 in / 1 out): the resonator effects' band filter. A low-pass and
// a high-pass RampedBiquad (Q 0.707) in series pass `bandwidth` octaves centred geometrically on
// `mid_freq` (each edge held to 50 .. 18000 Hz); `on_off` crossfades between filtered and dry
// signal over 10 ms when switched live, and jumps when loaded. While off the filters stand still
// and the input is copied.
//
// Parameters: on_off (id 65535, 0/1, default 1), mid_freq (id 1, 50 .. 18000 Hz exponential,
// default 1000), bandwidth (id 2, 0.5 .. 9 octaves, default 1). A live change of mid_freq or
// bandwidth glides the coefficients over 30 samples; a loaded one jumps and clears the filters.
//
// process runs on the audio thread (no allocation, no lock); notify on the thread of the change.

#include "engine/dsp/linear_ramp.h"
#include "engine/dsp/ramped_biquad.h"
#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "parameters/parameter_t.h"

#include <cstdint>
#include <iosfwd>

class KorvelFilter : public StandardModule {
public:
    static constexpr const char* typeId = "korvel_filter";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;
    static constexpr std::int32_t kOnOffId = kOnOffParameterId;
    static constexpr std::int32_t kMidFreqId = 1;
    static constexpr std::int32_t kBandwidthId = 2;
    static constexpr float kLowestEdge = 50.0f;
    static constexpr float kHighestEdge = 18000.0f;
    static constexpr float kQ = 0.707f;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;

    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    Parameter_T<ExponentialDriver, ParameterFloatValue> midFreq;
    Parameter_T<LinearDriver, ParameterFloatValue> bandwidth;
    RampedBiquad lowPass;
    RampedBiquad highPass;
    LinearRamp crossfade;  // weight of the filtered signal
    bool on = true;
    bool transition = false;

private:
    void setEdges(bool immediate);
};
