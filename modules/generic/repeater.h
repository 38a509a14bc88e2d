#pragma once
// A debugging aid for an oscilloscope view: records both inlets into rings, waits for an armed
// trigger (a level crossing of one inlet, or at once), then plays one window of the recording
// around the trigger over and over on both outlets, with a 2.0 marker sample at each repetition.
// Before a trigger, and when switched off, the inlets pass through. Parameters (default handlers):
// on_off (65535), arm 1, source 2, level 3, level_inv 4, slope 5, length 6, offset 7; indicator 8
// lights while repeating.
// Init "<rate> <block> <name>"; a line without a sample rate above 0 creates nothing and leaves the
// reason in the engine message. Creator: control thread; callbacks: audio thread.

#include "engine/vocabulary.h"

struct module_record;

namespace repeater {

inline constexpr const char* kTypeId = "repeater";

// The parameter ids, named after the parameters, and the light that shows the repeating. Scripts and
// stored texts use the numbers.
enum ParameterId : int {
    kArmId = 1,
    kSourceId = 2,
    kLevelId = 3,
    kLevelInvId = 4,
    kSlopeId = 5,
    kLengthId = 6,
    kOffsetId = 7,
    kRepeatingLightId = 8,
    kOnOffId = kOnOffParameterId,
};

} // namespace repeater

module_record* create_repeater(const char* line);
