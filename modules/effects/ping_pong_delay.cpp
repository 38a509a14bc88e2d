/*
 * Implements a stereo ping-pong delay on two power-of-two ring buffers. Each line stores its
 * panned input plus the other line's echo scaled by feedback, passed through a one-pole lowpass,
 * and the outputs mix the echoes with the dry input by ramped wet and dry gains. The delay is
 * either free (seconds from the delay parameter) or synced: a clock input is measured over 60
 * rising edges and multiplied by a division length, and later measurements glide the delay over
 * one second. Parameter events, text and the sync and steps handlers route through updateTarget,
 * which also starts the lazy line clear. process is the full block path; tick is a one-sample path
 * without feedback, filter or mix.
 */
#include "modules/effects/ping_pong_delay.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/dsp/smooth_var.h"
#include "engine/engine_tables.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/text_blocks.h"
#include "engine/vocabulary.h"
#include "engine/effect_pattern.h"
#include "modules/effects/glide_line.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace {

using namespace sync_ping_pong_delay;

// 127/128, the largest feedback once the modulator is added.
constexpr float kLargestFeedback = 0.9921875f;
// The cutoff and feedback modulators get an effectively unlimited range; their sums are clamped
// where they are used.
constexpr float kUnbounded = 1.7e38f;
// Both pan gains at the centre: P(0.125).
constexpr float kCentreGain = 0.8525207f;
// Pan gain changes glide over 100 samples of process or tick.
constexpr std::int32_t kPanRampLength = 100;

using SquareParameter = Parameter_T<SquareDriver, ParameterFloatValue>;

struct PingPongState {
    float sampleRate = 0.0f;
    // Division index into the sync rate table; 0 or below selects the free time.
    std::int32_t steps = 14;
    float* left = nullptr;
    float* right = nullptr;
    // Set only for lines from calloc in create_sync_ping_pong_delay; lines handed in by the caller
    // are never freed here.
    std::uint8_t ownsLines = 0;
    float maximumDelay = 0.0f;  // 40 s, samples
    std::int32_t length = 0;
    // length − 1. Positions wrap with & mask, which needs length to be a power of two.
    std::uint32_t mask = 0;
    float cutoff = 4000.0f;     // Hz
    float feedback = 0.33f;
    // While synced, the delay follows divisionLength·samplesPerBeat; otherwise it follows
    // sampleRate·delay.
    std::uint8_t synced = 1;
    float divisionLength = 0.0f;  // beats
    // The block path's clock: 60 rising edges per measurement.
    std::int32_t sinceMeasurement = 0;
    std::int32_t edges = 0;
    // 1 while the clock input is at or above 0.1, so each rising edge counts once.
    std::int32_t clockHigh = 0;
    // The tick path's clock (62 periods per measurement) and its in-range flag.
    glide_line::ClockPeriods tickClock;
    // 1 when the last tick-path measurement fitted under maximumDelay; reported as value 2 on
    // every tick.
    std::int32_t inRange = 0;
    glide_line::Kernel kernel;  // positions, current and target delay, glide
    // The first measurement after creation or restart jumps the delay instead of gliding.
    std::uint8_t firstMeasurement = 1;
    // Each line stores a·in − (a − 1)·previous, that is a·in + (1 − a)·previous; a = 1 passes the
    // input.
    float a = 0.0f;             // lowpass coefficient
    float aLessOne = 0.0f;
    float lowLeft = 0.0f;
    float lowRight = 0.0f;
    // Pan position 0..1, with 0.5 at the centre; the pan modulator is added in applyPan.
    float angle = 0.5f;
    LinearRamp leftGain;
    LinearRamp rightGain;
    SmoothVar dryRamp;
    SmoothVar wetRamp;
    // Samples over the last 60 clock edges measured by process; synced targets use it. It starts
    // at half a second of samples.
    std::int32_t samplesPerBeat = 0;
    std::uint8_t bypass = 0;
    // Set after each block or tick, so the next updateTarget restarts the clear. Several target
    // changes between blocks clear only once.
    std::uint8_t clearPending = 0;
    // Positions written since the lines were last cleared, counted up to L (then every position
    // holds new signal). A clear only sets this to 0: a position not written since then still
    // holds old signal, reads as silence and is zeroed just before its first read (scrub). So a
    // new delay costs the thread that sets it nothing, and each sample at most three positions
    // of each line, instead of zeroing both lines whole in one block.
    std::uint32_t written = 0;

    SquareParameter delay;
    SquareParameter dry;
    SquareParameter wet;
    DirectParameter dryModulator;
    DirectParameter wetModulator;
    DirectParameter panModulator;
    DirectParameter cutoffModulator;
    DirectParameter feedbackModulator;

    // Frees only lines this state owns.
    ~PingPongState()
    {
        if (ownsLines) {
            std::free(left);
            std::free(right);
        }
    }
};

PingPongState& stateOf(module_record* record)
{
    return *module_state_as<PingPongState>(record);
}

// The free delay in samples; a delay value from text that is not a number, negative or beyond the
// maximum is held to 0 .. the maximum, so that the glide arithmetic stays finite.
float freeDelay(const PingPongState& s)
{
    // Example: 48 kHz and 0.5 s give 24000 samples.
    return limit_or_low(s.sampleRate * s.delay.value(), 0.0f, s.maximumDelay);
}

void applyReadPosition(PingPongState& s)
{
    // The read position trails the write position by the delay's whole samples, wrapping with
    // mask.
    s.kernel.read = glide_line::behind(s.kernel.write, glide_line::wholePart(s.kernel.current), s.mask);
}

// True while some positions of the lines still hold signal from before the last clear.
bool clearing(const PingPongState& s)
{
    return s.written < static_cast<std::uint32_t>(s.length);
}

// Before a read of `position` while clearing: a position that `newest` (the last position
// written) and the writes before it since the clear have not reached is zeroed in both lines.
void scrub(PingPongState& s, std::uint32_t newest, std::uint32_t position)
{
    // (newest − position) & mask is how far position lies behind newest; the positions written
    // since the clear are distances 0..written − 1. Example: with written = 3 and newest = 100,
    // 98..100 are kept and 97 (distance 3) is zeroed.
    if (((newest - position) & s.mask) >= s.written) {
        s.left[position] = 0.0f;
        s.right[position] = 0.0f;
    }
}

// One more position written since the clear.
void countWrite(PingPongState& s)
{
    // Counting stops at length; from then on clearing is false and no scrubbing happens.
    if (clearing(s))
        ++s.written;
}

// A new delay: the lines are cleared once audio has run (they read as silence until written
// again, see `written`), and the delay moves in one sample.
void updateTarget(PingPongState& s)
{
    if (s.clearPending) {
        s.written = 0;
        s.clearPending = 0;
    }
    // The lowpass memories restart at 0 with each new target.
    s.lowLeft = 0.0f;
    s.lowRight = 0.0f;
    // Truncated to whole samples. Synced example: division 0.5 and samplesPerBeat 24000 give
    // 12000.
    const float b = static_cast<float>(
        s.synced ? platform::saturatingCast<std::int32_t>(s.divisionLength * static_cast<float>(s.samplesPerBeat))
                 : platform::saturatingCast<std::int32_t>(s.sampleRate * s.delay.value()));
    // Capped at the maximum delay (40 s of samples).
    s.kernel.target = s.maximumDelay > b ? b : s.maximumDelay;
    s.kernel.k = dsp::kTwoPiF;
    s.kernel.kLessOne = dsp::kTwoPiF - 1.0f;
    // With one glide step, the next process sample computes one glide value with k = 2π. From the
    // sample after that, current equals target.
    s.kernel.glideCount = 1;
}

// The delay at the free time at once.
void jumpToFreeDelay(PingPongState& s)
{
    // No glide: current and target both sit at the free time, clamped by freeDelay.
    s.kernel.glideCount = 0;
    s.kernel.current = freeDelay(s);
    s.kernel.target = s.kernel.current;
}

void reportAlways(module_record* record, int id)
{
    if (record->listener)
        record->listener->parameterChanged(record, id);
}

void applySteps(module_record* record, PingPongState& s)
{
    // Positive steps select a table division, clamped to the last index; steps 200 become
    // kSyncDivisionCount − 1.
    if (s.steps > 0) {
        if (s.steps > kSyncDivisionCount - 1)
            s.steps = kSyncDivisionCount - 1;
        s.synced = 1;
        s.divisionLength = sync_rate_table()[s.steps];
        updateTarget(s);
    } else if (s.synced) {
        updateTarget(s);
        jumpToFreeDelay(s);
        reportAlways(record, kDelay);
        s.synced = 0;
        applyReadPosition(s);
        updateTarget(s);
    } else {
        // Already free: only the target is refreshed.
        updateTarget(s);
    }
}

// P(q) = 20.78526688·q³ − 31.17790222·q² + 10.39263344·q, a quarter turn of pan in q.
float panGain(float q)
{
    // Horner form of P: P(0) = 0, P(0.125) = kCentreGain, P(0.25) ≈ 0.974.
    return (20.78526688f * q * q + 10.39263344f) * q - 31.17790222f * q * q;
}

void applyPan(PingPongState& s)
{
    // The gains are P(q) and P(0.25 − q) with q = x/4. x = 0 silences the left input and gives the
    // right ≈ 0.974, x = 1 does the reverse, and 0.5 gives both kCentreGain.
    const float x = limit_or_low(s.angle + s.panModulator.value, 0.0f, 1.0f);
    const float q = 0.25f * x;
    s.leftGain.setTarget(panGain(q));
    s.rightGain.setTarget(panGain(0.25f - q));
}

void applyCutoff(PingPongState& s)
{
    // A coefficient above 1 (or one that is not a number) passes the input unfiltered.
    const float a = fast_exp2(s.cutoffModulator.value) * s.cutoff * dsp::kTwoPiF / s.sampleRate;
    // Example with the cutoff modulator at 0: 4000 Hz at 48 kHz gives a = 4000·2π/48000 ≈ 0.524.
    // At the modulator's initial value of 1 it doubles to ≈ 1.047, which passes the input
    // unfiltered.
    s.a = a <= 1.0f ? limit_or_low(a, 0.0f, 1.0f) : 1.0f;
    s.aLessOne = s.a - 1.0f;
}

// Back to the free delay with the ramps at rest, the next measurement jumping.
void restart(PingPongState& s)
{
    // updateTarget runs first so that a pending clear is taken and the filter memories reset.
    updateTarget(s);
    s.kernel.glideCount = 0;
    s.firstMeasurement = 1;
    s.dryRamp.snap();
    s.wetRamp.snap();
    jumpToFreeDelay(s);
}

// A measurement of p samples (the last 60 clock periods) while synced.
void applyMeasurement(PingPongState& s, std::int32_t p, float k, std::int32_t glideLength)
{
    // y = divisionLength·p, truncated. Example: division 0.25 and p = 96000 give 24000.
    const float y = static_cast<float>(platform::saturatingCast<std::int32_t>(s.divisionLength * static_cast<float>(p)));
    // The first measurement sets the delay directly and is not capped at maximumDelay.
    if (s.firstMeasurement) {
        s.kernel.target = y;
        s.kernel.current = y;
        s.kernel.glideCount = 0;
        s.firstMeasurement = 0;
        return;
    }
    // Later measurements glide: each sample current moves by k = 2π/sampleRate of its distance to
    // target, for one second of samples. That leaves about e^(−2π) ≈ 0.2 % of a jump.
    s.kernel.target = s.maximumDelay > y ? y : s.maximumDelay;
    s.kernel.glideCount = glideLength;
    s.kernel.k = k;
    s.kernel.kLessOne = k - 1.0f;
}

// Advanced once per process sample.
void stepRamps(PingPongState& s)
{
    s.dryRamp.advance();
    s.wetRamp.advance();
    s.leftGain.advance();
    s.rightGain.advance();
}

void aimMix(PingPongState& s)
{
    // Dry and wet, with their modulators added, are held to 0..2.
    const float dry = limit_or_low(s.dry.value() + s.dryModulator.value, 0.0f, 2.0f);
    const float wet = limit_or_low(s.wet.value() + s.wetModulator.value, 0.0f, 2.0f);
    // A glide under way keeps going while its target stands, so that it ends after its length
    // whatever the block length (restarted at every block it would never arrive).
    for (auto [ramp, target] : {std::pair{&s.dryRamp, dry}, std::pair{&s.wetRamp, wet}}) {
        if (target != ramp->target())
            ramp->setTarget(target);
        else if (target == ramp->current())
            ramp->snap();
    }
}

// Per block: measures the clock, glides the delay, writes both lines with cross feedback through
// the lowpass and mixes the echoes with the dry input. While clearing, it first zeroes the stale
// positions it is about to read.
void process(module_record* record, int frames)
{
    PingPongState& s = stateOf(record);
    const float* clock = module_get_input_buffer(record, 1);
    const float* inLeft = module_get_input_buffer(record, 2);
    const float* inRight = module_get_input_buffer(record, 3);
    float* outLeft = module_get_output_buffer(record, 1);
    float* outRight = module_get_output_buffer(record, 2);
    // Bypass copies both inputs; meanwhile the clock is not measured and the lines are not
    // written.
    if (s.bypass) {
        for (int i = 0; i < frames; ++i) {
            outLeft[i] = inLeft[i];
            outRight[i] = inRight[i];
        }
        return;
    }
    aimMix(s);
    const float f = limit_or_low(s.feedback + s.feedbackModulator.value, 0.0f, kLargestFeedback);
    const float k = dsp::kTwoPiF / s.sampleRate;
    const std::int32_t glideLength = platform::saturatingCast<std::int32_t>(s.sampleRate);
    // The last measurement completed in this block, or −1 when none; it becomes samplesPerBeat at
    // the end of the block.
    std::int32_t measured = -1;
    glide_line::Kernel& d = s.kernel;

    for (int i = 0; i < frames; ++i) {
        const float u = clock[i];
        const float xl = inLeft[i];
        const float xr = inRight[i];
        // Saturates instead of overflowing when the clock stops.
        if (s.sinceMeasurement < INT32_MAX)
            ++s.sinceMeasurement;
        // The input must fall below 0.1 before the next rise counts.
        if (s.clockHigh == 1 && u < 0.1f)
            s.clockHigh = 0;
        if (s.clockHigh == 0 && u >= 0.1f) {
            ++s.edges;
            s.clockHigh = 1;
            // Sixty rising edges close a measurement: the samples since the previous one. It is
            // taken while free too, so samplesPerBeat is current when sync is switched on.
            if (s.edges > 59) {
                measured = s.sinceMeasurement;
                s.sinceMeasurement = 0;
                s.edges = 0;
                if (s.synced)
                    applyMeasurement(s, measured, k, glideLength);
            }
        }
        // The tiny offset keeps the lowpass memories out of denormals during silence.
        s.lowLeft += dsp::kAntiDenormalF;
        s.lowRight += dsp::kAntiDenormalF;

        const bool gliding = d.glideCount > 0;
        if (gliding) {
            --d.glideCount;
            // One-pole step: current + k·(target − current).
            d.current = d.target * d.k - d.kLessOne * d.current;
        } else {
            d.current = d.target;
        }
        // The write position moves first, and t is found from this new position and the delay's
        // whole part.
        d.write = (d.write + 1) & s.mask;
        const std::int64_t whole = glide_line::wholePart(d.current);
        const std::uint32_t t = glide_line::behind(d.write, whole, s.mask);

        if (clearing(s)) {
            // Every position this sample reads: t, and t − 1 and t − 2 of the interpolation.
            const std::uint32_t newest = (d.write - 1) & s.mask;
            for (std::uint32_t back = 0; back < 3; ++back)
                scrub(s, newest, (t - back) & s.mask);
        }
        const float leftEcho = s.left[t];
        const float rightEcho = s.right[t];
        // Cross feedback: the left line takes the panned left input plus the right line's echo,
        // the right line the reverse. Both pass through the lowpass with the previous written
        // value as memory.
        s.left[d.write] = s.a * (s.leftGain.current * xl + f * rightEcho) - s.aLessOne * s.lowLeft;
        s.right[d.write] = s.a * (s.rightGain.current * xr + f * leftEcho) - s.aLessOne * s.lowRight;
        countWrite(s);
        // The values just written become the lowpass memories for the next sample.
        s.lowLeft = s.left[d.write];
        s.lowRight = s.right[d.write];

        float l = 0.0f;
        float r = 0.0f;
        // Interpolated reads happen only while gliding; at rest any fraction of the delay is
        // dropped.
        if (gliding) {
            const float fraction = d.current - static_cast<float>(whole);
            l = glide_line::quadraticRead(s.left, t, s.mask, fraction);
            r = glide_line::quadraticRead(s.right, t, s.mask, fraction);
        } else {
            l = s.left[t];
            r = s.right[t];
        }
        outLeft[i] = s.wetRamp.current() * l + s.dryRamp.current() * xl;
        outRight[i] = s.wetRamp.current() * r + s.dryRamp.current() * xr;
        d.read = t;
        stepRamps(s);
    }
    // Every processed block arms the clear, so a delay change after audio has run clears the
    // lines, while changes before the first block keep their content.
    s.clearPending = 1;
    // Only the last complete measurement of the block is kept.
    if (measured >= 0)
        s.samplesPerBeat = measured;
}

// One sample on the plain kernel: each line holds its own input only, no feedback, filter or mix.
void tick(module_record* record)
{
    PingPongState& s = stateOf(record);
    std::int32_t sum = 0;
    // When step reports a finished measurement, sum holds its length in samples.
    if (s.tickClock.step(module_get_input_buffer(record, 1)[0], sum)) {
        const float y = static_cast<float>(platform::saturatingCast<std::int32_t>(static_cast<float>(sum) * s.divisionLength));
        // A measurement that does not fit glides to the maximum delay instead, and inRange reports
        // 0.
        s.inRange = s.maximumDelay > y ? 1 : 0;
        if (s.firstMeasurement) {
            s.kernel.target = y;
            s.kernel.current = y;
            s.kernel.glideCount = 0;
            s.firstMeasurement = 0;
        } else {
            s.kernel.glideTo(s.inRange ? y : s.maximumDelay, s.sampleRate);
        }
    }
    // Both lines share the positions: the right line replays the left one's steps. The write of
    // this sample is counted first, so that the position just written reads as written.
    glide_line::Kernel right = s.kernel;
    const std::uint32_t newest = (s.kernel.write + 1) & s.mask;
    countWrite(s);
    const bool scrubbing = clearing(s);
    const auto beforeRead = [&s, newest, scrubbing](std::uint32_t position) {
        if (scrubbing)
            scrub(s, newest, position);
    };
    // The left kernel advances the shared positions. right replays the same step from the copy
    // taken before, writing the right line at the same positions, and is then discarded.
    module_get_output_buffer(record, 1)[0] = s.kernel.process(s.left, module_get_input_buffer(record, 2)[0], beforeRead);
    module_get_output_buffer(record, 2)[0] = right.process(s.right, module_get_input_buffer(record, 3)[0], beforeRead);
    s.leftGain.advance();
    s.rightGain.advance();
    effect_report_value(record, 2, s.inRange);
    s.clearPending = 1;
}

// Handles the sync switch; only a change of state acts, and a repeated value does nothing.
void sync(module_record* record, PingPongState& s, std::int32_t b)
{
    if (s.synced && b == 0) {
        // Going free, the delay jumps to the free time and stays there, because the jump sets
        // target equal to current.
        updateTarget(s);
        jumpToFreeDelay(s);
        reportAlways(record, kDelay);
        applyReadPosition(s);
        s.synced = 0;
    } else if (!s.synced && b != 0) {
        // steps is reported so that the panel shows the division in use.
        reportAlways(record, kSteps);
        if (s.steps > 0) {
            applySteps(record, s);
        } else {
            // A free steps value keeps the previous division.
            updateTarget(s);
        }
        s.synced = 1;
    }
}

int setParameter(module_record* record, parameter_event* event)
{
    PingPongState& s = stateOf(record);
    float c = 0.0f;
    std::int32_t b = 0;
    // MIDI values arrive whole in b; float values are kept in c and saturated into b. Other event
    // kinds leave both at 0.
    if (event->kind == kParameterEventMidiValue) {
        b = event->midi_value;
        c = static_cast<float>(b);
    } else if (event->kind == kParameterEventMidiFloat || event->kind == kParameterEventValue) {
        c = event->kind == kParameterEventValue ? event->value : event->midi_float;
        b = platform::saturatingCast<std::int32_t>(c);
    }
    // The square-law objects take panel values 0..127.
    const float panel = limit_or_low(c, 0.0f, 127.0f);
    switch (event->parameter_id) {
    case kSteps:
        if (b != s.steps) {
            s.steps = b;
            applySteps(record, s);
        }
        break;
    case kAngle:
        // angle = (127 − b)/127: b = 0 gives 1, b = 127 gives 0, and b = 64 gives ≈ 0.496.
        s.angle = static_cast<float>(127 - static_cast<std::int64_t>(b)) * 0.007874016f;
        applyPan(s);
        break;
    case kCutoff:
        // cutoff = 2^(b/13 + 4): b = 0 gives 16 Hz, 13 gives 32 Hz, 104 gives 4096 Hz.
        s.cutoff = static_cast<float>(std::exp((static_cast<double>(b) * (1.0 / 13.0) + 4.0) * std::log(2.0)));
        applyCutoff(s);
        break;
    case kDelay:
        s.delay.setMidiFloat(panel);
        // While synced, the new free time is kept for later and does not move the delay.
        if (!s.synced)
            updateTarget(s);
        break;
    // b/128, so 127 gives 127/128, the largest feedback.
    case kFeedback: s.feedback = static_cast<float>(b) * 0.0078125f; break;
    case kMix:
        // Mix sets wet = c/127 and dry = 1 − wet: c = 127 is all wet, 0 all dry.
        s.wet.setValue(c * 0.007874016f);
        s.dry.setValue(1.0f - c * 0.007874016f);
        break;
    case kSync: sync(record, s, b); break;
    case kDry: s.dry.setMidiFloat(panel); break;
    case kWet: s.wet.setMidiFloat(panel); break;
    case kPanModulator:
        // The pan modulator's sign is inverted after limiting it to −1..1.
        s.panModulator.setValue(-limit_or_low(c, -1.0f, 1.0f));
        applyPan(s);
        break;
    case kCutoffModulator:
        s.cutoffModulator.setValue(c);
        applyCutoff(s);
        break;
    case kFeedbackModulator: s.feedbackModulator.setValue(c); break;
    case kDryModulator: s.dryModulator.setValue(c); break;
    case kWetModulator: s.wetModulator.setValue(c); break;
    case kOn:
        // Leaving bypass restarts at the free delay with the ramps at rest, and the next
        // measurement jumps.
        if (s.bypass && b != 0)
            restart(s);
        s.bypass = b == 0 ? 1 : 0;
        break;
    default: break;
    }
    return 0;
}

int getParameter(module_record* record, int id, parameter_event* out)
{
    PingPongState& s = stateOf(record);
    double value = 0.0;
    switch (id) {
    case kSteps: value = s.steps; break;
    // Inverse of the angle mapping with rounding: angle 0.5 gives 64.
    case kAngle: value = (1.0f - s.angle) * 127.0f + 0.5f; break;
    case kCutoff:
        // Inverse of the cutoff mapping: 4000 Hz gives log2 ≈ 11.97 and (11.97 − 4)·13 ≈ 103.6,
        // truncated to 103.
        value = std::trunc(std::trunc((std::log(s.cutoff) * dsp::kLog2EF - 4.0f) * 13.0f) + 0.5f);
        break;
    case kDelay: value = s.delay.getMidiValue(); break;
    // Example: feedback 0.33 gives 42.64 before module_midi_report.
    case kFeedback: value = 128.0f * s.feedback + 0.4f; break;
    // Mix reads back as the wet share of dry plus wet, on 0..127.
    case kMix: value = s.wet.value() / (s.dry.value() + s.wet.value()) * 127.0f; break;
    case kSync: value = s.synced; break;
    case kDry: value = s.dry.getMidiValue(); break;
    case kWet: value = s.wet.getMidiValue(); break;
    case kOn: value = 1 - s.bypass; break;
    // Unknown ids return 1 and leave out untouched.
    default: return 1;
    }
    module_fill_int_event(record, id, module_midi_report(value), out);
    return 0;
}

// The delay is written as samples at a fixed 44.1 kHz whatever the rate; applyText reads a value
// above 5 back as such samples.
int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    PingPongState& s = stateOf(record);
    const ParameterLine lines[] = {
        {"steps_param  ", static_cast<double>(s.steps)},
        {"delay        ", 44100.0f * s.delay.value()},
        {"feedback     ", s.feedback},
        {"cutoff       ", s.cutoff},
        {"angle        ", s.angle},
        {"dry          ", s.dry.value()},
        {"wet          ", s.wet.value()},
        {"sync         ", static_cast<double>(s.synced)},
        {"bypass       ", static_cast<double>(s.bypass)},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

enum TextIndex : int { kTextSteps = 1, kTextDelay, kTextFeedback, kTextCutoff, kTextAngle, kTextMix, kTextDry,
                       kTextWet, kTextBypass, kTextSync };

constexpr effect_parameter_name kNames[] = {
    {"steps_param", kTextSteps}, {"delay", kTextDelay}, {"feedback", kTextFeedback}, {"cutoff", kTextCutoff},
    {"angle", kTextAngle},       {"mix", kTextMix},     {"dry", kTextDry},           {"wet", kTextWet},
    {"bypass", kTextBypass},     {"sync", kTextSync},
};

// Records whether the text had bypass and sync lines, so that missing ones can be set to 0 after
// reading.
struct ReadContext {
    module_record* record;
    PingPongState* state;
    bool bypassRead = false;
    bool syncRead = false;
};

void applyText(void* context, int index, float value)
{
    auto& c = *static_cast<ReadContext*>(context);
    PingPongState& s = *c.state;
    switch (index) {
    case kTextSteps:
        s.steps = platform::saturatingCast<std::int32_t>(value);
        applySteps(c.record, s);
        break;
    case kTextDelay: {
        // Up to 5 the value is seconds; above, samples at 44.1 kHz (as the delay is written).
        const float seconds = (value / 44100.0f) * 44100.0f <= 5.0f ? value : value * 2.2675737e-5f;
        s.delay.setValue(seconds);
        updateTarget(s);
        break;
    }
    // Feedback from text is taken as is; it is clamped only when process adds the modulator.
    case kTextFeedback: s.feedback = value; break;
    case kTextCutoff:
        s.cutoff = value;
        applyCutoff(s);
        break;
    case kTextAngle:
        s.angle = value;
        applyPan(s);
        break;
    case kTextMix:
        s.wet.setValue(value);
        // dry follows as 1 − wet after the wet parameter's own handling of the value.
        s.dry.setValue(1.0f - s.wet.value());
        break;
    case kTextDry: s.dry.setValue(value); break;
    case kTextWet: s.wet.setValue(value); break;
    case kTextBypass:
        // A positive value bypasses; it is applied directly, without a restart.
        s.bypass = platform::saturatingCast<std::int32_t>(value) > 0 ? 1 : 0;
        c.bypassRead = true;
        break;
    case kTextSync:
        s.synced = platform::saturatingCast<std::int32_t>(value) > 0 ? 1 : 0;
        c.syncRead = true;
        break;
    default: break;
    }
}

int readParameters(module_record* record, std::istream& input)
{
    ReadContext context{record, &stateOf(record)};
    PingPongState& s = stateOf(record);
    // Only when the reader returns a positive count: bypass and sync missing from the text fall
    // back to 0 (running, free), and the target is refreshed. Listeners are told of every id
    // either way.
    if (effect_read_parameters(input, kNames, static_cast<int>(std::size(kNames)), applyText, &context) > 0) {
        if (!context.bypassRead)
            s.bypass = 0;
        if (!context.syncRead)
            s.synced = 0;
        updateTarget(s);
    }
    module_report_parameters(record, {kSteps, kAngle, kCutoff, kDelay, kFeedback, kMix, kDry, kWet, kSync, kOn});
    return 0;
}

void setSampleRate(module_record* record, int rate)
{
    // Only the rate changes; maximumDelay, the cutoff coefficient and the ramp lengths keep the
    // values derived from the creation rate.
    if (rate > 0)
        stateOf(record).sampleRate = static_cast<float>(rate);
}

void reset(module_record* record)
{
    // Back to the free delay with the ramps at rest.
    restart(stateOf(record));
}

void setUpModulator(DirectParameter& p, int id, const char* name, float low, float high, float value)
{
    p.value = value;
    p.id = id;
    p.min = low;
    p.max = high;
    p.name = name;
    p.changed = true;
}

bool isPowerOfTwo(std::int32_t n)
{
    // Example: 8 & 7 = 0 passes and 12 & 11 = 8 fails; 1 and 0 are refused by n ≥ 2.
    return n >= 2 && (n & (n - 1)) == 0;
}

// Three inputs (clock, left, right) and two outputs, matching the buffers that process and tick
// use.
constexpr RecordType kPingPongType{sync_ping_pong_delay::kTypeId, 3, 2,
    {.tick = tick, .process = process, .apply_parameter_event = setParameter,
     .write_parameters = writeParameters, .read_parameters = readParameters,
     .get_parameter_event = getParameter, .set_sample_rate = setSampleRate, .reset = reset}};

module_record* construct(const char* name, float sampleRate, float* left, float* right, std::int32_t length,
                         bool owns)
{
    module_record* record = record_type_make<PingPongState>(kPingPongType, name);
    // On failure, owned lines are freed here, so a caller passing owns true must not free them
    // after a null return.
    if (!record) {
        if (owns) {
            std::free(left);
            std::free(right);
        }
        return nullptr;
    }
    PingPongState& s = stateOf(record);
    s.left = left;
    s.right = right;
    s.ownsLines = owns ? 1 : 0;
    module_set_version(record, 2);

    s.sampleRate = sampleRate;
    s.length = length;
    s.written = static_cast<std::uint32_t>(length);  // the lines as handed over are the signal
    // Valid only for a power-of-two length, which both creators ensure.
    s.mask = static_cast<std::uint32_t>(length - 1);
    s.kernel.mask = s.mask;
    parameters_init({
        {s.delay, kDelay, 0.05f, 3.0f, 0.5f, "delay", UnitSeconds},
        {s.dry, kDry, 0.0f, 2.0f, 1.0f, "dry", UnitDecibel},
        {s.wet, kWet, 0.0f, 2.0f, 0.5f, "wet", UnitDecibel},
    });
    setUpModulator(s.dryModulator, kDryModulator, "dry_auto_modulator", -2.0f, 2.0f, 0.0f);
    setUpModulator(s.wetModulator, kWetModulator, "wet_auto_modulator", -2.0f, 2.0f, 0.0f);
    setUpModulator(s.panModulator, kPanModulator, "pan_auto_modulator", -1.0f, 1.0f, 0.0f);
    setUpModulator(s.cutoffModulator, kCutoffModulator, "cutoff_auto_modulator", -kUnbounded, kUnbounded, 1.0f);
    setUpModulator(s.feedbackModulator, kFeedbackModulator, "feedback_auto_modulator", -kUnbounded, kUnbounded, 0.0f);
    Parameter* const listed[] = {&s.delay, &s.dry, &s.wet, &s.dryModulator, &s.wetModulator, &s.panModulator,
                                 &s.cutoffModulator, &s.feedbackModulator};
    for (Parameter* p : listed)
        module_add_parameter(record, p, 0);

    // 40 s of samples: 1,920,000 at 48 kHz, below the 2,097,152 samples of the line chosen for
    // that rate.
    s.maximumDelay = 40.0f * sampleRate;
    // The initial free delay is 0.5 s, and the read position is set to match.
    s.kernel.current = sampleRate * 0.5f;
    s.kernel.target = s.kernel.current;
    applyReadPosition(s);
    s.cutoff = 4000.0f;
    applyCutoff(s);
    for (LinearRamp* gain : {&s.leftGain, &s.rightGain}) {
        gain->length = kPanRampLength;
        gain->jumpTo(kCentreGain);
    }
    // The mix ramps last 10 ms, which is 480 samples at 48 kHz.
    const std::int32_t mixLength = platform::saturatingCast<std::int32_t>(sampleRate * 0.01f);
    s.dryRamp.init(s.dry.value(), mixLength);
    s.wetRamp.init(s.wet.value(), mixLength);
    s.steps = 14;
    s.synced = 1;
    // Until the first measurement, samplesPerBeat is half a second of samples; applySteps then
    // aims at division 14 of that.
    s.samplesPerBeat = platform::saturatingCast<std::int32_t>(sampleRate) / 2;
    applySteps(record, s);
    return record;
}

bool readLine(const char* line, module_init_line& init)
{
    return module_read_init_line_with_rate("sync_ping_pong_delay", line, init);
}

} // namespace

// Each length is a power of two holding about 43.7 s at the top rate of its band: 1,048,576
// samples at 24 kHz, up to 8,388,608 samples at 192 kHz.
std::int32_t sync_ping_pong_delay_line_length(float sampleRate)
{
    if (sampleRate <= 24000.0f)
        return 1048576;
    if (sampleRate <= 48000.0f)
        return 2097152;
    if (sampleRate <= 96000.0f)
        return 4194304;
    return 8388608;
}

module_record* create_sync_ping_pong_delay(const char* line)
{
    module_init_line init;
    if (!readLine(line, init))
        return nullptr;
    const std::int32_t length = sync_ping_pong_delay_line_length(init.sample_rate);
    // calloc zeroes both lines, so they start silent.
    auto* left = static_cast<float*>(std::calloc(static_cast<std::size_t>(length), sizeof(float)));
    auto* right = static_cast<float*>(std::calloc(static_cast<std::size_t>(length), sizeof(float)));
    if (!left || !right) {
        std::free(left);
        std::free(right);
        engine_message_format("sync_ping_pong_delay: no memory for two delay lines of %d samples\n", length);
        return nullptr;
    }
    return construct(init.instance_name, init.sample_rate, left, right, length, true);
}

module_record* create_sync_ping_pong_delay_on_memory(const char* line, float* left, float* right, std::int32_t length)
{
    module_init_line init;
    if (!readLine(line, init))
        return nullptr;
    // Caller-supplied lines stay the caller's (owns false) and must be a power of two long.
    if (!left || !right || !isPowerOfTwo(length)) {
        engine_message_format("sync_ping_pong_delay: needs two delay lines whose length is a power of two "
                              "(given %d)\n", length);
        return nullptr;
    }
    return construct(init.instance_name, init.sample_rate, left, right, length, false);
}
