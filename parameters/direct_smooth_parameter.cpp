/*
 * Implements the smoothed direct value: setValue clamps and starts a glide from the current value,
 * setValueFromText jumps straight to the parsed number, and the value text reports the target, so
 * it shows where a glide is heading.
 */
#include "parameters/direct_smooth_parameter.h"

#include "platform/convert.h"
#include "platform/text.h"

std::int32_t DirectSmoothParameter::getMidiValue() const
{
    return platform::saturatingCast<std::int32_t>(smoother.current);
}

void DirectSmoothParameter::setValue(float x)
{
    // Compared with the target, so repeating a value mid-glide does not restart the glide.
    if (x == smoother.target)
        return;
    const float v = x < min ? min : (x > max ? max : x);
    smoother.setTarget(v);
    changed = true;
}

std::string DirectSmoothParameter::getValueText() const
{
    return formatGeneral(smoother.target);
}

void DirectSmoothParameter::setValueFromText(const char* text)
{
    const auto v = static_cast<float>(platform::parseDouble(text ? text : ""));
    smoother.target = v;
    if (smoother.current != v && smoother.steps != 0)
        smoother.step = (v - smoother.current) / static_cast<float>(smoother.steps);
    smoother.current = v;
    // Clearing remaining leaves the smoother at rest on v, with no glide left to tick.
    smoother.remaining = 0;
    changed = true;
}

std::unique_ptr<Parameter> DirectSmoothParameter::clone() const
{
    return std::make_unique<DirectSmoothParameter>(*this);
}

std::unique_ptr<Parameter> DirectSmoothParameter::cloneAs(std::int32_t newId, const char* newName) const
{
    auto copy = std::make_unique<DirectSmoothParameter>(*this);
    copy->id = newId;
    copy->name = newName ? newName : "";
    return copy;
}
