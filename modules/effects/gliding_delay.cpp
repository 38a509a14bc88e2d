/*
 * Implements static_delay and sync_delay on one DelayState and a glide_line kernel over a heap
 * line whose length depends on the sample rate. static_delay maps its single parameter, a time of
 * 0..127, quadratically to samples and glides there over a second. sync_delay uses its parameter
 * as a step index into sync_rate_table, giving a length in beats. It measures the clock on input 1
 * and sets its delay from the summed period times that length. That delay is capped at five
 * seconds, and whether it fits is reported as value 2. A template RecordType picks each kind's
 * callbacks and input count.
 */
#include "modules/effects/gliding_delay.h"

#include "engine/record_type.h"
#include "engine/engine_tables.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/text_blocks.h"
#include "engine/effect_pattern.h"
#include "modules/effects/glide_line.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <istream>
#include <memory>
#include <new>

namespace {

constexpr int kParameter = 1;
constexpr int kInRangeReport = 2;
constexpr std::int32_t kLargestTime = 127;
// The last index of the sync table, so updateDivision always indexes inside it.
constexpr std::int32_t kLargestSteps = kSyncDivisionCount - 1;

enum class Kind { Static, Sync };

struct DelayState {
    float sampleRate = 0.0f;
    std::int32_t value = 0;  // time (static_delay) or steps (sync_delay)
    std::unique_ptr<float[]> line;
    std::int32_t length = 0;
    // Fixed at creation; setSampleRate does not change it.
    float maximumDelay = 0.0f;  // sync_delay: 5 s at the creation rate, samples
    float divisionLength = 0.0f;  // sync_delay: beats
    glide_line::ClockPeriods clock;
    std::int32_t inRange = 0;
    glide_line::Kernel kernel;
    Kind kind = Kind::Static;
};

DelayState& stateOf(module_record* record)
{
    return *module_state_as<DelayState>(record);
}

// static_delay: the new time's length, glided to over one second.
void updateTarget(DelayState& s)
{
    const float t = static_cast<float>(s.value);
    // Quadratic in the time, truncated to whole samples. At 48 kHz, t = 127 gives about 240,000
    // samples (5 s), and t = 64 gives about 60,948 (1.27 s).
    const float delay = static_cast<float>(platform::saturatingCast<std::int32_t>(0.0003100006f * s.sampleRate * t * t));
    s.kernel.glideTo(delay, s.sampleRate);
}

// sync_delay: the division's length in beats; the delay follows at the next measurement.
void updateDivision(DelayState& s)
{
    s.divisionLength = sync_rate_table()[s.value];
}

void setValue(DelayState& s, std::int32_t v)
{
    const std::int32_t largest = s.kind == Kind::Static ? kLargestTime : kLargestSteps;
    // Values are held to 0..largest before use, so a text can never index past the sync table.
    s.value = v < 0 ? 0 : (v > largest ? largest : v);
    if (s.kind == Kind::Static)
        updateTarget(s);
    else
        updateDivision(s);
}

// sync_delay: the clock before the kernel; a measurement starts a glide on this very sample.
void followClock(DelayState& s, float c)
{
    std::int32_t sum = 0;
    if (!s.clock.step(c, sum))
        return;
    // The sum covers 62 clock periods in samples. For example, 1,488,000 times a division of 0.25
    // gives 372,000. That exceeds the 240,000-sample maximum at 48 kHz, so the delay glides to the
    // maximum and inRange becomes 0.
    const float y = static_cast<float>(platform::saturatingCast<std::int32_t>(static_cast<float>(sum) * s.divisionLength));
    s.inRange = s.maximumDelay > y ? 1 : 0;
    s.kernel.glideTo(s.inRange ? y : s.maximumDelay, s.sampleRate);
}

void tickStatic(module_record* record)
{
    DelayState& s = stateOf(record);
    module_get_output_buffer(record, 1)[0] = s.kernel.process(s.line.get(), module_get_input_buffer(record, 1)[0]);
}

void processStatic(module_record* record, int frames)
{
    DelayState& s = stateOf(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i)
        out[i] = s.kernel.process(s.line.get(), in[i]);
}

void tickSync(module_record* record)
{
    DelayState& s = stateOf(record);
    followClock(s, module_get_input_buffer(record, 1)[0]);
    // sync_delay reads the clock on input 1 and the audio on input 2, and the clock is stepped
    // first.
    module_get_output_buffer(record, 1)[0] = s.kernel.process(s.line.get(), module_get_input_buffer(record, 2)[0]);
    effect_report_value(record, kInRangeReport, s.inRange);
}

void processSync(module_record* record, int frames)
{
    DelayState& s = stateOf(record);
    const float* clock = module_get_input_buffer(record, 1);
    const float* in = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        followClock(s, clock[i]);
        out[i] = s.kernel.process(s.line.get(), in[i]);
    }
    // Reported once per block, with the state after its last sample.
    effect_report_value(record, kInRangeReport, s.inRange);
}

int setParameter(module_record* record, parameter_event* event)
{
    DelayState& s = stateOf(record);
    float v = 0.0f;
    // Only MIDI events for parameter 1 are used; anything else still returns 0.
    if (event->parameter_id != kParameter || !parameter_event_midi(event, v))
        return 0;
    const std::int32_t whole = platform::saturatingCast<std::int32_t>(v);
    // An unchanged value is skipped, so static_delay does not restart its glide.
    if (whole != s.value)
        setValue(s, whole);
    return 0;
}

int getParameter(module_record* record, int id, parameter_event* out)
{
    if (id != kParameter)
        return 1;
    module_fill_int_event(record, id, module_midi_report(stateOf(record).value), out);
    return 0;
}

int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    DelayState& s = stateOf(record);
    module_write_parameter_line(output, prefix, s.kind == Kind::Static ? "time_param   " : "steps_param ",
                                static_cast<double>(s.value));
    return 0;
}

void applyText(void* context, int, float value)
{
    setValue(*static_cast<DelayState*>(context), platform::saturatingCast<std::int32_t>(value));
}

// Two forms: lines of a name and a value, or (an older form, recognised by a digit after the "{")
// bare numbers, each setting the parameter, so that the last one wins.
int readParameters(module_record* record, std::istream& input)
{
    DelayState& s = stateOf(record);
    // Skips whitespace so that the peek sees the first real character.
    input >> std::ws;
    const int first = input.peek();
    if (first != std::char_traits<char>::eof() && std::isdigit(first)) {
        ParameterWord word;
        while (!param_block_end(input) && read_parameter_word(input, word))
            setValue(s, platform::parseInt(word.text));
    } else {
        const effect_parameter_name names[] = {
            {s.kind == Kind::Static ? "time_param" : "steps_param", kParameter}};
        effect_read_parameters(input, names, 1, applyText, &s);
    }
    module_report_parameters(record, {kParameter});
    return 0;
}

// Only the rate: target, glide and maximum keep their values until the next change or measurement.
void setSampleRate(module_record* record, int rate)
{
    if (rate > 0)
        stateOf(record).sampleRate = static_cast<float>(rate);
}

template <Kind kind>
constexpr RecordType kDelayType{kind == Kind::Static ? static_delay::kTypeId : sync_delay::kTypeId, kind == Kind::Static ? 1 : 2, 1,
    {.tick = kind == Kind::Static ? tickStatic : tickSync,
     .process = kind == Kind::Static ? processStatic : processSync,
     .apply_parameter_event = setParameter, .write_parameters = writeParameters,
     .read_parameters = readParameters, .get_parameter_event = getParameter,
     .set_sample_rate = setSampleRate}};

template <Kind kind>
module_record* createDelay(const char* line)
{
    const char* type = kDelayType<kind>.typeId;
    module_init_line init;
    if (!module_read_init_line_with_rate(type, line, init))
        return nullptr;
    // A sample rate above 192 kHz gives 0; static_delay refuses it, while sync_delay falls back to
    // the largest line.
    std::int32_t length = glide_line::lengthForRate(init.sample_rate);
    if (length == 0) {
        if (kind == Kind::Static) {
            engine_message_format("static_delay: no delay line for a sample rate above 192000 Hz (\"%s\")\n", line);
            return nullptr;
        }
        length = 1048576;
    }
    // Zero-filled, and allocated with nothrow, so a failure gives null and a message instead of an
    // exception.
    std::unique_ptr<float[]> memory(new (std::nothrow) float[static_cast<std::size_t>(length)]());
    if (!memory) {
        engine_message_format("%s: no memory for a delay line of %d samples\n", type, length);
        return nullptr;
    }
    module_record* record = record_type_make<DelayState>(kDelayType<kind>, init.instance_name);
    // The line is still owned by memory here, so it is freed if the record cannot be made.
    if (!record)
        return nullptr;
    DelayState& s = stateOf(record);
    s.kind = kind;
    s.sampleRate = init.sample_rate;
    s.line = std::move(memory);
    s.length = length;
    // Every length is a power of two, so the mask wraps positions into the line.
    s.kernel.mask = static_cast<std::uint32_t>(length - 1);
    if (kind == Kind::Static) {
        // A one-second glide from 0 to 0 at creation, as after every change of the time.
        updateTarget(s);
    } else {
        // sync_delay starts at step 7.
        s.value = 7;
        // The cap is five seconds in samples at the creation rate.
        s.maximumDelay = 5.0f * init.sample_rate;
        updateDivision(s);
    }
    return record;
}

} // namespace

module_record* create_static_delay(const char* line)
{
    return createDelay<Kind::Static>(line);
}

module_record* create_sync_delay(const char* line)
{
    return createDelay<Kind::Sync>(line);
}
