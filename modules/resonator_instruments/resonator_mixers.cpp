/*
 * Implements the two mixer bodies from shared helpers. initParameters sets each gain up as a
 * smoothed parameter with a glide length taken from the sample rate, then registers it. process
 * then works per sample: it forms each output from the smoothers' current values and only
 * afterwards ticks them. The ResonatorMixer scales both of its gains exponentially. The
 * post-polyphony mixer does that only for the mallet gain, adds the noise modulation linearly and
 * leaves the resonator gain unmodulated.
 */
#include "modules/resonator_instruments/resonator_mixers.h"

#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "parameters/direct_setup.h"

namespace {

// 10 ms: the integer part of rate · 0.01.
std::int32_t tenMilliseconds(std::uint32_t sampleRate)
{
    // At 48000 Hz this gives 480 steps; at 44100 Hz, 441.
    return static_cast<std::int32_t>(static_cast<float>(sampleRate) * 0.01f);
}

void initGain(DirectSmoothParameter& gain, std::int32_t id, const char* name, float value, std::int32_t steps)
{
    setUpDirectSmooth(gain, id, name, 0.0f, kDirectUnbounded, value, steps);
}

// The gain times 2 to its modulation (octaves), held to the gain's range.
float octaveGain(ModulatableParameter<DirectSmoothParameter>& gain)
{
    // Example: gain 0.5 with modulation 1 gives 0.5 · 2 = 1; modulation −1 gives 0.25.
    return limit_or_low(gain.smoother.current * fast_exp2(gain.modulator.smoother.current), 0.0f, kDirectUnbounded);
}

// Called after the sample is written, so the current sample uses the values from before the tick.
void step(ModulatableParameter<DirectSmoothParameter>& gain)
{
    gain.smoother.tick();
    gain.modulator.smoother.tick();
}

} // namespace

namespace orv::brightmere_3 {

void ResonatorMixer::initParameters(std::istream&)
{
    const std::int32_t steps = tenMilliseconds(sampleRate);
    initGain(malletGain, kMalletGainId, "MalletGain", 0.0f, steps);
    initGain(noiseGain, kNoiseGainId, "NoiseGain", 0.0f, steps);
    addParameter(&malletGain, 0);
    addParameter(&noiseGain, 0);
}

void ResonatorMixer::process(std::uint32_t frames)
{
    const float* direct = getInputBuffer(1);
    const float* mallet = getInputBuffer(2);
    const float* noise = getInputBuffer(3);
    float* out = getOutputBuffer(1);
    for (std::uint32_t i = 0; i < frames; ++i) {
        out[i] = direct[i] + octaveGain(malletGain) * mallet[i] + octaveGain(noiseGain) * noise[i];
        step(malletGain);
        step(noiseGain);
    }
}

} // namespace orv::brightmere_3

void PostPolyphonyMixerBase::initParameters(std::istream&)
{
    const std::int32_t steps = tenMilliseconds(sampleRate);
    initGain(resonatorGain, kResonatorGainId, "ResonatorGain", 1.0f, steps);
    initGain(malletGain, kMalletGainId, "MalletGain", 0.0f, steps);
    initGain(noiseGain, kNoiseGainId, "NoiseGain", 0.0f, steps);
    addParameter(&resonatorGain, 0);
    addParameter(&malletGain, 0);
    addParameter(&noiseGain, 0);
}

void PostPolyphonyMixerBase::process(std::uint32_t frames)
{
    const float* left = getInputBuffer(1);
    const float* right = getInputBuffer(2);
    const float* mallet = getInputBuffer(3);
    const float* noise = getInputBuffer(4);
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float m = octaveGain(malletGain) * mallet[i];
        // Here the modulation is added rather than used as an exponent: gain 0.3 with modulation
        // 0.5 gives 0.8, and anything above 1 is held at 1.
        const float n = limit_or_low(noiseGain.smoother.current + noiseGain.modulator.smoother.current, 0.0f, 1.0f) *
                        noise[i];
        const float r = limit_or_low(resonatorGain.smoother.current, 0.0f, kDirectUnbounded);
        outLeft[i] = left[i] * r + n + m;
        outRight[i] = right[i] * r + n + m;
        step(malletGain);
        step(noiseGain);
        // The resonator gain has no modulator, so only its own smoother advances.
        resonatorGain.smoother.tick();
    }
}
