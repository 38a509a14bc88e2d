/*
 * Shifts the pitch of input 1 by reading a circular delay line through two taps that sit one note
 * period apart. The period comes from the pitch on input 2 and the sample rate. Each sample, the
 * transposition ratio moves the first tap's delay by 1 minus the ratio. That ratio is built from
 * coarse, fine and range plus the two modulation inputs times their amounts. The delay wraps by
 * one period whenever it leaves 0 .. period, and the two taps are crossfaded by where it sits in
 * that span. Events, stored text and the read-only pitch report all go through the octave fields,
 * whose static sum is refreshed whenever coarse, fine or range change.
 */
#include "modules/effects/shifter.h"

#include "engine/record_type.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/effect_creator.h"
#include "engine/effect_pattern.h"
#include "engine/dsp/modulated_delay.h"
#include "engine/dsp/fine_tune.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdint>
#include <iterator>

namespace {

using modulated_delay::kLength;
using modulated_delay::kMask;

// log2 of the reference pitch, 261.6 Hz.
constexpr float kReferenceOctave = 8.03133f;

using namespace shifter;

// Per-instance state. line is a circular buffer indexed through kMask, write is where the next
// block starts, and tapDelay carries the first tap's delay from one sample to the next and from
// block to block.
struct ShifterState {
    float sampleRate = 0.0f;
    float line[kLength] = {};
    float coarse = 0.0f;  // octaves
    float fine = 0.0f;    // octaves
    std::int32_t range = 0;
    float transposition = 0.0f;
    float modulation1 = 0.0f;
    float modulation2 = 0.0f;
    float tapDelay = 0.0f;  // w, samples
    std::int32_t write = 0;
};

ShifterState& stateOf(module_record* record)
{
    return *module_state_as<ShifterState>(record);
}

// Must run after any change to coarse, fine or range, because process reads only this sum and
// never the three parts.
void updateTransposition(ShifterState& s)
{
    s.transposition = s.coarse + s.fine + static_cast<float>(s.range);
}

// The line read at `delay` samples behind position p, with the half-sample weights.
float tap(const ShifterState& s, std::int32_t p, float delay)
{
    const std::int32_t n = modulated_delay::wholePart(delay);
    const std::int32_t j = modulated_delay::Tap::fractionOf(delay, n);
    const modulated_delay::Weights& w = modulated_delay::weights();
    // Unsigned, so that a delay far outside the line wraps instead of overflowing.
    const std::int32_t q =
        static_cast<std::int32_t>((static_cast<std::uint32_t>(p) - static_cast<std::uint32_t>(n)) & kMask);
    return s.line[q] * w.w0[j] + s.line[(q - 1) & kMask] * w.w1[j] + s.line[(q - 2) & kMask] * w.w2[j];
}

void process(module_record* record, int frames)
{
    ShifterState& s = stateOf(record);
    const float* in = module_get_input_buffer(record, 1);
    const float* pitch = module_get_input_buffer(record, 2);
    const float* modulation1 = module_get_input_buffer(record, 3);
    const float* modulation2 = module_get_input_buffer(record, 4);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        const std::int32_t p = (s.write + i) & kMask;
        // The newest sample is stored before the taps read, so a delay of 0 reads this very input.
        s.line[p] = in[i];
        const float r =
            fast_exp2(s.modulation2 * modulation2[i] + s.modulation1 * modulation1[i] + s.transposition);
        // v is the note period in samples: pitch 0 gives about 261.6 Hz, so at 48 kHz v is about
        // 183.5.
        const float v = s.sampleRate / fast_exp2(kReferenceOctave + pitch[i]);
        // At ratio 1 the delay stays put. At ratio 2 it shrinks by one sample per sample and, once
        // below 0, jumps up by v: with v = 183.5, 0.5 becomes 183.0. Below ratio 1 it grows and
        // drops by v once it passes v.
        const float d = s.tapDelay - r;
        float w = 0.0f;
        if (d < -1.0f) {
            w = d + 1.0f + v;
        } else {
            w = d + 1.0f;
            if (w > v)
                w -= v;
        }
        // A ratio or window that is not a number (or runs off to infinity) restarts the tap.
        if (!std::isfinite(w))
            w = 0.0f;
        s.tapDelay = w;
        const float a = tap(s, p, w);
        const float b = tap(s, p, w + v);
        // Tap a gets weight w / v and tap b the rest. At each wrap, the tap near delay v holds
        // nearly all the weight both before and after, so the crossfade hides the jump. A period
        // of 0 or less gives all the weight to b.
        const float share = v > 0.0f ? w / v : 0.0f;
        const float y = a * share + b * (1.0f - share);
        out[i] = dsp::finite_or(y, 0.0f);
    }
    s.write = (s.write + frames) & kMask;
}

int setParameter(module_record* record, parameter_event* event)
{
    ShifterState& s = stateOf(record);
    float v = 0.0f;
    if (!parameter_event_midi(event, v))
        return 0;
    v = limit_or_low(v, 0.0f, 127.0f);
    switch (event->parameter_id) {
    // A quadratic in the panel value: 0 gives -2.387 octaves, 64 about 0, and 127 about +3.256.
    case kCoarse: s.coarse = v * (0.0001132626f * v + 0.03005541f) - 2.38747f; break;
    case kFine: s.fine = analog::fineTuneOctaves(v); break;
    // Panel value 2 gives no shift, and each step is one octave.
    case kRange: s.range = static_cast<std::int32_t>(v) - 2; break;
    // A panel value of 64 makes one unit on the modulation input one octave.
    case kModulation1: s.modulation1 = v * 0.015625f; break;
    case kModulation2: s.modulation2 = v * 0.015625f; break;
    default: return 0;
    }
    // Only coarse, fine and range reach this point and change the transposition; the modulation
    // amounts are applied per sample in process.
    if (event->parameter_id <= kRange) {
        updateTransposition(s);
        module_report_parameter(record, kPitch);
    }
    return 0;
}

int getParameter(module_record* record, int id, parameter_event* out)
{
    ShifterState& s = stateOf(record);
    double value = 0.0;
    switch (id) {
    case kCoarse:
        // Inverts the coarse quadratic with the quadratic formula, where 4414.5 is 1 / (2 ·
        // 0.0001132626). Coarse 0 gives 64.5 before the integer conversion.
        value = (std::sqrt((static_cast<double>(s.coarse) + 2.38747013672) * 0.000453050481156 + 0.000903327716514) -
                 0.03005541116) *
                    4414.51909487 +
                0.5;
        break;
    case kFine: value = analog::fineTunePanelValue(s.fine); break;
    case kRange: value = static_cast<double>(s.range) + 2.5; break;
    case kModulation1: value = 64.0f * s.modulation1 + 0.5f; break;
    case kModulation2: value = 64.0f * s.modulation2 + 0.5f; break;
    // The reference pitch moved by the static transposition only: +1 octave reports about 523 Hz.
    case kPitch: value = std::pow(2.0, static_cast<double>(s.transposition) + 8.03133); break;
    default: return 1;
    }
    // Not limited to a panel's range.
    module_fill_int_event(record, id, platform::saturatingCast<std::int32_t>(value), out);
    return 0;
}

int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    ShifterState& s = stateOf(record);
    const ParameterLine lines[] = {
        {" coarse       ", s.coarse},
        {" fine         ", s.fine},
        {" range        ", static_cast<double>(s.range)},
        {" modulation1  ", s.modulation1},
        {" modulation2  ", s.modulation2},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

constexpr effect_parameter_name kNames[] = {
    {"coarse", kCoarse}, {"fine", kFine}, {"range", kRange}, {"modulation1", kModulation1}, {"modulation2", kModulation2},
};

// Stored text holds octaves directly, not panel values, and is taken without limits.
void applyText(void* context, int index, float value)
{
    ShifterState& s = *static_cast<ShifterState*>(context);
    switch (index) {
    case kCoarse: s.coarse = value; break;
    case kFine: s.fine = value; break;
    case kRange: s.range = platform::saturatingCast<std::int32_t>(value); break;
    case kModulation1: s.modulation1 = value; break;
    case kModulation2: s.modulation2 = value; break;
    default: break;
    }
}

int readParameters(module_record* record, std::istream& input)
{
    ShifterState& s = stateOf(record);
    effect_read_parameters(input, kNames, static_cast<int>(std::size(kNames)), applyText, &s);
    // The sum is refreshed once, after every key has been read.
    updateTransposition(s);
    module_report_parameters(record, {kCoarse, kFine, kRange, kModulation1, kModulation2, kPitch});
    return 0;
}

// Only the rate; the window follows from the next sample on.
void setSampleRate(module_record* record, int rate)
{
    if (rate > 0)
        stateOf(record).sampleRate = static_cast<float>(rate);
}

constexpr RecordType kShifterType{shifter::kTypeId, 4, 1,
    {.process = process, .apply_parameter_event = setParameter, .write_parameters = writeParameters,
     .read_parameters = readParameters, .get_parameter_event = getParameter,
     .set_sample_rate = setSampleRate}};

} // namespace

module_record* create_shifter(const char* line)
{
    ShifterState* state = nullptr;
    module_record* record = record_type_new(kShifterType, line, state);
    if (!record)
        return nullptr;
    return record;
}
