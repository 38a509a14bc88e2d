/*
 * Implements the plain direct value: setters clamp to [min, max] and set changed, and the MIDI
 * read truncates the value.
 */
#include "parameters/direct_parameter.h"

#include "platform/convert.h"

std::int32_t DirectParameter::getMidiValue() const
{
    return platform::saturatingCast<std::int32_t>(value);
}

void DirectParameter::setValue(float x)
{
    // An out-of-range x never equals a clamped value, so repeating it sets changed again.
    if (x == value)
        return;
    value = x < min ? min : (x > max ? max : x);
    changed = true;
}

std::unique_ptr<Parameter> DirectParameter::clone() const
{
    return std::make_unique<DirectParameter>(*this);
}

std::unique_ptr<Parameter> DirectParameter::cloneAs(std::int32_t newId, const char* newName) const
{
    auto copy = std::make_unique<DirectParameter>(*this);
    copy->id = newId;
    copy->name = newName ? newName : "";
    return copy;
}
