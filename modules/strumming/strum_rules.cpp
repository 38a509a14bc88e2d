#include "modules/strumming/strum_rules.h"

#include "engine/fast_math.h"
#include "platform/convert.h"

#include <algorithm>

namespace strum_rules {
namespace {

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
    const float d = 1.0f - speed;
    return 0.1f * d * d * d;
}

std::int32_t strumStepFrames(float seconds, std::uint32_t sampleRate, int v, float veloMod)
{
    const int frames = truncated(seconds * static_cast<float>(sampleRate));
    const float w = v > 64 ? static_cast<float>(v - 64) * 0.015873017f : static_cast<float>(v) * 0.015625f - 1.0f;
    const int n = truncated(static_cast<float>(frames) * fast_exp2(-veloMod * w));
    return n < 0 ? 0 : n;
}

float slotAmount(const float* sources, int sourceCount, float type, float slotTarget, int target)
{
    const int t = truncated(slotTarget);
    if (t == 0 || ((t - 1) | 1) != target)
        return 0.0f;
    const int source = truncated(type);
    const float value = source >= 1 && source <= sourceCount ? sources[source - 1] : 0.0f;
    return t % 2 == 0 ? -value : value;
}

int accentVelocity(int v, float m)
{
    int d = 0;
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
    if (!(w > 1e-6f))
        w = 1e-6f;
    for (int j = 0; j < 6; ++j) {
        const float d = static_cast<float>(j) - c;
        profile[j] = truncated(fast_exp2(-d * d * 0.5f / (w * w)) * static_cast<float>(peak));
        if (profile[j] == 0)
            profile[j] = minimumAt(j, c);
    }
}

} // namespace strum_rules
