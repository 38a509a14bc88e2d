#include "modules/family_types.h"

#include "modules/drums/drum_noise_generator.h"
#include "modules/drums/drum_noise_source.h"
#include "modules/drums/drum_sound_player.h"

namespace {

constexpr ModuleTypeRow kDrumsTypes[] = {
    // In the category "Lua Synth Custom Modules".
    customClassType<pellavin::NoiseSource>(),
    customClassType<pellavin::Noise>(),
    customClassType<pellavin::SoundPlayer>(),
};

} // namespace

std::span<const ModuleTypeRow> drumsModuleTypes()
{
    return kDrumsTypes;
}
