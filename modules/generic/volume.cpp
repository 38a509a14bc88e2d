#include "modules/generic/volume.h"

#include "engine/dsp/limit.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "modules/generic/gain_records.h"
#include "parameters/parameter_t.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int32_t kRampLength = 4000;

struct VolumeState {
    float sampleRate = 0.0f;
    Parameter_T<SquareDriver, ParameterFloatValue> amplitude;
    LinearRamp gain;
};

VolumeState& stateOf(module_record* record)
{
    return *module_state_as<VolumeState>(record);
}

// The amplitude parameter's change hook: a loaded value (reason 1) applies at once, any other
// change ramps. Audio thread for events, control thread for loads.
void notify(module_record* record, int parameter_id, int reason)
{
    if (parameter_id != volume::kAmplitudeId)
        return;
    VolumeState& s = stateOf(record);
    if (reason == kNotifyFromText) {
        s.gain.length = kRampLength;
        s.gain.jumpTo(s.amplitude.value());
    } else {
        s.gain.setTarget(s.amplitude.value());
    }
}

// Audio thread.
int apply(module_record* record, parameter_event* event)
{
    VolumeState& s = stateOf(record);
    if ((event->kind != kParameterEventMidiValue && event->kind != kParameterEventMidiFloat)
        || !parameter_event_settable(event))
        return 0;
    if (event->parameter_id == volume::kAmplitudeId) {
        // The square law turns a position far outside the panel into a gain far past +6 dB (an
        // infinity from 1e30): positions are held to the panel.
        if (event->kind == kParameterEventMidiValue)
            s.amplitude.setMidiValue(event->midi_value < 0 ? 0 : (event->midi_value > 127 ? 127 : event->midi_value));
        else
            s.amplitude.setMidiFloat(module_panel_range(event->midi_float));
        notify(record, volume::kAmplitudeId, kNotifyFromEvent);
    } else if (event->parameter_id == volume::kUnityId) {
        s.gain.setTarget(1.0f);
        module_report_parameter(record, volume::kAmplitudeId);
    }
    return 0;
}

// The volume and the knob differ only by their ids.
constexpr RecordCallbacks kCallbacks{.tick = gain_channel_tick<VolumeState, GainOffset::AntiDenormal>,
                                     .process = gain_channel_process<VolumeState, GainOffset::AntiDenormal>,
                                     .apply_parameter_event = apply, .reset = gain_channel_reset<VolumeState>,
                                     .notify = notify};
constexpr RecordType kVolumeType{volume::kTypeId, 1, 1, kCallbacks};
constexpr RecordType kKnobType{knob::kTypeId, 1, 1, kCallbacks};

module_record* create(const char* line, const RecordType& type)
{
    const char* text = line ? line : "";
    float rate = 0.0f;
    int block = 0;
    float amplitude = 0.0f;
    int smooth = 0;
    char name[64] = "";
    if (platform::scanC(text, "%f %d %f %d %63s", &rate, &block, &amplitude, &smooth, name) != 5) {
        name[0] = '\0';
        platform::scanC(text, "%f %d %f %63s", &rate, &block, &amplitude, name);
    }
    module_record* record = record_type_make<VolumeState>(type, name);
    if (!record)
        return nullptr;
    VolumeState& s = stateOf(record);
    s.sampleRate = rate;
    // An amplitude in the text that is not a finite number is no level: the panel's bottom; one
    // outside the panel's 0..2 is held to it.
    const float initial = std::clamp(dsp::finite_or(amplitude, 0.0f), 0.0f, 2.0f);
    module_add_parameter_table(record, {{s.amplitude, volume::kAmplitudeId, 0.0f, 2.0f, initial, "amplitude",
                                         UnitGainDecibel}});
    // The gain starts at the amplitude, at rest.
    s.gain.length = kRampLength;
    s.gain.jumpTo(s.amplitude.value());
    return record;
}

} // namespace

module_record* create_volume(const char* line)
{
    return create(line, kVolumeType);
}

module_record* create_slider(const char* line)
{
    return create(line, kVolumeType);
}

module_record* create_knob(const char* line)
{
    return create(line, kKnobType);
}
