#pragma once
// BrakkaNoiseSource ("brakka_noise_source", 4 in / 1 out): the noise voice of an instrument
// engine. White noise, uniform in -1 .. 1 from the engine's 15-bit generator, goes through one of
// four filter responses, is shaped by an attack-decay-sustain-release envelope that the gate opens
// and closes, scaled by a smoothed volume and added to an audio input.
//
// Inputs: 1 gate (on above 0.5); 2 cutoff modulation (octaves per unit, times "filter_freq_mod");
// 3 volume modulation (octaves per unit, times "volume_mod"); 4 audio added to the noise, and
// passed through alone while the module is "Off". Output: noise voice plus input 4.
//
// Filter types: 0 low-pass, 1 high-pass, 2 band-pass at "filter_freq" with "filter_Q"; 3 a
// low-pass and a high-pass "filter_width" octaves apart around "filter_freq" (both held to
// 50 .. 18000 Hz, Q 0.707). The cutoff follows input 2 and the envelope
// ("filter_env_to_freq_mod", octaves per unit of envelope), evaluated about every 10 ms
// (rate / 100 + 1 frames) and only once some modulation is set; each evaluation sets the filters
// at once, clearing their memory.
//
// process and reset run on the audio thread (no allocation, no lock); initParameters on the control
// thread; notify on the thread of the change (real-time safe).

#include "engine/dsp/ramped_biquad.h"
#include "engine/dsp/segment_envelope.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

#include <cstdint>
#include <iosfwd>

class BrakkaNoiseSource : public StandardModule {
public:
    static constexpr const char* typeId = "brakka_noise_source";
    static constexpr std::int32_t numInputs = 4;
    static constexpr std::int32_t numOutputs = 1;

    enum Id : std::int32_t {
        kVolumeId = 1,
        kVolumeModId = 2,
        kFilterTypeId = 4,
        kFilterFreqId = 5,
        kFilterFreqModId = 6,
        kFilterEnvToFreqModId = 7,
        kFilterQId = 8,
        kFilterWidthId = 9,
        kAttackId = 10,
        kDecayId = 11,
        kSustainId = 12,
        kReleaseId = 13,
        kOnOffId = kOnOffParameterId,
    };
    enum FilterType : std::int32_t { kLowpass, kHighpass, kBandpass, kLowAndHighPass };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // Envelope idle, both filters on their coefficients with cleared memory, then the glides snap.
    void reset() override;

    // Sets both filters for the present cutoff factor, at once (memory cleared).
    void setFilters();

    EnumParameter onOff;
    SmoothParameter_T<ExponentialDriver> volume;
    Parameter_T<LinearDriver, ParameterFloatValue> volumeMod;
    EnumParameter filterType;
    Parameter_T<ExponentialDriver, ParameterFloatValue> filterFreq;
    Parameter_T<LinearDriver, ParameterFloatValue> filterFreqMod;
    ModulationMatrixParameter<10> filterEnvToFreqMod;
    Parameter_T<ExponentialDriver, ParameterFloatValue> filterQ;
    Parameter_T<LinearDriver, ParameterFloatValue> filterWidth;
    Parameter_T<ExponentialDriver, ParameterFloatValue> attackTime;
    Parameter_T<ExponentialDriver, ParameterFloatValue> decayTime;
    Parameter_T<SquareDriver, ParameterFloatValue> sustainAmp;
    Parameter_T<ExponentialDriver, ParameterFloatValue> releaseTime;

    SegmentEnvelope envelope;
    RampedBiquad filter1;
    RampedBiquad filter2;  // the high-pass of type 3
    float cutoffFactor = 1.0f;
    std::int32_t cutoffCountdown = 0;
    std::int32_t cutoffCountdownReload = 0;

private:
    void resetSignal();
};
