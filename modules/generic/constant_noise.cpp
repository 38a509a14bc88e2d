/*
 * Provides two sources without inlets. noise writes white_noise_sample into its one outlet for
 * each sample, and constant writes the value read from its init line. Each creator parses its line
 * and builds a record whose tick writes one sample and whose process writes a block. constant
 * keeps in its state how much of the buffer already holds the value, so repeated blocks can skip
 * rewriting it.
 */
#include "modules/generic/constant_noise.h"

#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "modules/generic/no_parameters.h"
#include "platform/random.h"
#include "platform/text.h"

#include <cmath>
#include <cstdint>

namespace {

struct NoiseState {
    float sampleRate = 0.0f;
};

struct ConstantState {
    float sampleRate = 0.0f;
    float value = 0.0f;
    std::int32_t filled = 0;  // leading output samples that already hold the value
};

void noiseProcess(module_record* record, int frames)
{
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i)
        out[i] = white_noise_sample();
}

void noiseTick(module_record* record)
{
    module_get_output_buffer(record, 1)[0] = white_noise_sample();
}

void constantProcess(module_record* record, int frames)
{
    ConstantState& s = *module_state_as<ConstantState>(record);
    float* out = module_get_output_buffer(record, 1);
    if (frames <= 0)
        return;
    std::int32_t from = s.filled;
    // If the first sample differs from the value, the filled count is not relied on and writing
    // starts at 0. Otherwise only samples from `filled` up to `frames` are written, so a block no
    // longer than the last one writes nothing.
    if (out[0] != s.value)
        from = 0;
    for (std::int32_t i = from; i < frames; ++i)
        out[i] = s.value;
    s.filled = frames;
}

void constantTick(module_record* record)
{
    module_get_output_buffer(record, 1)[0] = module_state_as<ConstantState>(record)->value;
}

constexpr RecordType kNoiseType{noise::kTypeId, 0, 1,
    {.tick = noiseTick, .process = noiseProcess, .apply_parameter_event = module_ignore_parameter_event,
     .write_parameters = module_write_no_parameters, .read_parameters = module_skip_parameter_words,
     .get_parameter_event = generic_no_parameter, .set_sample_rate = record_store_sample_rate<NoiseState>}};

constexpr RecordType kConstantType{constant::kTypeId, 0, 1, {.tick = constantTick, .process = constantProcess}};

} // namespace

float white_noise_sample()
{
    // Maps r = 0 to 0.9 and r = 32767 to about -0.9, with the factor being 1.8 / 32767.
    return 0.9f - static_cast<float>(platform::random15()) * 5.4933316e-5f;
}

module_record* create_noise(const char* line)
{
    NoiseState* state = nullptr;
    return record_type_read(kNoiseType, line, state);
}

module_record* create_constant(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    float value = 0.0f;
    char name[64] = "";
    // At least the rate, block size and value must scan. The name is optional, and the block size
    // is read but not kept.
    if (platform::scanC(line ? line : "", "%f %d %f %63s", &rate, &block, &value, name) < 3 || !std::isfinite(value)) {
        engine_message_format("can't create constant from \"%s\": it needs a sample rate, a block size and a "
                              "finite value\n",
                              line ? line : "");
        return nullptr;
    }
    module_record* record = record_type_make<ConstantState>(kConstantType, name);
    if (!record)
        return nullptr;
    ConstantState& s = *module_state_as<ConstantState>(record);
    s.sampleRate = rate;
    s.value = value;
    return record;
}
