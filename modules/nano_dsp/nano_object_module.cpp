/*
 * Connects the struck-object processor to the module host. initParameters sets up the wrapper at
 * the clamped sample rate and registers one parameter per host control. Each process call first
 * copies every parameter value into the wrapper, then runs it on the two input and two output
 * buffers.
 */
#include "modules/nano_dsp/nano_object_module.h"

#include <algorithm>

void Object::initParameters(std::istream&)
{
    // The wrapper sees the clamped rate, not sampleRate itself: a module at 500 Hz runs the
    // processor at 1000.
    wrapper.initialize(static_cast<float>(std::clamp(sampleRate, kLowestRate, kHighestRate)));
    for (std::int32_t i = 0; i < kHostControls; ++i) {
        const nano::NanoControl& control = wrapper.object->controls[i];
        // Choices count from 1: the control's 0-based target shows as target + 1.
        const float shift = control.mode == 1 ? 1.0f : 0.0f;
        parameters[i].init(i + 1, control.minimum + shift, control.maximum + shift, control.target + shift,
                           control.name, UnitNumber);
        addParameter(&parameters[i], 0);
    }
}

void Object::process(std::uint32_t frames)
{
    for (std::int32_t i = 0; i < kHostControls; ++i)
        wrapper.setParameter(static_cast<std::uint64_t>(i), parameters[i].value());
    float* inputs[numInputs] = {getInputBuffer(1), getInputBuffer(2)};
    float* outputs[numOutputs] = {getOutputBuffer(1), getOutputBuffer(2)};
    wrapper.process(nullptr, nullptr, inputs, outputs, static_cast<int>(frames), numInputs, numOutputs, nullptr);
}
