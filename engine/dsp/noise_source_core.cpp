/*
 * The noise source's sound path and setup. NoiseGenerator draws from a multiplicative congruential
 * generator at most once per `divisor` samples, keeping roughly 44.1 kHz worth of draws at higher
 * rates, and gives either a held random level or single impulses. setMainFilter sets the two
 * cascaded main-filter sections for one arrangement. NoiseBandBank sets up two sets of ten fixed
 * sections. setUpParameters declares and registers the source's parameters. NoiseGenerator::setUp
 * must run before next, since next takes its tick modulo the divisor that setUp sets.
 */
#include "engine/dsp/noise_source_core.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "parameters/direct_setup.h"

#include <cmath>
#include <ctime>

namespace {

// The generator: multiplier and modulus (the prime 2^32 − 5); 2^-24 turns 24 bits into [0, 1).
constexpr std::uint64_t kNoiseMultiplier = 279470273u;
// The modulus is prime and the multiplier is nonzero modulo it, so a state between 1 and modulus −
// 1 stays in that range.
constexpr std::uint64_t kNoiseModulus = 4294967291u;
constexpr float kNoiseUnit = 5.9604645e-8f;
constexpr std::uint32_t kNoiseBaseRate = 44100;
// impulseScale = sampleRate / 44100: 1 at 44.1 kHz, about 2.18 at 96 kHz.
constexpr float kImpulsePerHertz = 2.2675737e-5f;  // 1 / 44100

constexpr float kWidestBand = 10000.0f;        // octaves
constexpr float kBandEdgeQ = 0.70711f;         // the two edges of arrangement 4
constexpr float kPassThroughAlpha = 0.70710355f;
constexpr float kBankQ = 0.707f;
constexpr float kBankFrequencies[NoiseBandBank::kBands] = {100.0f,  160.0f,  260.0f,  410.0f,  660.0f,
                                                           1100.0f, 1700.0f, 2700.0f, 4400.0f, 7000.0f};

// The first three coefficients repeat as the last three, so numerator equals denominator at any
// frequency.
void setPassThrough(RampedBiquad& section, float frequency, bool immediate)
{
    const float w = frequency * dsp::kTwoPiF / section.sampleRate;
    const float alpha = kPassThroughAlpha * std::sin(w);
    const float c = -2.0f * std::cos(w);
    section.setCoefficients(1.0f + alpha, c, 1.0f - alpha, 1.0f + alpha, c, 1.0f - alpha, immediate);
}

} // namespace

// --- NoiseGenerator ---

void NoiseGenerator::setUp(std::uint32_t sampleRate)
{
    // Integer division: 44100 gives 1; 96000 gives 2, and rate becomes 48000. Any rate below 44100
    // gives 0, which is forced to 1.
    divisor = static_cast<std::int32_t>(sampleRate / kNoiseBaseRate);
    if (divisor == 0)
        divisor = 1;
    rate = static_cast<float>(sampleRate) / static_cast<float>(divisor);
    impulseScale = static_cast<float>(sampleRate) * kImpulsePerHertz;
    clear();
}

void NoiseGenerator::seedFromClock()
{
    // 0 would hold the generator at 0 for good.
    state = static_cast<std::uint32_t>(std::time(nullptr)) % static_cast<std::uint32_t>(kNoiseModulus);
    if (state == 0)
        state = 1;
}

float NoiseGenerator::next(float probability, bool impulses)
{
    float scale = impulses ? 0.0f : 1.0f;
    // A new value is drawn only when tick is 0; at a divisor of 2 that is every other sample.
    if (tick == 0) {
        state = static_cast<std::uint32_t>((static_cast<std::uint64_t>(state) * kNoiseMultiplier) % kNoiseModulus);
        // The low 24 bits times 2^-24 give u in [0, 1).
        const float u = static_cast<float>(state & 0xFFFFFFu) * kNoiseUnit;
        // probability is the chance that a draw hits. A hit maps u in [0, p) onto held in [−1, 1):
        // with p = 0.5, u = 0.25 gives 0. A miss keeps the old held value. In impulse mode scale
        // is 0 except on a hit, so the output is silent between hits.
        if (probability > u) {
            held = 2.0f * u / probability - 1.0f;
            if (scale == 0.0f)
                scale = impulseScale;
        }
    }
    // tick counts 0 .. divisor − 1.
    tick = (tick + 1) % divisor;
    return scale * held;
}

// --- The main filter ---

void setMainFilter(RampedBiquad& first, RampedBiquad& second, std::int32_t arrangement, float f, float q, float width,
                   float low, float high, bool immediate)
{
    // Arrangements 1 to 3 run two identical sections in series. Any code outside 1 to 4 sets both
    // sections to the flat pass-through at `high`.
    switch (arrangement) {
    case 1:
        first.setLowPass(f, q, immediate);
        second.setLowPass(f, q, immediate);
        break;
    case 2:
        first.setHighPass(f, q, immediate);
        second.setHighPass(f, q, immediate);
        break;
    case 3:
        first.setBandPass(f, q, immediate);
        second.setBandPass(f, q, immediate);
        break;
    case 4: {
        // A NaN width is limited to 0, which makes k = 1.
        const float k = fast_exp2(limit_or_low(width, 0.0f, kWidestBand));
        // The band runs from f/k to f·k, with k = 2^width. For f = 1000 and width 1, the low-pass
        // sits at 2000 and the high-pass at 500, each held to [low, high].
        first.setLowPass(limit_or_low(f * k, low, high), kBandEdgeQ, immediate);
        second.setHighPass(limit_or_low(f / k, low, high), kBandEdgeQ, immediate);
        break;
    }
    default:
        setPassThrough(first, high, immediate);
        setPassThrough(second, high, immediate);
        break;
    }
}

// --- NoiseBandBank ---

void NoiseBandBank::setUp(float rate)
{
    // Both sets get the same ten sections: a low-pass at 100 Hz, band-passes in between, and a
    // high-pass at 7000 Hz. The coefficients are set immediately so that no glide runs at the
    // start.
    for (auto* sections : {&second, &first}) {
        for (int b = 0; b < kBands; ++b) {
            RampedBiquad& section = (*sections)[static_cast<std::size_t>(b)];
            section.init(rate);
            const float f = kBankFrequencies[b];
            if (b == 0)
                section.setLowPass(f, kBankQ, true);
            else if (b == kBands - 1)
                section.setHighPass(f, kBankQ, true);
            else
                section.setBandPass(f, kBankQ, true);
        }
    }
}

void NoiseBandBank::reset()
{
    for (auto* sections : {&second, &first})
        for (RampedBiquad& section : *sections)
            section.reset();
}

// --- NoiseSourceCore ---

void NoiseSourceCore::setUpParameters(float rate)
{
    // u stands for no bound on that side.
    const float u = kDirectUnbounded;
    setUpDirect(onOff, kOnOff, "OnOff", 0.0f, 1.0f, 1.0f);
    setUpDirect(volume, kVolume, "Volume", 0.0f, u, 1.0f);
    setUpDirect(volumePitchMod, kVolumePitchMod, "VolumePitchMod", -u, u, 0.0f);
    setUpDirect(volumeVelMod, kVolumeVelMod, "VolumeVelMod", -u, u, 0.0f);
    setUpDirect(volumeLfoMod, kVolumeLfoMod, "VolumeLfoMod", -u, u, 0.0f);
    setUpDirect(density, kDensity, "Density", 0.0f, u, 1000.0f);
    setUpDirect(densityEnvMod, kDensityEnvMod, "DensityEnvMod", -u, u, 0.0f);
    setUpDirect(densityPitchMod, kDensityPitchMod, "DensityPitchMod", -u, u, 0.0f);
    setUpDirect(densityVelMod, kDensityVelMod, "DensityVelMod", -u, u, 0.0f);
    setUpDirect(densityLfoMod, kDensityLfoMod, "DensityLfoMod", -u, u, 0.0f);
    setUpDirect(filterType, kFilterType, "FilterType", -u, u, 0.0f);
    // The cutoff ceiling scales with the sample rate.
    setUpDirect(filterCutoff, kFilterCutoff, "FilterCutoff", kLowestCutoff, kHighestCutoffShare * rate, 1000.0f);
    setUpDirect(filterQ, kFilterQ, "FilterQ", kLowestCutoff, u, 0.70711f);
    setUpDirect(filterWidth, kFilterWidth, "FilterWidth", 0.0f, u, 1.0f);
    setUpDirect(filterEnvMod, kFilterEnvMod, "FilterEnvMod", -u, u, 0.0f);
    setUpDirect(filterPitchMod, kFilterPitchMod, "FilterPitchMod", -u, u, 0.0f);
    setUpDirect(filterVelMod, kFilterVelMod, "FilterVelMod", -u, u, 0.0f);
    setUpDirect(filterLfoMod, kFilterLfoMod, "FilterLfoMod", -u, u, 0.0f);
    setUpDirect(mixVolume, kMixVolume, "MixVolume", 0.0f, u, 1.0f);
    setUpDirect(envType, kEnvType, "EnvType", -u, u, 0.0f);
    setUpDirect(delay, kDelay, "Delay", 0.0f, u, 0.2f);
    setUpDirect(attack, kAttack, "A", 0.0f, u, 0.2f);
    setUpDirect(hold, kHold, "H", 0.0f, u, 0.5f);
    setUpDirect(decay, kDecay, "D", 0.0f, u, 0.2f);
    setUpDirect(sustain, kSustain, "S", 0.0f, u, 1.0f);
    setUpDirect(release, kRelease, "R", 0.0f, u, 0.2f);
    setUpDirect(dirac, kDirac, "Dirac", -u, u, 0.0f);
    // The bank levels glide over 0.1·rate samples, for example 4800 at 48 kHz.
    const auto bankGlide = static_cast<std::int32_t>(0.1f * rate);
    static const char* const kBankLevelNames[kBands] = {
        "FilterBankAmp1", "FilterBankAmp2", "FilterBankAmp3", "FilterBankAmp4", "FilterBankAmp5",
        "FilterBankAmp6", "FilterBankAmp7", "FilterBankAmp8", "FilterBankAmp9", "FilterBankAmp10",
    };
    for (int b = 0; b < kBands; ++b)
        setUpDirectSmooth(bankLevels[static_cast<std::size_t>(b)], kFilterBankAmp1 + b, kBankLevelNames[b], 0.0f, u,
                          1.0f, bankGlide);

    // The main parameters are added in the order listed, then the ten bank levels after them.
    Parameter* const inIdOrder[] = {
        &onOff,        &volume,       &volumePitchMod, &volumeVelMod, &volumeLfoMod,   &density,
        &densityEnvMod, &densityPitchMod, &densityVelMod, &densityLfoMod, &filterType, &filterCutoff,
        &filterQ,      &filterWidth,  &filterEnvMod,   &filterPitchMod, &filterVelMod, &filterLfoMod,
        &mixVolume,    &envType,      &delay,          &attack,       &hold,           &decay,
        &sustain,      &release,      &dirac,
    };
    for (Parameter* parameter : inIdOrder)
        addParameter(parameter, 0);
    for (DirectSmoothParameter& level : bankLevels)
        addParameter(&level, 0);
}
