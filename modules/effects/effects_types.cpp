/*
 * Lists the effects family's module types as one constant table and hands it out as a span. Each
 * row ties a type to the function or class that builds it. Catalogue rows are described by the
 * catalogue under their key. Custom rows carry their own name or class. The returned span follows
 * the table's order.
 */
#include "modules/family_types.h"

#include "modules/effects/choruses.h"
#include "modules/effects/distortion.h"
#include "modules/effects/dynamics.h"
#include "modules/effects/effect_controller.h"
#include "modules/effects/flangers.h"
#include "modules/effects/gliding_delay.h"
#include "modules/effects/guitar_amp.h"
#include "modules/effects/guitar_cabinet.h"
#include "modules/effects/micro_delay.h"
#include "modules/effects/noise_source.h"
#include "modules/effects/phaser.h"
#include "modules/effects/ping_pong_delay.h"
#include "modules/effects/reverberator.h"
#include "modules/effects/shifter.h"
#include "modules/effects/soundboard.h"
#include "modules/effects/sync_chorus.h"
#include "modules/effects/tempo_delay.h"
#include "modules/effects/tremolo.h"
#include "modules/effects/utility_modules.h"
#include "modules/effects/wah.h"

namespace {

// A constexpr array at namespace scope, so it lives for the whole program and the span handed out
// below never dangles. Record rows pair a key (a kTypeId constant or a literal) with a creator
// that takes the init line. Class rows name a module class as the template argument instead of
// giving a creator.
constexpr ModuleTypeRow kEffectsTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueRecordType(distortion::kTypeId, create_distortion),
    catalogueRecordType(tone_stack::kTypeId, create_tone_stack),
    catalogueRecordType(compressor::kTypeId, create_compressor),
    catalogueRecordType(orv_compressor::kTypeId, create_orv_compressor),
    catalogueRecordType(orv_st_compressor::kTypeId, create_orv_st_compressor),
    catalogueRecordType(orv_limiter::kTypeId, create_orv_limiter),
    catalogueRecordType(tremolo::kTypeId, create_tremolo),
    catalogueRecordType(wah::kTypeId, create_wah),
    catalogueRecordType(auto_wah::kTypeId, create_auto_wah),
    catalogueClassType<GuitarCabinetModule>("ModuleAdapter<GuitarCabinetModule>"),
    catalogueRecordType(tempo_delay::kTypeId, create_delay),
    catalogueRecordType(static_delay::kTypeId, create_static_delay),
    catalogueClassType<MicroDelay>("ModuleAdapter<MicroDelay>"),
    catalogueRecordType(sync_delay::kTypeId, create_sync_delay),
    catalogueRecordType(sync_ping_pong_delay::kTypeId, create_sync_ping_pong_delay),
    catalogueRecordType(shifter::kTypeId, create_shifter),
    catalogueRecordType(phaser::kTypeId, create_phaser),
    catalogueRecordType(flanger::kTypeId, create_flanger),
    catalogueRecordType(stereo_chorus::kTypeId, create_stereo_chorus),
    catalogueRecordType(pm_sync_chorus::kTypeId, create_pm_sync_chorus),
    catalogueRecordType(orv_flanger::kTypeId, create_orv_flanger),
    catalogueRecordType(orv_chorus::kTypeId, create_orv_chorus),
    catalogueRecordType(orv_stereo_chorus::kTypeId, create_orv_stereo_chorus),
    catalogueRecordType(orv_stst_chorus::kTypeId, create_orv_stst_chorus),
    catalogueRecordType(gtr_amp::kTypeId, create_gtr_amp),
    catalogueRecordType(reverberator::kTypeId, create_reverberator),
    catalogueRecordType(soundboard::kTypeId, create_soundboard),
    // In the category "Lua Synth Custom Modules".
    customClassType<BrakkaNoiseSource>(),
    customClassType<ImpulseDelay>(),
    customRecordType("tremolo_with_wave_mix", create_tremolo_with_wave_mix),
    customRecordType("tinewood_tremolo", create_tinewood_tremolo),
    customRecordType("sync_phaser", create_sync_phaser),
    customRecordType("auto_wah_minus_20_db", create_auto_wah_minus_20_db),
    customRecordType(orv_stst_chorus_unity_gain::kTypeId, create_orv_stst_chorus_unity_gain),
    customRecordType("bowlane_distortion", create_bowlane_distortion),
    customClassType<MonoTimeSaver>(),
    customClassType<EffectController>(),
};

} // namespace

// Hands out a view over every row, with nothing copied and nothing built at call time; calling it
// again gives the same rows.
std::span<const ModuleTypeRow> effectsModuleTypes()
{
    // The array converts to a span whose size is the array's row count, so adding a row needs no
    // other change here.
    return kEffectsTypes;
}
