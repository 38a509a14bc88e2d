/*
 * Collects the modulation module classes into one constant table of type rows and hands it out as
 * a read-only span. Every row but the first is made by customClassType from the class alone; the
 * stereo LFO row is made by catalogueClassType, with the key string it is listed under.
 */
#include "modules/family_types.h"

#include "modules/modulation/delay_fade_envelopes.h"
#include "modules/modulation/direct_param_proxy.h"
#include "modules/modulation/fvs2_filter_env.h"
#include "modules/modulation/lfo_modules.h"
#include "modules/modulation/modulation_matrices.h"
#include "modules/modulation/modulation_sources.h"
#include "modules/modulation/pitch_modules.h"
#include "modules/modulation/pm_vadsr2.h"

namespace {

// Being constexpr at namespace scope, the table lives for the whole program, so the span returned
// below never dangles.
constexpr ModuleTypeRow kModulationTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueClassType<FkStereoLfoModule>("ModuleAdapter<FkStereoLfoModule>"),
    // In the category "Lua Synth Custom Modules".
    customClassType<BrakkaCustomLfoModule>(),
    customClassType<BrakkaPitchModule>(),
    customClassType<BrakkaMidiModulationSource>(),
    customClassType<DirectModulationMatrixModule>(),
    customClassType<MalletPitchModulator>(),
    customClassType<DirectSyncLFO>(),
    customClassType<DirectDelayFadeEnvelope>(),
    customClassType<CombinedDelayFadeEnvelope>(),
    customClassType<PmVadsr2Module>(),
    customClassType<FerrovoltSession2FilterEnv>(),
    customClassType<BowlanePitchWheelHandler>(),
    customClassType<Brightmere2VelocityAdapter>(),
    customClassType<OneSamplePitchWheelSource>(),
    customClassType<VoltageVibrato>(),
    customClassType<DirectParamProxy>(),
    customClassType<ParamModulationMatrix>(),
    customClassType<BW3ParamModulationMatrix>(),
    customClassType<GenericParamModulationMatrix<8, 4>>(),
    customClassType<GenericParamModulationMatrix<4, 4>>(),
};

} // namespace

std::span<const ModuleTypeRow> modulationModuleTypes()
{
    // The array converts to a span over all its rows; no row is copied.
    return kModulationTypes;
}
