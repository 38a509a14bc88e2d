/*
 * Runs the enveloped noise voice. initParameters sets up the control block, generator, envelope
 * segments, filter stages and bank; notify writes envelope times into every envelope that has the
 * segment. process reads the gate and velocity once per call, computes level, density and filter
 * once per control block, then per frame steps the level glide, the amplitude envelope, the
 * generator and the filter. updateFilter and filterSample share stageA, stageB and bank, which
 * reset clears. The gate, pitch and velocity-gain memories and the retrigger gain carry across
 * calls and are written only by process and initParameters.
 */
#include "modules/drums/drum_noise_source.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "modules/drums/drum_control_math.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>
#include <initializer_list>

namespace pellavin {

namespace {

// Only the gate input's first frame in each call is compared with this.
constexpr float kGateThreshold = 0.5f;
// Notes closer than this in pitch count as the same note for the retrigger gain.
constexpr float kSamePitch = 0.01f;
// Stored as the previous pitch until a control block has run, so the first trigger counts as a
// repeat only for a pitch input within 0.01 of it.
constexpr float kNoPitchYet = 10000.0f;
// A stage quality for resonances above this is the setters' maximum (100).
constexpr float kLargestTwoStageResonance = 10000.0f;
// √10000 is exactly 100, so q meets this cap without a jump when resonance crosses 10000.
constexpr float kStageMaximumQ = 100.0f;

// Segment times in seconds: what a preset holds, kept to 0 .. the largest level (NaN: 0).
float seconds(float t)
{
    return limit_or_low(t, 0.0f, kLargestLevel);
}

float modulation(const ModulatableParameter<DirectParameter>& p)
{
    // Used either as an exponent through octaveFactor or added to a modulation amount before that
    // amount multiplies its source.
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
        // The modulation envelopes (E1, E3) get shape 0 and the amplitude envelopes (E2, E4) get
        // shape 1.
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

void NoiseSource::initParameters(std::istream&)
{
    // Raising low rates keeps controlBlock at 1 or more, so the block loop in process always
    // advances.
    sampleRate = workingSampleRate(sampleRate);
    const auto rate = static_cast<float>(sampleRate);
    gatePort = 1;
    // Integer division: 44100 Hz gives 44 frames, 48000 Hz gives 48.
    controlBlock = static_cast<std::int32_t>(sampleRate / 1000);
    volumeSmoother.init(0.0f, controlBlock);
    previousGate = false;
    noise.setUp(sampleRate);
    noise.seedFromClock();
    previousVelocityGain = 1.0f;
    previousPitch = kNoPitchYet;
    retriggerGain = 1.0f;
    setUpEnvelopes(rate);
    stageA.init(rate);
    stageB.init(rate);

    // The parameters must exist before updateFilter below reads them.
    setUpParameters(rate);

    // No modulation and no jump: the stages receive targets for the bare cutoff and quality.
    updateFilter(0.0f, 0.0f, 0.0f, 0.0f, false);
    bank.setUp(rate);
    // Replaces the level 1 from setUpEnvelopes so the sustaining pair's decay segment falls to 0;
    // reset repeats this.
    e1.setSegmentLevel(2, 0.0f);
    e2.setSegmentLevel(2, 0.0f);
}

void NoiseSource::notify(std::int32_t parameterId, std::int32_t)
{
    switch (parameterId) {
    // Delay is segment 0 and attack segment 1 in all four envelopes.
    case kDelay:
        for (SegmentEnvelope* e : {&e3, &e4, &e1, &e2})
            e->setSegmentTime(0, seconds(delay.value));
        break;
    case kAttack:
    // The auto-modulator's id also lands here, so a modulation change recomputes the time: the
    // stored value scaled by octaveFactor of the offset, then kept within 0 .. kLargestLevel.
    case kAttack + kAutoModulatorIdOffset: {
        const float t = seconds(attack.value * octaveFactor(modulation(attack)));
        for (SegmentEnvelope* e : {&e3, &e4, &e1, &e2})
            e->setSegmentTime(1, t);
        break;
    }
    case kHold:
        // Only the one-shot pair has a hold segment.
        e3.setSegmentTime(2, seconds(hold.value));
        e4.setSegmentTime(2, seconds(hold.value));
        break;
    case kDecay:
    case kDecay + kAutoModulatorIdOffset: {
        // One decay time feeds the one-shot pair's segment 3 and the sustaining pair's segment 2.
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
    // Switching the voice on or off resets it.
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
    bank.reset();
    noise.clear();
    // Repeats the 0 decay level after the envelope reset, as initParameters does.
    e1.setSegmentLevel(2, 0.0f);
    e2.setSegmentLevel(2, 0.0f);
}

void NoiseSource::updateFilter(float pitch, float velocity, float envelope, float lfo, bool immediate)
{
    const float lowest = filterCutoff.min;
    const float highest = filterCutoff.max;
    // Each source multiplies the cutoff by octaveFactor of its amount times its value; the product
    // is then held to the cutoff parameter's range.
    const float f = limit_or_low(filterCutoff.value * octaveFactor(modulation(filterCutoff)) *
                                     octaveFactor(filterPitchMod.value * pitch) *
                                     octaveFactor(filterVelMod.value * velocity) *
                                     octaveFactor(filterEnvMod.value * envelope) *
                                     octaveFactor((filterLfoMod.value + modulation(filterLfoMod)) * lfo),
                                 lowest, highest);
    const float resonance = filterQ.value * octaveFactor(modulation(filterQ));
    // The two stages run in series, so each gets √resonance: a resonance of 4 gives each stage a q
    // of 2.
    const float q = resonance <= kLargestTwoStageResonance ? std::sqrt(resonance) : kStageMaximumQ;
    // The type is truncated here, while filterSample compares the untruncated value with 5.
    setMainFilter(stageA, stageB, platform::saturatingCast<std::int32_t>(filterType.value), f, q,
                  filterWidth.value + modulation(filterWidth), lowest, highest, immediate);
}

float NoiseSource::filterSample(float s)
{
    // Only exactly 5 selects the bank; any other value, including 5.5, goes through stage B then
    // stage A.
    if (filterType.value != static_cast<float>(kBank))
        return stageA.tick(stageB.tick(s));
    return bank.tick(s, [this](int b) {
        // Each band's weight is its level glide's current value, kept to 0 .. kLargestLevel.
        return limit_or_low(bankLevels[static_cast<std::size_t>(b)].smoother.current, 0.0f, kLargestLevel);
    });
}

void NoiseSource::process(std::uint32_t frames)
{
    const float* gateIn = getInputBuffer(1);
    const float* pitchIn = getInputBuffer(2);
    const float* velocityIn = getInputBuffer(3);
    const float* lfoIn = getInputBuffer(4);
    const float* audioIn = getInputBuffer(5);
    float* out = getOutputBuffer(1);
    // Returning here leaves the gate memory, the envelopes and the smoothers untouched.
    if (frames == 0)
        return;

    const bool gate = gateIn[0] >= kGateThreshold;
    // The velocity is read once per call, so it is constant for the whole call.
    const float velocity = limit_or_low(velocityIn[0], -1.0f, 1.0f);
    const float velocityGain = octaveFactor(volumeVelMod.value * velocity);
    // A trigger is a rising edge between the first frames of consecutive calls.
    bool trigger = gate && !previousGate;
    previousGate = gate;

    const bool sustaining = envType.value == 0.0f;
    SegmentEnvelope& modulationEnvelope = sustaining ? e1 : e3;
    SegmentEnvelope& amplitudeEnvelope = sustaining ? e2 : e4;
    SegmentEnvelope& otherModulation = sustaining ? e3 : e1;
    SegmentEnvelope& otherAmplitude = sustaining ? e4 : e2;
    const auto n = static_cast<std::int32_t>(frames);
    // The pair not in use follows the gate for the whole call, so it is already running if EnvType
    // changes.
    otherModulation.process(gate, 0.0f, 0.0f, n);
    otherAmplitude.process(gate, 0.0f, 0.0f, n);

    const float mix = finiteLevel(mixVolume.value);
    // When off, only the audio input sounds; the active envelope pair and the smoothers do not
    // advance.
    if (onOff.value == 0.0f) {
        for (std::uint32_t i = 0; i < frames; ++i)
            out[i] = finiteLevel(audioIn[i] * mix);
        return;
    }

    // A repeat of the same note starts no quieter than the note still sounding.
    if (trigger && std::fabs(pitchIn[0] - previousPitch) < kSamePitch) {
        // before is the total gain the sounding note had. Example: before 1, new velocityGain 0.5,
        // envelope level 0.8 gives a retrigger gain of 1.6, so the new note starts at 0.5·1.6 =
        // 0.8.
        const float before = previousVelocityGain * retriggerGain;
        retriggerGain = 1.0f;
        // Reading the level advances the amplitude envelope by one frame with the gate off.
        const float level = amplitudeEnvelope.process(false, 0.0f, 0.0f, 1);
        if (level > velocityGain / before)
            retriggerGain = limit_or_low(before * level / velocityGain, 0.0f, kLargestLevel);
    }

    const float level = limit_or_low(volume.value + modulation(volume), 0.0f, 1.0f);
    // The base density and the level are computed once per call; only the per-block modulations
    // vary inside it.
    const float densityBase = limit_or_low(density.value * octaveFactor(modulation(density)), density.min, density.max);
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t left = frames - done;
        // Blocks are controlBlock frames long, except for a shorter last one.
        const std::uint32_t w = left < static_cast<std::uint32_t>(controlBlock) ? left : static_cast<std::uint32_t>(controlBlock);
        const float pitch = pitchIn[done];
        const float lfo = lfoIn[done];
        // The modulation envelope advances the whole block, and its value at the block's end
        // serves every frame of it.
        const float env = modulationEnvelope.process(gate, 0.0f, 0.0f, static_cast<std::int32_t>(w));

        const float target = level * retriggerGain * velocityGain *
                             octaveFactor((volumeLfoMod.value + modulation(volumeLfoMod)) * lfo) *
                             octaveFactor(volumePitchMod.value * pitch);
        volumeSmoother.setTarget(limit_or_low(target, 0.0f, kLargestLevel));

        const float d = densityBase * octaveFactor(densityEnvMod.value * env) *
                        octaveFactor((densityLfoMod.value + modulation(densityLfoMod)) * lfo) *
                        octaveFactor(densityPitchMod.value * pitch) * octaveFactor(densityVelMod.value * velocity);
        // d is capped at the noise rate and 0 or below gives 0; with a noise rate of 44100, d =
        // 4410 gives P = 0.1.
        const float probability = d > 0.0f ? (d < noise.rate ? d : noise.rate) / noise.rate : 0.0f;

        // trigger is true only in the first block of a call, so the filter jumps at a note start
        // and glides otherwise.
        updateFilter(pitch, velocity, env, lfo, trigger);

        for (std::uint32_t i = done; i < done + w; ++i) {
            // Each frame uses the smoother's value before it steps.
            const float v = volumeSmoother.current();
            volumeSmoother.advance();
            const float a = amplitudeEnvelope.process(gate, 0.0f, 0.0f, 1);
            const float y = filterSample(noise.next(probability, dirac.value > 0.0f));
            // The anti-denormal constant is added to every output sample before finiteLevel.
            out[i] = finiteLevel(dsp::kAntiDenormalF + mix * audioIn[i] + v * a * y);
            advanceSmoothers();
        }
        previousPitch = pitch;
        trigger = false;
        done += w;
    }
    // The next call's retrigger test compares against this call's velocity gain.
    previousVelocityGain = velocityGain;
}

} // namespace pellavin
