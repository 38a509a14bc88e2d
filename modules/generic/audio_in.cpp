#include "modules/generic/audio_in.h"

#include "engine/ports.h"
#include "engine/audio_in_source.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/vocabulary.h"
#include "modules/generic/no_parameters.h"

#include <cstdarg>
#include <cstring>

namespace {

struct AudioInState {
    float sampleRate = 0.0f;
    float* cursor = nullptr;          // into channel 0 of the source's block
    AudioInSource* source = nullptr;  // the host's, for the current host block only
};

AudioInState& stateOf(module_record* record)
{
    return *module_state_as<AudioInState>(record);
}

// After a read: a source whose whole block has been read is let go.
void dropFinishedSource(AudioInState& s)
{
    if (s.source && s.source->framesLeft(s.cursor) <= 0) {
        s.source = nullptr;
        s.cursor = nullptr;
    }
}

// Audio thread, real-time safe.
void monoProcess(module_record* record, int frames)
{
    AudioInState& s = stateOf(record);
    float* out = module_get_output_buffer(record, 1);
    if (!s.source) {
        std::memset(out, 0, sizeof(float) * frames);
        return;
    }
    s.source->readBlock(s.cursor, out, frames);
    dropFinishedSource(s);
}

// Audio thread, real-time safe.
void monoTick(module_record* record)
{
    AudioInState& s = stateOf(record);
    float* out = module_get_output_buffer(record, 1);
    if (!s.source) {
        out[0] = 0.0f;
        return;
    }
    s.source->readSample(s.cursor, out);
    dropFinishedSource(s);
}

// Audio thread, real-time safe.
void stereoProcess(module_record* record, int frames)
{
    AudioInState& s = stateOf(record);
    float* left = module_get_output_buffer(record, 1);
    float* right = module_get_output_buffer(record, 2);
    if (!s.source) {
        std::memset(left, 0, sizeof(float) * frames);
        std::memset(right, 0, sizeof(float) * frames);
        return;
    }
    s.source->readStereoBlock(s.cursor, left, right, frames);
    dropFinishedSource(s);
}

// Audio thread, real-time safe.
void stereoTick(module_record* record)
{
    AudioInState& s = stateOf(record);
    float* left = module_get_output_buffer(record, 1);
    float* right = module_get_output_buffer(record, 2);
    if (!s.source) {
        left[0] = 0.0f;
        right[0] = 0.0f;
        return;
    }
    s.source->readStereoSample(s.cursor, left, right);
    dropFinishedSource(s);
}

// Code 2 with an AudioInSource pointer (may be null). Audio thread, before the block.
int dispatch(module_record* record, int code, ...)
{
    if (code != kCapabilityAudioInput)
        return 0;
    va_list args;
    va_start(args, code);
    auto* source = va_arg(args, AudioInSource*);
    va_end(args);
    AudioInState& s = stateOf(record);
    s.source = source;
    s.cursor = source ? source->getStart() : nullptr;
    if (s.source && !s.cursor)
        s.source = nullptr;  // a source without data reads as no source
    return 1;
}

// The two inputs differ by their outlets and the processing that fills them.
constexpr RecordType inputType(const char* typeId, int outlets, module_process_fn process, module_tick_fn tick)
{
    return {typeId, 0, outlets,
            {.tick = tick, .process = process, .apply_parameter_event = module_ignore_parameter_event,
             .write_parameters = module_write_no_parameters, .read_parameters = module_skip_parameter_words,
             .get_parameter_event = generic_no_parameter, .dispatch = dispatch,
             .can_do = record_can_do_only<kCapabilityAudioInput>,
             .set_sample_rate = record_store_sample_rate<AudioInState>}};
}

constexpr RecordType kMonoType = inputType(audio_in::kTypeId, 1, monoProcess, monoTick);
constexpr RecordType kStereoType = inputType(stereo_audio_in::kTypeId, 2, stereoProcess, stereoTick);

module_record* create(const RecordType& type, const char* line)
{
    AudioInState* state = nullptr;
    return record_type_read(type, line, state);
}

} // namespace

module_record* create_audio_in(const char* line)
{
    return create(kMonoType, line);
}

module_record* create_stereo_audio_in(const char* line)
{
    return create(kStereoType, line);
}
