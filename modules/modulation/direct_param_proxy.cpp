/*
 * Forwards a signal to one parameter of another module. dispatch binds the target and then the
 * voice copies pairwise; process and processAsleep poll the first input sample once per block;
 * notify builds the parameter event from lastInput, InputFactor, ParamValue and its modulator.
 * lastInput and processing are the state these calls share, and processing decides whether the
 * target receives the caller's reason or the text reason.
 */
#include "modules/modulation/direct_param_proxy.h"

#include "engine/module.h"
#include "engine/ports.h"
#include "engine/vocabulary.h"

namespace {

constexpr float kUnbounded = 1.7e38f;

void initDirect(DirectParameter& p, std::int32_t id, const char* name, float value)
{
    p.id = id;
    p.name = name;
    p.value = value;
    p.changed = true;
    p.min = -kUnbounded;
    p.max = kUnbounded;
}

} // namespace

void DirectParamProxy::initParameters(std::istream&)
{
    targetModule = nullptr;
    targetParameterId = 0;
    lastInput = 0.0f;
    initDirect(paramValue, 1, "ParamValue", 0.0f);
    addParameter(&paramValue, 0);
    initDirect(inputFactor, 2, "InputFactor", 1.0f);
    addParameter(&inputFactor, 0);
    setIdleCallbackEnabled(true);
    processing = false;
}

void DirectParamProxy::pollInput(bool fromProcess)
{
    if (!module_is_input_connected(record, 1))
        return;
    const float* input = getInputBuffer(1);
    if (!input)
        return;
    const float x = input[0];
    // An unchanged first sample sends nothing, so a steady input produces no events.
    if (x == lastInput)
        return;
    lastInput = x;
    // Called from process, the change is reported as an event; called while asleep, it is reported
    // as text.
    notify(paramValue.id, fromProcess ? kNotifyFromEvent : kNotifyFromText);
}

void DirectParamProxy::process(std::uint32_t)
{
    processing = true;
    if (targetModule)
        pollInput(true);
}

void DirectParamProxy::processAsleep(std::uint32_t)
{
    processing = false;
    if (targetModule)
        pollInput(false);
}

void DirectParamProxy::notify(std::int32_t, std::int32_t reason)
{
    module_record* target = targetModule;
    if (!target)
        return;
    const float offset = paramValue.value + paramValue.modulator.getValue();
    parameter_event event{};
    event.kind = kParameterEventValue;
    event.parameter_id = targetParameterId;
    // Example: input 0.5, InputFactor 2, ParamValue 1 and a modulator at 0 send 0.5 × 2 + 1 = 2.
    event.value = lastInput * inputFactor.value + offset;
    if (target->apply_parameter_event)
        target->apply_parameter_event(target, &event);
    if (target->notify)
        target->notify(target, targetParameterId, processing ? reason : kNotifyFromText);
}

std::int32_t DirectParamProxy::canDo(std::int32_t code)
{
    return code == kCapabilityProxyDeclaration ? 1 : 0;
}

bool DirectParamProxy::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityProxyDeclaration)
        return false;
    module_record* target = va_arg(arguments, module_record*);
    const std::int32_t parameterId = va_arg(arguments, int);
    targetModule = target;
    targetParameterId = parameterId;
    // The present value is sent at once, so the target matches the proxy before any input change
    // arrives.
    notify(paramValue.id, kNotifyFromText);
    // Voice copy k of this proxy drives voice copy k of the target.
    const module_list_node* own = record ? record->voice_copies : nullptr;
    const module_list_node* theirs = target ? target->voice_copies : nullptr;
    // Both lists advance together. When one is shorter, the remaining copies of the longer one
    // stay unbound.
    for (; own && theirs; own = own->next, theirs = theirs->next) {
        module_record* copy = own->module;
        if (copy && copy->dispatch)
            copy->dispatch(copy, kCapabilityProxyDeclaration, theirs->module, static_cast<int>(parameterId));
    }
    return true;
}
