#pragma once
// guitar_pickup: the magnetic pickups of an electric guitar. Two pickups at relative positions
// along the string, each a single coil or a humbucker followed by its coil's resonant low-pass,
// and a three-way switch (neck, both, bridge). Inputs: the two travelling waves of a string
// (written into delay lines A and B) and a signal passed through while the module is off;
// output: the pickup signal.
//
// Init "<rate> <block> <semitone offset> <name>"; the semitone offset (a float, 0 when missing)
// sets the string's base frequency, from which the tap delays follow. Parameters live in the
// parameter list and use the engine's default events and text lines.
//
// The creator runs on the control thread; the process callback on the audio thread.

#include "engine/vocabulary.h"

struct module_record;

namespace guitar_pickup {

inline constexpr const char* kTypeId = "guitar_pickup";

// The parameter ids, named after the parameters (the pickup type's after what it chooses). Scripts
// and stored texts use the numbers.
enum ParameterId : int {
    kOnOffId = kOnOffParameterId,
    kPickupTypeId = 1,
    kSwitchId = 40,
    kFrequency1Id = 17,
    kQ1Id = 18,
    kPosition1Id = 16,
    kVolume1Id = 19,
    kFrequency2Id = 33,
    kQ2Id = 34,
    kPosition2Id = 32,
    kTrim2Id = 35,
    kSemitoneOffsetId = 50,
};

} // namespace guitar_pickup

module_record* create_guitar_pickup(const char* line);
