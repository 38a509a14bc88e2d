#pragma once
// The mixers of the mallet-and-resonator instruments: small StandardModule classes that add gliding,
// modulatable gains of a mallet and a noise path to a resonator signal.
//
//   orv::brightmere_3::ResonatorMixer   "brightmere_3_resonator_mixer"   3 in / 1 out
//       out = in1 + MalletGain·2^m·in2 + NoiseGain·2^m·in3 (each m its gain's modulation, octaves).
//   brightmere::PostPolyphonyMixer      "brightmere_post_polyphony_mixer"     4 in / 2 out
//   velorix::MalletPostPolyphonyMixer   "velorix_mallet_post_polyphony_mixer" 4 in / 2 out
//       One design under two type ids. Inputs: resonator left, right, mallet, noise (mono).
//       out = resonator·ResonatorGain + noise·clamp(NoiseGain + m, 0, 1) + mallet·MalletGain·2^m,
//       mallet and noise going to both channels alike.
//
// Every gain and modulation glides over 10 ms (the integer part of sample rate · 0.01 samples);
// the first sample after a change still uses the old value. A gain factor after its modulation is
// held to 0 .. 1.7e38, so an extreme or missing modulation never turns the output into NaN.
//
// process runs on the audio thread (no allocation, no lock); initParameters on the control thread.

#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "parameters/direct_smooth_parameter.h"

#include <cstdint>
#include <iosfwd>

namespace orv::brightmere_3 {

class ResonatorMixer : public StandardModule {
public:
    static constexpr const char* typeId = "brightmere_3_resonator_mixer";
    // The parameter ids, named after the parameters; their auto-modulators are these plus
    // kAutoModulatorIdOffset. Scripts and stored texts use the numbers.
    enum ParameterId : std::int32_t { kMalletGainId = 0, kNoiseGainId = 1 };
    static constexpr std::int32_t numInputs = 3;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    ModulatableParameter<DirectSmoothParameter> malletGain;
    ModulatableParameter<DirectSmoothParameter> noiseGain;
};

} // namespace orv::brightmere_3

// The shared body of the two post-polyphony mixers.
class PostPolyphonyMixerBase : public StandardModule {
public:
    // The parameter ids, named after the parameters; the auto-modulators of the two modulatable
    // gains are these plus kAutoModulatorIdOffset. Scripts and stored texts use the numbers.
    enum ParameterId : std::int32_t { kResonatorGainId = 1, kMalletGainId = 2, kNoiseGainId = 3 };
    static constexpr std::int32_t numInputs = 4;
    static constexpr std::int32_t numOutputs = 2;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    DirectSmoothParameter resonatorGain;                     // default 1
    ModulatableParameter<DirectSmoothParameter> malletGain;  // default 0; modulation in octaves
    ModulatableParameter<DirectSmoothParameter> noiseGain;   // default 0; modulation added
};

namespace brightmere {

class PostPolyphonyMixer : public PostPolyphonyMixerBase {
public:
    static constexpr const char* typeId = "brightmere_post_polyphony_mixer";
};

} // namespace brightmere

namespace velorix {

class MalletPostPolyphonyMixer : public PostPolyphonyMixerBase {
public:
    static constexpr const char* typeId = "velorix_mallet_post_polyphony_mixer";
};

} // namespace velorix
