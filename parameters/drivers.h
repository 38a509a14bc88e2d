#pragma once
// Mapping drivers: the part of a parameter that relates its MIDI value (float, 0 to 127: a knob,
// a controller or a stored position) to its normalized value (0 to 1), and so shapes the curve
// the value follows as the knob turns. The value store then maps the normalized value onto the
// value range.
//
// Shared rules: conversions are single precision with the reciprocal powers of 127 as constants;
// the way back from a normalized value lands on a whole MIDI value (+0.4, then truncation); the
// four power-law drivers pin MIDI value 64 to the exact centre of their curve. Neither value is
// clamped.
//
// All operations are inline and allocation-free: audio or control thread.

#include "platform/convert.h"

#include <cmath>
#include <cstdint>

namespace parameter_constants {
inline constexpr float k1 = 0.007874016f;  // 1/127
inline constexpr float k2 = 6.200012e-5f;  // 1/127^2
inline constexpr float k3 = 4.881899e-7f;  // 1/127^3
inline constexpr float k4 = 3.8440153e-9f; // 1/127^4

// trunc(m * 127 + 0.4) kept as a whole float; a value that is not a number lands on 0.
inline float wholeMidi(float scaled)
{
    return static_cast<float>(platform::saturatingCast<std::int32_t>(scaled * 127.0f + 0.4f));
}
} // namespace parameter_constants

// The fields and getters every driver shares.
struct DriverBase {
    float midiValue = 0.0f;  // as a MIDI-value setter gave it, or whole when derived
    float normalized = 0.0f;

    // The MIDI value truncated toward zero: switch positions, choice indices, knob positions.
    std::int32_t getMidiValue() const { return platform::saturatingCast<std::int32_t>(midiValue); }
    float getMidiValueFloat() const { return midiValue; }
    // True when the range suits this driver (the power-law drivers take any range).
    static bool acceptsRange(float, float) { return true; }
};

struct LinearDriver : DriverBase {
    void init(float, float) {}

    float setMidiValue(float x)
    {
        midiValue = x;
        normalized = (x >= 63.9999f && x < 64.0001f) ? 0.5f : x * parameter_constants::k1;
        return normalized;
    }

    void setNormalized(float n)
    {
        normalized = n;
        midiValue = (n > 0.49999f && n < 0.50001f) ? 64.0f : parameter_constants::wholeMidi(n);
    }
};

struct SquareDriver : DriverBase {
    void init(float, float) {}

    float setMidiValue(float x)
    {
        midiValue = x;
        normalized = std::trunc(x) == 64.0f ? 0.25f : (x * x) * parameter_constants::k2;
        return normalized;
    }

    void setNormalized(float n)
    {
        normalized = n;
        midiValue = (n > 0.24999f && n < 0.25001f) ? 64.0f
                                                     : parameter_constants::wholeMidi(std::sqrt(n));
    }
};

struct CubeDriver : DriverBase {
    void init(float, float) {}

    float setMidiValue(float x)
    {
        midiValue = x;
        normalized = std::trunc(x) == 64.0f ? 0.125f : ((x * x) * parameter_constants::k3) * x;
        return normalized;
    }

    void setNormalized(float n)
    {
        normalized = n;
        if (n > 0.12499f && n < 0.12501f) {
            midiValue = 64.0f;
        } else {
            const auto root = static_cast<float>(std::pow(static_cast<double>(n), 0.3333333333333333));
            midiValue = parameter_constants::wholeMidi(root);
        }
    }
};

struct QuadDriver : DriverBase {
    void init(float, float) {}

    float setMidiValue(float x)
    {
        midiValue = x;
        normalized = std::trunc(x) == 64.0f ? 0.0625f : (x * x) * (x * x) * parameter_constants::k4;
        return normalized;
    }

    void setNormalized(float n)
    {
        normalized = n;
        if (n > 0.062499f && n < 0.062501f) {
            midiValue = 64.0f;
        } else {
            const auto root = static_cast<float>(std::sqrt(std::sqrt(static_cast<double>(n))));
            midiValue = parameter_constants::wholeMidi(root);
        }
    }
};

// A geometric curve from min to max: value = min * R^(x/127) with R = max/min, so equal knob
// steps multiply the value by equal factors.
struct ExponentialDriver : DriverBase {
    float ratio = 1.0f;    // R = max / min
    float logRatio = 0.0f; // L = ln R

    // The curve needs R positive, finite and not 1: min and max nonzero, of one sign, unequal.
    static bool acceptsRange(float minimum, float maximum)
    {
        const float r = maximum / minimum;
        return minimum != 0.0f && r > 0.0f && r != 1.0f && std::isfinite(r)
               && std::isfinite(std::log(r));
    }

    // Takes the range's constants; a refused range leaves the neutral constants (R 1, L 0), on
    // which both rules answer 0 instead of dividing by zero.
    void init(float minimum, float maximum)
    {
        if (acceptsRange(minimum, maximum)) {
            ratio = maximum / minimum;
            logRatio = std::log(ratio);
        } else {
            ratio = 1.0f;
            logRatio = 0.0f;
        }
    }

    float setMidiValue(float x)
    {
        midiValue = x;
        normalized = logRatio != 0.0f
                         ? (std::exp((x * parameter_constants::k1) * logRatio) - 1.0f) / (ratio - 1.0f)
                         : 0.0f;
        return normalized;
    }

    void setNormalized(float n)
    {
        normalized = n;
        if (logRatio == 0.0f) {
            midiValue = 0.0f;
            return;
        }
        const float scaled = std::log(1.0f + n * (ratio - 1.0f)) * 127.0f / logRatio + 0.4f;
        midiValue = static_cast<float>(platform::saturatingCast<std::int32_t>(scaled));
    }
};
