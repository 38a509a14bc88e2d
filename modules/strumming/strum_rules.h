#pragma once
// Rules both strummers share: the strum speed the speed keys override, the time between strings,
// the modulation slots, the velocity accent and the Gaussian velocity profile of a natural strum.
// Plain functions without state: audio thread, no allocation.

#include "engine/midi_event_helpers.h"

#include <array>
#include <cstdint>

class CMidiEventBuffer;
class DirectParameter;
class Parameter;
struct module_record;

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

// The held strings (one flag per string 0 .. 5): how many, the lowest and the highest index (-1
// when none is held).
int heldCount(const std::uint8_t (&held)[6]);
int lowestHeld(const std::uint8_t (&held)[6]);
int highestHeld(const std::uint8_t (&held)[6]);

// The seven modulation sources (pitch bend -1 .. 1; channel pressure and controllers 1, 2, 4, 7,
// 11 as 0 .. 1), updated from an event on any channel.
void updateModulationSources(float (&sources)[7], const MidiEvent& event);

// The held string nearest position p: p itself, else the next held one below, else above, else p.
int nearestHeld(const std::uint8_t (&held)[6], int p);

// When a pick at frame t of the present block may sound: at t when a step (`stepSeconds`) has
// passed since the last pick, else one step after it, possibly beyond the block. `clock` is the
// block's start in seconds; the last pick time only moves forward.
std::int64_t nextPickTime(std::uint32_t t, std::uint32_t sampleRate, double clock, double& lastPickTime,
                          float stepSeconds);

// Strings sounding but no longer held are stopped (a note-on of velocity 0), strings held but
// silent are sounded again (velocity 64), on their own channels at time t.
void alignSounding(CMidiEventBuffer* out, const std::uint8_t (&held)[6], std::uint8_t (&sounding)[6],
                   const std::uint8_t (&note)[6], std::uint32_t t);

// Channel pressure 0, a centred pitch bend and controller 1 at 0 on channel 7 at time 0: what a
// modulation slot's new source leaves behind.
void writeNeutralPitchControllers(CMidiEventBuffer* out);

// The named parameter of a module record, or null.
Parameter* findParameter(module_record* record, const char* name);

// Left-hand mute of string s (CC 38 + s) and palm mute (CC 36) on channel 7 at time t, written
// only when the value differs from the one last written (`state`).
void writeStringMute(CMidiEventBuffer* out, std::uint8_t& state, int s, bool muted, std::int64_t t);
void writePalmMute(CMidiEventBuffer* out, std::uint8_t& state, bool palm, std::int64_t t);

// Removes the right-hand triggers (CC 30 .. 35 on channel 7) timed after t.
void cancelTriggersAfter(CMidiEventBuffer* out, std::uint32_t t);

// The natural-strum and modulation-slot parameters, ids 14 .. 23 in this order:
// "gaussian_center_down", "gaussian_standard_deviation_down", "gaussian_standard_deviation_down_mod",
// the same three "_up", "mod_ctrl_1_type", "mod_ctrl_1_target", "mod_ctrl_2_type", "mod_ctrl_2_target".
using NaturalAndSlotParameters = std::array<DirectParameter*, 10>;
void setUpNaturalAndSlotParameters(const NaturalAndSlotParameters& parameters);

// A strummer's natural-strum and modulation-slot parameters, in that order.
template <class Strummer>
NaturalAndSlotParameters naturalAndSlotParameters(Strummer& strummer)
{
    return {&strummer.gaussianCenterDown, &strummer.gaussianWidthDown, &strummer.gaussianWidthDownMod,
            &strummer.gaussianCenterUp,   &strummer.gaussianWidthUp,   &strummer.gaussianWidthUpMod,
            &strummer.modCtrl1Type,       &strummer.modCtrl1Target,    &strummer.modCtrl2Type,
            &strummer.modCtrl2Target};
}

} // namespace strum_rules
