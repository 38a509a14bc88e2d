/*
 * Implements two pitch modulation modules whose outputs are pitches in octaves. Each registers its
 * parameters in initParameters, which also shapes its segment envelopes. BrakkaPitchModule keeps
 * its envelope in step with parameter changes through notify, while MalletPitchModulator reads its
 * parameters afresh at each process call. In both, process reads the inputs once per block, drives
 * the envelopes sample by sample from the gate and writes the sums. The helpers hold every
 * parameter value to a range, so a NaN reads as the bottom of that range.
 */
#include "modules/modulation/pitch_modules.h"

#include "engine/parameter_table.h"
#include "engine/dsp/limit.h"
#include "parameters/direct_setup.h"

#include <cmath>
#include <initializer_list>

namespace {

// One semitone and two semitones in octaves, 1/12 and 2/12.
constexpr float kSemitone = 0.083333336f;
constexpr float kTwoSemitones = 0.16666667f;

template <typename P>
float mappedValue(const P& parameter)
{
    // Held to the parameter's own lowest..highest range, so a value set outside it still reads in
    // range.
    return limit_or_low(parameter.value(), parameter.lowest, parameter.highest);
}

// A direct value, NaN taken as the bottom of its range.
float directValue(const DirectParameter& parameter)
{
    return limit_or_low(parameter.value, parameter.min, parameter.max);
}

// A direct value plus its auto-modulator, held to lo .. hi.
float modulated(const ModulatableParameter<DirectParameter>& parameter, float lo, float hi)
{
    // The offset is added before the clamp: value 0.8 with offset 0.5 and hi 1 gives 1.
    return limit_or_low(parameter.value + modulator_offset(parameter), lo, hi);
}

float bounded(float x)
{
    return limit_or_low(x, -kDirectUnbounded, kDirectUnbounded);
}

} // namespace

// --- BrakkaPitchModule ---

void BrakkaPitchModule::initParameters(std::istream&)
{
    parameters_init({
        {amount, kAmount, -1.0f, 1.0f, 0.0f, "pitch_env_amount", UnitPlain},
        {amountMod, kAmountMod, -1.0f, 1.0f, 0.0f, "pitch_env_amount_mod", UnitPlain},
        {time, kTime, 0.001f, 10.0f, 0.5f, "pitch_env_time", UnitSeconds},
        {fineTune, kFineTune, -0.5f, 0.5f, 0.0f, "fine_tune", UnitPlain},
        {transpose, kTranspose, -48.0f, 48.0f, 0.0f, "transpose", UnitPlain},
    });
    envelope.prepare(static_cast<float>(sampleRate));
    // Segment 0 takes no time: each start jumps to |amount|; segment 1 falls back to 0.
    envelope.addSegment(1.0f, 0.0f, 0, false);
    // The default time of 0.5 s matches the pitch_env_time default; the time case in notify
    // replaces it.
    envelope.addSegment(0.0f, 0.5f, 1, false);
    envelope.startLevel = 0.0f;
    for (Parameter* parameter : std::initializer_list<Parameter*>{&amount, &amountMod, &time, &fineTune, &transpose})
        addParameter(parameter, 0);
}

void BrakkaPitchModule::notify(std::int32_t parameterId, std::int32_t)
{
    switch (parameterId) {
    // The envelope only sees the size of the amount; process applies the sign by adding or
    // subtracting the envelope.
    case kAmount: envelope.setSegmentLevel(0, std::fabs(mappedValue(amount))); break;
    case kAmountMod: envelope.setSegmentLevelModulation(0, mappedValue(amountMod)); break;
    case kTime: envelope.setSegmentTime(1, mappedValue(time)); break;
    // fine_tune and transpose need no handler, because process reads them at the start of every
    // block.
    default: break;
    }
}

void BrakkaPitchModule::reset()
{
    envelope.reset();
}

void BrakkaPitchModule::process(std::uint32_t frames)
{
    const float* gateIn = getInputBuffer(1);
    const float* pitch1 = getInputBuffer(2);
    const float* pitch2 = getInputBuffer(3);
    const float* levelMod = getInputBuffer(4);
    float* out = getOutputBuffer(1);
    // With any port unconnected, the block is left unwritten.
    if (!gateIn || !pitch1 || !pitch2 || !levelMod || !out)
        return;
    // Example: transpose 7 and fine tune 0.5 give 7.5 × 1/12 = 0.625 octaves.
    const float c = (mappedValue(transpose) + mappedValue(fineTune)) * kSemitone;
    const float a = mappedValue(amount);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // With amount 0 the envelope is not processed at all, so the gate neither advances nor
        // restarts it while the amount stays 0.
        if (a == 0.0f) {
            out[i] = (pitch1[i] + pitch2[i]) + c;
            continue;
        }
        const float e = envelope.process(gateIn[i] > 0.5f, levelMod[i], 0.0f, 1);
        // Example: amount -0.5 gives an envelope that starts at 0.5 on a gate. The output then
        // dips half an octave below the inputs plus offset and climbs back to them.
        out[i] = a > 0.0f ? ((e + c) + pitch1[i]) + pitch2[i] : ((pitch1[i] + pitch2[i]) + c) - e;
    }
}

// --- MalletPitchModulator ---

void MalletPitchModulator::initParameters(std::istream&)
{
    // Both channels use one segment that falls to 0. The start level set here is replaced at every
    // gate start in process.
    for (SegmentEnvelope* envelope : {&envelopeA, &envelopeB}) {
        envelope->prepare(static_cast<float>(sampleRate));
        envelope->addSegment(0.0f, 1.0f, 0, false);
        envelope->startLevel = 1.0f;
    }
    const float u = kDirectUnbounded;
    setUpDirect(basePitchA, 1, "BasePitchA", -u, u, 0.0f);
    setUpDirect(keyFollowA, 2, "KeyFollowA", -u, u, 1.0f);
    setUpDirect(lfoAmountA, 3, "LfoAmountA", -u, u, 0.0f);
    setUpDirect(pitchEnvAmountA, 4, "PitchEnvAmountA", -u, u, 0.0f);
    setUpDirect(pitchEnvTimeA, 5, "PitchEnvTimeA", -u, u, 0.0f);
    setUpDirect(pitchEnvVelModA, 6, "PitchEnvVelModA", 0.0f, 1.0f, 0.0f);
    setUpDirect(basePitchB, 7, "BasePitchB", -u, u, 0.0f);
    setUpDirect(keyFollowB, 8, "KeyFollowB", -u, u, 1.0f);
    setUpDirect(lfoAmountB, 9, "LfoAmountB", -u, u, 0.0f);
    setUpDirect(pitchEnvAmountB, 10, "PitchEnvAmountB", -u, u, 0.0f);
    setUpDirect(pitchEnvTimeB, 11, "PitchEnvTimeB", -u, u, 0.0f);
    setUpDirect(pitchEnvVelModB, 12, "PitchEnvVelModB", 0.0f, 1.0f, 0.0f);
    for (Parameter* parameter : std::initializer_list<Parameter*>{
             &basePitchA, &keyFollowA, &lfoAmountA, &pitchEnvAmountA, &pitchEnvTimeA, &pitchEnvVelModA, &basePitchB,
             &keyFollowB, &lfoAmountB, &pitchEnvAmountB, &pitchEnvTimeB, &pitchEnvVelModB})
        addParameter(parameter, 0);
    gateLatch = false;
    gatePort = 1;
}

void MalletPitchModulator::process(std::uint32_t frames)
{
    const float* gateIn = getInputBuffer(1);
    const float* key = getInputBuffer(2);
    const float* pitchMod = getInputBuffer(3);
    const float* velocity = getInputBuffer(4);
    const float* lfo = getInputBuffer(5);
    float* outs[4] = {getOutputBuffer(1), getOutputBuffer(2), getOutputBuffer(3), getOutputBuffer(4)};
    // A block of 0 frames is refused as well, because the gate, key, velocity and LFO are read at
    // sample 0.
    if (frames == 0 || !gateIn || !key || !pitchMod || !velocity || !lfo || !outs[0] || !outs[1] || !outs[2] ||
        !outs[3])
        return;
    // Only sample 0 is checked for a rise, so start levels and times are recomputed at most once
    // per call.
    const bool gateOn = gateIn[0] >= 0.5f;
    // Rising edge: the latch stays set while the gate is held. The else branch clears it once the
    // gate falls, which arms the next start.
    if (gateOn && !gateLatch) {
        gateLatch = true;
        const float vel = limit_or_low(velocity[0], -1.0f, 1.0f);
        const float depth = modulated(pitchEnvVelModA, 0.0f, 1.0f);
        const float amountA = modulated(pitchEnvAmountA, -1.0f, 1.0f);
        // Velocity -1..1 and depth 0..1 scale the amount by 0..2. For example, depth 0.5, velocity
        // 0.8 and amount 0.25 give (0.4 + 1) × 0.25 = 0.35.
        envelopeA.startLevel = (depth * vel + 1.0f) * amountA;
        envelopeA.setSegmentTime(0, modulated(pitchEnvTimeA, 0.0f, 1000.0f));
        envelopeA.reset();
        // Channel B's values are used as they are, only held to the float range.
        envelopeB.startLevel = bounded((vel * directValue(pitchEnvVelModB) + 1.0f) * directValue(pitchEnvAmountB));
        // Only the lower end is raised to 0, so a negative time never reaches the envelope.
        envelopeB.setSegmentTime(0, limit_or_low(directValue(pitchEnvTimeB), 0.0f, kDirectUnbounded));
        envelopeB.reset();
    } else {
        gateLatch = gateOn;
    }
    const float k = key[0];
    const float l = lfo[0];
    // The LFO depth is held to two semitones: amount 0.5 with LFO 1 gives 0.16666667 octaves.
    const float lfoA = modulated(lfoAmountA, 0.0f, kTwoSemitones) * l;
    const float lfoB = bounded(l * directValue(lfoAmountB));
    // Base pitches use the key at sample 0, so they stay constant across the block.
    const float baseA = bounded(directValue(keyFollowA) * k + directValue(basePitchA));
    const float baseB = bounded(directValue(keyFollowB) * k + directValue(basePitchB));
    for (std::uint32_t i = 0; i < frames; ++i) {
        const bool g = gateIn[i] >= 0.5f;
        const float eA = envelopeA.process(g, 0.0f, 0.0f, 1);
        outs[1][i] = lfoA + pitchMod[i] + eA;
        outs[0][i] = baseA;
        const float eB = envelopeB.process(g, 0.0f, 0.0f, 1);
        // Only channel B's sum is bounded; channel A's modulation output is written as summed.
        outs[3][i] = bounded(lfoB + pitchMod[i] + eB);
        outs[2][i] = baseB;
    }
}
