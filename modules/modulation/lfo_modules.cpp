/*
 * Holds four LFO-type modules and their shared helpers. DirectSyncLFO runs a SyncedLfoClock and
 * one LfoWaveform at a level given by the smoothed On and Gain; its notify translates sync, rate,
 * pulse width, dephase and waveshape into clock and waveform state. SyncedLfoModule owns the
 * common controls and the tempo-port binding that FkStereoLfoModule uses to run two phases: the
 * second either spins at a scaled rate or follows the first at a relative offset. VoltageVibrato
 * adds a gated sine (delay, fade, then steady) to its control input. Parameter changes reach the
 * oscillators through notify, and process only reads that state.
 */
#include "modules/modulation/lfo_modules.h"

#include "engine/parameter_table.h"
#include "engine/dsp/limit.h"
#include "engine/dsp/poly_sine.h"
#include "engine/engine_tables.h"
#include "engine/fast_math.h"
#include "engine/sync_port.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdarg>

namespace {

// 50 ms, the product in single precision, truncated.
std::int32_t fiftyMilliseconds(std::uint32_t sampleRate)
{
    // Example: at 48000 Hz this gives 2400 smoothing steps. The saturating cast keeps a huge rate
    // from overflowing.
    return platform::saturatingCast<std::int32_t>(static_cast<float>(sampleRate) * 0.05f);
}

// x brought into 0 .. 1 by whole cycles; a value that is not finite gives 0.
float wrapUnit(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    const float r = x - std::floor(x);
    // For a tiny negative x, x − floor(x) can round to exactly 1.0f; that case is mapped to 0.
    return r < 1.0f ? r : 0.0f;
}

// A phase step per sample limited as the synced clock limits its own: 0 .. just under half a cycle.
float limitStep(float step)
{
    return limit_or_low(step, 0.0f, SyncedLfoClock::kMaxStep);
}

float directValue(const DirectParameter& parameter)
{
    return limit_or_low(parameter.value, parameter.min, parameter.max);
}

template <typename P>
float mappedValue(const P& parameter)
{
    return limit_or_low(parameter.value(), parameter.lowest, parameter.highest);
}

void stepAll(StandardModule& module)
{
    // Advances every registered smoother of the module by one sample. The stereo LFO and the
    // vibrato call it once per frame, after the frame's values have been used.
    for (ParameterSmoothValue* smoother : module.smoothers)
        smoother->tick();
}

} // namespace

// --- DirectSyncLFO ---

void DirectSyncLFO::initParameters(std::istream&)
{
    const std::int32_t steps = fiftyMilliseconds(sampleRate);
    clock.init(static_cast<float>(sampleRate));
    waveform.init();
    // On and Gain ramp over 50 ms. process multiplies their smoothed values into the output level.
    setUpDirectSmooth(on, kOn, "On", 0.0f, kDirectUnbounded, 1.0f, steps);
    setUpDirectSmooth(gain, kGain, "Gain", 0.0f, kDirectUnbounded, 1.0f, steps);
    setUpDirect(waveshape, kWaveshape, "Waveshape", 0.0f, 6.0f, 0.0f);
    setUpDirect(pulseWidth, kPulseWidth, "PulseWidth", 0.0f, 1.0f, 0.5f);
    // LfoSync 0 selects the free rate; 1 to kSyncDivisionCount − 1 select a division of the sync
    // rate table.
    setUpDirect(lfoSync, kLfoSync, "LfoSync", 0.0f, static_cast<float>(kSyncDivisionCount - 1), 0.0f);
    // The lowest rate is 2^-24, so the free rate is never 0.
    setUpDirect(lfoRate, kLfoRate, "LfoRate", 5.9604645e-8f, kDirectUnbounded, 120.0f);
    setUpDirect(resetOnGate, kResetOnGate, "ResetOnGate", 0.0f, 1.0f, 0.0f);
    setUpDirect(dephase, kDephase, "Dephase", 0.0f, 1.0f, 0.0f);
    setUpDirect(fv1Compatibility, kFv1Compatibility, "FV1Compatibility", 0.0f, 1.0f, 0.0f);
    for (Parameter* parameter : std::initializer_list<Parameter*>{&on, &gain, &waveshape, &pulseWidth, &lfoSync,
                                                                  &lfoRate, &resetOnGate, &dephase, &fv1Compatibility})
        addParameter(parameter, 0);
    gate = false;
    // gate keeps the last block's gate state, so process reacts only to edges.
    gatePort = 3;
}

void DirectSyncLFO::applyRate()
{
    // Rounded half up, so 2.4 selects 2 and 2.5 selects 3. Anything that rounds to 0 or below
    // selects the free rate.
    std::int32_t c = platform::saturatingCast<std::int32_t>(lfoSync.value + 0.5f);
    if (c > kSyncDivisionCount - 1)
        c = kSyncDivisionCount - 1;
    if (c <= 0) {
        clock.setSyncMode(false);
        clock.setRate(directValue(lfoRate));
        return;
    }
    clock.setSyncMode(true);
    clock.syncFactor = 0.25f * sync_rate_table()[c];
}

void DirectSyncLFO::applyPulseWidth()
{
    const float w = directValue(pulseWidth);
    waveform.pulseWidth = w;
    waveform.pulseWidthComplement = 1.0f - w;
    // b squeezes the width into 0.05 .. 0.95, so neither slope divides by 0. Example: width 0.5
    // gives b 0.5, a fall slope of −4, a rise slope of 4 and a rise offset of −1 − 0.5 × 4 = −3.
    const float b = 0.9f * w + 0.05f;
    waveform.fallSlope = -2.0f / b;
    waveform.riseSlope = 2.0f / (1.0f - b);
    waveform.fallOffset = 1.0f;
    waveform.riseOffset = -1.0f - b * waveform.riseSlope;
}

void DirectSyncLFO::applyDephase()
{
    const float d = directValue(dephase);
    // The phase moves by the change in Dephase, not by its value: going from 0.2 to 0.5 adds 0.3,
    // and notifying the same value twice adds nothing the second time.
    clock.phase = wrapUnit(clock.phase + d - clock.phaseOffset);
    clock.phaseOffset = d;
}

void DirectSyncLFO::applyWaveshape()
{
    // Rounded to the nearest shape index. fv1Compatibility is read only here, when Waveshape is
    // notified.
    switch (platform::saturatingCast<std::int32_t>(waveshape.value + 0.5f)) {
    case 0: waveform.shape = LfoWaveform::kSine; break;
    case 1: waveform.shape = LfoWaveform::kTriangle; break;
    case 2:
        waveform.shape = fv1Compatibility.value >= 0.5f ? LfoWaveform::kInvertedSquare : LfoWaveform::kSquare;
        break;
    case 3: waveform.shape = LfoWaveform::kSampleAndHold; break;
    case 4: waveform.shape = LfoWaveform::kSmoothRandom; break;
    case 5: waveform.shape = LfoWaveform::kShapedTriangle; break;
    default: break;  // 6 keeps the running shape
    }
}

void DirectSyncLFO::notify(std::int32_t parameterId, std::int32_t)
{
    // Only these ids change derived state. On, Gain and ResetOnGate are read directly where they
    // are used.
    switch (parameterId) {
    case kLfoSync:
    case kLfoRate: applyRate(); break;
    case kPulseWidth: applyPulseWidth(); break;
    case kDephase: applyDephase(); break;
    case kWaveshape: applyWaveshape(); break;
    default: break;
    }
}

void DirectSyncLFO::restart()
{
    on.smoother.snap();
    gain.smoother.snap();
    // Requests a phase restart as a gate with ResetOnGate does, and also snaps the On and Gain
    // smoothers.
    clock.resetPending = 1;
}

void DirectSyncLFO::process(std::uint32_t frames)
{
    if (frames == 0)
        return;
    const float* sync = getInputBuffer(1);
    const float* reset = getInputBuffer(2);
    const float* gateIn = getInputBuffer(3);
    float* out = getOutputBuffer(1);
    // The rate modulation is applied as a power of 2, taken once per block.
    const float k = fast_exp2(lfoRate.modulator.smoother.current);
    // The gate is sampled once per block, at its first frame. Only a rising edge with ResetOnGate
    // above 0.5 requests a phase restart.
    const bool g = gateIn[0] >= 0.5f;
    if (g != gate) {
        if (g && resetOnGate.value > 0.5f)
            clock.resetPending = 1;
        gate = g;
    }
    const ParameterSmoothValue& o = on.smoother;
    const ParameterSmoothValue& a = gain.smoother;
    // When On or Gain has settled at 0, the output is 0 but the clock keeps advancing, so the
    // phase stays in step with sync and reset until the level returns.
    if ((o.current == 0.0f && o.target == 0.0f) || (a.current == 0.0f && a.target == 0.0f)) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            clock.advance(sync[i], reset[i], k);
            out[i] = 0.0f;
        }
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The level is taken before the ticks, so each frame uses the smoothed values from before
        // its own step.
        const float level = limit_or_low(a.current * o.current, 0.0f, kDirectUnbounded);
        on.smoother.tick();
        gain.smoother.tick();
        const float v = clock.advance(sync[i], reset[i], k);
        out[i] = level * waveform.evaluate(v);
    }
}

// --- Shared controls of the synced LFOs ---

void init_synced_lfo_controls(EnumParameter& onOff, EnumParameter& waveform,
                              Parameter_T<ExponentialDriver, ParameterFloatValue>& rate, EnumParameter& sync,
                              EnumParameter& syncRate, SmoothParameter_T<LinearDriver>& amount,
                              std::uint32_t sampleRate)
{
    onOff.initWithItems(FkStereoLfoModule::kOnOff, 1, "on_off", "Off", "On", nullptr);
    waveform.initWithItems(FkStereoLfoModule::kWaveform, 0, "waveform", "Sine", "Square", "Triangle", "Ramp Up",
                           "Ramp Down", "Sample and Hold", "Random Ramp", nullptr);
    rate.init(FkStereoLfoModule::kRate, 0.01f, 10.0f, 2.0f, "rate", UnitHertz);
    sync.initWithItems(FkStereoLfoModule::kSync, 0, "sync", "Off", "On", nullptr);
    // The item order matches kSyncRateBars: item i lasts kSyncRateBars[i] bars, so "3/16" is
    // 0.1875.
    syncRate.initWithItems(FkStereoLfoModule::kSyncRate, 13, "sync_rate", "8", "6", "4", "3", "2", "1.5", "1",
                           "3/4", "1/2", "3/8", "1/3", "5/16", "1/4", "3/16", "1/6", "1/8", "1/12", "1/16", "1/24",
                           "1/32", "1/48", "1/64", nullptr);
    // The amount smoother runs over sampleRate / 1000 steps, that is 1 ms, or 48 steps at 48000
    // Hz.
    amount.init(FkStereoLfoModule::kAmount, 0.0f, 1.0f, 1.0f, static_cast<std::int32_t>(sampleRate / 1000), "amount",
                UnitPlain);
}

std::int32_t synced_lfo_shape(std::int32_t item)
{
    static constexpr std::int32_t kShapes[] = {LfoWaveform::kSine,     LfoWaveform::kSquare,
                                               LfoWaveform::kTriangle, LfoWaveform::kRampUp,
                                               LfoWaveform::kRampDown, LfoWaveform::kHeldRandom,
                                               LfoWaveform::kRandomRamp};
    // Maps the waveform items in their listed order to shapes. Items outside 0 .. 6 are clamped,
    // so −3 gives Sine and 9 gives Random Ramp.
    return kShapes[item < 0 ? 0 : (item > 6 ? 6 : item)];
}

// --- SyncedLfoModule ---

const float SyncedLfoModule::kSyncRateBars[kSyncRateCount] = {
    8.0f,      6.0f,   4.0f,        3.0f,     2.0f,        1.5f,    1.0f,         0.75f,
    0.5f,      0.375f, 1.0f / 3.0f, 0.3125f,  0.25f,       0.1875f, 1.0f / 6.0f,  0.125f,
    1.0f / 12, 0.0625f, 1.0f / 24, 0.03125f, 1.0f / 48,   0.015625f};

void SyncedLfoModule::initSyncedControls()
{
    init_synced_lfo_controls(onOff, waveformChoice, rate, sync, syncRate, amount, sampleRate);
    // syncPort stays null until dispatch binds it. Until then notify and process fall back to the
    // free rate.
    syncPort = nullptr;
    wasPlaying = false;
}

float SyncedLfoModule::syncRateStep() const
{
    std::int32_t index = syncRate.store.value;
    index = index < 0 ? 0 : (index >= kSyncRateCount ? kSyncRateCount - 1 : index);
    const float tempo = syncPort->current.tempo;
    // Cycles per sample for one cycle per kSyncRateBars[index] bars of four beats. Example: 120
    // BPM at 48000 Hz over 1 bar gives 120 / (48000 × 240) ≈ 1.04e-5, which is 0.5 cycles per
    // second. The callers check syncPort before calling this.
    return tempo / (static_cast<float>(sampleRate) * 240.0f * kSyncRateBars[index]);
}

std::int32_t SyncedLfoModule::canDo(std::int32_t code)
{
    return code == kCapabilitySyncInput ? 1 : 0;
}

bool SyncedLfoModule::dispatch(std::int32_t code, std::va_list arguments)
{
    // Stores the port and answers false whatever the code.
    if (code == kCapabilitySyncInput)
        syncPort = va_arg(arguments, CSyncInputPort*);
    return false;
}

// --- FkStereoLfoModule ---

void FkStereoLfoModule::initParameters(std::istream&)
{
    initSyncedControls();
    stereoMode.initWithItems(kStereoMode, 1, "stereo_mode", "Spin", "Phase", nullptr);
    parameters_init({
        {relativeSpin, kRelativeSpin, 0.0f, 1.0f, 0.5f, "relative_spin", UnitPercent},
        {relativePhase, kRelativePhase, 0.0f, 1.0f, 0.0f, "relative_phase", UnitNumber},
        {phase, kPhase, 0.0f, 1.0f, 0.0f, "phase", UnitNumber},
    });
    // The multiplier doubles the phase step for the held-random shape (see notify).
    multiplier = 1.0f;
    // appliedPhase is the offset already contained in phases[0], so a phase notify adds only the
    // difference.
    appliedPhase = phase.value();
    phases[0] = phases[1] = 0.0f;
    increments[0] = increments[1] = 0.0f;
    waves[0].init();
    waves[1].init();
    for (Parameter* parameter : std::initializer_list<Parameter*>{&onOff, &waveformChoice, &rate, &sync, &syncRate,
                                                                  &amount, &stereoMode, &relativeSpin,
                                                                  &relativePhase, &phase})
        addParameter(parameter, 0);
}

bool FkStereoLfoModule::synced() const
{
    return sync.store.value != 0;
}

bool FkStereoLfoModule::spinning() const
{
    return stereoMode.store.value == 0;
}

// One cycle per "sync_rate" bars of four beats at the port's tempo.
float FkStereoLfoModule::syncedIncrement() const
{
    return limitStep(syncRateStep());
}

float FkStereoLfoModule::freeIncrement() const
{
    return limitStep(mappedValue(rate) / static_cast<float>(sampleRate));
}

void FkStereoLfoModule::spinSecondPhase()
{
    // In spin mode the second phase runs (1 + relative_spin) times as fast, so it is realigned to
    // that multiple of the first. Example: spin 0.5 and a first phase of 0.4 give 0.6.
    phases[1] = wrapUnit((1.0f + mappedValue(relativeSpin)) * phases[0]);
}

void FkStereoLfoModule::updateSecondChannel()
{
    // In free-running spin mode the second channel gets its own rate. In sync or phase mode it
    // copies the first channel's step at a fixed phase offset.
    if (!synced() && spinning()) {
        increments[1] = limitStep((1.0f + mappedValue(relativeSpin)) * increments[0]);
        return;
    }
    phases[1] = wrapUnit(phases[0] + mappedValue(relativePhase));
    increments[1] = increments[0];
}

void FkStereoLfoModule::notify(std::int32_t parameterId, std::int32_t reason)
{
    switch (parameterId) {
    case kOnOff:
        // Only an event that turns the LFO on resets it; a text load or turning it off does not.
        if (reason == kNotifyFromEvent && onOff.store.value != 0)
            reset();
        break;
    case kRelativePhase:
    case kRelativeSpin: updateSecondChannel(); break;
    case kStereoMode:
        updateSecondChannel();
        if (spinning() && !synced())
            spinSecondPhase();
        break;
    case kPhase: {
        const float p = mappedValue(phase);
        // As with Dephase, phases[0] moves by the change in phase, and the second channel then
        // follows.
        phases[0] = wrapUnit(phases[0] + p - appliedPhase);
        updateSecondChannel();
        appliedPhase = p;
        break;
    }
    case kSync:
        // With no bound port the LFO runs free even when sync is on. In that case spin mode
        // realigns the second phase to the new rate.
        if (synced() && syncPort) {
            increments[0] = syncedIncrement();
        } else {
            increments[0] = freeIncrement();
            if (spinning())
                spinSecondPhase();
        }
        updateSecondChannel();
        break;
    case kRate:
        // While synced, rate changes are ignored, because process sets the synced step each block.
        if (!synced()) {
            increments[0] = freeIncrement();
            updateSecondChannel();
        }
        break;
    case kWaveform: {
        const std::int32_t shape = synced_lfo_shape(waveformChoice.store.value);
        waves[0].shape = waves[1].shape = shape;
        multiplier = shape == LfoWaveform::kHeldRandom ? 2.0f : 1.0f;
        break;
    }
    default: break;
    }
}

void FkStereoLfoModule::reset()
{
    StandardModule::reset();
}

void FkStereoLfoModule::process(std::uint32_t frames)
{
    float* outputs[2] = {getOutputBuffer(1), getOutputBuffer(2)};
    // When off, the outputs are zeros and the phases stay where they are.
    if (onOff.store.value == 0) {
        for (float* out : outputs)
            for (std::uint32_t i = 0; i < frames; ++i)
                out[i] = 0.0f;
        return;
    }
    if (synced() && syncPort) {
        const bool playing = syncPort->current.playing != 0;
        // On a transport start the phases jump to phase and phase + relative_phase, so each start
        // begins at the same point.
        if (playing && !wasPlaying) {
            phases[0] = mappedValue(phase);
            phases[1] = wrapUnit(phases[0] + mappedValue(relativePhase));
        }
        wasPlaying = playing;
        // When synced, both channels take the tempo step once per block, so tempo changes are
        // followed at block rate.
        increments[0] = increments[1] = syncedIncrement();
    }
    // In free spin mode each channel draws its own random value when it wraps. Otherwise channel 2
    // copies channel 1's value, which channel 1 has already updated earlier in the same frame.
    const bool ownRandoms = !synced() && spinning();
    for (std::uint32_t i = 0; i < frames; ++i) {
        // amount is read every frame because stepAll advances its smoother at the end of each
        // frame.
        const float level = mappedValue(amount);
        for (int c = 0; c < 2; ++c) {
            LfoWaveform& wave = waves[c];
            outputs[c][i] = level * wave.evaluate(phases[c]);
            phases[c] += increments[c] * multiplier;
            if (phases[c] >= 1.0f) {
                wave.previousRandom = wave.currentRandom;
                wave.currentRandom = (c == 0 || ownRandoms) ? LfoWaveform::bipolarRandom() : waves[0].currentRandom;
                // With multiplier 2 a step can approach a whole cycle; wrapUnit brings any
                // overshoot back into 0 .. 1.
                phases[c] = wrapUnit(phases[c]);
            }
        }
        stepAll(*this);
    }
}

// --- VoltageVibrato ---

void VoltageVibrato::initParameters(std::istream&)
{
    const std::int32_t steps = fiftyMilliseconds(sampleRate);
    constexpr float kSixth = 1.0f / 6.0f;
    setUpDirect(delay, kDelayId, "delay", 0.0f, 5.0f, 0.0f);
    setUpDirect(fade, kFadeId, "fade", 0.0f, 5.0f, 0.0f);
    setUpDirectSmooth(rate, kRateId, "rate", 0.25f, 10.0f, 0.25f, steps);
    setUpDirectSmooth(amount, kAmountId, "amount", 0.0f, kSixth, 0.0f, steps);
    setUpDirectSmooth(depth, kDepthId, "depth", 0.0f, kSixth, 0.0f, steps);
    for (Parameter* parameter : std::initializer_list<Parameter*>{&delay, &fade, &rate, &amount, &depth})
        addParameter(parameter, 0);
    stage = kSteadyStage;
    previousGate = false;
    fadeGain = fadeTarget = fadeStep = 0.0f;
    countdown = 0;
    phase = 0.0f;
    snapPending = false;
}

// Rate plus its modulation, at least 0.1 Hz and below half the sample rate, as cycles per sample.
float VoltageVibrato::increment() const
{
    const float r = rate.smoother.current + rate.modulator.smoother.current;
    const auto fs = static_cast<float>(sampleRate);
    // Example: 5 Hz at 48000 Hz steps 5 / 48000 ≈ 1.04e-4 per sample. Rate plus modulation below
    // 0.1 Hz runs at 0.1 Hz.
    return limitStep(limit_or_low(r, 0.1f, fs) / fs);
}

float VoltageVibrato::baseDepth() const
{
    return depth.smoother.current + depth.modulator.smoother.current;
}

// The vibrato at the present phase with the base depth plus `extra`, never inverted.
float VoltageVibrato::vibrato(float extra) const
{
    return poly_sine(wrapUnit(phase)) * limit_or_low(baseDepth() + extra, 0.0f, kDirectUnbounded);
}

// Starts the fade stage (or the steady stage when there is no fade); the phase restarts one step in.
float VoltageVibrato::startFade()
{
    fadeTarget = 1.0f;
    const float seconds = directValue(fade);
    if (seconds > 0.0f) {
        // Example: a fade of 0.5 s at 48000 Hz counts 24000 samples and steps fadeGain from its
        // present value to 1 in equal steps. A fade shorter than one sample sets the gain to 1 at
        // once.
        countdown = platform::saturatingCast<std::int32_t>(seconds * static_cast<float>(sampleRate));
        if (countdown == 0)
            fadeGain = 1.0f;
        else
            fadeStep = (1.0f - fadeGain) / static_cast<float>(countdown);
        stage = kFadeStage;
    } else {
        countdown = 0;
        fadeGain = 1.0f;
        stage = kSteadyStage;
    }
    phase = increment();
    return vibrato(0.0f);
}

void VoltageVibrato::process(std::uint32_t frames)
{
    const float* gateIn = getInputBuffer(1);
    const float* control = getInputBuffer(2);
    float* out = getOutputBuffer(1);
    // reset() sets snapPending, so the base reset runs a second time at the start of the next
    // processed block.
    if (snapPending) {
        StandardModule::reset();
        snapPending = false;
    }
    // inc is recomputed on every fade sample and whenever a fade starts, but otherwise held for
    // the block. A rate change in the delay or steady stage therefore takes effect at the next
    // block.
    float inc = increment();
    for (std::uint32_t i = 0; i < frames; ++i) {
        const bool g = gateIn[i] >= 0.1f;
        float v = 0.0f;
        // A rising gate restarts from zero extra depth. With a delay, the vibrato runs at the base
        // depth only, its phase starting at 0; a delay of 0.5 s at 48000 Hz lasts 24000 samples
        // before the fade starts. Without a delay the fade starts at once.
        if (g && !previousGate) {
            fadeGain = fadeTarget = 0.0f;
            countdown = platform::saturatingCast<std::int32_t>(static_cast<float>(sampleRate) * directValue(delay));
            if (countdown > 0) {
                stage = kDelayStage;
                phase = 0.0f;
                fadeStep = 0.0f;
                --countdown;
                v = vibrato(0.0f);
            } else {
                v = startFade();
                inc = increment();
            }
        } else if (stage == kDelayStage) {
            if (countdown == 0) {
                v = startFade();
                inc = increment();
            } else {
                phase = wrapUnit(phase + inc);
                --countdown;
                v = vibrato(0.0f);
            }
        } else {
            if (stage == kFadeStage)
                inc = increment();
            phase = wrapUnit(phase + inc);
            // While fading, the depth is the base depth plus the smoothed amount times fadeGain.
            v = vibrato(amount.smoother.current * fadeGain);
            if (stage == kFadeStage) {
                // The steady stage begins one sample after the countdown ends, with fadeGain at 1
                // up to rounding.
                if (countdown != 0) {
                    fadeGain += fadeStep;
                    --countdown;
                } else {
                    stage = kSteadyStage;
                }
            }
        }
        out[i] = control[i] + v;
        previousGate = g;
        stepAll(*this);
    }
}

void VoltageVibrato::reset()
{
    // The gain jumps to its target: a running fade ends at the full amount, while a delay ends at
    // the base depth only. Either way the stage becomes steady.
    fadeGain = fadeTarget;
    stage = kSteadyStage;
    countdown = 0;
    phase = 0.0f;
    previousGate = false;
    StandardModule::reset();
    snapPending = true;
}
