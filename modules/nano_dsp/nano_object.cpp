/*
 * Sets up and runs the whole NanoObject graph. prepare names the twelve object controls from a
 * table, sets the fixed targets of every block and points each block's input at the output buffer
 * of the block before it. process steps each object control once and links changed values into the
 * small control ops. It runs those ops before the audio blocks that read their outs, then runs the
 * audio blocks stage by stage, right chain before left, and copies the adders' outputs.
 * snapControls jumps the block controls to their targets, and reset rebuilds the object in place.
 */
#include "modules/nano_dsp/nano_object.h"

#include <cstring>
#include <limits>
#include <new>

namespace nano {
namespace {

constexpr float kLargest = std::numeric_limits<float>::max();

struct ObjectControlSpec {
    const char* name;
    float minimum, maximum;
    std::int32_t mode;
    float start;
};

// Row i sets up controls[i], so the rows must stay in the enum's order. Each row holds the name,
// minimum, maximum, mode and starting value.
constexpr ObjectControlSpec kObjectControls[kNanoObjectControlCount] = {
    {"kTonkelType", 0.0f, 2.0f, 1, 1.0f},
    {"kTonkelPitch", 20.0f, 4000.0f, 0, 261.62558f},
    {"kTonkelMaterial", -3.0f, 0.5f, 0, -1.0f},
    {"kTonkelPosition", 0.05f, 0.5f, 0, 0.25f},
    {"kTonkelTone", -1.0f, 1.0f, 0, 0.0f},
    {"kTonkelDecay", 0.005f, 5.0f, 0, 0.005f},
    {"kTonkelMix", -1.0f, 1.0f, 0, 0.0f},
    {"kTonkelBypass", 0.0f, 1.0f, 1, 0.0f},
    {"kSyncTempo", 0.0f, 100000.0f, 0, 120.0f},
    {"kSyncPlaying", 0.0f, 1.0f, 1, 0.0f},
    {"kSyncPlayingPosition", -8388608.0f, 8388608.0f, 0, 1.0f},
    {"kSyncReset", 0.0f, 1.0f, 1, 0.0f},
};

template <typename Inner>
void setSaverTargets(NanoStage<Inner>& stage)
{
    // The same three fixed targets go to the high-pass, low-pass, envelope-matcher and resonator
    // stages.
    nanoLink(stage.inputThreshold, 6.1e-5f);
    nanoLink(stage.outputTime, 1.0f);
    nanoLink(stage.outputThreshold, 1.5e-5f);
}

void setUpGain(tonkel::GainBlock& block, float target)
{
    // The input starts at the default buffer; prepare later points it at the real source.
    tonkel::initGainBlock(block, nanoDefaultBuffer());
    nanoLink(block.amp, target);
}

void snapGain(tonkel::GainBlock& block)
{
    nanoSnap(block.amp);
    nanoSnap(block.reset);
}

void setUpProduct(NanoTwoInputOp& op)
{
    nanoInitControl(op.in1, "kIn1");
    nanoInitControl(op.in2, "kIn2");
    op.out = {"kOutValue", 0.0f};
}

void setUpProduct(NanoThreeInputOp& op)
{
    nanoInitControl(op.in1, "kIn1", 1.0f);
    nanoInitControl(op.in2, "kIn2", 1.0f);
    nanoInitControl(op.in3, "kIn3");
    op.out = {"kOutValue", 0.0f};
}

void setUpValue(NanoValue& value, NanoValue::Function function, float start)
{
    value.function = function;
    nanoInitControl(value.value, "kValue", start);
    value.out = {"kOutValue", 0.0f};
}

} // namespace

void NanoObject::reset()
{
    // Value-initialises every member in place (the object is too large for a temporary).
    this->~NanoObject();
    // Placement new on the same storage drops all pointer wiring, so prepare must run again before
    // process. Until prepare names the controls, they carry empty names.
    new (this) NanoObject();
    for (NanoControl& c : controls)
        nanoInitControl(c, "");
    limiterActiveOut = {};
    limiterClipOut = {};
}

void NanoObject::prepare(float sampleRate)
{
    // The wiring below stores addresses of member buffers, so the object must not be moved or
    // copied after this.
    for (std::int32_t i = 0; i < kNanoObjectControlCount; ++i) {
        const ObjectControlSpec& spec = kObjectControls[i];
        nanoSetup(controls[i], spec.name, spec.minimum, spec.maximum, spec.mode, spec.start);
    }
    limiterActiveOut = {"kLimiterActive", 0.0f};
    limiterClipOut = {"kLimiterClip", 0.0f};

    nanoSetup(typeSelector.selector, "kSelector", 0.0f, 2.0f, 1, 0.0f);
    nanoInitControl(typeSelector.in1, "kIn1");
    nanoInitControl(typeSelector.in2, "kIn2");
    nanoInitControl(typeSelector.in3, "kIn3");
    // 1, 3 and 5 are the nanoModeTable types free beam, circular membrane and rectangular plate,
    // one for each kTonkelType value 0 .. 2.
    nanoLink(typeSelector.in1, 1.0f);
    nanoLink(typeSelector.in2, 3.0f);
    nanoLink(typeSelector.in3, 5.0f);
    typeSelector.out = {"kOutValue", 0.0f};

    setUpValue(pitchOctave, NanoValue::Function::Log2, 1.0f);
    setUpValue(highPassTone, NanoValue::Function::Pow2, 0.0f);
    setUpValue(lowPassTone, NanoValue::Function::Pow2, 0.0f);

    // In process, pitchRatio receives the pitch. Its out feeds pitchOctave, whose out sets each
    // resonator's pitch.
    setUpProduct(pitchRatio);
    nanoInitControl(pitchRatio.in1, "kIn1", 1.0f);
    nanoLink(pitchRatio.in2, 0.003822f);
    setUpProduct(highPassToneFactor);
    // In process, the tone goes into each factor's in2. Each factor's out passes through a Pow2
    // value into a cutoff op's in2. The cutoff op also takes the pitch in in1 and the fixed in3 of
    // 0.5 (high-pass) or 64 (low-pass).
    nanoLink(highPassToneFactor.in1, 4.0f);
    nanoInitControl(highPassToneFactor.in2, "kIn2", 1.0f);
    setUpProduct(lowPassToneFactor);
    nanoLink(lowPassToneFactor.in1, 6.0f);
    nanoInitControl(lowPassToneFactor.in2, "kIn2", 1.0f);
    setUpProduct(highPassCutoff);
    nanoLink(highPassCutoff.in3, 0.5f);
    setUpProduct(lowPassCutoff);
    nanoLink(lowPassCutoff.in3, 64.0f);

    limiter.init(sampleRate);
    // These targets replace the starting values that init gave, e.g. a threshold of 0.891251
    // instead of 0.70710677.
    nanoLink(limiter.threshold, 0.891251f);
    nanoLink(limiter.attack, 0.0001f);
    nanoLink(limiter.release, 0.4f);

    for (int side = 0; side < 2; ++side) {
        nanoSetup(mixer[side].value, "kValue", -1.0f, 1.0f, 5, 0.0f);
        mixer[side].value.rate = 0.01f;

        expander[side].init(sampleRate);
        nanoLink(expander[side].kneeLevel, 0.003162f);

        highPass[side].init(sampleRate);
        setSaverTargets(highPass[side]);
        lowPass[side].init(sampleRate);
        setSaverTargets(lowPass[side]);

        setUpGain(outputGain[side], 2.0f);
        setUpGain(inputGain[side], 1.0f);

        envelopeMatcher[side].init(sampleRate);
        setSaverTargets(envelopeMatcher[side]);
        nanoLink(envelopeMatcher[side].control(NanoEnvelopeMatcher::kIntegrationTime), 0.1f);
        nanoLink(envelopeMatcher[side].control(NanoEnvelopeMatcher::kMaxGain), 1.0f);
        nanoLink(envelopeMatcher[side].control(NanoEnvelopeMatcher::kReleaseTime), 0.5f);

        timeSaver[side].init(sampleRate);
        nanoLink(timeSaver[side].peakWakeLevel, 0.01f);
        nanoLink(timeSaver[side].gateLevel, 6.3e-5f);

        nanoSetup(bypass[side].selector, "kSelector", 0.0f, 1.0f, 1, 0.0f);

        resonator[side].init(sampleRate);
        setSaverTargets(resonator[side]);
        nanoLink(resonator[side].control(NanoResonator::kQuality), 64.0f);
        nanoLink(resonator[side].control(NanoResonator::kType), 0.0f);

        nanoSetup(meter[side].integrationTime, "kIntegrationTime", 1e-6f, kLargest, 0, 0.001f);
        nanoLink(meter[side].integrationTime, 0.1f);
        meter[side].average = {"kAverageRMSOut", 0.0f};
        meter[side].maximum = {"kMaxRMSOut", 0.0f};
        meter[side].last = {"kLastRMSOut", 0.0f};
        meter[side].sampleRate = sampleRate;
    }

    // The wiring.
    const float* in[2] = {input1, input2};
    // Per side, bypass channel 0 goes to the input gain, then high-pass, low-pass, time saver,
    // expander, resonator and envelope matcher, which feeds mixer input 2. The input gain's output
    // also goes dry into mixer input 1 and into the meter. The mixer feeds the output gain and
    // then the limiter, whose output is adder input 1; bypass channel 1 is adder input 2.
    for (int side = 0; side < 2; ++side) {
        // process sets this again on every call, so input1/input2 may change between chunks.
        bypass[side].input = in[side] ? in[side] : nanoDefaultBuffer();
        inputGain[side].input = bypass[side].channel[0];
        highPass[side].input = inputGain[side].output;
        meter[side].input = inputGain[side].output;
        mixer[side].input1 = inputGain[side].output;
        lowPass[side].input = highPass[side].output;
        timeSaver[side].input = lowPass[side].output;
        expander[side].input = timeSaver[side].output;
        resonator[side].input = expander[side].output;
        envelopeMatcher[side].input = resonator[side].output;
        mixer[side].input2 = envelopeMatcher[side].output;
        outputGain[side].input = mixer[side].output;
        adder[side].input2 = bypass[side].channel[1];
    }
    // Both sides feed one limiter, so a peak on either side lowers the gain of both.
    limiter.input1 = outputGain[0].output;
    limiter.input2 = outputGain[1].output;
    adder[0].input1 = limiter.output1;
    adder[1].input1 = limiter.output2;
}

void tonkelPrepare(NanoObject& object, float sampleRate)
{
    object.prepare(sampleRate);
    // This is set after prepare, so prepare wires with whatever input1/input2 held before; after
    // reset they are null, which already falls back to the default buffer.
    object.input1 = nanoDefaultBuffer();
    object.input2 = nanoDefaultBuffer();
}

void NanoObject::snapControls()
{
    typeSelector.reset();
    pitchRatio.reset();
    lowPassToneFactor.reset();
    highPassToneFactor.reset();
    bypass[1].reset();
    bypass[0].reset();
    pitchOctave.reset();
    lowPassTone.reset();
    highPassTone.reset();
    snapGain(inputGain[1]);
    snapGain(inputGain[0]);
    lowPassCutoff.reset();
    highPassCutoff.reset();
    for (int side = 1; side >= 0; --side)
        highPass[side].reset();
    for (int side = 1; side >= 0; --side)
        meter[side].reset();
    for (int side = 1; side >= 0; --side)
        lowPass[side].reset();
    for (int side = 1; side >= 0; --side)
        timeSaver[side].reset();
    for (int side = 1; side >= 0; --side)
        expander[side].reset();
    for (int side = 1; side >= 0; --side)
        resonator[side].reset();
    for (int side = 1; side >= 0; --side)
        envelopeMatcher[side].reset();
    for (int side = 1; side >= 0; --side)
        mixer[side].reset();
    for (int side = 1; side >= 0; --side)
        snapGain(outputGain[side]);
    // The limiter's controls are snapped first; reset then clears its envelope, filter state,
    // delayed samples and flags.
    nanoSnap(limiter.threshold);
    nanoSnap(limiter.attack);
    nanoSnap(limiter.release);
    limiter.reset();
}

void NanoObject::process(std::uint32_t n)
{
    if (n > kBlockCapacity)
        n = kBlockCapacity;
    // With no samples, the outputs and both limiter flags keep their previous values.
    if (n == 0)
        return;
    // Each control is stepped once per call, and the same step feeds every place it goes; for
    // example, tone feeds both factor ops.
    const NanoStep bypassed = nanoUpdate(controls[kTonkelBypass]);
    const NanoStep tone = nanoUpdate(controls[kTonkelTone]);
    const NanoStep pitch = nanoUpdate(controls[kTonkelPitch]);
    const NanoStep type = nanoUpdate(controls[kTonkelType]);
    const NanoStep decay = nanoUpdate(controls[kTonkelDecay]);
    const NanoStep material = nanoUpdate(controls[kTonkelMaterial]);
    const NanoStep position = nanoUpdate(controls[kTonkelPosition]);
    const NanoStep mix = nanoUpdate(controls[kTonkelMix]);

    bypass[0].input = input1 ? input1 : nanoDefaultBuffer();
    bypass[1].input = input2 ? input2 : nanoDefaultBuffer();

    if (type.changed)
        nanoLink(typeSelector.selector, type.value);
    typeSelector.run();
    if (pitch.changed)
        nanoLink(pitchRatio.in1, pitch.value);
    pitchRatio.run();
    if (tone.changed)
        nanoLink(lowPassToneFactor.in2, tone.value);
    lowPassToneFactor.run();
    if (tone.changed)
        nanoLink(highPassToneFactor.in2, tone.value);
    highPassToneFactor.run();
    for (int side = 1; side >= 0; --side) {
        if (bypassed.changed)
            nanoLink(bypass[side].selector, bypassed.value);
        bypass[side].run(n);
    }
    // Derived values are linked on every call, not only on change, because the upstream op has
    // just run and its out may differ.
    nanoLink(pitchOctave.value, pitchRatio.out.value);
    pitchOctave.run();
    nanoLink(lowPassTone.value, lowPassToneFactor.out.value);
    lowPassTone.run();
    nanoLink(highPassTone.value, highPassToneFactor.out.value);
    highPassTone.run();
    tonkel::processGainBlock(inputGain[1], n);
    tonkel::processGainBlock(inputGain[0], n);
    if (pitch.changed)
        nanoLink(lowPassCutoff.in1, pitch.value);
    nanoLink(lowPassCutoff.in2, lowPassTone.out.value);
    lowPassCutoff.run();
    if (pitch.changed)
        nanoLink(highPassCutoff.in1, pitch.value);
    nanoLink(highPassCutoff.in2, highPassTone.out.value);
    highPassCutoff.run();

    for (int side = 1; side >= 0; --side) {
        nanoLink(highPass[side].control(NanoBiquadFilter::kCutoff), highPassCutoff.out.value);
        highPass[side].process(n);
    }
    // The meters read the input gain's output. They run here so that meter.last is current for the
    // time saver, expander and envelope matcher below.
    for (int side = 1; side >= 0; --side)
        meter[side].run(n);
    for (int side = 1; side >= 0; --side) {
        nanoLink(lowPass[side].control(NanoBiquadFilter::kCutoff), lowPassCutoff.out.value);
        lowPass[side].process(n);
    }
    for (int side = 1; side >= 0; --side) {
        nanoLink(timeSaver[side].rmsInput, meter[side].last.value);
        timeSaver[side].process(n);
    }
    for (int side = 1; side >= 0; --side) {
        nanoLink(expander[side].rmsInput, meter[side].last.value);
        expander[side].process(n);
    }
    // Resonator pitch and type come from ops computed earlier in this call; decay, material and
    // position are linked only when they change.
    for (int side = 1; side >= 0; --side) {
        NanoResonatorStage& r = resonator[side];
        nanoLink(r.control(NanoResonator::kPitch), pitchOctave.out.value);
        nanoLink(r.control(NanoResonator::kType), typeSelector.out.value);
        if (decay.changed)
            nanoLink(r.control(NanoResonator::kDecay0), decay.value);
        if (material.changed)
            nanoLink(r.control(NanoResonator::kGamma), material.value);
        if (position.changed)
            nanoLink(r.control(NanoResonator::kExciX), position.value);
        r.process(n);
    }
    // One decay control sets both the resonator's kDecay0 and the envelope matcher's release time.
    for (int side = 1; side >= 0; --side) {
        if (decay.changed)
            nanoLink(envelopeMatcher[side].control(NanoEnvelopeMatcher::kReleaseTime), decay.value);
        // The reference is this call's meter level of the input gain's output.
        nanoLink(envelopeMatcher[side].control(NanoEnvelopeMatcher::kReferenceEnvelope), meter[side].last.value);
        envelopeMatcher[side].process(n);
    }
    for (int side = 1; side >= 0; --side) {
        if (mix.changed)
            nanoLink(mixer[side].value, mix.value);
        mixer[side].run(n);
    }
    tonkel::processGainBlock(outputGain[1], n);
    tonkel::processGainBlock(outputGain[0], n);
    limiter.process(n);
    adder[1].run(n);
    adder[0].run(n);
    limiterActiveOut.value = limiter.limiterActive.value;
    limiterClipOut.value = limiter.clip.value;
    // Only n samples are copied; the rest of output1/output2 keeps older data.
    std::memcpy(output1, adder[0].output, sizeof(float) * n);
    std::memcpy(output2, adder[1].output, sizeof(float) * n);
}

} // namespace nano
