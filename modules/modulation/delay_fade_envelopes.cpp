#include "modules/modulation/delay_fade_envelopes.h"

namespace {

// Practically unbounded: no time is ever clamped.
constexpr float kUnbounded = 1.7e38f;
constexpr float kGateThreshold = 0.5f;

void initTime(DirectParameter& p, std::int32_t id, const char* name)
{
    p.id = id;
    p.name = name;
    p.min = 0.0f;
    p.max = kUnbounded;
    p.value = 0.0f;
    p.changed = true;
}

// Segment 0: the delay at level 0; segment 1: the fade to 1, held as the sustain segment. Every
// gate start jumps to 0 (a retrigger without fade time).
void initEnvelope(SegmentEnvelope& envelope, std::uint32_t sampleRate)
{
    envelope.prepare(static_cast<float>(sampleRate));
    envelope.addSegment(0.0f, 0.0f, 0, false);
    envelope.addSegment(1.0f, 0.0f, 0, true);
    envelope.retriggerFade = true;
    envelope.retriggerFadeTime = 0.0f;
    envelope.startLevel = 0.0f;
}

// A fade of one sample or more runs free; a shorter one holds while the gate is on and then keeps
// its level.
void setFadeMode(SegmentEnvelope& envelope, std::uint32_t sampleRate, float fadeSeconds)
{
    const bool free = static_cast<float>(sampleRate) * fadeSeconds >= 1.0f;
    envelope.freeRun = free;
    envelope.freezeWithoutRelease = !free;
}

} // namespace

// --- DirectDelayFadeEnvelope ---

void DirectDelayFadeEnvelope::initParameters(std::istream&)
{
    initEnvelope(envelope, sampleRate);
    initTime(delay, 1, "Delay");
    initTime(fade, 2, "Fade");
    addParameter(&delay, 0);
    addParameter(&fade, 0);
}

void DirectDelayFadeEnvelope::notify(std::int32_t parameterId, std::int32_t)
{
    if (parameterId == 1) {
        envelope.setSegmentTime(0, delay.getValue());
    } else if (parameterId == 2) {
        envelope.setSegmentTime(1, fade.getValue());
        setFadeMode(envelope, sampleRate, fade.getValue());
    }
}

void DirectDelayFadeEnvelope::process(std::uint32_t frames)
{
    const float* gate = getInputBuffer(1);
    float* level = getOutputBuffer(1);
    if (!gate || !level)
        return;
    for (std::uint32_t i = 0; i < frames; ++i)
        level[i] = envelope.process(gate[i] > kGateThreshold, 0.0f, 0.0f, 1);
    for (std::int32_t port = 2; port <= numInputs; ++port) {
        // isMidiInputConnected asks the port's net, audio or MIDI alike.
        if (!isMidiInputConnected(port) || !isOutputConnected(port))
            continue;
        const float* in = getInputBuffer(port);
        float* out = getOutputBuffer(port);
        if (!in || !out)
            continue;
        for (std::uint32_t i = 0; i < frames; ++i)
            out[i] = in[i] * level[i];
    }
}

void DirectDelayFadeEnvelope::reset()
{
    envelope.reset();
}

// --- CombinedDelayFadeEnvelope ---

void CombinedDelayFadeEnvelope::initParameters(std::istream&)
{
    initEnvelope(envelope, sampleRate);
    initTime(time, 1, "Time");
    addParameter(&time, 0);
}

void CombinedDelayFadeEnvelope::notify(std::int32_t parameterId, std::int32_t)
{
    if (parameterId != 1)
        return;
    const float half = time.getValue() * 0.5f;
    envelope.setSegmentTime(0, half);
    envelope.setSegmentTime(1, half);
    setFadeMode(envelope, sampleRate, half);
}

void CombinedDelayFadeEnvelope::process(std::uint32_t frames)
{
    const float* gate = getInputBuffer(1);
    const float* signal = getInputBuffer(2);
    float* out = getOutputBuffer(1);
    if (!gate || !signal || !out)
        return;
    for (std::uint32_t i = 0; i < frames; ++i)
        out[i] = signal[i] * envelope.process(gate[i] > kGateThreshold, 0.0f, 0.0f, 1);
}

void CombinedDelayFadeEnvelope::reset()
{
    envelope.reset();
}
