#include "modules/family_types.h"

std::span<const ModuleTypeRow> drumsModuleTypes()
{
    // The drum engine's types join here, one row each.
    return {};
}
