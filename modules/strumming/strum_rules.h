#pragma once
// Rules both strummers share: the strum speed the speed keys override, the time between strings,
// the modulation slots, the velocity accent and the Gaussian velocity profile of a natural strum.
// Plain functions without state: audio thread, no allocation.

#include "engine/midi_event_helpers.h"

#include <cstdint>

namespace strum_rules {

// The strum speed (0 .. 1) after the speed keys: key 9 at least 0.8, 8 at least 0.65, 7 at least
// 0.5, 6 kept within 0.4 .. 0.5, 5 exactly 0.2 (first held key wins); else the parameter.
float effectiveSpeed(const midi_event::KeyswitchKeyTable& keys, float speed);

// Seconds between two strings at a strum speed: 0.1 × (1 - speed)³.
float stepBaseSeconds(float speed);

// Frames between two strings: truncate(truncate(seconds × rate) × 2^-(w × veloMod)), w from the
// velocity v (-1 at 0, 0 at 64, 1 at 127).
std::int32_t strumStepFrames(float seconds, std::uint32_t sampleRate, int v, float veloMod);

// The value of one modulation slot (source type 1 .. 7 from `sources`, target number T) towards
// `target`: +source when T is `target` (odd), -source when T is `target` + 1, else 0.
float slotAmount(const float* sources, int sourceCount, float type, float slotTarget, int target);

// v moved towards 127 (m > 0) or 1 (m < 0) by the accent amount m, kept within 1 .. 127.
int accentVelocity(int v, float m);

// The six position velocities of a natural strum around centre c with width w and peak velocity
// `peak`; a position the curve gives nothing keeps its minimum (1 or 0, by c).
void gaussianProfile(float c, float w, int peak, int (&profile)[6]);

} // namespace strum_rules
