/*
 * Lists the modal family's module types, each row pairing a catalogue type id with the function
 * that makes that module from its init line. The ten body rows take their ids from the modal_body
 * descriptors and their creators from the matching template instances, so a row's id and the type
 * name the body writes into its module's line share one source. modalModuleTypes exposes the table
 * without copying it.
 */
#include "modules/family_types.h"

#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/fk_resonator.h"
#include "modules/modal/mallet.h"
#include "modules/modal/modal_bodies.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/orv_resonator.h"

namespace {

// A constexpr array with static storage, so the table exists before any lookup and the span handed
// out stays valid for the whole run.
constexpr ModuleTypeRow kModalTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueRecordType(mallet::kTypeId, create_mallet),
    catalogueRecordType(multi_mode::kTypeId, create_multi_mode),
    catalogueRecordType(modal_body::kString.typeId, create_string),
    catalogueRecordType(modal_body::kBeam.typeId, create_beam),
    catalogueRecordType(modal_body::kMarimba.typeId, create_marimba),
    catalogueRecordType(modal_body::kMembrane.typeId, create_membrane),
    catalogueRecordType(modal_body::kPlate.typeId, create_plate),
    catalogueRecordType(bowed_multi_mode::kTypeId, create_bowed_multi_mode),
    catalogueRecordType(modal_body::kBowedString.typeId, create_bowed_string),
    catalogueRecordType(modal_body::kBowedBeam.typeId, create_bowed_beam),
    catalogueRecordType(modal_body::kBowedMarimba.typeId, create_bowed_marimba),
    catalogueRecordType(modal_body::kBowedMembrane.typeId, create_bowed_membrane),
    catalogueRecordType(modal_body::kBowedPlate.typeId, create_bowed_plate),
    catalogueRecordType(fk_resonator::kTypeId, create_fk_resonator),
    catalogueRecordType(fk_reso_brx::kTypeId, create_fk_reso_brx),
    catalogueRecordType(orv_resonator::kTypeId, create_orv_resonator),
};

} // namespace

// Views the static array directly; callers get every row in the order listed and cannot change it.
std::span<const ModuleTypeRow> modalModuleTypes()
{
    return kModalTypes;
}
