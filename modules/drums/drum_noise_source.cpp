#include "modules/drums/drum_noise_source.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "modules/drums/drum_control_math.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>
#include <ctime>
#include <initializer_list>

namespace pellavin {

namespace {

constexpr float kGateThreshold = 0.5f;
// The noise generator: a multiplicative congruential generator over the prime 2^32 - 5.
constexpr std::uint64_t kNoiseMultiplier = 279470273u;
constexpr std::uint64_t kNoiseModulus = 4294967291u;
constexpr float kNoiseUnit = 1.0f / 16777216.0f;  // 2^-24: 24 bits of the state as a uniform in [0, 1)
// The generator runs at a whole fraction of the rate that is 44.1 kHz or just above it.
constexpr std::uint32_t kNoiseBaseRate = 44100;
constexpr float kDiracPerHertz = 1.0f / 44100.0f;
// Notes closer than this in pitch count as the same note for the retrigger gain.
constexpr float kSamePitch = 0.01f;
constexpr float kNoPitchYet = 10000.0f;
// A stage quality for resonances above this is the setters' maximum (100).
constexpr float kLargestTwoStageResonance = 10000.0f;
constexpr float kStageMaximumQ = 100.0f;
constexpr float kWidestBand = 10000.0f;      // octaves, "FilterWidth" plus modulation
constexpr float kBandEdgeQ = 0.70711f;        // the two edges of type 4
constexpr float kFlatAlphaFactor = 0.70710355f;
constexpr float kBankQ = 0.707f;              // sin w / 1.414 for the end bands, Q 0.707 in between
constexpr float kLowestBandWeight = 4.0f;     // the 100 Hz band enters the bank's sum four times
constexpr float kLowestCutoff = 5.9604645e-8f;  // 2^-24 Hz
constexpr float kHighestCutoffPerHertz = 0.46f;

enum class BandShape { kLowPass, kBandPass, kHighPass };
struct Band {
    BandShape shape;
    float frequency;
};
constexpr Band kBankBandsTable[NoiseSource::kBankBands] = {
    {BandShape::kLowPass, 100.0f},   {BandShape::kBandPass, 160.0f},  {BandShape::kBandPass, 260.0f},
    {BandShape::kBandPass, 410.0f},  {BandShape::kBandPass, 660.0f},  {BandShape::kBandPass, 1100.0f},
    {BandShape::kBandPass, 1700.0f}, {BandShape::kBandPass, 2700.0f}, {BandShape::kBandPass, 4400.0f},
    {BandShape::kHighPass, 7000.0f},
};
constexpr const char* kBankLevelNames[NoiseSource::kBankBands] = {
    "FilterBankAmp1", "FilterBankAmp2", "FilterBankAmp3", "FilterBankAmp4", "FilterBankAmp5",
    "FilterBankAmp6", "FilterBankAmp7", "FilterBankAmp8", "FilterBankAmp9", "FilterBankAmp10",
};

// Segment times in seconds: what a preset holds, kept to 0 .. the largest level (NaN: 0).
float seconds(float t)
{
    return limit_or_low(t, 0.0f, kLargestLevel);
}

float modulation(const ModulatableParameter<DirectParameter>& p)
{
    return modulator_offset(p);
}

} // namespace

void NoiseSource::setUpEnvelopes(float rate)
{
    SegmentEnvelope* const all[] = {&e1, &e2, &e3, &e4};
    for (SegmentEnvelope* e : all) {
        e->sampleRate = rate;
        e->skipRate = rate;
    }
    // Level, seconds, shape (0 linear, 1 curved), sustain.
    for (SegmentEnvelope* e : {&e1, &e2}) {
        const std::int32_t shape = e == &e1 ? 0 : 1;
        e->addSegment(0.0f, 0.0f, shape, false);  // delay
        e->addSegment(1.0f, 0.2f, shape, false);  // attack
        e->addSegment(1.0f, 2.0f, shape, true);   // decay, held while the gate is on
        e->addSegment(0.0f, 2.2f, shape, false);  // release
        e->setSegmentLevelModulation(1, 1.0f);
        e->setSegmentLevelModulation(2, 1.0f);
    }
    for (SegmentEnvelope* e : {&e3, &e4}) {
        const std::int32_t shape = e == &e3 ? 0 : 1;
        e->addSegment(0.0f, 0.0f, shape, false);  // delay
        e->addSegment(1.0f, 0.2f, shape, false);  // attack
        e->addSegment(1.0f, 0.5f, shape, false);  // hold
        e->addSegment(0.0f, 0.2f, shape, false);  // decay
    }
}

void NoiseSource::setUpBank()
{
    for (int k = 0; k < kBankBands; ++k) {
        for (RampedBiquad* filter : {&bank1[k], &bank2[k]}) {
            const Band& band = kBankBandsTable[k];
            switch (band.shape) {
            case BandShape::kLowPass: filter->setLowPass(band.frequency, kBankQ, true); break;
            case BandShape::kBandPass: filter->setBandPass(band.frequency, kBankQ, true); break;
            case BandShape::kHighPass: filter->setHighPass(band.frequency, kBankQ, true); break;
            }
        }
    }
}

void NoiseSource::initParameters(std::istream&)
{
    sampleRate = workingSampleRate(sampleRate);
    const auto rate = static_cast<float>(sampleRate);
    gatePort = 1;
    controlBlock = static_cast<std::int32_t>(sampleRate / 1000);
    volumeSmoother.init(0.0f, controlBlock);
    previousGate = false;
    heldNoise = 0.0f;
    holdCounter = 0;
    holdDivisor = static_cast<std::int32_t>(sampleRate / kNoiseBaseRate);
    if (holdDivisor == 0)
        holdDivisor = 1;
    noiseRate = rate / static_cast<float>(holdDivisor);
    diracGain = rate * kDiracPerHertz;
    seed = static_cast<std::uint32_t>(std::time(nullptr));
    previousVelocityGain = 1.0f;
    previousPitch = kNoPitchYet;
    retriggerGain = 1.0f;
    setUpEnvelopes(rate);
    stageA.init(rate);
    stageB.init(rate);
    for (int k = 0; k < kBankBands; ++k) {
        bank1[k].init(rate);
        bank2[k].init(rate);
    }

    // Every parameter is set up before the first registration: registering notifies, and the
    // notifications read the envelope times.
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
    setUpDirect(filterCutoff, kFilterCutoff, "FilterCutoff", kLowestCutoff, kHighestCutoffPerHertz * rate, 1000.0f);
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
    const auto bankGlide = static_cast<std::int32_t>(0.1f * rate);
    for (int k = 0; k < kBankBands; ++k)
        setUpDirectSmooth(bankLevels[k], kFilterBankAmp1 + k, kBankLevelNames[k], 0.0f, u, 1.0f, bankGlide);

    Parameter* const registered[] = {
        &onOff,        &volume,       &volumePitchMod, &volumeVelMod, &volumeLfoMod,   &density,
        &densityEnvMod, &densityPitchMod, &densityVelMod, &densityLfoMod, &filterType, &filterCutoff,
        &filterQ,      &filterWidth,  &filterEnvMod,   &filterPitchMod, &filterVelMod, &filterLfoMod,
        &mixVolume,    &envType,      &delay,          &attack,       &hold,           &decay,
        &sustain,      &release,      &dirac,
    };
    for (Parameter* p : registered)
        addParameter(p, 0);
    for (DirectSmoothParameter& level : bankLevels)
        addParameter(&level, 0);

    updateFilter(0.0f, 0.0f, 0.0f, 0.0f, false);
    setUpBank();
    e1.setSegmentLevel(2, 0.0f);
    e2.setSegmentLevel(2, 0.0f);
}

void NoiseSource::notify(std::int32_t parameterId, std::int32_t)
{
    switch (parameterId) {
    case kDelay:
        for (SegmentEnvelope* e : {&e3, &e4, &e1, &e2})
            e->setSegmentTime(0, seconds(delay.value));
        break;
    case kAttack:
    case kAttack + kAutoModulatorIdOffset: {
        const float t = seconds(attack.value * octaveFactor(modulation(attack)));
        for (SegmentEnvelope* e : {&e3, &e4, &e1, &e2})
            e->setSegmentTime(1, t);
        break;
    }
    case kHold:
        e3.setSegmentTime(2, seconds(hold.value));
        e4.setSegmentTime(2, seconds(hold.value));
        break;
    case kDecay:
    case kDecay + kAutoModulatorIdOffset: {
        const float t = seconds(decay.value * octaveFactor(modulation(decay)));
        e3.setSegmentTime(3, t);
        e4.setSegmentTime(3, t);
        e1.setSegmentTime(2, t);
        e2.setSegmentTime(2, t);
        break;
    }
    case kRelease:
    case kRelease + kAutoModulatorIdOffset: {
        const float t = seconds(release.value * octaveFactor(modulation(release)));
        e1.setSegmentTime(3, t);
        e2.setSegmentTime(3, t);
        break;
    }
    case kOnOff: reset(); break;
    default: break;
    }
}

void NoiseSource::reset()
{
    StandardModule::reset();
    for (SegmentEnvelope* e : {&e1, &e2, &e3, &e4})
        e->reset();
    volumeSmoother.snap();
    stageA.reset();
    stageB.reset();
    for (int k = 0; k < kBankBands; ++k) {
        bank1[k].reset();
        bank2[k].reset();
    }
    heldNoise = 0.0f;
    holdCounter = 0;
    e1.setSegmentLevel(2, 0.0f);
    e2.setSegmentLevel(2, 0.0f);
}

void NoiseSource::updateFilter(float pitch, float velocity, float envelope, float lfo, bool immediate)
{
    const float lowest = filterCutoff.min;
    const float highest = filterCutoff.max;
    const float f = limit_or_low(filterCutoff.value * octaveFactor(modulation(filterCutoff)) *
                                     octaveFactor(filterPitchMod.value * pitch) *
                                     octaveFactor(filterVelMod.value * velocity) *
                                     octaveFactor(filterEnvMod.value * envelope) *
                                     octaveFactor((filterLfoMod.value + modulation(filterLfoMod)) * lfo),
                                 lowest, highest);
    const float resonance = filterQ.value * octaveFactor(modulation(filterQ));
    const float q = resonance <= kLargestTwoStageResonance ? std::sqrt(resonance) : kStageMaximumQ;
    switch (platform::saturatingCast<std::int32_t>(filterType.value)) {
    case kLowPass:
        stageA.setLowPass(f, q, immediate);
        stageB.setLowPass(f, q, immediate);
        break;
    case kHighPass:
        stageA.setHighPass(f, q, immediate);
        stageB.setHighPass(f, q, immediate);
        break;
    case kBandPass:
        stageA.setBandPass(f, q, immediate);
        stageB.setBandPass(f, q, immediate);
        break;
    case kBand: {
        const float k = fast_exp2(limit_or_low(filterWidth.value + modulation(filterWidth), 0.0f, kWidestBand));
        stageA.setLowPass(limit_or_low(f * k, lowest, highest), kBandEdgeQ, immediate);
        stageB.setHighPass(limit_or_low(f / k, lowest, highest), kBandEdgeQ, immediate);
        break;
    }
    default: {
        // Numerator equal to denominator: the stages pass the signal unchanged once the glide ends.
        const float w = dsp::kTwoPiF * highest / static_cast<float>(sampleRate);
        const float alpha = kFlatAlphaFactor * std::sin(w);
        const float c = -2.0f * std::cos(w);
        for (RampedBiquad* stage : {&stageA, &stageB})
            stage->setCoefficients(1.0f + alpha, c, 1.0f - alpha, 1.0f + alpha, c, 1.0f - alpha, immediate);
        break;
    }
    }
}

float NoiseSource::noiseSample(float probability)
{
    float scale = dirac.value > 0.0f ? 0.0f : 1.0f;
    if (holdCounter == 0) {
        seed = static_cast<std::uint32_t>((static_cast<std::uint64_t>(seed) * kNoiseMultiplier) % kNoiseModulus);
        const float u = static_cast<float>(seed & 0xFFFFFFu) * kNoiseUnit;
        if (probability > u) {
            heldNoise = 2.0f * u / probability - 1.0f;
            if (scale == 0.0f)
                scale = diracGain;
        }
    }
    holdCounter = (holdCounter + 1) % holdDivisor;
    return scale * heldNoise;
}

float NoiseSource::filterSample(float s)
{
    if (filterType.value != static_cast<float>(kBank))
        return stageA.tick(stageB.tick(s));
    float y = 0.0f;
    for (int k = 0; k < kBankBands; ++k) {
        const float band = bank1[k].tick(bank2[k].tick(s));
        const float level = limit_or_low(bankLevels[k].smoother.current, 0.0f, kLargestLevel);
        y += (k == 0 ? kLowestBandWeight : 1.0f) * level * band;
    }
    return y;
}

void NoiseSource::process(std::uint32_t frames)
{
    const float* gateIn = getInputBuffer(1);
    const float* pitchIn = getInputBuffer(2);
    const float* velocityIn = getInputBuffer(3);
    const float* lfoIn = getInputBuffer(4);
    const float* audioIn = getInputBuffer(5);
    float* out = getOutputBuffer(1);
    if (frames == 0)
        return;

    const bool gate = gateIn[0] >= kGateThreshold;
    const float velocity = limit_or_low(velocityIn[0], -1.0f, 1.0f);
    const float velocityGain = octaveFactor(volumeVelMod.value * velocity);
    bool trigger = gate && !previousGate;
    previousGate = gate;

    const bool sustaining = envType.value == 0.0f;
    SegmentEnvelope& modulationEnvelope = sustaining ? e1 : e3;
    SegmentEnvelope& amplitudeEnvelope = sustaining ? e2 : e4;
    SegmentEnvelope& otherModulation = sustaining ? e3 : e1;
    SegmentEnvelope& otherAmplitude = sustaining ? e4 : e2;
    const auto n = static_cast<std::int32_t>(frames);
    otherModulation.process(gate, 0.0f, 0.0f, n);
    otherAmplitude.process(gate, 0.0f, 0.0f, n);

    const float mix = finiteLevel(mixVolume.value);
    if (onOff.value == 0.0f) {
        for (std::uint32_t i = 0; i < frames; ++i)
            out[i] = finiteLevel(audioIn[i] * mix);
        return;
    }

    // A repeat of the same note starts no quieter than the note still sounding.
    if (trigger && std::fabs(pitchIn[0] - previousPitch) < kSamePitch) {
        const float before = previousVelocityGain * retriggerGain;
        retriggerGain = 1.0f;
        const float level = amplitudeEnvelope.process(false, 0.0f, 0.0f, 1);
        if (level > velocityGain / before)
            retriggerGain = limit_or_low(before * level / velocityGain, 0.0f, kLargestLevel);
    }

    const float level = limit_or_low(volume.value + modulation(volume), 0.0f, 1.0f);
    const float densityBase = limit_or_low(density.value * octaveFactor(modulation(density)), density.min, density.max);
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t left = frames - done;
        const std::uint32_t w = left < static_cast<std::uint32_t>(controlBlock) ? left : static_cast<std::uint32_t>(controlBlock);
        const float pitch = pitchIn[done];
        const float lfo = lfoIn[done];
        const float env = modulationEnvelope.process(gate, 0.0f, 0.0f, static_cast<std::int32_t>(w));

        const float target = level * retriggerGain * velocityGain *
                             octaveFactor((volumeLfoMod.value + modulation(volumeLfoMod)) * lfo) *
                             octaveFactor(volumePitchMod.value * pitch);
        volumeSmoother.setTarget(limit_or_low(target, 0.0f, kLargestLevel));

        const float d = densityBase * octaveFactor(densityEnvMod.value * env) *
                        octaveFactor((densityLfoMod.value + modulation(densityLfoMod)) * lfo) *
                        octaveFactor(densityPitchMod.value * pitch) * octaveFactor(densityVelMod.value * velocity);
        const float probability = d > 0.0f ? (d < noiseRate ? d : noiseRate) / noiseRate : 0.0f;

        updateFilter(pitch, velocity, env, lfo, trigger);

        for (std::uint32_t i = done; i < done + w; ++i) {
            const float v = volumeSmoother.current();
            volumeSmoother.advance();
            const float a = amplitudeEnvelope.process(gate, 0.0f, 0.0f, 1);
            const float y = filterSample(noiseSample(probability));
            out[i] = finiteLevel(dsp::kAntiDenormalF + mix * audioIn[i] + v * a * y);
            advanceSmoothers();
        }
        previousPitch = pitch;
        trigger = false;
        done += w;
    }
    previousVelocityGain = velocityGain;
}

} // namespace pellavin
