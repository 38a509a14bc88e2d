#include "modules/generic/audio_out.h"

#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/vocabulary.h"
#include "parameters/parameter_t.h"
#include "platform/text.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ostream>

namespace {

// Reads the (channels, count) payload of dispatch codes 3 and 4.
void takeChannels(va_list args, float*& left, float*& right)
{
    auto* channels = va_arg(args, float**);
    const int count = va_arg(args, int);
    left = channels && count > 0 ? channels[0] : nullptr;
    right = channels && count > 1 ? channels[1] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// stereo_audio_out

struct StereoOutState {
    float sampleRate = 0.0f;
    float* left = nullptr;   // host's left channel at this sub-block's position
    float* right = nullptr;
    // The single-sample path's first-order low-pass at 22 kHz, ahead of a soft clip.
    float b0 = 0.0f;
    float b1 = 0.0f;
    float a1 = 0.0f;
    float leftIn1 = 0.0f;
    float leftOut1 = 0.0f;
    float rightIn1 = 0.0f;
    float rightOut1 = 0.0f;
    Parameter_T<LinearDriver, ParameterIntValue> on;
};

StereoOutState& stereoOf(module_record* record)
{
    return *module_state_as<StereoOutState>(record);
}

// Audio thread, real-time safe.
void stereoProcess(module_record* record, int frames)
{
    StereoOutState& s = stereoOf(record);
    if (!s.left || !s.right)
        return;
    if (s.on.midiValueInt() != 0) {
        std::memcpy(s.left, module_get_input_buffer(record, 1), sizeof(float) * frames);
        std::memcpy(s.right, module_get_input_buffer(record, 2), sizeof(float) * frames);
    } else {
        std::memset(s.left, 0, sizeof(float) * frames);
        std::memset(s.right, 0, sizeof(float) * frames);
    }
    s.left += frames;
    s.right += frames;
}

float softClipSample(const StereoOutState& s, float x, float& x1, float& y1)
{
    const float y = 0.625f * std::atan(s.b0 * x + s.b1 * x1 - s.a1 * y1);
    x1 = x;
    y1 = y;
    return std::fabs(y) <= 1e-9f ? 0.0f : y;
}

// One sample through the low-pass and soft clip; "on" is not consulted. Audio thread.
void stereoTick(module_record* record)
{
    StereoOutState& s = stereoOf(record);
    if (!s.left || !s.right)
        return;
    *s.left++ = softClipSample(s, module_get_input_buffer(record, 1)[0], s.leftIn1, s.leftOut1);
    *s.right++ = softClipSample(s, module_get_input_buffer(record, 2)[0], s.rightIn1, s.rightOut1);
}

// Code 3: the host's output channels for the coming block. Audio thread.
int stereoDispatch(module_record* record, int code, ...)
{
    if (code != kCapabilityAudioOutput)
        return 0;
    StereoOutState& s = stereoOf(record);
    va_list args;
    va_start(args, code);
    takeChannels(args, s.left, s.right);
    va_end(args);
    return 1;
}

// Index 1 (any index, as the module has one parameter): the MIDI value becomes the event's value
// truncated, 0 for events that carry no number. Audio thread.
int stereoApply(module_record* record, parameter_event* event)
{
    StereoOutState& s = stereoOf(record);
    float v = 0.0f;
    if (!parameter_event_midi(event, v))
        v = 0.0f;
    s.on.setMidiValue(platform::saturatingCast<std::int32_t>(v));
    module_report_indicator(record, stereo_audio_out::kOnLightId, s.on.midiValueInt());
    return 0;
}

// "on" for indexes 1 and 2, as an integer. Audio or control thread.
int stereoGet(module_record* record, int parameter_id, parameter_event* out)
{
    const bool known = parameter_id == stereo_audio_out::kOnId || parameter_id == stereo_audio_out::kOnLightId;
    module_fill_int_event(record, parameter_id, known ? stereoOf(record).on.midiValueInt() : 0, out);
    return known ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Mono output (audio_out, audio_send)

struct MonoOutState {
    float sampleRate = 0.0f;
    float* left = nullptr;
    float* right = nullptr;
    std::int32_t on = 1;
};

MonoOutState& monoOf(module_record* record)
{
    return *module_state_as<MonoOutState>(record);
}

// Audio thread, real-time safe.
void monoProcess(module_record* record, int frames)
{
    MonoOutState& s = monoOf(record);
    if (!s.on || !s.left || !s.right)
        return;
    const float* first = module_get_input_buffer(record, 1);
    const float* second = record->input_count > 1 ? module_get_input_buffer(record, 2) : first;
    std::memcpy(s.left, first, sizeof(float) * frames);
    std::memcpy(s.right, second, sizeof(float) * frames);
}

// Audio thread, real-time safe.
void monoTick(module_record* record)
{
    MonoOutState& s = monoOf(record);
    if (!s.on || !s.left || !s.right)
        return;
    const float* first = module_get_input_buffer(record, 1);
    const float* second = record->input_count > 1 ? module_get_input_buffer(record, 2) : first;
    s.left[0] = first[0];
    s.right[0] = second[0];
}

// Code 4: the channel pair to write into. Audio thread, before the block.
int monoDispatch(module_record* record, int code, ...)
{
    if (code != kCapabilityAudioSend)
        return 0;
    MonoOutState& s = monoOf(record);
    va_list args;
    va_start(args, code);
    takeChannels(args, s.left, s.right);
    va_end(args);
    return 1;
}

// Audio thread.
int monoApply(module_record* record, parameter_event* event)
{
    float v = 0.0f;
    if (!parameter_event_midi(event, v))
        return 0;
    MonoOutState& s = monoOf(record);
    s.on = v != 0.0f ? 1 : 0;
    module_report_indicator(record, stereo_audio_out::kOnLightId, s.on);
    return 0;
}

// "on" for indexes 1 and 2. Audio or control thread.
int monoGet(module_record* record, int parameter_id, parameter_event* out)
{
    const bool known = parameter_id == stereo_audio_out::kOnId || parameter_id == stereo_audio_out::kOnLightId;
    module_fill_int_event(record, parameter_id, known ? monoOf(record).on : 0, out);
    return known ? 0 : 1;
}

// Control thread.
int monoWrite(module_record* record, std::ostream& output, const char* prefix)
{
    output << (prefix ? prefix : "") << " on     " << monoOf(record).on << '\n';
    return 0;
}

// Control thread.
int monoRead(module_record* record, std::istream& input)
{
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value))
        if (std::strcmp(name.text, "on") == 0)
            monoOf(record).on = platform::parseInt(value.text);
    module_report_parameters(record, {1, 2});
    return 0;
}

// A new rate is stored; the filter keeps the coefficients of the init line.
constexpr RecordType kStereoType{stereo_audio_out::kTypeId, 2, 0,
    {.tick = stereoTick, .process = stereoProcess, .apply_parameter_event = stereoApply,
     .get_parameter_event = stereoGet, .dispatch = stereoDispatch,
     .can_do = record_can_do_only<kCapabilityAudioOutput>,
     .set_sample_rate = record_store_sample_rate<StereoOutState>}};

// One inlet sent to both sides, or a left and a right inlet.
constexpr RecordCallbacks kMonoCallbacks{
    .tick = monoTick, .process = monoProcess, .apply_parameter_event = monoApply, .write_parameters = monoWrite,
    .read_parameters = monoRead, .get_parameter_event = monoGet, .dispatch = monoDispatch,
    .can_do = record_can_do_only<kCapabilityAudioSend>, .set_sample_rate = record_store_sample_rate<MonoOutState>};
constexpr RecordType kMonoTypes[] = {
    {audio_send::kTypeId, 1, 0, kMonoCallbacks},
    {audio_send::kTypeId, 2, 0, kMonoCallbacks},
};

} // namespace

module_record* create_stereo_audio_out(const char* line)
{
    StereoOutState* state = nullptr;
    module_record* record = record_type_read(kStereoType, line, state);
    if (!record)
        return nullptr;
    StereoOutState& s = *state;
    // 2 pi 22000 rad/s over the rate; a rate the line does not give (or not a positive number)
    // takes the engine's default 44100 Hz, so that the filter never divides by zero.
    const float rate = s.sampleRate > 0.0f && std::isfinite(s.sampleRate) ? s.sampleRate : 44100.0f;
    const float k = 138230.08f / rate;
    s.b0 = 0.5f * k / (k + 2.0f);
    s.b1 = s.b0;
    s.a1 = (k - 2.0f) / (k + 2.0f);
    module_add_parameter_table(record, {{s.on, stereo_audio_out::kOnId, 0.0f, 1.0f, 1.0f, "on", UnitOnOff}});
    return record;
}

module_record* create_mono_audio_out(const char* line, int inlets)
{
    if (inlets != 1 && inlets != 2)
        return nullptr;
    MonoOutState* state = nullptr;
    return record_type_read(kMonoTypes[inlets - 1], line, state);
}

module_record* create_audio_out(const char* line)
{
    return create_mono_audio_out(line, 1);
}

module_record* create_audio_send(const char* line)
{
    return create_mono_audio_out(line, 2);
}
