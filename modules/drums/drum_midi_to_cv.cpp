/*
 * Turns MIDI input 1 into gate, pitch with and without bend, bend, velocity and trigger signals,
 * with pitch in octaves from key 60. process walks the events in time order. Before an event
 * changes a signal, that signal's render function writes its old value up to the event's frame;
 * gate, pitch and velocity each keep their own position. A new note while one is held, or on the
 * frame of a release, opens a gap in the gate and briefly holds the previous pitch and velocity.
 * Bend changes glide over sampleRate/1000 frames. processAsleep replays events with resting set,
 * which updates the state without writing outputs.
 */
#include "modules/drums/drum_midi_to_cv.h"

#include "engine/dsp/limit.h"
#include "engine/midi_event_buffer.h"
#include "engine/midi_event_helpers.h"
#include "engine/midi_status.h"
#include "parameters/direct_setup.h"

#include <cmath>

namespace pellavin {

namespace {

using namespace midi_status;
// Data 1 of the per-key tuning message: a system message for MIDI channel 1.
constexpr std::uint8_t kKeyTuning = 0x80;
constexpr float kOctavesPerSemitone = 0.083333336f;
// Velocity is (data2 - 64)/63: 127 gives 1.0, 64 gives 0 and 1 gives -1.0.
constexpr float kVelocityScale = 0.015873017f;  // 1/63

float finiteOrZero(float x)
{
    return dsp::finite_or(x, 0.0f);
}

} // namespace

void MidiToCV::initParameters(std::istream&)
{
    setIdleCallbackEnabled(true);
    key = 60;
    noteHeld = false;
    notePitch = previousPitch = 0.0f;
    velocity = previousVelocity = 0.0f;
    tuningOffsets.fill(0.0f);
    normalizedBend = bend = bendTarget = bendIncrement = 0.0f;
    glideFramesLeft = 0;
    // A glide lasts sampleRate/1000 frames, so 48 frames at 48000 Hz. Below 1000 Hz it lasts 0
    // frames and bends jump.
    glideLength = static_cast<std::int32_t>(sampleRate / 1000u);
    gateGapCount = pitchHoldCount = velocityHoldCount = 0;
    resting = false;
    snapBendPending = false;
    setUpDirect(pitchBendRange, kPitchBendRangeId, "PitchBendRange", 0.0f, kDirectUnbounded, 5.0f);
    setUpDirect(detune, kDetuneId, "Detune", -kDirectUnbounded, kDirectUnbounded, 0.0f);
    setUpDirect(fineTune, kFineTuneId, "FineTune", -kDirectUnbounded, kDirectUnbounded, 0.0f);
    addParameter(&pitchBendRange, 0);
    addParameter(&detune, 0);
    addParameter(&fineTune, 0);
    setMidiInput(1);
    if (CMidiEventBuffer* input = getMidiInput(1))
        input->clear();
}

void MidiToCV::glideTo(float target)
{
    // The bend stays within the range a float pitch sum can carry.
    const float x = limit_or_low(target, -kDirectUnbounded, kDirectUnbounded);
    // A target equal to the present bend stops any glide in progress.
    if (x == bend) {
        glideFramesLeft = 0;
        return;
    }
    bendTarget = x;
    glideFramesLeft = glideLength;
    if (glideLength == 0) {
        bend = x;
        bendIncrement = 0.0f;
        return;
    }
    // Steps are linear; renderPitch sets the final frame to bendTarget exactly, so rounding does
    // not accumulate.
    bendIncrement = (x - bend) / static_cast<float>(glideLength);
}

void MidiToCV::notify(std::int32_t parameterId, std::int32_t)
{
    // A zero bend stays zero under any range, so only a nonzero bend is re-glided.
    if (parameterId == kPitchBendRangeId && normalizedBend != 0.0f)
        glideTo(normalizedBend * finiteOrZero(pitchBendRange.value) * kOctavesPerSemitone);
}

void MidiToCV::reset()
{
    StandardModule::reset();
    // Jumps to the glide's target, ending the glide at once.
    bend = bendTarget;
    glideFramesLeft = 0;
}

void MidiToCV::renderGate(std::uint32_t to)
{
    if (to <= gatePosition)
        return;
    if (!resting) {
        float* out = getOutputBuffer(kGate);
        for (std::uint32_t f = gatePosition; f < to; ++f) {
            // Gap frames are written as 0 before the held note shows again, so a retrigger is seen
            // as a fresh rise.
            if (gateGapCount > 0) {
                --gateGapCount;
                if (out)
                    out[f] = 0.0f;
            } else if (out) {
                out[f] = noteHeld ? 1.0f : 0.0f;
            }
        }
    }
    gatePosition = to;
}

void MidiToCV::renderPitch(std::uint32_t to)
{
    const std::uint32_t from = pitchPosition;
    if (to <= from)
        return;
    pitchPosition = to;
    // While resting, the position advances but the glide and the hold counters do not move.
    if (resting)
        return;
    float* withBend = getOutputBuffer(kPitch);
    float* withoutBend = getOutputBuffer(kPitchWithoutBend);
    float* bendOut = getOutputBuffer(kBend);
    const float tune = limit_or_low(finiteOrZero(detune.value) + finiteOrZero(fineTune.value), -kDirectUnbounded,
                                    kDirectUnbounded);
    for (std::uint32_t f = from; f < to; ++f) {
        float p = notePitch;
        if (pitchHoldCount > 0) {
            p = previousPitch;
            --pitchHoldCount;
        }
        if (withBend)
            withBend[f] = bend + p + tune;
        if (withoutBend)
            withoutBend[f] = p + tune;
        if (bendOut)
            bendOut[f] = bend;
        // The glide advances only as frames are rendered, once per frame after that frame's output
        // is written.
        if (glideFramesLeft == 1) {
            bend = bendTarget;
            glideFramesLeft = 0;
        } else if (glideFramesLeft > 1) {
            bend += bendIncrement;
            --glideFramesLeft;
        }
    }
}

void MidiToCV::renderVelocity(std::uint32_t to)
{
    const std::uint32_t from = velocityPosition;
    if (to <= from)
        return;
    velocityPosition = to;
    if (resting)
        return;
    float* out = getOutputBuffer(kVelocity);
    for (std::uint32_t f = from; f < to; ++f) {
        float v = velocity;
        if (velocityHoldCount > 0) {
            v = previousVelocity;
            --velocityHoldCount;
        }
        if (out)
            out[f] = v;
    }
}

void MidiToCV::process(std::uint32_t frames)
{
    // Set by processAsleep, so the first run after sleeping jumps the bend to its target instead
    // of gliding.
    if (snapBendPending) {
        snapBendPending = false;
        reset();
    }
    if (float* trigger = getOutputBuffer(kTrigger))
        for (std::uint32_t f = 0; f < frames; ++f)
            trigger[f] = 0.0f;
    gatePosition = pitchPosition = velocityPosition = 0;
    // Set to -1 because no release has happened yet this run. A note-on on the frame of a release
    // is treated as a retrigger.
    std::int64_t lastRelease = -1;

    if (const CMidiEventBuffer* input = getMidiInput(1)) {
        for (std::uint64_t i = 0; i < input->count(); ++i) {
            const MidiEvent& e = midi_event::at(*input, i);
            const std::uint32_t t = e.time;
            if (t >= frames)
                break;
            const std::uint8_t message = e.status & 0xF0;
            if (message == kNoteOn && e.data2 > 0) {
                // Rendering up to t first keeps the earlier frames at the old gate and pitch.
                renderGate(t);
                renderPitch(t);
                const float newVelocity = static_cast<float>(static_cast<int>(e.data2) - 64) * kVelocityScale;
                if (newVelocity != velocity)
                    renderVelocity(t);
                if (noteHeld || static_cast<std::int64_t>(t) == lastRelease) {
                    gateGapCount = pitchHoldCount = kRetriggerFrames;
                    velocityHoldCount = kVelocityHoldFrames;
                }
                noteHeld = true;
                previousVelocity = velocity;
                previousPitch = notePitch;
                // The key is masked to 0..127, which keeps the tuning index in range; key 72 gives
                // (72 - 60)/12 = 1 octave plus its tuning offset.
                key = e.data1 & 0x7F;
                notePitch = static_cast<float>(key - 60) * kOctavesPerSemitone + tuningOffsets[static_cast<std::size_t>(key)];
                velocity = newVelocity;
            } else if (message == kNoteOff || message == kNoteOn) {
                // Releases of any key other than the last one struck are ignored.
                if (!noteHeld || (e.data1 & 0x7F) != key)
                    continue;
                renderGate(t);
                noteHeld = false;
                lastRelease = t;
            } else if (message == kPitchBend) {
                renderPitch(t);
                // This forms the 14-bit bend centred at 0; the negative and positive sides use
                // separate scales.
                const int b = e.data2 * 128 + e.data1 - 8192;
                normalizedBend = static_cast<float>(b) * (b < 0 ? 0.0001220703125f : 0.00012208521f);
                glideTo(normalizedBend * finiteOrZero(pitchBendRange.value) * kOctavesPerSemitone);
            } else if (e.status == kSystem && e.data1 == kKeyTuning) {
                // Keys above 127 and offsets that are not finite are ignored.
                if (e.data2 > 127 || !std::isfinite(e.value))
                    continue;
                float& offset = tuningOffsets[e.data2];
                if (offset == e.value)
                    continue;
                const float old = offset;
                offset = e.value;
                if (e.data2 == key) {
                    renderPitch(t);
                    // Only the change in offset is applied, from the frame rendered up to.
                    notePitch += e.value - old;
                }
            } else if (message == kKeyPressure) {
                // A key pressure marks 1 on its own frame of the trigger, which was cleared at the
                // start of the run.
                if (float* trigger = getOutputBuffer(kTrigger))
                    trigger[t] = 1.0f;
            }
        }
    }
    if (!resting) {
        renderGate(frames);
        renderPitch(frames);
        renderVelocity(frames);
    }
}

void MidiToCV::processAsleep(std::uint32_t frames)
{
    const CMidiEventBuffer* input = getMidiInput(1);
    // Events are replayed only when some are waiting; resting keeps them from writing to the
    // outputs.
    if (input && input->count() > 0) {
        resting = true;
        process(frames);
        resting = false;
    }
    snapBendPending = true;
}

} // namespace pellavin
