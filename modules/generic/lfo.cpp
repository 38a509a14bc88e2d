/*
 * Two low-frequency oscillators that share the wave numbering and the text helpers for the sync
 * LFO's seven panel integers. lfo has one outlet and a phase that advances by an increment each
 * sample, either free-running (frequency over sample rate) or, with sync on and a transport-bound
 * port, set once per block from the port's tempo and beat position. sync_lfo reads a clock and a
 * reset inlet, counts rising clock edges and re-times its phase at each edge so that a cycle ends
 * on the last of edgesPerCycle edges; it also passes on its clock and a one-sample reset pulse.
 * For both, the wave picks a templated tick and process pair that record_type_install puts on the
 * record, so each wave change must reinstall it. Derived values (increment, recompute) must be set
 * after creation and after every stored change.
 */
#include "modules/generic/lfo.h"

#include "engine/dsp/limit.h"
#include "engine/dsp/poly_sine.h"
#include "engine/engine_tables.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/sync_port.h"
#include "engine/text_blocks.h"
#include "platform/convert.h"
#include "platform/random.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <istream>

namespace {

// For r from 0 to 32767 the product spans 0..2, so randomSample's 1 − r·scale lands in 1..−1 and
// syncRandom's r·scale − 1 in −1..1.
constexpr float kRandomScale = 0.00006103702f;  // 2 / 32767
constexpr float kLowestRate = 0.15f;            // Hz, panel value 0
// The free rate is 0.15·exp(0.03819241·v) Hz for a panel value v: v = 0 gives 0.15 Hz, v = 64
// about 1.73 Hz, v = 127 about 19.2 Hz.
constexpr float kRateCurve = 0.03819241f;

// The wave numbers index kLfoWaves and kSyncWaves.
enum Wave : std::int32_t { kTriangle = 0, kSquare = 1, kSineShape = 2, kRandom = 3 };

// The wave selection of both modules: 1, 2 and 3 as they are, every other value the triangle.
std::int32_t waveOf(std::int32_t v)
{
    // Keeping the result in 0..3 keeps it inside the four-entry callback tables.
    return v == kSquare || v == kSineShape || v == kRandom ? v : kTriangle;
}

// The integer of a panel event: a kind 1 value, or the truncated kind 2 float (NaN gives 0).
bool eventInteger(const parameter_event* event, std::int32_t& a)
{
    // Any other event kind returns false, and the callers then ignore the event.
    if (event->kind == kParameterEventMidiValue) {
        a = event->midi_value;
        return true;
    }
    if (event->kind == kParameterEventMidiFloat) {
        a = platform::saturatingCast<std::int32_t>(event->midi_float);
        return true;
    }
    return false;
}

// Tells the listener whether or not the module is listed (lamps, the refused sync switch).
void tellListener(module_record* record, int id)
{
    if (record->listener)
        record->listener->parameterChanged(record, id);
}

// Indicators 3 and 4 are the two cycle lamps; 1 lights a lamp, 0 darkens it.
void lampsTo(module_record* record, int first, int second)
{
    if (!record->listener)
        return;
    record->listener->parameterIntChanged(record, 3, first);
    record->listener->parameterIntChanged(record, 4, second);
}

// ======================================================================= lfo

struct LfoState {
    float sampleRate = 44100.0f;
    float frequency = 1.0f;  // Hz
    float increment = 0.0f;  // cycles per sample
    float phase = 0.0f;
    // Counted down once per sample; reloaded to 2500, so lampStep checks the lamps every 2501st
    // sample.
    std::int32_t lampCountdown = 2500;
    std::int32_t wave = kSineShape;
    float value = 1.0f;      // triangle: running value; square and random: held value
    std::int32_t lamp = 0;   // 0 first lamp lit, 1 second
    CSyncInputPort* syncPort = nullptr;
    std::uint8_t syncOn = 0;
    float cycleLength = 1.0f;  // beats, while synced
    // Starts at 1 so that the first synced block computes an increment from the port.
    std::uint8_t resyncNeeded = 1;
    std::uint8_t seenRunning = 0;
    // The port's tempo and running state as last seen, to tell whether syncUpdate has anything to
    // do.
    float seenTempo = 120.0f;
    double seenPosition = 0.0;
};

LfoState& lfoOf(module_record* record)
{
    return *module_state_as<LfoState>(record);
}

void freeIncrement(LfoState& s)
{
    // For example 1 Hz at 44100 Hz gives about 2.27e-5 cycles per sample; this replaces any synced
    // increment.
    s.increment = s.frequency / s.sampleRate;
}

// One sample of each wave, phase advanced first.
float triangleSample(LfoState& s)
{
    s.phase += s.increment;
    // From 1 at phase 0 the value falls 4·increment a sample, so half a cycle brings it down by 2
    // to −1, and the second half brings it back up.
    if (s.phase < 0.5f)
        s.value -= 4.0f * s.increment;
    else if (s.phase < 1.0f)
        s.value += 4.0f * s.increment;
    else {
        // Snapping to 1 at the wrap stops rounding errors from adding up over cycles; the phase
        // keeps its fractional remainder.
        s.value = 1.0f;
        s.phase -= 1.0f;
    }
    return s.value;
}

float squareSample(LfoState& s)
{
    s.phase += s.increment;
    if (s.phase < 0.5f)
        s.value = 1.0f;
    else if (s.phase < 1.0f)
        s.value = -1.0f;
    else {
        s.value = 1.0f;
        s.phase -= 1.0f;
    }
    return s.value;
}

float sineShapeSample(LfoState& s)
{
    s.phase += s.increment;
    // The wrap test is strict, so a phase of exactly 1.0 is passed on once before it wraps.
    if (s.phase > 1.0f)
        s.phase -= 1.0f;
    return cubic_sine(s.phase);
}

float randomSample(LfoState& s)
{
    s.phase += s.increment;
    // A new random value is drawn only when the phase wraps, so the outlet holds one value for
    // each whole cycle.
    if (s.phase > 1.0f) {
        s.phase -= 1.0f;
        s.value = 1.0f - static_cast<float>(platform::random15()) * kRandomScale;
    }
    return s.value;
}

// The lamp check of every 2501st sample: lamp 3 for the first half of the cycle, 4 for the second.
void lampStep(module_record* record, LfoState& s)
{
    // Only a change of half-cycle sends lamps, so the listener hears two reports a cycle at most.
    if (--s.lampCountdown >= 0)
        return;
    s.lampCountdown = 2500;
    if (s.phase < 0.5f && s.lamp == 1) {
        s.lamp = 0;
        lampsTo(record, 1, 0);
    } else if (s.phase >= 0.5f && s.lamp == 0) {
        s.lamp = 1;
        lampsTo(record, 0, 1);
    }
}

// The tempo-sync update at the start of a block: a new increment when the tempo changed, the
// transport started or a resync is pending; the phase follows the beat position at the start.
void syncUpdate(LfoState& s)
{
    const SyncTimingState& port = s.syncPort->current;
    const bool running = port.playing != 0;
    // Nothing to do while the transport is stopped, was stopped, the tempo is unchanged and no
    // resync is pending; while it runs, the increment is recomputed every block.
    if (!s.resyncNeeded && !s.seenRunning && !running && port.tempo == s.seenTempo)
        return;
    // On a transport start the phase is aligned to the beat position: position 5.5 beats with a
    // 4-beat cycle gives 1.5 beats, phase 0.375, and a triangle value of 1 − 4·0.375 = −0.5.
    if (running && !s.seenRunning) {
        double beats = std::fmod(port.position, static_cast<double>(s.cycleLength));
        // fmod keeps the sign of a negative position, so one cycle is added to bring it into
        // range.
        if (beats < 0.0)
            beats += s.cycleLength;
        s.phase = static_cast<float>(beats / s.cycleLength);
        // Catches NaN (a zero cycle length) and a quotient that rounds up to 1.0.
        if (!(s.phase >= 0.0f && s.phase < 1.0f))
            s.phase = 0.0f;
        if (s.wave == kTriangle)
            s.value = s.phase < 0.5f ? 1.0f - 4.0f * s.phase : 4.0f * s.phase - 3.0f;
        else if (s.wave == kSquare)
            s.value = s.phase < 0.5f ? 1.0f : -1.0f;
    }
    // At 44100 Hz and 120 BPM a beat is 22050 samples; with a 4-beat cycle the increment is
    // 1/88200.
    const float samplesPerBeat = s.sampleRate / port.tempo * 60.0f;
    // A tempo that is not above 0 stops the phase instead of running it backwards.
    s.increment = port.tempo > 0.0f ? 1.0f / (samplesPerBeat * s.cycleLength) : 0.0f;
    s.resyncNeeded = 0;
    s.seenRunning = running ? 1 : 0;
    s.seenTempo = port.tempo;
    s.seenPosition = port.position;
}

// Each wave has its own instantiation, so the per-sample loop does not test the wave;
// selectLfoWave swaps instantiations.
template <float (*Sample)(LfoState&)>
void lfoProcess(module_record* record, int frames)
{
    LfoState& s = lfoOf(record);
    // Sync is updated once per block; lfoTick never calls syncUpdate, so the tick path keeps the
    // last increment.
    if (s.syncOn && s.syncPort)
        syncUpdate(s);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        out[i] = Sample(s);
        lampStep(record, s);
    }
}

template <float (*Sample)(LfoState&)>
void lfoTick(module_record* record)
{
    LfoState& s = lfoOf(record);
    module_get_output_buffer(record, 1)[0] = Sample(s);
    lampStep(record, s);
}

// The processing of each wave, by wave number.
constexpr RecordCallbacks kLfoWaves[] = {
    {.tick = lfoTick<triangleSample>, .process = lfoProcess<triangleSample>},
    {.tick = lfoTick<squareSample>, .process = lfoProcess<squareSample>},
    {.tick = lfoTick<sineShapeSample>, .process = lfoProcess<sineShapeSample>},
    {.tick = lfoTick<randomSample>, .process = lfoProcess<randomSample>},
};

void selectLfoWave(module_record* record, std::int32_t wave)
{
    LfoState& s = lfoOf(record);
    // Only the callbacks change; phase and value carry over into the new wave.
    s.wave = waveOf(wave);
    record_type_install(record, kLfoWaves[s.wave]);
}

bool transportBound(const LfoState& s)
{
    return s.syncPort && s.syncPort->followsTransport();
}

// Switches sync on (only with a transport-bound port) or off; false when on was refused.
bool setSync(LfoState& s, bool on)
{
    // Sync is refused when the port is absent or does not follow the transport.
    if (on && transportBound(s)) {
        s.syncOn = 1;
        s.resyncNeeded = 1;
        return true;
    }
    s.syncOn = 0;
    freeIncrement(s);
    // True when asked for off, false when asked for on and refused; either way the free increment
    // is back.
    return !on;
}

float highestRate()
{
    return kLowestRate * std::exp(kRateCurve * 127.0f);
}

// Audio or control thread.
int lfoApply(module_record* record, parameter_event* event)
{
    LfoState& s = lfoOf(record);
    float v = 0.0f;
    if (!parameter_event_midi(event, v))
        return 0;
    // The panel value is held to 0..127 before it picks a division or a frequency; a is its
    // truncated integer.
    v = limit_or_low(v, 0.0f, 127.0f);
    const auto a = static_cast<std::int32_t>(v);
    switch (event->parameter_id) {
    case lfo::kFrequencyId:
        if (s.syncOn) {
            // With sync on the knob is read reversed (127 − v) before a division is chosen; the
            // resync makes the next block take the new cycle length.
            s.cycleLength = sync_period_table()[midiToSyncDivisionIndex(127.0f - v)];
            s.resyncNeeded = 1;
            module_report_parameter(record, lfo::kSyncDivisionReadoutId);
        } else {
            s.frequency = kLowestRate * std::exp(kRateCurve * v);
            freeIncrement(s);
            module_report_parameter(record, lfo::kFrequencyReadoutId);
        }
        break;
    case lfo::kWaveTypeId: selectLfoWave(record, a); break;
    case lfo::kSyncOnOffId: {
        // A refused switch is reported back so the panel shows sync off again.
        if (!setSync(s, a >= 1))
            tellListener(record, lfo::kSyncOnOffId);
        // The frequency knob means a division with sync on and a rate with sync off, so its
        // readouts are sent again.
        static constexpr int kFollowing[] = {lfo::kFrequencyId, lfo::kFrequencyReadoutId, lfo::kSyncDivisionReadoutId};
        module_report_parameters(record, kFollowing);
        break;
    }
    default: break;
    }
    return 0;
}

// Audio or control thread.
int lfoGet(module_record* record, int index, parameter_event* out)
{
    const LfoState& s = lfoOf(record);
    std::int32_t value = 0;
    switch (index) {
    case lfo::kFrequencyId:
        // The inverse of the apply mappings: log(f/0.15)/0.03819241, so 1.73 Hz reads 64; with
        // sync on, 127 minus the panel value of the nearest division.
        value = s.syncOn ? 127 - platform::saturatingCast<std::int32_t>(
                                     syncDivisionIndexToMidi(nearestSyncDivision(s.cycleLength)))
                         : platform::saturatingCast<std::int32_t>(std::log(6.6666665f * s.frequency) * 26.18321f);
        break;
    case lfo::kWaveTypeId: value = s.wave; break;
    // Fifteen times the rate, truncated: 1.73 Hz reads 25.
    case lfo::kFrequencyReadoutId: value = platform::saturatingCast<std::int32_t>(15.0f * s.frequency); break;
    case lfo::kSyncOnOffId: value = s.syncOn; break;
    case lfo::kSyncDivisionReadoutId: value = nearestSyncDivision(s.cycleLength); break;
    // An unknown index fills 0 and returns 1.
    default: module_fill_int_event(record, index, 0, out); return 1;
    }
    module_fill_int_event(record, index, value, out);
    return 0;
}

// Control thread.
int lfoWrite(module_record* record, std::ostream& output, const char* prefix)
{
    const LfoState& s = lfoOf(record);
    // The frequency is written in Hz and the cycle length in beats, not as panel values.
    const ParameterLine lines[] = {{" frequency   ", s.frequency},
                                   {" wave_type   ", static_cast<double>(s.wave)},
                                   {" sync_on_off ", static_cast<double>(s.syncOn)},
                                   {" sync_value  ", s.cycleLength}};
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

// Control thread. Values are held to what the panel can set.
int lfoRead(module_record* record, std::istream& input)
{
    LfoState& s = lfoOf(record);
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value)) {
        const double number = platform::parseDouble(value.text);
        if (std::strcmp(name.text, "srate") == 0) {
            // The check is made in float, so a double that overflows float to infinity is refused.
            if (number > 0.0 && std::isfinite(static_cast<float>(number)))
                s.sampleRate = static_cast<float>(number);
        } else if (std::strcmp(name.text, "frequency") == 0) {
            // Held to the panel's range, 0.15 Hz to about 19.2 Hz.
            s.frequency = limit_or_low(static_cast<float>(number), kLowestRate, highestRate());
            freeIncrement(s);
        } else if (std::strcmp(name.text, "wave_type") == 0) {
            selectLfoWave(record, platform::parseInt(value.text));
        } else if (std::strcmp(name.text, "sync_on_off") == 0) {
            // A refused sync is dropped silently here; the reported switch shows the result.
            setSync(s, number > 0.0);
        } else if (std::strcmp(name.text, "sync_value") == 0) {
            const float* periods = sync_period_table();
            // Held between the first and last entries of the period table.
            s.cycleLength = limit_or_low(static_cast<float>(number), periods[0], periods[kSyncPeriodCount - 1]);
        }
    }
    static constexpr int kReported[] = {lfo::kFrequencyId, lfo::kWaveTypeId, lfo::kFrequencyReadoutId, lfo::kSyncOnOffId,
                                        lfo::kSyncDivisionReadoutId};
    module_report_parameters(record, kReported);
    return 0;
}

// A rate that is not above 0 is ignored: the increment divides by it.
void lfoSampleRate(module_record* record, int rate)
{
    if (rate <= 0)
        return;
    LfoState& s = lfoOf(record);
    // The resync makes a synced increment pick up the new rate on the next block.
    s.sampleRate = static_cast<float>(rate);
    freeIncrement(s);
    s.resyncNeeded = 1;
}

// ================================================================== sync_lfo

// Division 7 (0..24), the triangle.
struct SyncLfoState : SyncLfoCore {
    SyncLfoState() : SyncLfoCore(7, kTriangle) {}

    // Samples since the last counted rising clock edge; starting at 1 keeps the first increment's
    // divisor above 0.
    std::int32_t samplesSinceEdge = 1;
    // Set by a reset inlet at or above 0.1, cleared when it falls below, so a held reset resets
    // once.
    std::int32_t resetInputLatch = 0;
    // Set by the panel reset and used up on the next sample.
    std::int32_t resetRequest = 0;
    std::int32_t resetParameterLatch = 0;
    float waveValue = 0.0f;  // the wave outlet's last value, held once a cycle has ended
};

SyncLfoState& syncOf(module_record* record)
{
    return *module_state_as<SyncLfoState>(record);
}

// Every value derived from the stored ones.
void recompute(SyncLfoState& s)
{
    sync_lfo_tempo(s);
    s.steps = std::clamp(s.steps, 0, kSyncDivisionCount - 1);
    // Steps are clamped first so that they index the rate table.
    s.edgesPerCycle = platform::saturatingCast<std::int32_t>(60.0f * sync_rate_table()[s.steps]);
    const auto width = static_cast<float>(s.pulseWidth);
    // The pulse width 0..127 sets the triangle's turning point and the square's high fraction:
    // width 64 gives shapePoint ≈ 0.504, squareWidth ≈ 0.5035, riseSlope ≈ 4.03 and riseOffset ≈
    // −3.03, so the rise meets 1 again at phase 1.
    s.shapePoint = width / 127.0f;
    s.squareWidth = 0.05f + 0.007086614f * width;
    s.riseSlope = 2.0f / (1.0f - s.shapePoint);
    s.fallSlope = -254.0f / width;
    s.riseOffset = -1.0f - s.shapePoint * s.riseSlope;
    s.fallOffset = 1.0f;
    // Polarity 0 gives +1 and 1 gives −1; any other value leaves the sign as it was.
    sync_lfo_polarity(s);
}

float syncTriangle(const SyncLfoState& s)
{
    // Falls from sign at phase 0 to −sign at shapePoint, then rises back to sign at phase 1.
    if (s.phase < s.shapePoint)
        return (1.0f - 2.0f * s.phase / s.shapePoint) * s.sign;
    return (s.riseSlope * s.phase + s.riseOffset) * s.sign;
}

float syncSquare(const SyncLfoState& s)
{
    return s.phase <= s.squareWidth ? s.sign : -s.sign;
}

float syncSineShape(const SyncLfoState& s)
{
    // A quarter cycle later than the lfo's sine; x − floor(x) wraps into 0..1.
    const float x = s.phase - 0.25f;
    return cubic_sine(x - std::floor(x)) * s.sign;
}

float syncRandom(const SyncLfoState& s)
{
    // Drawn once per new cycle in syncSample.
    return s.randomValue;
}

// One sample: reset, clock, edge, wave, into the sample's place in each of the three outlets.
template <float (*Wave)(const SyncLfoState&)>
void syncSample(SyncLfoState& s, float clockIn, float resetIn, float* clockOut, float* resetOut, float* waveOut)
{
    // 1. Reset.
    if (s.resetRequest) {
        *resetOut = 1.0f;
        // The panel reset wins over the inlet in the same sample; both restart the edge count and
        // phase and send one sample of 1.0 on the reset outlet.
        s.edgeCount = 0;
        s.phase = 0.0f;
        s.resetRequest = 0;
    } else if (resetIn >= 0.1f && !s.resetInputLatch) {
        *resetOut = 1.0f;
        s.resetInputLatch = 1;
        s.edgeCount = 0;
        s.phase = 0.0f;
    } else {
        *resetOut = 0.0f;
        if (!(resetIn >= 0.1f))
            s.resetInputLatch = 0;
    }
    // 2. Clock.
    if (s.clockSource == 0) {
        // The internal clock flips every samplesPerToggle samples, keeping the remainder so
        // fractional periods average out; at 44100 Hz and 120 BPM that is 45.94 samples, 240
        // rising edges a beat.
        s.toggleAccumulator += 1.0f;
        if (s.toggleAccumulator > s.samplesPerToggle) {
            s.toggleAccumulator -= s.samplesPerToggle;
            s.clockLevel = s.clockLevel > 0.5f ? 0.0f : 1.0f;
        }
        *clockOut = s.clockLevel;
    } else if (s.clockSource == 1) {
        // Clock source 1 follows the clock inlet; any other source other than 0 holds the last
        // level.
        s.clockLevel = clockIn;
        *clockOut = clockIn;
    } else {
        *clockOut = s.clockLevel;  // no clock: the level stands, and so does the outlet
    }
    // 3. Edge: re-time the phase so that the cycle ends on its last edge.
    if (s.edgeLatch && !(s.clockLevel >= 0.1f))
        s.edgeLatch = 0;
    bool counted = false;
    // A rising edge is a level at or above 0.1 with the latch clear; the latch clears again once
    // the level drops below 0.1.
    if (s.clockLevel >= 0.1f && !s.edgeLatch) {
        const bool newCycle = s.edgeCount >= s.edgesPerCycle;
        // The phase left is spread over the edges left at the last edge interval: 4 edges a cycle,
        // 2 counted, phase 0.6 and 100 samples since the last edge give 0.4/(100·2) = 0.002 a
        // sample.
        const double edgesLeft = static_cast<double>(s.edgesPerCycle) - (newCycle ? 0.0 : s.edgeCount);
        s.increment = static_cast<float>((newCycle ? 1.0 : 1.0 - s.phase) /
                                         (static_cast<double>(s.samplesSinceEdge) * edgesLeft));
        // A new cycle counts its first edge as 1; after a reset the count is 0, so the next edge
        // continues the cycle from phase 0 over all edgesPerCycle edges.
        s.edgeCount = newCycle ? 1 : s.edgeCount + 1;
        if (newCycle) {
            s.phase = 0.0f;
            // Only the random wave draws a value, once per new cycle.
            if (Wave == syncRandom)
                s.randomValue = static_cast<float>(platform::random15()) * kRandomScale - 1.0f;
        }
        // A negative or NaN increment (phase past 1, or a zero divisor) parks the phase at the
        // cycle's end until the next new cycle.
        if (!(s.increment >= 0.0f)) {
            s.phase = 1.0f;
            s.increment = 0.0f;
        }
        s.edgeLatch = 1;
        counted = true;
    }
    // Held below INT32_MAX so a stopped clock cannot overflow the count.
    if (counted)
        s.samplesSinceEdge = 1;
    else if (s.samplesSinceEdge < INT32_MAX)
        ++s.samplesSinceEdge;
    // 4. Wave: written while the cycle runs, held once it has ended.
    if (s.phase < 1.0f)
        s.waveValue = Wave(s);
    *waveOut = s.waveValue;
    // The phase is advanced after the output, so a new cycle's first sample plays phase 0.
    s.phase += s.increment;
}

template <float (*Wave)(const SyncLfoState&)>
void syncProcess(module_record* record, int frames)
{
    SyncLfoState& s = syncOf(record);
    // Inlets: 1 clock, 2 reset; outlets: 1 clock, 2 reset, 3 wave.
    const float* clockIn = module_get_input_buffer(record, 1);
    const float* resetIn = module_get_input_buffer(record, 2);
    float* clockOut = module_get_output_buffer(record, 1);
    float* resetOut = module_get_output_buffer(record, 2);
    float* waveOut = module_get_output_buffer(record, 3);
    for (int i = 0; i < frames; ++i)
        syncSample<Wave>(s, clockIn[i], resetIn[i], clockOut + i, resetOut + i, waveOut + i);
}

template <float (*Wave)(const SyncLfoState&)>
void syncTick(module_record* record)
{
    SyncLfoState& s = syncOf(record);
    syncSample<Wave>(s, module_get_input_buffer(record, 1)[0], module_get_input_buffer(record, 2)[0],
                     module_get_output_buffer(record, 1), module_get_output_buffer(record, 2),
                     module_get_output_buffer(record, 3));
}

// The processing of each wave, by wave number.
constexpr RecordCallbacks kSyncWaves[] = {
    {.tick = syncTick<syncTriangle>, .process = syncProcess<syncTriangle>},
    {.tick = syncTick<syncSquare>, .process = syncProcess<syncSquare>},
    {.tick = syncTick<syncSineShape>, .process = syncProcess<syncSineShape>},
    {.tick = syncTick<syncRandom>, .process = syncProcess<syncRandom>},
};

void installSyncWave(module_record* record)
{
    record_type_install(record, kSyncWaves[waveOf(syncOf(record).wave)]);
}

// Audio or control thread.
int syncApply(module_record* record, parameter_event* event)
{
    SyncLfoState& s = syncOf(record);
    std::int32_t a = 0;
    if (!eventInteger(event, a))
        return 0;
    const int id = event->parameter_id;
    if (id == sync_lfo::kResetId) {
        // The panel reset acts on a 1 only after a 0; repeated 1s are ignored.
        if (a == 1 && !s.resetParameterLatch) {
            s.resetRequest = 1;
            s.resetParameterLatch = 1;
        } else if (a == 0) {
            s.resetParameterLatch = 0;
        }
        return 0;
    }
    // The panel ids from clock source to pulse width map onto field indices by subtraction.
    if (id < sync_lfo::kClockSourceId || id > sync_lfo::kPulseWidthId)
        return 0;
    sync_lfo_set_panel_integer(s, id - sync_lfo::kClockSourceId, a);
    // Any panel integer can change tempo, steps, width, polarity or wave, so everything derived is
    // rebuilt and the wave reinstalled.
    recompute(s);
    installSyncWave(record);
    return 0;
}

// Audio or control thread.
int syncGet(module_record* record, int index, parameter_event* out)
{
    if (index < sync_lfo::kClockSourceId || index > sync_lfo::kPulseWidthId) {
        module_fill_int_event(record, index, 0, out);
        return 1;
    }
    module_fill_int_event(record, index, sync_lfo_panel_integer(syncOf(record), index - sync_lfo::kClockSourceId), out);
    return 0;
}

constexpr auto& kSyncFields = kSyncLfoIntegerFields;

// Control thread.
int syncWrite(module_record* record, std::ostream& output, const char* prefix)
{
    sync_lfo_write_integers(output, prefix, syncOf(record));
    return 0;
}

// Control thread. The older text is groups of seven integers in the order of kSyncFields; the
// newer one name and value lines.
int syncRead(module_record* record, std::istream& input)
{
    SyncLfoState& s = syncOf(record);
    input >> std::ws;
    const int first = input.peek();
    ParameterWord name;
    ParameterWord value;
    // A leading digit selects the older format; its values fill the seven fields in turn and wrap,
    // so a later group overwrites an earlier one.
    if (first >= '0' && first <= '9') {
        std::size_t k = 0;
        while (!param_block_end(input) && read_parameter_word(input, value)) {
            s.*kSyncFields[k] = platform::parseInt(value.text);
            k = (k + 1) % std::size(kSyncFields);
        }
    } else {
        while (read_parameter_pair(input, name, value))
            sync_lfo_read_integer(s, name.text, value.text);
    }
    // After either format the derived values and the wave callbacks follow the loaded integers.
    recompute(s);
    installSyncWave(record);
    static constexpr int kReported[] = {sync_lfo::kClockSourceId, sync_lfo::kTempoCoarseId,  sync_lfo::kTempoFineId,
                                        sync_lfo::kStepsId,       sync_lfo::kWaveTypeId,     sync_lfo::kWavePolarityId,
                                        sync_lfo::kPulseWidthId};
    module_report_parameters(record, kReported);
    return 0;
}

void syncSampleRate(module_record* record, int rate)
{
    // A rate that is not above 0 is ignored there.
    sync_lfo_sample_rate(syncOf(record), rate);
}

// The wave type reads 2 while the triangle plays, until a wave type is applied or loaded; a wave
// applied or loaded chooses the process (selectLfoWave).
constexpr RecordType kLfoType{lfo::kTypeId, 0, 1,
    {.tick = lfoTick<triangleSample>, .process = lfoProcess<triangleSample>, .apply_parameter_event = lfoApply,
     .write_parameters = lfoWrite, .read_parameters = lfoRead, .get_parameter_event = lfoGet,
     .dispatch = record_take_pointer<kCapabilitySyncInput, &LfoState::syncPort>,  // the graph's sync port
     .can_do = record_can_do_only<kCapabilitySyncInput>, .set_sample_rate = lfoSampleRate}};

// The process follows the wave (installSyncWave).
constexpr RecordType kSyncLfoType{sync_lfo::kTypeId, 2, 3,
    {.apply_parameter_event = syncApply, .write_parameters = syncWrite, .read_parameters = syncRead,
     .get_parameter_event = syncGet, .set_sample_rate = syncSampleRate}};

} // namespace

// Labels are padded with spaces to line up the written text; sync_lfo_integer_index compares only
// up to the first space.
const char* const kSyncLfoIntegerLabels[kSyncLfoIntegerCount] = {
    "clock_source_param   ", "tempo_coarse_param   ", "tempo_fine_param     ", "steps_param          ",
    "wave_type_param      ", "wave_polarity_param  ", "pulse_width_param    ",
};

int sync_lfo_integer_index(const char* name)
{
    for (int k = 0; k < kSyncLfoIntegerCount; ++k) {
        const char* label = kSyncLfoIntegerLabels[k];
        const std::size_t length = std::strcspn(label, " ");
        // The name must end where the label's word ends: "steps_param" gives 3, while "steps"
        // gives −1.
        if (std::strncmp(name, label, length) == 0 && name[length] == '\0')
            return k;
    }
    return -1;
}

float sync_lfo_samples_per_toggle(float sample_rate, float tempo)
{
    // Equal to fs / (8·tempo), which makes 240 rising clock edges a beat at any rate and tempo.
    return 30.0f * sample_rate / (240.0f * tempo);
}

void sync_lfo_write_integers(std::ostream& output, const char* prefix, const SyncLfoCore& s)
{
    for (int k = 0; k < kSyncLfoIntegerCount; ++k)
        module_write_parameter_line(output, prefix, kSyncLfoIntegerLabels[k], s.*kSyncLfoIntegerFields[k]);
}

bool sync_lfo_read_integer(SyncLfoCore& s, const char* name, const char* value)
{
    const int k = sync_lfo_integer_index(name);
    if (k < 0)
        return false;
    // An unknown name returns false and leaves every field as it was.
    s.*kSyncLfoIntegerFields[k] = platform::parseInt(value);
    return true;
}

std::int32_t sync_lfo_panel_integer(const SyncLfoCore& s, int k)
{
    const std::int32_t v = s.*kSyncLfoIntegerFields[k];
    // The field written under tempo_coarse_param is stored one above its panel value: panel 119
    // stores 120; the guards keep the ±1 from overflowing.
    return k == 1 && v > INT32_MIN ? v - 1 : v;
}

void sync_lfo_set_panel_integer(SyncLfoCore& s, int k, std::int32_t a)
{
    s.*kSyncLfoIntegerFields[k] = k == 1 && a < INT32_MAX ? a + 1 : a;
}

void sync_lfo_tempo(SyncLfoCore& s)
{
    s.tempoWhole = static_cast<float>(s.coarse);
    s.tempoTenths = static_cast<float>(s.fine) * 0.1f;
    // Coarse 120 and fine 5 give 120.5 BPM.
    s.tempo = s.tempoWhole + s.tempoTenths;
    s.samplesPerToggle = sync_lfo_samples_per_toggle(s.sampleRate, s.tempo);
}

void sync_lfo_polarity(SyncLfoCore& s)
{
    if (s.polarity == 0)
        s.sign = 1.0f;
    else if (s.polarity == 1)
        s.sign = -1.0f;
}

void sync_lfo_sample_rate(SyncLfoCore& s, int rate)
{
    if (rate <= 0)
        return;
    s.sampleRate = static_cast<float>(rate);
    s.samplesPerToggle = sync_lfo_samples_per_toggle(s.sampleRate, s.tempo);
}

module_record* create_lfo(const char* line)
{
    LfoState* state = nullptr;
    module_record* record = record_type_new(kLfoType, line, state);
    if (!record)
        return nullptr;
    // The state's default increment is 0 until this sets the free one.
    freeIncrement(*state);
    return record;
}

module_record* create_sync_lfo(const char* line)
{
    SyncLfoState* state = nullptr;
    module_record* record = record_type_new(kSyncLfoType, line, state);
    if (!record)
        return nullptr;
    // kSyncLfoType has no tick or process of its own; installSyncWave puts the wave's pair on the
    // record before any sample is run.
    recompute(*state);
    installSyncWave(record);
    return record;
}
