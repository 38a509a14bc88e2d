/*
 * Gathers the class-based mixing module types (mixers, gains, meters, selectors, capture) into one
 * constant table, which mixingModuleTypes hands out as a span.
 */
#include "modules/family_types.h"

#include "modules/mixing/capture.h"
#include "modules/mixing/console_mixers.h"
#include "modules/mixing/gain_modules.h"
#include "modules/mixing/gains.h"
#include "modules/mixing/meters.h"
#include "modules/mixing/mixers.h"
#include "modules/mixing/selectors.h"

namespace {

// Each row is built at compile time from its class through customClassType; the span presents the
// rows in this order.
constexpr ModuleTypeRow kMixingTypes[] = {
    // In the category "Lua Synth Custom Modules".
    customClassType<KorvelStereoCrossfade>(),
    customClassType<ScalerModule>(),
    customClassType<Res2InputModModule>(),
    customClassType<ResMixerModule>(),
    customClassType<BrakkaStereoVolumeModule>(),
    customClassType<MalletPostPolyphonyMixer>(),
    customClassType<StereoVolumeWithSideChain>(),
    customClassType<RepeatingGateSignal>(),
    customClassType<SmoothStereoSelector>(),
    customClassType<MultichannelAudioIn>(),
    customClassType<LevelModule>(),
    customClassType<StereoGain>(),
    customClassType<MonoGain>(),
    customClassType<MixerWithGain2>(),
    customClassType<MixerWithGain3>(),
    customClassType<MixerWithGain4>(),
    customClassType<StereoMixerWithGain2>(),
    customClassType<DoubleStereoMixer>(),
    customClassType<DoubleStereoMixerWithVuMeter>(),
    customClassType<PlainGain>(),
    customClassType<StereoMixWithGain>(),
    customClassType<MonoGainVolumeCC7>(),
    customClassType<StereoGainVolumeCC7>(),
    customClassType<MiniVuMeter>(),
    customClassType<StereoVuMeter>(),
    customClassType<MonoVuMeter>(),
    customClassType<StereoMultiSelector>(),
    customClassType<Waveform>(),
    customClassType<FastVuMeter>(),
};

} // namespace

// Returns a view of the static table that stays valid for the whole run; the rows themselves are
// not copied.
std::span<const ModuleTypeRow> mixingModuleTypes()
{
    return kMixingTypes;
}
