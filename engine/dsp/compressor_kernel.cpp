/*
 * Implements the compressor kernel's block and sample work. beginBlock runs once per block: it
 * reports display values that drifted and hands new control targets to the ramps. process runs per
 * sample. It calls controlTick on every 10th sample, which turns moved ramps into linear factors
 * and filter coefficients. It calls evaluateMeters on every 2001st sample, which turns the
 * collected peaks into dB displays and LED steps. The flags changed, jump and forced, set
 * initially and by restart, make the next block take its controls at once and recompute every
 * factor.
 */
#include "engine/dsp/compressor_kernel.h"

#include "engine/dsp/constants.h"
#include "engine/host_listener.h"
#include "engine/module.h"
#include "engine/effect_pattern.h"

#include <cmath>

namespace {

// The dB display of silence, also reported when the stereo kernel switches off.
constexpr float kSilentLevel = -100000.0f;

float magnitudeDb(float x)
{
    // A peak of 0 (silence) has no logarithm: it reads as the level of a switched-off meter.
    return x > 0.0f ? 20.0f * std::log10(x) : kSilentLevel;
}

// NaN and non-positive values give 0. Others are capped at high and truncated, so 5.7 gives 5.
std::int32_t ledOf(float x, float high)
{
    if (!(x > 0.0f))
        return 0;
    return static_cast<std::int32_t>(x > high ? high : x);
}

} // namespace

void compressor_section(float x, float out[3])
{
    const float k = std::tan(x);
    out[0] = k / (k + 1.0f);
    out[1] = (k - 1.0f) / (k + 1.0f);
    out[2] = out[0] * (1.0f - out[1]);
}

void CompressorKernel::setup(module_record* record, float rate, bool isStereo, int indexBase)
{
    owner = record;
    sampleRate = rate;
    stereo = isStereo;
    reportBase = indexBase;
    // The fixed RMS low-pass depends only on the sample rate.
    compressor_section(314.15927f / rate, rms);
    follower.init(rate, 0.01f);
    onOff.jumpTo(1.0f);
    onOff.applied = 1.0f;
}

void CompressorKernel::restart()
{
    rmsState = 0.0f;
    s = 0.0f;
    u = 0.0f;
    // v = 1 is the envelope at unity, which means no gain reduction.
    v = 1.0f;
    changed = 1;
    jump = 1;
}

void CompressorKernel::reportDisplay(int i, float value)
{
    // lastDisplay moves with display, so beginBlock re-reports only after a further drift beyond
    // 0.3.
    display[i] = value;
    lastDisplay[i] = value;
    if (owner && owner->listener)
        owner->listener->parameterValueChanged(owner, reportBase + 40 + 2 * i, value);
}

void CompressorKernel::beginBlock(const float controls[kControls], std::int32_t rmsOn, std::int32_t softKneeOn, float on)
{
    // A stereo kernel that is fully off skips the drift reports.
    if (!stereo || onOff.current > 0.0f) {
        for (int i = 0; i < 3; ++i)
            if (std::fabs(display[i] - lastDisplay[i]) > 0.3f)
                reportDisplay(i, display[i]);
    }
    if (!changed)
        return;
    rmsRequested = rmsOn;
    kneeRequested = softKneeOn;
    // On a jump, every ramp lands on its control at once. controlCountdown 0 makes the next sample
    // run a tick, so the new factors apply from that sample on.
    if (jump) {
        for (int i = 0; i < kControls; ++i) {
            ramps[i].length = 400;
            ramps[i].jumpTo(controls[i]);
        }
        if (stereo)
            onOff.jumpTo(on);
        controlCountdown = 0;
    } else {
        for (int i = 0; i < kControls; ++i)
            ramps[i].setTarget(controls[i]);
        if (stereo)
            onOff.setTarget(on);
    }
    changed = 0;
    jump = 0;
}

void CompressorKernel::controlTick()
{
    bool moved[kControls];
    for (int i = 0; i < kControls; ++i) {
        ControlRamp& r = ramps[i];
        r.advance();
        // forced counts every ramp as moved, so every factor is computed on the first tick.
        moved[i] = forced || r.current != r.applied;
        r.applied = r.current;
    }
    if (stereo) {
        onOff.advance();
        const bool onOffMoved = forced || onOff.current != onOff.applied;
        onOff.applied = onOff.current;
        // On switching fully off, the detector and envelope states are cleared and the displays
        // reset to silence.
        if (onOffMoved && onOff.current == 0.0f) {
            s = 0.0f;
            u = 0.0f;
            rmsState = 0.0f;
            reportDisplay(0, kSilentLevel);
            reportDisplay(1, 0.0f);
            reportDisplay(2, kSilentLevel);
        }
    }
    // Turning RMS detection on starts its filter from zero rather than from a stale state.
    if (rmsRequested && (forced || rmsRequested != rmsInEffect))
        rmsState = 0.0f;
    rmsInEffect = rmsRequested;
    kneeInEffect = kneeRequested;
    forced = 0;

    if (moved[kSideChainGain])
        sideChainFactor = static_cast<float>(std::pow(10.0, 0.05 * ramps[kSideChainGain].applied));
    if (moved[kThreshold])
        thresholdFactor = static_cast<float>(std::pow(10.0, -0.05 * ramps[kThreshold].applied));
    if (moved[kOutputGain])
        outputFactor = static_cast<float>(std::pow(10.0, 0.05 * ramps[kOutputGain].applied));
    if (moved[kAttack])
        compressor_section(141.37167f / (ramps[kAttack].applied * sampleRate), attack);
    if (moved[kRelease])
        compressor_section(678.58405f / (ramps[kRelease].applied * sampleRate), release);
}

void CompressorKernel::evaluateMeters()
{
    display[0] = magnitudeDb(sideChainPeak);
    // The gain reduction as positive dB; a minimum gain of 0.5 shows about 6.02.
    display[1] = minimumGain > 0.0f ? -20.0f * std::log10(minimumGain) : 0.0f;
    display[2] = magnitudeDb(outputPeak);

    // A side-chain at −12 dB gives −4 + 7 = 3 LEDs. Anything below −21 dB gives 0, and anything
    // above 12 dB is capped at 11.
    const std::int32_t level = ledOf(display[0] * 0.33333334f + 7.0f, 11.0f);
    std::int32_t reduction = ledOf(display[1] * 0.5f + 1.0f, 11.0f);
    // A reduction of 0 dB still yields 1 LED, so it is darkened while the threshold lies above the
    // side-chain level.
    if (reduction == 1 && ramps[kThreshold].applied > display[0])
        reduction = 0;
    const std::int32_t output = ledOf(display[2] * 0.33333334f + 7.0f, 11.0f);
    const std::int32_t leds[3] = {level, reduction, output};
    const int indices[3] = {15, 20, 31};
    for (int i = 0; i < 3; ++i) {
        if (leds[i] != lastLed[i]) {
            lastLed[i] = leds[i];
            effect_report_value(owner, reportBase + indices[i], leds[i]);
        }
    }
    // The peaks restart for the next window.
    sideChainPeak = 0.0f;
    minimumGain = 1.0f;
    outputPeak = 0.0f;
}

void CompressorKernel::process(int n, const float* audioL, const float* audioR, const float* detL, const float* detR,
                               float* outL, float* outR)
{
    for (int i = 0; i < n; ++i) {
        if (controlCountdown < 1) {
            // Reset to 9 and counted down to 0, the countdown ticks once every 10 samples.
            controlCountdown = 9;
            controlTick();
        } else {
            --controlCountdown;
        }
        const float h = onOff.applied;
        // A fully-off stereo kernel copies its input and skips detection; controlTick already
        // cleared the states.
        if (stereo && h == 0.0f) {
            outL[i] = audioL[i];
            outR[i] = audioR[i];
            continue;
        }

        float d;
        if (stereo) {
            // The ×10 here and the 0.1 at the output cancel for unity gain. The stereo detector
            // takes the channel of larger magnitude, sign kept.
            const float a = 10.0f * detL[i];
            const float b = 10.0f * detR[i];
            d = (std::fabs(a) > std::fabs(b) ? a : b) * sideChainFactor;
        } else {
            d = 10.0f * detL[i] * sideChainFactor;
        }

        float level;
        if (rmsInEffect) {
            const float squared = d * d;
            // A one-pole low-pass of d², whose square root is the RMS level.
            level = std::sqrt(rms[2] * rmsState + rms[0] * squared);
            rmsState = squared - rms[1] * rmsState;
        } else {
            level = std::fabs(d);
        }
        if (level > sideChainPeak)
            sideChainPeak = level;

        float knee = level * thresholdFactor;
        if (kneeInEffect) {
            // Soft knee: t runs from 0 to 1 across 0.2..1.8. A level of 1 gives t = 0.5 and 1.2,
            // and 1.8 gives 1.8, joining the straight line. The hard knee maps NaN and values up
            // to 1 to 1.
            if (knee <= 0.2f) {
                knee = 1.0f;
            } else if (knee < 1.8f) {
                const float t = (knee - 0.2f) * 0.62500006f;
                knee = 1.0f + 0.79999995f * t * t;
            }
        } else if (!(knee > 1.0f)) {
            knee = 1.0f;
        }

        // Attack is used while the knee rises above the envelope, release otherwise. u keeps the
        // previous sample's a1, so s is rescaled whenever the coefficients switch.
        const float* c = knee > v ? attack : release;
        const float w = (u + 1.0f) * s / (c[1] + 1.0f);
        v = c[2] * w + c[0] * knee;
        s = knee - c[1] * w;
        u = c[1];

        float gain = 1.0f;
        // Ratio 4 with v = 2 gives 2^−0.75 ≈ 0.595.
        if (v > 1.0f)
            gain = static_cast<float>(std::pow(static_cast<double>(v), 1.0 / ramps[kRatio].applied - 1.0));
        if (gain < minimumGain)
            minimumGain = gain;

        const float yL = 10.0f * audioL[i] * outputFactor * gain;
        if (!stereo) {
            outL[i] = 0.1f * yL;
            if (std::fabs(yL) > outputPeak)
                outputPeak = std::fabs(yL);
        } else {
            const float yR = 10.0f * audioR[i] * outputFactor * gain;
            if (rmsInEffect) {
                const float loudest = std::fabs(yL) > std::fabs(yR) ? yL : yR;
                // The stereo RMS output meter averages the louder channel's power, with a small
                // offset against denormals.
                follower.state = dsp::kFollowerAntiDenormalF + follower.k * loudest * loudest +
                                 (1.0f - follower.k) * follower.state;
                const float root = std::sqrt(follower.state);
                if (root > outputPeak)
                    outputPeak = root;
            } else {
                outputPeak = std::fmax(outputPeak, std::fmax(std::fabs(yL), std::fabs(yR)));
            }
            float left = 0.1f * yL;
            float right = 0.1f * yR;
            // While the on/off ramp is between its ends, the output crossfades from the dry input
            // to the compressed signal.
            if (h < 1.0f) {
                left = h * left + (1.0f - h) * audioL[i];
                right = h * right + (1.0f - h) * audioR[i];
            }
            outL[i] = left;
            outR[i] = right;
        }

        // Counting from 2000 down to 0 makes the meters run every 2001 samples.
        if (meterCountdown <= 0) {
            meterCountdown = 2000;
            evaluateMeters();
        } else {
            --meterCountdown;
        }
    }
}
