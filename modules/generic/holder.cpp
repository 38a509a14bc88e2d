#include "modules/generic/holder.h"

#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace {

using namespace holder;

constexpr std::int32_t kRingSize = 512;         // the capture delay line
constexpr std::int32_t kRecordingSize = 4096;   // samples of one capture
constexpr std::int32_t kLastIndex = kRecordingSize - 1;
constexpr std::int32_t kMarkerLength = 32;
constexpr double kGateThreshold = 0.1;

// Read backwards from index 31 at every loop restart: 8 x 0, 8 x 1, 16 x 0.
constexpr float kMarker[kMarkerLength] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

enum TriggerMode : std::int32_t { kRisingGate = 1, kFallingGate = 2, kManual = 3 };
enum DetectorState : std::int32_t { kArmed = 1, kFired = 2 };
enum HolderMode : std::int32_t { kPlaying = 0, kCapturing = 1 };

// Panel indicators.
constexpr int kArmedIndicator = 2;
constexpr int kCapturingIndicator = 3;

struct TriggerDetector {
    std::int32_t edgeMode = kManual;  // a TriggerMode; other values never fire
    std::int32_t state = kFired;
    std::int32_t manualRequest = 0;
    float previousGate = 0.0f;

    // One sample of gate g: true when an armed detector fires (it then needs a new arm). Audio
    // thread, real-time safe.
    bool fires(float g)
    {
        bool fired = false;
        if (state == kArmed) {
            const double now = g;
            const double before = previousGate;
            if (edgeMode == kRisingGate)
                fired = now > kGateThreshold && before <= kGateThreshold;
            else if (edgeMode == kFallingGate)
                fired = now < kGateThreshold && before >= kGateThreshold;
            else if (edgeMode == kManual && manualRequest == 1) {
                manualRequest = 0;
                fired = true;
            }
            if (fired)
                state = kFired;
        }
        previousGate = g;
        return fired;
    }
};

struct HolderState {
    float sampleRate = 0.0f;  // Hz
    float ring[kRingSize] = {};
    std::int32_t writePosition = 0;
    std::int32_t readPosition = 1;  // always writePosition + 1 modulo the ring: the oldest sample
    float recording[kRecordingSize] = {};
    std::int32_t playPosition = 512;
    std::int32_t markerCountdown = 0;
    float offset = 0.0f;   // s, -0.01 ... 0.01 from the panel
    float length = 0.01f;  // s
    std::int32_t loopStart = 512;
    std::int32_t loopEnd = 0;  // inclusive; set from the rate at construction
    std::int32_t mode = kPlaying;
    TriggerDetector detector;
    std::int32_t triggerMode = kManual;
};

HolderState& stateOf(module_record* record)
{
    return *module_state_as<HolderState>(record);
}

// The loop window from offset and length (s) at the module's rate. The start is kept inside the
// recording, so that a high rate or a loaded offset never makes playback read past it. Audio or
// control thread.
void setLoopWindow(HolderState& s, double offset, double length)
{
    const double start = offset * s.sampleRate;
    std::int32_t loopStart = start > -kRingSize ? platform::saturatingCast<std::int32_t>(start + kRingSize) : 0;
    if (loopStart > kLastIndex)
        loopStart = kLastIndex;
    const double end = length * s.sampleRate + loopStart;
    const std::int32_t loopEnd = platform::saturatingCast<std::int32_t>(end);
    s.loopStart = loopStart;
    s.loopEnd = loopEnd < kLastIndex ? loopEnd : kLastIndex;
}

void setLoopWindow(HolderState& s)
{
    setLoopWindow(s, s.offset, s.length);
}

void setTriggerMode(HolderState& s, std::int32_t mode)
{
    s.triggerMode = mode;
    s.detector.edgeMode = mode;
    s.detector.state = kFired;
    s.detector.manualRequest = 0;
}

// The next outlet sample while playing: the recording, or the marker after a loop restart. Audio
// thread, real-time safe.
float playSample(HolderState& s)
{
    if (s.markerCountdown > 0)
        return kMarker[--s.markerCountdown];
    const float y = s.recording[s.playPosition];
    if (++s.playPosition > s.loopEnd) {
        s.markerCountdown = kMarkerLength;
        s.playPosition = s.loopStart;
    }
    return y;
}

// Audio thread, real-time safe.
void process(module_record* record, int frames)
{
    HolderState& s = stateOf(record);
    const float* gate = module_get_input_buffer(record, 1);
    const float* signal = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        if (s.mode == kPlaying) {
            if (s.detector.fires(gate[i])) {
                module_report_indicator(record, kCapturingIndicator, 1);
                module_report_indicator(record, kArmedIndicator, 0);
                s.playPosition = 0;
                s.mode = kCapturing;
                out[i] = 0.0f;
            } else {
                out[i] = playSample(s);
            }
        } else {
            s.recording[s.playPosition] = s.ring[s.readPosition];
            if (s.playPosition >= kLastIndex) {
                module_report_indicator(record, kCapturingIndicator, 0);
                s.mode = kPlaying;
                s.playPosition = s.loopStart;
            } else {
                ++s.playPosition;
            }
            out[i] = 0.0f;
        }
        s.ring[s.writePosition] = signal[i];
        s.writePosition = (s.writePosition + 1) % kRingSize;
        s.readPosition = (s.readPosition + 1) % kRingSize;
    }
}

// Only containers tick; the holder works in blocks. Audio thread.
void tick(module_record*) {}

// Audio thread, real-time safe.
int apply(module_record* record, parameter_event* event)
{
    HolderState& s = stateOf(record);
    float v = 0.0f;
    if (!parameter_event_midi(event, v))
        return 0;
    switch (event->parameter_id) {
    case kTriggerModeId:
        if (v == 2.0f || v == 1.0f || v == 0.0f) {
            // The panel lists the modes in reverse: 2 rising, 1 falling, 0 manual.
            setTriggerMode(s, v == 2.0f ? kRisingGate : (v == 1.0f ? kFallingGate : kManual));
            module_report_indicator(record, kArmedIndicator, 0);
        }
        break;
    case kArmId:
        if (v > 0.0f) {
            s.detector.state = kArmed;
            s.detector.manualRequest = 0;
        }
        break;
    case kManualTriggerId:
        if (v > 0.0f)
            s.detector.manualRequest = 1;
        break;
    case kLengthId:
        s.length = static_cast<float>(std::pow(10.0, (v * 0.234375 - 50.0) * 0.05));
        setLoopWindow(s);
        break;
    case kOffsetId:
        s.offset = static_cast<float>(v * 0.00015748032 - 0.01);
        setLoopWindow(s);
        break;
    default:
        break;
    }
    return 0;
}

// Audio or control thread.
int get(module_record* record, int parameter_id, parameter_event* out)
{
    const HolderState& s = stateOf(record);
    double position = 0.0;
    switch (parameter_id) {
    case kTriggerModeId:
        position = s.triggerMode - 1;
        break;
    case kArmId:
        position = 0.0;
        break;
    case kLengthId:
        position = (20.0 * std::log10(static_cast<double>(s.length)) + 50.0) * 4.266667 + 0.5;
        break;
    case kOffsetId:
        position = (static_cast<double>(s.offset) + 0.01) * 6350.0 + 0.5;
        break;
    default:
        module_fill_int_event(record, parameter_id, 0, out);
        return 1;
    }
    module_fill_int_event(record, parameter_id, module_midi_report(position), out);
    return 0;
}

// Control thread.
int write(module_record* record, std::ostream& output, const char* prefix)
{
    const HolderState& s = stateOf(record);
    const ParameterLine lines[] = {
        {" trigger_mode ", static_cast<double>(s.triggerMode)},
        {" arm          ", static_cast<double>(s.triggerMode)},
        {" length       ", s.length},
        {" offset       ", s.offset},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

// Control thread.
int read(module_record* record, std::istream& input)
{
    HolderState& s = stateOf(record);
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value)) {
        if (std::strcmp(name.text, "trigger_mode") == 0)
            setTriggerMode(s, platform::parseInt(value.text));
        else if (std::strcmp(name.text, "length") == 0)
            s.length = static_cast<float>(platform::parseDouble(value.text));
        else if (std::strcmp(name.text, "offset") == 0)
            s.offset = static_cast<float>(platform::parseDouble(value.text));
    }
    // The loaded window plays at once, as it does when the panel sets it.
    setLoopWindow(s);
    module_report_parameters(record, {kTriggerModeId, kArmId, kLengthId, kOffsetId});
    return 0;
}

constexpr RecordType kHolderType{holder::kTypeId, 2, 1,
    {.tick = tick, .process = process, .apply_parameter_event = apply, .write_parameters = write,
     .read_parameters = read, .get_parameter_event = get}};

} // namespace

module_record* create_holder(const char* line)
{
    HolderState* state = nullptr;
    module_record* record = record_type_read(kHolderType, line, state);
    if (!record)
        return nullptr;
    HolderState& s = *state;
    setLoopWindow(s, 0.0, 0.01);  // the exact 10 ms, not its float32 rounding
    return record;
}
