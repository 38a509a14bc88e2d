/*
 * Checks and maps the exciters' numbers on their way in and out. The init line is scanned and
 * validated before stiffness and strength are clamped. Event panel values are filtered and held to
 * 0..127. Depth and its inverse convert between panel positions and exponential depths. Text
 * values are parsed and clamped. One-pole coefficients are derived from a corner frequency.
 */
#include "modules/exciters/exciter_support.h"

#include "engine/dsp/limit.h"
#include "engine/record_module.h"
#include "platform/text.h"

#include <cmath>

bool exciter_read_strike_line(const char* type, const char* line, exciter_strike_line& out)
{
    const int read = platform::scanC(line ? line : "", "%f %d %f %f %63s", &out.sample_rate, &out.block_size,
                                     &out.stiffness, &out.strength, out.instance_name);
    // Four fields are enough, so a line without an instance name is still taken and leaves
    // out.instance_name as it was.
    if (read >= 4 && out.sample_rate > 0.0f && std::isfinite(out.sample_rate) && std::isfinite(out.stiffness) &&
        std::isfinite(out.strength)) {
        out.stiffness = limit_or_low(out.stiffness, kExciterStiffnessLow, kExciterStiffnessHigh);
        out.strength = limit_or_low(out.strength, kExciterStrengthLow, kExciterStrengthHigh);
        return true;
    }
    engine_message_format("%s: the init line \"%s\" needs a sample rate above 0, a block size, a stiffness and a "
                          "strength\n",
                          type, line ? line : "");
    return false;
}

bool exciter_event_panel(const parameter_event* event, float& v)
{
    // v != v is true only for NaN, so a NaN float is refused before the clamp.
    if (!event || !parameter_event_midi(event, v) || v != v)
        return false;
    v = limit_or_low(v, 0.0f, 127.0f);
    return true;
}

float exciter_depth(float v, double scale)
{
    // 0.02166084939·64 ≈ ln 4, so panel 64 gives (4 − 1)·scale = 3·scale.
    return static_cast<float>((std::exp(static_cast<double>(v) * 0.02166084939) - 1.0) * scale);
}

double exciter_depth_midi(float depth)
{
    // 46.166 is 1/0.02166, so this inverts exciter_depth with scale 1/3: depth 1 gives ln 4·46.166
    // ≈ 64.0.
    return std::log(static_cast<double>(depth) * 3.0000000003 + 1.0) * 46.16624131377149;
}

void exciter_store_text_value(float& field, const char* text, float low, float high)
{
    const float value = static_cast<float>(platform::parseDouble(text));
    if (std::isfinite(value))
        field = limit_or_low(value, low, high);
}

exciter_one_pole exciter_one_pole_of(float w)
{
    // Example: w = 1 gives gain 0.5 and feedback −0.5.
    return {w / (1.0f + w), -1.0f / (1.0f + w)};
}
