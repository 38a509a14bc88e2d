/*
 * Holds the build's table of adapted module classes and hands it out to the start-up code that
 * fills a type registry. Each entry is made at compile time by adaptedClass<T>, which takes the
 * class's typeId and, for classes with fixed ports, its port counts. A static_assert checks every
 * entry against the id table in adapted_type_ids.h. bindCatalogueCreators acts only on Catalogue
 * entries, and registerAdaptedTypes acts only on Custom entries. Direct entries are left to
 * callers that look them up with findAdaptedClass.
 */
#include "adapters/adapted_classes.h"

#include "adapters/adapted_type_ids.h"
#include "catalogue/creators.h"
#include "modules/audio_files/nks_recorder.h"
#include "modules/mixing/gain_modules.h"
#include "modules/effects/guitar_cabinet.h"
#include "modules/modulation/lfo_modules.h"
#include "modules/effects/noise_source.h"
#include "modules/effects/utility_modules.h"
#include "modules/filters/band_equalisers.h"
#include "modules/filters/multimode_filters.h"
#include "modules/resonator_instruments/brakka_stereo_amp.h"
#include "modules/resonator_instruments/korvel_filter.h"
#include "modules/nano_dsp/nano_object_module.h"
#include "modules/resonator_instruments/resonator_mixers.h"
#include "modules/mixing/capture.h"
#include "modules/mixing/console_mixers.h"
#include "modules/mixing/gains.h"
#include "modules/mixing/meters.h"
#include "modules/mixing/mixers.h"
#include "modules/mixing/selectors.h"
#include "modules/modulation/delay_fade_envelopes.h"
#include "modules/modulation/fvs2_filter_env.h"
#include "modules/modulation/modulation_matrices.h"
#include "modules/modulation/modulation_sources.h"
#include "modules/modulation/pitch_modules.h"
#include "modules/modulation/pm_vadsr2.h"
#include "modules/strumming/dist_waveshaper.h"
#include "modules/strumming/dist_waveshaper_tone.h"
#include "modules/strumming/guitar_amplifier.h"
#include "modules/strumming/effect_reorderer.h"
#include "modules/strumming/guitar_cabinet_2.h"
#include "modules/strumming/keyswitch.h"
#include "modules/strumming/keyswitch_modes.h"
#include "modules/strumming/low_cut.h"
#include "modules/strumming/auto_chord.h"
#include "modules/strumming/chord_detector.h"
#include "modules/strumming/midi_to_cv.h"
#include "modules/strumming/multi_effect.h"
#include "modules/strumming/spring_reverb_gtr.h"
#include "modules/strumming/string_mapper.h"
#include "modules/strumming/string_mixers.h"
#include "modules/strumming/strummer.h"
#include "modules/modulation/direct_param_proxy.h"
#include "modules/effects/micro_delay.h"
#include "modules/midi/midi_routing.h"
#include "modules/midi/midi_to_cv.h"
#include "modules/midi/polyphony_manager.h"
#include "modules/resonator_instruments/korvel_gain.h"
#include "modules/sequencers/midi_file_players.h"
#include "platform/debug.h"
#include "modules/effects/effect_controller.h"

#include <string>

namespace adapters {
namespace {

// Table order is registration order: registerAdaptedTypes walks this array front to back, and when
// two Custom entries end up with the same id, the earlier one keeps it. Every className here must
// also appear in kAdaptedTypeIds with the same id as the class's typeId, or the build fails at the
// static_assert below. Fifteen entries are Catalogue and EffectEq3 is the only Direct one; all the
// others are Custom.
constexpr AdaptedClass kAdaptedClasses[] = {
    adaptedClass<KorvelGain>("KorvelGain", Registration::Custom),
    adaptedClass<MicroDelay>("MicroDelay", Registration::Catalogue),
    adaptedClass<EffectController>("EffectController", Registration::Custom),
    adaptedClass<StereoGainVolumeCC7>("StereoGainVolumeCC7", Registration::Custom),
    adaptedClass<StereoVolumeWithSideChain>("StereoVolumeWithSideChain", Registration::Custom),
    adaptedClass<BrakkaStereoVolumeModule>("BrakkaStereoVolumeModule", Registration::Custom),
    adaptedClass<MonoGain>("MonoGain", Registration::Custom),
    adaptedClass<PlainGain>("PlainGain", Registration::Custom),
    adaptedClass<PmVadsr2Module>("PmVadsr2Module", Registration::Custom),
    adaptedClass<DirectDelayFadeEnvelope>("DirectDelayFadeEnvelope", Registration::Custom),
    adaptedClass<CombinedDelayFadeEnvelope>("CombinedDelayFadeEnvelope", Registration::Custom),
    adaptedClass<FerrovoltSession2FilterEnv>("FerrovoltSession2FilterEnv", Registration::Custom),
    adaptedClass<OneSamplePitchWheelSource>("OneSamplePitchWheelSource", Registration::Custom),
    adaptedClass<BrakkaMidiModulationSource>("BrakkaMidiModulationSource", Registration::Custom),
    adaptedClass<BowlanePitchWheelHandler>("BowlanePitchWheelHandler", Registration::Custom),
    adaptedClass<Brightmere2VelocityAdapter>("Brightmere2VelocityAdapter", Registration::Custom),
    adaptedClass<BrakkaCustomLfoModule>("BrakkaCustomLfoModule", Registration::Custom),
    adaptedClass<ParamModulationMatrix>("ParamModulationMatrix", Registration::Custom),
    adaptedClass<BW3ParamModulationMatrix>("BW3ParamModulationMatrix", Registration::Custom),
    adaptedClass<GenericParamModulationMatrix<4, 4>>("GenericParamModulationMatrix<4, 4>", Registration::Custom),
    adaptedClass<GenericParamModulationMatrix<8, 4>>("GenericParamModulationMatrix<8, 4>", Registration::Custom),
    adaptedClass<DirectModulationMatrixModule>("DirectModulationMatrixModule", Registration::Custom),
    adaptedClass<BrakkaPitchModule>("BrakkaPitchModule", Registration::Custom),
    adaptedClass<MalletPitchModulator>("MalletPitchModulator", Registration::Custom),
    adaptedClass<MidiInputModule>("MidiInputModule", Registration::Catalogue),
    adaptedClass<MidiMergerModule>("MidiMergerModule", Registration::Catalogue),
    adaptedClass<MidiRawInputModule>("MidiRawInputModule", Registration::Custom),
    adaptedClass<MidiPreparedInput>("MidiPreparedInput", Registration::Custom),
    adaptedClass<MidiRawToCleanModule>("MidiRawToCleanModule", Registration::Custom),
    adaptedClass<MidiChannelSelector>("MidiChannelSelector", Registration::Custom),
    adaptedClass<MidiSplitModule>("MidiSplitModule", Registration::Custom),
    adaptedClass<MidiMerger4Module>("MidiMerger4Module", Registration::Custom),
    adaptedClass<MidiAllNotesOff>("MidiAllNotesOff", Registration::Custom),
    adaptedClass<MidiAllSoundOff>("MidiAllSoundOff", Registration::Custom),
    adaptedClass<MidiDamperPedal>("MidiDamperPedal", Registration::Custom),
    adaptedClass<DirectMidiToCvBasicModule>("DirectMidiToCvBasicModule", Registration::Custom),
    adaptedClass<MidiToCvBasicModule>("MidiToCvBasicModule", Registration::Custom),
    adaptedClass<MidiPolyphonyManagerModule>("MidiPolyphonyManagerModule", Registration::Custom),
    adaptedClass<DirectParamProxy>("DirectParamProxy", Registration::Custom),
    adaptedClass<DirectSyncLFO>("DirectSyncLFO", Registration::Custom),
    adaptedClass<FkStereoLfoModule>("FkStereoLfoModule", Registration::Catalogue),
    adaptedClass<VoltageVibrato>("VoltageVibrato", Registration::Custom),
    adaptedClass<ImpulseDelay>("ImpulseDelay", Registration::Custom),
    adaptedClass<MonoTimeSaver>("MonoTimeSaver", Registration::Custom),
    adaptedClass<BrakkaNoiseSource>("BrakkaNoiseSource", Registration::Custom),
    adaptedClass<GuitarCabinetModule>("GuitarCabinetModule", Registration::Catalogue),
    adaptedClass<KorvelFilter>("KorvelFilter", Registration::Custom),
    adaptedClass<BX3MultimodeFilter>("BX3MultimodeFilter", Registration::Custom),
    adaptedClass<FV3MultimodeFilter>("FV3MultimodeFilter", Registration::Custom),
    adaptedClass<EqBand>("EqBand", Registration::Catalogue),
    adaptedClass<MagicEq>("MagicEq", Registration::Catalogue),
    adaptedClass<PluckettEq>("PluckettEq", Registration::Custom),
    adaptedClass<ChannelEq>("ChannelEq", Registration::Custom),
    adaptedClass<EffectEq3>("EffectEq3", Registration::Direct),
    adaptedClass<BrakkaStereoAmp>("BrakkaStereoAmp", Registration::Custom),
    adaptedClass<Object>("Object", Registration::Custom),
    adaptedClass<brightmere::PostPolyphonyMixer>("brightmere::PostPolyphonyMixer", Registration::Custom),
    adaptedClass<velorix::MalletPostPolyphonyMixer>("velorix::MalletPostPolyphonyMixer", Registration::Custom),
    adaptedClass<orv::brightmere_3::ResonatorMixer>("orv::brightmere_3::ResonatorMixer", Registration::Custom),
    // Gains, mixers, selectors, meters, audio input and capture.
    adaptedClass<StereoGain>("StereoGain", Registration::Custom),
    adaptedClass<MonoGainVolumeCC7>("MonoGainVolumeCC7", Registration::Custom),
    adaptedClass<ScalerModule>("ScalerModule", Registration::Custom),
    adaptedClass<Res2InputModModule>("Res2InputModModule", Registration::Custom),
    adaptedClass<MixerWithGain2>("MixerWithGain2", Registration::Custom),
    adaptedClass<MixerWithGain3>("MixerWithGain3", Registration::Custom),
    adaptedClass<MixerWithGain4>("MixerWithGain4", Registration::Custom),
    adaptedClass<ResMixerModule>("ResMixerModule", Registration::Custom),
    adaptedClass<StereoMixWithGain>("StereoMixWithGain", Registration::Custom),
    adaptedClass<DoubleStereoMixer>("DoubleStereoMixer", Registration::Custom),
    adaptedClass<StereoMixerWithGain2>("StereoMixerWithGain2", Registration::Custom),
    adaptedClass<MalletPostPolyphonyMixer>("MalletPostPolyphonyMixer", Registration::Custom),
    adaptedClass<DoubleStereoMixerWithVuMeter>("DoubleStereoMixerWithVuMeter", Registration::Custom),
    adaptedClass<StereoMultiSelector>("StereoMultiSelector", Registration::Custom),
    adaptedClass<SmoothStereoSelector>("SmoothStereoSelector", Registration::Custom),
    adaptedClass<KorvelStereoCrossfade>("KorvelStereoCrossfade", Registration::Custom),
    adaptedClass<MultichannelAudioIn>("MultichannelAudioIn", Registration::Custom),
    adaptedClass<RepeatingGateSignal>("RepeatingGateSignal", Registration::Custom),
    adaptedClass<Waveform>("Waveform", Registration::Custom),
    adaptedClass<MonoVuMeter>("MonoVuMeter", Registration::Custom),
    adaptedClass<StereoVuMeter>("StereoVuMeter", Registration::Custom),
    adaptedClass<MiniVuMeter>("MiniVuMeter", Registration::Custom),
    adaptedClass<FastVuMeter>("FastVuMeter", Registration::Custom),
    adaptedClass<LevelModule>("LevelModule", Registration::Custom),
    adaptedClass<MidiFilePlayer2Module>("MidiFilePlayer2Module", Registration::Custom),
    adaptedClass<MultiMidiFilePlayerModule>("MultiMidiFilePlayerModule", Registration::Custom),
    adaptedClass<NKSRecorder>("NKSRecorder", Registration::Custom),
    // The guitar-strum engine.
    adaptedClass<PluckettStrummerModule>("PluckettStrummerModule", Registration::Catalogue),
    adaptedClass<PluckettStrummerModuleQX2>("PluckettStrummerModuleQX2", Registration::Custom),
    adaptedClass<PluckettStrummerModuleQX2Varik>("PluckettStrummerModuleQX2Varik", Registration::Custom),
    adaptedClass<PluckettStrummerModuleQX2Lomenor>("PluckettStrummerModuleQX2Lomenor", Registration::Custom),
    adaptedClass<PluckettMidiToCvModule>("PluckettMidiToCvModule", Registration::Catalogue),
    adaptedClass<PluckettChordDetectorModule>("PluckettChordDetectorModule", Registration::Catalogue),
    adaptedClass<Pluckett2ChordDetectorModule>("Pluckett2ChordDetectorModule", Registration::Custom),
    adaptedClass<PluckettAutoChordModule>("PluckettAutoChordModule", Registration::Custom),
    adaptedClass<PluckettAutoChordImmediateRefreshModule>("PluckettAutoChordImmediateRefreshModule", Registration::Custom),
    adaptedClass<PluckettStringMixer>("PluckettStringMixer", Registration::Custom),
    adaptedClass<Pluckett2StringMixer>("Pluckett2StringMixer", Registration::Custom),
    adaptedClass<Pluckett2LowCut>("Pluckett2LowCut", Registration::Custom),
    adaptedClass<PluckettSlowRms>("PluckettSlowRms", Registration::Custom),
    adaptedClass<DistWaveshaperModule>("DistWaveshaperModule", Registration::Catalogue),
    adaptedClass<GuitarCabinet2Module>("GuitarCabinet2Module", Registration::Custom),
    adaptedClass<PluckettKeyswitchModule>("PluckettKeyswitchModule", Registration::Catalogue),
    adaptedClass<Pluckett2KeyswitchModule>("Pluckett2KeyswitchModule", Registration::Custom),
    adaptedClass<PluckettModeKeyswitchModule>("PluckettModeKeyswitchModule", Registration::Custom),
    adaptedClass<PluckettSortKeyswitchModule>("PluckettSortKeyswitchModule", Registration::Custom),
    adaptedClass<GuitarAmplifierModule>("GuitarAmplifierModule", Registration::Catalogue),
    adaptedClass<GuitarAmplifierFv3Module>("GuitarAmplifierFv3Module", Registration::Custom),
    adaptedClass<DistWaveshaperWithToneModule>("DistWaveshaperWithToneModule", Registration::Custom),
    adaptedClass<GuitarSpringReverbModule>("GuitarSpringReverbModule", Registration::Custom),
    adaptedClass<PluckettStringMapperModule>("PluckettStringMapperModule", Registration::Catalogue),
    adaptedClass<PluckettStereoSideChainMixer>("PluckettStereoSideChainMixer", Registration::Custom),
    adaptedClass<PluckettPMToneModulationAmount>("PluckettPMToneModulationAmount", Registration::Custom),
    adaptedClass<MultiEffectModuleBase>("MultiEffectModuleBase", Registration::Catalogue),
    adaptedClass<MultiEffectController>("MultiEffectController", Registration::Custom),
};

// Each class carries the id the adapter list gives its name, so no class can take another's id.
constexpr bool idsMatchTheAdapterList()
{
    // Runs entirely at compile time, so a wrong or missing id stops the build instead of surfacing
    // at start-up.
    for (const AdaptedClass& entry : kAdaptedClasses) {
        // The lookup goes by name, so the class's own typeId never feeds into what is expected.
        // For "LevelModule" the listed id is "level_rms", and LevelModule::typeId must equal it.
        const std::string_view listed = adaptedTypeIdOf(entry.className);
        // An empty result means the name is missing from the id table. The inequality compares
        // contents, because entry.typeId is converted to a string_view before the comparison.
        if (listed.empty() || listed != entry.typeId)
            return false;
    }
    // Since the listed ids are pairwise distinct, entries with different class names are known
    // here to carry different ids.
    return true;
}
// Turns a mismatch into a compile error that names no entry, so searching kAdaptedTypeIds for the
// class name is the quickest way to find the culprit.
static_assert(idsMatchTheAdapterList(), "an adapted class's typeId differs from the adapter list");

} // namespace

// The span views the static array directly, so it stays valid for the whole program and copies
// nothing.
std::span<const AdaptedClass> adaptedClasses()
{
    // The array converts to a span of its full extent, so the size always tracks the table.
    return kAdaptedClasses;
}

// A linear scan over the whole table, of every registration kind, including Direct entries that no
// registry holds.
const AdaptedClass* findAdaptedClass(std::string_view typeId)
{
    // Compares text: typeId is a string_view and entry.typeId a C string, so the match does not
    // depend on pointer identity.
    for (const AdaptedClass& entry : kAdaptedClasses)
        if (typeId == entry.typeId)
            return &entry;
    // Null when no entry carries the id, for example an id that belongs only to a built-in or
    // catalogue type.
    return nullptr;
}

// Must run before any registry asks the catalogue to create one of these types, because the
// catalogue reaches each creator only through the key bound here.
void bindCatalogueCreators(std::span<const AdaptedClass> classes)
{
    // Runs over the span it is given, so a caller can bind a subset. The default span covers the
    // whole table.
    for (const AdaptedClass& entry : classes) {
        // Custom and Direct entries are skipped, since the catalogue describes neither.
        if (entry.registration != Registration::Catalogue)
            continue;
        // The key is the class name wrapped in the adapter template's spelling: "MicroDelay" gives
        // "ModuleAdapter<MicroDelay>". A name that differs from the catalogue's spelling, even by
        // a space, produces an unmatched key.
        const std::string key = std::string("ModuleAdapter<") + entry.className + ">";
        // A failed bind is only reported; the loop goes on, and the type stays without a creator
        // through this key.
        if (!catalogue::bindCreator(key.c_str(), entry.create))
            platform::debugOutput("Module adapter: the catalogue names no creator " + key);
    }
}

// Call it after the repository's built-in types are in, so that a catalogue type already holding
// an id is never displaced.
int registerAdaptedTypes(CTypeRepository& repository, std::span<const AdaptedClass> classes)
{
    // Counts only the registrations that registerType reports as made, not the entries tried.
    int registered = 0;
    // Walks the given span in order, so for the default span the table order decides which class
    // keeps a contested id.
    for (const AdaptedClass& entry : classes) {
        // Catalogue entries reach the registry through the catalogue, and Direct entries are never
        // registered.
        if (entry.registration != Registration::Custom)
            continue;
        // A non-null CModuleType from registerType counts as a registration.
        if (entry.registerType(repository)) {
            // When every Custom entry succeeds, the total equals the number of Custom entries in
            // the span.
            ++registered;
            // A successful registration needs no holder check.
            continue;
        }
        // On refusal, the current holder of the id shows whether this class itself already holds
        // it or some other creator does.
        const CModuleType* holder = repository.findModuleType(entry.typeId);
        // Nothing is reported when no type holds the id, or when the holder already has this
        // entry's creator, as happens when the same class was registered into this repository
        // earlier. Only a different creator counts as a clash.
        if (holder && holder->getCreator() != entry.create)
            platform::debugOutput(std::string("Module adapter: module type id ") + entry.typeId +
                                  " is already registered with another creator; " + entry.className +
                                  " is not registered");
    }
    // A caller can compare this total with the number of Custom entries to see that some types
    // were refused.
    return registered;
}

} // namespace adapters
