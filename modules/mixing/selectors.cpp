/*
 * Implements three stereo routers. StereoMultiSelector takes its pair count from the creation text
 * and copies one chosen pair to the output. SmoothStereoSelector fades between ten fixed pairs
 * with one SmoothVar per pair, and notify sets their targets whenever Selector changes.
 * KorvelStereoCrossfade blends left and right into each other through a gliding parameter.
 * readPortCounts runs before initParameters, which reads the same pair count again so the stream
 * stays in step.
 */
#include "modules/mixing/selectors.h"

#include "engine/creation_text.h"
#include "engine/dsp/limit.h"
#include "engine/module.h"
#include "engine/parameter_table.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cstdio>
#include <cstring>

// --- StereoMultiSelector ---

void StereoMultiSelector::readPortCounts(std::istream& input, std::int32_t& inputs, std::int32_t& outputs)
{
    std::int64_t pairs = 0;
    readNumber(input, pairs);
    outputs = 2;
    // Each pair takes two inputs, hence the half-maximum limit; a refused count asks for one port
    // more than the maximum.
    if (pairs < 0 || pairs > kModuleMaxPorts / 2) {
        engine_message_format("can't create module %s: %lld stereo inputs, the count must lie within 0..%d\n", typeId,
                              static_cast<long long>(pairs), kModuleMaxPorts / 2);
        inputs = kModuleMaxPorts + 1;
        return;
    }
    inputs = static_cast<std::int32_t>(2 * pairs);
    std::printf("DSKKkk %d %d\n", inputs, outputs);
    std::fflush(stdout);
}

void StereoMultiSelector::initParameters(std::istream& input)
{
    // The pair count again, read past; the record has the ports readPortCounts asked for.
    std::int64_t pairs = 0;
    readNumber(input, pairs);
    setUpDirect(choice, kChoiceId, "choice", -kDirectUnbounded, kDirectUnbounded, 0.0f);
    addParameter(&choice, 0);
}

void StereoMultiSelector::process(std::uint32_t frames)
{
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    // The choice is truncated to a pair index, so 1.9 picks pair 1; an index below 0, or of pairs
    // or more, writes silence.
    const std::int64_t pair = platform::saturatingCast<std::int32_t>(choice.value);
    const std::int64_t pairs = record->input_count / 2;
    if (pair < 0 || pair >= pairs) {
        std::memset(outLeft, 0, sizeof(float) * frames);
        std::memset(outRight, 0, sizeof(float) * frames);
        return;
    }
    // Pair k occupies inputs 2k + 1 and 2k + 2; memmove tolerates buffers that overlap.
    std::memmove(outLeft, getInputBuffer(static_cast<std::int32_t>(2 * pair + 1)), sizeof(float) * frames);
    std::memmove(outRight, getInputBuffer(static_cast<std::int32_t>(2 * pair + 2)), sizeof(float) * frames);
}

// --- SmoothStereoSelector ---

void SmoothStereoSelector::initParameters(std::istream&)
{
    // Fades last 10 ms; pair 0 starts fully on, matching Selector's default of 0.
    const auto steps = static_cast<std::int32_t>(sampleRate / 100);
    for (int i = 0; i < kPairs; ++i)
        fades[i].init(i == 0 ? 1.0f : 0.0f, steps);
    setUpDirect(selector, kSelectorId, "Selector", -kDirectUnbounded, kDirectUnbounded, 0.0f);
    addParameter(&selector, 0);
}

void SmoothStereoSelector::notify(std::int32_t, std::int32_t)
{
    for (int i = 0; i < kPairs; ++i) {
        // Only an exact match selects a pair: Selector 3 plays pair 3, while 2.5 or 10 fades every
        // pair out.
        const float target = selector.value == static_cast<float>(i) ? 1.0f : 0.0f;
        if (target != fades[i].target())
            fades[i].setTarget(target);
    }
}

void SmoothStereoSelector::process(std::uint32_t frames)
{
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    std::memset(outLeft, 0, sizeof(float) * frames);
    std::memset(outRight, 0, sizeof(float) * frames);
    for (int pair = 0; pair < kPairs; ++pair) {
        SmoothVar& fade = fades[pair];
        // Pairs at rest on 0 cost nothing.
        if (!(fade.target() > 0.0f) && fade.current() == fade.target())
            continue;
        const float* left = getInputBuffer(2 * pair + 1);
        const float* right = getInputBuffer(2 * pair + 2);
        // A fading pair advances only while it is being mixed; skipped pairs are already at rest,
        // so skipping their steps loses nothing.
        for (std::uint32_t i = 0; i < frames; ++i) {
            outLeft[i] += left[i] * fade.current();
            outRight[i] += right[i] * fade.current();
            fade.advance();
        }
    }
}

void SmoothStereoSelector::reset()
{
    StandardModule::reset();
    // Each fade jumps to its target, so the next block starts without a fade.
    for (SmoothVar& fade : fades)
        fade.snap();
}

// --- KorvelStereoCrossfade ---

void KorvelStereoCrossfade::initParameters(std::istream&)
{
    parameters_init({
        {crossfade, kCrossfadeId, 0.0f, 1.0f, 0.0f, static_cast<std::int32_t>(sampleRate / 100), "crossfade", UnitPercent},
    });
    addParameter(&crossfade, 0);
}

void KorvelStereoCrossfade::process(std::uint32_t frames)
{
    const float* inLeft = getInputBuffer(1);
    const float* inRight = getInputBuffer(2);
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // d runs from 0.5 to 1: crossfade 0.5 gives d = 0.75, so the left output is 0.75·left +
        // 0.25·right.
        const float c = limit_or_low(crossfade.store.getValue(), 0.0f, 1.0f);
        const float d = (c + 1.0f) * 0.5f;
        const float l = inLeft[i];
        const float r = inRight[i];
        outLeft[i] = l * d + r * (1.0f - d);
        outRight[i] = r * d + l * (1.0f - d);
        // The glide steps once per frame, after that frame's value is read.
        crossfade.store.tick();
    }
}
