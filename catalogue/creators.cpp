/*
 * Maps creator keys to module creators through one constant table of slots and a parallel array of
 * atomic overrides. Each slot holds a key and the creator linked at build time, or null. Every
 * call first finds the key's slot by a linear string scan, which gives the same index into both
 * arrays. findCreator prefers a creator bound at run time and otherwise falls back to the built-in
 * one. bindCreator writes only the atomic override, and isCreatorKey only tests that a slot
 * exists. The table never changes, so the atomics are the only shared state.
 */
#include "catalogue/creators.h"

#include "modules/filters/comb.h"
#include "modules/effects/dynamics.h"
#include "modules/filters/equalisers.h"
#include "modules/filters/fixed_filters.h"
#include "modules/effects/gliding_delay.h"
#include "modules/effects/guitar_amp.h"
#include "modules/filters/modulated_filters.h"
#include "modules/filters/multimode_filter.h"
#include "modules/effects/phaser.h"
#include "modules/effects/ping_pong_delay.h"
#include "modules/effects/reverberator.h"
#include "modules/effects/choruses.h"
#include "modules/effects/distortion.h"
#include "modules/effects/flangers.h"
#include "modules/effects/shifter.h"
#include "modules/effects/soundboard.h"
#include "modules/effects/sync_chorus.h"
#include "modules/effects/tempo_delay.h"
#include "modules/effects/tremolo.h"
#include "modules/effects/wah.h"
#include "modules/brass/brass.h"
#include "modules/electric_piano/fork.h"
#include "modules/exciters/noise_damper.h"
#include "modules/exciters/noise_mallet.h"
#include "modules/exciters/parametric_mallets.h"
#include "modules/exciters/plectre.h"
#include "modules/exciters/spring_reverb.h"
#include "modules/electric_piano/keyboard_variants.h"
#include "modules/electric_piano/pick_up.h"
#include "modules/electric_piano/pm_amp.h"
#include "modules/electric_piano/pm_vadsr.h"
#include "modules/electric_piano/pm_vco.h"
#include "modules/electric_piano/pm_voltage_vibrato.h"
#include "modules/electric_piano/tone_wheel.h"
#include "modules/generic/audio_in.h"
#include "modules/generic/audio_out.h"
#include "modules/generic/constant_noise.h"
#include "modules/generic/envelopes.h"
#include "modules/generic/gain.h"
#include "modules/generic/hold.h"
#include "modules/generic/holder.h"
#include "modules/generic/keyboards.h"
#include "modules/generic/level_meter.h"
#include "modules/generic/lfo.h"
#include "modules/generic/lin_gain.h"
#include "modules/generic/logic.h"
#include "modules/generic/midi_controllers.h"
#include "modules/generic/panpot.h"
#include "modules/generic/plus.h"
#include "modules/generic/portamento.h"
#include "modules/generic/repeater.h"
#include "modules/generic/switches.h"
#include "modules/generic/transport.h"
#include "modules/generic/vca.h"
#include "modules/generic/vcs.h"
#include "modules/generic/vco.h"
#include "modules/generic/volume.h"
#include "modules/guitar/electric_guitar_string.h"
#include "modules/guitar/guitar_pickup.h"
#include "modules/guitar/guitar_soundboard.h"
#include "modules/guitar/guitar_string.h"
#include "modules/sequencers/sequencers.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/fk_resonator.h"
#include "modules/modal/orv_resonator.h"
#include "modules/modal/mallet.h"
#include "modules/modal/modal_bodies.h"
#include "modules/modal/multi_mode.h"
#include "modules/wave_guide/jet_instruments.h"
#include "modules/wave_guide/tubes.h"

#include <atomic>
#include <cstring>
#include <iterator>

namespace catalogue {
namespace {

// One row of the table; the key must be a non-null string, and it should appear only once, because
// lookups stop at the first match.
struct CreatorSlot {
    const char* key;
    // In this table every ModuleAdapter<...> key has a null builtIn, so those keys resolve to null
    // until bindCreator fills them.
    ModuleCreator builtIn;  // null while the module is not built
};

// Every creator key the catalogue's entries name, with the creator linked here when its module
// exists. A module family that lands fills its line; class-based creators are bound at start-up.
constexpr CreatorSlot kSlots[] = {
    // In/Out
    {"polyvkey", create_polyvkey},
    {"polykey", create_polykey},
    {"pm_polyvkey", pm_polyvkey_new},
    {"itpolyvkey", create_itpolyvkey},
    {"keyboard", create_keyboard},
    {"vkeyboard", create_vkeyboard},
    {"damper", create_damper},
    {"mod_wheel", create_mod_wheel},
    {"breath_ctrl", create_breath_ctrl},
    {"pitch_wheel", create_pitch_wheel},
    {"after_touch", create_after_touch},
    {"audio_in", create_audio_in},
    {"stereo_audio_in", create_stereo_audio_in},
    {"level", create_level},
    {"audio_out", create_audio_out},
    {"stereo_audio_out", create_stereo_audio_out},
    {"master_sync_input", create_master_sync_input},
    {"master_recorder_trig", create_master_recorder_trig},
    // MIDI
    {"ModuleAdapter<MidiInputModule>", nullptr},
    {"ModuleAdapter<PluckettStringMapperModule>", nullptr},
    {"ModuleAdapter<PluckettMidiToCvModule>", nullptr},
    {"ModuleAdapter<PluckettChordDetectorModule>", nullptr},
    {"ModuleAdapter<PluckettStrummerModule>", nullptr},
    {"ModuleAdapter<MidiMergerModule>", nullptr},
    {"ModuleAdapter<PluckettKeyswitchModule>", nullptr},
    // Mixers
    {"plus", create_plus},
    // Filters
    {"vlowpass2", create_vlowpass2},
    {"vhighpass2", create_vhighpass2},
    {"vlowpass4", create_vlowpass4},
    {"pm_multimode_filter", create_pm_multimode_filter},
    {"bandpass2", create_bandpass2},
    {"lowpass1", create_lowpass1},
    {"lowpass2", create_lowpass2},
    {"sbandpass2", create_sbandpass2},
    {"highpass1", create_highpass1},
    {"vbandpass2", create_vbandpass2},
    {"comb", create_comb},
    // Routing
    {"selector2", create_selector},
    {"on_off", create_on_off},
    {"on_off2", create_on_off2},
    {"on_off3", create_on_off3},
    {"on_off4", create_on_off4},
    // Envelopes
    {"volume", create_volume},
    {"knob", create_knob},
    {"pm_amp", create_pm_amp},
    {"lin_gain", create_lin_gain},
    {"gain", create_gain},
    {"gain2", create_gain2},
    {"gain3", create_gain3},
    {"gain4", create_gain4},
    {"adsr", create_adsr},
    {"pm_vadsr", create_pm_vadsr},
    {"vadsr", create_vadsr},
    {"adar", create_adar},
    {"vadar", create_vadar},
    {"rms", create_rms},
    {"portamento", create_portamento},
    {"vca", create_vca},
    // Effects
    {"distortion", create_distortion},
    {"eq_3band", create_eq_3band},
    {"guitar_pickup", create_guitar_pickup},
    {"ModuleAdapter<DistWaveshaperModule>", nullptr},
    {"tone_stack", create_tone_stack},
    {"repeater", create_repeater},
    {"reverb", create_reverb},
    {"compressor", create_compressor},
    {"orv_compressor", create_orv_compressor},
    {"orv_st_compressor", create_orv_st_compressor},
    {"orv_equalizer", create_orv_equalizer},
    {"orv_big_eq", create_orv_big_eq},
    {"orv_limiter", create_orv_limiter},
    {"panpot", create_panpot},
    {"tremolo", create_tremolo},
    {"pm_voltage_vibrato", create_pm_voltage_vibrato},
    {"wah", create_wah},
    {"auto_wah", create_auto_wah},
    {"ModuleAdapter<MultiEffectModuleBase>", nullptr},
    {"ModuleAdapter<GuitarAmplifierModule>", nullptr},
    {"ModuleAdapter<GuitarCabinetModule>", nullptr},
    {"delay", create_delay},
    {"static_delay", create_static_delay},
    {"ModuleAdapter<MicroDelay>", nullptr},
    {"sync_delay", create_sync_delay},
    {"sync_ping_pong_delay", create_sync_ping_pong_delay},
    {"shifter", create_shifter},
    {"pick_up", create_pick_up},
    {"ModuleAdapter<EqBand>", nullptr},
    {"ModuleAdapter<MagicEq>", nullptr},
    {"phaser", create_phaser},
    {"flanger", create_flanger},
    {"stereo_chorus", create_stereo_chorus},
    {"pm_sync_chorus", create_pm_sync_chorus},
    {"orv_flanger", create_orv_flanger},
    {"orv_chorus", create_orv_chorus},
    {"orv_stereo_chorus", create_orv_stereo_chorus},
    {"orv_stst_chorus", create_orv_stst_chorus},
    {"gtr_amp", create_gtr_amp},
    {"hold", create_hold},
    {"holder", create_holder},
    {"inverter", create_inverter},
    {"reverberator", create_reverberator},
    {"soundboard", create_soundboard},
    {"guitar_soundboard", create_guitar_soundboard},
    {"guitar_string", create_guitar_string},
    {"electric_guitar_string", create_electric_guitar_string},
    // Generators
    {"constant", create_constant},
    {"lfo", create_lfo},
    {"sync_lfo", create_sync_lfo},
    {"pm_vco", create_pm_vco},
    {"ModuleAdapter<FkStereoLfoModule>", nullptr},
    {"plectre", create_plectre},
    {"noise_mallet", create_noise_mallet},
    {"mallet", create_mallet},
    {"noise_damper", create_noise_damper},
    {"vco", create_vco},
    {"tone_wheel", create_tone_wheel},
    {"vcs", create_vcs},
    {"brass", create_brass},
    {"noise", create_noise},
    {"flute_resonator", create_flute_resonator},
    {"organ", create_organ},
    {"fk_mallet", create_fk_mallet},
    {"orv_mallet", create_orv_mallet},
    // Resonators
    {"tube", create_tube},
    {"tube4", create_tube4},
    {"spring_reverb", create_spring_reverb},
    {"multi_mode", create_multi_mode},
    {"fork", create_fork},
    {"string", create_string},
    {"beam", create_beam},
    {"marimba", create_marimba},
    {"membrane", create_membrane},
    {"plate", create_plate},
    {"bowed_multi_mode", create_bowed_multi_mode},
    {"bowed_string", create_bowed_string},
    {"bowed_beam", create_bowed_beam},
    {"bowed_marimba", create_bowed_marimba},
    {"bowed_membrane", create_bowed_membrane},
    {"bowed_plate", create_bowed_plate},
    {"fk_resonator", create_fk_resonator},
    {"fk_reso_brx", create_fk_reso_brx},
    {"orv_resonator", create_orv_resonator},
    // Sequencers
    {"sequencer_dg_s", create_sequencer_dg_s},
    {"sequencer_dg", create_sequencer_dg},
    {"sequencer_sg_s", create_sequencer_sg_s},
    {"sequencer_sg", create_sequencer_sg},
    {"sequencer_cv_s", create_sequencer_cv_s},
    {"sequencer_cv", create_sequencer_cv},
    {"sequencer", create_sequencer},
};

// kSlotCount also sizes boundCreators, so both arrays have the same length and any index from
// slotIndex is valid in both. The overrides have static storage and start null, so every key
// starts out resolving to its built-in creator.
constexpr std::size_t kSlotCount = std::size(kSlots);

// Creators bound at start-up; they take precedence over the built-in ones.
std::atomic<ModuleCreator> boundCreators[kSlotCount];

// Returns the table index of the key, or -1 when the key is null or unknown. The match is exact
// and case-sensitive, so "Plus" or "plus " finds nothing. Each lookup costs one strcmp per slot up
// to the match.
int slotIndex(const char* key)
{
    // A null key counts as unknown, so it is never passed to strcmp.
    if (!key)
        return -1;
    // The first match wins, so if a key were listed twice, the later slot could never be found or
    // bound.
    for (std::size_t i = 0; i < kSlotCount; ++i)
        if (std::strcmp(kSlots[i].key, key) == 0)
            return static_cast<int>(i);
    return -1;
}

} // namespace

// Example: for "plus", the override stays null unless bindCreator stored one, so create_plus is
// returned. For "ModuleAdapter<EqBand>", both the override and the built-in creator are null until
// the adapter layer binds one.
ModuleCreator findCreator(const char* key)
{
    const int index = slotIndex(key);
    // An unknown key gives null, just as a known key without a creator does, so the result cannot
    // tell the two apart; isCreatorKey can.
    if (index < 0)
        return nullptr;
    // A non-null override always wins over the built-in creator. The load uses the default
    // sequentially consistent ordering.
    if (ModuleCreator bound = boundCreators[index].load())
        return bound;
    // With no override, this is the build-time creator, which may itself be null.
    return kSlots[index].builtIn;
}

// Storing null clears the override, so findCreator goes back to the slot's built-in creator.
bool bindCreator(const char* key, ModuleCreator creator)
{
    const int index = slotIndex(key);
    // A key no entry names is rejected without touching any override, so each override stays tied
    // to a table row.
    if (index < 0)
        return false;
    // A later bind on the same key replaces the earlier one. The store is atomic, so a concurrent
    // findCreator sees either the old creator or the new one, never a torn value.
    boundCreators[index].store(creator);
    return true;
}

// This checks only the table, so it is true even for keys whose creator is currently null.
bool isCreatorKey(const char* key)
{
    return slotIndex(key) >= 0;
}

} // namespace catalogue
