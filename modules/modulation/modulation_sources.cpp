/*
 * Turns MIDI and control signals into modulation outputs: a one-sample pitch-bend source, a
 * three-output source for pitch bend, controller 1 and channel pressure, a splitter that routes
 * the sum of a smoothed pitch offset and a bend input either into a pitch output or a separate
 * output with a crossfade, an adapter that maps 0 .. 1 to -1 .. 1, and a low-frequency oscillator
 * that can be synced and retriggered. Each process returns at once on zero frames or a missing
 * buffer. Modules with smoothed parameters step every smoother once per sample and snap them on
 * reset.
 */
#include "modules/modulation/modulation_sources.h"

#include "modules/modulation/lfo_modules.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/midi_event_buffer.h"
#include "engine/module.h"
#include "engine/sync_port.h"
#include "engine/vocabulary.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>
#include <initializer_list>

namespace {

constexpr float kSemitone = 0.083333336f;     // one twelfth of an octave
constexpr float kPerMidiStep = 0.007874016f;  // 1 / 127

bool isPitchBend(const MidiEvent& e) { return (e.status & 0xF0) == 0xE0; }

void stepAll(StandardModule& module)
{
    for (ParameterSmoothValue* smoother : module.smoothers)
        smoother->tick();
}

void snapAll(StandardModule& module)
{
    for (ParameterSmoothValue* smoother : module.smoothers)
        smoother->snap();
}

// limit_or_low keeps the stored value inside the parameter's own min .. max.
float directValue(const DirectParameter& parameter)
{
    return limit_or_low(parameter.value, parameter.min, parameter.max);
}

template <typename P>
float mappedValue(const P& parameter)
{
    return limit_or_low(parameter.value(), parameter.lowest, parameter.highest);
}

// x brought into 0 .. 1 by whole cycles; a value that is not finite gives 0.
float wrapUnit(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    // A tiny negative x can round r up to exactly 1, so that case also gives 0 and the result
    // stays below 1.
    const float r = x - std::floor(x);
    return r < 1.0f ? r : 0.0f;
}

} // namespace

// Scales the 14-bit bend so that both ends reach ±1: a negative raw value is divided by 8192, a
// positive one by 8191. For example, data1 127 with data2 127 gives raw 8191 and 1.0, data1 0 with
// data2 0 gives raw -8192 and -1.0, and data2 64 gives 0.
float pitch_bend_value(std::uint8_t data1, std::uint8_t data2)
{
    const std::int32_t raw = static_cast<std::int32_t>(data2) * 128 + data1 - 8192;
    const float r = static_cast<float>(raw);
    return raw < 0 ? r * 0.0001220703125f : r * 0.00012208521366119385f;
}

// --- OneSamplePitchWheelSource ---

void OneSamplePitchWheelSource::initParameters(std::istream&)
{
    setUpDirect(pitchBendRange, 1, "PitchBendRange", -kDirectUnbounded, kDirectUnbounded, 1.0f);
    addParameter(&pitchBendRange, 0);
    bend = 0.0f;
    setIdleCallbackEnabled(true);
    setMidiInput(1);
}

void OneSamplePitchWheelSource::process(std::uint32_t frames)
{
    float* out = getOutputBuffer(1);
    if (frames == 0 || !out)
        return;
    // Range is in semitones and kSemitone turns it into octaves. A bend of 0.5 with range 2 gives
    // 1/12.
    const float range = directValue(pitchBendRange) * kSemitone;
    // Only sample 0 is written. It starts with the bend left by the previous block, so an event
    // later in this block takes effect from the next block.
    out[0] = limit_or_low(bend * range, -kDirectUnbounded, kDirectUnbounded);
    const CMidiEventBuffer* events = getMidiInput(1);
    if (!events)
        return;
    // Stops at the first event at or beyond the block end, so later events in the buffer are not
    // read.
    for (std::uint64_t i = 0; i < events->count(); ++i) {
        const MidiEvent& e = events->getEvent(i);
        if (e.time >= frames)
            break;
        if (!isPitchBend(e))
            continue;
        bend = pitch_bend_value(e.data1, e.data2);
        if (e.time == 0)
            out[0] = limit_or_low(range * bend, -kDirectUnbounded, kDirectUnbounded);
    }
}

void OneSamplePitchWheelSource::reset()
{
    bend = 0.0f;
}

// Runs the full process while asleep, so the stored bend keeps following the MIDI.
void OneSamplePitchWheelSource::processAsleep(std::uint32_t frames)
{
    process(frames);
}

// --- BrakkaMidiModulationSource ---

void BrakkaMidiModulationSource::initParameters(std::istream&)
{
    setMidiInput(1);
    lastBend = lastWheel = lastPressure = 0;
    for (int o = 0; o < 3; ++o) {
        present[o] = 0.0f;
        steady[o] = 0;
    }
}

void BrakkaMidiModulationSource::process(std::uint32_t frames)
{
    float* outs[3] = {getOutputBuffer(1), getOutputBuffer(2), getOutputBuffer(3)};
    if (frames == 0 || !outs[0] || !outs[1] || !outs[2])
        return;
    std::uint32_t position[3] = {0, 0, 0};
    bool changed[3] = {false, false, false};
    // Fills the output from the last change point up to the event time with the previous value
    // before switching. The result is a sample-accurate step signal.
    auto change = [&](int o, std::uint32_t time, float value) {
        for (std::uint32_t k = position[o]; k < time; ++k)
            outs[o][k] = present[o];
        present[o] = value;
        position[o] = time;
        changed[o] = true;
    };
    if (const CMidiEventBuffer* events = getMidiInput(1)) {
        for (std::uint64_t i = 0; i < events->count(); ++i) {
            const MidiEvent& e = events->getEvent(i);
            if (e.time >= frames)
                break;
            switch (e.status & 0xF0) {
            case 0xE0: {
                const std::int32_t raw = static_cast<std::int32_t>(e.data2) * 128 + e.data1 - 8192;
                // A bend equal to the last one is ignored. Because lastBend starts at 0, a centred
                // bend as the first event changes nothing.
                if (raw != lastBend) {
                    lastBend = raw;
                    change(0, e.time, pitch_bend_value(e.data1, e.data2));
                }
                break;
            }
            case 0xB0:
                if (e.data1 == 1 && e.data2 != lastWheel) {
                    lastWheel = e.data2;
                    change(1, e.time, static_cast<float>(e.data2) * kPerMidiStep);
                }
                break;
            case 0xD0:
                if (e.data1 != lastPressure) {
                    lastPressure = e.data1;
                    change(2, e.time, static_cast<float>(e.data1) * kPerMidiStep);
                }
                break;
            default: break;
            }
        }
    }
    // steady holds the frames written with one value when the block had no change after sample 0.
    // If nothing changed and the previous fill covered at least this many frames, the buffer is
    // left as it is. For example, a change at time 0 in a 64-frame block sets steady to 64 and the
    // next 64-frame block is skipped, while a change at time 10 sets steady to 0 and forces a
    // refill.
    for (int o = 0; o < 3; ++o) {
        if (!changed[o] && static_cast<std::uint32_t>(steady[o]) >= frames)
            continue;
        for (std::uint32_t k = position[o]; k < frames; ++k)
            outs[o][k] = present[o];
        steady[o] = position[o] == 0 ? static_cast<std::int32_t>(frames) : 0;
    }
}

// --- BowlanePitchWheelHandler ---

void BowlanePitchWheelHandler::initParameters(std::istream&)
{
    const auto rate = static_cast<float>(sampleRate);
    crossfade.init(1.0f, platform::saturatingCast<std::int32_t>(0.1f * rate));
    setUpDirectSmooth(pitch, 2, "pitch", 0.0f, 4.0f, 0.0f, platform::saturatingCast<std::int32_t>(0.05f * rate));
    addParameter(&pitch, 0);
    rampsPending = true;
}

void BowlanePitchWheelHandler::process(std::uint32_t frames)
{
    const float* pitchIn = getInputBuffer(1);
    const float* bendIn = getInputBuffer(2);
    float* outs[4] = {getOutputBuffer(1), getOutputBuffer(2), getOutputBuffer(3), getOutputBuffer(4)};
    if (frames == 0 || !pitchIn || !bendIn || !outs[0] || !outs[1] || !outs[2] || !outs[3])
        return;
    // The first block after init or reset snaps the smoothers, so the pitch offset starts at its
    // value rather than ramping to it.
    if (rampsPending) {
        snapAll(*this);
        rampsPending = false;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float offset = limit_or_low(pitch.smoother.current + modulator_offset(pitch), 0.0f, 4.0f);
        // A non-positive sum lowers output 1 directly. A positive sum goes to output 2 instead.
        // For example, offset 1 with bend -0.5 gives d = 0.5 on output 2 and the input pitch
        // unchanged on output 1.
        const float d = offset + bendIn[i];
        const float c = crossfade.current();
        if (d <= 0.0f) {
            outs[0][i] = pitchIn[i] + d;
            outs[1][i] = 0.0f;
            if (crossfade.target() != 1.0f)
                crossfade.setTarget(1.0f);
        } else {
            outs[0][i] = pitchIn[i];
            outs[1][i] = d;
            if (crossfade.target() != 0.0f)
                crossfade.setTarget(0.0f);
        }
        // c is read before advance, so outputs 3 and 4 show the crossfade state before this
        // sample's step. The crossfade moves toward the target over about 0.1 s.
        outs[2][i] = c;
        outs[3][i] = 1.0f - c;
        crossfade.advance();
        stepAll(*this);
    }
}

void BowlanePitchWheelHandler::reset()
{
    snapAll(*this);
    crossfade.snap();
    rampsPending = true;
}

// --- Brightmere2VelocityAdapter ---

void Brightmere2VelocityAdapter::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    if (!in || !out)
        return;
    // Example: 0.75 becomes 0.5, 0 becomes -1 and 1 stays 1.
    for (std::uint32_t i = 0; i < frames; ++i)
        out[i] = 2.0f * in[i] - 1.0f;
}

// --- BrakkaCustomLfoModule ---

void BrakkaCustomLfoModule::initParameters(std::istream&)
{
    initSyncedControls();
    phase.init(kPhase, 0.0f, 1.0f, 0.0f, "phase", UnitNumber);
    retrig.initWithItems(kRetrig, 1, "retrig", "Off", "On", nullptr);

    wave.init();
    wave.shape = LfoWaveform::kSine;
    phaseAccumulator = 0.0f;
    phaseIncrement = 0.0f;
    speedFactor = 1.0f;
    // Recording the starting phase parameter lets kPhase notifications shift the running phase by
    // the change alone.
    lastPhaseParameter = mappedValue(phase);
    previousGate = false;
    for (Parameter* parameter : std::initializer_list<Parameter*>{&onOff, &waveformChoice, &rate, &sync, &syncRate,
                                                                  &amount, &phase, &retrig})
        addParameter(parameter, 0);
}

bool BrakkaCustomLfoModule::synced() const
{
    return sync.store.value != 0 && syncPort;
}

float BrakkaCustomLfoModule::syncedIncrement() const
{
    return limit_or_low(syncRateStep(), 0.0f, 0.5f);
}

float BrakkaCustomLfoModule::freeIncrement() const
{
    // The rate value divided by the sample rate gives the phase step per sample.
    return mappedValue(rate) / static_cast<float>(sampleRate);
}

void BrakkaCustomLfoModule::newRandom()
{
    wave.previousRandom = wave.currentRandom;
    wave.currentRandom = LfoWaveform::bipolarRandom();
}

void BrakkaCustomLfoModule::notify(std::int32_t parameterId, std::int32_t reason)
{
    switch (parameterId) {
    case kOnOff:
        if (reason == kNotifyFromEvent && onOff.store.value != 0)
            snapAll(*this);
        break;
    case kRetrig:
        // When retrigger is turned off, every other voice copy is given this module's phase so
        // that all voices run in step.
        if (retrig.store.value == 0 && record) {
            for (module_list_node* node = record->voice_copies; node; node = node->next)
                if (node->module && node->module != record)
                    static_cast<BrakkaCustomLfoModule*>(module_state(node->module))->phaseAccumulator =
                        phaseAccumulator;
        }
        break;
    case kPhase: {
        const float p = mappedValue(phase);
        // Shifts the phase by the change in the parameter. For example, phase 0.9 with the
        // parameter going from 0.2 to 0.5 gives 1.2, which wraps to 0.2.
        phaseAccumulator = wrapUnit(phaseAccumulator + p - lastPhaseParameter);
        lastPhaseParameter = p;
        break;
    }
    case kSync: phaseIncrement = synced() ? syncedIncrement() : freeIncrement(); break;
    case kRate:
        // While sync is on, the free rate does not touch the increment.
        if (sync.store.value == 0)
            phaseIncrement = freeIncrement();
        break;
    case kWaveform:
        wave.shape = synced_lfo_shape(waveformChoice.store.value);
        // The held-random shape runs at twice the computed speed.
        speedFactor = wave.shape == LfoWaveform::kHeldRandom ? 2.0f : 1.0f;
        break;
    default: break;
    }
}

void BrakkaCustomLfoModule::reset()
{
    snapAll(*this);
}

void BrakkaCustomLfoModule::process(std::uint32_t frames)
{
    const float* gateIn = getInputBuffer(1);
    const float* ampIn = getInputBuffer(2);
    const float* rateIn = getInputBuffer(3);
    float* out = getOutputBuffer(1);
    if (frames == 0 || !gateIn || !ampIn || !rateIn || !out)
        return;
    // The amplitude and rate inputs are exponents of 2. Each is recomputed only when its input
    // changes from the previous sample.
    float a = fast_exp2(ampIn[0]);
    float r = fast_exp2(rateIn[0]);
    if (onOff.store.value == 0) {
        for (std::uint32_t i = 0; i < frames; ++i)
            out[i] = 0.0f;
        return;
    }
    if (synced()) {
        const bool playing = syncPort->current.playing != 0;
        // Starting the transport restarts the phase at the phase parameter.
        if (playing && !wasPlaying)
            phaseAccumulator = wrapUnit(mappedValue(phase));
        wasPlaying = playing;
        phaseIncrement = syncedIncrement();
    }
    // Caps the free step at 10 cycles per second before speedFactor applies. For example, at 48000
    // Hz the cap is about 0.000208 per sample, or 20 cycles per second for held random.
    const float cap = 10.0f / static_cast<float>(sampleRate);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const bool g = gateIn[i] > 0.5f;
        // Only a rising edge above 0.5 with retrigger on restarts the phase and draws a new random
        // value.
        if (g && !previousGate && retrig.store.value != 0) {
            phaseAccumulator = wrapUnit(mappedValue(phase));
            newRandom();
        }
        if (i > 0 && ampIn[i] != ampIn[i - 1])
            a = fast_exp2(ampIn[i]);
        if (i > 0 && rateIn[i] != rateIn[i - 1])
            r = fast_exp2(rateIn[i]);
        previousGate = g;
        const float w = wave.evaluate(phaseAccumulator);
        out[i] = limit_or_low(w * amount.value() * a, -1.0f, 1.0f);
        const float step = limit_or_low(std::fmin(phaseIncrement * r, cap) * speedFactor, 0.0f, 0.5f);
        phaseAccumulator += step;
        // Each completed cycle draws a new random value, so held random changes once per cycle.
        if (phaseAccumulator >= 1.0f) {
            newRandom();
            phaseAccumulator = wrapUnit(phaseAccumulator);
        }
        stepAll(*this);
    }
}
