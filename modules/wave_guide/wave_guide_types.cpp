/*
 * Gathers the wave-guide module types as constant rows, each pairing a type id with its create
 * function, for the catalogue.
 */
#include "modules/family_types.h"

#include "modules/wave_guide/jet_instruments.h"
#include "modules/wave_guide/tubes.h"

namespace {

constexpr ModuleTypeRow kWaveGuideTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueRecordType(reverb::kTypeId, create_reverb),
    catalogueRecordType(flute_resonator::kTypeId, create_flute_resonator),
    catalogueRecordType(organ::kTypeId, create_organ),
    catalogueRecordType(tube::kTypeId, create_tube),
    catalogueRecordType(tube4::kTypeId, create_tube4),
};

} // namespace

std::span<const ModuleTypeRow> waveGuideModuleTypes()
{
    // The static array converts to a span over all five rows, valid for the whole run.
    return kWaveGuideTypes;
}
