/*
 * Registers a modulatable parameter's auto-modulator: prepareModulator derives the modulator's
 * name, id and glide length from P and leaves it at rest on 0 with an unbounded range.
 */
#include "engine/modulatable_parameter.h"

Parameter* ModulatableParameterInterface::prepareModulator()
{
    Parameter* parameter = getParameter();
    parameterSmoothed = parameter->getSmootherCount() != 0;
    modulator.name = std::string(parameter->getName()) + kAutoModulatorSuffix;
    // Wraps instead of overflowing for ids near the top of the range.
    modulator.id = static_cast<std::int32_t>(static_cast<std::uint32_t>(parameter->getId()) +
                                             static_cast<std::uint32_t>(kAutoModulatorIdOffset));
    // Only P's own record is read for the glide length, so the modulator glides as long as P does.
    const ParameterSmoothValue* own = parameterSmoothed ? parameter->getSmoother(0) : nullptr;
    modulator.smoother.steps = own ? own->steps : 0;
    modulator.smoother.current = 0.0f;
    modulator.smoother.target = 0.0f;
    modulator.smoother.remaining = 0;
    modulator.changed = true;
    modulator.min = -1.7e38f;
    modulator.max = 1.7e38f;
    // From here on getSmootherCount reports 2 for a smoothed P.
    modulatorRegistered = true;
    return &modulator;
}
