/*
 * Builds a fixed cabinet filter chain from the sample rate at set-up and runs it per sample. The
 * input is summed with the delayed, negated copy through L1, then passes H1, H2 and the four L4
 * sections, and the result feeds both outputs. The ring that delays the copy also holds the
 * history read by the four reflection taps. Taps and write position advance one slot per sample
 * together, so each tap keeps its fixed distance behind. The air-mix glides decide whether
 * reflections are summed at all.
 */
#include "modules/effects/guitar_cabinet.h"

#include "engine/dsp/constants.h"
#include "platform/convert.h"

#include <cmath>

namespace {

constexpr std::int32_t kRingMask = GuitarCabinetModule::kRingLength - 1;
// Reflections 7, 8, 9 and 10 ms behind the input, and their weights on each output.
constexpr float kReflectionSeconds[GuitarCabinetModule::kReflections] = {0.007f, 0.008f, 0.009f, 0.01f};
constexpr float kLeftWeights[GuitarCabinetModule::kReflections] = {0.9058469f, 0.7501478f, 0.9313345f, 0.6578631f};
constexpr float kRightWeights[GuitarCabinetModule::kReflections] = {0.7861011f, 0.92657757f, 0.7406791f,
                                                                     0.9634084f};

// A NaN fails the first test and becomes the lowest ω.
float limitedOmega(float w)
{
    if (!(w > dsp::kLowestOmegaF))
        return dsp::kLowestOmegaF;
    return w < dsp::kHighestOmegaF ? w : dsp::kHighestOmegaF;
}

// An RBJ section from ω and α = sin ω · alphaPerSine: high-pass or low-pass.
void setSecondOrder(RampedBiquad& section, float w, float alphaPerSine, bool highPass)
{
    // These are cookbook forms with a0 = 1 + α, so alphaPerSine is 1/(2Q): 0.337984 gives Q ≈ 1.48
    // for H2, and 0.44251 gives about 1.13 for each L4.
    const float c = std::cos(w);
    const float alpha = std::sin(w) * alphaPerSine;
    if (highPass)
        section.setCoefficients((1.0f + c) / 2.0f, -(1.0f + c), (1.0f + c) / 2.0f, 1.0f + alpha, -2.0f * c,
                                1.0f - alpha, true);
    else
        section.setCoefficients((1.0f - c) / 2.0f, 1.0f - c, (1.0f - c) / 2.0f, 1.0f + alpha, -2.0f * c,
                                1.0f - alpha, true);
}

std::int32_t samplesOf(float seconds, float rate)
{
    return platform::saturatingCast<std::int32_t>(seconds * rate);
}

} // namespace

void GuitarCabinetModule::initParameters(std::istream&)
{
    // A rate of 0 would make every coefficient infinite; the sections then act as at 1 Hz.
    const float rate = sampleRate > 0 ? static_cast<float>(sampleRate) : 1.0f;
    ringRate = rate;

    // L1 (600 Hz). Below about 3.8 kHz its plain coefficient would put the pole outside the unit
    // circle; there it is held at 1, a plain pass of the delayed copy.
    float k = 3769.9114f / rate;
    if (k > 1.0f)
        k = 1.0f;
    lowPass1.init(rate);
    // A one-pole low-pass y = k·x + (1 − k)·y₋₁ with k = 2π·600/rate; at 48 kHz, k ≈ 0.0785.
    lowPass1.setCoefficients(k, 0.0f, 0.0f, 1.0f, k - 1.0f, 0.0f, true);

    highPass2.init(rate);
    setSecondOrder(highPass2, limitedOmega(948.761f / rate), 0.337984f, true);

    const float o = 474.38049f / rate;
    highPass1.init(rate);
    // A first-order high-pass with o = 2π·75.5/rate (≈ 0.0099 at 48 kHz); the 1, −1 numerator
    // gives a zero at DC.
    highPass1.setCoefficients(1.0f, -1.0f, 0.0f, 1.0f + o, o - 1.0f, 0.0f, true);

    for (RampedBiquad& section : lowPass4) {
        section.init(rate);
        setSecondOrder(section, limitedOmega(27017.697f / rate), 0.44251f, false);
    }

    ring.write = 0;
    // 2 ms is 96 samples at 48 kHz.
    ring.setDelay(samplesOf(0.002f, rate));
    // Negating and masking puts each tap that many slots behind write position 0: 7 ms at 48 kHz
    // is 336 samples, so the tap is 3760. write is zeroed first so that this holds.
    for (int i = 0; i < kReflections; ++i)
        reflectionTaps[i] = -samplesOf(kReflectionSeconds[i], rate) & kRingMask;

    onOff.initWithItems(kOnOffId, 1, "OnOff", "Off", "On", nullptr);
    // The glide length is one millisecond in samples, 48 at 48 kHz.
    airMix.init(kAirMixId, 0.0f, 1.0f, static_cast<std::int32_t>(sampleRate / 1000), "AirMix");
    addParameter(&onOff, 0);
    addParameter(&airMix, 0);
}

void GuitarCabinetModule::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out1 = getOutputBuffer(1);
    float* out2 = getOutputBuffer(2);
    // Taken once per block: with no air and both glides settled, the reflection sum is skipped and
    // both outputs get the chain output.
    const bool dryOnly = airMix.amount == 0.0f && airMix.dryGain.current == airMix.dryGain.target &&
                         airMix.wetGain.current == airMix.wetGain.target;
    if (onOff.store.value == 0) {
        for (std::uint32_t i = 0; i < frames; ++i)
            out1[i] = out2[i] = in[i];
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        const float d = ring.step(x);
        // d is the negated delayed sample, so half of its 600 Hz low-passed version is subtracted
        // from the input.
        const float s = 0.5f * lowPass1.tick(d) + x;
        float c = highPass2.tick(highPass1.tick(s));
        // The four L4 sections are identical, so the loop's order does not change the result.
        for (int k = 3; k >= 0; --k)
            c = lowPass4[k].tick(c);
        if (dryOnly) {
            out1[i] = out2[i] = c;
        } else {
            float left = 0.0f;
            float right = 0.0f;
            for (int k = 0; k < kReflections; ++k) {
                const float e = ring.samples[reflectionTaps[k]];
                left += kLeftWeights[k] * e;
                right += kRightWeights[k] * e;
            }
            const float wet = airMix.wetGain.current;
            const float dry = airMix.dryGain.current;
            // Each output adds half its own weighted reflection sum to the chain, scales that by
            // the wet gain, and adds the chain scaled by the dry gain.
            out1[i] = (0.5f * left + c) * wet + dry * c;
            out2[i] = (c + 0.5f * right) * wet + dry * c;
        }
        // Taps and smoothers advance in the dry-only case too, so the reflections line up as soon
        // as air is raised.
        for (std::int32_t& tap : reflectionTaps)
            tap = (tap + 1) & kRingMask;
        advanceSmoothers();
    }
}

void GuitarCabinetModule::reset()
{
    lowPass1.reset();
    highPass2.reset();
    highPass1.reset();
    for (RampedBiquad& section : lowPass4)
        section.reset();
    ring.clear();
}
