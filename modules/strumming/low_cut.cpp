/*
 * Pluckett2LowCut designs its four sections from "low_cut" when it is registered and on notify,
 * then runs each sample through all four in turn. PluckettSlowRms updates its level per sample and
 * raises the stored peak whenever the level exceeds it.
 */
#include "modules/strumming/low_cut.h"

#include "engine/dsp/constants.h"

#include <cmath>

namespace {

// A rate of 0 cannot be divided by; such a module acts as if it ran at 1 Hz.
float usableRate(std::uint32_t rate)
{
    return rate > 0 ? static_cast<float>(rate) : 1.0f;
}

} // namespace

void Pluckett2LowCut::initParameters(std::istream&)
{
    // Each section gets its rate before any design, since design divides by it.
    for (RampedBiquad& section : sections)
        section.init(usableRate(sampleRate));
    lowCut.id = 1;
    lowCut.value = 16.0f;
    lowCut.min = 5.9604645e-8f;
    lowCut.max = 1.7e38f;
    lowCut.name = "low_cut";
    lowCut.changed = true;
    addParameter(&lowCut, 0);
}

void Pluckett2LowCut::notify(std::int32_t parameterId, std::int32_t reason)
{
    // Live event changes glide; any other reason sets the coefficients at once.
    if (parameterId == 1)
        design(reason != kNotifyFromEvent);
}

void Pluckett2LowCut::design(bool immediate)
{
    for (RampedBiquad& section : sections) {
        float w = dsp::kTwoPiF * lowCut.value / section.sampleRate;
        // Clamping keeps ω inside the range the design accepts; the negated lower test also maps
        // NaN to the lowest ω.
        if (w > dsp::kHighestOmegaF)
            w = dsp::kHighestOmegaF;
        if (!(w >= dsp::kLowestOmegaF))
            w = dsp::kLowestOmegaF;
        const float c = std::cos(w);
        // sin ω / (2·0.82) with the header's Q: 1/1.64 = 0.6097561.
        const float alpha = std::sin(w) * 0.6097561f;
        section.setCoefficients((1.0f + c) / 2.0f, -1.0f - c, (1.0f + c) / 2.0f, 1.0f + alpha, -2.0f * c,
                                1.0f - alpha, immediate);
    }
}

void Pluckett2LowCut::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    for (std::uint32_t i = 0; i < frames; ++i) {
        float y = in[i];
        for (RampedBiquad& section : sections)
            y = section.tick(y);
        out[i] = y;
    }
}

void PluckettSlowRms::initParameters(std::istream&)
{
    peak = 0.0f;
    level = 0.0f;
    w = 0.31415927f / usableRate(sampleRate);
    wMinus1 = w - 1.0f;
}

void PluckettSlowRms::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Equal to |x|·w + (1 − w)·level, a one-pole low-pass of the rectified input.
        level = std::fabs(in[i]) * w - wMinus1 * level;
        if (level > peak)
            peak = level;
    }
}

void PluckettSlowRms::reset()
{
    StandardModule::reset();
    peak = 0.0f;
    level = 0.0f;
}
