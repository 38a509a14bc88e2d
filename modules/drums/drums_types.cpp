#include "modules/family_types.h"

#include "modules/drums/drum_resonator.h"

namespace {

constexpr ModuleTypeRow kDrumsTypes[] = {
    // In the category "Lua Synth Custom Modules".
    customClassType<pellavin::Resonator>(),
};

} // namespace

std::span<const ModuleTypeRow> drumsModuleTypes()
{
    return kDrumsTypes;
}
