/*
 * Applies a smoothed linear gain to one audio channel. initParameters gives the parameter a glide
 * of sampleRate / 100 frames, and process multiplies each sample by the glide's clamped current
 * value and steps the glide once per frame.
 */
#include "modules/resonator_instruments/korvel_gain.h"

#include "engine/dsp/limit.h"
#include "engine/parameter_table.h"

void KorvelGain::initParameters(std::istream&)
{
    const auto glideFrames = static_cast<std::int32_t>(sampleRate / 100);
    parameters_init({{gain, kGainId, kMinimumGain, kMaximumGain, 1.0f, glideFrames, "gain", UnitGainDecibel}});
    addParameter(&gain, 0);
}

void KorvelGain::process(std::uint32_t frames)
{
    const float* input = getInputBuffer(1);
    float* output = getOutputBuffer(1);
    // Without either buffer the block is skipped and the glide does not advance.
    if (!input || !output)
        return;
    ParameterSmoothValue& glide = gain.store;
    for (std::uint32_t i = 0; i < frames; ++i) {
        output[i] = input[i] * limit_or_low(glide.current, kMinimumGain, kMaximumGain);
        glide.tick();
    }
}
