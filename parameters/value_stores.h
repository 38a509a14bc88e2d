#pragma once
// Value stores: the part of a parameter that holds its value and range, turns a normalized value
// into a value and a value into a normalized value. `min` is the value at normalized 0, `max` at
// normalized 1. The smoothing store (ParameterSmoothValue) lives in smooth_value.h because the
// parameter interface hands its glide out.
//
// All operations are inline and allocation-free: audio or control thread.

#include "parameters/smooth_value.h"
#include "platform/convert.h"

#include <cstdint>

struct ParameterFloatValue {
    float value = 0.0f;
    float min = 0.0f;
    float max = 0.0f;
    float span = 0.0f;  // max - min

    void init(float minimum, float maximum)
    {
        min = minimum;
        max = maximum;
        span = maximum - minimum;
    }

    void setNormalized(float n) { value = n * span + min; }

    // Stores v unclamped; its normalized value (0 over a collapsed range, which has none).
    float setValue(float v)
    {
        value = v;
        return span != 0.0f ? (v - min) / span : 0.0f;
    }

    float getValue() const { return value; }
};

// A float store whose value 0 stands for "off": normalized 0 gives exactly 0, not `min`, so an
// exponential curve gets a distinct off position at MIDI value 0.
struct ParameterFloatZeroValue {
    float value = 0.0f;
    float min = 0.0f;
    float max = 0.0f;
    float span = 0.0f;

    void init(float minimum, float maximum)
    {
        min = minimum;
        max = maximum;
        span = maximum - minimum;
    }

    void setNormalized(float n) { value = n != 0.0f ? n * span + min : 0.0f; }

    float setValue(float v)
    {
        value = v;
        if (v == 0.0f || span == 0.0f)
            return 0.0f;
        return (v - min) / span;
    }

    float getValue() const { return value; }
};

// A whole-number store, one MIDI step per unit: the MIDI value is the distance of the value from
// `min`, so the range may reach beyond 127 steps. Range limits and rounding of the setters are
// applied by Parameter_T, which knows the untruncated bounds.
struct ParameterIntValue {
    std::int32_t value = 0;
    std::int32_t min = 0;
    std::int32_t max = 0;

    void init(float minimum, float maximum)
    {
        min = platform::saturatingCast<std::int32_t>(minimum);
        max = platform::saturatingCast<std::int32_t>(maximum);
    }

    // value = min + the whole MIDI step n stands for; exactly min + 64 at the linear centre.
    void setNormalized(float n)
    {
        const std::int64_t stepsFromMin =
            n == 0.5f ? 64 : platform::saturatingCast<std::int32_t>(static_cast<double>(n) * 127.0 + 0.4);
        value = fromMin(stepsFromMin);
    }

    // Stores v truncated toward zero; returns (value - min) / 127.
    float setValue(float v)
    {
        value = platform::saturatingCast<std::int32_t>(v);
        return normalizedOfValue();
    }

    float getValue() const { return static_cast<float>(value); }

    float normalizedOfValue() const
    {
        return static_cast<float>(static_cast<std::int64_t>(value) - min) * 0.007874016f;
    }

    // min + steps, held inside int32 (a MIDI value far below 0 must not overflow).
    std::int32_t fromMin(std::int64_t stepsFromMin) const
    {
        const std::int64_t sum = static_cast<std::int64_t>(min) + stepsFromMin;
        if (sum < INT32_MIN)
            return INT32_MIN;
        if (sum > INT32_MAX)
            return INT32_MAX;
        return static_cast<std::int32_t>(sum);
    }
};
