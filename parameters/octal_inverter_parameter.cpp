/*
 * Turns the MIDI scale of a wrapped parameter upside down and forwards every other call unchanged.
 * The pointer is deleted with the adaptor only when ownsInner is set. Clones copy the inner
 * parameter and own that copy.
 */
#include "parameters/octal_inverter_parameter.h"

#include <cstdint>

namespace {

// 127 - m, held inside int32 so that extreme MIDI values cannot overflow.
std::int32_t mirrored(std::int32_t m)
{
    // Computed in 64 bits: m = INT32_MIN gives 127 + 2^31, which is above INT32_MAX and is held
    // there instead of wrapping.
    const std::int64_t result = 127 - static_cast<std::int64_t>(m);
    return result > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(result);
}

} // namespace

OctalInverterParameter::~OctalInverterParameter()
{
    if (ownsInner)
        delete inner;
}

void OctalInverterParameter::setMidiValue(std::int32_t m)
{
    inner->setMidiValue(mirrored(m));
}

std::int32_t OctalInverterParameter::getMidiValue() const
{
    return mirrored(inner->getMidiValue());
}

std::unique_ptr<Parameter> OctalInverterParameter::clone() const
{
    return std::make_unique<OctalInverterParameter>(inner->clone().release(), true);
}

std::unique_ptr<Parameter> OctalInverterParameter::cloneAs(std::int32_t newId, const char* newName) const
{
    // Id and name go to the inner copy, because the adaptor reports the id and name of its inner
    // parameter.
    return std::make_unique<OctalInverterParameter>(inner->cloneAs(newId, newName).release(), true);
}
