/*
 * Lists six exciter module types, each a catalogue key paired with the factory that builds it, and
 * hands the whole table to callers as a read-only span.
 */
#include "modules/family_types.h"

#include "modules/exciters/noise_damper.h"
#include "modules/exciters/noise_mallet.h"
#include "modules/exciters/parametric_mallets.h"
#include "modules/exciters/plectre.h"
#include "modules/exciters/spring_reverb.h"

namespace {

constexpr ModuleTypeRow kExcitersTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueRecordType(plectre::kTypeId, create_plectre),
    catalogueRecordType(noise_mallet::kTypeId, create_noise_mallet),
    catalogueRecordType(noise_damper::kTypeId, create_noise_damper),
    catalogueRecordType("fk_mallet", create_fk_mallet),
    catalogueRecordType("orv_mallet", create_orv_mallet),
    catalogueRecordType(spring_reverb::kTypeId, create_spring_reverb),
};

} // namespace

// The span views the static array itself, so it stays valid for the whole run and needs no
// freeing.
std::span<const ModuleTypeRow> excitersModuleTypes()
{
    return kExcitersTypes;
}
