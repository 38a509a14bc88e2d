#pragma once
// Gain and volume modules: small StandardModule classes that scale audio by a gliding gain.
//
//   MonoGain                   "mono_gain"                     1 in / 1 out
//       out = in · max(0, Gain + modulation); glides of 100 ms.
//   PlainGain                  "plain_gain"                    1 in / 1 out
//       out = in · Gain · 2^modulation (octaves), limited to 0 .. 1.7e38; glides of 10 ms.
//   StereoGainVolumeCC7        "stereo_gain_volume_cc7"        left, right, MIDI in / 2 out
//       While "Active": out = in · (v/127)², v the last value of controller "MidiCC" (7) in the
//       block's MIDI; 1 ms glides. Inactive: pass-through, controllers ignored.
//   BrakkaStereoVolumeModule   "brakka_stereo_volume"          2 in / 2 out
//       out = in · "gain" (0 .. 2, square law), read once per block; the glide runs per sample.
//   StereoVolumeWithSideChain  "stereo_volume_with_side_chain" left, right, side left, side right
//                                                              in / 2 out
//       out = (in + side · SideChainGain) · max(0, Gain + modulation); glides of 10 ms.
//
// "Gain" of MonoGain, PlainGain and StereoVolumeWithSideChain is modulatable: its auto-modulator
// ("Gain_auto_modulator", id 2744) glides with the gain's own ramp length. Ramp lengths are fixed at
// creation from the creation text's sample rate. A negative gain sum gives silence, never an
// inverted signal.
//
// process runs on the audio thread (no allocation, no lock); initParameters on the control thread.

#include "engine/dsp/smooth_var.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"
#include "parameters/smooth_parameter.h"

#include <cstdint>
#include <iosfwd>

// What MonoGain and PlainGain share: one input scaled by the modulatable "Gain" into one output.
// They differ in the glide length and in how gain and modulation make the factor.
class ModulatedMonoGain : public StandardModule {
public:
    enum ParameterId : std::int32_t { kGainId = 1 };
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    ModulatableParameter<DirectSmoothParameter> gain;

protected:
    // "Gain" at rest on 1, gliding over `steps` samples, entered in the parameter list.
    void setUpGain(std::int32_t steps);
    // out = in · factor(gain, modulation), the glides advancing per sample.
    template <typename Factor>
    void scaleByGain(std::uint32_t frames, Factor factor);
};

class MonoGain : public ModulatedMonoGain {
public:
    static constexpr const char* typeId = "mono_gain";

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
};

class PlainGain : public ModulatedMonoGain {
public:
    static constexpr const char* typeId = "plain_gain";

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
};

class StereoGainVolumeCC7 : public StandardModule {
public:
    static constexpr const char* typeId = "stereo_gain_volume_cc7";
    enum ParameterId : std::int32_t { kActiveId = 1, kMidiCcId = 2 };
    static constexpr std::int32_t numInputs = 3;
    static constexpr std::int32_t numOutputs = 2;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Snaps the registered glides, then the volume.
    void reset() override;

    SmoothVar volume;      // (value / 127)² of the controller
    DirectParameter active;
    DirectParameter midiCC;
};

class BrakkaStereoVolumeModule : public StandardModule {
public:
    static constexpr const char* typeId = "brakka_stereo_volume";
    enum ParameterId : std::int32_t { kGainId = 1 };
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 2;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    SmoothParameter_T<SquareDriver> gain;
};

class StereoVolumeWithSideChain : public StandardModule {
public:
    static constexpr const char* typeId = "stereo_volume_with_side_chain";
    enum ParameterId : std::int32_t { kGainId = 1, kSideChainGainId = 2 };
    static constexpr std::int32_t numInputs = 4;
    static constexpr std::int32_t numOutputs = 2;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    ModulatableParameter<DirectSmoothParameter> gain;
    DirectSmoothParameter sideChainGain;
};
