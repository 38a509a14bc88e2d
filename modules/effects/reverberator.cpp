/*
 * Runs a stereo reverb on blocks of samples. Each sample enters an interleaved early-reflection
 * line with two taps and four prime-length feedback lines; each feedback line holds an embedded
 * allpass, a low-cut high-pass and a damping low-pass, and the lines are crossed by a lossless
 * matrix. The result is blended with the dry input through two 0.1 s ramps. Parameter events,
 * modulator notices and stored text update the parameter objects, then recompute only the
 * coefficients that depend on them. reverbReset rebuilds lengths, positions and every coefficient
 * from the sample rate and the usable size ratio. Each block that process runs through the room
 * sets clearPending, so the next reverbReset zeroes every line.
 */
#include "modules/effects/reverberator.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/fast_math.h"
#include "engine/modulatable_parameter.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/effect_pattern.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cmath>
#include <cstring>

namespace {

// A power of two, so every position wraps with & kLineMask; the early line holds 32,768 stereo
// frames in the same space.
constexpr std::int32_t kLineLength = 65536;
constexpr std::int32_t kLineMask = kLineLength - 1;
constexpr int kLines = RoomLines::kLineCount;
// At this rate usableRatio caps the size ratio near 1.735 (65535 / (384000 · 0.0983)), below the
// panel's 2.
constexpr float kHighestSampleRate = 384000.0f;

// Delay lengths in seconds at size ratio 1: the two early taps, the four network lines and the
// allpass inside each (the allpass lengths do not scale with the size).
constexpr float kEarly[2] = {0.030090703f, 0.0423356f};
// At 44.1 kHz and ratio 1 the first line is about 2,579 samples before prime_at_or_below.
constexpr float kNetwork[kLines] = {0.058480725f, 0.06952381f, 0.08269841f, 0.09834467f};
constexpr float kAllpass[kLines] = {0.0058276644f, 0.0076643988f, 0.01430839f, 0.020022675f};
// Size ratio of each quarter of the size value, and of the size ratio's panel range.
constexpr float kQuarterRatios[4] = {0.65f, 1.0f, 1.5f, 2.0f};
constexpr float kLowestRatio = 0.25f;

using namespace reverberator;

using Plain = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
using Linear = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;

// The five delay lines (65,536 floats each, about 1.3 MB) sit inline in the state, so processing
// never allocates.
struct ReverbState : RoomLines {
    float sampleRate = 0.0f;
    float early[kLineLength] = {};  // left and right interleaved
    std::int32_t earlyLength[2] = {};
    std::int32_t earlyWrite = 0;
    std::int32_t earlyTap[2] = {};
    float lines[kLines][kLineLength] = {};
    std::int32_t length[kLines] = {};
    std::int32_t allpassLength[kLines] = {};
    LinearRamp dry;
    LinearRamp wet;
    // Set while switching off, so process keeps running the room until the ramps reach dry 1, wet
    // 0.
    std::uint8_t fading = 0;
    Exponential decay;
    Exponential cutoff;
    Exponential lowFreqCutoff;
    Plain diffusion;
    Plain size;
    Linear mix;
    float sizeRatio = 1.0f;
    // 1 whenever the lines may hold audio; reverbReset zeroes them only then.
    std::uint8_t clearPending = 1;
    std::uint8_t bypass = 0;
};

ReverbState& stateOf(module_record* record)
{
    return *module_state_as<ReverbState>(record);
}

// Moves a value by an offset in octaves (1 doubles it, −1 halves it), then holds it inside the
// parameter's range.
template <typename P>
float scaled(P& parameter, float octaves)
{
    return limit_or_low(parameter.value() * fast_exp2(octaves), parameter.lowest, parameter.highest);
}

float effectiveMix(ReverbState& s)
{
    return limit_or_low(s.mix.value() + modulator_offset(s.mix), s.mix.lowest, s.mix.highest);
}

// The room scale in use: at least the panel's lowest, and small enough that every line fits.
float usableRatio(const ReverbState& s)
{
    // The longest network line must stay under 65,535 samples; at 44.1 kHz this allows a ratio of
    // about 15.1. Because the early line is shorter, it fits too.
    const float fitting = static_cast<float>(kLineLength - 1) / (s.sampleRate * kNetwork[kLines - 1]);
    return limit_or_low(s.sizeRatio, kLowestRatio, fitting);
}

void computeGains(ReverbState& s)
{
    const float ratio = usableRatio(s);
    // gain = 10^(−3 · seconds / (ratio^1.5 · decay)), so a signal circling a line falls 60 dB in
    // decay · ratio^1.5 seconds. Example: decay 1, ratio 1, 2,579 samples at 44.1 kHz gives about
    // 0.67.
    const float c = 1.0f / (std::pow(ratio, 1.5f) * s.sampleRate * scaled(s.decay, modulator_offset(s.decay)));
    for (int i = 0; i < kLines; ++i)
        s.gain[i] = static_cast<float>(std::pow(10.0, static_cast<double>(-3.0f * static_cast<float>(s.length[i]) * c)));
}

void computeDamping(ReverbState& s)
{
    s.damp(scaled(s.cutoff, -modulator_offset(s.cutoff)), s.sampleRate);
}

void computeLowCut(ReverbState& s)
{
    // Coefficient t of the high-pass h ← t(h + x − x_prev); 50 Hz at 44.1 kHz gives about 0.993.
    s.lowCut = 1.0f / (6.2f * scaled(s.lowFreqCutoff, modulator_offset(s.lowFreqCutoff)) / s.sampleRate + 1.0f);
}

void aimMix(ReverbState& s)
{
    // Equal-power blend: the default π/4 gives dry 0.707, wet 0.177.
    const float x = effectiveMix(s);
    s.dry.setTarget(std::cos(x));
    s.wet.setTarget(0.25f * std::sin(x));
}

void restMix(ReverbState& s, float dry, float wet)
{
    // Every later ramp lasts 0.1 s, 4,410 samples at 44.1 kHz.
    s.dry.length = s.wet.length = platform::saturatingCast<std::int32_t>(0.1f * s.sampleRate);
    s.dry.jumpTo(dry);
    s.wet.jumpTo(wet);
}

void reverbReset(ReverbState& s)
{
    // Skipped while nothing was processed since the last clear, so repeated resets avoid the 1.3
    // MB memset.
    if (s.clearPending) {
        std::memset(s.early, 0, sizeof s.early);
        std::memset(s.lines, 0, sizeof s.lines);
        s.clearPending = 0;
    }
    const float rs = s.sampleRate * usableRatio(s);
    for (int k = 0; k < 2; ++k)
        s.earlyLength[k] = prime_at_or_below(rs * kEarly[k]);
    // Left samples sit at even positions; write starts at 2·L1, so tap 0 lags by L0 frames and tap
    // 1, at 0, lags by L1 frames.
    s.earlyWrite = 2 * s.earlyLength[1];
    s.earlyTap[0] = 2 * (s.earlyLength[1] - s.earlyLength[0]);
    s.earlyTap[1] = 0;
    for (int i = 0; i < kLines; ++i) {
        s.length[i] = prime_at_or_below(rs * kNetwork[i]);
        // Allpass lengths follow the raw rate, not the size ratio.
        s.allpassLength[i] = prime_at_or_below(s.sampleRate * kAllpass[i]);
    }
    // Lengths must already be set: restart places write and allpass positions from them.
    s.restart(s.length, s.allpassLength, kLineMask);
    computeGains(s);
    computeDamping(s);
    computeLowCut(s);
}

void copyThrough(module_record* record, int frames)
{
    const float* inLeft = module_get_input_buffer(record, 1);
    const float* inRight = module_get_input_buffer(record, 2);
    float* outLeft = module_get_output_buffer(record, 1);
    float* outRight = module_get_output_buffer(record, 2);
    for (int i = 0; i < frames; ++i) {
        outLeft[i] = inLeft[i];
        outRight[i] = inRight[i];
    }
}

void process(module_record* record, int frames)
{
    ReverbState& s = stateOf(record);
    // A bypassed room with moving ramps and no fade (for example after a mix change) still copies
    // straight through; without motion, fading ends and bypass copies.
    bool ramping = s.dry.isRamping() || s.wet.isRamping();
    if (ramping) {
        if (s.bypass && !s.fading) {
            copyThrough(record, frames);
            return;
        }
    } else {
        s.fading = 0;
        if (s.bypass) {
            copyThrough(record, frames);
            return;
        }
    }
    const float* inLeft = module_get_input_buffer(record, 1);
    const float* inRight = module_get_input_buffer(record, 2);
    float* outLeft = module_get_output_buffer(record, 1);
    float* outRight = module_get_output_buffer(record, 2);
    // Diffusion is negative and grows with the square root of the ratio: −0.4 at ratio 2 gives
    // about −0.566.
    const float diffusion = limit_or_low(s.diffusion.value(), s.diffusion.lowest, s.diffusion.highest) *
                            std::sqrt(usableRatio(s));
    for (int n = 0; n < frames; ++n) {
        if (ramping) {
            // Ramps may finish mid-block; from then on dry and wet stay at their last values.
            if (!s.dry.isRamping() && !s.wet.isRamping()) {
                ramping = false;
                s.fading = 0;
            } else {
                s.dry.advance();
                s.wet.advance();
            }
        }
        const float left = inLeft[n];
        const float right = inRight[n];
        // Written before the taps are read, so a tap lag of zero would return the current sample.
        s.early[s.earlyWrite] = left;
        s.early[s.earlyWrite + 1] = right;
        const float l1 = s.early[s.earlyTap[0]];
        const float r1 = s.early[s.earlyTap[0] + 1];
        const float l2 = s.early[s.earlyTap[1]];
        const float r2 = s.early[s.earlyTap[1] + 1];
        s.earlyWrite = (s.earlyWrite + 2) & kLineMask;
        s.earlyTap[0] = (s.earlyTap[0] + 2) & kLineMask;
        s.earlyTap[1] = (s.earlyTap[1] + 2) & kLineMask;

        const float sum = left + right;
        // Subtracting half the sum of all four outputs, with the one-step rotation of y below,
        // makes the loop matrix orthogonal, so only gain and damping shorten the tail.
        const float z = 0.5f * (s.y[0] + s.y[1] + s.y[2] + s.y[3]);
        float q[kLines];
        for (int i = 0; i < kLines; ++i)
            q[i] = s.lines[i][s.allpassTap[i]];
        // Each line takes the next line's output, both inputs, the allpass tap scaled by
        // diffusion, and early taps with alternating signs.
        const float u[kLines] = {
            s.y[1] + sum + l1 + diffusion * q[0] - z + dsp::kAntiDenormalF,
            s.y[2] + sum + diffusion * q[1] - z - r1 + dsp::kAntiDenormalF,
            s.y[3] + sum + l2 + diffusion * q[2] - z + dsp::kAntiDenormalF,
            s.y[0] + sum + diffusion * q[3] - z - r2 + dsp::kAntiDenormalF,
        };
        for (int i = 0; i < kLines; ++i) {
            s.lines[i][s.write[i]] = u[i];
            // Overwriting the tap with q − d·u while the input took d·q forms an allpass inside
            // the line.
            s.lines[i][s.allpassTap[i]] = q[i] - diffusion * u[i];
            s.write[i] = (s.write[i] + 1) & kLineMask;
            s.allpassTap[i] = (s.allpassTap[i] + 1) & kLineMask;
        }
        for (int i = 0; i < kLines; ++i) {
            const float x = s.lines[i][s.read];
            // Low cut: h ← t(h + x − x_prev), removing slow drift before feedback.
            s.highPass[i] = s.lowCut * (s.highPass[i] + x - s.previousInput[i]);
            s.previousInput[i] = x;
            // Damping low-pass from room_line_damping; its DC gain equals the line gain.
            s.y[i] = s.b[i] * s.highPass[i] - s.a[i] * s.y[i];
        }
        s.read = (s.read + 1) & kLineMask;

        // Left and right take different signs of the four outputs, which decorrelates the two
        // channels.
        outLeft[n] = s.dry.current * left +
                     s.wet.current * 0.88f * (0.2f * l2 + l1 + s.y[0] + s.y[2] - s.y[1] - s.y[3]);
        outRight[n] = s.dry.current * right + s.wet.current * (0.2f * r1 + r2 + s.y[0] + s.y[1] - s.y[2] - s.y[3]);
    }
    // The lines now hold audio; the next reverbReset must zero them.
    s.clearPending = 1;
}

void setSizeClass(ReverbState& s, float v)
{
    const float old = s.size.value();
    // Class 0..3 maps to panel 16, 48, 80, 112, each inside one quarter of 0..127.
    const std::int32_t midi = platform::saturatingCast<std::int32_t>(v * 32.0f + 16.0f);
    s.size.setMidiValue(midi < 0 ? 0 : midi > 127 ? 127 : midi);
    // Staying in the same quarter keeps the ratio and skips the reset.
    const int entered = room_size_class_entered(old, s.size.value(), 4);
    if (entered >= 0) {
        s.sizeRatio = kQuarterRatios[entered];
        reverbReset(s);
    }
}

void switchOn(ReverbState& s, bool on)
{
    // Switching off only ramps toward dry; fading keeps the room audible until the ramps end.
    if (!on && !s.bypass) {
        s.dry.setTarget(1.0f);
        s.wet.setTarget(0.0f);
        s.fading = 1;
        s.bypass = 1;
    } else if (on && s.bypass) {
        // Switching on clears old audio, starts fully dry, then ramps to the mix.
        reverbReset(s);
        restMix(s, 1.0f, 0.0f);
        aimMix(s);
        s.bypass = 0;
    } else {
        // Repeated on or off only sets the flag again.
        s.bypass = on ? 0 : 1;
    }
}

int setParameter(module_record* record, parameter_event* event)
{
    ReverbState& s = stateOf(record);
    const int id = event->parameter_id;
    // Ids outside 1..7 and 11, including the auto-modulator ids, go to the default handler.
    if (id < kSizeId || (id > kOnId && id != kSizeRatioId))
        return module_default_set_parameter(record, event);
    const float v = effect_event_number(event);
    // The parameter objects' drivers take panel values 0 .. 127.
    const float panel = limit_or_low(v, 0.0f, 127.0f);
    switch (id) {
    case kSizeId: setSizeClass(s, v); break;
    case kDecayId:
        s.decay.setMidiFloat(panel);
        computeGains(s);
        computeDamping(s);
        break;
    case kLowFreqCutoffId:
        s.lowFreqCutoff.setMidiFloat(panel);
        computeLowCut(s);
        break;
    case kCutoffId:
        // Events carry 127 minus the stored panel value; getParameter inverts it back.
        s.cutoff.setMidiFloat(127.0f - panel);
        computeDamping(s);
        break;
    case kDiffusionId: s.diffusion.setMidiFloat(panel); break;
    case kMixId:
        s.mix.setMidiFloat(panel);
        aimMix(s);
        break;
    case kOnId: switchOn(s, v != 0.0f); break;
    case kSizeRatioId:
        // 0.25 + v · 1.75/127: v = 0 gives 0.25 and v = 127 gives 2; larger v is left to
        // usableRatio.
        s.sizeRatio = 0.25f + v * 0.0137795275f;
        reverbReset(s);
        break;
    default: break;
    }
    return 0;
}

int getParameter(module_record* record, int id, parameter_event* out)
{
    ReverbState& s = stateOf(record);
    double value = 0.0;
    switch (id) {
    case kSizeId: {
        const float size = s.size.value();
        // Reports the quarter holding the size; a boundary value such as 0.5 reports the upper
        // class.
        value = size < 0.25f ? 0 : size < 0.5f ? 1 : size < 0.75f ? 2 : 3;
        break;
    }
    case kDecayId: value = s.decay.getMidiValue(); break;
    case kLowFreqCutoffId: value = s.lowFreqCutoff.getMidiValue(); break;
    case kCutoffId: value = 127 - s.cutoff.getMidiValue(); break;
    case kDiffusionId: value = s.diffusion.getMidiValue(); break;
    case kMixId: value = s.mix.getMidiValue(); break;
    case kOnId: value = s.bypass ? 0 : 1; break;
    // Inverse of the event mapping: (ratio − 0.25) · 127/1.75.
    case kSizeRatioId: value = (s.sizeRatio - 0.25) * 72.571434; break;
    default: return 1;
    }
    module_fill_int_event(record, id, module_midi_report(value), out);
    return 0;
}

int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    const ReverbState& s = stateOf(record);
    // Order must match RoomText's fields; cutoff is written as stored, not inverted.
    room_write_parameters(output, prefix,
                          {s.decay.value(), s.cutoff.value(), s.diffusion.value(), s.size.value(), s.sizeRatio,
                           s.lowFreqCutoff.value(), s.mix.value(), s.bypass != 0});
    return 0;
}

enum TextIndex : int { kTextDecay, kTextCutoff, kTextLowCut, kTextDiffusion, kTextSize, kTextRatio, kTextMix, kTextBypass };

constexpr effect_parameter_name kNames[] = {
    {"decay", kTextDecay},  {"cutoff", kTextCutoff},    {"low_freq_cutoff", kTextLowCut}, {"diffusion", kTextDiffusion},
    {"size", kTextSize},    {"size_ratio", kTextRatio}, {"mix", kTextMix},                {"bypass", kTextBypass},
};

struct ReadContext {
    ReverbState* state;
    bool bypassRead = false;
};

void applyText(void* context, int index, float value)
{
    auto& c = *static_cast<ReadContext*>(context);
    ReverbState& s = *c.state;
    switch (index) {
    case kTextDecay: effect_set_limited(s.decay, value); break;
    case kTextCutoff: effect_set_limited(s.cutoff, value); break;
    case kTextLowCut: effect_set_limited(s.lowFreqCutoff, value); break;
    case kTextDiffusion: effect_set_limited(s.diffusion, value); break;
    case kTextSize: effect_set_limited(s.size, value); break;
    // Kept finite and positive; the lengths take what fits (usableRatio).
    case kTextRatio: s.sizeRatio = limit_or_low(value, kLowestRatio, 1000.0f); break;
    case kTextMix: {
        effect_set_limited(s.mix, value);
        const float x = s.mix.value();
        // A mix read from text takes effect at once, without a ramp.
        restMix(s, std::cos(x), 0.25f * std::sin(x));
        break;
    }
    case kTextBypass:
        s.bypass = platform::saturatingCast<std::int32_t>(value) > 0 ? 1 : 0;
        c.bypassRead = true;
        break;
    default: break;
    }
}

int readParameters(module_record* record, std::istream& input)
{
    ReverbState& s = stateOf(record);
    ReadContext context{&s};
    // Resets only if at least one value was read; a text without bypass leaves the room on.
    if (effect_read_parameters(input, kNames, static_cast<int>(std::size(kNames)), applyText, &context) > 0) {
        if (!context.bypassRead)
            s.bypass = 0;
        reverbReset(s);
    }
    module_report_parameters(record, {kDecayId, kCutoffId, kDiffusionId, kSizeId, kLowFreqCutoffId, kMixId, kOnId});
    return 0;
}

void notify(module_record* record, int id, int)
{
    ReverbState& s = stateOf(record);
    // Auto-modulator ids are the parameter ids plus the offset; only the dependent coefficients
    // are recomputed.
    switch (id - kAutoModulatorIdOffset) {
    case kDecayId:
        // Damping is recomputed too, because its coefficients use the line gains.
        computeGains(s);
        computeDamping(s);
        break;
    case kLowFreqCutoffId: computeLowCut(s); break;
    case kCutoffId: computeDamping(s); break;
    case kMixId: aimMix(s); break;
    default: break;
    }
}

void setSampleRate(module_record* record, int rate)
{
    // Lengths and coefficients take the new rate only at the next reverbReset.
    if (rate > 0 && static_cast<float>(rate) <= kHighestSampleRate)
        stateOf(record).sampleRate = static_cast<float>(rate);
}

void reset(module_record* record)
{
    ReverbState& s = stateOf(record);
    reverbReset(s);
    // Ends any running fade at its target.
    s.dry.jumpTo(s.dry.target);
    s.wet.jumpTo(s.wet.target);
}

constexpr RecordType kReverberatorType{reverberator::kTypeId, 2, 2,
    {.process = process, .apply_parameter_event = setParameter, .write_parameters = writeParameters,
     .read_parameters = readParameters, .get_parameter_event = getParameter,
     .set_sample_rate = setSampleRate, .reset = reset, .notify = notify}};

} // namespace

// The filter stays a low-pass at any sample rate: its pole, k + 1, is kept at 0 or above. Below
// 44.1 kHz the plain formula scales k past −1 for a high cutoff, and the pole turns negative: the
// filter then lifts the top of the band above the line's gain g (up to g·|k|/(k + 2) at half the
// rate), and the network, whose loop gain is g, rings up without end. At k = −1 the filter is the
// flat gain g, the least damping the line takes at any rate.
void room_line_damping(const float* gains, int count, float cutoff, float sampleRate, float* b, float* a)
{
    // Example: gain 0.667, cutoff 0.25 gives e = 3, p ≈ 0.297, and k ≈ −0.458 at 44.1 kHz. Then b
    // ≈ 0.305 and a ≈ −0.542, so the DC gain b/(1 + a) is 0.667.
    const float e = (1.0f - cutoff) / cutoff;
    for (int i = 0; i < count; ++i) {
        const float p = std::pow(gains[i], e);
        float k = ((1.0f - p) / (1.0f + p) - 1.0f) * 44100.0f / sampleRate;
        // The negated test also replaces NaN with −1.
        if (!(k >= -1.0f))
            k = -1.0f;
        b[i] = -gains[i] * k;
        a[i] = -(k + 1.0f);
    }
}

namespace {

bool inSizeClass(float value, int k)
{
    // Both ends are inclusive, so 0.25 belongs to classes 0 and 1; the caller's first match wins.
    return value >= 0.25f * static_cast<float>(k) && value <= 0.25f * static_cast<float>(k + 1);
}

} // namespace

int room_size_class_entered(float old, float now, int classes)
{
    for (int k = 0; k < classes; ++k)
        if (inSizeClass(now, k) && !inSizeClass(old, k))
            return k;
    return -1;
}

void room_write_parameters(std::ostream& output, const char* prefix, const RoomText& room,
                           std::span<const ParameterLine> own)
{
    const ParameterLine lines[] = {
        {" decay            ", room.decay},
        {" cutoff           ", room.cutoff},
        {" diffusion        ", room.diffusion},
        {" size             ", room.size},
        {" size_ratio       ", room.sizeRatio},
        {" low_freq_cutoff  ", room.lowFreqCutoff},
        {" mix              ", room.mix},
    };
    module_write_parameter_lines(output, prefix, lines);
    for (const ParameterLine& line : own)
        module_write_parameter_line(output, prefix, line.label, line.value);
    // Bypass always comes last, after the room's own lines.
    module_write_parameter_line(output, prefix, " bypass           ", room.bypass ? 1.0 : 0.0);
}

void RoomLines::restart(const std::int32_t* lineLengths, const std::int32_t* allpassLengths, std::int32_t mask)
{
    for (int i = 0; i < kLineCount; ++i) {
        // The read position starts at 0, so each line delays by its length; the allpass tap trails
        // write by the allpass length.
        write[i] = lineLengths[i] & mask;
        allpassTap[i] = (lineLengths[i] - allpassLengths[i]) & mask;
        highPass[i] = previousInput[i] = y[i] = 0.0f;
    }
    read = 0;
}

std::int32_t prime_at_or_below(float x)
{
    std::int32_t n = platform::saturatingCast<std::int32_t>(x);
    // 0 to 3 come back unchanged.
    if (n < 4)
        return n;
    for (;; --n) {
        bool prime = true;
        // Trial division from √n down to 2: 100 fails, 99 and 98 fail, and 97 is returned. Every n
        // from 4 upward finds a prime by 3.
        for (std::int32_t divisor = static_cast<std::int32_t>(std::sqrt(static_cast<double>(n))); divisor >= 2; --divisor) {
            if (n % divisor == 0) {
                prime = false;
                break;
            }
        }
        if (prime)
            return n;
    }
}

module_record* create_reverberator(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    char name[64] = "";
    const int read = line ? platform::scanC(line, "%f %d %63s", &rate, &block, name) : 0;
    // The negated tests also reject a NaN rate.
    if (read < 1 || !(rate > 0.0f) || !(rate <= kHighestSampleRate)) {
        engine_message_format("reverberator: the init line \"%s\" needs a sample rate above 0 and up to 384000\n",
                              line ? line : "");
        return nullptr;
    }
    module_record* record = record_type_make<ReverbState>(kReverberatorType, name);
    if (!record)
        return nullptr;
    ReverbState& s = stateOf(record);
    s.sampleRate = rate;

    // Diffusion runs from −0.01 to −0.63; process uses its sign as the allpass coefficient.
    parameters_init({
        {s.size, kSizeId, 0.0f, 1.0f, 0.33f, "size", UnitMidiValue},
        {s.decay, kDecayId, 0.4f, 4.2f, 1.0f, "decay", UnitMidiValue},
        {s.lowFreqCutoff, kLowFreqCutoffId, 20.0f, 500.0f, 50.0f, "low_freq_cutoff", UnitMidiValue},
        {s.cutoff, kCutoffId, 0.05f, 0.5f, 0.25f, "cutoff", UnitMidiValue},
        {s.diffusion, kDiffusionId, -0.01f, -0.63f, -0.4f, "diffusion", UnitMidiValue},
        {s.mix, kMixId, 0.0f, dsp::kHalfPiF, dsp::kQuarterPiF, "mix", UnitMidiPercent},
    });
    s.sizeRatio = 1.0f;
    reverbReset(s);
    const float x = s.mix.value();
    restMix(s, std::cos(x), 0.25f * std::sin(x));
    s.clearPending = 1;
    // Default size 0.33 lies in class 1. Moving to class 0 then back to class 1 makes each call
    // enter a new class, ending at ratio 1 with the lines reset.
    setSizeClass(s, 0.0f);
    setSizeClass(s, 1.0f);

    Parameter* const listed[] = {&s.decay, &s.cutoff, &s.lowFreqCutoff, &s.diffusion, &s.mix};
    for (Parameter* p : listed)
        module_add_parameter(record, p, 0);
    return record;
}
