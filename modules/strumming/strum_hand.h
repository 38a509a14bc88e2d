#pragma once
// StrumHand: what the two strummers' right hands have alike (modules/strumming/strummer.h and
// strummer_2.h): one MIDI input and output, the six strings' held, fretted and sounding state, the
// keyswitch keys, the seven modulation sources, and the parameters both carry under the same ids
// (strum speed, velocity modulation of the speed, strum type, the natural strum's Gaussian profile
// and the two modulation slots). Each strummer enters these parameters in its own list order.
//
// Threads as the strummers': the set-up runs on the control thread, the rest on the audio thread
// without allocation.

#include "engine/midi_event_helpers.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

#include <cstdint>

class StrumHand : public StandardModule {
public:
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;
    static constexpr int kStrings = 6;
    static constexpr std::uint8_t kHandStatus = 0xB6;  // control change on MIDI channel 7

    enum Id : std::int32_t {
        kStrumSpeedId = 1,
        kStrumVeloModId = 3,
        kStrumTypeId = 11,
        kGaussianCenterDownId = 14,
        kGaussianWidthDownId = 15,
        kGaussianWidthDownModId = 16,
        kGaussianCenterUpId = 17,
        kGaussianWidthUpId = 18,
        kGaussianWidthUpModId = 19,
        kModCtrl1TypeId = 20,
        kModCtrl1TargetId = 21,
        kModCtrl2TypeId = 22,
        kModCtrl2TargetId = 23,
    };

    // Modulation sources in the order of the recorded values, numbered 1 .. 7 by the slots' type
    // values.
    enum Source : int { kPitchBend, kPressure, kCc1, kCc2, kCc4, kCc7, kCc11, kSourceCount };

    // --- Parameters ---
    Parameter_T<LinearDriver, ParameterFloatValue> strumSpeed;
    Parameter_T<LinearDriver, ParameterFloatValue> strumVeloMod;
    EnumParameter strumType;
    DirectParameter gaussianCenterDown;
    DirectParameter gaussianWidthDown;
    DirectParameter gaussianWidthDownMod;
    DirectParameter gaussianCenterUp;
    DirectParameter gaussianWidthUp;
    DirectParameter gaussianWidthUpMod;
    DirectParameter modCtrl1Type;
    DirectParameter modCtrl1Target;
    DirectParameter modCtrl2Type;
    DirectParameter modCtrl2Target;

    // --- State ---
    float sources[kSourceCount] = {};
    std::uint8_t held[kStrings] = {};
    std::uint8_t note[kStrings] = {60, 60, 60, 60, 60, 60};
    std::uint8_t sounding[kStrings] = {};
    midi_event::KeyswitchKeyTable keys{};

protected:
    // Sets up the shared parameters without entering them in the list.
    void initHandParameters();
    // Enters the natural-strum and modulation-slot parameters (ids 14 .. 23) in the list, in order.
    void addNaturalAndSlotParameters();
    // What both modulation slots give towards `target` together.
    float slotModulation(int target) const;

    int heldCount() const;
    int lowestHeld() const;
    int highestHeld() const;
};
