#include "modules/modulation/modulators.h"

#include "engine/time_saver.h"
#include "parameters/parameter.h"

#include <cstddef>
#include <cstdio>

namespace orv {
namespace {

// Appends the binding of the record's parameter with that id; answers false (and appends nothing)
// when the record is null or has no such parameter.
bool bind(std::vector<ModulatorBinding>& bindings, module_record* record, std::int32_t id, float range)
{
    parameter_node* node = record ? module_find_parameter_by_id(record, id) : nullptr;
    if (!node || !node->parameter)
        return false;
    bindings.push_back({record, node->parameter, record->notify, id, range});
    return true;
}

void reportMissing(const char* message)
{
    std::fputs(message, stderr);
    std::fflush(stderr);
}

// The step every kind shares. A group put to sleep by the time saver processes nothing, so a glide
// started now would still be pending when it wakes: such a parameter takes the value at once.
void setOne(const ModulatorBinding& binding, float value, bool snapWhenAsleep)
{
    binding.parameter->setValue(value);
    if (snapWhenAsleep) {
        const time_saver_state* saver = binding.record->time_saver_state;
        if (saver && !saver->awake) {
            if (ParameterSmoothValue* smoothing = binding.parameter->getSmoother(0)) {
                smoothing->current = smoothing->target;
                smoothing->remaining = 0;
            }
        }
    }
    if (binding.notify)
        binding.notify(binding.record, binding.parameterId, 0);
}

} // namespace

SingleModulator::SingleModulator(module_record* record, std::int32_t parameterId)
{
    std::vector<ModulatorBinding> found;
    if (bind(found, record, parameterId, 1.0f))
        binding_ = found.front();
}

void SingleModulator::set(float value)
{
    if (binding_.parameter)
        setOne(binding_, value, false);
}

PolyModulator::PolyModulator(const PolyTargetSpec* description)
{
    if (!description)
        return;
    bindings_.reserve(description->modules.size());
    for (module_record* record : description->modules)
        bind(bindings_, record, description->parameterId, 1.0f);
    if (bindings_.size() < description->modules.size())
        reportMissing("ERROR : Can't find all params.\n");
}

MultiModulator::MultiModulator(const MultiTargetSpec* description)
{
    if (!description)
        return;
    const std::size_t count = description->modules.size();
    bindings_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A description whose lists disagree in length binds only the entries all three lists have.
        if (i >= description->parameterIds.size() || i >= description->ranges.size())
            break;
        bind(bindings_, description->modules[i], description->parameterIds[i], description->ranges[i]);
    }
    if (bindings_.size() < count)
        reportMissing("ERROR [MultiModulator]: Can't find all params.\n");
}

MultiMixedModulator::MultiMixedModulator(const MixedTargetList* description)
{
    if (!description)
        return;
    for (const MixedTargetGroup& group : *description) {
        std::size_t bound = 0;
        for (module_record* record : group.modules)
            bound += bind(bindings_, record, group.parameterId, group.range) ? 1 : 0;
        if (bound < group.modules.size())
            reportMissing("ERROR : Can't find all params.\n");
    }
}

void ListModulator::set(float value)
{
    for (const ModulatorBinding& binding : bindings_)
        setOne(binding, binding.range * value, true);
}

} // namespace orv
