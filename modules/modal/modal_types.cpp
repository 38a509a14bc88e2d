#include "modules/family_types.h"

#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/fk_resonator.h"
#include "modules/modal/mallet.h"
#include "modules/modal/modal_bodies.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/orv_resonator.h"

namespace {

constexpr ModuleTypeRow kModalTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueRecordType(mallet::kTypeId, create_mallet),
    catalogueRecordType(multi_mode::kTypeId, create_multi_mode),
    catalogueRecordType("string", create_string),
    catalogueRecordType("beam", create_beam),
    catalogueRecordType("marimba", create_marimba),
    catalogueRecordType("membrane", create_membrane),
    catalogueRecordType("plate", create_plate),
    catalogueRecordType(bowed_multi_mode::kTypeId, create_bowed_multi_mode),
    catalogueRecordType("bowed_string", create_bowed_string),
    catalogueRecordType("bowed_beam", create_bowed_beam),
    catalogueRecordType("bowed_marimba", create_bowed_marimba),
    catalogueRecordType("bowed_membrane", create_bowed_membrane),
    catalogueRecordType("bowed_plate", create_bowed_plate),
    catalogueRecordType(fk_resonator::kTypeId, create_fk_resonator),
    catalogueRecordType(fk_reso_brx::kTypeId, create_fk_reso_brx),
    catalogueRecordType(orv_resonator::kTypeId, create_orv_resonator),
};

} // namespace

std::span<const ModuleTypeRow> modalModuleTypes()
{
    return kModalTypes;
}
