/*
 * Gathers this family's module types into one constant table and hands it out as a span. Each row
 * ties a type id to the creator that builds that module from its init line. The helper that builds
 * a row decides how the type is offered: described by the catalogue under its key, listed as a
 * custom type, or left for the graph builder to construct itself. The table has static storage, so
 * the span returned by genericModuleTypes stays valid for the whole run.
 */
#include "modules/family_types.h"

#include "modules/generic/audio_in.h"
#include "modules/generic/audio_out.h"
#include "modules/generic/constant_noise.h"
#include "modules/generic/dsp_interface_module.h"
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
#include "modules/generic/passthrough.h"
#include "modules/generic/plus.h"
#include "modules/generic/portamento.h"
#include "modules/generic/repeater.h"
#include "modules/generic/switches.h"
#include "modules/generic/transport.h"
#include "modules/generic/vca.h"
#include "modules/generic/vco.h"
#include "modules/generic/vcs.h"
#include "modules/generic/volume.h"

namespace {

constexpr ModuleTypeRow kGenericTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueRecordType(polyvkey::kTypeId, create_polyvkey),
    catalogueRecordType(polykey::kTypeId, create_polykey),
    catalogueRecordType(itpolyvkey::kTypeId, create_itpolyvkey),
    catalogueRecordType(keyboard::kTypeId, create_keyboard),
    catalogueRecordType(vkeyboard::kTypeId, create_vkeyboard),
    catalogueRecordType(damper::kTypeId, create_damper),
    catalogueRecordType(mod_wheel::kTypeId, create_mod_wheel),
    catalogueRecordType(breath_ctrl::kTypeId, create_breath_ctrl),
    catalogueRecordType(pitch_wheel::kTypeId, create_pitch_wheel),
    catalogueRecordType(after_touch::kTypeId, create_after_touch),
    catalogueRecordType(audio_in::kTypeId, create_audio_in),
    catalogueRecordType(level::kTypeId, create_level),
    catalogueRecordType(audio_out::kTypeId, create_audio_out),
    // The host's stereo input and output are also custom types, so that a registry filled without
    // the catalogue offers them (the catalogue's types keep the ids wherever it is installed).
    {.id = stereo_audio_in::kTypeId, .create = create_stereo_audio_in, .catalogueKey = stereo_audio_in::kTypeId, .custom = true},
    {.id = stereo_audio_out::kTypeId, .create = create_stereo_audio_out, .catalogueKey = stereo_audio_out::kTypeId, .custom = true},
    catalogueRecordType(master_sync_input::kTypeId, create_master_sync_input),
    catalogueRecordType(master_recorder_trig::kTypeId, create_master_recorder_trig),
    catalogueRecordType(plus::kTypeId, create_plus),
    catalogueRecordType(selector2::kTypeId, create_selector),
    catalogueRecordType(on_off::kTypeId, create_on_off),
    catalogueRecordType(on_off2::kTypeId, create_on_off2),
    catalogueRecordType(on_off3::kTypeId, create_on_off3),
    catalogueRecordType(on_off4::kTypeId, create_on_off4),
    catalogueRecordType(volume::kTypeId, create_volume),
    catalogueRecordType(knob::kTypeId, create_knob),
    catalogueRecordType(lin_gain::kTypeId, create_lin_gain),
    catalogueRecordType(gain::kTypeId, create_gain),
    catalogueRecordType(gain2::kTypeId, create_gain2),
    catalogueRecordType(gain3::kTypeId, create_gain3),
    catalogueRecordType(gain4::kTypeId, create_gain4),
    catalogueRecordType(adsr::kTypeId, create_adsr),
    catalogueRecordType(vadsr::kTypeId, create_vadsr),
    catalogueRecordType(adar::kTypeId, create_adar),
    catalogueRecordType(vadar::kTypeId, create_vadar),
    catalogueRecordType(rms::kTypeId, create_rms),
    catalogueRecordType(portamento::kTypeId, create_portamento),
    catalogueRecordType(vca::kTypeId, create_vca),
    catalogueRecordType(repeater::kTypeId, create_repeater),
    catalogueRecordType(panpot::kTypeId, create_panpot),
    catalogueRecordType(hold::kTypeId, create_hold),
    catalogueRecordType(holder::kTypeId, create_holder),
    catalogueRecordType(inverter::kTypeId, create_inverter),
    catalogueRecordType(constant::kTypeId, create_constant),
    catalogueRecordType(lfo::kTypeId, create_lfo),
    catalogueRecordType(sync_lfo::kTypeId, create_sync_lfo),
    catalogueRecordType(vco::kTypeId, create_vco),
    catalogueRecordType(vcs::kTypeId, create_vcs),
    catalogueRecordType(noise::kTypeId, create_noise),
    // In the category "Lua Synth Custom Modules".
    customRecordType(passthrough::kTypeId, create_passthrough),
    customRecordType(transport::kTypeId, create_transport),
    // Not registered: the graph builder calls the creator itself.
    directClassType<OrvDSPInterfaceModule>(),
};

} // namespace

// The span takes its length from the array and copies nothing, so adding a row needs no count
// changed anywhere.
std::span<const ModuleTypeRow> genericModuleTypes()
{
    return kGenericTypes;
}
