#pragma once
// Mixers of the class-based family.
//
//   MixerWithGain2 / 3 / 4    "mixer_with_gain_2" / "_3" / "_4"   2, 3, 4 in / 1 out
//       out = Σ in_k · Gain_k; gains (ids 1 ..) glide over 10 ms. The gains of the 3- and 4-input
//       mixers are modulatable: Gain_k + modulation, held to 0 .. 1.7e38.
//   ResMixerModule            "res_mixer"                 two stereo pairs, volume in octaves / 2 out
//       out = (pair 1 + pair 2) · 2^volume.
//   StereoMixWithGain         "stereo_mix_with_gain"      pair A, pair B / 2 out
//       A crossfade from A ("Mix" -1) to B ("Mix" 1) with weights ((1 ∓ m) / 2)^"MixExponent", a
//       centre boost of about "MiddleDBCompensation" dB and an overall "Gain" whose modulation acts in
//       octaves. Weights glide over 50 ms; the first block after creation or reset starts on them.
//   StereoMixerWithGain2      "stereo_mixer_with_gain_2"  two stereo sources / 2 out
//       Gain and constant-power pan per source, a master gain; pans 0 give each output
//       0.7071 · (sum of its inputs). Every value glides over 10 ms.
//   MalletPostPolyphonyMixer  "mallet_post_polyphony_mixer"  resonator pair, mallet, noise / 2 out
//       out = resonator · ResonatorGain + mallet · MalletGain · 2^m + noise · NoiseGain · 2^m, the
//       mono mallet and noise on both sides; glides of 10 ms.
//
// Glide lengths are fixed at creation from the creation text's sample rate. Values that are not
// numbers or beyond the ranges are held to them, so the output stays finite for finite inputs.
//
// process runs on the audio thread (no allocation, no lock); initParameters on the control thread.

#include "engine/dsp/smooth_var.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"

#include <cstdint>
#include <iosfwd>
#include <type_traits>

// The mono mixers: N inputs, one gain each; Modulatable gives every gain an auto-modulator.
template <int N, bool Modulatable>
class MixerWithGain : public StandardModule {
public:
    static constexpr std::int32_t numInputs = N;
    static constexpr std::int32_t numOutputs = 1;
    using Gain = std::conditional_t<Modulatable, ModulatableParameter<DirectSmoothParameter>, DirectSmoothParameter>;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    Gain gains[N];  // "Gain1" .. , ids 1 ..

private:
    float gainFactor(int k) const;
};

class MixerWithGain2 : public MixerWithGain<2, false> {
public:
    static constexpr const char* typeId = "mixer_with_gain_2";
};

class MixerWithGain3 : public MixerWithGain<3, true> {
public:
    static constexpr const char* typeId = "mixer_with_gain_3";
};

class MixerWithGain4 : public MixerWithGain<4, true> {
public:
    static constexpr const char* typeId = "mixer_with_gain_4";
};

class ResMixerModule : public StandardModule {
public:
    static constexpr const char* typeId = "res_mixer";
    static constexpr std::int32_t numInputs = 5;
    static constexpr std::int32_t numOutputs = 2;

    void process(std::uint32_t frames) override;
};

class StereoMixWithGain : public StandardModule {
public:
    static constexpr const char* typeId = "stereo_mix_with_gain";
    static constexpr std::int32_t numInputs = 4;
    static constexpr std::int32_t numOutputs = 2;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // The next block starts on its weights without a glide.
    void reset() override;

    ModulatableParameter<DirectParameter> mix;       // id 0, -1 .. 1
    DirectParameter mixExponent;                     // id 1
    DirectParameter middleCompensation;              // id 2, dB
    ModulatableParameter<DirectParameter> gain;      // id 3; modulation in octaves
    SmoothVar weightA;
    SmoothVar weightB;
    bool jump = true;
};

class StereoMixerWithGain2 : public StandardModule {
public:
    static constexpr const char* typeId = "stereo_mixer_with_gain_2";
    static constexpr std::int32_t numInputs = 4;
    static constexpr std::int32_t numOutputs = 2;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    DirectSmoothParameter gain1;   // id 1
    DirectSmoothParameter gain2;   // id 2
    DirectSmoothParameter pan1;    // id 3, -1 .. 1
    DirectSmoothParameter pan2;    // id 4
    DirectSmoothParameter master;  // id 5
};

class MalletPostPolyphonyMixer : public StandardModule {
public:
    static constexpr const char* typeId = "mallet_post_polyphony_mixer";
    static constexpr std::int32_t numInputs = 4;
    static constexpr std::int32_t numOutputs = 2;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    DirectSmoothParameter resonatorGain;                     // id 1, default 1
    ModulatableParameter<DirectSmoothParameter> malletGain;  // id 2, default 0
    ModulatableParameter<DirectSmoothParameter> noiseGain;   // id 3, default 0
};
