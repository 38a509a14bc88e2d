/*
 * Lists the resonator instruments' module types as a constant table with one row per class, each
 * row built by customClassType from that class. resonatorInstrumentsModuleTypes hands the static
 * array out as a span, so callers get the nine rows without any allocation or copy.
 */
#include "modules/family_types.h"

#include "modules/resonator_instruments/brakka_stereo_amp.h"
#include "modules/resonator_instruments/brightmere_3_resonator.h"
#include "modules/resonator_instruments/korvel_filter.h"
#include "modules/resonator_instruments/korvel_gain.h"
#include "modules/resonator_instruments/korvel_modulation_hub.h"
#include "modules/resonator_instruments/mallet_noise_source.h"
#include "modules/resonator_instruments/resonator_mixers.h"

namespace {

constexpr ModuleTypeRow kResonatorInstrumentsTypes[] = {
    // In the category "Lua Synth Custom Modules".
    customClassType<KorvelFilter>(),
    customClassType<KorvelGain>(),
    customClassType<BrakkaStereoAmp>(),
    customClassType<velorix::MalletPostPolyphonyMixer>(),
    customClassType<brightmere::PostPolyphonyMixer>(),
    customClassType<orv::brightmere_3::ResonatorMixer>(),
    customClassType<orv::brightmere_3::Resonator>(),
    customClassType<MalletNoiseSource>(),
    customClassType<KorvelModulationHub>(),
};

} // namespace

std::span<const ModuleTypeRow> resonatorInstrumentsModuleTypes()
{
    // The array converts to a span over all of its rows, which stays valid for the whole run
    // because the array is static.
    return kResonatorInstrumentsTypes;
}
