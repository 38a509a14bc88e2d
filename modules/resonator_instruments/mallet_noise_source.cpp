#include "modules/resonator_instruments/mallet_noise_source.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/module.h"
#include "modules/resonator_instruments/usable_sample_rate.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>
#include <ctime>

namespace {

constexpr float kOpen = kDirectUnbounded;
constexpr float kLowestCutoff = 5.9604645e-8f;  // 2^-24 Hz
constexpr float kHighestCutoffShare = 0.46f;     // of the sample rate
constexpr float kHighestWidth = 10000.0f;
constexpr float kBandQ = 0.707f;
constexpr float kBandFrequencies[MalletNoiseSource::kBands] = {100.0f,  160.0f,  260.0f,  410.0f,  660.0f,
                                                               1100.0f, 1700.0f, 2700.0f, 4400.0f, 7000.0f};
constexpr float kLowBandBoost = 4.0f;
// The band-pass's Q of the band type and of pass-through (as 1 / (2 · 0.70710355)).
constexpr float kBandEdgeQ = 0.70711f;
constexpr float kPassThroughAlpha = 0.70710355f;
// The volume a control interval may ask for at most: +24 dB. Keeps an extreme modulation depth from
// turning the output into infinities.
constexpr float kHighestVolume = 16.0f;

// The noise generator: a multiplicative congruential generator modulo the prime 2^32 − 5.
constexpr std::uint64_t kRandomMultiplier = 279470273u;
constexpr std::uint64_t kRandomModulus = 4294967291u;
constexpr float kRandomScale = 5.9604645e-8f;  // 2^-24

constexpr std::int32_t kLinear = 0;
constexpr std::int32_t kExponential = 1;

constexpr std::int32_t kModulatorOf(std::int32_t id)
{
    return id + kAutoModulatorIdOffset;
}

float modulation(const ModulatableParameterInterface& parameter)
{
    return modulator_offset(parameter);
}

void setUpEnvelope(SegmentEnvelope& envelope, float rate, std::int32_t curve, bool sustaining)
{
    envelope.value = 0.0f;
    envelope.linear = true;
    envelope.sampleRate = rate;
    envelope.skipRate = rate;
    envelope.addSegment(0.0f, 0.0f, curve, false);
    envelope.addSegment(1.0f, 0.2f, kLinear, false);
    if (sustaining) {
        envelope.addSegment(1.0f, 2.0f, curve, true);
        envelope.addSegment(0.0f, 2.2f, curve, false);
    } else {
        envelope.addSegment(1.0f, 0.5f, curve, false);
        envelope.addSegment(0.0f, 0.2f, curve, false);
        envelope.freeRun = true;
    }
}

} // namespace

void MalletNoiseSource::initParameters(std::istream&)
{
    use_usable_sample_rate(*this, typeId);
    const auto rate = static_cast<float>(sampleRate);
    controlInterval = static_cast<std::int32_t>(sampleRate / 1000);
    randomState = static_cast<std::uint32_t>(std::time(nullptr)) % static_cast<std::uint32_t>(kRandomModulus);
    if (randomState == 0)
        randomState = 1;
    volume.init(0.0f, controlInterval);
    previousGate = false;
    velocityTaken = false;
    intervalLeft = 0;
    heldValue = 0.0f;
    lastVelocityGain = 1.0f;
    lastPitch = 10000.0f;
    levelFactor = 1.0f;
    setUpEnvelope(sustainingControl, rate, kLinear, true);
    setUpEnvelope(sustainingAudio, rate, kExponential, true);
    setUpEnvelope(oneShotControl, rate, kLinear, false);
    setUpEnvelope(oneShotAudio, rate, kExponential, false);
    s1.init(rate);
    s2.init(rate);
    for (int b = 0; b < kBands; ++b) {
        bankFirst[static_cast<std::size_t>(b)].init(rate);
        bankSecond[static_cast<std::size_t>(b)].init(rate);
    }
    gatePort = 1;
    impulseScale = rate * 2.2675737e-5f;
    decimation = static_cast<std::int32_t>(sampleRate / 44100);
    if (decimation == 0)
        decimation = 1;
    noiseClockRate = rate / static_cast<float>(decimation);
    tick = 0;

    setUpDirect(onOff, kOnOff, "OnOff", 0.0f, 1.0f, 1.0f);
    setUpDirect(volumeLevel, kVolume, "Volume", 0.0f, kOpen, 1.0f);
    setUpDirect(volumePitchMod, kVolumePitchMod, "VolumePitchMod", -kOpen, kOpen, 0.0f);
    setUpDirect(volumeVelMod, kVolumeVelMod, "VolumeVelMod", -kOpen, kOpen, 0.0f);
    setUpDirect(volumeLfoMod, kVolumeLfoMod, "VolumeLfoMod", -kOpen, kOpen, 0.0f);
    setUpDirect(density, kDensity, "Density", 0.0f, kOpen, 1000.0f);
    setUpDirect(densityEnvMod, kDensityEnvMod, "DensityEnvMod", -kOpen, kOpen, 0.0f);
    setUpDirect(densityPitchMod, kDensityPitchMod, "DensityPitchMod", -kOpen, kOpen, 0.0f);
    setUpDirect(densityVelMod, kDensityVelMod, "DensityVelMod", -kOpen, kOpen, 0.0f);
    setUpDirect(densityLfoMod, kDensityLfoMod, "DensityLfoMod", -kOpen, kOpen, 0.0f);
    setUpDirect(filterType, kFilterType, "FilterType", -kOpen, kOpen, 0.0f);
    setUpDirect(filterCutoff, kFilterCutoff, "FilterCutoff", kLowestCutoff, kHighestCutoffShare * rate, 1000.0f);
    setUpDirect(filterQ, kFilterQ, "FilterQ", kLowestCutoff, kOpen, 0.70711f);
    setUpDirect(filterWidth, kFilterWidth, "FilterWidth", 0.0f, kOpen, 1.0f);
    setUpDirect(filterEnvMod, kFilterEnvMod, "FilterEnvMod", -kOpen, kOpen, 0.0f);
    setUpDirect(filterPitchMod, kFilterPitchMod, "FilterPitchMod", -kOpen, kOpen, 0.0f);
    setUpDirect(filterVelMod, kFilterVelMod, "FilterVelMod", -kOpen, kOpen, 0.0f);
    setUpDirect(filterLfoMod, kFilterLfoMod, "FilterLfoMod", -kOpen, kOpen, 0.0f);
    setUpDirect(mixVolume, kMixVolume, "MixVolume", 0.0f, kOpen, 1.0f);
    setUpDirect(envType, kEnvType, "EnvType", -kOpen, kOpen, 0.0f);
    setUpDirect(delay, kDelay, "Delay", 0.0f, kOpen, 0.2f);
    setUpDirect(attack, kAttack, "A", 0.0f, kOpen, 0.2f);
    setUpDirect(hold, kHold, "H", 0.0f, kOpen, 0.5f);
    setUpDirect(decay, kDecay, "D", 0.0f, kOpen, 0.2f);
    setUpDirect(sustainLevel, kSustain, "S", 0.0f, kOpen, 1.0f);
    setUpDirect(release, kRelease, "R", 0.0f, kOpen, 0.2f);
    setUpDirect(dirac, kDirac, "Dirac", -kOpen, kOpen, 0.0f);
    const auto bankGlide = static_cast<std::int32_t>(rate * 0.1f);
    static const char* const kBankNames[kBands] = {"FilterBankAmp1", "FilterBankAmp2", "FilterBankAmp3",
                                                   "FilterBankAmp4", "FilterBankAmp5", "FilterBankAmp6",
                                                   "FilterBankAmp7", "FilterBankAmp8", "FilterBankAmp9",
                                                   "FilterBankAmp10"};
    for (int b = 0; b < kBands; ++b)
        setUpDirectSmooth(bankLevel[static_cast<std::size_t>(b)], kFilterBankAmp1 + b, kBankNames[b], 0.0f, kOpen,
                          1.0f, bankGlide);

    Parameter* const inIdOrder[] = {
        &onOff,         &volumeLevel,     &volumePitchMod, &volumeVelMod,  &volumeLfoMod, &density,
        &densityEnvMod, &densityPitchMod, &densityVelMod,  &densityLfoMod, &filterType,   &filterCutoff,
        &filterQ,       &filterWidth,     &filterEnvMod,   &filterPitchMod, &filterVelMod, &filterLfoMod,
        &mixVolume,     &envType,         &delay,          &attack,        &hold,         &decay,
        &sustainLevel,  &release,         &dirac};
    for (Parameter* parameter : inIdOrder)
        addParameter(parameter, 0);
    for (DirectSmoothParameter& level : bankLevel)
        addParameter(&level, 0);

    updateFilter(0.0f, 0.0f, 0.0f, 0.0f, false);
    for (auto* stages : {&bankSecond, &bankFirst}) {
        for (int b = 0; b < kBands; ++b) {
            RampedBiquad& section = (*stages)[static_cast<std::size_t>(b)];
            const float f = kBandFrequencies[b];
            if (b == 0)
                section.setLowPass(f, kBandQ, true);
            else if (b == kBands - 1)
                section.setHighPass(f, kBandQ, true);
            else
                section.setBandPass(f, kBandQ, true);
        }
    }
}

void MalletNoiseSource::setAttack()
{
    const float t = attack.value * fast_exp2(modulation(attack));
    for (SegmentEnvelope* e : {&oneShotControl, &oneShotAudio, &sustainingControl, &sustainingAudio})
        e->setSegmentTime(1, t);
}

void MalletNoiseSource::setDecay()
{
    const float t = decay.value * fast_exp2(modulation(decay));
    oneShotControl.setSegmentTime(3, t);
    oneShotAudio.setSegmentTime(3, t);
    sustainingControl.setSegmentTime(2, t);
    sustainingAudio.setSegmentTime(2, t);
}

void MalletNoiseSource::setSustain()
{
    const float level = limit_or_low(sustainLevel.value + modulation(sustainLevel), 0.0f, 1.0f);
    sustainingControl.setSegmentLevel(2, level);
    sustainingAudio.setSegmentLevel(2, level);
}

void MalletNoiseSource::setRelease()
{
    const float t = release.value * fast_exp2(modulation(release));
    sustainingControl.setSegmentTime(3, t);
    sustainingAudio.setSegmentTime(3, t);
}

void MalletNoiseSource::notify(std::int32_t parameterId, std::int32_t)
{
    switch (parameterId) {
    case kDelay:
        for (SegmentEnvelope* e : {&oneShotControl, &oneShotAudio, &sustainingControl, &sustainingAudio})
            e->setSegmentTime(0, delay.value);
        break;
    case kAttack:
    case kModulatorOf(kAttack):
        setAttack();
        break;
    case kHold:
        oneShotControl.setSegmentTime(2, hold.value);
        oneShotAudio.setSegmentTime(2, hold.value);
        break;
    case kDecay:
    case kModulatorOf(kDecay):
        setDecay();
        break;
    case kSustain:
    case kModulatorOf(kSustain):
        setSustain();
        break;
    case kRelease:
    case kModulatorOf(kRelease):
        setRelease();
        break;
    case kOnOff:
        reset();
        break;
    default:
        break;
    }
}

void MalletNoiseSource::reset()
{
    StandardModule::reset();
    for (SegmentEnvelope* e : {&sustainingControl, &oneShotControl, &sustainingAudio, &oneShotAudio})
        e->reset();
    volume.snap();
    s1.reset();
    s2.reset();
    for (int b = 0; b < kBands; ++b) {
        bankFirst[static_cast<std::size_t>(b)].reset();
        bankSecond[static_cast<std::size_t>(b)].reset();
    }
    heldValue = 0.0f;
    tick = 0;
    intervalLeft = 0;
}

void MalletNoiseSource::setPassThrough(RampedBiquad& section, bool immediate)
{
    const float w = filterCutoff.max * dsp::kTwoPiF / section.sampleRate;
    const float c = std::cos(w);
    const float s = std::sin(w);
    const float alpha = kPassThroughAlpha * s;
    section.setCoefficients(1.0f + alpha, -2.0f * c, 1.0f - alpha, 1.0f + alpha, -2.0f * c, 1.0f - alpha, immediate);
}

void MalletNoiseSource::updateFilter(float pitch, float velocity, float envelope, float lfo, bool immediate)
{
    const float low = filterCutoff.min;
    const float high = filterCutoff.max;
    const float raw = filterCutoff.value * fast_exp2(modulation(filterCutoff)) *
                      fast_exp2(filterPitchMod.value * pitch) * fast_exp2(filterVelMod.value * velocity) *
                      fast_exp2(filterEnvMod.value * envelope) *
                      fast_exp2((filterLfoMod.value + modulation(filterLfoMod)) * lfo);
    const float f = limit_or_low(raw, low, high);
    const float q = std::sqrt(filterQ.value * fast_exp2(modulation(filterQ)));
    const float type = filterType.value;
    const std::int32_t kind = type == type ? platform::saturatingCast<std::int32_t>(type) : kPassThrough;
    switch (kind) {
    case kLowPass:
        s1.setLowPass(f, q, immediate);
        s2.setLowPass(f, q, immediate);
        break;
    case kHighPass:
        s1.setHighPass(f, q, immediate);
        s2.setHighPass(f, q, immediate);
        break;
    case kBandPass:
        s1.setBandPass(f, q, immediate);
        s2.setBandPass(f, q, immediate);
        break;
    case kBand: {
        float width = filterWidth.value + modulation(filterWidth);
        if (width > kHighestWidth)
            width = kHighestWidth;
        const float m = fast_exp2(width > 0.0f ? width : 0.0f);
        s1.setLowPass(limit_or_low(f * m, low, high), kBandEdgeQ, immediate);
        s2.setHighPass(limit_or_low(f / m, low, high), kBandEdgeQ, immediate);
        break;
    }
    default:
        setPassThrough(s1, immediate);
        setPassThrough(s2, immediate);
        break;
    }
}

float MalletNoiseSource::filter(float x)
{
    if (filterType.value != static_cast<float>(kFilterBank))
        return s1.tick(s2.tick(x));
    float y = 0.0f;
    for (int b = 0; b < kBands; ++b) {
        const auto i = static_cast<std::size_t>(b);
        const float band = bankSecond[i].tick(bankFirst[i].tick(x));
        y += (b == 0 ? kLowBandBoost : 1.0f) * bankLevel[i].smoother.current * band;
    }
    return y;
}

void MalletNoiseSource::process(std::uint32_t frames)
{
    const float* gateIn = getInputBuffer(1);
    const float* pitchIn = getInputBuffer(2);
    const float* velocityIn = getInputBuffer(3);
    const float* lfoIn = getInputBuffer(4);
    const float* audioIn = getInputBuffer(5);
    float* out = getOutputBuffer(1);
    if (frames == 0)
        return;
    const auto n = static_cast<std::int32_t>(frames);

    // A run that begins where the gate crosses starts a new control interval and takes the
    // velocity; a run that merely begins a new block continues both.
    const bool gate = gateIn[0] >= 0.5f;
    const bool crossing = gate != previousGate || !velocityTaken;
    if (crossing) {
        velocity = velocityIn[0];
        velocityTaken = true;
        intervalLeft = 0;
    }
    const float velocityGain = fast_exp2(volumeVelMod.value * velocity);
    const bool startsNote = gate && !previousGate;
    previousGate = gate;

    const bool sustaining = envType.value == 0.0f;
    SegmentEnvelope& control = sustaining ? sustainingControl : oneShotControl;
    SegmentEnvelope& audio = sustaining ? sustainingAudio : oneShotAudio;
    SegmentEnvelope& otherControl = sustaining ? oneShotControl : sustainingControl;
    SegmentEnvelope& otherAudio = sustaining ? oneShotAudio : sustainingAudio;
    otherControl.process(gate, 0.0f, 0.0f, n);
    otherAudio.process(gate, 0.0f, 0.0f, n);

    const float mix = limit_or_low(mixVolume.value, 0.0f, kOpen);
    if (onOff.value == 0.0f) {
        for (std::int32_t i = 0; i < n; ++i)
            out[i] = audioIn[i] * mix;
        return;
    }

    if (startsNote && std::fabs(pitchIn[0] - lastPitch) < 0.01f) {
        const float previous = lastVelocityGain * levelFactor;
        levelFactor = 1.0f;
        const float level = audio.process(false, 0.0f, 0.0f, 1);
        if (level > velocityGain / previous)
            levelFactor = previous * level / velocityGain;
    }

    const bool diracs = dirac.value > 0.0f;
    const bool bank = filterType.value == static_cast<float>(kFilterBank);
    bool firstInterval = true;
    for (std::int32_t done = 0; done < n;) {
        if (intervalLeft <= 0) {
            const float e = control.process(gate, 0.0f, 0.0f, 0);
            const float p = pitchIn[done];
            const float l = lfoIn[done];

            const float v = limit_or_low(volumeLevel.value * fast_exp2(modulation(volumeLevel)), 0.0f, 1.0f);
            const float k = limit_or_low(volumeLfoMod.value + modulation(volumeLfoMod), -4.0f, 4.0f);
            const float target =
                fast_exp2(k * l) * v * velocityGain * levelFactor * fast_exp2(volumePitchMod.value * p);
            volume.setTarget(limit_or_low(target, 0.0f, kHighestVolume));

            const float r = limit_or_low(density.value * fast_exp2(modulation(density)), density.min, density.max) *
                            fast_exp2(densityVelMod.value * velocity) * fast_exp2(densityEnvMod.value * e) *
                            fast_exp2((densityLfoMod.value + modulation(densityLfoMod)) * l) *
                            fast_exp2(densityPitchMod.value * p);
            probability = limit_or_low(r, 0.0f, noiseClockRate) / noiseClockRate;

            updateFilter(p, velocity, e, l, startsNote && firstInterval);
            lastPitch = p;
            intervalLeft = controlInterval;
        }
        firstInterval = false;
        const std::int32_t m = n - done < intervalLeft ? n - done : intervalLeft;
        control.process(gate, 0.0f, 0.0f, m);
        for (std::int32_t i = done; i < done + m; ++i) {
            const float s = volume.current();
            volume.advance();
            const float a = audio.process(gate, 0.0f, 0.0f, 1);
            float b = diracs ? 0.0f : 1.0f;
            if (tick == 0) {
                randomState = static_cast<std::uint32_t>(
                    (static_cast<std::uint64_t>(randomState) * kRandomMultiplier) % kRandomModulus);
                const float q = static_cast<float>(randomState & 0xFFFFFFu) * kRandomScale;
                if (probability > q) {
                    heldValue = 2.0f * q / probability - 1.0f;
                    if (b == 0.0f)
                        b = impulseScale;
                }
            }
            const float x = b * heldValue;
            tick = (tick + 1) % decimation;
            const float y = bank ? filter(x) : s1.tick(s2.tick(x));
            out[i] = dsp::kAntiDenormalF + mix * audioIn[i] + s * a * y;
            for (DirectSmoothParameter& level : bankLevel)
                level.smoother.tick();
        }
        intervalLeft -= m;
        done += m;
    }
    lastVelocityGain = velocityGain;
}
