#include "modules/electric_piano/pm_vadsr.h"

#include "engine/dsp/sample_run.h"
#include "engine/dsp/segment_envelope.h"
#include "engine/dsp/voice_lanes.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_type.h"
#include "engine/record_module.h"
#include "engine/vocabulary.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"
#include "platform/text.h"
#include "platform/vector_lanes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The widest velocity swing of the peak, in octaves.
constexpr float kLargestAmpMod = 8.0f;

using ExpParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

enum Stage : std::int32_t {
    kIdle = 0,           // after a finished release; holds the value
    kAttack = 1,         // gated
    kDecay = 2,          // gated
    kSustain = 3,        // from the sustain level toward 0 over sustain_time, then holding
    kRelease = 4,        // also the state after construction and reset
    kFade = 5,           // 1 ms to 0 before a new attack
    kFreeAttack = 6,
    kFreeDecay = 7,
    kGatedRelease = 8,   // release while the gate is still on (loop 2, free-run ends)
    kReleaseAttack = 9,  // an attack played by the gate's release (loop 3), then the release
};

constexpr float kFadeTime = 0.001f;    // seconds
constexpr float kNoteFloor = 0.0001f;  // below it a new note attacks without a fade

// Each shape keeps its own segment: switching lin_exp mid-note goes on with the other's state.
using Line = dsp::LineSegment;
using Curve = dsp::CurveSegment;

struct VadsrState {
    float sampleRate = 0.0f;
    ExpParameter attack;
    ExpParameter decay;
    LinParameter sustain;
    ExpParameter release;
    LinParameter ampMod;
    LinParameter attackMod;
    ExpParameter sustainTime;
    IntParameter linExp;
    IntParameter legato;
    IntParameter freeRun;
    IntParameter loop;
    IntParameter onOff;
    std::int32_t stage = kRelease;
    std::int32_t lastStage = kRelease;
    Line line;
    Curve curve;
    float peak = 1.0f;
    float attackTime = 0.0f;      // seconds, velocity-scaled
    float legatoHold = 0.0f;
    std::int32_t silentSamples = 0;  // outlet length already cleared while off
    std::uint8_t event = 1;       // a segment started or ended in the current block
    std::uint8_t silent = 0;      // off, and the last output block was all zero
    std::uint8_t passThrough = 0;
    // The switches as read at the start of the block.
    bool curved = true;
    std::int32_t freeRunning = 0;
    std::int32_t loopMode = 0;
    bool legatoOn = false;
};

VadsrState& stateOf(module_record* record)
{
    return *module_state_as<VadsrState>(record);
}

float valueOf(const VadsrState& s)
{
    return s.curved ? s.curve.value : s.line.value;
}

// Starts a segment of the shape in use toward `target` over `seconds`. The output of this sample
// is the value before the first step.
void startSegment(VadsrState& s, float seconds, float target)
{
    s.event = 1;
    const float samples = seconds * s.sampleRate;
    if (s.curved)
        s.curve.startOvershooting(samples, target);
    else
        s.line.start(platform::saturatingCast<std::int32_t>(samples), target);
}

// One step of the segment; true on the sample where it has ended (its end transition is due).
// The curve then sits exactly on its target; the line keeps what its steps reached.
bool stepSegment(VadsrState& s)
{
    if (s.curved) {
        Curve& c = s.curve;
        if (c.remaining != 0) {
            c.advance();
            return false;
        }
        c.value = c.target;
        return true;
    }
    Line& l = s.line;
    if (l.remaining != 0) {
        l.advance();
        return false;
    }
    return true;
}

void clearShapes(VadsrState& s)
{
    s.line = Line{};
    s.curve = Curve{};
}

void readVelocity(VadsrState& s, float velocity)
{
    const float centred = velocity - 0.5f;
    // The velocity's swing of the peak is held to its 0..8 octaves: one far outside (a script may
    // send 1e10) makes the peak an infinity.
    s.peak = fast_exp2(std::clamp(s.ampMod.value(), 0.0f, kLargestAmpMod) * centred);
    s.attackTime = s.attack.value() / fast_exp2(s.attackMod.value() * centred);
}

void startAttack(VadsrState& s, std::int32_t next)
{
    startSegment(s, s.attackTime, s.peak);
    s.stage = next;
}

void startAttackWithVelocity(VadsrState& s, float velocity, std::int32_t next)
{
    readVelocity(s, velocity);
    startAttack(s, next);
}

void startDecay(VadsrState& s, std::int32_t next)
{
    startSegment(s, s.decay.value(), s.sustain.value() * s.peak);
    s.stage = next;
}

void startSustain(VadsrState& s)
{
    startSegment(s, s.sustainTime.value(), 0.0f);
    s.stage = kSustain;
}

void startRelease(VadsrState& s, std::int32_t next)
{
    startSegment(s, s.release.value(), 0.0f);
    s.stage = next;
}

// A gate in stages 4, 6, 7 and 9: from a silent or legato envelope straight into the attack,
// otherwise through the 1 ms fade.
void newNote(VadsrState& s, float velocity)
{
    readVelocity(s, velocity);
    if (s.legatoOn || valueOf(s) <= kNoteFloor) {
        startAttack(s, kAttack);
    } else {
        startSegment(s, kFadeTime, 0.0f);
        s.stage = kFade;
    }
}

// The gate as the stages see it: with legato, gaps of a few dozen samples are bridged.
float effectiveGate(VadsrState& s, float sample)
{
    if (!s.legatoOn)
        return sample;
    float g = sample + s.legatoHold;
    if (g > 1.0f) {
        s.legatoHold = 0.95f;
        g = 1.0f;
    } else {
        const float hold = 0.95f * g;
        s.legatoHold = hold < 0.1f ? 0.0f : hold;
    }
    return g;
}

// One sample of the state machine.
void runStage(VadsrState& s, float g, float velocity)
{
    const bool strictOn = g > 0.1f;  // stages 0, 1 and 2
    const bool on = g >= 0.1f;       // every other stage
    switch (s.stage) {
    case kIdle:
        if (strictOn)
            startAttackWithVelocity(s, velocity, kAttack);
        break;
    case kAttack:
        if (!strictOn) {
            if (s.freeRunning)
                s.stage = kFreeAttack;
            else if (s.loopMode == 3)
                startAttack(s, kReleaseAttack);
            else
                startRelease(s, kRelease);
        } else if (stepSegment(s)) {
            startDecay(s, kDecay);
        }
        break;
    case kDecay:
        if (!strictOn) {
            if (s.freeRunning)
                s.stage = kFreeDecay;
            else if (s.loopMode == 3)
                startAttack(s, kReleaseAttack);
            else
                startRelease(s, kRelease);
        } else if (stepSegment(s)) {
            switch (s.loopMode) {
            case 1: startAttackWithVelocity(s, velocity, kAttack); break;
            case 2: startRelease(s, kGatedRelease); break;
            case 3: startSustain(s); break;
            default:
                if (s.freeRunning)
                    startRelease(s, kGatedRelease);
                else
                    startSustain(s);
                break;
            }
        }
        break;
    case kSustain:
        if (!on) {
            if (s.loopMode == 3)
                startAttack(s, kReleaseAttack);
            else
                startRelease(s, kRelease);
        } else {
            stepSegment(s);  // at the end the value holds (at 0) in this stage
        }
        break;
    case kRelease:
        if (on) {
            newNote(s, velocity);
        } else if (stepSegment(s)) {
            if (s.loopMode == 2 && s.freeRunning) {
                startAttack(s, kFreeAttack);
            } else if (s.loopMode == 3 && s.freeRunning) {
                startAttack(s, kReleaseAttack);
            } else {
                clearShapes(s);
                s.event = 1;
                s.stage = kIdle;
            }
        }
        break;
    case kFade:
        if (stepSegment(s))
            startAttack(s, kAttack);
        break;
    case kFreeAttack:
        if (on)
            newNote(s, velocity);
        else if (stepSegment(s))
            startDecay(s, kFreeDecay);
        break;
    case kFreeDecay:
        if (on) {
            newNote(s, velocity);
        } else if (stepSegment(s)) {
            if (s.loopMode == 1 && s.freeRunning)
                startAttackWithVelocity(s, velocity, kFreeAttack);
            else
                startRelease(s, kRelease);
        }
        break;
    case kGatedRelease:
        if (!on) {
            s.stage = kRelease;
        } else if (stepSegment(s)) {
            if (s.loopMode == 2)
                startAttackWithVelocity(s, velocity, kAttack);
        }
        break;
    case kReleaseAttack:
        if (on)
            newNote(s, velocity);
        else if (stepSegment(s))
            startRelease(s, kRelease);
        break;
    default:
        break;
    }
}

// Which gate keeps a stage where it is (what runStage tests before stepping).
enum class SteadyGate { Strict, On, Off, NotStrict, Any };

// The samples from gate[0] on, up to n, over which the gate keeps the stage.
template <SteadyGate kind>
int gateRun(const float* gate, int n)
{
    switch (kind) {
    case SteadyGate::Strict: return leadingRun<SampleTest::Above>(gate, n, 0.1f);
    case SteadyGate::On: return leadingRun<SampleTest::AtLeast>(gate, n, 0.1f);
    case SteadyGate::Off: return leadingRun<SampleTest::NotAtLeast>(gate, n, 0.1f);
    case SteadyGate::NotStrict: return leadingRun<SampleTest::NotAbove>(gate, n, 0.1f);
    case SteadyGate::Any: return n;
    }
    return 0;
}

// `count` steps of the segment (count <= remaining), each output sample the value after its step:
// stepSegment's arithmetic in locals, so that the output stores cannot alias the shape.
void stepSamples(Curve& c, float* out, int count)
{
    const float aimed = c.k * c.aim;
    // Subtracting kMinus1·value is adding (-kMinus1)·value, to the bit; written so it needs no copy
    // of `aimed` per sample.
    const float keep = -c.kMinus1;
    float value = c.value;
    // Every step waits for the one before it. A value that its step gives back unchanged (a curve
    // settled on its aim, a decay to a sustain level it already has) repeats to the end, so the
    // steps are looked at 32 at a time and the rest is filled once the value stands still.
    constexpr int kLook = 32;
    int j = 0;
    while (j < count) {
        const float next = keep * value + aimed;
        if (next == value && std::memcmp(&next, &value, sizeof next) == 0) {
            std::fill(out + j, out + count, value);
            break;
        }
        const int stop = count - j < kLook ? count : j + kLook;
#pragma GCC unroll 4
        for (; j < stop; ++j) {
            value = keep * value + aimed;
            out[j] = value;
        }
    }
    c.value = value;
    c.remaining -= count;
}

void stepSamples(Line& l, float* out, int count)
{
    const float step = l.step;
    float value = l.value;
#pragma GCC unroll 4
    for (int j = 0; j < count; ++j) {
        value += step;
        out[j] = value;
    }
    l.value = value;
    l.remaining -= count;
}

// The value an ended segment holds at: the curve sits on its target, the line keeps what its steps
// reached.
void holdEnded(Curve& c)
{
    c.value = c.target;
}

void holdEnded(Line&) {}

// The samples from `i` on where the stage only steps its segment (or, idle, holds its value): the
// gate keeps the stage and the segment has steps left (in the sustain stage, also once it has
// ended and holds its target). Answers where runStage must take over again.
template <SteadyGate kind, typename Shape>
int runSteady(Shape& shape, bool stepping, bool holdsAtEnd, const float* gate, float* out, int i, int frames)
{
    const int end = i + gateRun<kind>(gate + i, frames - i);
    if (stepping) {
        const int steps = shape.remaining < end - i ? (shape.remaining > 0 ? shape.remaining : 0) : end - i;
        stepSamples(shape, out + i, steps);
        i += steps;
        if (i == end || !holdsAtEnd)
            return i;
        holdEnded(shape);
    }
    std::fill(out + i, out + end, shape.value);
    return end;
}

template <typename Shape>
int runSteadyStage(VadsrState& s, Shape& shape, const float* gate, float* out, int i, int frames)
{
    switch (s.stage) {
    case kIdle: return runSteady<SteadyGate::NotStrict>(shape, false, false, gate, out, i, frames);
    case kAttack:
    case kDecay: return runSteady<SteadyGate::Strict>(shape, true, false, gate, out, i, frames);
    case kSustain: return runSteady<SteadyGate::On>(shape, true, true, gate, out, i, frames);
    case kGatedRelease: return runSteady<SteadyGate::On>(shape, true, false, gate, out, i, frames);
    case kRelease:
    case kFreeAttack:
    case kFreeDecay:
    case kReleaseAttack: return runSteady<SteadyGate::Off>(shape, true, false, gate, out, i, frames);
    case kFade: return runSteady<SteadyGate::Any>(shape, true, false, gate, out, i, frames);
    default: return i;
    }
}

// Switched off: the gate passes through, or the outlet is cleared once per block length; the
// shapes rest at 0 and the stage stays.
void processOff(module_record* record, VadsrState& s, int frames)
{
    float* out = module_get_output_buffer(record, 1);
    if (s.passThrough) {
        const float* gate = module_get_input_buffer(record, 1);
        bool allZero = true;
        for (int i = 0; i < frames; ++i) {
            out[i] = gate[i];
            allZero = allZero && gate[i] == 0.0f;
        }
        s.silent = allZero ? 1 : 0;
        s.silentSamples = 0;
    } else {
        if (s.silentSamples < frames) {
            std::memset(out, 0, sizeof(float) * frames);
            s.silentSamples = frames;
        }
        s.silent = 1;
    }
    clearShapes(s);
    s.event = 1;
}

// The start of a block: reads the switches; switched off, runs the whole block (false).
bool beginBlock(module_record* record, VadsrState& s, int frames)
{
    s.curved = s.linExp.midiValueInt() != 0;
    s.legatoOn = s.legato.midiValueInt() != 0;
    s.freeRunning = s.freeRun.midiValueInt();
    s.loopMode = s.loop.midiValueInt();
    if (s.onOff.midiValueInt() < 1) {
        processOff(record, s, frames);
        return false;
    }
    // While on, the outlet carries the envelope: a later switch-off must clear it again, and the
    // envelope is not silent.
    s.silentSamples = 0;
    s.silent = 0;
    s.event = 0;
    if (s.loopMode == 0 && s.freeRunning == 0) {
        if (s.stage == kFreeAttack)
            s.stage = kAttack;
        else if (s.stage == kFreeDecay)
            s.stage = kDecay;
    }
    return true;
}

// The block from sample `i` on, once begun and switched on.
void runFrom(module_record* record, VadsrState& s, int i, int frames)
{
    const float* gate = module_get_input_buffer(record, 1);
    const float* velocity = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    while (i < frames) {
        // Legato reshapes the gate sample by sample: those envelopes take the general path.
        if (!s.legatoOn) {
            i = s.curved ? runSteadyStage(s, s.curve, gate, out, i, frames)
                         : runSteadyStage(s, s.line, gate, out, i, frames);
            if (i >= frames)
                break;
        }
        runStage(s, effectiveGate(s, gate[i]), velocity[i]);
        out[i] = valueOf(s);
        ++i;
    }
    s.lastStage = s.stage;
}

// Audio thread, real-time safe.
void process(module_record* record, int frames)
{
    VadsrState& s = stateOf(record);
    if (beginBlock(record, s, frames))
        runFrom(record, s, 0, frames);
}

// The group pass. A curve that only steps from the start of the block on (the gate keeps its stage
// and the segment has steps left) is the common case, and its steps wait for each other: such
// envelopes step together, one in each lane of a vector, each lane for its own count of steps with
// stepSamples' arithmetic. One whose step gives its value back unchanged holds it, as stepSamples
// does, and only fills its outlet. Everything after those steps, and every other envelope, runs
// its own process code from there. The envelopes touch nothing but their own records and outlets,
// so each gets exactly what its own process call gives.

// Which of the S samples at x fail the gate test of `kind` (all ones in a failing lane).
template <int S, SteadyGate kind>
[[gnu::always_inline]] inline void gateFails(const float* x, typename VoiceLanes<S>::I& fails)
{
    using F = typename VoiceLanes<S>::F;
    const F threshold = F{} + 0.1f;
    F v;
    std::memcpy(&v, x, sizeof v);
    if constexpr (kind == SteadyGate::Strict)
        fails = ~(v > threshold);
    else if constexpr (kind == SteadyGate::On)
        fails = ~(v >= threshold);
    else if constexpr (kind == SteadyGate::Off)
        fails = v >= threshold;
    else
        fails = v > threshold;
}

// gateRun's scan in the lanes' code: 4 S samples at a time while they all pass, then S, then one
// by one. S is at most 8: GCC 12 turns tests of 16-lane comparisons combined with each other into
// one comparison per lane, and 8 lanes keep them in vector registers.
template <int W, SteadyGate kind>
[[gnu::always_inline]] inline int lanesGateRun(const float* gate, int n)
{
    if constexpr (kind == SteadyGate::Any) {
        return n;
    } else {
        constexpr int S = W > 8 ? 8 : W;
        using I = typename VoiceLanes<S>::I;
        int i = 0;
        for (; i + 4 * S <= n; i += 4 * S) {
            I a, b, c, d;
            gateFails<S, kind>(gate + i, a);
            gateFails<S, kind>(gate + i + S, b);
            gateFails<S, kind>(gate + i + 2 * S, c);
            gateFails<S, kind>(gate + i + 3 * S, d);
            if (anyLane<S>((a | b) | (c | d)))
                break;
        }
        for (; i + S <= n; i += S) {
            I a;
            gateFails<S, kind>(gate + i, a);
            if (anyLane<S>(a))
                break;
        }
        constexpr SampleTest test = kind == SteadyGate::Strict ? SampleTest::Above
                                    : kind == SteadyGate::On   ? SampleTest::AtLeast
                                    : kind == SteadyGate::Off  ? SampleTest::NotAtLeast
                                                               : SampleTest::NotAbove;
        while (i < n && samplePasses<test>(gate[i], 0.1f))
            ++i;
        return i;
    }
}

// How many steps a begun envelope takes from sample 0 on as runSteadyStage would, on a curve;
// 0 where it must not step (idle, or no steps left).
template <int W>
[[gnu::always_inline]] inline int leadingSteps(const VadsrState& s, const float* gate, int n)
{
    const std::int32_t remaining = s.curve.remaining;
    if (remaining <= 0)
        return 0;
    const int limit = remaining < n ? remaining : n;
    switch (s.stage) {
    case kAttack:
    case kDecay: return lanesGateRun<W, SteadyGate::Strict>(gate, limit);
    case kSustain:
    case kGatedRelease: return lanesGateRun<W, SteadyGate::On>(gate, limit);
    case kRelease:
    case kFreeAttack:
    case kFreeDecay:
    case kReleaseAttack: return lanesGateRun<W, SteadyGate::Off>(gate, limit);
    case kFade: return limit;
    default: return 0;
    }
}

// out[0..count) = value, W samples a store.
template <int W>
[[gnu::always_inline]] inline void fillLanes(float* out, float value, int count)
{
    using F = typename VoiceLanes<W>::F;
    const F spread = F{} + value;
    int j = 0;
    for (; j + W <= count; j += W)
        std::memcpy(out + j, &spread, sizeof spread);
    for (; j < count; ++j)
        out[j] = value;
}

// Steps the curves of the envelopes `records[0..m)` (m <= W), envelope k for steps[k] steps, and
// writes each step's value to its outlet. A lane past its own count steps on, and its value after
// its last own step is kept aside; the outlet samples it writes past its count (up to the longest
// count) are written again by the envelope's own code.
template <int W>
[[gnu::always_inline]] inline void stepCurveLanes(module_record* const* records, const int* steps, int m)
{
    using F = typename VoiceLanes<W>::F;
    using I = typename VoiceLanes<W>::I;
    F keep{};
    F aimed{};
    F value{};
    I count{};
    float* out[W];
    int longest = 0;
    for (int k = 0; k < m; ++k) {
        const Curve& c = stateOf(records[k]).curve;
        keep[k] = -c.kMinus1;
        aimed[k] = c.k * c.aim;
        value[k] = c.value;
        count[k] = steps[k];
        out[k] = module_get_output_buffer(records[k], 1);
        longest = steps[k] > longest ? steps[k] : longest;
    }
    F held = value;
    F block[W];
    for (int first = 0; first < longest; first += W) {
        I index = I{} + first;
#pragma GCC unroll 16
        for (int r = 0; r < W; ++r) {
            value = keep * value + aimed;
            // Beside the chain of steps, which it does not lengthen.
            const I stepping = index < count;
            held = __builtin_bit_cast(F, (__builtin_bit_cast(I, value) & stepping) |
                                             (__builtin_bit_cast(I, held) & ~stepping));
            block[r] = value;
            index += 1;
        }
        transposeLanes<W>(block);
        if (longest - first >= W) {
            for (int k = 0; k < m; ++k)
                std::memcpy(out[k] + first, &block[k], sizeof block[k]);
        } else {
            for (int k = 0; k < m; ++k)
                for (int j = 0; j < longest - first; ++j)
                    out[k][first + j] = block[k][j];
        }
    }
    for (int k = 0; k < m; ++k) {
        Curve& c = stateOf(records[k]).curve;
        c.value = held[k];
        c.remaining -= steps[k];
    }
}

template <int W>
[[gnu::always_inline]] inline void groupPass(module_record* const* records, int count, int n)
{
    module_record* waiting[W];
    int steps[W];
    int filled = 0;
    for (int r = 0; r < count; ++r) {
        module_record* record = records[r];
        VadsrState& s = stateOf(record);
        if (!beginBlock(record, s, n))
            continue;
        const int leading = s.legatoOn || !s.curved ? 0 : leadingSteps<W>(s, module_get_input_buffer(record, 1), n);
        if (leading == 0) {
            runFrom(record, s, 0, n);
            continue;
        }
        Curve& c = s.curve;
        const float next = -c.kMinus1 * c.value + c.k * c.aim;
        if (next == c.value && std::memcmp(&next, &c.value, sizeof next) == 0) {
            fillLanes<W>(module_get_output_buffer(record, 1), c.value, leading);
            c.remaining -= leading;
            runFrom(record, s, leading, n);
            continue;
        }
        waiting[filled] = record;
        steps[filled] = leading;
        if (++filled == W) {
            stepCurveLanes<W>(waiting, steps, filled);
            for (int k = 0; k < filled; ++k)
                runFrom(waiting[k], stateOf(waiting[k]), steps[k], n);
            filled = 0;
        }
    }
    if (filled > 0) {
        stepCurveLanes<W>(waiting, steps, filled);
        for (int k = 0; k < filled; ++k)
            runFrom(waiting[k], stateOf(waiting[k]), steps[k], n);
    }
}

void groupPass4(module_record* const* records, int count, int n)
{
    groupPass<4>(records, count, n);
}

[[gnu::target("avx2")]] void groupPass8(module_record* const* records, int count, int n)
{
    groupPass<8>(records, count, n);
}

[[gnu::target("avx2,avx512f,avx512vl,avx512bw,avx512dq")]] void groupPass16(module_record* const* records, int count,
                                                                           int n)
{
    groupPass<16>(records, count, n);
}

// Read once when the library loads: nothing on the audio path asks the processor.
const int kWidestLanes = platform::widestFloatLanes();

// Audio thread, real-time safe.
void groupProcess(module_record** records, int count, int frames)
{
    if (kWidestLanes >= 16)
        groupPass16(records, count, frames);
    else if (kWidestLanes >= 8)
        groupPass8(records, count, frames);
    else
        groupPass4(records, count, frames);
}

// Code 12: 1 when the envelope is idle (no segment started or ended in the last block) or off and
// silent. Audio or control thread.
int canDo(module_record* record, int code)
{
    if (code != kCapabilityCanStopVoice)
        return 0;
    const VadsrState& s = stateOf(record);
    if (s.stage != kIdle)
        return s.silent;
    return s.event ? s.silent : 1;
}

// Audio thread between blocks, or control thread.
void reset(module_record* record)
{
    VadsrState& s = stateOf(record);
    s.stage = kRelease;
    s.lastStage = kRelease;
    clearShapes(s);
    s.legatoHold = 0.0f;
    s.peak = 1.0f;
    s.event = 1;
}

// A new rate is stored; running segments keep their counts, later ones use it.
constexpr RecordType kVadsrType{pm_vadsr::kTypeId, 2, 1,
    {.process = process, .can_do = canDo, .set_sample_rate = record_store_sample_rate<VadsrState>, .reset = reset,
     .group_process = groupProcess}};

} // namespace

module_record* create_pm_vadsr(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    float attack = 0.0f;
    float decay = 0.0f;
    float sustain = 0.0f;
    float release = 0.0f;
    int passThrough = 0;
    char name[64] = "";
    // The pass-through flag after the release time is optional: the catalogue's default values
    // leave it out, and the instance name then follows the release time directly.
    const char* text = line ? line : "";
    if (platform::scanC(text, "%f %d %f %f %f %f %d %63s", &rate, &block, &attack, &decay, &sustain,
                        &release, &passThrough, name) < 7) {
        passThrough = 0;
        name[0] = '\0';
        platform::scanC(text, "%f %d %f %f %f %f %63s", &rate, &block, &attack, &decay, &sustain,
                        &release, name);
    }
    module_record* record = record_type_make<VadsrState>(kVadsrType, name);
    if (!record)
        return nullptr;
    VadsrState& s = stateOf(record);
    s.sampleRate = rate;
    s.passThrough = passThrough > 0 ? 1 : 0;
    using namespace pm_vadsr;
    module_add_parameter_table(record, {
        {s.attack, kAttackId, 0.005f, 15.0f, attack, "attack", UnitSeconds},
        {s.decay, kDecayId, 0.005f, 15.0f, decay, "decay", UnitSeconds},
        {s.sustain, kSustainId, 0.0f, 1.0f, sustain, "sustain", UnitNumber},
        {s.release, kReleaseId, 0.005f, 15.0f, release, "release", UnitSeconds},
        {s.sustainTime, kSustainTimeId, 0.1f, 1000.0f, 1000.0f, "sustain_time", UnitSeconds},
        {s.ampMod, kAmpModId, 0.0f, kLargestAmpMod, 0.0f, "amp_mod", UnitMidiValue},
        {s.attackMod, kAttackModId, 0.0f, 8.0f, 0.0f, "attack_mod", UnitMidiValue},
        {s.linExp, kLinExpId, 0.0f, 1.0f, 1.0f, "lin_exp", UnitMidiValue},
        {s.legato, kLegatoId, 0.0f, 1.0f, 0.0f, "legato", UnitMidiValue},
        {s.freeRun, kFreeRunId, 0.0f, 1.0f, 0.0f, "free_run", UnitMidiValue},
        {s.loop, kLoopId, 0.0f, 3.0f, 0.0f, "loop", UnitMidiValue},
        {s.onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff},
    });
    s.attackTime = s.attack.value();
    return record;
}
