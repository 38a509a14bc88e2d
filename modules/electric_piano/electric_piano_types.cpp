/*
 * Collects the electric piano family's module types into one constant table, where each row pairs
 * a type id with the factory that creates that module, and hands the table out as a read-only
 * view. Rows built by catalogueRecordType take their descriptions from the catalogue, while rows
 * built by customRecordType are custom types.
 */
#include "modules/family_types.h"

#include "modules/electric_piano/electric_piano.h"
#include "modules/electric_piano/fork.h"
#include "modules/electric_piano/keyboard_variants.h"
#include "modules/electric_piano/mallet_tw4.h"
#include "modules/electric_piano/pick_up.h"
#include "modules/electric_piano/pm_amp.h"
#include "modules/electric_piano/pm_noise.h"
#include "modules/electric_piano/pm_sync_lfo.h"
#include "modules/electric_piano/pm_vadsr.h"
#include "modules/electric_piano/pm_vco.h"
#include "modules/electric_piano/pm_voltage_vibrato.h"
#include "modules/electric_piano/tinewood_pm_polyvkey.h"
#include "modules/electric_piano/tone_wheel.h"

namespace {

// pm_amp and pm_vco each appear twice, under different type ids with different factories, so each
// id creates its own variant.
constexpr ModuleTypeRow kElectricPianoTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueRecordType(pm_polyvkey::kTypeId, pm_polyvkey_new),
    catalogueRecordType(pm_amp::kTypeId, create_pm_amp),
    catalogueRecordType(pm_vadsr::kTypeId, create_pm_vadsr),
    catalogueRecordType(pm_voltage_vibrato::kTypeId, create_pm_voltage_vibrato),
    catalogueRecordType(pick_up::kTypeId, create_pick_up),
    catalogueRecordType(pm_vco::kTypeId, create_pm_vco),
    catalogueRecordType(tone_wheel::kTypeId, create_tone_wheel),
    catalogueRecordType(tine_fork::kTypeId, create_fork),
    // In the category "Lua Synth Custom Modules".
    customRecordType(pm_sync_lfo::kTypeId, create_pm_sync_lfo),
    customRecordType(pm_noise::kTypeId, create_pm_noise),
    customRecordType(mallet_tw4::kTypeId, create_mallet_tw4),
    customRecordType(electric_piano::kTypeId, create_electric_piano),
    customRecordType(pm_amp::kFastTypeId, create_pm_amp_fv2),
    customRecordType(pm_vco::kDcFixTypeId, create_pm_vco_dc_fix),
    customRecordType(honest_polyvkey::kTypeId, honest_polyvkey_new),
    customRecordType(pm_polyvkey_with_midi_input_wire::kTypeId, pm_polyvkey_with_midi_input_wire_new),
    customRecordType(poly_keyboard::kTypeId, poly_keyboard_new),
    customRecordType(poly_keyboard_with_midi_input::kTypeId, poly_keyboard_with_midi_input_new),
    customRecordType(tinewood_pm_polyvkey::kTypeId, tinewood_pm_polyvkey_new),
};

} // namespace

// The returned span views an array with static storage duration, so it stays valid for the whole
// program and nothing is copied.
std::span<const ModuleTypeRow> electricPianoModuleTypes()
{
    // The array converts implicitly to a span covering every row.
    return kElectricPianoTypes;
}
