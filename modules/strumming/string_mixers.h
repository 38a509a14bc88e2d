#pragma once
// The string mixers of the guitar engine: the six string voices summed into one signal with a
// smoothed gain per string ("String1Volume" .. "String6Volume", 0 .. 4, square law, gliding over
// 1 ms) and a smoothed output volume ("OutputVolume", −20 .. 20 dB).
//
// PluckettStringMixer ("pluckett_string_mixer", 6 in / 1 out): one input per string.
// Pluckett2StringMixer ("pluckett_2_string_mixer", 7 in / 1 out): strings 1 to 5, then two inputs
//   for string 6 that share its gain and have a port each. (Registered under an id of its own:
//   under the first mixer's id it could never be created.)
//
// With a StringEventPortList of as many ports as inputs (dispatch code 6) a mixer mixes only the
// strings whose port is open and runs each open port's level gate while nothing upstream holds the
// port, so that a string falls asleep after its hold time of quiet; with the list's `active` word
// at 0 it is silent. Without a fitting list it mixes every input.
//
// process and reset run on the audio thread (no allocation, no lock); initParameters on the
// control thread.

#include "modules/strumming/signal_gate.h"
#include "engine/standard_module.h"
#include "parameters/smooth_parameter.h"

#include <cstdarg>
#include <cstdint>
#include <iosfwd>

class StringMixerBase : public StandardModule {
public:
    static constexpr std::int32_t numOutputs = 1;
    static constexpr int kStrings = 6;
    // The strings' volumes are kString1VolumeId + string (0..5).
    enum ParameterId : std::int32_t { kString1VolumeId = 1, kOutputVolumeId = 7 };

    void initParameters(std::istream& input) override;
    void reset() override;
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    StringEventPortList* ports = nullptr;
    SmoothParameter_T<SquareDriver> stringVolume[kStrings];
    SmoothParameter_T<LinearDriver> outputVolume;

protected:
    // Mixes `frames` frames of the given inputs (one per string; string 6 may have a second) into out.
    void mix(std::uint32_t frames, int inputs);

private:
    float outputGain();
    float stringGain(int string) const;
    void addString(float* out, const float* in, int string, std::uint32_t frames);
    void addPair(float* out, const float* a, const float* b, std::uint32_t frames);
    void gatePort(int port, const float* in, std::uint32_t frames);
    void applyOutputVolume(float* out, std::uint32_t frames);
    void snapAll();

    float lastVolume_ = 0.0f;
    float gain_ = 1.0f;
};

class PluckettStringMixer : public StringMixerBase {
public:
    static constexpr const char* typeId = "pluckett_string_mixer";
    static constexpr std::int32_t numInputs = 6;

    void process(std::uint32_t frames) override { mix(frames, numInputs); }
};

class Pluckett2StringMixer : public StringMixerBase {
public:
    static constexpr const char* typeId = "pluckett_2_string_mixer";
    static constexpr std::int32_t numInputs = 7;

    void process(std::uint32_t frames) override { mix(frames, numInputs); }
};
