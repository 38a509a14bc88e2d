#include "modules/family_types.h"

#include "modules/drums/drum_dispatcher.h"
#include "modules/drums/drum_envelope.h"
#include "modules/drums/drum_midi_to_cv.h"
#include "modules/drums/drum_mixers.h"
#include "modules/drums/drum_output_utilities.h"
#include "modules/drums/drum_polyphony_manager.h"
#include "modules/drums/drum_time_saver_trigger.h"
#include "modules/drums/drum_noise_generator.h"
#include "modules/drums/drum_noise_source.h"
#include "modules/drums/drum_sound_player.h"
#include "modules/drums/drum_resonator.h"

namespace {

constexpr ModuleTypeRow kDrumsTypes[] = {
    // In the category "Lua Synth Custom Modules". The dispatcher, the multi-output, the time-saver
    // trigger and the mixer take their port counts from the creation text and declare no ports.
    customClassType<pellavin::Dispatcher>(),
    customClassType<pellavin::MonoLimiter>(),
    customClassType<pellavin::MonoVuMeter>(),
    customClassType<pellavin::MultiOutput>(),
    customClassType<pellavin::MonoTimeSaver>(),
    customClassType<pellavin::ResonatorMixer>(),
    customClassType<pellavin::MidiPolyphonyManagerModule>(),
    customClassType<pellavin::Mixer>(),
    customClassType<pellavin::Envelope>(),
    customClassType<pellavin::MidiToCV>(),
    customClassType<pellavin::NoiseSource>(),
    customClassType<pellavin::Noise>(),
    customClassType<pellavin::SoundPlayer>(),
    customClassType<pellavin::Resonator>(),
};

} // namespace

std::span<const ModuleTypeRow> drumsModuleTypes()
{
    return kDrumsTypes;
}
