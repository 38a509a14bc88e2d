#include "modules/nano_dsp/nano_stages.h"

#include "engine/dsp/constants.h"
#include "engine/fast_math.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace nano {
namespace {

constexpr float kLargest = std::numeric_limits<float>::max();

const float* inputOrSilence(const float* input)
{
    return input ? input : nanoDefaultBuffer();
}

std::uint32_t capped(std::uint32_t n)
{
    return n > kBlockCapacity ? kBlockCapacity : n;
}

float peakOf(const float* x, std::uint32_t n)
{
    float peak = 0.0f;
    for (std::uint32_t i = 0; i < n; ++i)
        peak = std::fmax(peak, std::fabs(x[i]));
    return peak;
}

// Writes input × a gain that moves linearly from `from` to `to` over the block (the last sample
// at `to`).
void applyGain(const float* in, float* out, std::uint32_t n, float from, float to)
{
    if (from == to) {
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = in[i] * to;
        return;
    }
    const float d = (to - from) / static_cast<float>(n);
    float g = from;
    for (std::uint32_t i = 0; i < n; ++i) {
        g += d;
        out[i] = in[i] * (i + 1 == n ? to : g);
    }
}

bool anyChanged(std::initializer_list<NanoControl*> controls)
{
    bool changed = false;
    for (NanoControl* c : controls)
        changed = nanoUpdate(*c).changed || changed;
    return changed;
}

} // namespace

// --- CPU-time saver ---

void NanoCpuTimeSaver::init()
{
    nanoSetup(inputThreshold, "kCPUTimeSaverInputThreshold", 0.0f, kLargest, 0, 0.0f);
    nanoSetup(outputThreshold, "kCPUTimeSaverOutputThreshold", 0.0f, kLargest, 0, 0.0f);
    nanoSetup(outputTime, "kCPUTimeSaverOutputTime", 0.0f, kLargest, 0, 1.0f);
    quietSeconds = 0.0f;
    sleeping = false;
}

void NanoCpuTimeSaver::reset()
{
    nanoSnap(inputThreshold);
    nanoSnap(outputThreshold);
    nanoSnap(outputTime);
    quietSeconds = 0.0f;
    sleeping = false;
}

bool NanoCpuTimeSaver::skip(const float* input, std::uint32_t n)
{
    const float threshold = nanoUpdate(inputThreshold).value;
    nanoUpdate(outputThreshold);
    nanoUpdate(outputTime);
    if (!(peakOf(input, n) < threshold)) {
        sleeping = false;
        quietSeconds = 0.0f;
    }
    return sleeping;
}

bool NanoCpuTimeSaver::noteOutput(const float* output, std::uint32_t n, float sampleRate)
{
    if (!(peakOf(output, n) < outputThreshold.current)) {
        quietSeconds = 0.0f;
        return false;
    }
    quietSeconds += static_cast<float>(n) / sampleRate;
    if (quietSeconds >= outputTime.current && !sleeping) {
        sleeping = true;
        return true;
    }
    return false;
}

// --- filters ---

void NanoFilterStage::init(float rate)
{
    sampleRate = rate;
    biquad.init(rate);
    nanoSetup(cutoff, "kCutoff", 0.0f, kLargest, 0, 1000.0f);
    nanoSetup(q, "kQ", 0.0f, kLargest, 0, 0.7071068f);
    nanoSetup(gain, "kGain", -kLargest, kLargest, 0, 1.0f);
    nanoSetup(volume, "kVolume", -kLargest, kLargest, 0, 1.0f);
    saver.init();
    fresh = true;
}

void NanoFilterStage::process(std::uint32_t n)
{
    n = capped(n);
    const float* in = inputOrSilence(input);
    if (anyChanged({&cutoff, &q})) {
        if (highPass)
            biquad.setHighPass(cutoff.current, q.current, fresh);
        else
            biquad.setLowPass(cutoff.current, q.current, fresh);
        fresh = false;
    }
    const float level = nanoUpdate(gain).value * nanoUpdate(volume).value;
    if (saver.skip(in, n)) {
        std::memset(output, 0, sizeof(float) * n);
        return;
    }
    for (std::uint32_t i = 0; i < n; ++i)
        output[i] = biquad.tick(in[i]) * level;
    if (saver.noteOutput(output, n, sampleRate))
        biquad.reset();
}

void NanoFilterStage::reset()
{
    nanoSnap(cutoff);
    nanoSnap(q);
    nanoSnap(gain);
    nanoSnap(volume);
    saver.reset();
    fresh = true;
    biquad.init(sampleRate);
}

// --- gate and expander ---

void NanoTimeSaver::init(float rate)
{
    sampleRate = rate;
    nanoSetup(rmsInput, "kRMSInput", 0.0f, kLargest, 0, 0.0f);
    nanoSetup(gateLevel, "kGateLevel", 0.0f, kLargest, 0, 0.0f);
    nanoSetup(peakWakeLevel, "kPeakWakeLevel", 0.0f, kLargest, 0, 0.0f);
    nanoSetup(releaseFactorPerSecond, "kReleaseFactorPerSecond", 0.0f, 1.0f, 0, 0.001f);
    gain = 1.0f;
}

void NanoTimeSaver::process(std::uint32_t n)
{
    n = capped(n);
    const float* in = inputOrSilence(input);
    const float level = nanoUpdate(rmsInput).value;
    const float gate = nanoUpdate(gateLevel).value;
    const float wake = nanoUpdate(peakWakeLevel).value;
    const float factor = nanoUpdate(releaseFactorPerSecond).value;
    float next = 1.0f;
    if (!(level >= gate) && !(peakOf(in, n) >= wake)) {
        next = gain * std::pow(factor, static_cast<float>(n) / sampleRate);
        if (!(next > 1e-6f))
            next = 0.0f;
    }
    applyGain(in, output, n, gain, next);
    gain = next;
}

void NanoTimeSaver::reset()
{
    nanoSnap(rmsInput);
    nanoSnap(gateLevel);
    nanoSnap(peakWakeLevel);
    nanoSnap(releaseFactorPerSecond);
    gain = 1.0f;
}

void NanoExpander::init(float rate)
{
    sampleRate = rate;
    nanoSetup(rmsInput, "kRMSInput", 0.0f, kLargest, 0, 0.0f);
    nanoSetup(kneeLevel, "kKneeLevel", 0.0f, kLargest, 0, 0.0f);
    gain = 1.0f;
}

void NanoExpander::process(std::uint32_t n)
{
    n = capped(n);
    const float level = nanoUpdate(rmsInput).value;
    const float knee = nanoUpdate(kneeLevel).value;
    const float next = level >= knee ? 1.0f : level / knee;
    applyGain(inputOrSilence(input), output, n, gain, next);
    gain = next;
}

void NanoExpander::reset()
{
    nanoSnap(rmsInput);
    nanoSnap(kneeLevel);
    gain = 1.0f;
}

// --- resonator ---

void NanoResonatorStage::init(float rate)
{
    sampleRate = rate;
    nanoEnsureModeTables();
    for (std::int32_t k = 0; k < kModes; ++k)
        harmonicRatios[k] = static_cast<float>(k + 1);
    nanoFillLineShapes(harmonicShapes);
    nanoSetup(pitch, "kPitch", -kLargest, kLargest, 0, 0.0f);
    nanoSetup(decay0, "kDecay0", 0.05f, 100.0f, 0, 1.0f);
    nanoSetup(gamma, "kGamma", -3.0f, 1.0f, 0, -1.0f);
    nanoSetup(impFreq, "kImpFreq", -2.0f, 2.0f, 0, 0.0f);
    nanoSetup(exciX, "kExciX", 0.03f, 0.5f, 0, 0.29f);
    nanoSetup(quality, "kQuality", 4.0f, 71.0f, 0, 64.0f);
    nanoSetup(lowCutMode, "kLowCutMode", 0.0f, 20.0f, 1, 0.0f);
    nanoSetup(type, "kType", 0.0f, 5.0f, 1, 0.0f);
    nanoSetup(inharmonicity, "kInharmonicity", -1.0f, 3.0f, 0, 0.0f);
    nanoSetup(resetControl, "kReset", 0.0f, 1.0f, 0, 0.0f);
    nanoSetup(volume, "kVolume", -kLargest, kLargest, 0, 1.0f);
    saver.init();
    selectType(0);
    activeModes = 0;
    clearModes();
}

void NanoResonatorStage::selectType(std::int32_t kind)
{
    table = kind == 0 ? NanoModeTable{kNanoLineWidth, harmonicRatios, harmonicShapes, false} : nanoModeTable(kind);
    if (!table.ratios)
        table = NanoModeTable{kNanoLineWidth, harmonicRatios, harmonicShapes, false};
}

void NanoResonatorStage::clearModes()
{
    for (std::int32_t k = 0; k < kModes; ++k)
        y1[k] = y2[k] = 0.0f;
}

void NanoResonatorStage::computeModes()
{
    const float base = kBaseFrequency * fast_exp2(pitch.current);
    const float nyquistGuard = 0.45f * sampleRate;
    const auto wanted = static_cast<std::int32_t>(quality.current);
    const std::int32_t count = wanted < 1 ? 1 : (wanted > kModes ? kModes : wanted);
    const float x = exciX.current;
    const auto along = static_cast<std::int32_t>(x * static_cast<float>(table.width - 1) + 0.5f);
    const bool harmonic = table.ratios == harmonicRatios;
    const float stretch = inharmonicity.current * 1e-4f;
    std::int32_t active = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        float ratio = table.ratios[k];
        if (harmonic && stretch != 0.0f)
            ratio *= std::sqrt(std::fmax(0.0f, 1.0f + stretch * ratio * ratio));
        const float frequency = base * ratio;
        if (!(frequency < nyquistGuard) || !(frequency > 0.0f))
            break;
        const float w = dsp::kTwoPiF * frequency / sampleRate;
        const float t60 = decay0.current * std::pow(ratio, gamma.current);
        const float r = std::exp(-6.9077554f / (t60 * sampleRate));
        const float shape = table.surface ? table.shapes[k * table.width * table.width + along * table.width + along]
                                          : table.shapes[k * table.width + along];
        // Unit gain at the mode's own frequency, weighted by the shape at the strike point.
        b[k] = shape * (1.0f - r) * 2.0f * std::sin(w);
        a1[k] = 2.0f * r * std::cos(w);
        a2[k] = r * r;
        ++active;
    }
    for (std::int32_t k = active; k < activeModes; ++k)
        y1[k] = y2[k] = 0.0f;
    activeModes = active;
}

void NanoResonatorStage::process(std::uint32_t n)
{
    n = capped(n);
    const float* in = inputOrSilence(input);
    const float resetBefore = resetControl.current;
    if (nanoUpdate(resetControl).value >= 0.5f && resetBefore < 0.5f)
        clearModes();
    const NanoStep kind = nanoUpdate(type);
    if (kind.changed)
        selectType(static_cast<std::int32_t>(kind.value));
    const bool shaped = anyChanged({&pitch, &decay0, &gamma, &exciX, &quality, &inharmonicity});
    nanoUpdate(impFreq);
    nanoUpdate(lowCutMode);
    if (kind.changed || shaped)
        computeModes();
    const float level = nanoUpdate(volume).value;
    if (saver.skip(in, n)) {
        std::memset(output, 0, sizeof(float) * n);
        return;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const float x = in[i] + dsp::kAntiDenormalF;
        float sum = 0.0f;
        for (std::int32_t k = 0; k < activeModes; ++k) {
            const float y = b[k] * x + a1[k] * y1[k] - a2[k] * y2[k];
            y2[k] = y1[k];
            y1[k] = y;
            sum += y;
        }
        output[i] = sum * level;
    }
    if (saver.noteOutput(output, n, sampleRate))
        clearModes();
}

void NanoResonatorStage::reset()
{
    for (NanoControl* c : {&pitch, &decay0, &gamma, &impFreq, &exciX, &quality, &lowCutMode, &type, &inharmonicity,
                           &resetControl, &volume})
        nanoSnap(*c);
    saver.reset();
    clearModes();
}

// --- envelope matcher ---

void NanoEnvelopeMatcherStage::init(float rate)
{
    sampleRate = rate;
    nanoSetup(referenceEnvelope, "kReferenceEnvelope", 0.0f, kLargest, 0, 0.0f);
    nanoSetup(referenceEnvelopeMax, "kReferenceEnvelopeMax", 0.0f, kLargest, 0, kLargest);
    nanoSetup(integrationTime, "kIntegrationTime", 1e-6f, kLargest, 0, 0.1f);
    nanoSetup(matchFloor, "kMatchFloor", 0.0f, kLargest, 0, 0.0f);
    nanoSetup(maxGain, "kMaxGain", 0.0f, kLargest, 0, 1.0f);
    nanoSetup(releaseTime, "kReleaseTime", 1e-6f, kLargest, 0, 0.5f);
    nanoSetup(volume, "kVolume", -kLargest, kLargest, 0, 1.0f);
    saver.init();
    meanSquare = 0.0f;
    gain = 0.0f;
}

void NanoEnvelopeMatcherStage::process(std::uint32_t n)
{
    n = capped(n);
    const float* in = inputOrSilence(input);
    const float reference = std::fmin(nanoUpdate(referenceEnvelope).value, nanoUpdate(referenceEnvelopeMax).value);
    const float t = nanoUpdate(integrationTime).value;
    const float floor = nanoUpdate(matchFloor).value;
    const float most = nanoUpdate(maxGain).value;
    const float release = nanoUpdate(releaseTime).value;
    const float level = nanoUpdate(volume).value;
    if (saver.skip(in, n)) {
        std::memset(output, 0, sizeof(float) * n);
        return;
    }
    const float k = std::fmin(1.0f, dsp::kTwoPiF / (t * sampleRate));
    const float rise = k;
    const float fall = 1.0f - std::exp(-1.0f / (release * sampleRate));
    float s = meanSquare;
    float g = gain;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float x = in[i];
        s = (dsp::kAntiDenormalF - s * (k - 1.0f)) + x * x * k;
        const float own = std::sqrt(s);
        float wanted = reference > floor && own > 0.0f ? reference / own : 0.0f;
        if (!(wanted < most))
            wanted = most;
        g += (wanted - g) * (wanted > g ? rise : fall);
        output[i] = x * g * level;
    }
    meanSquare = std::isfinite(s) ? s : 0.0f;
    gain = std::isfinite(g) ? g : 0.0f;
    if (saver.noteOutput(output, n, sampleRate)) {
        meanSquare = 0.0f;
        gain = 0.0f;
    }
}

void NanoEnvelopeMatcherStage::reset()
{
    for (NanoControl* c : {&referenceEnvelope, &referenceEnvelopeMax, &integrationTime, &matchFloor, &maxGain,
                           &releaseTime, &volume})
        nanoSnap(*c);
    saver.reset();
    meanSquare = 0.0f;
    gain = 0.0f;
}

} // namespace nano
