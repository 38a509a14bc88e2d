#include "modules/electric_piano/pm_amp.h"

#include "engine/dsp/float4.h"
#include "engine/dsp/limit.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/dsp/poly_sine.h"
#include "engine/fast_math.h"
#include "engine/modulatable_parameter.h"
#include "engine/ports.h"
#include "engine/record_type.h"
#include "engine/record_module.h"
#include "engine/vocabulary.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using FloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

constexpr std::int32_t kControlRampLength = 40;     // control updates for a level or pan glide
constexpr float kPeriodSeconds = 0.0022675737f;     // 100 samples at 44.1 kHz
constexpr float kFastPeriodSeconds = 0.001f;        // pm_amp_fv2

struct AmpState {
    float sampleRate = 0.0f;
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> level;
    FloatParameter ampModKbd;
    IntParameter ampModKbdInv;
    FloatParameter ampModEnv;
    IntParameter ampModEnvInv;  // registered and saved; does not change the output
    FloatParameter ampModLfo;
    IntParameter ampModLfoInv;
    ModulatableParameter<FloatParameter> panPot;
    FloatParameter panModKbd;
    IntParameter panModKbdInv;
    FloatParameter panModEnv;
    IntParameter panModEnvInv;
    FloatParameter panModLfo;
    IntParameter panModLfoInv;
    IntParameter onOff;
    DirectParameter ampModLfoModulator;
    DirectParameter panModLfoModulator;
    std::int32_t countdown = 0;
    LinearRamp levelRamp;  // one advance per control update
    LinearRamp panRamp;
    LinearRamp leftGain;   // one advance per sample, over one update period
    LinearRamp rightGain;
    std::int32_t silentSamples = 0;  // outlet length already cleared while silent
    std::uint8_t processed = 1;      // the block process ran since the outlets were last cleared
    std::int32_t period = 0;
    float lastLevelTarget = 0.0f;
    float lastPanTarget = 0.0f;
};

AmpState& stateOf(module_record* record)
{
    return *module_state_as<AmpState>(record);
}

// A depth held to its 0..1: the keyboard's depth is an exponent, and one far outside the panel (a
// script may send 1e10) takes the gain past a float.
float heldDepth(const FloatParameter& depth)
{
    return limit_or_low(depth.value(), 0.0f, 1.0f);
}

float signedDepth(const FloatParameter& depth, const IntParameter& invert)
{
    return invert.midiValueInt() >= 1 ? -heldDepth(depth) : heldDepth(depth);
}

float clamp(float x, float lo, float hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

void clearOutlets(module_record* record, int frames)
{
    std::memset(module_get_output_buffer(record, 1), 0, sizeof(float) * frames);
    std::memset(module_get_output_buffer(record, 2), 0, sizeof(float) * frames);
}

// `count` samples of the audio times `depth`, out through two gains that stay where they are: the
// per-sample arithmetic of the gliding loop, four samples at a time. Each group of four is read
// before it is written, as the scalar loop reads each sample. Audio thread, real-time safe.
void spreadAtRest(const float* audio, float depth, float leftGain, float rightGain, float* left, float* right,
                  int count)
{
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const Float4 x = loadFloat4(audio + j) * depth;
        storeFloat4(left + j, x * leftGain);
        storeFloat4(right + j, x * rightGain);
    }
    for (; j < count; ++j) {
        const float x = audio[j] * depth;
        left[j] = x * leftGain;
        right[j] = x * rightGain;
    }
}

// The modulation depths of one block.
struct Depths {
    float ak, ae, al, pk, pe, pl;
};

// The value a ramp will hold after its next advance, without advancing it.
float afterAdvance(const LinearRamp& ramp)
{
    if (ramp.stepsLeft == 0)
        return ramp.current;
    return ramp.stepsLeft == 1 ? ramp.target : ramp.current + ramp.step;
}

// The gain G of a control update at sample i, with level l. Audio thread, real-time safe.
float controlGain(const Depths& d, const float* const* in, int i, float l)
{
    // Without keyboard tracking the exponent is ±0, whose exponential is exactly 1.
    const float tracking = d.ak * in[2][i];
    const float keyGain = tracking == 0.0f ? 1.0f : std::exp(tracking);
    return keyGain * (1.0f + d.al * in[4][i]) * in[3][i] * d.ae * l;
}

// A note starting: while the last control update found the voice silent (both gains heading for
// or resting at 0), the first sample from `from` before `end` at which an update would give a
// gain. The update runs there instead of waiting for the control clock, so the attack begins on the
// note's own sample and keeps its shape wherever in the update period the note lands. The answer
// depends only on this block's inlets and the module's state, never on samples of earlier blocks,
// which the time saver may have skipped. `end` when there is none. Audio thread, real-time safe.
int findOnset(const AmpState& s, const Depths& d, const float* const* in, int from, int end)
{
    if (s.leftGain.target != 0.0f || s.rightGain.target != 0.0f)
        return end;
    const float l = afterAdvance(s.levelRamp);
    if (d.ae == 0.0f || l == 0.0f)
        return end;
    const float* envelope = in[3];
    for (int j = from; j < end; ++j) {
        if (envelope[j] != 0.0f && controlGain(d, in, j, l) != 0.0f)
            return j;
    }
    return end;
}

// Audio thread, real-time safe.
void process(module_record* record, int frames)
{
    AmpState& s = stateOf(record);
    s.processed = 1;
    if (s.onOff.midiValueInt() < 1) {
        if (s.silentSamples < frames) {
            clearOutlets(record, frames);
            s.silentSamples = frames;
        }
        return;
    }
    s.silentSamples = 0;

    // The level is held to its 0..2 (the exponential curve takes a position far past the panel to
    // an infinity).
    float level = limit_or_low(s.level.value(), 0.0f, 2.0f) * fast_exp2(s.level.modulator.getValue());
    if (level < 0.0f)
        level = 0.0f;
    if (level != s.lastLevelTarget) {
        s.levelRamp.setTarget(level);
        s.lastLevelTarget = level;
    }
    const float pan = clamp(s.panPot.value() + s.panPot.modulator.getValue(), 0.0f, 1.0f);
    if (pan != s.lastPanTarget) {
        s.panRamp.setTarget(pan);
        s.lastPanTarget = pan;
    }
    Depths d;
    d.ak = signedDepth(s.ampModKbd, s.ampModKbdInv);
    d.ae = heldDepth(s.ampModEnv);
    d.al = signedDepth(s.ampModLfo, s.ampModLfoInv) + s.ampModLfoModulator.getValue();
    d.pk = signedDepth(s.panModKbd, s.panModKbdInv);
    d.pe = signedDepth(s.panModEnv, s.panModEnvInv);
    d.pl = clamp(signedDepth(s.panModLfo, s.panModLfoInv) + s.panModLfoModulator.getValue(), -1.0f, 1.0f);

    const float* in[8] = {};
    for (int k = 1; k <= 7; ++k)
        in[k] = module_get_input_buffer(record, k);
    float* left = module_get_output_buffer(record, 1);
    float* right = module_get_output_buffer(record, 2);
    // A control update at the sample where the countdown has run out (or where a note starts, see
    // findOnset), then the samples up to the next one: those only count down and glide the two
    // gains, which run on local copies so that the output stores cannot alias them.
    for (int i = 0; i < frames;) {
        int run;
        int from = i;  // the first sample of the run that only counts down
        if (s.countdown < 1) {
            s.countdown = s.period;
            s.levelRamp.advance();
            s.panRamp.advance();
            const float p = s.panRamp.current;
            const float gain = controlGain(d, in, i, s.levelRamp.current);
            const float m = clamp(d.pk * in[5][i], -1.0f, 1.0f) + d.pe * in[6][i] + d.pl * in[7][i];
            float q = p >= 0.5f ? (m * (1.0f - p) + p) * 0.25f : (m + 1.0f) * 0.25f * p;
            q -= std::floor(q);
            float opposite = 0.25f - q;
            opposite -= std::floor(opposite);
            s.rightGain.setTarget(poly_sine(q) * gain);
            s.leftGain.setTarget(poly_sine(opposite) * gain);
            run = 1 + std::min(std::max(s.countdown, 0), frames - i - 1);
            from = i + 1;
        } else {
            run = std::min(s.countdown, frames - i);
        }
        const int onset = findOnset(s, d, in, from, i + run);
        if (onset < i + run) {
            run = onset - i;
            s.countdown = 0;  // the update falls on the onset
        } else {
            s.countdown -= i + run - from;
        }
        LinearRamp leftGain = s.leftGain;
        LinearRamp rightGain = s.rightGain;
        const float* audio = in[1];
        const int end = i + run;
        for (; i < end && (leftGain.isRamping() || rightGain.isRamping()); ++i) {
            const float x = audio[i] * d.ae;
            left[i] = x * leftGain.current;
            right[i] = x * rightGain.current;
            leftGain.advance();
            rightGain.advance();
        }
        // Both gains at rest until the next update.
        spreadAtRest(audio + i, d.ae, leftGain.current, rightGain.current, left + i, right + i, end - i);
        i = end;
        s.leftGain = leftGain;
        s.rightGain = rightGain;
    }
}

// Keeps the control updates on the graph's clock while the block process does not run: the
// countdown moves on by the frames as if they had been processed.
void skipFrames(AmpState& s, int frames)
{
    if (s.period < 0 || frames <= 0)
        return;
    if (s.countdown <= s.period && frames <= s.countdown) {
        // Within the current period (the usual case): no remainder needed.
        s.countdown -= frames;
        return;
    }
    const std::int64_t cycle = static_cast<std::int64_t>(s.period) + 1;
    const std::int64_t position = (static_cast<std::int64_t>(s.period) - s.countdown + frames) % cycle;
    s.countdown = static_cast<std::int32_t>(s.period - position);
}

// The silence callback below, whole; out of line, so that its usual call stays short.
__attribute__((noinline)) void idleProcessFully(module_record* record, AmpState& s, int frames)
{
    skipFrames(s, frames);
    if (!s.processed && s.silentSamples >= frames)
        return;
    clearOutlets(record, frames);
    s.silentSamples = frames;
    s.processed = 0;
    s.leftGain.jumpTo(0.0f);
    s.rightGain.jumpTo(0.0f);
    s.levelRamp.jumpTo(s.levelRamp.target);
    s.panRamp.jumpTo(s.panRamp.target);
}

// The silence callback, run instead of the block process while the module sleeps: the outlets are
// cleared for this block's length once after the module last processed (or when a longer block
// comes), then left alone. The control clock runs on, and the ramps rest where a silent voice's
// would (gains at 0, level and pan at their targets): a voice woken by its next note then plays
// the same whether it fell asleep early or late in a host block. Audio thread, real-time safe.
void idleProcess(module_record* record, int frames)
{
    AmpState& s = stateOf(record);
    // The usual call: asleep with cleared outlets, and the block within the current update period.
    if (!s.processed && s.silentSamples >= frames && frames > 0 && s.period >= 0 && s.countdown <= s.period &&
        frames <= s.countdown) {
        s.countdown -= frames;
        return;
    }
    idleProcessFully(record, s, frames);
}

void resetRamps(AmpState& s)
{
    s.levelRamp.length = kControlRampLength;
    s.levelRamp.jumpTo(limit_or_low(s.level.value(), 0.0f, 2.0f));
    s.panRamp.length = kControlRampLength;
    s.panRamp.jumpTo(limit_or_low(s.panPot.value(), 0.0f, 1.0f));
    s.lastLevelTarget = s.levelRamp.current;
    s.lastPanTarget = s.panRamp.current;
    s.leftGain.length = s.period;
    s.leftGain.jumpTo(0.0f);
    s.rightGain.length = s.period;
    s.rightGain.jumpTo(0.0f);
}

// Audio thread between blocks, or control thread.
void reset(module_record* record)
{
    AmpState& s = stateOf(record);
    resetRamps(s);
    s.countdown = 0;
    s.silentSamples = 0;
}

void initModulator(DirectParameter& p, std::int32_t id, const char* name)
{
    p.id = id;
    p.name = name;
    p.min = -1.7e38f;
    p.max = 1.7e38f;
    p.value = 0.0f;
}

constexpr RecordType kAmpType{pm_amp::kTypeId, 7, 2, {.process = process, .idle_process = idleProcess, .reset = reset}};

module_record* create(const char* line, float periodSeconds)
{
    AmpState* state = nullptr;
    module_record* record = record_type_read(kAmpType, line, state);
    if (!record)
        return nullptr;
    AmpState& s = *state;
    s.period = platform::saturatingCast<std::int32_t>(s.sampleRate * periodSeconds);
    using namespace pm_amp;
    // The depths are 0..1 values, the inversions 0/1 flags.
    module_add_parameter_table(record, {
        {s.onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitMidiValue},
        {s.level, kLevelId, 0.01f, 2.0f, 0.0f, "level", UnitMidiValue},
        {s.ampModKbd, kAmpModKbdId, 0.0f, 1.0f, 0.0f, "amp_mod_kbd", UnitMidiValue},
        {s.ampModKbdInv, kAmpModKbdInvId, 0.0f, 1.0f, 0.0f, "amp_mod_kbd_inv", UnitMidiValue},
        {s.ampModEnv, kAmpModEnvId, 0.0f, 1.0f, 1.0f, "amp_mod_env", UnitMidiValue},
        {s.ampModEnvInv, kAmpModEnvInvId, 0.0f, 1.0f, 0.0f, "amp_mod_env_inv", UnitMidiValue},
        {s.ampModLfo, kAmpModLfoId, 0.0f, 1.0f, 0.0f, "amp_mod_lfo", UnitMidiValue},
        {s.ampModLfoInv, kAmpModLfoInvId, 0.0f, 1.0f, 0.0f, "amp_mod_lfo_inv", UnitMidiValue},
        {s.panPot, kPanPotId, 0.0f, 1.0f, 0.5f, "pan_pot", UnitMidiValue},
        {s.panModKbd, kPanModKbdId, 0.0f, 1.0f, 0.0f, "pan_mod_kbd", UnitMidiValue},
        {s.panModKbdInv, kPanModKbdInvId, 0.0f, 1.0f, 0.0f, "pan_mod_kbd_inv", UnitMidiValue},
        {s.panModEnv, kPanModEnvId, 0.0f, 1.0f, 0.0f, "pan_mod_env", UnitMidiValue},
        {s.panModEnvInv, kPanModEnvInvId, 0.0f, 1.0f, 0.0f, "pan_mod_env_inv", UnitMidiValue},
        {s.panModLfo, kPanModLfoId, 0.0f, 1.0f, 0.0f, "pan_mod_lfo", UnitMidiValue},
        {s.panModLfoInv, kPanModLfoInvId, 0.0f, 1.0f, 0.0f, "pan_mod_lfo_inv", UnitMidiValue},
    });
    initModulator(s.ampModLfoModulator, kAmpModLfoModulatorId, "amp_mod_lfo_modulator");
    initModulator(s.panModLfoModulator, kPanModLfoModulatorId, "pan_mod_lfo_modulator");
    module_add_parameter(record, &s.ampModLfoModulator, 0);
    module_add_parameter(record, &s.panModLfoModulator, 0);
    resetRamps(s);
    return record;
}

} // namespace

module_record* create_pm_amp(const char* line)
{
    return create(line, kPeriodSeconds);
}

module_record* create_pm_amp_fv2(const char* line)
{
    return create(line, kFastPeriodSeconds);
}
