/*
 * A tempo- or clock-synced LFO whose output is gated by a per-note delay and fade-in envelope.
 * Parameter events (apply) and stored texts (read) update LfoState and run the recompute helpers;
 * fullUpdate runs all of them and installs the process routine specialised for the current wave.
 * Each sample, process handles start and gate restarts, derives the clock level from an internal
 * toggle or inlet 1, and counts rising edges. When synced, the edges pace the phase across
 * edgesPerCycle edges. Inlets 3 (amp) and 4 (rate) are sampled every 41st sample, and the wave
 * times the amp factor and envelope factor goes to outlet 1.
 */
#include "modules/electric_piano/pm_sync_lfo.h"

#include "engine/dsp/limit.h"
#include "engine/dsp/poly_sine.h"
#include "engine/engine_tables.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/text_blocks.h"
#include "engine/vocabulary.h"
#include "modules/generic/lfo.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"
#include "platform/random.h"
#include "platform/text.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

namespace {

using namespace pm_sync_lfo;

using ExpParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinearParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

// The comparisons against minimumDelay and minimumFade use ">", so a setting left at this floor
// means no delay or no fade-in.
constexpr float kShortestEnvelope = 1.0f / 16384.0f;  // 2^-14 s, the minimum of env_delay and env_fade
// Maps random15's 0..32767 onto -1..1: 0 gives -1 and 32767 gives +1.
constexpr float kRandomScale = 2.0f / 32767.0f;
// The countdown starts at 40 and is decremented before the test, so the first read is at sample 40
// of a block and then every 41 samples after it.
constexpr std::int32_t kModulationReload = 40;  // inputs sampled on every 41st sample

// installWave maps any value other than 0, 2, 3 and 4 to the triangle routine.
enum Wave : std::int32_t { kSine = 0, kTriangle = 1, kSquare = 2, kStepped = 3, kSmoothed = 4 };
enum Envelope : std::int32_t { kRunning = 0, kDelay = 1, kFade = 2 };

// Division 14, the sine.
struct LfoState : SyncLfoCore {
    LfoState() : SyncLfoCore(14, kSine) {}

    std::int32_t blockLength = 0;
    // Delay and fade-in envelope.
    std::int32_t envelope = kRunning;
    // Converts envelope seconds to samples; create and reset copy sampleRate into it.
    float envelopeRate = 44100.0f;
    // During a fade, gain climbs by gainIncrement per sample towards gainTarget while fadeLeft
    // counts down.
    float gain = 1.0f;
    float gainTarget = 1.0f;
    float gainIncrement = 0.0f;
    std::int32_t fadeLeft = 0;
    std::int32_t delayLength = 0;
    std::int32_t delayLeft = 0;
    // The fade time in force, kept so that fadeRecompute can rescale a fade that is running
    // against the old length.
    float fadeTime = kShortestEnvelope;
    float minimumDelay = kShortestEnvelope;
    float minimumFade = kShortestEnvelope;
    std::uint8_t previousGate = 0;
    // Phase and clock edges.
    std::int32_t samplesSinceEdge = 0;
    float smoothCurrent = 0.0f;
    float smoothTarget = 0.0f;
    float smoothIncrement = 0.0f;
    std::int32_t smoothLeft = 0;
    // The phase runs from startPhase to startPhase + 1 over one cycle.
    float startPhase = 0.0f;
    // Lets a gate restart fire only once per high gate; it clears when the gate falls below 0.1.
    std::int32_t restartLatch = 0;
    std::int32_t startRequest = 0;
    std::int32_t startLatch = 0;
    std::int32_t restartCopiesRequest = 0;
    // Parameters.
    ExpParameter altTempo;
    ExpParameter envDelay;
    ExpParameter envFade;
    LinearParameter phaseParameter;
    // phaseRecompute does nothing while the phase value equals this, so a random start is drawn
    // only when the value changes.
    float lastPhase = 0.0f;
    std::uint8_t resetOnGate = 0;
    Parameter_T<CubeDriver, ParameterFloatValue> rateMod;
    IntParameter rateModInv;
    LinearParameter ampMod;
    IntParameter ampModInv;
    IntParameter onOff;
    // How many outlet samples were already cleared while off; a block is cleared again only if it
    // is longer.
    std::int32_t zeroedSamples = 0;
    IntParameter once;
    // Set in once mode when a cycle completes; it stops the phase until a gate restart clears it.
    std::uint8_t cycleDone = 0;
};

LfoState& stateOf(module_record* record)
{
    return *module_state_as<LfoState>(record);
}

float bipolarRandom()
{
    return static_cast<float>(platform::random15()) * kRandomScale - 1.0f;
}

// The integer a of a panel event: kind 1 its value, kind 2 its float truncated; plain values and
// other kinds give 0.
std::int32_t eventInteger(const parameter_event* e)
{
    // The float case truncates, and saturatingCast keeps out-of-range values within int32.
    if (e->kind == kParameterEventMidiValue)
        return e->midi_value;
    if (e->kind == kParameterEventMidiFloat)
        return platform::saturatingCast<std::int32_t>(e->midi_float);
    return 0;
}

// Sets a parameter from an event: kind 7 the plain value, kinds 1 and 2 the MIDI value.
void setFromEvent(Parameter& p, const parameter_event* e)
{
    // Any other kind leaves the parameter untouched.
    if (e->kind == kParameterEventValue)
        p.setValue(e->value);
    else if (e->kind == kParameterEventMidiValue)
        p.setMidiValue(e->midi_value);
    else if (e->kind == kParameterEventMidiFloat)
        p.setMidiFloat(e->midi_float);
}

// The registered values as the model uses them, held to their ranges.
float altTempoOf(const LfoState& s) { return limit_or_low(s.altTempo.value(), 3.0f, 1000.0f); }
float envDelayOf(const LfoState& s) { return limit_or_low(s.envDelay.value(), kShortestEnvelope, 5.0f); }
float envFadeOf(const LfoState& s) { return limit_or_low(s.envFade.value(), kShortestEnvelope, 5.0f); }
float phaseOf(const LfoState& s) { return limit_or_low(s.phaseParameter.value(), 0.0f, 1.0f); }

float signedDepth(float depth, const IntParameter& invert)
{
    // Any nonzero invert setting negates the depth.
    return invert.midiValueInt() != 0 ? -depth : depth;
}

// Reports to the listener whether or not the module is listed (the link rule's changes).
void tellListener(module_record* record, int index)
{
    // The listener is optional, and without one the change is simply not reported.
    if (record->listener)
        record->listener->parameterChanged(record, index);
}

bool hasCopies(const module_record* record)
{
    return record->voice_copies != nullptr;
}

// --- Recomputes ---

void tempoRecompute(LfoState& s)
{
    // After the core recomputes the tempo, it is mirrored into altTempo so the alternative view
    // follows coarse and fine.
    sync_lfo_tempo(s);
    s.altTempo.setValue(s.tempo);
}

void altTempoRecompute(LfoState& s)
{
    const float t = altTempoOf(s);
    // Splits the tempo into whole units and tenths, e.g. 120.37 gives coarse 120 and fine 3 (3.7
    // truncated), and then tempoRecompute rebuilds the tempo from them.
    s.coarse = platform::saturatingCast<std::int32_t>(t);
    s.fine = platform::saturatingCast<std::int32_t>((t - static_cast<float>(s.coarse)) * 10.0f);
    tempoRecompute(s);
}

void slopesRecompute(LfoState& s)
{
    // The triangle's falling line passes through +1 at 0 and -1 at squareWidth, and its rising
    // line passes through -1 at squareWidth and +1 at 1; squareWidth stays within 0.05..0.95, so
    // neither slope divides by zero.
    s.riseSlope = 2.0f / (1.0f - s.squareWidth);
    s.fallSlope = -2.0f / s.squareWidth;
    s.riseOffset = -1.0f - s.squareWidth * s.riseSlope;
    s.fallOffset = 1.0f;
}

void stepsRecompute(LfoState& s)
{
    // Steps are clamped into the table. Any step of 1 or more selects the external clock on inlet
    // 1, and 0 selects the internal toggle.
    if (s.steps >= 1) {
        if (s.steps >= kSyncDivisionCount)
            s.steps = kSyncDivisionCount - 1;
        s.clockSource = 1;
    } else {
        s.steps = 0;  // the table has no entry below "Off"
        s.clockSource = 0;
    }
    // edgesPerCycle is 60 times the table entry for the step, truncated.
    s.edgesPerCycle = platform::saturatingCast<std::int32_t>(60.0f * sync_rate_table()[s.steps]);
    slopesRecompute(s);
}

void shapeRecompute(LfoState& s)
{
    const auto width = static_cast<float>(s.pulseWidth);
    // A width of 0..127 gives a break point of 0..1 and a square width of 0.05..0.95; for example,
    // 64 gives 0.504 and about 0.5035.
    s.shapePoint = width / 127.0f;
    s.squareWidth = 0.05f + 0.007086614f * width;
    slopesRecompute(s);
}

void phaseRecompute(LfoState& s)
{
    const float value = phaseOf(s);
    if (value == s.lastPhase)
        return;
    // With do_reset_on_gate off, the start is a random point in 0..value; with it on, the start is
    // the value itself.
    const float start = s.resetOnGate ? value : value * static_cast<float>(platform::random15()) / 32767.0f;
    // The running phase moves by the change in start, so the wave jumps without restarting its
    // cycle.
    s.phase += start - s.startPhase;
    s.startPhase = start;
    s.lastPhase = value;
}

std::int32_t samplesOf(float seconds, float rate)
{
    return platform::saturatingCast<std::int32_t>(seconds * rate);
}

void delayRecompute(LfoState& s)
{
    // The delay length is 0 unless env_delay exceeds the floor.
    const std::int32_t length = envDelayOf(s) > s.minimumDelay ? samplesOf(envDelayOf(s), s.envelopeRate) : 0;
    if (s.envelope == kDelay && s.delayLength > 0) {
        // A running delay keeps its remaining fraction; e.g. 500 of 1000 samples left with a new
        // length of 3000 leaves 1500.
        const float ratio = static_cast<float>(s.delayLeft) / static_cast<float>(s.delayLength);
        if (ratio > 0.0f)
            s.delayLeft = platform::saturatingCast<std::int32_t>(ratio * static_cast<float>(length));
    }
    s.delayLength = length;
}

void fadeRecompute(LfoState& s)
{
    const float time = envFadeOf(s);
    if (s.envelope == kFade) {
        // The old length comes from fadeTime, which is only overwritten below.
        const std::int32_t old = samplesOf(s.fadeTime, s.envelopeRate);
        const float r = old > 0 ? static_cast<float>(s.fadeLeft) / static_cast<float>(old) : 0.0f;
        if (r > 0.0f) {
            // The remaining fraction is kept and the step is rebuilt from the current gain; e.g.
            // half of a 1 s fade left at 44100 Hz, changed to 2 s, leaves 44100 samples of (target
            // - gain) / 44100 each.
            s.fadeLeft = platform::saturatingCast<std::int32_t>(s.envelopeRate * time * r);
            if (s.fadeLeft > 0)
                s.gainIncrement = (s.gainTarget - s.gain) / static_cast<float>(s.fadeLeft);
            else
                s.gain = s.gainTarget;
        }
    }
    s.fadeTime = time;
}

void installWave(module_record* record);

// Once always runs with do_reset_on_gate: switching once on sets it, and with do_reset_on_gate
// off once is switched off and the copies are restarted together.
void linkRule(module_record* record)
{
    LfoState& s = stateOf(record);
    // Returns after setting do_reset_on_gate, so that once stays on.
    if (s.once.midiValueInt() != 0 && !s.resetOnGate) {
        s.resetOnGate = 1;
        tellListener(record, kDoResetOnGateId);
        return;
    }
    if (!s.resetOnGate) {
        // A restart is only requested when voice copies exist; process then passes it to every
        // copy at its next block.
        if (hasCopies(record))
            s.restartCopiesRequest = 1;
        if (s.once.midiValueInt() != 0) {
            s.once.setMidiValue(0);
            tellListener(record, kOnceId);
        }
    }
}

void fullUpdate(module_record* record)
{
    LfoState& s = stateOf(record);
    // Runs every recompute, as after a read or reset; phaseRecompute acts only if the phase value
    // changed.
    delayRecompute(s);
    fadeRecompute(s);
    tempoRecompute(s);
    stepsRecompute(s);
    shapeRecompute(s);
    installWave(record);
    sync_lfo_polarity(s);
    phaseRecompute(s);
    // Repeats linkRule's effect without listener reports, since read reports every parameter
    // itself afterwards.
    if (!s.resetOnGate) {
        if (hasCopies(record))
            s.restartCopiesRequest = 1;
        if (s.once.midiValueInt() != 0)
            s.once.setMidiValue(0);
    }
}

// --- Block process ---

void startFade(LfoState& s)
{
    s.envelope = kFade;
    s.gain = 0.0f;
    s.gainTarget = 1.0f;
    // e.g. 0.5 s at 44100 Hz gives 22050 samples with a step of 1/22050; a length of 0 gives full
    // gain at once.
    s.fadeLeft = samplesOf(s.fadeTime, s.envelopeRate);
    if (s.fadeLeft > 0) {
        s.gainIncrement = 1.0f / static_cast<float>(s.fadeLeft);
    } else {
        s.gain = 1.0f;
        s.fadeLeft = 0;
    }
}

// From the running state on a rising gate: delay, else fade-in, else nothing. The factor of this
// sample: 0 when something started.
float startEnvelope(LfoState& s)
{
    // The delay takes priority, and the fade starts when the delay ends.
    if (s.delayLength > 0) {
        s.envelope = kDelay;
        s.delayLeft = s.delayLength;
        return 0.0f;
    }
    if (s.fadeTime > s.minimumFade) {
        startFade(s);
        return 0.0f;
    }
    s.envelope = kRunning;
    return 1.0f;
}

float envelopeFactor(LfoState& s, float gateIn)
{
    // The envelope gate needs more than 0.1, while the restart in process needs 0.1 or more.
    const bool gate = gateIn > 0.1f;
    const bool rising = gate && !s.previousGate;
    s.previousGate = gate ? 1 : 0;
    switch (s.envelope) {
    case kDelay:
        // A new note during the delay starts the delay again from its full length.
        if (rising) {
            s.delayLeft = s.delayLength;
            return 0.0f;
        }
        // The sample that ends the delay still gives 0, and the fade's first step follows on the
        // next sample.
        if (--s.delayLeft <= 0) {
            s.delayLeft = 0;
            if (s.fadeTime > s.minimumFade)
                startFade(s);
            else
                s.envelope = kRunning;
        }
        return 0.0f;
    case kFade:
        if (rising)
            return startEnvelope(s);
        if (s.fadeLeft > 0) {
            --s.fadeLeft;
            s.gain += s.gainIncrement;
            return s.gain;
        }
        // Once the fade has run out, the factor is 1 and the state returns to running.
        s.envelope = kRunning;
        return 1.0f;
    default: return rising ? startEnvelope(s) : 1.0f;
    }
}

// A new random target, with the smoothed random gliding to it over the coming cycle.
void drawRandom(LfoState& s)
{
    const float v = bipolarRandom();
    // The expected cycle length is the last edge spacing times the edges per cycle; e.g. 100
    // samples apart with 4 edges glides over 400 samples. A spacing of 0, as at the first edge
    // after a reset, jumps straight to the new value.
    const std::int32_t length =
        platform::saturatingCast<std::int32_t>(static_cast<double>(s.samplesSinceEdge) * s.edgesPerCycle);
    s.smoothTarget = v;
    if (length > 0) {
        s.smoothIncrement = (v - s.smoothCurrent) / static_cast<float>(length);
        s.smoothLeft = length;
    } else {
        s.smoothCurrent = v;
        s.smoothLeft = 0;
    }
    s.randomValue = v;
}

void wrapPhase(LfoState& s)
{
    // Only a phase of 1 or more is wrapped, keeping its fraction.
    if (s.phase >= 1.0f)
        s.phase -= std::floor(s.phase);
}

void risingEdge(LfoState& s, bool synced)
{
    // edgeCount runs 1..edgesPerCycle, and the edge after the last begins a new cycle with before
    // set to 0.
    std::int32_t before = s.edgeCount;
    if (s.edgeCount < s.edgesPerCycle) {
        ++s.edgeCount;
    } else {
        s.edgeCount = 1;
        before = 0;
        // Outside once mode the phase restarts at startPhase (synced) or wraps (free); in once
        // mode only cycleDone is set, and the phase stays where it is.
        if (s.once.midiValueInt() == 0) {
            if (synced)
                s.phase = s.startPhase;
            else
                wrapPhase(s);
        } else {
            s.cycleDone = 1;
        }
        drawRandom(s);
    }
    if (synced) {
        // The remaining phase is spread over the remaining edges at the last spacing; e.g. 4
        // edges, the second edge at startPhase + 0.25, spacing 100: 0.75 / 300 = 0.0025 per
        // sample. A spacing of 0 halts the phase until the next edge.
        const double edgesLeft = static_cast<double>(s.edgesPerCycle) - before;
        const double spacing = static_cast<double>(s.samplesSinceEdge);
        s.increment = spacing > 0.0 ? static_cast<float>((s.startPhase + 1.0f - s.phase) / (edgesLeft * spacing)) : 0.0f;
    } else {
        wrapPhase(s);
    }
    // A phase already past the cycle's end would give a negative step, so the phase is held at the
    // end instead.
    if (s.increment < 0.0f) {
        s.phase = s.startPhase + 1.0f;
        s.increment = 0.0f;
    }
    s.samplesSinceEdge = 0;
    // The latch stops the same high clock from firing again until the clock falls below 0.1.
    s.edgeLatch = 1;
}

// The wave at the phase; a phase past the cycle's end reads as the cycle's start.
template <Wave W>
float waveValue(LfoState& s)
{
    const float end = s.startPhase + 1.0f;
    const float p = s.phase < end ? s.phase : end;
    if constexpr (W == kSine) {
        // Only the fraction of the phase reaches poly_sine, and the result takes s.sign.
        return s.sign * poly_sine(p - std::floor(p));
    } else if constexpr (W == kTriangle || W == kSquare) {
        // A start phase of up to 1 lets p reach 2, so it is folded back into 0..1.
        const float q = p < 1.0f ? p : p - 1.0f;
        if constexpr (W == kSquare)
            return q <= s.shapePoint ? 1.0f : -1.0f;
        return q < s.shapePoint ? s.fallSlope * q + s.fallOffset : s.riseSlope * q + s.riseOffset;
    } else if constexpr (W == kStepped) {
        return s.randomValue;
    } else {
        // Each call advances the glide by one step, and process calls it once per sample.
        const float value = s.smoothCurrent;
        if (s.smoothLeft > 0) {
            s.smoothCurrent += s.smoothIncrement;
            --s.smoothLeft;
        }
        return value;
    }
}

// Audio thread, real-time safe.
template <Wave W>
void process(module_record* record, int frames)
{
    LfoState& s = stateOf(record);
    float* out = module_get_output_buffer(record, 1);
    // The request is consumed here and set on this record and on every other copy, so all of them
    // restart at their first sample.
    if (s.restartCopiesRequest) {
        s.restartCopiesRequest = 0;
        s.startRequest = 1;
        for (module_list_node* node = record->voice_copies; node; node = node->next)
            if (node->module && node->module != record)
                stateOf(node->module).startRequest = 1;
    }
    if (s.onOff.midiValueInt() == 0) {
        // While off, the outlet is cleared only when this block is longer than what was already
        // cleared.
        if (s.zeroedSamples < frames) {
            std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(frames));
            s.zeroedSamples = frames;
        }
        return;
    }
    s.zeroedSamples = 0;
    s.blockLength = frames;
    const float* clock = module_get_input_buffer(record, 1);
    const float* gate = module_get_input_buffer(record, 2);
    const float* amp = module_get_input_buffer(record, 3);
    const float* rate = module_get_input_buffer(record, 4);
    // Synced means steps is not 0; the rate inlet is then ignored and the increment comes from the
    // clock edges.
    const bool synced = s.steps != 0;
    const float qr = signedDepth(limit_or_low(s.rateMod.value(), 0.0f, 8.0f), s.rateModInv);
    const float qa = signedDepth(limit_or_low(s.ampMod.value(), 0.0f, 2.0f), s.ampModInv);
    float lastRate = rate[0];
    float lastAmp = amp[0];
    float rateFactor = synced ? 1.0f : fast_exp2(qr * lastRate);
    // Each factor is 2^(depth * input); e.g. an amp depth of 1 with an input of -1 halves the
    // output.
    float ampFactor = fast_exp2(qa * lastAmp);
    // Tempo in cycles per minute becomes cycles per sample; e.g. 120 at 44100 Hz gives about
    // 4.54e-5.
    if (!synced)
        s.increment = s.tempo / (60.0f * s.sampleRate);
    std::int32_t countdown = kModulationReload;
    for (int i = 0; i < frames; ++i) {
        // a. Start and restart.
        if (s.startRequest) {
            s.startRequest = 0;
            s.edgeCount = 0;
            s.phase = s.startPhase;
        } else if (s.resetOnGate && !s.restartLatch && gate[i] >= 0.1f) {
            // A gate restart also draws a new random value and clears cycleDone, so once mode runs
            // one more cycle.
            drawRandom(s);
            s.phase = s.startPhase;
            s.edgeCount = 0;
            s.cycleDone = 0;
            s.restartLatch = 1;
        }
        if (!(gate[i] >= 0.1f))
            s.restartLatch = 0;
        // b. Clock.
        if (s.clockSource == 0) {
            s.toggleAccumulator += 1.0f;
            // The internal clock flips level every samplesPerToggle samples, and the falling flip
            // clears the edge latch.
            if (s.toggleAccumulator > s.samplesPerToggle) {
                s.toggleAccumulator -= s.samplesPerToggle;
                if (s.clockLevel > 0.5f) {
                    s.clockLevel = 0.0f;
                    s.edgeLatch = 0;
                } else {
                    s.clockLevel = 1.0f;
                }
            }
        } else if (s.clockSource == 1) {
            s.clockLevel = clock[i];
        }
        // c. Edge.
        if (s.clockLevel < 0.1f && s.edgeLatch)
            s.edgeLatch = 0;
        if (s.clockLevel >= 0.1f && !s.edgeLatch)
            risingEdge(s, synced);
        // Counted after the edge, so that an edge sees the spacing from the previous one (and 0
        // for the first after a reset).
        if (s.samplesSinceEdge < std::numeric_limits<std::int32_t>::max())
            ++s.samplesSinceEdge;
        // d. Modulation inputs, every 41st sample.
        if (--countdown < 0) {
            countdown = kModulationReload;
            // fast_exp2 runs only when an input has changed and its depth is nonzero.
            if (!synced && qr != 0.0f && rate[i] != lastRate) {
                lastRate = rate[i];
                rateFactor = fast_exp2(qr * lastRate);
            }
            if (qa != 0.0f && amp[i] != lastAmp) {
                lastAmp = amp[i];
                ampFactor = fast_exp2(qa * lastAmp);
            }
        }
        // e.-g. Wave, envelope, outlet.
        const float w = waveValue<W>(s);
        // The envelope is advanced on every sample that the module runs, including while its
        // factor is 1.
        out[i] = w * ampFactor * envelopeFactor(s, gate[i]);
        // h. Phase.
        if (s.phase < s.startPhase + 1.0f && !(s.once.midiValueInt() != 0 && s.cycleDone))
            s.phase += s.increment * rateFactor;
    }
}

void installWave(module_record* record)
{
    switch (stateOf(record).wave) {
    case kSine: record->process = process<kSine>; break;
    case kSquare: record->process = process<kSquare>; break;
    case kStepped: record->process = process<kStepped>; break;
    case kSmoothed: record->process = process<kSmoothed>; break;
    default: record->process = process<kTriangle>; break;
    }
}

// --- Parameters ---

// The place of a panel id among the seven integer settings (generic/lfo.h); -1 for any other id.
int integerSetting(int id)
{
    // The seven ids from kClockSourceId to kPulseWidthId are contiguous, giving indices 0..6.
    return id >= kClockSourceId && id <= kPulseWidthId ? id - kClockSourceId : -1;
}

// Audio or control thread. Answers 0.
int apply(module_record* record, parameter_event* e)
{
    LfoState& s = stateOf(record);
    const std::int32_t a = eventInteger(e);
    // The integer is stored before the switch, so the recompute below sees the new value.
    if (const int k = integerSetting(e->parameter_id); k >= 0)
        sync_lfo_set_panel_integer(s, k, a);
    switch (e->parameter_id) {
    case kTempoCoarseId:
    case kTempoFineId: tempoRecompute(s); break;
    case kStepsId: stepsRecompute(s); break;
    case kWaveTypeId: installWave(record); break;
    case kWavePolarityId: sync_lfo_polarity(s); break;
    case kPulseWidthId: shapeRecompute(s); break;
    case kStartId:
        // A start value of 1 fires once, and a 0 must come in between before it can fire again.
        if (a == 1 && !s.startLatch) {
            s.startRequest = 1;
            s.startLatch = 1;
        } else if (a == 0) {
            s.startLatch = 0;
        }
        break;
    case kDoResetOnGateId:
        s.resetOnGate = a > 0 ? 1 : 0;
        linkRule(record);
        break;
    case kAltTempoId:
        setFromEvent(s.altTempo, e);
        altTempoRecompute(s);
        break;
    case kPhaseId:
        setFromEvent(s.phaseParameter, e);
        phaseRecompute(s);
        break;
    case kEnvDelayId:
        setFromEvent(s.envDelay, e);
        delayRecompute(s);
        break;
    case kEnvFadeId:
        setFromEvent(s.envFade, e);
        fadeRecompute(s);
        break;
    case kOnceId:
        s.once.setMidiValue(a > 0 ? 1 : 0);
        linkRule(record);
        break;
    // The depths take the event's integer as a MIDI value, and they are read in process only at
    // the next block.
    case kRateModId: s.rateMod.setMidiValue(a); break;
    case kRateModInvId: s.rateModInv.setMidiValue(a); break;
    case kAmpModId: s.ampMod.setMidiValue(a); break;
    case kAmpModInvId: s.ampModInv.setMidiValue(a); break;
    case kOnOffId: s.onOff.setMidiValue(a); break;
    default: break;
    }
    return 0;
}

Parameter* objectOf(LfoState& s, int index)
{
    switch (index) {
    case kAltTempoId: return &s.altTempo;
    case kPhaseId: return &s.phaseParameter;
    case kEnvDelayId: return &s.envDelay;
    case kEnvFadeId: return &s.envFade;
    case kOnceId: return &s.once;
    case kRateModId: return &s.rateMod;
    case kRateModInvId: return &s.rateModInv;
    case kAmpModId: return &s.ampMod;
    case kAmpModInvId: return &s.ampModInv;
    case kOnOffId: return &s.onOff;
    default: return nullptr;
    }
}

// Audio or control thread.
int get(module_record* record, int index, parameter_event* out)
{
    LfoState& s = stateOf(record);
    std::int32_t value = 0;
    // Integer settings come from the core; list parameters are read from their MIDI float,
    // truncated.
    if (const int k = integerSetting(index); k >= 0)
        value = sync_lfo_panel_integer(s, k);
    else if (index == kDoResetOnGateId)
        value = s.resetOnGate;
    else if (const Parameter* p = objectOf(s, index))
        value = platform::saturatingCast<std::int32_t>(p->getMidiFloat());
    else {
        // An unknown index gets an event of 0 and the answer 1.
        module_fill_int_event(record, index, 0, out);
        return 1;
    }
    module_fill_int_event(record, index, value, out);
    return 0;
}

void writeText(std::ostream& output, const char* prefix, const Parameter& p)
{
    output << (prefix ? prefix : "") << p.getName() << "   " << p.getValueText() << '\n';
}

// Control thread.
int write(module_record* record, std::ostream& output, const char* prefix)
{
    LfoState& s = stateOf(record);
    // The integer settings are written first and then the text parameters; do_reset_on_gate has
    // its own line because it is not a Parameter.
    sync_lfo_write_integers(output, prefix, s);
    for (const Parameter* p : {static_cast<const Parameter*>(&s.phaseParameter), static_cast<const Parameter*>(&s.envDelay),
                               static_cast<const Parameter*>(&s.envFade)})
        writeText(output, prefix, *p);
    module_write_parameter_line(output, prefix, "do_reset_on_gate     ", s.resetOnGate);
    for (const Parameter* p : {static_cast<const Parameter*>(&s.onOff), static_cast<const Parameter*>(&s.once),
                               static_cast<const Parameter*>(&s.rateMod), static_cast<const Parameter*>(&s.rateModInv),
                               static_cast<const Parameter*>(&s.ampMod), static_cast<const Parameter*>(&s.ampModInv)})
        writeText(output, prefix, *p);
    return 0;
}

// Control thread. The modulation depths are written but not read back.
int read(module_record* record, std::istream& input)
{
    LfoState& s = stateOf(record);
    Parameter* const texts[] = {&s.phaseParameter, &s.envDelay, &s.envFade, &s.onOff, &s.once};
    ParameterWord name;
    ParameterWord value;
    // Every pair is offered both to the integer reader and to each text parameter, and a pair
    // whose name matches neither is ignored.
    while (read_parameter_pair(input, name, value)) {
        sync_lfo_read_integer(s, name.text, value.text);
        for (Parameter* p : texts)
            if (std::strcmp(name.text, p->getName()) == 0)
                p->setValueFromText(value.text);
        if (std::strcmp(name.text, "do_reset_on_gate") == 0)
            s.resetOnGate = platform::parseDouble(value.text) > 0.0 ? 1 : 0;
    }
    // The recompute runs once after all pairs, and then all 18 settings are reported.
    fullUpdate(record);
    static constexpr int kReported[] = {kOnOffId,      kClockSourceId,  kAltTempoId,      kTempoCoarseId, kTempoFineId,
                                        kStepsId,      kWaveTypeId,     kWavePolarityId,  kPulseWidthId,  kPhaseId,
                                        kEnvDelayId,   kEnvFadeId,      kDoResetOnGateId, kOnceId,        kRateModId,
                                        kRateModInvId, kAmpModId,       kAmpModInvId};
    module_report_parameters(record, kReported);
    return 0;
}

// A rate that is not above 0 is ignored: the clock divides by it.
void setSampleRate(module_record* record, int rate)
{
    sync_lfo_sample_rate(stateOf(record), rate);
}

// Audio thread between blocks, or control thread.
void reset(module_record* record)
{
    LfoState& s = stateOf(record);
    // The delay length set here is replaced by delayRecompute in fullUpdate: at the floor, 2^-14 s
    // at 44100 Hz gives 2 samples here, but 0 there.
    s.envelopeRate = s.sampleRate;
    s.envelope = kRunning;
    s.gain = 1.0f;
    s.gainTarget = 1.0f;
    s.delayLeft = 0;
    s.fadeLeft = 0;
    s.previousGate = 0;
    s.samplesSinceEdge = 0;
    s.edgeCount = 0;
    s.toggleAccumulator = 0.0f;
    s.clockLevel = 0.0f;
    s.restartLatch = 0;
    s.delayLength = samplesOf(envDelayOf(s), s.sampleRate);
    s.minimumDelay = kShortestEnvelope;
    s.minimumFade = kShortestEnvelope;
    // A glide in progress jumps straight to its target.
    s.smoothCurrent = s.smoothTarget;
    s.smoothLeft = 0;
    fullUpdate(record);
}

// The record starts with no process routine: fullUpdate installs the one of the wave.
constexpr RecordType kSyncLfoType{pm_sync_lfo::kTypeId, 4, 1,
    {.apply_parameter_event = apply, .write_parameters = write, .read_parameters = read,
     .get_parameter_event = get, .set_sample_rate = setSampleRate, .reset = reset}};

} // namespace

module_record* create_pm_sync_lfo(const char* line)
{
    LfoState* made = nullptr;
    module_record* record = record_type_new(kSyncLfoType, line, made);
    if (!record)
        return nullptr;
    LfoState& s = *made;
    // fadeTime starts at the floor so the first fadeRecompute does not rescale anything.
    s.envelopeRate = s.sampleRate;
    s.fadeTime = kShortestEnvelope;
    // The modulation depths are set by events alone and kept out of the parameter list.
    parameters_init({
        {s.rateMod, kRateModId, 0.0f, 8.0f, 0.0f, "rate_mod", UnitMidiValue},
        {s.rateModInv, kRateModInvId, 0.0f, 1.0f, 0.0f, "rate_mod_inv", UnitMidiValue},
        {s.ampMod, kAmpModId, 0.0f, 2.0f, 0.0f, "amp_mod", UnitMidiValue},
        {s.ampModInv, kAmpModInvId, 0.0f, 1.0f, 0.0f, "amp_mod_inv", UnitMidiValue},
    });
    module_add_parameter_table(record, {
        {s.altTempo, kAltTempoId, 3.0f, 1000.0f, 120.0f, "alt_tempo", UnitBpmAsHertz},
        {s.envDelay, kEnvDelayId, kShortestEnvelope, 5.0f, kShortestEnvelope, "env_delay", UnitSecondsOff},
        {s.envFade, kEnvFadeId, kShortestEnvelope, 5.0f, kShortestEnvelope, "env_fade", UnitSecondsOff},
        {s.phaseParameter, kPhaseId, 0.0f, 1.0f, 0.0f, "phase", UnitMidiValue},
        {s.onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff},
        {s.once, kOnceId, 0.0f, 1.0f, 0.0f, "once", UnitMidiValue},
    });
    // Installs the process routine of the initial wave and derives every value from the defaults.
    fullUpdate(record);
    return record;
}
