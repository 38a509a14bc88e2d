#pragma once
// Set-up of the direct parameters, which have no init operation of their own: the owning module
// writes identity, range and value in one call from its initParameters. Both leave `changed` set,
// as a freshly created module's parameters start. Control thread.

#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"

#include <cstdint>

// The float nearest 1.7e38: the "unbounded" end of a direct parameter's range.
inline constexpr float kDirectUnbounded = 1.7e38f;

inline void setUpDirect(DirectParameter& parameter, std::int32_t id, const char* name, float minimum, float maximum,
                        float value)
{
    parameter.id = id;
    parameter.name = name;
    parameter.min = minimum;
    parameter.max = maximum;
    parameter.value = value;
    parameter.changed = true;
}

// At rest on `value`; every later setter glides over `steps` samples (0: jumps).
inline void setUpDirectSmooth(DirectSmoothParameter& parameter, std::int32_t id, const char* name, float minimum,
                              float maximum, float value, std::int32_t steps)
{
    parameter.id = id;
    parameter.name = name;
    parameter.min = minimum;
    parameter.max = maximum;
    parameter.smoother.current = value;
    parameter.smoother.target = value;
    parameter.smoother.step = 0.0f;
    parameter.smoother.remaining = 0;
    parameter.smoother.steps = steps;
    parameter.changed = true;
}
