#pragma once
// Three small modules of the guitar-strum graphs.
//
// PluckettStringMapperModule ("pluckett_string_mapper", MIDI in / MIDI out): a placeholder that
//   takes MIDI and emits none; its output port carries no events.
// PluckettStereoSideChainMixer ("pluckett_side_chain_mixer", 4 in / 2 out): out 1 = in 1 +
//   g·in 3, out 2 = in 2 + g·in 4, with g the "SideChainGain" gliding over 1 ms. An optional
//   number in the creation text before the instance name sets the gain's maximum (default 1).
// PluckettPMToneModulationAmount ("pluckett_tone_modulation_amount", MIDI + 6 in / 6 out): turns
//   six centred control signals (0.5 = rest) into (x - 0.5)·scale, where scale is
//   2·"modulation_amount" (-2 .. 2), or 0.6 while keyswitch key 3 (note 3 on MIDI channel 8) is
//   held. Key changes take effect from their event's frame.
//
// process runs on the audio thread (no allocation, no lock); initParameters on the control thread.

#include "engine/midi_event_helpers.h"
#include "engine/standard_module.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

#include <cstdint>
#include <iosfwd>

class PluckettStringMapperModule : public StandardModule {
public:
    static constexpr const char* typeId = "pluckett_string_mapper";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
};

class PluckettStereoSideChainMixer : public StandardModule {
public:
    static constexpr const char* typeId = "pluckett_side_chain_mixer";
    static constexpr std::int32_t numInputs = 4;
    static constexpr std::int32_t numOutputs = 2;
    enum Id : std::int32_t { kSideChainGainId = 1 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    SmoothParameter_T<SquareDriver> sideChainGain;
    float maximumGain = 1.0f;
};

class PluckettPMToneModulationAmount : public StandardModule {
public:
    static constexpr const char* typeId = "pluckett_tone_modulation_amount";
    static constexpr std::int32_t numInputs = 7;
    static constexpr std::int32_t numOutputs = 6;
    static constexpr int kSignals = 6;
    static constexpr int kHoldKey = 3;       // held: a fixed scale
    static constexpr int kResetKey = 22;
    static constexpr float kHeldScale = 0.6f;
    enum Id : std::int32_t { kModulationAmountId = 1 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;

    midi_event::KeyswitchKeyTable keys{};
    float scale = 0.0f;
    Parameter_T<LinearDriver, ParameterFloatValue> modulationAmount;

private:
    float parameterScale() const;
};
