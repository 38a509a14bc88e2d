/*
 * Runs a pitch-tuned feedback comb filter. Each frame writes the input into a circular line and
 * reads it back at a delay set by the tuning and by two modulation inputs. The read blends three
 * neighbouring samples, and the scaled output is added back into the slot just written. Parameter
 * events, text loading and rate changes only edit CombState; updatePitch turns the octave sum into
 * baseDelay, which process reads on every frame. process carries the write position, read position
 * and three-sample window from block to block, and create_comb seeds them so the first frame
 * starts at the right delay.
 */
#include "modules/filters/comb.h"

#include "engine/record_type.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/effect_pattern.h"
#include "engine/dsp/modulated_delay.h"
#include "engine/dsp/fine_tune.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdint>
#include <iterator>

namespace {

constexpr std::int32_t kLineLength = 8192;
// The length is a power of two, so masking wraps any index back into 0..8191, including unsigned
// differences that go below zero such as readPosition − 2.
constexpr std::uint32_t kMask = kLineLength - 1;
// The longest effective delay taken into the tables' arithmetic; the line wraps it anyway.
constexpr float kLongestDelay = 1e9f;

using namespace comb;

// Per-instance state held in the record: the parameter handlers write the tuning fields, and
// process owns the positions, the window and the weights.
struct CombState {
    float sampleRate = 0.0f;
    float line[kLineLength] = {};
    float coarse = 8.0f;       // octaves
    float fine = 0.0f;         // octaves
    std::int32_t range = 0;    // whole octaves
    float exponent = 8.0f;     // the comb frequency is 2^exponent Hz
    float baseDelay = 0.0f;    // samples
    // integerDelay and fraction hold the previous frame's split delay. process compares against
    // them to decide whether the window can slide by one sample and whether the weights must be
    // looked up again.
    std::int32_t integerDelay = 0;
    std::int32_t fraction = 0; // 0..63
    std::uint32_t writePosition = 0;
    std::uint32_t readPosition = 0;
    float feedback = 0.0f;
    float depth1 = 0.0f;       // octaves per unit of modulation 1
    float depth2 = 0.0f;
    // Cached weights for the current fraction, applied to newest, older and oldest in that order.
    float c0 = 0.0f;
    float c1 = 0.0f;
    float c2 = 0.0f;
    float newest = 0.0f;       // the window: the sample last read and the two before it
    float older = 0.0f;
    float oldest = 0.0f;
};

CombState& stateOf(module_record* record)
{
    return *module_state_as<CombState>(record);
}

// Copies the three weights for fraction j from the shared table. process calls it only when the
// fraction changes or the window is rebuilt, so j must already be clamped to the table's range.
void lookUp(CombState& s, std::int32_t j)
{
    // Three-point Lagrange weights at j/64 + 0.5, shared with the flangers and choruses.
    const modulated_delay::Weights& w = modulated_delay::weights();
    s.c0 = w.w0[j];
    s.c1 = w.w1[j];
    s.c2 = w.w2[j];
}

void updatePitch(CombState& s)
{
    // The three settings add as octaves: a coarse of 8 with a fine of 0 and a range of 1 gives
    // exponent 9, twice the frequency of exponent 8.
    s.exponent = static_cast<float>(s.range) + s.fine + s.coarse;
    // The period in samples less half a sample, worked out in double. At a 48000 rate and exponent
    // 8: 48000 / 256 − 0.5 = 187. A zero rate gives −0.5, which process holds at 0.
    s.baseDelay = static_cast<float>(static_cast<double>(s.sampleRate) / std::pow(2.0, static_cast<double>(s.exponent)) - 0.5);
}

void process(module_record* record, int frames)
{
    CombState& s = stateOf(record);
    const float* in = module_get_input_buffer(record, 1);
    const float* modulation1 = module_get_input_buffer(record, 2);
    const float* modulation2 = module_get_input_buffer(record, 3);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        // writePosition only moves at the end of the block, so this frame's slot is found by
        // offsetting it with i.
        const std::uint32_t w = (s.writePosition + static_cast<std::uint32_t>(i)) & kMask;
        // The raw input goes in first; the feedback term is added to the same slot once this
        // frame's output is known.
        s.line[w] = in[i];
        // Positive modulation shortens the delay and raises the comb frequency.
        const float f = limit_or_low(s.baseDelay * fast_exp2(-(s.depth1 * modulation1[i] + s.depth2 * modulation2[i])),
                                     0.0f, kLongestDelay);
        // Splits the delay into whole samples and 64ths. For f = 187.3: a = 187, and j = 19 (0.3 ×
        // 64 = 19.2, truncated). The clamp below only matters at the edges.
        const std::int32_t a = static_cast<std::int32_t>(f);
        std::int32_t j = static_cast<std::int32_t>((f - static_cast<float>(a)) * 64.0f);
        j = j < 0 ? 0 : (j > modulated_delay::kFractions - 1 ? modulated_delay::kFractions - 1 : j);
        // With the whole delay unchanged, the read point moves on with the write point. The window
        // therefore slides by one, and only one new sample is read.
        if (a == s.integerDelay) {
            // The window moves on by one sample; only the newest is read.
            s.readPosition = (s.readPosition + 1) & kMask;
            s.oldest = s.older;
            s.older = s.newest;
            s.newest = s.line[s.readPosition];
            if (j != s.fraction)
                lookUp(s, j);
        } else {
            // Any other whole delay rebuilds the window three samples back from the write slot.
            // With a = 0, the newest sample is the input just written, before feedback.
            s.readPosition = (w - static_cast<std::uint32_t>(a)) & kMask;
            s.newest = s.line[s.readPosition];
            s.older = s.line[(s.readPosition - 1) & kMask];
            s.oldest = s.line[(s.readPosition - 2) & kMask];
            lookUp(s, j);
        }
        s.integerDelay = a;
        s.fraction = j;
        const float y = s.c0 * s.newest + s.c1 * s.older + s.c2 * s.oldest;
        out[i] = y;
        // Feedback goes into the slot written this frame, so it comes back round after the same
        // delay.
        s.line[w] += s.feedback * y;
    }
    s.writePosition = (s.writePosition + static_cast<std::uint32_t>(frames)) & kMask;
}

float limitFeedback(float f)
{
    // True only for NaN, which becomes 0; every other value is clamped to ±1.
    if (f != f)
        return 0.0f;
    return f < -1.0f ? -1.0f : (f > 1.0f ? 1.0f : f);
}

int setParameter(module_record* record, parameter_event* event)
{
    CombState& s = stateOf(record);
    float v = 0.0f;
    if (!parameter_event_midi(event, v))
        return 0;
    v = limit_or_low(v, 0.0f, 127.0f);
    switch (event->parameter_id) {
    // A quadratic in v plus an offset, in octaves. getParameter inverts it with the quadratic
    // formula, so the two must change together.
    case kCoarse: s.coarse = v * (0.00011326262f * v + 0.030055411f) + 5.64386f; break;
    case kFine: s.fine = analog::fineTuneOctaves(v); break;
    // Truncated to whole octaves: v = 2 gives 0, v = 3 gives one octave up, and v = 0 gives two
    // octaves down.
    case kRange: s.range = static_cast<std::int32_t>(v - 2.0f); break;
    case kModulation1: s.depth1 = v * 0.015625f; break;
    case kModulation2: s.depth2 = v * 0.015625f; break;
    // Three square roots make an eighth root, which the eighth power in getParameter undoes. v =
    // 127 gives 1; v = 1 gives about 0.546.
    case kFeedback: s.feedback = std::sqrt(std::sqrt(std::sqrt(v * 0.007874016f))); break;
    default: return 0;
    }
    // Coarse, fine and range are ids 1 to 3, so only they change the delay and the reported
    // frequency.
    if (event->parameter_id <= kRange) {
        updatePitch(s);
        module_report_parameter(record, kFrequency);
    }
    return 0;
}

int getParameter(module_record* record, int id, parameter_event* out)
{
    CombState& s = stateOf(record);
    double value = 0.0;
    switch (id) {
    case kCoarse:
        // Solves a·v² + b·v = coarse − 5.64386 for v. The constants are 4a, b², b and 1/(2a) of
        // the mapping in setParameter, and the +0.5 rounds on the cast.
        value = (std::sqrt((s.coarse - 5.64386f) * 0.00045305048f + 0.0009033277f) - 0.030055411f) * 4414.519f + 0.5f;
        break;
    case kFine: value = analog::fineTunePanelValue(s.fine); break;
    case kRange: value = static_cast<double>(s.range) + 2.0; break;
    case kModulation1: value = 64.0f * s.depth1 + 0.5f; break;
    case kModulation2: value = 64.0f * s.depth2 + 0.5f; break;
    case kFeedback: value = std::pow(s.feedback, 8.0f) * 127.0f + 0.5f; break;
    // The frequency itself, 2^exponent, cast to whole hertz.
    case kFrequency: value = fast_exp2(s.exponent); break;
    default: return 1;
    }
    // The values are not limited to a panel's range.
    module_fill_int_event(record, id, platform::saturatingCast<std::int32_t>(value), out);
    return 0;
}

int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    CombState& s = stateOf(record);
    // Values are written in their stored units (octaves, whole octaves, depth factors), not as
    // panel values. readParameters reads them back by the names in kNames.
    const ParameterLine lines[] = {
        {" coarse       ", s.coarse},
        {" fine         ", s.fine},
        {" range        ", static_cast<double>(s.range)},
        {" feedback     ", s.feedback},
        {" modulation1  ", s.depth1},
        {" modulation2  ", s.depth2},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

// An index outside the parameter ids, so the rate can share applyText's switch with them.
enum TextIndex : int { kTextRate = 100 };

constexpr effect_parameter_name kNames[] = {
    {"srate", kTextRate},      {"coarse", kCoarse},           {"fine", kFine},
    {"range", kRange},         {"feedback", kFeedback},       {"modulation1", kModulation1},
    {"modulation2", kModulation2},
};

// Takes text values as stored units, without the panel mappings. Only the rate is checked (it must
// be positive and finite); range is cast with saturation and feedback is limited to ±1.
void applyText(void* context, int index, float value)
{
    CombState& s = *static_cast<CombState*>(context);
    switch (index) {
    case kTextRate:
        if (value > 0.0f && std::isfinite(value))
            s.sampleRate = value;
        break;
    case kCoarse: s.coarse = value; break;
    case kFine: s.fine = value; break;
    case kRange: s.range = platform::saturatingCast<std::int32_t>(value); break;
    case kFeedback: s.feedback = limitFeedback(value); break;
    case kModulation1: s.depth1 = value; break;
    case kModulation2: s.depth2 = value; break;
    default: break;
    }
}

int readParameters(module_record* record, std::istream& input)
{
    CombState& s = stateOf(record);
    effect_read_parameters(input, kNames, static_cast<int>(std::size(kNames)), applyText, &s);
    // The pitch fields can arrive in any order, so the delay is worked out once, after all of them
    // are in.
    updatePitch(s);
    dbg_trace("../modules/analog/comb", 693, "load sample fdelay = %f = 2^(%f %f %f)\n", static_cast<double>(s.baseDelay),
              static_cast<double>(s.coarse), static_cast<double>(s.fine), static_cast<double>(s.range));
    module_report_parameters(record, {kCoarse, kFine, kRange, kFeedback, kModulation1, kModulation2, kFrequency});
    return 0;
}

// Only the rate: the delay follows at the next pitch change or text block.
void setSampleRate(module_record* record, int rate)
{
    // A non-positive rate is ignored and the old rate kept.
    if (rate > 0)
        stateOf(record).sampleRate = static_cast<float>(rate);
}

constexpr RecordType kCombType{comb::kTypeId, 3, 1,
    {.process = process, .apply_parameter_event = setParameter, .write_parameters = writeParameters,
     .read_parameters = readParameters, .get_parameter_event = getParameter,
     .set_sample_rate = setSampleRate}};

} // namespace

module_record* create_comb(const char* line)
{
    CombState* state = nullptr;
    module_record* record = record_type_new(kCombType, line, state);
    if (!record)
        return nullptr;
    CombState& s = *state;
    updatePitch(s);
    // The write position leads the read position by the whole delay, so the first sample re-reads
    // its window at the proper place.
    const float d0 = limit_or_low(s.baseDelay, 0.0f, kLongestDelay);
    const std::int32_t whole = static_cast<std::int32_t>(d0);
    s.writePosition = static_cast<std::uint32_t>(whole) & kMask;
    s.fraction = static_cast<std::int32_t>((d0 - static_cast<float>(whole)) * 64.0f);
    lookUp(s, s.fraction);
    return record;
}
