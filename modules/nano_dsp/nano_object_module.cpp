#include "modules/nano_dsp/nano_object_module.h"

#include <algorithm>
#include <cstring>

void Object::initParameters(std::istream&)
{
    object = std::make_unique<nano::NanoObject>();
    object->reset();
    nano::tonkelPrepare(*object, static_cast<float>(std::clamp(sampleRate, kLowestRate, kHighestRate)));
    for (std::int32_t i = 0; i < kHostControls; ++i) {
        const nano::NanoControl& control = object->controls[i];
        // Choices count from 1: the control's 0-based target shows as target + 1.
        const float shift = control.mode == 1 ? 1.0f : 0.0f;
        parameters[i].init(i + 1, control.minimum + shift, control.maximum + shift, control.target + shift,
                           control.name, UnitNumber);
        addParameter(&parameters[i], 0);
    }
}

void Object::process(std::uint32_t frames)
{
    nano::NanoObject& o = *object;
    for (std::int32_t i = 0; i < kHostControls; ++i) {
        nano::NanoControl& control = o.controls[i];
        nano::nanoLink(control, parameters[i].value() - (control.mode == 1 ? 1.0f : 0.0f));
    }
    const float* inLeft = getInputBuffer(1);
    const float* inRight = getInputBuffer(2);
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    const std::uint32_t chunk =
        std::clamp<std::uint32_t>(std::clamp(sampleRate, kLowestRate, kHighestRate) / 1000, 1, nano::kBlockCapacity);
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(chunk, frames - done);
        o.input1 = inLeft + done;
        o.input2 = inRight + done;
        o.process(n);
        std::memcpy(outLeft + done, o.output1, sizeof(float) * n);
        std::memcpy(outRight + done, o.output2, sizeof(float) * n);
        done += n;
    }
}
