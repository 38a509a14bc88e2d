#pragma once
// string_machine: one physically modelled string as a bidirectional digital wave guide, with a
// selectable exciter (none, plectrum, hammer, held hammer or bow), an optional fretting finger
// pressing it against an anvil at the nut end, an optional damper and an optional pickup. One
// instance plays one note at a time, started and ended by its gate; polyphony comes from the
// engine's voice copies.
//
// Inputs: gate (on above 0.1), velocity (with excitation type none also the force fed into the
// string), pitch and key (octaves relative to 261.6256 Hz). Output 1: audio; outputs 2 and 3 are
// never written.
//
// Init "<rate> <block> <name>". The creator runs on the control thread; process and parameter
// events on the audio thread.

struct module_record;

namespace string_machine {

inline constexpr const char* kTypeId = "string_machine";

// The parameter and message ids of `string_machine`, named after their stored text keys; the
// parameters without a key after what they hold, the exciter property messages 13..15 by their
// place. The auto-modulators of string_decay_up, string_cutoff, inharmonicity, excitator_position
// and pickup_position are these ids plus kAutoModulatorIdOffset. Scripts and stored texts use the
// numbers.
enum ParameterId : int {
    kStringDecayUpId = 1,
    kStringDecayFactorId = 2,
    kStringDecayKbdId = 3,
    kStringDecayKbdInvId = 4,
    kStringCutoffId = 5,
    kStringCutoffKbdId = 6,
    kStringCutoffKbdInvId = 7,
    kInharmonicityId = 8,
    kExcitatorTypeId = 10,  // the stored excitation code
    kExcitatorOnId = 11,
    kExcitatorFirstPropertyId = 13,  // of the current exciter
    kExcitatorSecondPropertyId = 14,
    kExcitatorThirdPropertyId = 15,
    kHammerMassId = 16,
    kHammerStiffnessId = 17,
    kHammerVelocityId = 18,
    kHammerUnusedId = 19,  // changes nothing
    kHammerDampingId = 20,
    kDamperMassId = 30,
    kDamperMassKbdId = 31,
    kDamperMassKbdInvId = 32,
    kDamperStiffnessId = 33,
    kDamperStiffnessKbdId = 34,
    kDamperStiffnessKbdInvId = 35,
    kDamperVelocityId = 36,
    kDamperVelocityKbdId = 37,
    kDamperVelocityKbdInvId = 38,
    kDamperDampingId = 39,
    kDamperUnusedId = 42,  // changes nothing
    kDamperOnId = 44,
    kDamperGatedId = 45,
    kPlectrumVelocityId = 48,
    kPlectrumProtrusionId = 49,
    kPlectrumStiffnessId = 50,
    kPlectrumDampingId = 52,
    kBowForceId = 56,
    kBowVelocityId = 57,
    kBowVcId = 58,
    kTerminationOnId = 63,
    kFingerMassId = 64,
    kFingerMassKbdId = 65,
    kFingerMassKbdInvId = 66,
    kFingerMassVelId = 67,
    kFingerMassVelInvId = 68,
    kFingerStiffnessId = 69,
    kFingerOffsetId = 70,
    kAnvilStiffnessId = 80,
    kAnvilOffsetId = 81,
    kExcitatorPositionId = 90,
    kExcitatorPositionAbsId = 91,
    kExcitatorPositionKbdId = 92,
    kExcitatorPositionKbdInvId = 93,
    kExcitatorPositionVelId = 94,
    kExcitatorPositionVelInvId = 95,
    kDamperPositionId = 100,
    kDamperPositionAbsId = 101,
    kDamperPositionKbdId = 102,
    kDamperPositionKbdInvId = 103,
    kDamperPositionVelId = 104,
    kDamperPositionVelInvId = 105,
    kPickupPositionId = 106,
    kPickupOnId = 107,
    kFxKbdId = 128,
    kFxKbdInvId = 129,
    kFxVelId = 130,
    kFxVelInvId = 131,
    kSxKbdId = 132,
    kSxKbdInvId = 133,
    kSxVelId = 134,
    kSxVelInvId = 135,
    kVxKbdId = 136,
    kVxKbdInvId = 137,
    kVxVelId = 138,
    kVxVelInvId = 139,
    kExcitatorTypeReadOnlyId = 1024,  // the stored excitation code, read only
};

} // namespace string_machine

module_record* create_string_machine(const char* line);
