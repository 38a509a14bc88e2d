/*
 * Runs four parallel damped comb filters on a mono input, each with an allpass section folded into
 * its line, and spreads their sum to two outputs mixed with the dry signal. Some parameter changes
 * only update cached per-line values: gains, damping and low cut. Preset, size class and switching
 * back on instead clear the lines and rebuild their lengths through soundboardReset. Dry, wet,
 * stereo width and output gain move through linear ramps that process advances per sample, so most
 * changes glide, and the width steps only every tenth sample. Stored text sets raw values and
 * rebuilds the lines once at the end.
 */
#include "modules/effects/soundboard.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/effect_creator.h"
#include "engine/effect_pattern.h"
#include "modules/effects/reverberator.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace {

constexpr std::int32_t kLineLength = 32768;
constexpr std::int32_t kLineMask = kLineLength - 1;
constexpr int kLines = RoomLines::kLineCount;
constexpr float kHighestSampleRate = 384000.0f;
// Scales the 44.1 kHz preset lengths to the running rate: a length times the rate times this
// constant.
constexpr float kPerSampleAt44100 = 2.2675737e-5f;  // 1/44100
// The angle the stereo width turns through, 1.570795: a shade under π/2 (dsp::kHalfPiF), and kept
// at this value.
constexpr float kHalfPiApprox = 1.570795f;
// Wet level at full mix; dry and wet follow cos and 0.35 · sin of the mix angle.
constexpr float kWetScale = 0.35f;
constexpr std::int32_t kMixRampLength = 500;
constexpr std::int32_t kStereoRampLength = 400;     // steps of 10 samples
constexpr std::int32_t kStereoUpdateInterval = 9;   // samples skipped between stereo steps

// Line lengths of the presets (samples at 44.1 kHz), and the allpass inside each line.
constexpr std::int32_t kPresetLines[4][kLines] = {
    {239, 288, 334, 412},
    {105, 126, 238, 441},
    {55, 81, 107, 152},
    {287, 345, 386, 507},
};
constexpr std::int32_t kAllpass[kLines] = {44, 48, 61, 71};
// Size ratio of each interval of the size value [0.25·k, 0.25·(k + 1)].
constexpr float kSizeRatios[5] = {0.3f, 0.7f, 1.0f, 1.3f, 2.0f};

using namespace soundboard;

using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Choice = Parameter_T<LinearDriver, ParameterIntValue>;
using Square = Parameter_T<SquareDriver, ParameterFloatValue>;

// Adds to RoomLines the four delay buffers, the parameter objects and the ramps; the per-line
// filter state and positions used by process come from RoomLines. stereoChanged asks the next
// block to re-read the stereo width, and stereoJump makes that re-read jump rather than glide.
struct SoundboardState : RoomLines {
    float sampleRate = 0.0f;
    std::int32_t stereoCountdown = 0;
    float lines[kLines][kLineLength] = {};
    SoundboardLengths lengths = {};
    LinearRamp dry;
    LinearRamp wet;
    float stereoFactor = 0.0f;  // w
    Exponential decay;
    Exponential cutoff;
    Exponential lowFreqCutoff;
    Linear diffusion;
    Linear size;
    Linear mix;
    Choice preset;
    Square stereo;
    LinearRamp stereoRamp;
    float lastStereo = 0.0f;
    std::uint8_t stereoChanged = 0;
    std::uint8_t stereoJump = 0;
    float sizeRatio = 1.0f;
    LinearRamp outputGain;
    std::uint8_t bypass = 0;
};

SoundboardState& stateOf(module_record* record)
{
    return *module_state_as<SoundboardState>(record);
}

// Preset values 4 and 5 share table 3; any other value outside 0..5 falls back to table 0.
const std::int32_t* presetTable(std::int32_t preset)
{
    if (preset >= 3 && preset <= 5)
        return kPresetLines[3];
    if (preset < 0 || preset > 5)
        return kPresetLines[0];
    return kPresetLines[preset];
}

// The parameter's value within its range (a value that is not a number reads as its low end).
template <typename P>
float limited(const P& parameter)
{
    return limit_or_low(parameter.value(), parameter.lowest, parameter.highest);
}

// The size ratio in use: not negative, and small enough that the longest line fits.
float usableRatio(std::int32_t preset, float sizeRatio, float sampleRate)
{
    // The last entry is the longest in every preset row, so this ratio keeps every line under
    // 32,767 samples. Preset 3 at 384 kHz has a longest line of about 4414.7 samples, which allows
    // a ratio up to about 7.42.
    const float fitting =
        static_cast<float>(kLineLength - 1) / (static_cast<float>(presetTable(preset)[kLines - 1]) * sampleRate *
                                               kPerSampleAt44100);
    return limit_or_low(sizeRatio, 0.0f, fitting);
}

void computeGains(SoundboardState& s)
{
    // Each pass through a line of L samples scales it by 10^(-3L / (rate · decay)), so the sound
    // falls by 60 dB over decay seconds. For L = 412 at 44.1 kHz with decay 0.2 s, the gain is
    // about 0.724.
    const float d = limited(s.decay);
    for (int i = 0; i < kLines; ++i) {
        const float exponent = -3.0f * static_cast<float>(s.lengths.line[i]) / (s.sampleRate * d);
        s.gain[i] = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
    }
}

void computeDamping(SoundboardState& s)
{
    s.damp(limited(s.cutoff), s.sampleRate);
}

void computeLowCut(SoundboardState& s)
{
    // The coefficient of the one-pole high-pass in process (6.2 is close to 2π). 50 Hz at 44.1 kHz
    // gives about 0.993.
    s.lowCut = 1.0f / (6.2f * limited(s.lowFreqCutoff) * (1.0f / s.sampleRate) + 1.0f);
}

// Lengths must be computed before the gains, which read lengths.line. Clearing the lines keeps old
// samples from sounding at the new spacing.
void soundboardReset(SoundboardState& s)
{
    std::memset(s.lines, 0, sizeof s.lines);
    s.lengths = soundboard_lengths(s.preset.store.value, s.sizeRatio, s.sampleRate);
    s.restart(s.lengths.line, s.lengths.allpass, kLineMask);
    computeGains(s);
    computeLowCut(s);
    computeDamping(s);
}

void restMix(SoundboardState& s, float x)
{
    // Sets the ramp length and lands on the mix at once. Mix π/4 gives dry 0.707 and wet 0.247.
    s.dry.length = s.wet.length = kMixRampLength;
    s.dry.jumpTo(std::cos(x));
    s.wet.jumpTo(kWetScale * std::sin(x));
}

void copyThrough(module_record* record, int frames)
{
    const float* in = module_get_input_buffer(record, 1);
    float* outLeft = module_get_output_buffer(record, 1);
    float* outRight = module_get_output_buffer(record, 2);
    for (int i = 0; i < frames; ++i) {
        outLeft[i] = in[i];
        outRight[i] = in[i];
    }
}

void process(module_record* record, int frames)
{
    SoundboardState& s = stateOf(record);
    // Bypass only copies the input once the fade-out has reached zero; until then the comb filters
    // keep running under the falling gain. The lines do not advance while copying, which is why
    // switching back on clears them.
    if (s.bypass && s.outputGain.current == 0.0f) {
        copyThrough(record, frames);
        return;
    }
    const float* in = module_get_input_buffer(record, 1);
    float* outLeft = module_get_output_buffer(record, 1);
    float* outRight = module_get_output_buffer(record, 2);
    // Diffusion is negative in its range and grows with the square root of the size ratio in use.
    const float diffusion =
        limited(s.diffusion) * std::sqrt(usableRatio(s.preset.store.value, s.sizeRatio, s.sampleRate));
    if (s.stereoChanged) {
        const float v = limited(s.stereo);
        // A jump also zeroes the countdown, so the new width takes effect on the first sample of
        // the block.
        if (s.stereoJump) {
            s.stereoRamp.jumpTo(v);
            s.stereoCountdown = 0;
        } else {
            s.stereoRamp.setTarget(v);
        }
        s.stereoChanged = 0;
        s.stereoJump = 0;
    }
    for (int n = 0; n < frames; ++n) {
        // The ramp advances once every 10 samples, so its 400 steps span 4,000 samples. The sine
        // is recomputed only when the ramp value changes.
        if (s.stereoCountdown > 0) {
            --s.stereoCountdown;
        } else {
            s.stereoRamp.advance();
            if (s.stereoRamp.current != s.lastStereo) {
                s.stereoFactor = std::sin(kHalfPiApprox * s.stereoRamp.current);
                s.lastStereo = s.stereoRamp.current;
            }
            s.stereoCountdown = kStereoUpdateInterval;
        }

        const float x = in[n];
        for (int i = 0; i < kLines; ++i) {
            const float q = s.lines[i][s.allpassTap[i]];
            // Input and feedback enter the line with the allpass tap's delayed value mixed in. The
            // allpass slot is then rewritten as q - diffusion · u, which forms the allpass around
            // that stretch of the line.
            const float u = s.y[i] + x + diffusion * q + dsp::kAntiDenormalF;
            s.lines[i][s.write[i]] = u;
            s.lines[i][s.allpassTap[i]] = q - diffusion * u;
            s.write[i] = (s.write[i] + 1) & kLineMask;
            s.allpassTap[i] = (s.allpassTap[i] + 1) & kLineMask;
            // All four lines share the one read position; the per-line write positions set each
            // line's length.
            const float delayed = s.lines[i][s.read];
            // One-pole high-pass on the line output, then the damping filter, whose result feeds
            // back into the line on the next sample.
            s.highPass[i] = (s.highPass[i] - s.previousInput[i] + delayed) * s.lowCut;
            s.previousInput[i] = delayed;
            s.y[i] = s.b[i] * s.highPass[i] - s.a[i] * s.y[i];
        }
        s.read = (s.read + 1) & kLineMask;

        const float sum = s.y[0] + s.y[1] + s.y[2] + s.y[3];
        const float spread = s.stereoFactor * (s.y[0] + s.y[2] - s.y[1] - s.y[3]);
        const float g = s.outputGain.current;
        outLeft[n] = ((sum + spread) * s.wet.current + s.dry.current * x) * g;
        outRight[n] = (s.dry.current * x + (sum - spread) * s.wet.current) * g;
        s.outputGain.advance();
        s.dry.advance();
        s.wet.advance();
    }
}

void setSizeClass(SoundboardState& s, float v)
{
    const float old = s.size.value();
    // Size class k becomes panel value 32k + 16, the middle of its quarter. Class 1 gives 48, and
    // class 4 gives 144, above the panel's top.
    s.size.setMidiValue(platform::saturatingCast<std::int32_t>(v * 32.0f + 16.0f));
    // The lines are rebuilt only when the size moves into a class, not on every event.
    const int entered = room_size_class_entered(old, s.size.value(), 5);
    if (entered >= 0) {
        s.sizeRatio = kSizeRatios[entered];
        soundboardReset(s);
    }
}

void switchOn(SoundboardState& s, float v)
{
    // The lines stood still during bypass, so they are cleared before the signal comes back.
    if (s.bypass && v != 0.0f)
        soundboardReset(s);
    s.bypass = v == 0.0f ? 1 : 0;
    s.outputGain.setTarget(s.bypass ? 0.0f : 1.0f);
}

int setParameter(module_record* record, parameter_event* event)
{
    SoundboardState& s = stateOf(record);
    const int id = event->parameter_id;
    // Value events set a plain value limited to the parameter's range; other events give a panel
    // value 0..127.
    const bool plain = event->kind == kParameterEventValue;
    const float v = effect_event_number(event);
    // The drivers take panel values 0 .. 127; a plain value stays within the parameter's range.
    const float panel = limit_or_low(v, 0.0f, 127.0f);
    const auto take = [&](auto& parameter) {
        if (plain)
            effect_set_limited(parameter, v);
        else
            parameter.setMidiFloat(panel);
    };
    switch (id) {
    case kSize: setSizeClass(s, v); break;
    case kDecay:
        take(s.decay);
        computeGains(s);
        computeDamping(s);
        break;
    case kLowCut:
        take(s.lowFreqCutoff);
        computeLowCut(s);
        break;
    case kCutoff:
        if (plain)
            effect_set_limited(s.cutoff, v);
        else
            s.cutoff.setMidiFloat(127.0f - panel);
        computeDamping(s);
        break;
    case kDiffusion: take(s.diffusion); break;
    case kMix: {
        take(s.mix);
        const float x = limited(s.mix);
        s.dry.setTarget(std::cos(x));
        s.wet.setTarget(kWetScale * std::sin(x));
        break;
    }
    case kOn: switchOn(s, v); break;
    case kPreset:
        // Preset always takes a panel value and rebuilds the lines for the new lengths.
        s.preset.setMidiFloat(panel);
        soundboardReset(s);
        break;
    case kStereo: s.stereo.setMidiFloat(panel); break;
    default: break;
    }
    // Every event, of any id, makes the next block re-read the width; without stereoJump it glides
    // there.
    s.stereoChanged = 1;
    return 0;
}

int getParameter(module_record* record, int id, parameter_event* out)
{
    SoundboardState& s = stateOf(record);
    double value = 0.0;
    switch (id) {
    case kSize: {
        const float size = s.size.value();
        // Reports the class whose quarter holds the size; 1 and above is class 4.
        value = size < 0.25f ? 0 : size < 0.5f ? 1 : size < 0.75f ? 2 : size < 1.0f ? 3 : 4;
        break;
    }
    case kDecay: value = s.decay.midiValue(); break;
    case kLowCut: value = s.lowFreqCutoff.midiValue(); break;
    case kCutoff: value = 127 - s.cutoff.getMidiValue(); break;
    case kDiffusion: value = s.diffusion.midiValue(); break;
    case kMix: value = s.mix.midiValue(); break;
    case kOn: value = s.bypass ? 0 : 1; break;
    case kPreset: value = s.preset.getMidiValue(); break;
    case kStereo: value = s.stereo.midiValue(); break;
    default: return 1;
    }
    // The values are reported on the panel scale, not as plain values.
    module_fill_int_event(record, id, module_midi_report(value), out);
    return 0;
}

int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    const SoundboardState& s = stateOf(record);
    const ParameterLine own[] = {
        {" type             ", static_cast<double>(s.preset.store.value)},
        {" stereo            ", s.stereo.value()},
    };
    room_write_parameters(output, prefix,
                          {s.decay.value(), s.cutoff.value(), s.diffusion.value(), s.size.value(), s.sizeRatio,
                           s.lowFreqCutoff.value(), s.mix.value(), s.bypass != 0},
                          own);
    return 0;
}

// Indices for the text keys, in their own order, separate from the event ids.
enum TextIndex : int {
    kTextDecay,
    kTextCutoff,
    kTextLowCut,
    kTextDiffusion,
    kTextSize,
    kTextRatio,
    kTextMix,
    kTextType,
    kTextStereo,
    kTextBypass,
};

constexpr effect_parameter_name kNames[] = {
    {"decay", kTextDecay}, {"cutoff", kTextCutoff},     {"low_freq_cutoff", kTextLowCut},
    {"diffusion", kTextDiffusion}, {"size", kTextSize}, {"size_ratio", kTextRatio},
    {"mix", kTextMix},     {"type", kTextType},         {"stereo", kTextStereo},
    {"bypass", kTextBypass},
};

struct ReadContext {
    SoundboardState* state;
    bool bypassRead = false;
};

void applyText(void* context, int index, float value)
{
    auto& c = *static_cast<ReadContext*>(context);
    SoundboardState& s = *c.state;
    switch (index) {
    case kTextDecay: effect_set_limited(s.decay, value); break;
    case kTextCutoff: effect_set_limited(s.cutoff, value); break;
    case kTextLowCut: effect_set_limited(s.lowFreqCutoff, value); break;
    case kTextDiffusion: effect_set_limited(s.diffusion, value); break;
    // The size value only selects a size class; an event may have put it beyond 1 (class 4).
    case kTextSize: s.size.setValue(dsp::finite_or(value, 0.0f)); break;
    // Kept finite and not negative; the lengths take what fits (usableRatio).
    case kTextRatio: s.sizeRatio = limit_or_low(value, 0.0f, 1000.0f); break;
    case kTextMix:
        effect_set_limited(s.mix, value);
        // Text moves the mix at once, without a glide.
        restMix(s, s.mix.value());
        break;
    case kTextType: effect_set_limited(s.preset, value); break;
    case kTextStereo: effect_set_limited(s.stereo, value); break;
    case kTextBypass:
        s.bypass = platform::saturatingCast<std::int32_t>(value) > 0 ? 1 : 0;
        s.outputGain.setTarget(s.bypass ? 0.0f : 1.0f);
        // Noted so that readParameters can switch the effect on when the text has no bypass key.
        c.bypassRead = true;
        break;
    default: break;
    }
}

int readParameters(module_record* record, std::istream& input)
{
    SoundboardState& s = stateOf(record);
    ReadContext context{&s};
    // The reset runs only when at least one key was read. It uses the preset and size ratio just
    // read and applies all of them at once.
    if (effect_read_parameters(input, kNames, static_cast<int>(std::size(kNames)), applyText, &context) > 0) {
        if (!context.bypassRead)
            s.bypass = 0;
        soundboardReset(s);
    }
    module_report_parameters(record, {kDecay, kCutoff, kDiffusion, kSize, kLowCut, kMix, kOn, kPreset, kStereo});
    s.stereoChanged = 1;
    s.stereoJump = 1;
    return 0;
}

void setSampleRate(module_record* record, int rate)
{
    // Rates above 384 kHz are refused because the line lengths must fit in 32,768 samples.
    if (rate > 0 && static_cast<float>(rate) <= kHighestSampleRate)
        stateOf(record).sampleRate = static_cast<float>(rate);
}

void reset(module_record* record)
{
    SoundboardState& s = stateOf(record);
    // Completes any pending fade, so a bypassed effect is silent or copying at once.
    s.outputGain.jumpTo(s.outputGain.target);
    soundboardReset(s);
    s.stereoCountdown = 0;
}

constexpr RecordType kSoundboardType{soundboard::kTypeId, 1, 2,
    {.process = process, .apply_parameter_event = setParameter, .write_parameters = writeParameters,
     .read_parameters = readParameters, .get_parameter_event = getParameter,
     .set_sample_rate = setSampleRate, .reset = reset}};

} // namespace

SoundboardLengths soundboard_lengths(std::int32_t preset, float sizeRatio, float sampleRate)
{
    const std::int32_t* table = presetTable(preset);
    const float ratio = usableRatio(preset, sizeRatio, sampleRate);
    SoundboardLengths lengths{};
    for (int i = 0; i < kLines; ++i) {
        // Each length is scaled to the rate and size ratio, then rounded down to a prime. Preset
        // 0's first line at 48 kHz is about 260.1, which becomes 257, and its allpass about 47.9
        // becomes 47.
        lengths.line[i] = prime_at_or_below(static_cast<float>(table[i]) * sampleRate * kPerSampleAt44100 * ratio);
        lengths.allpass[i] = prime_at_or_below(static_cast<float>(kAllpass[i]) * sampleRate * kPerSampleAt44100 * ratio);
    }
    return lengths;
}

module_record* create_soundboard(const char* line)
{
    SoundboardState* state = nullptr;
    module_record* record = record_type_new(kSoundboardType, line, state);
    if (!record)
        return nullptr;
    SoundboardState& s = *state;
    // The negated test also catches a rate that is not a number.
    if (!(s.sampleRate <= kHighestSampleRate)) {
        engine_message_format("soundboard: the init line \"%s\" needs a sample rate up to 384000\n", line);
        module_free_tree(record);
        return nullptr;
    }

    // The on/off fade lasts 10 ms: 480 samples at 48 kHz.
    s.outputGain.length = platform::saturatingCast<std::int32_t>(0.01f * s.sampleRate);
    s.outputGain.jumpTo(1.0f);
    s.stereoRamp.length = kStereoRampLength;
    parameters_init({
        {s.size, kSize, 0.0f, 1.0f, 0.33f, "size", UnitMidiValue},
        {s.decay, kDecay, 0.04f, 0.6f, 0.2f, "decay", UnitMidiValue},
        {s.lowFreqCutoff, kLowCut, 20.0f, 700.0f, 50.0f, "low_freq_cutoff", UnitMidiValue},
        {s.cutoff, kCutoff, 0.05f, 0.7f, 0.25f, "cutoff", UnitMidiValue},
        {s.diffusion, kDiffusion, -0.01f, -0.95f, -0.4f, "diffusion", UnitMidiValue},
        {s.mix, kMix, 0.0f, dsp::kHalfPiF, dsp::kQuarterPiF, "mix", UnitMidiPercent},
        {s.preset, kPreset, 0.0f, 3.0f, 0.0f, "soundboard_preset", UnitMidiValue},
        {s.stereo, kStereo, 0.0f, 1.0f, 0.0f, "stereo", UnitMidiValue},
    });
    s.sizeRatio = 1.0f;
    soundboardReset(s);
    // Matches the mix default of π/4 without a glide.
    restMix(s, dsp::kQuarterPiF);
    s.stereoChanged = 1;
    s.stereoJump = 1;
    // Two calls, so that the second starts from the size set by the first rather than from the
    // default. The second call moves the size into class 4 and sets its ratio.
    setSizeClass(s, 0.0f);
    setSizeClass(s, 1.0f);

    Parameter* const listed[] = {&s.decay, &s.cutoff, &s.lowFreqCutoff, &s.diffusion,
                                 &s.size,  &s.mix,    &s.preset,        &s.stereo};
    for (Parameter* p : listed)
        module_add_parameter(record, p, 0);
    return record;
}
