#pragma once
// guitar_string and guitar_string_qx1: one physically modelled guitar string. Two transverse
// polarisations, each a pair of wave-guide delay lines between bridge and nut, with a fret
// junction that follows the fret pitch input, a plectrum, a hammer-on exciter, palm and left-hand
// muting, loss, dispersion, nut and body filters.
//
// guitar_string: inputs palm mute, left-hand touch, pluck trigger, hammer-on trigger, fret pitch
// (octaves relative to 261.625 Hz), pitch bend (octaves), velocity, palm-mute cut-off modulation;
// outputs bridge force, compensation (always 0), outgoing and incoming waves at the bridge.
// guitar_string_qx1: the first seven inputs; outputs the bridge force times the wet and the dry
// gain. Both store the type name "guitar_string" and read each other's text.
//
// Init "<rate> <block> <semitone offset> <name>" (the offset, an integer, is the open string's
// pitch in semitones relative to 261.625 Hz; 0 when missing). Pitches whose half period would not
// fit the 2048-sample lines are held to the lines (about 11 Hz to 2.7 kHz at 44.1 kHz).
//
// The creators run on the control thread; process and parameter events on the audio thread.

struct module_record;

namespace guitar_string {

// The ids of the two types; the records of both are named guitar_string, as stored texts have them.
inline constexpr const char* kTypeId = "guitar_string";
inline constexpr const char* kQx1TypeId = "guitar_string_qx1";

// The parameter ids of `guitar_string`, `guitar_string_qx1` and `electric_guitar_string`, named
// after the parameters, with the apply-offset messages 90..96 named after what they fold in. The
// body, the dry/wet balance, variable inharmonicity and the __body_filter_ parameters are the
// acoustic string's; plectrum_speed_mod is the electric string's. Scripts and stored texts use
// the numbers.
enum ParameterId : int {
    kGammaOffsetId = 1,
    kInharmonicityOffsetId = 2,
    kModeCouplingOffsetId = 3,
    kVelocityModOffsetId = 4,
    kDelta0S1Id = 5,
    kGammaS1Id = 6,
    kInharmonicityS1Id = 7,
    kDelta0S2Id = 8,
    kGammaS2Id = 9,
    kInharmonicityS2Id = 10,
    kBalanceS1S2Id = 18,
    kDryWetBalanceId = 19,
    kSwitchingTimeId = 22,
    kMutingTimeId = 23,
    kZMuteId = 30,
    kPlectrumStiffnessOffsetId = 34,
    kPlectrumSoftHardOffsetId = 36,
    kPlectrumPositionOffsetId = 37,
    kPlectrumTypeId = 39,
    kPlectrumProtrusionId = 40,
    kPlectrumStiffnessId = 41,
    kPlectrumSpeedId = 42,
    kPlectrumDampingId = 43,
    kPlectrumDampingModId = 44,
    kPlectrumStiffnessModId = 45,
    kPlectrumPositionId = 46,
    kPlectrumSoftHardId = 47,
    kPlectrumSpeedModId = 48,
    kModeCouplingId = 50,
    kNutFrequencyOffsetId = 55,
    kNutAmplitudeId = 56,
    kNutFrequencyId = 57,
    kHamAmplitudeOffsetId = 64,
    kHamAmplitudeId = 66,
    kHamFrequencyId = 67,
    kHamAmplitudeModId = 68,
    kPmFrequencyOffsetId = 70,
    kPmAmplitudeId = 71,
    kPmFrequencyId = 72,
    kPmFrequencyModId = 73,
    kApplyAllOffsetsId = 90,  // the messages 91..96 in order
    kApplyVelocityModOffsetId = 91,
    kApplyPlectrumOffsetsId = 92,
    kApplyStringOffsetsId = 93,
    kApplyHamAmplitudeOffsetId = 94,
    kApplyNutFrequencyOffsetId = 95,
    kApplyPmFrequencyOffsetId = 96,
    kBodyAttenuationDbId = 100,
    kBodyQId = 101,
    kBodySizeId = 102,
    kBodyOnId = 103,
    kSemitoneOffsetId = 110,
    kVariableInharmonicityOnId = 120,
    kBodyFilterAmp1Id = 8080,
    kBodyFilterAmp2Id = 8081,
    kBodyFilterQ1Id = 8082,
    kBodyFilterQ2Id = 8083,
};

} // namespace guitar_string

module_record* create_guitar_string(const char* line);
module_record* create_guitar_string_qx1(const char* line);
