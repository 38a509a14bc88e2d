/*
 * Maps each adapted class name to the module type id it must register under, as a constant table
 * that can be searched at compile time. adaptedTypeIdOf does the lookup that the class table's
 * static_assert relies on, and adaptedTypeIdsAreDistinct rejects, at compile time, any repeated
 * name or id. The table lists more names than the class table in adapted_classes.cpp uses, since
 * the check there runs only from each class entry to this table.
 */
#pragma once
// The module type id of every class that runs through ModuleAdapter, by class name, in the order
// of the adapter list. A class's `typeId` must equal its entry here (the table of adapted classes
// checks this when it is compiled), and no two classes share an id: a class with an id of its own
// can always be created by it, whatever order the registrations run in.
//
// The two GenericParamModulationMatrix ids are composed at start-up
// (generic_param_modulation_matrix_type_id); the texts here are what that composition gives.
// Constant data; any thread.

#include <cstddef>
#include <string_view>

namespace adapters {

// Pairs one class name with one id. Both are string_views so that lookups and comparisons work in
// constant expressions.
struct AdaptedTypeId {
    // Matched by exact text against AdaptedClass::className, namespaces and template arguments
    // included, for example "GenericParamModulationMatrix<4, 4>".
    std::string_view className;  // as written in "ModuleAdapter<...>"
    // Often not derivable from the name: "EffectController" maps to "multi_module_proxy" and
    // "LevelModule" to "level_rms".
    std::string_view typeId;
};

// A new class needs a name and an id found nowhere else in this table, or the static_assert below
// stops the build. Its typeId must also equal the text written here, or the check in
// adapted_classes.cpp fails.
inline constexpr AdaptedTypeId kAdaptedTypeIds[] = {
    {"KorvelGain", "korvel_gain"},
    {"MicroDelay", "micro_delay"},
    {"StereoGain", "stereo_gain"},
    {"FastVuMeter", "fast_vu_meter"},
    {"LevelModule", "level_rms"},
    {"MiniVuMeter", "mini_vu_meter"},
    {"MonoVuMeter", "mono_vu_meter"},
    {"NKSRecorder", "nks_recorder"},
    {"KorvelFilter", "korvel_filter"},
    {"ImpulseDelay", "impulse_delay"},
    {"ScalerModule", "scaler_module"},
    {"Pluckett2LowCut", "pluckett2_low_cut"},
    {"PluckettSlowRms", "pluckett_slow_rms"},
    {"DirectSyncLFO", "direct_sync_lfo"},
    {"MonoTimeSaver", "mono_time_saver"},
    {"StereoVuMeter", "stereo_vu_meter"},
    {"MixerWithGain2", "mixer_with_gain_2"},
    {"MixerWithGain3", "mixer_with_gain_3"},
    {"MixerWithGain4", "mixer_with_gain_4"},
    {"PmVadsr2Module", "pm_vadsr2"},
    {"ResMixerModule", "res_mixer"},
    {"VoltageVibrato", "bx3_voltage_vibrato"},
    {"MidiAllNotesOff", "midi_all_notes_off"},
    {"MidiAllSoundOff", "midi_all_sound_off"},
    {"MidiDamperPedal", "midi_damper_pedal"},
    {"MidiInputModule", "midi_input"},
    {"MidiSplitModule", "midi_split"},
    {"DirectParamProxy", "direct_param_proxy"},
    {"EffectController", "multi_module_proxy"},
    {"MidiMergerModule", "midi_merger"},
    {"PluckettStringMixer", "pluckett_string_mixer"},
    {"FkStereoLfoModule", "fk_stereo_lfo"},
    {"DoubleStereoMixer", "double_stereo_mixer"},
    {"MalletNoiseSource", "mallet_noise_source"},
    {"MidiMerger4Module", "midi_merger_4"},
    {"MidiPreparedInput", "midi_prepared_input"},
    {"MonoGainVolumeCC7", "mono_gain_volume_cc7"},
    {"StereoMixWithGain", "stereo_mix_with_gain"},
    // Not "pluckett_string_mixer": PluckettStringMixer registers that first, and a second class under
    // it could never be created by id.
    {"Pluckett2StringMixer", "pluckett_2_string_mixer"},
    {"BrakkaStereoAmp", "brakka_stereo_amp"},
    {"MidiRawInputModule", "midi_raw_input"},
    {"Res2InputModModule", "res_2_input_mod"},
    {"BX3MultimodeFilter", "bx3_multimode_filter"},
    {"FV3MultimodeFilter", "fv3_multimode_filter"},
    {"KorvelModulationHub", "korvel_modulation_hub"},
    {"GuitarCabinetModule", "guitar_cabinet"},
    {"MidiChannelSelector", "midi_channel_selector"},
    {"MidiToCvBasicModule", "midi_to_cv_basic"},
    {"MultichannelAudioIn", "multichannel_audio_in"},
    {"RepeatingGateSignal", "repeating_gate_signal"},
    {"StereoGainVolumeCC7", "stereo_gain_volume_cc7"},
    {"StereoMultiSelector", "stereo_multi_selector"},
    {"PluckettMidiToCvModule", "pluckett_midi_to_cv"},
    {"PluckettStrummerModule", "pluckett_strummer"},
    {"BrakkaNoiseSource", "brakka_noise_source"},
    {"BrakkaPitchModule", "brakka_pitch_module"},
    {"DistWaveshaperModule", "dist_waveshaper"},
    {"GuitarCabinet2Module", "guitar_cabinet_2"},
    {"MalletPitchModulator", "mallet_pitch_modulator"},
    {"MidiRawToCleanModule", "midi_raw_to_clean"},
    {"SmoothStereoSelector", "smooth_stereo_selector"},
    {"StereoMixerWithGain2", "stereo_mixer_with_gain_2"},
    {"Pluckett2StrummerModule", "pluckett_2_strummer"},
    {"PluckettAutoChordModule", "pluckett_auto_chord"},
    {"PluckettKeyswitchModule", "pluckett_keyswitch"},
    {"OrvDSPInterfaceModule", "orv_dsp_interface_module"},
    {"KorvelStereoCrossfade", "korvel_stereo_crossfade"},
    {"GuitarAmplifierModule", "guitar_amplifier"},
    {"MidiFilePlayer2Module", "midi_file_player_2"},
    {"MultiEffectController", "module_reorderer"},
    {"MultiEffectModuleBase", "multi_effect"},
    {"ParamModulationMatrix", "param_modulation_matrix"},
    {"Pluckett2KeyswitchModule", "pluckett_2_keyswitch"},
    {"PluckettStrummerModuleQX2", "pluckett_strummer_qx2"},
    {"DirectDelayFadeEnvelope", "direct_delay_fade_envelope"},
    {"PluckettStringMapperModule", "pluckett_string_mapper"},
    {"BrakkaCustomLfoModule", "brakka_custom_lfo"},
    {"GuitarAmplifierFv3Module", "guitar_amplifier_fv3"},
    {"GuitarSpringReverbModule", "guitar_spring_reverb"},
    {"MalletPostPolyphonyMixer", "mallet_post_polyphony_mixer"},
    {"PluckettChordDetectorModule", "pluckett_chord_detector"},
    {"PluckettModeKeyswitchModule", "pluckett_mode_keyswitch"},
    {"PluckettSortKeyswitchModule", "pluckett_sort_keyswitch"},
    {"BW3ParamModulationMatrix", "bw3_param_modulation_matrix"},
    {"CombinedDelayFadeEnvelope", "combined_delay_fade_envelope"},
    {"DirectMidiToCvBasicModule", "direct_midi_to_cv_basic"},
    {"MultiMidiFilePlayerModule", "multi_midi_file_player"},
    {"OneSamplePitchWheelSource", "one_sample_pitch_wheel_source"},
    {"StereoVolumeWithSideChain", "stereo_volume_with_side_chain"},
    {"Pluckett2ChordDetectorModule", "pluckett_2_chord_detector"},
    {"PluckettStereoSideChainMixer", "pluckett_side_chain_mixer"},
    {"MidiPolyphonyManagerModule", "midi_polyphony_manager"},
    {"PluckettStrummerModuleQX2Varik", "pluckett_strummer_qx2_varik"},
    {"Brightmere2VelocityAdapter", "brightmere_2_velocity_adapter"},
    {"BrakkaStereoVolumeModule", "brakka_stereo_volume"},
    {"PluckettPMToneModulationAmount", "pluckett_tone_modulation_amount"},
    {"DirectModulationMatrixModule", "DirectModulationMatrixModule"},
    {"DistWaveshaperWithToneModule", "dist_waveshaper_with_tone"},
    {"DoubleStereoMixerWithVuMeter", "double_stereo_mixer_with_vu_meter"},
    {"GenericParamModulationMatrix<4, 4>", "generic_param_modulation_matrix_4_4"},
    {"GenericParamModulationMatrix<8, 4>", "generic_param_modulation_matrix_8_4"},
    {"FerrovoltSession2FilterEnv", "fvs2_filter_env"},
    {"BrakkaMidiModulationSource", "brakka_midi_modulation_source"},
    {"BowlanePitchWheelHandler", "bowlane_pitch_wheel_handler"},
    {"PluckettStrummerModuleQX2Lomenor", "pluckett_strummer_qx2_lomenor"},
    {"PluckettAutoChordImmediateRefreshModule", "pluckett_auto_chord_immediate_refresh"},
    {"EqBand", "eq_band"},
    {"Object", "object"},
    {"MagicEq", "magic_eq"},
    {"PluckettEq", "pluckett_eq"},
    {"MonoGain", "mono_gain"},
    {"Waveform", "waveform"},
    {"ChannelEq", "channel_eq"},
    {"EffectEq3", "effect_eq_3"},
    {"PlainGain", "plain_gain"},
    {"pellavin::Dispatcher", "pellavin_dispatcher"},
    {"pellavin::MonoLimiter", "pellavin_mono_limiter"},
    {"pellavin::MonoVuMeter", "pellavin_mono_vu_meter"},
    {"pellavin::MultiOutput", "pellavin_multi_output"},
    {"pellavin::NoiseSource", "pellavin_noise_source"},
    {"pellavin::SoundPlayer", "pellavin_sound_player"},
    {"pellavin::MonoTimeSaver", "pellavin_mono_time_saver"},
    {"pellavin::ResonatorMixer", "pellavin_resonator_mixer"},
    {"pellavin::MidiPolyphonyManagerModule", "pellavin_midi_polyphony_manager"},
    {"pellavin::Mixer", "pellavin_mixer"},
    {"pellavin::Noise", "pellavin_noise"},
    {"pellavin::Envelope", "pellavin_envelope"},
    {"pellavin::MidiToCV", "pellavin_midi_to_cv"},
    {"pellavin::Resonator", "pellavin_resonator"},
    {"brightmere::PostPolyphonyMixer", "brightmere_post_polyphony_mixer"},
    {"velorix::MalletPostPolyphonyMixer", "velorix_mallet_post_polyphony_mixer"},
    {"orv::brightmere_3::ResonatorMixer", "brightmere_3_resonator_mixer"},
    {"orv::brightmere_3::Resonator", "brightmere_3_resonator"},
};

// The id listed for a class name; empty for a class the table does not list.
constexpr std::string_view adaptedTypeIdOf(std::string_view className)
{
    // Linear scan. Names are distinct, so at most one entry can match and the scan order does not
    // change the result.
    for (const AdaptedTypeId& entry : kAdaptedTypeIds)
        if (entry.className == className)
            return entry.typeId;
    // An empty view marks a missing name, and the caller in adapted_classes.cpp treats it as a
    // failure. No entry has an empty id, so the two cases cannot be confused.
    return {};
}

// Checks names as well as ids, because a repeated name would make adaptedTypeIdOf return only the
// first of its ids.
constexpr bool adaptedTypeIdsAreDistinct()
{
    // The element count comes from the array itself, so entries can be added or removed without
    // updating a constant.
    constexpr std::size_t count = sizeof kAdaptedTypeIds / sizeof kAdaptedTypeIds[0];
    // Starting j at i + 1 compares each unordered pair exactly once, which is quadratic in the
    // table size but evaluated only at compile time.
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = i + 1; j < count; ++j)
            if (kAdaptedTypeIds[i].typeId == kAdaptedTypeIds[j].typeId ||
                kAdaptedTypeIds[i].className == kAdaptedTypeIds[j].className)
                return false;
    // Reached only when no pair repeats a name or an id.
    return true;
}
// Had Pluckett2StringMixer been given "pluckett_string_mixer", the pair it forms with
// PluckettStringMixer would fail this assertion.
static_assert(adaptedTypeIdsAreDistinct(), "two adapted classes share a module type id or a name");

} // namespace adapters
