/*
 * Runs a mono feedback echo in which each sample advances the read and write positions together.
 * It adds the line's value at the read position to the input, and stores that sum times the
 * feedback at the write position. The distance between the two positions is the delay. It comes
 * from the free time in seconds through moveReadPosition, or, while synced, from the port's tempo
 * and the note value through updateSyncTime at the start of each block. Events, stored text and
 * the creator all write the same state, and sync can only be switched on once dispatch has handed
 * over a port that follows a tempo source.
 */
#include "modules/effects/tempo_delay.h"

#include "engine/record_type.h"
#include "engine/engine_tables.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/sync_port.h"
#include "engine/effect_pattern.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <iterator>

namespace {

// A power of two, so that kMask wraps any position with a single AND.
constexpr std::int32_t kLineLength = 131072;
constexpr std::uint32_t kMask = kLineLength - 1;
// Equals 127/128, what the top panel value 127 gives as v/128, so events, text and the creator
// share one ceiling.
constexpr float kLargestFeedback = 0.9921875f;
// Halvings of a synced note value that cannot fit: far more than any finite value needs.
constexpr int kMostHalvings = 160;

using enum tempo_delay::Index;

struct TempoDelayState {
    float sampleRate = 0.0f;
    float delayTime = 0.0f;   // free time, seconds
    float feedback = 0.0f;
    float line[kLineLength] = {};
    std::int32_t readPosition = 0;   // last position read (used modulo the line)
    std::int32_t writePosition = 0;  // last position written (used modulo the line)
    std::int32_t on = 0;
    CSyncInputPort* syncPort = nullptr;  // the graph host's; never freed here
    std::uint8_t syncOn = 0;
    float syncValue = 1.0f;   // note value in beats while synced
    // Set whenever the synced distance must be recomputed even if the tempo has not changed; it
    // stays set while the tempo is unusable.
    std::uint8_t tempoDirty = 1;
    float lastTempo = 120.0f;
};

TempoDelayState& stateOf(module_record* record)
{
    return *module_state_as<TempoDelayState>(record);
}

// A feedback from outside: within what the panel reaches, a value that is not a number giving 0.
float limitFeedback(float f)
{
    // Only a value that is not a number compares unequal to itself.
    if (f != f)
        return 0.0f;
    return f < -kLargestFeedback ? -kLargestFeedback : (f > kLargestFeedback ? kLargestFeedback : f);
}

// The read position for the free delay time: t·rate + 1 samples behind the write position.
void moveReadPosition(TempoDelayState& s)
{
    // At 48,000 Hz and 0.5 s with the write position at 0 this gives 131072 − 24000 − 1 = 107071;
    // adding kLineLength first keeps short delays positive before the mask wraps the result.
    const float position = static_cast<float>(s.writePosition + kLineLength) - s.delayTime * s.sampleRate - 1.0f;
    s.readPosition = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(platform::saturatingCast<std::int64_t>(position)) & kMask);
}

void echo(TempoDelayState& s, const float* in, float* out, int frames)
{
    for (int i = 0; i < frames; ++i) {
        // Both positions advance before use, so their distance stays fixed and the value read was
        // written exactly that many samples earlier.
        const std::uint32_t read = (static_cast<std::uint32_t>(s.readPosition) + 1) & kMask;
        const std::uint32_t write = (static_cast<std::uint32_t>(s.writePosition) + 1) & kMask;
        s.readPosition = static_cast<std::int32_t>(read);
        s.writePosition = static_cast<std::int32_t>(write);
        const float x = in[i];
        if (s.on != 0) {
            const float y = x + s.line[read];
            out[i] = y;
            // Each echo is the previous output scaled by the feedback once more, so with
            // |feedback| ≤ 127/128 every echo is quieter than the one before.
            s.line[write] = y * s.feedback;
        } else {
            out[i] = x;
            s.line[write] = 0.0f;  // the echoes are erased as the write position passes
        }
    }
}

// The synced length from the port's tempo, when the tempo changed or the settings asked for it. A
// note value that does not fit the line is halved until it does, and the halved value stays.
void updateSyncTime(module_record* record, TempoDelayState& s)
{
    if (!s.syncPort)
        return;
    const float tempo = s.syncPort->current.tempo;
    if (!s.tempoDirty) {
        // An unchanged tempo, or one that is not a number now or last time, is only recorded; any
        // other change forces the recompute below.
        if (tempo == s.lastTempo || tempo != tempo || s.lastTempo != s.lastTempo) {
            s.lastTempo = tempo;
            return;
        }
        s.tempoDirty = 1;
    }
    // A tempo of 0 or below has no beat length; wait for a usable one.
    if (!(tempo > 0.0f))
        return;
    // Samples per beat: 48,000 Hz at 120 bpm gives 24,000, so 4 beats is 96,000 samples and fits,
    // while 8 beats (192,000) is halved once to 4 and reported.
    const float beat = s.sampleRate / tempo * 60.0f;
    std::int32_t d = platform::saturatingCast<std::int32_t>(beat * s.syncValue);
    int halvings = 0;
    // The cap ends the loop when halving cannot bring the product down, such as with an infinite
    // note value.
    while (d > kLineLength - 1 && halvings < kMostHalvings) {
        s.syncValue *= 0.5f;
        d = platform::saturatingCast<std::int32_t>(beat * s.syncValue);
        ++halvings;
    }
    if (d > kLineLength - 1)
        d = kLineLength - 1;
    if (d < 0)
        d = 0;
    if (halvings > 0)
        module_report_parameter(record, kSyncValue);
    if (s.syncOn)
        s.readPosition = static_cast<std::int32_t>(
            (static_cast<std::uint32_t>(s.writePosition) + kLineLength - static_cast<std::uint32_t>(d)) & kMask);
    s.tempoDirty = 0;
    s.lastTempo = tempo;
}

void tick(module_record* record)
{
    // Processes a single sample; unlike process, it never checks the tempo.
    echo(stateOf(record), module_get_input_buffer(record, 1), module_get_output_buffer(record, 1), 1);
}

void process(module_record* record, int frames)
{
    TempoDelayState& s = stateOf(record);
    if (s.syncOn)
        updateSyncTime(record, s);
    echo(s, module_get_input_buffer(record, 1), module_get_output_buffer(record, 1), frames);
}

bool portHasSource(const TempoDelayState& s)
{
    return s.syncPort && s.syncPort->followsTransport();
}

int setParameter(module_record* record, parameter_event* event)
{
    TempoDelayState& s = stateOf(record);
    float raw = 0.0f;
    if (!parameter_event_midi(event, raw))
        return 0;
    // Panel values 0..127; one that is not a number counts as 0.
    const float v = limit_or_low(raw, 0.0f, 127.0f);
    switch (event->parameter_id) {
    case kDelay:
        if (s.syncOn) {
            // The panel value picks an entry of the division table; the dirty flag makes the next
            // block turn it into samples.
            s.syncValue = sync_period_table()[midiToSyncDivisionIndex(v)];
            module_report_parameter(record, kSyncValue);
            s.tempoDirty = 1;
        } else {
            // The free time is (v/128)² seconds: 64 gives 0.25 s and 127 about 0.984 s.
            s.delayTime = static_cast<float>(static_cast<double>(v) * 0.0078125 *
                                             static_cast<double>(v * 0.0078125f));
            moveReadPosition(s);
        }
        break;
    case kFeedback: s.feedback = limitFeedback(v / 128.0f); break;
    // Only a nonzero raw value that is a number switches the echo on.
    case kOn: s.on = raw != 0.0f && raw == raw ? 1 : 0; break;
    case kSyncOnOff:
        if (platform::saturatingCast<std::int32_t>(v) < 1) {
            s.syncOn = 0;
            moveReadPosition(s);
        } else if (portHasSource(s)) {
            s.syncOn = 1;
            s.tempoDirty = 1;
        } else {
            // No tempo to follow: the control falls back to off.
            s.syncOn = 0;
            if (record->listener)
                record->listener->parameterChanged(record, kSyncOnOff);
        }
        // The delay control means different things in the two modes, so both are reported
        // whichever branch ran.
        module_report_parameters(record, {kDelay, kSyncValue});
        break;
    default: break;
    }
    return 0;
}

int getParameter(module_record* record, int id, parameter_event* out)
{
    TempoDelayState& s = stateOf(record);
    double value = 0.0;
    switch (id) {
    case kDelay:
        // The free branch inverts (v/128)² with rounding: 0.25 s gives trunc(64.5) = 64.
        value = s.syncOn ? std::trunc(syncDivisionIndexToMidi(nearestSyncDivision(s.syncValue)))
                         : std::trunc(std::sqrt(s.delayTime) * 128.0f + 0.5f);
        break;
    // A feedback of 0.5 gives trunc(64.4) = 64.
    case kFeedback: value = std::trunc(128.0f * s.feedback + 0.4f); break;
    case kOn: value = s.on != 0 ? 1 : 0; break;
    case kSyncOnOff: value = s.syncOn; break;
    case kSyncValue: value = nearestSyncDivision(s.syncValue); break;
    default:
        // Unknown ids still fill an event, with 0, but return 1 instead of 0.
        module_fill_int_event(record, id, 0, out);
        return 1;
    }
    module_fill_int_event(record, id, module_midi_report(value), out);
    return 0;
}

int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    TempoDelayState& s = stateOf(record);
    // Raw state is written, seconds and a factor rather than panel values, and applyText takes the
    // values back unchanged.
    const ParameterLine lines[] = {
        {"delay        ", s.delayTime},
        {"feedback     ", s.feedback},
        {"on           ", static_cast<double>(s.on)},
        {"sync_on_off  ", static_cast<double>(s.syncOn)},
        {"sync_value   ", s.syncValue},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

constexpr effect_parameter_name kNames[] = {
    {"delay", kDelay}, {"feedback", kFeedback}, {"on", kOn}, {"sync_on_off", kSyncOnOff}, {"sync_value", kSyncValue},
};

void applyText(void* context, int index, float value)
{
    // Called once per recognised line with the state as context; sync only comes on with a port
    // that follows a tempo source.
    TempoDelayState& s = *static_cast<TempoDelayState*>(context);
    switch (index) {
    case kDelay:
        s.delayTime = value;
        moveReadPosition(s);
        break;
    case kFeedback: s.feedback = limitFeedback(value); break;
    case kOn: s.on = platform::saturatingCast<std::int32_t>(value); break;
    case kSyncOnOff:
        if (portHasSource(s) && platform::saturatingCast<std::int32_t>(value) > 0) {
            s.syncOn = 1;
            s.tempoDirty = 1;
        } else {
            s.syncOn = 0;
        }
        break;
    case kSyncValue: s.syncValue = value; break;
    default: break;
    }
}

int readParameters(module_record* record, std::istream& input)
{
    effect_read_parameters(input, kNames, static_cast<int>(std::size(kNames)), applyText, &stateOf(record));
    // Everything is reported afterwards, as the text may have changed any parameter.
    module_report_parameters(record, {kDelay, kFeedback, kOn, kSyncOnOff, kSyncValue});
    return 0;
}

void setSampleRate(module_record* record, int rate)
{
    TempoDelayState& s = stateOf(record);
    if (rate <= 0)
        return;
    s.sampleRate = static_cast<float>(rate);
    // A new rate changes the samples per beat, so the synced distance is recomputed at the next
    // block while the free read position moves at once.
    s.tempoDirty = 1;
    moveReadPosition(s);
}

int canDo(module_record*, int code)
{
    return code == kCapabilitySyncInput ? 1 : 0;
}

int dispatch(module_record* record, int code, ...)
{
    if (code != kCapabilitySyncInput)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    // The port pointer is stored, not owned.
    stateOf(record).syncPort = va_arg(arguments, CSyncInputPort*);
    va_end(arguments);
    return 1;
}

constexpr RecordType kTempoDelayType{tempo_delay::kTypeId, 1, 1,
    {.tick = tick, .process = process, .apply_parameter_event = setParameter,
     .write_parameters = writeParameters, .read_parameters = readParameters,
     .get_parameter_event = getParameter, .dispatch = dispatch, .can_do = canDo,
     .set_sample_rate = setSampleRate}};

} // namespace

module_record* create_delay(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    float time = 0.0f;
    float feedback = 0.0f;
    char name[64] = "";
    // With exactly four fields read, the name stays empty.
    const int read = line ? platform::scanC(line, "%f %d %f %f %63s", &rate, &block, &time, &feedback, name) : 0;
    if (read < 4 || !(rate > 0.0f) || !std::isfinite(rate) || !std::isfinite(time) || !std::isfinite(feedback)) {
        engine_message_format("delay: the init line \"%s\" needs a positive sample rate, the block size, a time "
                              "and a feedback\n", line ? line : "");
        return nullptr;
    }
    module_record* record = record_type_make<TempoDelayState>(kTempoDelayType, name);
    if (!record)
        return nullptr;
    TempoDelayState& s = stateOf(record);
    s.sampleRate = rate;
    s.delayTime = time;
    s.feedback = limitFeedback(feedback);
    // The read position starts at 0, so this sets the free distance of time·rate + 1 samples: 0.5
    // s at 48,000 Hz puts the write position at 24,001.
    s.writePosition = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(platform::saturatingCast<std::int64_t>(time * rate + 1.0f)) & kMask);
    return record;
}
