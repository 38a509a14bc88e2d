#pragma once
// DistWaveshaperWithToneModule ("dist_waveshaper_with_tone", 1 in / 1 out): the distortion of
// DistWaveshaperModule followed by a one-knob tilt and a dry/wet mix. "tone" (0.316228 .. 3.16228,
// times 2^modulation in octaves) above 1 thins the lows with a first-order low shelf (1/tone at
// DC), below 1 darkens the highs with a first-order high shelf (tone at half the sample rate), at
// exactly 1 leaves the signal alone. Only the shelf in use advances; the other keeps its state.
// "mix" (0 .. 1, gliding over 10 ms, plus its modulation, held to 0 .. 1) blends the shaped signal
// with the dry input. While the base's "on_off" is "Off" tone and mix still act on the copied input.
//
// Tone events glide the shelf coefficients over 30 samples; loads and registration jump and clear
// both shelves. A tone modulation that is not a number counts as 0, and the tilt is held to
// 1e-4 .. 1e4 so that no coefficient becomes infinite.
//
// Threads: initParameters on the control thread; process, notify and reset on the audio thread,
// without allocation or locks.

#include "modules/strumming/dist_waveshaper.h"

#include <cstdint>
#include <iosfwd>

class DistWaveshaperWithToneModule : public DistWaveshaperModule {
public:
    static constexpr const char* typeId = "dist_waveshaper_with_tone";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    enum ToneId : std::int32_t { kToneId = 100, kMixId = 101 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;

    // The tilt for the present tone and its modulation.
    float tilt() const;

    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> tone;
    ModulatableParameter<SmoothParameter_T<LinearDriver>> mix;
    RampedBiquad lowShelf;   // first order, used while the tilt is above 1
    RampedBiquad highShelf;  // first order, used while the tilt is below 1
};
