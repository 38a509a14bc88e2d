/*
 * Records two inlets into paired rings and, once triggered, loops a short window of that recording
 * to both outlets in place of the live input. A trigger is a level crossing on the watched inlet
 * while armed, in the chosen direction, or, with source 0, the arming itself. After a trigger,
 * writing goes on round the ring until it reaches 10 ms before the trigger point, then stops.
 * Reading loops from the trigger point plus the offset for the set length. The arm and repeating
 * indicators are reported when they change.
 */
#include "modules/generic/repeater.h"

#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/vocabulary.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Ring length in samples per channel, about 0.68 s at 48 kHz.
constexpr std::int32_t kRing = 32767;

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

struct RepeaterState {
    float sampleRate = 0.0f;
    IntParameter onOff;
    IntParameter arm;
    IntParameter source;
    Parameter_T<ExponentialDriver, ParameterFloatValue> level;
    IntParameter levelInv;
    IntParameter slope;
    Parameter_T<ExponentialDriver, ParameterFloatValue> length;
    Parameter_T<LinearDriver, ParameterFloatValue> offset;
    std::int32_t lastSource = 0;
    // 1 while the loop plays in place of the live input.
    std::uint8_t triggered = 0;
    float ringA[kRing] = {};
    float ringB[kRing] = {};
    std::int32_t writeIndex = 0;
    std::int32_t readIndex = 0;
    // Write position at the trigger; the offset and the pre-roll are measured from it.
    std::int32_t triggerIndex = 0;
    // The watched inlet's previous sample, for crossing detection; it is 0 after a frame with no
    // watched inlet or while repeating.
    float lastTrigger = 0.0f;
};

std::int32_t wrap(std::int64_t i)
{
    // Maps any index, negative ones included, into 0..kRing−1: wrap(−480) = 32287. Callers widen
    // to 64 bits so adding offsets cannot overflow.
    const std::int64_t m = i % kRing;
    return static_cast<std::int32_t>(m < 0 ? m + kRing : m);
}

std::int32_t samplesOf(float seconds, float rate)
{
    // Seconds to whole samples, truncated toward zero: 0.05 s at 48000 Hz is 2400.
    return platform::saturatingCast<std::int32_t>(std::trunc(seconds * rate));
}

void process(module_record* record, int frames)
{
    RepeaterState& s = *module_state_as<RepeaterState>(record);
    const float* in1 = module_get_input_buffer(record, 1);
    const float* in2 = module_get_input_buffer(record, 2);
    float* out1 = module_get_output_buffer(record, 1);
    float* out2 = module_get_output_buffer(record, 2);
    // Switched off, both inlets pass straight through and nothing is recorded.
    if (static_cast<std::int32_t>(s.onOff.value()) == 0) {
        std::memmove(out1, in1, sizeof(float) * static_cast<std::size_t>(frames));
        std::memmove(out2, in2, sizeof(float) * static_cast<std::size_t>(frames));
        return;
    }
    const std::uint8_t triggeredAtStart = s.triggered;
    bool armed = static_cast<std::int32_t>(s.arm.value()) != 0;
    // level_inv negates the threshold, so a level of 0.5 becomes −0.5.
    const float threshold = static_cast<std::int32_t>(s.levelInv.value()) ? -s.level.value() : s.level.value();
    const std::int32_t off = samplesOf(s.offset.value(), s.sampleRate);
    const std::int32_t len = samplesOf(s.length.value(), s.sampleRate);
    // Pre-roll of 10 ms, 480 samples at 48 kHz.
    const std::int32_t pre = samplesOf(0.01f, s.sampleRate);
    const std::int32_t source = static_cast<std::int32_t>(s.source.value());
    const bool rising = static_cast<std::int32_t>(s.slope.value()) != 0;
    if (source != s.lastSource) {
        s.triggered = 0;
        s.lastSource = source;
        s.lastTrigger = 0.0f;
    }
    // While arm is on, each block drops a running repeat so that the next trigger starts a new
    // one.
    if (armed)
        s.triggered = 0;

    // The loop window [ws, we) starts offset samples after the trigger point and runs len samples,
    // both wrapped. A read position past its end, also across the wrap, returns to its start.
    const std::int32_t ws = wrap(static_cast<std::int64_t>(s.triggerIndex) + off);
    std::int32_t we = wrap(static_cast<std::int64_t>(ws) + len);
    if ((ws < we && s.readIndex >= we) || (ws >= we && s.readIndex > we && s.readIndex < ws))
        s.readIndex = ws;

    bool consumed = false;
    std::int32_t stop;
    // Source 0 watches no inlet, so arming triggers at once.
    if (source == 0 && armed) {
        s.triggered = 1;
        stop = wrap(static_cast<std::int64_t>(s.writeIndex) - pre);
        s.readIndex = ws;
        s.triggerIndex = s.writeIndex;
        armed = false;
        consumed = true;
    } else {
        stop = wrap(static_cast<std::int64_t>(s.triggerIndex) - pre);
    }

    auto advanceRead = [&] {
        s.readIndex = wrap(static_cast<std::int64_t>(s.readIndex) + 1);
        if (s.readIndex == we)
            s.readIndex = ws;
    };
    for (int j = 0; j < frames; ++j) {
        float h = 0.0f;
        // While repeating, recording continues until the write position reaches stop; from then on
        // the ring is frozen.
        if (!s.triggered || s.writeIndex != stop) {
            s.ringA[s.writeIndex] = in1[j];
            s.ringB[s.writeIndex] = in2[j];
        }
        if (!s.triggered) {
            bool fire = false;
            if (source != 0) {
                // Source 1 watches inlet 2 and source 2 inlet 1. Rising needs the previous sample
                // at or below the threshold and this one above it; falling is the mirror case.
                h = source == 1 ? in2[j] : in1[j];
                if (armed)
                    fire = rising ? s.lastTrigger <= threshold && threshold < h
                                  : s.lastTrigger >= threshold && threshold > h;
            }
            if (!fire) {
                out1[j] = in1[j];
                out2[j] = in2[j];
            } else {
                s.triggered = 1;
                // The firing sample becomes 2.0 on both outlets, as does each pass through the
                // loop start below.
                out1[j] = out2[j] = 2.0f;
                s.readIndex = ws;
                we = wrap(static_cast<std::int64_t>(ws) + len);
                stop = wrap(static_cast<std::int64_t>(s.writeIndex) - pre);
                s.triggerIndex = s.writeIndex;
                armed = false;
                consumed = true;
                // ws is already marked by this sample, so the next one reads from one past it.
                advanceRead();
            }
        } else {
            if (s.readIndex == ws) {
                out1[j] = out2[j] = 2.0f;
            } else {
                out1[j] = s.ringA[s.readIndex];
                out2[j] = s.ringB[s.readIndex];
            }
            advanceRead();
        }
        if (s.writeIndex != stop)
            s.writeIndex = wrap(static_cast<std::int64_t>(s.writeIndex) + 1);
        s.lastTrigger = h;
    }

    // Only a consumed arm still at 1 is cleared and reported through the arm id.
    if (consumed && static_cast<std::int32_t>(s.arm.value()) == 1) {
        s.arm.setValue(0.0f);
        module_report_indicator(record, repeater::kArmId, 0);
    }
    if (s.triggered != triggeredAtStart)
        module_report_indicator(record, repeater::kRepeatingLightId, s.triggered);
}

constexpr RecordType kRepeaterType{repeater::kTypeId, 2, 2, {.process = process}};

} // namespace

module_record* create_repeater(const char* line)
{
    RepeaterState* state = nullptr;
    module_record* record = record_type_new(kRepeaterType, line, state);
    if (!record)
        return nullptr;
    RepeaterState& s = *state;
    // Defaults: switched on, source 2 (inlet 1), rising slope, level 0.5, length 50 ms, offset 0.
    module_add_parameter_table(record, {
        {s.onOff, repeater::kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", 0},
        {s.arm, repeater::kArmId, 0.0f, 1.0f, 0.0f, "arm", 0},
        {s.source, repeater::kSourceId, 0.0f, 2.0f, 2.0f, "source", 0},
        {s.level, repeater::kLevelId, 0.001f, 1.0f, 0.5f, "level", 0},
        {s.levelInv, repeater::kLevelInvId, 0.0f, 1.0f, 0.0f, "level_inv", 0},
        {s.slope, repeater::kSlopeId, 0.0f, 1.0f, 1.0f, "slope", 0},
        {s.length, repeater::kLengthId, 0.001f, 0.1f, 0.05f, "length", 0},
        {s.offset, repeater::kOffsetId, -0.01f, 0.01f, 0.0f, "offset", 0},
    });
    // Starts equal to the source parameter so the first block sees no source change.
    s.lastSource = static_cast<std::int32_t>(s.source.value());
    return record;
}
