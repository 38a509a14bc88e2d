/*
 * Stateless helpers shared by the strummers. The timing chain turns the strum speed, after the
 * speed keys, into seconds and then frames per string. nextPickTime spaces picks across blocks
 * through a last pick time held by the caller. Other helpers decode incoming MIDI into modulation
 * sources, compute accent and Gaussian velocities, and write channel-7 controllers or string notes
 * to an output buffer. They skip writing when the buffer is null or when the cached state already
 * matches.
 */
#include "modules/strumming/strum_rules.h"

#include "engine/fast_math.h"
#include "engine/midi_event_buffer.h"
#include "engine/module.h"
#include "parameters/direct_setup.h"
#include "parameters/parameter.h"
#include "platform/convert.h"

#include <algorithm>
#include <cstring>

namespace strum_rules {
namespace {

constexpr std::uint8_t kHandStatus = 0xB6;  // control change on MIDI channel 7

int truncated(float value)
{
    return platform::saturatingCast<int>(value);
}

bool held(const midi_event::KeyswitchKeyTable& keys, int k)
{
    return keys[static_cast<std::size_t>(k)] != 0;
}

// Whether a profile position plays when the curve gives it nothing, by the profile's centre c.
int minimumAt(int position, float c)
{
    // Positions 0 and 1 keep a minimum of 1 only while the centre sits low, positions 4 and 5 only
    // while it sits high, and positions 2 and 3 always keep 1. Example: c = 4 gives minima 0, 0,
    // 1, 1, 1, 1.
    switch (position) {
    case 0: return c < 2.0f;
    case 1: return c <= 3.0f;
    case 4: return c >= 2.0f;
    case 5: return c > 3.0f;
    default: return 1;
    }
}

} // namespace

float effectiveSpeed(const midi_event::KeyswitchKeyTable& keys, float speed)
{
    // Example: speed 0.3 with key 7 held gives 0.5. Speed 0.7 with key 6 held gives 0.5. Any speed
    // with key 5 alone gives 0.2.
    if (held(keys, 9))
        return std::max(speed, 0.8f);
    if (held(keys, 8))
        return std::max(speed, 0.65f);
    if (held(keys, 7))
        return std::max(speed, 0.5f);
    if (held(keys, 6))
        return std::max(std::min(speed, 0.5f), 0.4f);
    if (held(keys, 5))
        return 0.2f;
    return speed;
}

float stepBaseSeconds(float speed)
{
    // Example: speed 0.5 gives 0.1 × 0.125 = 0.0125 s. Speed 1 gives 0, so all strings fall on the
    // same frame.
    const float d = 1.0f - speed;
    return 0.1f * d * d * d;
}

std::int32_t strumStepFrames(float seconds, std::uint32_t sampleRate, int v, float veloMod)
{
    const int frames = truncated(seconds * static_cast<float>(sampleRate));
    // Up to 64, w = v/64 - 1, so v 0 gives -1 and v 64 gives 0. Above 64, w = (v - 64)/63, so v
    // 127 gives 1. Example: 0.0125 s at 48000 Hz is 600 frames, and v 127 with veloMod 1 gives
    // about 600 × 2^-1 = 300, a faster strum.
    const float w = v > 64 ? static_cast<float>(v - 64) * 0.015873017f : static_cast<float>(v) * 0.015625f - 1.0f;
    const int n = truncated(static_cast<float>(frames) * fast_exp2(-veloMod * w));
    // Clamped at 0, so a negative seconds value never yields a negative step.
    return n < 0 ? 0 : n;
}

float slotAmount(const float* sources, int sourceCount, float type, float slotTarget, int target)
{
    const int t = truncated(slotTarget);
    // (t - 1) | 1 maps targets 1 and 2 to 1, and 3 and 4 to 3. Each even target is thus the
    // negated twin of the odd one below it, and target 0 turns the slot off. Example: slotTarget 4
    // with target 3 matches, and since 4 is even the source is negated.
    if (t == 0 || ((t - 1) | 1) != target)
        return 0.0f;
    const int source = truncated(type);
    // Types outside 1 .. sourceCount, including 0, contribute nothing.
    const float value = source >= 1 && source <= sourceCount ? sources[source - 1] : 0.0f;
    return t % 2 == 0 ? -value : value;
}

int accentVelocity(int v, float m)
{
    int d = 0;
    // Scaled by the headroom in that direction. Example: v 100 with m 0.5 gives d = truncate(27 ×
    // 0.5) = 13, so 113. With m -0.5 it gives d = truncate(99 × -0.5) = -49, so 51.
    if (m < 0.0f)
        d = truncated(static_cast<float>(v - 1) * m);
    else if (m > 0.0f)
        d = truncated(static_cast<float>(127 - v) * m);
    const long r = static_cast<long>(v) + d;
    if (r < 2)
        return 1;
    return r > 127 ? 127 : static_cast<int>(r);
}

void gaussianProfile(float c, float w, int peak, int (&profile)[6])
{
    // A zero, negative or NaN width becomes 1e-6, so the division below never divides by zero. The
    // negated comparison is what catches NaN.
    if (!(w > 1e-6f))
        w = 1e-6f;
    for (int j = 0; j < 6; ++j) {
        const float d = static_cast<float>(j) - c;
        // A base-2 bell: 2^(-d²/(2w²)) × peak, truncated. Example: c 4, w 1, peak 100 gives about
        // 100 at position 4, 70 at 3, 25 at 2 and 4 at 1. Position 0 truncates to 0 and keeps
        // minimumAt(0, 4) = 0.
        profile[j] = truncated(fast_exp2(-d * d * 0.5f / (w * w)) * static_cast<float>(peak));
        if (profile[j] == 0)
            profile[j] = minimumAt(j, c);
    }
}

int heldCount(const std::uint8_t (&held)[6])
{
    int n = 0;
    for (std::uint8_t h : held)
        n += h ? 1 : 0;
    return n;
}

int lowestHeld(const std::uint8_t (&held)[6])
{
    for (int s = 0; s < 6; ++s)
        if (held[s])
            return s;
    return -1;
}

int highestHeld(const std::uint8_t (&held)[6])
{
    for (int s = 5; s >= 0; --s)
        if (held[s])
            return s;
    return -1;
}

void updateModulationSources(float (&sources)[7], const MidiEvent& event)
{
    switch (event.status & 0xF0) {
    case 0xE0: {
        // The 14-bit bend is built from its two 7-bit bytes and centred at 8192. The negative half
        // divides by 8192 to reach -1 at 0; the positive half multiplies by about 1/8191 to reach
        // 1 at 16383.
        const int x = event.data2 * 128 + event.data1 - 8192;
        sources[0] = x < 0 ? static_cast<float>(x) / 8192.0f : static_cast<float>(x) * 0.00012208521f;
        break;
    }
    case 0xD0:
        // Channel pressure carries its value in data1, not data2.
        sources[1] = static_cast<float>(event.data1) / 127.0f;
        break;
    case 0xB0: {
        const float value = static_cast<float>(event.data2) / 127.0f;
        switch (event.data1) {
        case 1: sources[2] = value; break;
        case 2: sources[3] = value; break;
        case 4: sources[4] = value; break;
        case 7: sources[5] = value; break;
        case 11: sources[6] = value; break;
        default: break;
        }
        break;
    }
    default:
        break;
    }
}

namespace {

void writeHand(CMidiEventBuffer* out, std::int64_t t, int controller, bool on)
{
    // Times are clamped to 0 .. 2^31-1 before narrowing to 32 bits, so a negative or far-off pick
    // time cannot wrap. Data byte 1 means on and 0 means off.
    if (out)
        out->addEvent(static_cast<std::uint32_t>(std::clamp<std::int64_t>(t, 0, 0x7FFFFFFF)), kHandStatus,
                      static_cast<std::uint8_t>(controller), on ? 1 : 0);
}

} // namespace

int nearestHeld(const std::uint8_t (&held)[6], int p)
{
    // The search goes downward first. Example: with only strings 1 and 4 held and p = 3, the
    // result is 1 even though 4 is closer.
    if (held[p])
        return p;
    for (int s = p - 1; s >= 0; --s)
        if (held[s])
            return s;
    for (int s = p + 1; s < 6; ++s)
        if (held[s])
            return s;
    return p;
}

std::int64_t nextPickTime(std::uint32_t t, std::uint32_t sampleRate, double clock, double& lastPickTime,
                          float stepSeconds)
{
    // A sample rate of 0 is treated as 1, which avoids division by zero.
    const double rate = sampleRate > 0 ? static_cast<double>(sampleRate) : 1.0;
    const double now = static_cast<double>(t) / rate + clock;
    const double earliest = lastPickTime + static_cast<double>(stepSeconds);
    // earliest != earliest is true only for NaN, so a NaN last pick time or step lets the pick
    // sound at once and resets the last pick time. Example at 48000 Hz with clock 1.0, last pick
    // 1.0 and step 0.0125: t = 300 is 1.00625 s, before 1.0125, so the pick moves to frame 600 and
    // the last pick becomes 1.0125.
    if (now >= earliest || earliest != earliest) {
        lastPickTime = now;
        return t;
    }
    lastPickTime = earliest;
    // The delayed frame counts from this block's start and may lie beyond the block. It is clamped
    // into 0 .. 2^31-1.
    return static_cast<std::int64_t>(std::clamp((earliest - clock) * rate, 0.0, 2147483647.0));
}

void alignSounding(CMidiEventBuffer* out, const std::uint8_t (&held)[6], std::uint8_t (&sounding)[6],
                   const std::uint8_t (&note)[6], std::uint32_t t)
{
    for (int s = 0; s < 6; ++s) {
        // Only strings whose sounding flag disagrees with held get an event, so a repeated call
        // writes nothing.
        if (sounding[s] == (held[s] ? 1 : 0))
            continue;
        sounding[s] = held[s] ? 1 : 0;
        if (out)
            out->addEvent(t, static_cast<std::uint8_t>(0x90 + s), note[s], sounding[s] ? 64 : 0);
    }
}

void writeNeutralPitchControllers(CMidiEventBuffer* out)
{
    if (!out)
        return;
    out->addEvent(0, 0xD6, 0, 0);
    out->addEvent(0, 0xE6, 0, 64);
    out->addEvent(0, kHandStatus, 1, 0);
}

Parameter* findParameter(module_record* record, const char* name)
{
    if (!record || !record->parameters)
        return nullptr;
    // Names are matched exactly, and the first matching parameter in the record's list is
    // returned.
    for (parameter_node* node = record->parameters->first; node; node = node->next)
        if (node->parameter && std::strcmp(node->parameter->getName(), name) == 0)
            return node->parameter;
    return nullptr;
}

void writeStringMute(CMidiEventBuffer* out, std::uint8_t& state, int s, bool muted, std::int64_t t)
{
    // The cached state suppresses duplicates, so repeating the same mute writes no event. The
    // state still updates when out is null.
    if (state == static_cast<std::uint8_t>(muted))
        return;
    state = muted;
    // Strings 0 .. 5 map to controllers 38 .. 43.
    writeHand(out, t, 38 + s, muted);
}

void writePalmMute(CMidiEventBuffer* out, std::uint8_t& state, bool palm, std::int64_t t)
{
    if (state == static_cast<std::uint8_t>(palm))
        return;
    state = palm;
    writeHand(out, t, 36, palm);
}

// Only right-hand triggers: a string note that shares a trigger's number is no trigger.
void cancelTriggersAfter(CMidiEventBuffer* out, std::uint32_t t)
{
    if (!out)
        return;
    // Iterates backwards so that removing an event does not shift the indices still to be visited.
    for (std::uint64_t i = out->count(); i-- > 0;) {
        const MidiEvent& e = out->getEvent(i);
        // The strict comparison keeps triggers timed exactly at t.
        if (e.time > t && e.status == kHandStatus && e.data1 >= 30 && e.data1 <= 35)
            out->removeAt(i);
    }
}

void setUpNaturalAndSlotParameters(const NaturalAndSlotParameters& parameters)
{
    struct Row {
        const char* name;
        float minimum;
        float value;
    };
    static constexpr Row kRows[10] = {
        {"gaussian_center_down", -kDirectUnbounded, 4.0f},
        {"gaussian_standard_deviation_down", 0.0001f, 1.0f},
        {"gaussian_standard_deviation_down_mod", 0.0f, 2.0f},
        {"gaussian_center_up", -kDirectUnbounded, 4.0f},
        {"gaussian_standard_deviation_up", 0.0001f, 1.0f},
        {"gaussian_standard_deviation_up_mod", 0.0f, 2.0f},
        {"mod_ctrl_1_type", -kDirectUnbounded, 0.0f},
        {"mod_ctrl_1_target", -kDirectUnbounded, 0.0f},
        {"mod_ctrl_2_type", -kDirectUnbounded, 0.0f},
        {"mod_ctrl_2_target", -kDirectUnbounded, 0.0f},
    };
    // Ids follow the array order from 14, matching the Id enum's 14 .. 23. The widths have a lower
    // bound of 0.0001 and the width mods a lower bound of 0; the rest are unbounded below.
    for (std::size_t i = 0; i < parameters.size(); ++i)
        setUpDirect(*parameters[i], 14 + static_cast<std::int32_t>(i), kRows[i].name, kRows[i].minimum, kDirectUnbounded, kRows[i].value);
}

} // namespace strum_rules
