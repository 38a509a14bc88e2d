/*
 * Extends the distortion with a tilt and a dry/wet mix. initParameters runs the base setup,
 * prepares both shelves at the module's rate and registers tone and mix. notify recomputes both
 * shelves from tilt() when the tone or its modulation changes. process runs the base distortion,
 * then one shelf chosen by the tilt, then a per-sample blend with the input buffer.
 */
#include "modules/strumming/dist_waveshaper_tone.h"

#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/parameter_table.h"

#include <cmath>

namespace {

constexpr float kToneLow = 0.316228f;
constexpr float kToneHigh = 3.16228f;
constexpr float kTiltLow = 1e-4f;
constexpr float kTiltHigh = 1e4f;

} // namespace

void DistWaveshaperWithToneModule::initParameters(std::istream& input)
{
    DistWaveshaperModule::initParameters(input);
    const float rate = sampleRate > 0 ? static_cast<float>(sampleRate) : 1.0f;
    lowShelf.init(rate);
    highShelf.init(rate);
    parameters_init({
        {tone, kToneId, kToneLow, kToneHigh, 1.0f, "tone", UnitMidiPercent},
        {mix, kMixId, 0.0f, 1.0f, 1.0f, static_cast<std::int32_t>(static_cast<float>(sampleRate) * 0.01f), "mix",
         UnitNumber},
    });
    addParameter(&tone, 0);
    addParameter(&mix, 0);
}

float DistWaveshaperWithToneModule::tilt() const
{
    float octaves = modulator_offset(tone);
    // Only NaN compares unequal to itself.
    if (octaves != octaves)
        octaves = 0.0f;
    return limit_or_low(tone.getValue() * fast_exp2(octaves), kTiltLow, kTiltHigh);
}

void DistWaveshaperWithToneModule::notify(std::int32_t parameterId, std::int32_t reason)
{
    DistWaveshaperModule::notify(parameterId, reason);
    if (parameterId != kToneId && parameterId != kToneId + kAutoModulatorIdOffset)
        return;
    const float k = tilt();
    // Reason 2 is the only one that glides; any other reason makes the coefficients jump.
    const bool immediate = reason != 2;

    const float l = std::tan(628.31854f / lowShelf.sampleRate);
    // At DC (z = 1) the gain is 2al / (2l/a) = a² = 1/k, so k = 2 gives 0.5. At z = −1 the gain is
    // 2/2 = 1.
    const float a = std::sqrt(1.0f / k);
    lowShelf.setCoefficients(a * l + 1.0f, a * l - 1.0f, 0.0f, l / a + 1.0f, l / a - 1.0f, 0.0f, immediate);

    // At DC the gain is 2g/2g = 1; at z = −1 it is 2k/2 = k.
    const float g = std::tan(9424.778f / highShelf.sampleRate) * std::sqrt(k);
    highShelf.setCoefficients(k + g, g - k, 0.0f, g + 1.0f, g - 1.0f, 0.0f, immediate);
}

void DistWaveshaperWithToneModule::process(std::uint32_t frames)
{
    DistWaveshaperModule::process(frames);
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);

    const float k = tilt();
    // The tilt is read once per block, and a tilt of exactly 1 runs neither shelf.
    if (k > 1.0f) {
        for (std::uint32_t i = 0; i < frames; ++i)
            out[i] = lowShelf.tickFirstOrder(out[i]);
    } else if (k < 1.0f) {
        for (std::uint32_t i = 0; i < frames; ++i)
            out[i] = highShelf.tickFirstOrder(out[i]);
    }

    for (std::uint32_t i = 0; i < frames; ++i) {
        // The mix is recomputed per sample so its glide and modulation advance with each frame.
        const float m = limit_or_low(mix.store.current + modulator_offset(mix), 0.0f, 1.0f);
        out[i] = m * out[i] + (1.0f - m) * in[i];
        mix.store.tick();
        mix.modulator.smoother.tick();
    }
}

void DistWaveshaperWithToneModule::reset()
{
    DistWaveshaperModule::reset();
    lowShelf.reset();
    highShelf.reset();
}
