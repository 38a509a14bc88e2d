/*
 * Implements the gate, the expander, the biquad filter, the envelope matcher, and the NanoStage
 * machinery shared by three inner blocks. The gate, expander and stage clamp n to kBlockCapacity,
 * while the biquad and matcher take n as given. NanoStage::process copies settings from the
 * exposed controls into the inner block. It ramps kVolume across the call to crossfade dry input
 * with processed output. It also accumulates how long the output has stayed quiet, so the inner
 * block can be put to sleep and the input passed through. The explicit instantiations at the end
 * supply the template code that the header declares extern.
 */
#include "modules/nano_dsp/nano_stages.h"

#include "engine/dsp/constants.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace nano {
namespace {

constexpr float kLargest = std::numeric_limits<float>::max();
constexpr float kSmallestNormal = std::numeric_limits<float>::min();
// The gain at or below which the gate's hold has run out.
constexpr float kGateCutGain = 0.0000001f;
// The expander's level below which its target gain is 0.
constexpr float kExpanderFloor = 0.0000001f;
// The envelope matcher's smallest gain and envelope.
constexpr float kMatcherFloor = 0.00001f;

std::uint32_t capped(std::uint32_t n)
{
    return n > kBlockCapacity ? kBlockCapacity : n;
}

// Control set-up of the library: named, ranged, started at `start`, changed flag set.
void setUp(NanoControl& control, const char* name, float minimum, float maximum, float start,
           std::int32_t mode = 0)
{
    nanoSetup(control, name, minimum, maximum, mode, start);
}

// Output samples from the zeroed prefix up to n - 1 become 0.
void zeroFrom(float* out, std::uint64_t& zeroedPrefix, std::uint32_t n)
{
    // If the prefix already covers n, nothing is written. With a prefix of 32 and n = 64, samples
    // 32 to 63 are zeroed and the prefix becomes 64, so silent calls stop rewriting zeros.
    if (zeroedPrefix >= n)
        return;
    std::memset(out + zeroedPrefix, 0, sizeof(float) * (n - zeroedPrefix));
    zeroedPrefix = n;
}

} // namespace

// --- Gate ---

void NanoTimeSaver::init(float rate)
{
    setUp(rmsInput, "kRMSInput", 0.0f, kLargest, 0.0f);
    setUp(gateLevel, "kGateLevel", 0.0f, kLargest, 0.0f);
    // Starting at 100000, the peak test does not open the gate for ordinary signal levels until
    // the control is lowered.
    setUp(peakWakeLevel, "kPeakWakeLevel", 0.0f, kLargest, 100000.0f);
    setUp(releaseFactorPerSecond, "kReleaseFactorPerSecond", 0.0f, 1.0f, 0.00001f);
    input = nanoDefaultBuffer();
    sampleRate = rate;
    gain = 1.0f;
    zeroedPrefix = 0;
    updateReleaseFactor();
}

// Besides the factor, this reopens the gate fully (gain 1) and forgets the zeroed prefix.
void NanoTimeSaver::updateReleaseFactor()
{
    gain = 1.0f;
    zeroedPrefix = 0;
    nanoRefreshTarget(releaseFactorPerSecond);
    // Per-sample factor = perSecond^(1 / rate). For 1e-5 at 44100 Hz this is about 0.99974,
    // computed in double precision.
    releaseFactor = static_cast<float>(
        std::pow(static_cast<double>(releaseFactorPerSecond.current), 1.0 / static_cast<double>(sampleRate)));
}

void NanoTimeSaver::process(std::uint32_t n)
{
    n = capped(n);
    nanoRefresh(rmsInput);
    nanoRefresh(gateLevel);
    nanoRefresh(peakWakeLevel);
    const float r = rmsInput.current;
    const float g = gateLevel.current;
    const float p = peakWakeLevel.current;

    NanoControl& release = releaseFactorPerSecond;
    nanoRefreshTarget(release);
    // The factor is recomputed only when the control is still gliding or carries its changed flag.
    const bool still = !(release.current < release.target || release.current > release.target);
    if (!still || release.dirty) {
        nanoRefresh(release);
        releaseFactor = static_cast<float>(
            std::pow(static_cast<double>(release.current), 1.0 / static_cast<double>(sampleRate)));
    }

    const float* in = input ? input : nanoDefaultBuffer();
    float peak = 0.0f;
    for (std::uint32_t i = 0; i < n; ++i)
        peak = std::max(peak, std::fabs(in[i]));

    // When the gate opens from a lower gain, it fades in linearly. From gain 0 with n = 4, the
    // rise is 0.25 and the samples are scaled by 0.25, 0.5, 0.75 and 1.
    if (peak >= p || r >= g) {
        if (gain < 1.0f) {
            const float rise = (1.0f - gain) / static_cast<float>(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                gain += rise;
                output[i] = gain * in[i];
            }
            // Set exactly to 1 so rounding in the ramp leaves no residue.
            gain = 1.0f;
        } else {
            std::memcpy(output, in, sizeof(float) * n);
        }
        zeroedPrefix = 0;
        return;
    }
    // The negated test also catches a NaN gain. The gain drops to 0 only when new zeros are
    // written, so the next opening fades in from 0.
    if (!(gain > kGateCutGain)) {
        if (zeroedPrefix < n)
            gain = 0.0f;
        zeroFrom(output, zeroedPrefix, n);
        return;
    }
    // Here the gain only times the hold: samples pass unscaled. With 1e-5 per second, the gain
    // takes ln 1e-7 / ln 1e-5 = 1.4 s to reach the cut.
    for (std::uint32_t i = 0; i < n; ++i) {
        gain *= releaseFactor;
        output[i] = in[i];
    }
    zeroedPrefix = 0;
}

void NanoTimeSaver::reset()
{
    nanoSnapControl(rmsInput);
    nanoSnapControl(gateLevel);
    nanoSnapControl(peakWakeLevel);
    nanoSnapControl(releaseFactorPerSecond);
    updateReleaseFactor();
}

// --- Expander ---

void NanoExpander::init(float rate)
{
    setUp(rmsInput, "kRMSInput", 0.0f, kLargest, 0.0f);
    setUp(kneeLevel, "kKneeLevel", 0.0f, kLargest, 0.0f);
    input = nanoDefaultBuffer();
    sampleRate = rate;
    clearState();
}

void NanoExpander::clearState()
{
    gain = 1.0f;
    zeroedPrefix = 0;
}

void NanoExpander::process(std::uint32_t n)
{
    n = capped(n);
    nanoRefresh(rmsInput);
    nanoRefresh(kneeLevel);
    const float r = rmsInput.current;
    const float k = kneeLevel.current;
    float t = 1.0f;
    // Target gain is (level / knee)²: a level of 0.05 under a knee of 0.1 gives 0.25.
    if (r < k)
        t = r < kExpanderFloor ? 0.0f : r * r / (k * k);
    const float* in = input ? input : nanoDefaultBuffer();
    // Exact comparisons suffice because gain is only ever assigned t, 1 or its start value.
    if (t == 1.0f && gain == 1.0f) {
        std::memcpy(output, in, sizeof(float) * n);
        zeroedPrefix = 0;
        return;
    }
    if (gain == 0.0f && t == 0.0f) {
        zeroFrom(output, zeroedPrefix, n);
        return;
    }
    // The ramp's last sample sits one step short of t; the next call starts from t.
    const float slope = (t - gain) / static_cast<float>(n);
    for (std::uint32_t i = 0; i < n; ++i)
        output[i] = (gain + static_cast<float>(i) * slope) * in[i];
    gain = t;
    zeroedPrefix = 0;
}

void NanoExpander::reset()
{
    nanoSnapControl(rmsInput);
    nanoSnapControl(kneeLevel);
    clearState();
}

// --- Biquad filter ---

void NanoBiquadFilter::init(float rate)
{
    sampleRate = rate;
    // The cutoff may not exceed half the rate. The flags are cleared because the coefficients are
    // computed right below, so the first process call need not recompute.
    setUp(controls[kCutoff], "kCutoff", 0.01f, rate * 0.5f, 1000.0f);
    setUp(controls[kQ], "kQ", 0.00001f, kLargest, 0.7071068f);
    setUp(controls[kGain], "kGain", 0.0f, kLargest, 1.0f);
    for (NanoControl& c : controls)
        c.dirty = false;
    clearState();
    computeCoefficients();
}

void NanoBiquadFilter::computeCoefficients()
{
    const float lowest = dsp::kTwoPiF * 0.0003f;
    const float highest = dsp::kTwoPiF * 0.475f;
    float w = dsp::kTwoPiF * controls[kCutoff].current / sampleRate;
    // At 44100 Hz, a 1000 Hz cutoff gives w ≈ 0.1425 rad, inside the 0.0003 to 0.475 turn window.
    w = w < lowest ? lowest : (w > highest ? highest : w);
    const float c = std::cos(w);
    const float s = std::sin(w);
    const float alpha = s / (2.0f * std::min(controls[kQ].current, 100.0f));
    // Every coefficient is divided by 1 + alpha, so the recursion's leading coefficient is 1.
    const float g = 1.0f / (1.0f + alpha);
    if (highPass) {
        b1 = -(1.0f + c) * g;
        b0 = b2 = (1.0f + c) * g / 2.0f;
    } else {
        b1 = (1.0f - c) * g;
        b0 = b2 = b1 / 2.0f;
    }
    a1 = -2.0f * c * g;
    a2 = (1.0f - alpha) * g;
}

void NanoBiquadFilter::process(const float* in, float* out, std::uint32_t n)
{
    // Coefficients are recomputed only when a control carries its flag or is still gliding.
    bool recomputed = false;
    for (const NanoControl& c : controls)
        if (c.dirty || c.current < c.target || c.current > c.target)
            recomputed = true;
    if (recomputed) {
        nanoRefresh(controls[kGain]);
        nanoRefresh(controls[kQ]);
        nanoRefresh(controls[kCutoff]);
        computeCoefficients();
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2 + dsp::kAntiDenormalF;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[i] = y;
    }
    // After a coefficient change drives the state past 1000, the state is cleared and the output
    // fades out. For n = 4 the scales are 0.75, 0.5, 0.25 and 0.
    if (recomputed && (std::fabs(y1) > 1000.0f || std::fabs(y2) > 1000.0f)) {
        clearState();
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] *= 1.0f - static_cast<float>(i + 1) / static_cast<float>(n);
    }
}

void NanoBiquadFilter::clearState()
{
    x1 = x2 = y1 = y2 = 0.0f;
}

void NanoBiquadFilter::resetInner()
{
    for (NanoControl& c : controls)
        nanoSnapControl(c);
    clearState();
}

// --- Envelope matcher ---

void NanoEnvelopeMatcher::init(float rate)
{
    setUp(controls[kReferenceEnvelope], "kReferenceEnvelope", 0.0f, kLargest, 0.0f);
    setUp(controls[kReferenceEnvelopeMax], "kReferenceEnvelopeMax", 0.0f, kLargest, 1.0f);
    setUp(controls[kIntegrationTime], "kIntegrationTime", 0.000001f, kLargest, 0.005f);
    setUp(controls[kMatchFloor], "kMatchFloor", 0.000001f, kLargest, 0.000001f);
    setUp(controls[kMaxGain], "kMaxGain", 0.0f, kLargest, 2.0f);
    setUp(controls[kReleaseTime], "kReleaseTime", 0.1f, kLargest, 0.5f);
    sampleRate = rate;
    meanSquare = 0.0f;
    gain = kMatcherFloor;
    envelope = kMatcherFloor;
    belowFloor = true;
}

void NanoEnvelopeMatcher::process(const float* in, float* out, std::uint32_t n)
{
    for (NanoControl& c : controls)
        nanoRefresh(c);
    const float reference = controls[kReferenceEnvelope].current;
    const float referenceMax = controls[kReferenceEnvelopeMax].current;
    const float integration = controls[kIntegrationTime].current;
    const float floor = controls[kMatchFloor].current;
    const float maxGain = controls[kMaxGain].current;
    const float release = controls[kReleaseTime].current;

    // With a 0.005 s integration time at 44100 Hz, k ≈ 0.0285 per sample.
    const float k = dsp::kTwoPiF / (integration * sampleRate);
    float ms = meanSquare;
    for (std::uint32_t i = 0; i < n; ++i)
        ms = ms * (1.0f - k) + k * in[i] * in[i] + dsp::kAntiDenormalF;
    meanSquare = ms;

    // The envelope rises at once and falls by pow(0.001, n / (release × rate)), which is 60 dB per
    // kReleaseTime seconds.
    if (reference >= envelope)
        envelope = std::min(reference, referenceMax);
    else
        envelope = std::min(envelope * std::pow(0.001f, static_cast<float>(n) / (release * sampleRate)), referenceMax);

    const float rms = std::sqrt(ms);
    float desired = kMatcherFloor;
    // An envelope under 1e-5 or an input RMS under kMatchFloor both leave the desired gain at
    // 1e-5; only the second sets belowFloor.
    if (envelope < kMatcherFloor) {
        belowFloor = false;
    } else if (floor > rms) {
        belowFloor = true;
    } else {
        desired = envelope / rms;
        belowFloor = false;
    }
    // The gain moves a fifth of the way on a log scale. From 1e-5 toward 0.1, the ratio 1e4 raised
    // to 0.2 gives 6.31, so the next gain is 6.31e-5.
    const float next = gain * std::pow(std::min(desired, maxGain) / gain, 0.2f);
    // Per-sample geometric steps land exactly on next at the last sample; a zero-length call uses
    // K = 1.
    const float K = n > 0 ? std::pow(next / gain, 1.0f / static_cast<float>(n)) : 1.0f;
    float g = gain;
    for (std::uint32_t i = 0; i < n; ++i) {
        g *= K;
        out[i] = in[i] * g;
    }
    gain = next;
}

void NanoEnvelopeMatcher::clearState()
{
    meanSquare = 0.0f;
    gain = kMatcherFloor;
}

void NanoEnvelopeMatcher::resetInner()
{
    for (NanoControl& c : controls)
        nanoSnapControl(c);
    clearState();
}

// --- Stage machinery ---

template <typename Inner>
void NanoStage<Inner>::init(float rate)
{
    inner.init(rate);
    for (int i = 0; i < kExposedCount; ++i) {
        // The copies keep the inner names, ranges and values; a null source makes each copy hold
        // its own target.
        exposed[i] = inner.controls[i];
        exposed[i].source = nullptr;  // its own target
    }
    setUp(volume, "kVolume", 0.0f, 1.0f, 1.0f, 6);
    // The volume ramp length is set in calls, kVolumeRampCalls.
    volume.time = static_cast<float>(kVolumeRampCalls);
    volume.rate = 0.0f;
    setUp(inputThreshold, "kCPUTimeSaverInputThreshold", 0.0f, kLargest, 0.0f);
    setUp(outputThreshold, "kCPUTimeSaverOutputThreshold", 0.0f, kLargest, 0.0f);
    setUp(outputTime, "kCPUTimeSaverOutputTime", kSmallestNormal, kLargest, kSmallestNormal);
    quietTime = 0.0f;
    sampleRate = rate;
    running = true;
    input = nanoDefaultBuffer();
}

template <typename Inner>
void NanoStage<Inner>::passInput(std::uint32_t n)
{
    const float* in = input ? input : nanoDefaultBuffer();
    // memmove tolerates input and output sharing memory.
    std::memmove(output, in, sizeof(float) * n);
}

template <typename Inner>
void NanoStage<Inner>::process(std::uint32_t n)
{
    n = capped(n);
    const float* x = input ? input : nanoDefaultBuffer();
    // vs is read before the refresh and ve after it, so the call ramps from last call's volume to
    // the new one.
    float vs = volume.current;
    nanoRefresh(volume);
    float ve = volume.current;

    bool woke = false;
    if (ve > 0.0f) {
        nanoRefresh(outputTime);
        // Sleep is only considered while the volume is above 0 and the output has been quiet
        // longer than outputTime. The stage falls asleep on a call whose input also stays below
        // the input threshold.
        if (quietTime > outputTime.current) {
            nanoRefresh(inputThreshold);
            bool loud = false;
            for (std::uint32_t i = 0; i < n && !loud; ++i)
                loud = std::fabs(x[i]) >= inputThreshold.current;
            if (!loud) {
                if (running) {
                    // The inner block is reset once, on falling asleep, so it restarts from clean
                    // state.
                    inner.resetInner();
                    running = false;
                }
                passInput(n);
                return;
            }
            const bool wasRunning = running;
            running = true;
            if (!wasRunning) {
                // On waking, the volume is snapped so the call starts at its target with no ramp;
                // a target of 0 still passes the input through.
                nanoSnapControl(volume);
                nanoRefresh(volume);
                vs = ve = volume.current;
                if (!(vs > 0.0f)) {
                    passInput(n);
                    return;
                }
            }
            woke = true;
        }
    }
    if (!woke) {
        if (running) {
            // A running stage at zero volume at both ends passes the input through and skips the
            // inner block.
            if (!(vs > 0.0f) && !(ve > 0.0f)) {
                passInput(n);
                return;
            }
        } else if (ve > 0.0f) {
            // A sleeping stage that did not wake in the check above fades in from dry, starting at
            // vs 0.
            vs = 0.0f;
        } else {
            passInput(n);
            return;
        }
    }

    // The volume course across the call; the inner block reads a scaled copy below full volume.
    const float slope = (ve - vs) / static_cast<float>(n);
    float scaled[kBlockCapacity];
    const bool full = vs >= 1.0f && ve >= 1.0f;
    if (!full)
        for (std::uint32_t i = 0; i < n; ++i) {
            // The input is scaled by u². With vs 0, ve 1 and n = 4, the weights are 0, 0.0625,
            // 0.25 and 0.5625.
            const float u = vs + static_cast<float>(i) * slope;
            scaled[i] = u * u * x[i];
        }

    for (int i = 0; i < kExposedCount; ++i) {
        NanoControl& e = exposed[i];
        NanoControl& c = inner.controls[i];
        nanoRefreshTarget(e);
        // A changed exposed control whose inner twin is clean snaps the inner one first; targets
        // are then copied only when they differ.
        if (e.dirty && !c.dirty) {
            nanoSnapControl(c);
            nanoRefresh(e);
        }
        if (e.target < c.target || e.target > c.target)
            c.setTarget(e.target);
    }

    inner.process(full ? x : scaled, output, n);

    for (std::uint32_t i = 0; i < n; ++i) {
        const float u = vs + static_cast<float>(i) * slope;
        // Wet takes u² and dry takes (1 - u)²; at u = 0.5 each gets 0.25.
        output[i] = u * u * output[i] + (1.0f - u) * (1.0f - u) * x[i];
    }
    if (ve == 0.0f)
        inner.resetInner();

    nanoRefresh(outputThreshold);
    bool loud = false;
    for (std::uint32_t i = 0; i < n && !loud; ++i)
        loud = std::fabs(output[i]) >= outputThreshold.current;
    if (loud)
        quietTime = 0.0f;
    else
        quietTime += static_cast<float>(n) / sampleRate;
}

template <typename Inner>
void NanoStage<Inner>::reset()
{
    for (NanoControl& e : exposed)
        nanoSnapControl(e);
    nanoSnapControl(volume);
    nanoSnapControl(inputThreshold);
    nanoSnapControl(outputThreshold);
    nanoSnapControl(outputTime);
    // Only the signal state is cleared here; the inner controls are not snapped.
    inner.clearState();
    nanoResetVolume(volume);
}

// Explicit instantiations that match the header's extern declarations, so other files link against
// these.
template struct NanoStage<NanoBiquadFilter>;
template struct NanoStage<NanoEnvelopeMatcher>;
template struct NanoStage<NanoResonator>;

} // namespace nano
