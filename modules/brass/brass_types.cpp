#include "modules/family_types.h"

#include "modules/brass/brass.h"

namespace {

constexpr ModuleTypeRow kBrassTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueRecordType(brass::kTypeId, create_brass),
};

} // namespace

std::span<const ModuleTypeRow> brassModuleTypes()
{
    return kBrassTypes;
}
