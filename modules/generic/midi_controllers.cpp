/*
 * Five MIDI controller readers (damper, modulation, breath, aftertouch, pitch wheel), one template
 * instantiation per Source. For each block, process asks the binding for its channel state, reads
 * the Source's raw value once, scales it and writes outlet 1. The damper jumps, while the other
 * four glide through a LinearRamp. The binding is fed the input state by the shared dispatch (code
 * 0) before each block and moved by the set-channel callback. The records have no inlets and no
 * parameters; ramp length and starting raw value are set at creation.
 */
#include "modules/generic/midi_controllers.h"

#include "engine/dsp/linear_ramp.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "modules/generic/midi_channel.h"
#include "platform/text.h"

#include <cstdarg>
#include <cstdint>

namespace {

struct ControllerState {
    MidiChannelBinding binding;
    float sampleRate = 0.0f;
    LinearRamp ramp;              // the output value and its glide
    // A change is detected by comparing the new raw value with this one.
    std::int32_t lastRaw = 0;     // controller value last seen
};

enum class Source { Damper, Modulation, Breath, Pressure, PitchBend };

ControllerState& stateOf(module_record* record)
{
    return *module_state_as<ControllerState>(record);
}

template <Source source>
std::int32_t raw(const midi_channel_state& c)
{
    switch (source) {
    case Source::Damper: return c.damper_on ? 1 : 0;
    case Source::Modulation: return c.modulation;
    case Source::Breath: return c.breath_control;
    case Source::Pressure: return c.after_touch;
    case Source::PitchBend: return c.pitch;
    }
    return 0;
}

template <Source source>
float scaled(std::int32_t r)
{
    // Pitch at or below centre is divided by 8192 (0 gives -1). Above centre the factor is
    // 8193/8192², so 16383 gives 8191·8193/67108864 = 67108863/67108864, which rounds to 1.0 in
    // float. Seven-bit values are multiplied by 1/127, so 127 gives 1.0 and 64 about 0.504.
    if constexpr (source == Source::Damper)
        return r ? 1.0f : 0.0f;
    else if constexpr (source == Source::PitchBend)
        return r <= kMidiPitchCentre ? static_cast<float>(r - kMidiPitchCentre) * (1.0f / 8192.0f)
                                     : static_cast<float>(r - kMidiPitchCentre) * 8193.0f * (1.0f / 67108864.0f);
    else
        return static_cast<float>(r) * 0.007874016f;
}

template <Source source>
void process(module_record* record, int frames)
{
    ControllerState& s = stateOf(record);
    float* out = module_get_output_buffer(record, 1);
    const midi_channel_state* c = s.binding.state();
    // Without an input state the outlet is zeroed and the ramp and lastRaw are left as they were.
    if (!c) {
        for (int i = 0; i < frames; ++i)
            out[i] = 0.0f;
        return;
    }
    // The value is read once per block, so a change shows up at block granularity.
    const std::int32_t r = raw<source>(*c);
    if constexpr (source == Source::Damper) {
        for (int i = 0; i < frames; ++i)
            out[i] = scaled<source>(r);
    } else if constexpr (source == Source::PitchBend) {
        // A new wheel position starts its ramp on this very sample.
        if (r != s.lastRaw) {
            // Because advance runs before each output, the first sample of the block already moves
            // toward the new target.
            s.ramp.setTarget(scaled<source>(r));
            s.lastRaw = r;
        }
        for (int i = 0; i < frames; ++i) {
            s.ramp.advance();
            out[i] = s.ramp.current;
        }
    } else {
        // A new value starts its ramp on the sample after the change is seen.
        for (int i = 0; i < frames; ++i) {
            if (r == s.lastRaw) {
                s.ramp.advance();
                out[i] = s.ramp.current;
            } else {
                const float before = s.ramp.current;
                s.ramp.setTarget(scaled<source>(r));
                // If setTarget leaves the ramp running, this sample keeps the value from before
                // the change; otherwise it takes current as setTarget left it. The following
                // samples match lastRaw and advance.
                out[i] = s.ramp.isRamping() ? before : s.ramp.current;
                s.lastRaw = r;
            }
        }
    }
}

template <Source source>
void tick(module_record* record)
{
    process<source>(record, 1);
}

template <Source source>
constexpr RecordType controllerType(const char* typeId)
{
    // No inlets, one outlet; events are ignored, nothing is written, and loaded words are skipped.
    return {typeId, 0, 1,
            {.tick = tick<source>, .process = process<source>, .apply_parameter_event = module_ignore_parameter_event,
             .write_parameters = module_write_no_parameters, .read_parameters = module_skip_parameter_words,
             .dispatch = midi_channel_dispatch<ControllerState>, .can_do = midi_channel_can_do<ControllerState>,
             .set_midi_channel = midi_channel_set<ControllerState>,
             .get_midi_channel = midi_channel_get<ControllerState>}};
}

template <Source source>
module_record* newController(const RecordType& type, const char* line)
{
    float rate = 0.0f;
    int block = 0;
    int channel = 0;
    char name[64] = "";
    module_init_line common;
    // This pass checks the rate field and refuses the line without one; the second scan then reads
    // the channel as the third field.
    if (!module_read_init_line_with_rate(type.typeId, line, common))
        return nullptr;
    // A missing channel field stays 0, which means follow.
    platform::scanC(line, "%f %d %d %63s", &rate, &block, &channel, name);
    module_record* record = record_type_make<ControllerState>(type, name);
    if (!record)
        return nullptr;
    ControllerState& s = stateOf(record);
    s.sampleRate = rate;
    // Channel 1 means channel 1 whatever the block-size field says.
    s.binding.setFromField(channel);
    // The pitch ramp is 20 ms (882 samples at 44100 Hz); the others are 1000 samples at any rate.
    s.ramp.length = source == Source::PitchBend ? static_cast<std::int32_t>(0.02f * rate) : 1000;
    // Pitch starts at the centre so a resting wheel starts no ramp.
    s.lastRaw = source == Source::PitchBend ? kMidiPitchCentre : 0;
    return record;
}

constexpr RecordType kDamperType = controllerType<Source::Damper>(damper::kTypeId);
constexpr RecordType kModWheelType = controllerType<Source::Modulation>(mod_wheel::kTypeId);
constexpr RecordType kBreathType = controllerType<Source::Breath>(breath_ctrl::kTypeId);
constexpr RecordType kAfterTouchType = controllerType<Source::Pressure>(after_touch::kTypeId);
constexpr RecordType kPitchWheelType = controllerType<Source::PitchBend>(pitch_wheel::kTypeId);

} // namespace

module_record* create_damper(const char* line)
{
    return newController<Source::Damper>(kDamperType, line);
}

module_record* create_mod_wheel(const char* line)
{
    return newController<Source::Modulation>(kModWheelType, line);
}

module_record* create_breath_ctrl(const char* line)
{
    return newController<Source::Breath>(kBreathType, line);
}

module_record* create_after_touch(const char* line)
{
    return newController<Source::Pressure>(kAfterTouchType, line);
}

module_record* create_pitch_wheel(const char* line)
{
    return newController<Source::PitchBend>(kPitchWheelType, line);
}
