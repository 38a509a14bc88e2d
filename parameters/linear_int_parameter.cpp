/*
 * Makes a linear float parameter move in whole steps. Each setter first forwards to the inner
 * parameter. Then takeWholeNumber records the inner MIDI value, derives intValue from the inner
 * value and writes that whole number back into the inner parameter.
 */
#include "parameters/linear_int_parameter.h"

#include "platform/convert.h"

#include <cmath>

bool LinearIntParameter::init(std::int32_t newId, float minimum, float maximum, float defaultValue,
                              const char* newName, std::int32_t unit)
{
    id = newId;
    name = newName ? newName : "";
    // The inner parameter gets no name, so only the outer name is ever shown; its answer on the
    // range becomes the outer answer.
    const bool accepted = inner.init(newId, minimum, maximum, defaultValue, nullptr, unit);
    takeWholeNumber();
    return accepted;
}

void LinearIntParameter::takeWholeNumber()
{
    // Read before the write-back below, so getMidiValue keeps the MIDI value that was asked for,
    // while the inner driver moves to match the whole number.
    midiValue = inner.driver.midiValue;
    intValue = platform::saturatingCast<std::int32_t>(inner.store.value);
    inner.setValue(static_cast<float>(intValue));
}

void LinearIntParameter::setMidiValue(std::int32_t m)
{
    inner.setMidiValue(m);
    takeWholeNumber();
}

std::int32_t LinearIntParameter::getMidiValue() const
{
    return platform::saturatingCast<std::int32_t>(midiValue);
}

void LinearIntParameter::setValue(float x)
{
    // Truncating first means 2.7 and 2.2 both reach the inner parameter as 2.
    inner.setValue(std::trunc(x));
    takeWholeNumber();
}

void LinearIntParameter::setMidiFloat(float x)
{
    inner.setMidiFloat(x);
    takeWholeNumber();
}

std::unique_ptr<Parameter> LinearIntParameter::clone() const
{
    return std::make_unique<LinearIntParameter>(*this);
}

std::unique_ptr<Parameter> LinearIntParameter::cloneAs(std::int32_t newId, const char* newName) const
{
    auto copy = std::make_unique<LinearIntParameter>(*this);
    copy->id = newId;
    copy->name = newName ? newName : "";
    return copy;
}
