/*
 * Lists the filter family's module types for the engine. Each row pairs a type key with its
 * creator function or adapter class. The rows are grouped by how each type is made known:
 * described by the catalogue, placed in the custom-module category, or left unregistered because
 * the graph builder calls its creator directly. filtersModuleTypes hands the whole table out as a
 * read-only span.
 */
#include "modules/family_types.h"

#include "modules/filters/band_equalisers.h"
#include "modules/filters/comb.h"
#include "modules/filters/equalisers.h"
#include "modules/filters/fixed_filters.h"
#include "modules/filters/modulated_filters.h"
#include "modules/filters/multimode_filter.h"
#include "modules/filters/multimode_filters.h"

namespace {

// A constant table built at compile time; types are keyed either by a literal name or by the
// kTypeId constant from their header.
constexpr ModuleTypeRow kFiltersTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueRecordType("vlowpass2", create_vlowpass2),
    catalogueRecordType("vhighpass2", create_vhighpass2),
    catalogueRecordType("vlowpass4", create_vlowpass4),
    catalogueRecordType("pm_multimode_filter", create_pm_multimode_filter),
    catalogueRecordType(bandpass2::kTypeId, create_bandpass2),
    catalogueRecordType(lowpass1::kTypeId, create_lowpass1),
    catalogueRecordType(lowpass2::kTypeId, create_lowpass2),
    catalogueRecordType(sbandpass2::kTypeId, create_sbandpass2),
    catalogueRecordType(highpass1::kTypeId, create_highpass1),
    catalogueRecordType("vbandpass2", create_vbandpass2),
    catalogueRecordType(comb::kTypeId, create_comb),
    catalogueRecordType(eq_3band::kTypeId, create_eq_3band),
    catalogueRecordType(orv_equalizer::kTypeId, create_orv_equalizer),
    catalogueRecordType(orv_big_eq::kTypeId, create_orv_big_eq),
    catalogueClassType<EqBand>("ModuleAdapter<EqBand>"),
    catalogueClassType<MagicEq>("ModuleAdapter<MagicEq>"),
    // In the category "Lua Synth Custom Modules".
    customClassType<PluckettEq>(),
    customRecordType(bowlane_equalizer::kTypeId, create_bowlane_equalizer),
    customRecordType(orv_eq_comp::kTypeId, create_orv_eq_comp),
    customClassType<BX3MultimodeFilter>(),
    customClassType<FV3MultimodeFilter>(),
    customClassType<ChannelEq>(),
    // Not registered: the graph builder calls the creator itself.
    directClassType<EffectEq3>(),
};

} // namespace

// The span views a static array, so it stays valid for the whole run of the program and needs no
// copying.
std::span<const ModuleTypeRow> filtersModuleTypes()
{
    return kFiltersTypes;
}
