#include "modules/family_types.h"

#include "modules/nano_dsp/nano_object_module.h"

namespace {

constexpr ModuleTypeRow kNanoDspTypes[] = {
    // In the category "Lua Synth Custom Modules".
    customClassType<Object>(),
};

} // namespace

std::span<const ModuleTypeRow> nanoDspModuleTypes()
{
    return kNanoDspTypes;
}
