/*
 * Generates the noise part of a struck sound. Four segment envelopes serve two families,
 * sustaining and one-shot; each family has a control copy read once per interval and an audio copy
 * stepped per sample. notify pushes envelope times and levels into all of them. process recomputes
 * volume, event probability and the main filter once per control interval of controlInterval
 * samples, and runs noise, filter, envelope and volume glide per sample. levelFactor,
 * lastVelocityGain and lastPitch carry over between notes so a repeated strike does not drop in
 * level.
 */
#include "modules/resonator_instruments/mallet_noise_source.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/module.h"
#include "modules/resonator_instruments/usable_sample_rate.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>

namespace {

constexpr float kOpen = kDirectUnbounded;
// The volume a control interval may ask for at most: +24 dB. Keeps an extreme modulation depth from
// turning the output into infinities.
constexpr float kHighestVolume = 16.0f;

constexpr std::int32_t kLinear = 0;
constexpr std::int32_t kExponential = 1;

// Modulator ids map to the same setters as their base parameters in notify.
constexpr std::int32_t kModulatorOf(std::int32_t id)
{
    return id + kAutoModulatorIdOffset;
}

float modulation(const ModulatableParameterInterface& parameter)
{
    return modulator_offset(parameter);
}

// Segment 0 is delay and segment 1 a linear attack to 1. For sustaining, segment 2 decays to the
// sustain level and is flagged true, and segment 3 releases to 0. For one-shot, segment 2 holds at
// 1, segment 3 decays to 0, and freeRun is set. The times given here last until notify replaces
// them.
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
    // This runs before sampleRate is read below, since it may replace an unusable rate.
    use_usable_sample_rate(*this, typeId);
    const auto rate = static_cast<float>(sampleRate);
    // A 1 ms interval is 48 samples at 48000 Hz.
    controlInterval = static_cast<std::int32_t>(sampleRate / 1000);
    noise.seedFromClock();
    volumeSmoother.init(0.0f, controlInterval);
    previousGate = false;
    velocityTaken = false;
    intervalLeft = 0;
    lastVelocityGain = 1.0f;
    // The value is far from any pitch used, so the first note never counts as a repeat of the same
    // pitch.
    lastPitch = 10000.0f;
    levelFactor = 1.0f;
    setUpEnvelope(sustainingControl, rate, kLinear, true);
    setUpEnvelope(sustainingAudio, rate, kExponential, true);
    setUpEnvelope(oneShotControl, rate, kLinear, false);
    setUpEnvelope(oneShotAudio, rate, kExponential, false);
    s1.init(rate);
    s2.init(rate);
    gatePort = 1;
    noise.setUp(sampleRate);

    setUpParameters(rate);

    // The filter starts at zero pitch, velocity, envelope and LFO, set immediately.
    updateFilter(0.0f, 0.0f, 0.0f, 0.0f, false);
    bank.setUp(rate);
}

void MalletNoiseSource::setAttack()
{
    // Modulation is in octaves: +1 doubles the attack time, -1 halves it.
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
    // Sustain modulation adds linearly and is then clamped to 0..1.
    const float level = limit_or_low(sustain.value + modulation(sustain), 0.0f, 1.0f);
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
        // Switching on or off clears envelopes, glide and filters, so sound restarts from silence.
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
    volumeSmoother.snap();
    s1.reset();
    s2.reset();
    bank.reset();
    noise.clear();
    intervalLeft = 0;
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
    // q is the square root of the modulated FilterQ: FilterQ 4 gives 2.
    const float q = std::sqrt(filterQ.value * fast_exp2(modulation(filterQ)));
    const float type = filterType.value;
    // type == type is false only for NaN, which selects pass-through; other values truncate with
    // saturation.
    const std::int32_t kind = type == type ? platform::saturatingCast<std::int32_t>(type) : kPassThrough;
    setMainFilter(s1, s2, kind, f, q, filterWidth.value + modulation(filterWidth), low, high, immediate);
}

float MalletNoiseSource::filter(float x)
{
    // The bank is used only when FilterType is exactly 5; 4.5, for example, uses the main filter.
    if (filterType.value != static_cast<float>(kFilterBank))
        return s1.tick(s2.tick(x));
    // Each band's gain is its smoother's current value; process ticks those smoothers once per
    // sample.
    return bank.tick(x, [this](int b) { return bankLevels[static_cast<std::size_t>(b)].smoother.current; });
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
    // A crossing, or the first block ever, restarts the interval and takes the velocity from the
    // block's first frame.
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
    // The unused family still steps n samples with the gate, so it is in step if EnvType switches.
    otherControl.process(gate, 0.0f, 0.0f, n);
    otherAudio.process(gate, 0.0f, 0.0f, n);

    const float mix = limit_or_low(mixVolume.value, 0.0f, kOpen);
    // Off: only the audio input passes, at the mix level. The active envelopes and the interval do
    // not advance.
    if (onOff.value == 0.0f) {
        for (std::int32_t i = 0; i < n; ++i)
            out[i] = audioIn[i] * mix;
        return;
    }

    // On a new note within 0.01 octave of the last interval's pitch, levelFactor is raised so the
    // strike starts at the remaining level. Example: previous gain 1, remaining level 0.5, new
    // velocityGain 0.25 gives levelFactor 2, so the strike starts at 0.5.
    if (startsNote && std::fabs(pitchIn[0] - lastPitch) < 0.01f) {
        const float previous = lastVelocityGain * levelFactor;
        levelFactor = 1.0f;
        const float level = audio.process(false, 0.0f, 0.0f, 1);
        if (level > velocityGain / previous)
            levelFactor = previous * level / velocityGain;
    }

    const bool diracs = dirac.value > 0.0f;
    const bool bankSelected = filterType.value == static_cast<float>(kFilterBank);
    bool firstInterval = true;
    for (std::int32_t done = 0; done < n;) {
        if (intervalLeft <= 0) {
            // Called with a count of 0; the interval's samples are stepped below with count m.
            const float e = control.process(gate, 0.0f, 0.0f, 0);
            const float p = pitchIn[done];
            const float l = lfoIn[done];

            // Volume, LFO depth and the final target are clamped, so extreme modulation cannot
            // make the output infinite.
            const float v = limit_or_low(volume.value * fast_exp2(modulation(volume)), 0.0f, 1.0f);
            const float k = limit_or_low(volumeLfoMod.value + modulation(volumeLfoMod), -4.0f, 4.0f);
            const float target =
                fast_exp2(k * l) * v * velocityGain * levelFactor * fast_exp2(volumePitchMod.value * p);
            volumeSmoother.setTarget(limit_or_low(target, 0.0f, kHighestVolume));

            const float r = limit_or_low(density.value * fast_exp2(modulation(density)), density.min, density.max) *
                            fast_exp2(densityVelMod.value * velocity) * fast_exp2(densityEnvMod.value * e) *
                            fast_exp2((densityLfoMod.value + modulation(densityLfoMod)) * l) *
                            fast_exp2(densityPitchMod.value * p);
            // The rate is clamped to 0..noise.rate and turned into a per-tick chance: rate 4410
            // with noise.rate 44100 gives 0.1.
            probability = limit_or_low(r, 0.0f, noise.rate) / noise.rate;

            // Only the first interval of the block where a note starts jumps the filter; later
            // intervals glide.
            updateFilter(p, velocity, e, l, startsNote && firstInterval);
            lastPitch = p;
            intervalLeft = controlInterval;
        }
        firstInterval = false;
        // The run is the smaller of what is left in the block and in the interval: 100 and 30 give
        // 30, then a new interval begins.
        const std::int32_t m = n - done < intervalLeft ? n - done : intervalLeft;
        control.process(gate, 0.0f, 0.0f, m);
        for (std::int32_t i = done; i < done + m; ++i) {
            const float s = volumeSmoother.current();
            volumeSmoother.advance();
            const float a = audio.process(gate, 0.0f, 0.0f, 1);
            const float x = noise.next(probability, diracs);
            const float y = bankSelected ? filter(x) : s1.tick(s2.tick(x));
            // Dry input at the mix level is added to the noise, which is shaped by volume glide s,
            // audio envelope a and the filter.
            out[i] = dsp::kAntiDenormalF + mix * audioIn[i] + s * a * y;
            for (DirectSmoothParameter& level : bankLevels)
                level.smoother.tick();
        }
        intervalLeft -= m;
        done += m;
    }
    // Kept for the repeat-strike comparison when the next note starts.
    lastVelocityGain = velocityGain;
}
