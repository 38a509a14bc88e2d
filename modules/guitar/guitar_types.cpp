/*
 * Gathers the guitar family's module types into one table, each row pairing a type id with its
 * creator, and returns it as a span. Four rows are made by catalogueRecordType and three by
 * customRecordType; the plain and qx1 string creators sit under separate ids.
 */
#include "modules/family_types.h"

#include "modules/guitar/electric_guitar_string.h"
#include "modules/guitar/guitar_pickup.h"
#include "modules/guitar/guitar_soundboard.h"
#include "modules/guitar/guitar_string.h"
#include "modules/guitar/string_machine.h"

namespace {

constexpr ModuleTypeRow kGuitarTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueRecordType(guitar_pickup::kTypeId, create_guitar_pickup),
    catalogueRecordType(guitar_soundboard::kTypeId, create_guitar_soundboard),
    catalogueRecordType(guitar_string::kTypeId, create_guitar_string),
    catalogueRecordType(electric_guitar_string::kTypeId, create_electric_guitar_string),
    // In the category "Lua Synth Custom Modules".
    customRecordType(string_machine::kTypeId, create_string_machine),
    customRecordType(guitar_string::kQx1TypeId, create_guitar_string_qx1),
    customRecordType(guitar_soundboard_qx1::kTypeId, create_guitar_soundboard_qx1),
};

} // namespace

// The span views the static table, so callers may keep it.
std::span<const ModuleTypeRow> guitarModuleTypes()
{
    return kGuitarTypes;
}
