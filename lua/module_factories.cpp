/*
 * Holds the table of extra module types and registers them with a type repository. Each row names
 * a type and either carries its own creator or gets one from the adapter table. That lookup uses
 * the row's type name, or an explicit class name when the row gives one. resolveModuleFactory
 * makes this choice per row, and registerModuleFactoryRows applies it in table order, adding each
 * type with its input and output counts as ports named In and Out. Rows that resolve to no
 * creator, or that the repository rejects, are skipped without error, and only added types are
 * counted.
 */
#include "lua/module_factories.h"

#include "adapters/adapted_classes.h"
#include "modules/effects/choruses.h"
#include "modules/effects/distortion.h"
#include "modules/filters/equalisers.h"
#include "modules/effects/phaser.h"
#include "modules/effects/tremolo.h"
#include "modules/effects/wah.h"
#include "modules/electric_piano/electric_piano.h"
#include "modules/electric_piano/keyboard_variants.h"
#include "modules/electric_piano/mallet_tw4.h"
#include "modules/electric_piano/pm_amp.h"
#include "modules/electric_piano/pm_noise.h"
#include "modules/electric_piano/pm_sync_lfo.h"
#include "modules/electric_piano/pm_vco.h"
#include "modules/electric_piano/tinewood_pm_polyvkey.h"
#include "modules/generic/audio_in.h"
#include "modules/generic/audio_out.h"
#include "modules/generic/passthrough.h"
#include "modules/generic/transport.h"
#include "modules/guitar/guitar_soundboard.h"
#include "modules/guitar/string_machine.h"
#include "modules/guitar/guitar_string.h"

#include <string_view>

namespace {

using Row = ModuleFactoryRow;
constexpr std::int32_t kNone = ModuleFactoryRow::kNoPorts;

// The extra types in registration order. Class-based rows (no constructor) resolve through the
// adapter table and are left out while their class is not adapted; record-based rows are listed
// once their module is built. The two generic_param_modulation_matrix ids are those of the classes
// with 8 and 4 inputs and 4 outputs.
constexpr ModuleFactoryRow kRows[] = {
    {"pm_sync_lfo", create_pm_sync_lfo},
    {"pm_noise", create_pm_noise},
    {"stereo_audio_out", create_stereo_audio_out},
    {"stereo_audio_in", create_stereo_audio_in},
    {"brakka_custom_lfo", nullptr, 3, 1},
    {"korvel_filter", nullptr, 1, 1},
    {"korvel_stereo_crossfade", nullptr, 2, 2},
    {"korvel_gain", nullptr, 1, 1},
    {"korvel_modulation_hub", nullptr, 2, 3},
    {"brakka_stereo_amp", nullptr, 3, 2},
    {"brakka_noise_source", nullptr, 4, 1},
    {"brakka_pitch_module", nullptr, 4, 1},
    {"scaler_module", nullptr, 1, 1},
    {"brakka_midi_modulation_source", nullptr, 1, 3},
    {"res_2_input_mod", nullptr, 2, 1},
    {"res_mixer", nullptr, 5, 2},
    {"brakka_stereo_volume", nullptr, 2, 2},
    {"pluckett_eq", nullptr, 1, 1},
    {"pluckett2_low_cut", nullptr, 1, 1},
    {"pluckett_string_mixer", nullptr, 6, 1},
    // A second class under the same name: its registration never takes effect.
    {"pluckett_string_mixer", nullptr, 7, 1, "Pluckett2StringMixer"},
    // The same class under an id of its own, so that it can be created.
    {"pluckett_2_string_mixer", nullptr, 7, 1},
    {"pluckett_slow_rms", nullptr, 1, 0},
    {"pluckett_side_chain_mixer", nullptr, 4, 2},
    {"pluckett_tone_modulation_amount", nullptr, 7, 6},
    {"pluckett_2_strummer", nullptr, 1, 1},
    {"pluckett_strummer_qx2", nullptr, 1, 1},
    {"pluckett_strummer_qx2_varik", nullptr, 1, 1},
    {"pluckett_strummer_qx2_lomenor", nullptr, 1, 1},
    {"pluckett_2_chord_detector", nullptr, 1, 1},
    {"pluckett_auto_chord", nullptr, 1, 1},
    {"pluckett_auto_chord_immediate_refresh", nullptr, 1, 1},
    {"pluckett_2_keyswitch", nullptr, 1, 2},
    {"pluckett_sort_keyswitch", nullptr, 1, 1},
    {"pluckett_mode_keyswitch", nullptr, 2, 3},
    {"midi_merger_4", nullptr, 4, 1},
    {"mallet_noise_source", nullptr, 5, 1},
    {"DirectModulationMatrixModule", nullptr},
    {"mallet_pitch_modulator", nullptr, 5, 4},
    {"mallet_post_polyphony_mixer", nullptr, 4, 2},
    {"velorix_mallet_post_polyphony_mixer", nullptr, 4, 2},
    {"brightmere_post_polyphony_mixer", nullptr, 4, 2},
    {"stereo_volume_with_side_chain", nullptr, 4, 2},
    {"impulse_delay", nullptr, 1, 1},
    {"repeating_gate_signal", nullptr, 0, 1},
    {"mallet_tw4", create_mallet_tw4},
    {"electric_piano", create_electric_piano},
    {"tremolo_with_wave_mix", create_tremolo_with_wave_mix},
    {"tinewood_tremolo", create_tinewood_tremolo},
    {"dist_waveshaper_with_tone", nullptr, 1, 1},
    {"sync_phaser", create_sync_phaser},
    {"auto_wah_minus_20_db", create_auto_wah_minus_20_db},
    {"bowlane_equalizer", create_bowlane_equalizer},
    {"orv_eq_comp", create_orv_eq_comp},
    {"orv_stst_chorus_unity_gain", create_orv_stst_chorus_unity_gain},
    {"bowlane_distortion", create_bowlane_distortion},
    {"direct_sync_lfo", nullptr, 3, 1},
    {"direct_delay_fade_envelope", nullptr, 11, 11},
    {"combined_delay_fade_envelope", nullptr, 2, 1},
    {"smooth_stereo_selector", nullptr, 20, 2},
    {"pm_vadsr2", nullptr, 2, 3},
    {"fvs2_filter_env", nullptr, 2, 2},
    {"multichannel_audio_in", nullptr, 0, 16},
    {"passthrough", create_passthrough},
    {"level_rms", nullptr, 1, 0},
    {"pm_amp_fv2", create_pm_amp_fv2},
    {"pm_vco_dc_fix", create_pm_vco_dc_fix},
    {"string_machine", create_string_machine},
    {"bowlane_pitch_wheel_handler", nullptr, 2, 4},
    {"guitar_amplifier_fv3", nullptr, 1, 1},
    {"guitar_spring_reverb", nullptr, 1, 1},
    {"guitar_cabinet_2", nullptr, 1, 1},
    {"guitar_string_qx1", create_guitar_string_qx1},
    {"guitar_soundboard_qx1", create_guitar_soundboard_qx1},
    {"stereo_gain", nullptr, 2, 2},
    {"mono_gain", nullptr, 1, 1},
    {"mixer_with_gain_2", nullptr, 2, 1},
    {"mixer_with_gain_3", nullptr, 3, 1},
    {"mixer_with_gain_4", nullptr, 4, 1},
    {"stereo_mixer_with_gain_2", nullptr, 4, 2},
    {"double_stereo_mixer", nullptr, 4, 2},
    {"double_stereo_mixer_with_vu_meter", nullptr, 4, 2},
    {"plain_gain", nullptr, 1, 1},
    {"stereo_mix_with_gain", nullptr, 4, 2},
    {"mono_gain_volume_cc7", nullptr, 2, 1},
    {"stereo_gain_volume_cc7", nullptr, 3, 2},
    {"brightmere_2_velocity_adapter", nullptr, 1, 1},
    {"midi_raw_input", nullptr, 0, 1},
    {"midi_raw_to_clean", nullptr, 1, 1},
    {"midi_to_cv_basic", nullptr, 1, 5},
    {"midi_polyphony_manager", nullptr, 1, 128},
    {"direct_midi_to_cv_basic", nullptr, 1, 5},
    {"one_sample_pitch_wheel_source", nullptr, 1, 1},
    {"midi_channel_selector", nullptr, 1, 1},
    {"midi_damper_pedal", nullptr, 1, 1},
    {"midi_all_notes_off", nullptr, 1, 1},
    {"midi_all_sound_off", nullptr, 1, 1},
    {"midi_prepared_input", nullptr, 0, 1},
    {"honest_polyvkey", honest_polyvkey_new},
    {"pm_polyvkey_with_midi_input_wire", pm_polyvkey_with_midi_input_wire_new},
    {"poly_keyboard", poly_keyboard_new},
    {"poly_keyboard_with_midi_input", poly_keyboard_with_midi_input_new},
    {"tinewood_pm_polyvkey", tinewood_pm_polyvkey_new},
    {"transport", create_transport},
    {"bx3_multimode_filter", nullptr, 7, 1},
    {"fv3_multimode_filter", nullptr, 7, 1},
    {"bx3_voltage_vibrato", nullptr, 2, 1},
    {"midi_file_player_2", nullptr, 2, 1},
    {"multi_midi_file_player", nullptr, 2, 1},
    {"direct_param_proxy", nullptr, 1, 0},
    {"midi_split", nullptr, 1, 2},
    {"param_modulation_matrix", nullptr, 1, 0},
    {"bw3_param_modulation_matrix", nullptr, 1, 0},
    {"mini_vu_meter", nullptr, 2, 0},
    {"stereo_vu_meter", nullptr, 2, 0},
    {"mono_vu_meter", nullptr, 1, 0},
    {"object", nullptr, 2, 2},
    {"channel_eq", nullptr, 2, 2},
    {"mono_time_saver", nullptr, 4, 0},
    {"module_reorderer", nullptr, 12, 4},
    {"multi_module_proxy", nullptr, 4, 4},
    {"stereo_multi_selector", nullptr},
    {"nks_recorder", nullptr, 2, 0},
    {"generic_param_modulation_matrix_8_4", nullptr, 1, 0},
    {"generic_param_modulation_matrix_4_4", nullptr, 1, 0},
    {"brightmere_3_resonator", nullptr, 8, 1},
    {"brightmere_3_resonator_mixer", nullptr, 3, 1},
    {"pellavin_midi_polyphony_manager", nullptr, 1, 4},
    {"pellavin_resonator_mixer", nullptr, 3, 1},
    {"pellavin_dispatcher", nullptr},
    {"pellavin_resonator", nullptr, 7, 1},
    {"pellavin_mono_time_saver", nullptr},
    {"pellavin_mono_vu_meter", nullptr, 1, 0},
    {"pellavin_mono_limiter", nullptr, 1, 1},
    {"pellavin_mixer", nullptr},
    {"pellavin_noise_source", nullptr, 5, 1},
    {"pellavin_noise", nullptr, 3, 1},
    {"pellavin_envelope", nullptr, 3, 1},
    {"pellavin_multi_output", nullptr},
    {"pellavin_midi_to_cv", nullptr, 1, 6},
    {"pellavin_sound_player", nullptr, 3, 2},
    {"waveform", nullptr, 4, 0},
    {"fast_vu_meter", nullptr, 2, 0},
};

// Finds the adapted class behind a class-based row. Null means the class is not adapted, and the
// row then has no creator.
const adapters::AdaptedClass* adaptedClassOf(const ModuleFactoryRow& row)
{
    // Without an explicit class name, the type name itself is the key into the adapter table.
    if (!row.adaptedClass)
        return adapters::findAdaptedClass(row.typeName);
    // With a class name, the adapter list is scanned in order and the first entry with that name
    // wins. string_view against a C string compares characters, not pointers. The
    // pluckett_string_mixer row naming Pluckett2StringMixer resolves this way.
    for (const adapters::AdaptedClass& entry : adapters::adaptedClasses())
        if (std::string_view(entry.className) == row.adaptedClass)
            return &entry;
    return nullptr;
}

} // namespace

// The span views the static table, so it stays valid for the whole program and keeps registration
// order.
std::span<const ModuleFactoryRow> moduleFactoryRows()
{
    return kRows;
}

ModuleCreator resolveModuleFactory(const ModuleFactoryRow& row)
{
    // A row's own constructor wins, and the adapter table is consulted only for rows without one.
    // Record-based rows therefore work even if an adapted class shares their name.
    if (row.creator)
        return row.creator;
    const adapters::AdaptedClass* adapted = adaptedClassOf(row);
    // Null when the class is not adapted. The registration loop treats that as a row to skip.
    return adapted ? adapted->create : nullptr;
}

// Returns how many rows produced a type, which can be fewer than the rows given. Example: three
// rows, one whose class is not adapted and one the repository refuses, return 1.
int registerModuleFactoryRows(CTypeRepository& repository, std::span<const ModuleFactoryRow> rows)
{
    int registered = 0;
    // Rows are handled in the order given. Where two rows share a type name, the repository
    // receives the earlier one first.
    for (const ModuleFactoryRow& row : rows) {
        const ModuleCreator creator = resolveModuleFactory(row);
        // The skip happens before the repository is touched, so an unresolved row leaves nothing
        // behind.
        if (!row.typeName || !creator)
            continue;
        CModuleType* type = repository.addLuaCustomModuleType(row.typeName, creator);
        // A null type is skipped silently, gets no ports and is not counted.
        if (!type)
            continue;
        // Ports are added one per count with generic names, and a count of zero or below adds
        // none. Example: res_mixer gets five In inputs and two Out outputs. Rows such as
        // DirectModulationMatrixModule give no counts and use the ModuleFactoryRow defaults.
        for (std::int32_t i = 0; i < row.inputs; ++i)
            type->addInput("In");
        for (std::int32_t i = 0; i < row.outputs; ++i)
            type->addOutput("Out");
        // Counted only once the type exists and all its ports are added.
        ++registered;
    }
    return registered;
}
