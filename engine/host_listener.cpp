/*
 * Default parameter reports of the host listener. Each one builds a message tagged with the
 * module's id and the parameter, then hands it to the implementation's postMessage.
 */
#include "engine/host_listener.h"

#include "engine/module.h"

#include <cstdlib>
#include <cstring>

namespace {

// Starts from a zeroed message, so unused union bytes are 0; a null module gets module id 0.
OrvGuiMessage messageFor(module_record* module, std::int32_t kind, std::int32_t parameterId)
{
    OrvGuiMessage message{};
    message.kind = kind;
    message.code = parameterId;
    message.module_id = module ? static_cast<std::int32_t>(module->module_id) : 0;
    return message;
}

} // namespace

void OrvGuiQueueWriter::parameterChanged(module_record* module, std::int32_t parameterId)
{
    if (!module || !module->get_parameter_event)
        return;
    parameter_event event{};
    // A non-zero answer means the module has no readable value for this id, so nothing is posted.
    // Event kinds other than the three below are dropped as well.
    if (module->get_parameter_event(module, parameterId, &event) != 0)
        return;
    switch (event.kind) {
    case kParameterEventMidiValue:
        parameterIntChanged(module, parameterId, event.midi_value);
        break;
    case kParameterEventMidiFloat:
        parameterValueChanged(module, parameterId, event.midi_float);
        break;
    case kParameterEventValue:
        parameterValueChanged(module, parameterId, event.value);
        break;
    default:
        break;
    }
}

void OrvGuiQueueWriter::parameterIntChanged(module_record* module, std::int32_t parameterId, std::int32_t value)
{
    OrvGuiMessage message = messageFor(module, kGuiMessageInt, parameterId);
    message.int_value = value;
    postMessage(message);
}

void OrvGuiQueueWriter::parameterValueChanged(module_record* module, std::int32_t parameterId, float value)
{
    OrvGuiMessage message = messageFor(module, kGuiMessageFloat, parameterId);
    message.float_value = value;
    postMessage(message);
}

void OrvGuiQueueWriter::parameterTextChanged(module_record* module, std::int32_t parameterId, const char* text)
{
    // A null text is posted as an empty string. The copy is not freed here; it travels in
    // message.text to postMessage.
    const char* source = text ? text : "";
    const std::size_t length = std::strlen(source);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        return;
    std::memcpy(copy, source, length + 1);
    OrvGuiMessage message = messageFor(module, kGuiMessageText, parameterId);
    message.text = copy;
    postMessage(message);
}
