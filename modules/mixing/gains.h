#pragma once
// Gain modules of the class-based family.
//
//   StereoGain          "stereo_gain"           2 in / 2 out
//       out = in · max(0, Gain + modulation); "Gain" (id 1) and its modulation glide over 100 ms.
//   MonoGainVolumeCC7   "mono_gain_volume_cc7"  audio in, MIDI in / 1 out
//       While "Active" is not 0: out = in · (v / 127)², v the value of the block's last controller
//       "MidiCC" (any channel), gliding over 1 ms; starts at volume 1. "Active" 0: out = in.
//   ScalerModule        "scaler_module"         1 in / 1 out
//       out = (in + offset) · factor, both numbers from the creation text (0 when missing).
//   Res2InputModModule  "res_2_input_mod"       audio in, gain in octaves / 1 out
//       out = in · 2^control, the power recomputed only where the control changes.
//
// Glide lengths are fixed at creation from the creation text's sample rate. A gain that is not a
// number, or beyond 1.7e38, is held to 0 .. 1.7e38, so the output stays finite.
//
// process runs on the audio thread (no allocation, no lock); initParameters on the control thread.

#include "engine/dsp/smooth_var.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"

#include <cstdint>
#include <iosfwd>

class StereoGain : public StandardModule {
public:
    static constexpr const char* typeId = "stereo_gain";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 2;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    ModulatableParameter<DirectSmoothParameter> gain;
};

class MonoGainVolumeCC7 : public StandardModule {
public:
    static constexpr const char* typeId = "mono_gain_volume_cc7";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Snaps the registered glides (none), then the volume.
    void reset() override;

    SmoothVar volume;
    DirectParameter active;  // id 1, 0 .. 1, default 0
    DirectParameter midiCC;  // id 2, 0 .. 127, default 7
};

class ScalerModule : public StandardModule {
public:
    static constexpr const char* typeId = "scaler_module";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    // Reads offset, then factor.
    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    float offset = 0.0f;
    float factor = 0.0f;
};

class Res2InputModModule : public StandardModule {
public:
    static constexpr const char* typeId = "res_2_input_mod";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 1;

    void process(std::uint32_t frames) override;
};
