/*
 * Scales the left and right inputs by per-channel gains that follow a gain parameter and a balance
 * made of the pan parameter plus the modulation input. notify and process both go through aim,
 * which sets new targets on the two LinearRamps; reset makes them jump there. process advances
 * both ramps once per frame and lets a new modulation value in only once both have stopped.
 * lastModulation carries the latest modulation to notify, so a parameter change keeps the
 * modulated balance.
 */
#include "modules/resonator_instruments/brakka_stereo_amp.h"

#include "engine/dsp/limit.h"
#include "engine/parameter_table.h"

void BrakkaStereoAmp::initParameters(std::istream&)
{
    // Integer division: at 48000 Hz this gives 96 steps, so a glide lasts 2 ms.
    const auto steps = static_cast<std::int32_t>(sampleRate / 500u);
    left = LinearRamp{1.0f, 1.0f, 0.0f, 0, steps};
    right = left;
    lastModulation = 0.0f;
    parameters_init({
        {gain, kGainId, 0.0f, 2.0f, 1.0f, "gain", UnitGainDecibel},
        {pan, kPanId, -1.0f, 1.0f, 0.0f, "pan", UnitPlain},
    });
    addParameter(&gain, 0);
    addParameter(&pan, 0);
}

float BrakkaStereoAmp::effectiveGain() const
{
    return limit_or_low(gain.value(), gain.lowest, gain.highest);
}

float BrakkaStereoAmp::effectivePan() const
{
    return limit_or_low(pan.value(), pan.lowest, pan.highest);
}

// Starts both glides toward the balance law's gains (an unchanged target starts nothing).
void BrakkaStereoAmp::aim(float g, float balance)
{
    float l = g;
    float r = g;
    if (balance < -1.0f)
        r = 0.0f;
    else if (balance < 0.0f)
        r = (balance + 1.0f) * g;
    else if (balance > 1.0f)
        l = 0.0f;
    else if (balance > 0.0f)
        l = (1.0f - balance) * g;
    left.setTarget(l);
    right.setTarget(r);
}

void BrakkaStereoAmp::notify(std::int32_t, std::int32_t reason)
{
    // An event change only retargets, so it glides; any other reason apart from kNotifyAdded also
    // jumps the ramps there through reset.
    if (reason == kNotifyAdded)
        return;
    aim(effectiveGain(), effectivePan() + lastModulation);
    if (reason != kNotifyFromEvent)
        reset();
}

void BrakkaStereoAmp::reset()
{
    left.jumpTo(left.target);
    right.jumpTo(right.target);
}

void BrakkaStereoAmp::process(std::uint32_t frames)
{
    const float* inLeft = getInputBuffer(1);
    const float* inRight = getInputBuffer(2);
    const float* modulation = getInputBuffer(3);
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    const float g = effectiveGain();
    const float p = effectivePan();
    for (std::uint32_t i = 0; i < frames; ++i) {
        // A modulation sample that is not a number counts as no modulation.
        const float m = modulation[i] == modulation[i] ? modulation[i] : 0.0f;
        lastModulation = m;
        // New targets are taken only at rest, so a running glide is never restarted partway and
        // the modulation is sampled once per glide.
        if (left.current == left.target && right.current == right.target)
            aim(g, p + m);
        outLeft[i] = left.current * inLeft[i];
        outRight[i] = right.current * inRight[i];
        left.advance();
        right.advance();
    }
}
