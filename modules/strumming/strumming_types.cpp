/*
 * Lists the strumming family's module types as one constant table of rows and hands it out as a
 * read-only span. The first eight rows are made by catalogueClassType, each given its adapter's
 * name as a string; every later row is made by customClassType from the class alone.
 */
#include "modules/family_types.h"

#include "modules/strumming/auto_chord.h"
#include "modules/strumming/chord_detector.h"
#include "modules/strumming/dist_waveshaper.h"
#include "modules/strumming/dist_waveshaper_tone.h"
#include "modules/strumming/effect_reorderer.h"
#include "modules/strumming/guitar_amplifier.h"
#include "modules/strumming/guitar_cabinet_2.h"
#include "modules/strumming/keyswitch.h"
#include "modules/strumming/keyswitch_modes.h"
#include "modules/strumming/low_cut.h"
#include "modules/strumming/midi_to_cv.h"
#include "modules/strumming/multi_effect.h"
#include "modules/strumming/spring_reverb_gtr.h"
#include "modules/strumming/string_mapper.h"
#include "modules/strumming/string_mixers.h"
#include "modules/strumming/strummer.h"
#include "modules/strumming/strummer_2.h"

namespace {

// Being constexpr, the table is built at compile time and holds 29 rows. A new strumming module
// needs a row here, in the block that matches how it is described, and its header included above.
constexpr ModuleTypeRow kStrummingTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueClassType<PluckettStringMapperModule>("ModuleAdapter<PluckettStringMapperModule>"),
    catalogueClassType<PluckettMidiToCvModule>("ModuleAdapter<PluckettMidiToCvModule>"),
    catalogueClassType<PluckettChordDetectorModule>("ModuleAdapter<PluckettChordDetectorModule>"),
    catalogueClassType<PluckettStrummerModule>("ModuleAdapter<PluckettStrummerModule>"),
    catalogueClassType<PluckettKeyswitchModule>("ModuleAdapter<PluckettKeyswitchModule>"),
    catalogueClassType<DistWaveshaperModule>("ModuleAdapter<DistWaveshaperModule>"),
    catalogueClassType<MultiEffectModuleBase>("ModuleAdapter<MultiEffectModuleBase>"),
    catalogueClassType<GuitarAmplifierModule>("ModuleAdapter<GuitarAmplifierModule>"),
    // In the category "Lua Synth Custom Modules".
    customClassType<Pluckett2LowCut>(),
    customClassType<PluckettStringMixer>(),
    customClassType<Pluckett2StringMixer>(),
    customClassType<PluckettSlowRms>(),
    customClassType<PluckettStereoSideChainMixer>(),
    customClassType<PluckettPMToneModulationAmount>(),
    customClassType<PluckettStrummerModuleQX2>(),
    customClassType<PluckettStrummerModuleQX2Varik>(),
    customClassType<PluckettStrummerModuleQX2Lomenor>(),
    customClassType<Pluckett2StrummerModule>(),
    customClassType<Pluckett2ChordDetectorModule>(),
    customClassType<PluckettAutoChordModule>(),
    customClassType<PluckettAutoChordImmediateRefreshModule>(),
    customClassType<Pluckett2KeyswitchModule>(),
    customClassType<PluckettSortKeyswitchModule>(),
    customClassType<PluckettModeKeyswitchModule>(),
    customClassType<DistWaveshaperWithToneModule>(),
    customClassType<GuitarAmplifierFv3Module>(),
    customClassType<GuitarSpringReverbModule>(),
    customClassType<GuitarCabinet2Module>(),
    customClassType<MultiEffectController>(),
};

} // namespace

// The only way to reach the table from outside, since the anonymous namespace keeps it private to
// this file.
std::span<const ModuleTypeRow> strummingModuleTypes()
{
    // The span views the namespace-scope array itself, which lives for the whole program, so
    // callers may keep it without copying.
    return kStrummingTypes;
}
