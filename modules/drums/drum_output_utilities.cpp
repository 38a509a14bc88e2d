/*
 * Implements the three modules at the end of the drum path. MonoLimiter derives its rise and fall
 * detector sections from the rate once, then, per frame, runs the detector, turns its level into a
 * gain for the previous input and crossfades that with the dry input by the smoothed "on". It
 * reports a read-out only when its value changes, except the gain, which it reports on every block
 * that lights the LED. MonoVuMeter feeds a power follower and the block peak to a meter bank,
 * which also decays the readings while the module sleeps. MultiOutput receives channel pointers
 * through dispatch and process writes into them, moving each pointer on so the next run continues
 * where this one stopped.
 */
#include "modules/drums/drum_output_utilities.h"

#include "engine/dsp/limit.h"
#include "engine/vocabulary.h"
#include "engine/dsp/compressor_kernel.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>

namespace pellavin {

namespace {

// Corner frequencies of the limiter's detector as 2π·f/2 (225 Hz and 0.54 Hz), over the rate.
constexpr float kAttackCorner = 706.85834f;
constexpr float kReleaseCorner = 1.6964601f;
// Inputs up to 1/1.4 (about 0.71) leave the detector at its floor of 1.
constexpr float kDetectorScale = 1.4f;
// An envelope of 2 gives a gain of 2^-0.984375, about 0.505.
constexpr double kGainExponent = -0.984375;
// A reduction below this gain lights "limiter_led".
constexpr float kLedGain = 0.98f;
// The power follower's time constant.
constexpr float kPowerTime = 4.0f;  // seconds

float usableRate(std::uint32_t sampleRate)
{
    // A rate of 0 becomes 1, so the corner divisions stay finite.
    return sampleRate > 0 ? static_cast<float>(sampleRate) : 1.0f;
}

void setUpReadout(DirectParameter& parameter, std::int32_t id, const char* name, float value)
{
    setUpDirect(parameter, id, name, -kDirectUnbounded, kDirectUnbounded, value);
}

} // namespace

// --- MonoLimiter ---

void MonoLimiter::initParameters(std::istream&)
{
    const float rate = usableRate(sampleRate);
    float section[3];
    // compressor_section fills the input weight, the pole and the state weight, in that order.
    compressor_section(kAttackCorner / rate, section);
    attackInput = section[0];
    attackPole = section[1];
    attackState = section[2];
    compressor_section(kReleaseCorner / rate, section);
    releaseInput = section[0];
    releasePole = section[1];
    releaseState = section[2];
    // The glide length is sampleRate frames, so "on" fades over one second.
    setUpDirectSmooth(on, kOnId, "on", -kDirectUnbounded, kDirectUnbounded, 1.0f,
                      platform::saturatingCast<std::int32_t>(static_cast<double>(sampleRate)));
    setUpReadout(limiterGain, kLimiterGainId, "limiter_gain", 0.0f);
    setUpReadout(limiterLed, kLimiterLedId, "limiter_led", 0.0f);
    setUpReadout(clipLed, kClipLedId, "clip_led", 0.0f);
    addParameter(&on, 0);
    addParameter(&limiterGain, kParameterDisplayOnly);
    addParameter(&limiterLed, kParameterDisplayOnly);
    addParameter(&clipLed, kParameterDisplayOnly);
    // Starts the detector at its floor with no delayed input.
    reset();
}

void MonoLimiter::notify(std::int32_t parameterId, std::int32_t)
{
    if (parameterId == kOnId)
        detectorState = detectorPole = 0.0f;
}

void MonoLimiter::reset()
{
    StandardModule::reset();
    detectorState = detectorPole = 0.0f;
    envelope = 1.0f;
    previousInput = 0.0f;
}

void MonoLimiter::show(DirectParameter& readout, float value)
{
    if (readout.value == value)
        return;
    readout.setValue(value);
    notifyParameterChanged(&readout);
}

void MonoLimiter::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    if (!in || !out)
        return;
    // The input is only clipped when "on" has come to rest at 0; a fade toward 0 still runs the
    // limiter.
    if (on.smoother.current == 0.0f && on.smoother.target == 0.0f) {
        show(limiterLed, 0.0f);
        for (std::uint32_t i = 0; i < frames; ++i)
            out[i] = in[i] < -1.0f ? -1.0f : (in[i] > 1.0f ? 1.0f : in[i]);
        return;
    }
    float gain = 1.0f;
    bool clipped = false;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float s = in[i];
        // An input that is not a number, or beyond every float, drives the detector to its top.
        const float p = std::fabs(kDetectorScale * s);
        // The level has a floor of 1, and infinite input is capped at 3.4e38.
        const float l = p > 1.0f ? (p < 3.4e38f ? p : 3.4e38f) : 1.0f;
        const bool rising = l > envelope;
        const float d = rising ? attackPole : releasePole;
        const float b = rising ? attackInput : releaseInput;
        const float k = rising ? attackState : releaseState;
        // When the detector switches between rising and falling, its state is rescaled by (old
        // pole + 1)/(new pole + 1) before the new section uses it.
        if (detectorPole != d)
            detectorState = detectorState * (detectorPole + 1.0f) / (d + 1.0f);
        envelope = b * l + k * detectorState;
        detectorState = l - d * detectorState;
        detectorPole = d;

        gain = 1.0f;
        // Below the floor there is no reduction.
        if (envelope > 1.0f)
            gain = static_cast<float>(std::pow(static_cast<double>(envelope), kGainExponent));
        // The limited path uses the previous frame's input, while the dry path at the crossfade
        // uses the current one.
        float y = previousInput * gain;
        clipped = false;
        if (y < -1.0f || y > 1.0f) {
            y = y < -1.0f ? -1.0f : 1.0f;
            clipped = true;
            // The clip LED lights as soon as any frame clips; the block's last frame decides its
            // state at the end.
            if (clipLed.value != 1.0f) {
                clipLed.setValue(1.0f);
                notifyParameterChanged(&clipLed);
            }
        }
        // The amount of limiting is a crossfade weight; values outside 0..1 (or not a number) count
        // as its nearest end.
        const float amount = limit_or_low(on.smoother.current, 0.0f, 1.0f);
        out[i] = (1.0f - amount) * s + amount * y;
        on.smoother.tick();
        previousInput = s;
    }
    bool led = false;
    // The gain is taken from the last frame only: a gain of 0.5 reads as about -6 dB. The floor of
    // 1e-30 keeps log10 finite. limiterGain keeps its last value once the LED goes off.
    if (on.smoother.target != 0.0f && gain < kLedGain) {
        led = true;
        limiterGain.setValue(20.0f * std::log10(gain > 1e-30f ? gain : 1e-30f));
        notifyParameterChanged(&limiterGain);
    }
    // A block of no frames leaves the clip LED as it is.
    if (frames > 0)
        show(clipLed, clipped ? 1.0f : 0.0f);
    show(limiterLed, led ? 1.0f : 0.0f);
}

// --- MonoVuMeter ---

void MonoVuMeter::initParameters(std::istream&)
{
    // Enables the idle callback.
    setIdleCallbackEnabled(true);
    follower.init(usableRate(sampleRate), kPowerTime);
    bank.init(sampleRate, 0, {"RMS"}, {"Peak"});
    bank.registerWith(*this);
}

void MonoVuMeter::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    const float k = follower.k;
    float power = follower.state;
    float peak = 0.0f;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // A missing input reads as silence, and samples are held to -3 .. 3.
        const float s = limit_or_low(in ? in[i] : 0.0f, -3.0f, 3.0f);
        // A one-pole follower: power moves by k toward s². The constant added each frame keeps the
        // state above zero.
        power = k * (s * s) - (k - 1.0f) * power + 1e-23f;
        const float m = std::fabs(s);
        peak = m > peak ? m : peak;
    }
    follower.state = power;
    const float powers[1] = {power};
    const float peaks[1] = {peak};
    bank.update(*this, powers, peaks, frames);
}

void MonoVuMeter::processAsleep(std::uint32_t frames)
{
    bank.sleep(*this, frames);
}

void MonoVuMeter::reset()
{
    StandardModule::reset();
    // Only the peak hold is reset; the follower state is kept.
    bank.peakHolds[0] = -100.0f;
    bank.holdTimers[0] = 0.0f;
}

// --- MultiOutput ---

void MultiOutput::initParameters(std::istream&)
{
    // Reserving one slot per input keeps the push_backs in dispatch, which stop at the input
    // count, within capacity.
    destinations.reserve(static_cast<std::size_t>(record->input_count > 0 ? record->input_count : 0));
}

std::int32_t MultiOutput::canDo(std::int32_t code)
{
    return code == kCapabilityAudioOutput ? 1 : 0;
}

bool MultiOutput::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityAudioOutput)
        return false;
    float** channels = va_arg(arguments, float**);
    const auto count = va_arg(arguments, std::uint32_t);
    // The list is rebuilt each time, so channels handed over earlier are dropped.
    destinations.clear();
    const auto inputs = static_cast<std::size_t>(record->input_count > 0 ? record->input_count : 0);
    for (std::uint32_t i = 0; channels && i < count && destinations.size() < inputs; ++i) {
        // Channels after the first null are ignored.
        if (!channels[i])
            break;
        destinations.push_back(channels[i]);
    }
    return true;
}

void MultiOutput::process(std::uint32_t frames)
{
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        float*& destination = destinations[i];
        const float* in = getInputBuffer(static_cast<std::int32_t>(i + 1));
        for (std::uint32_t k = 0; k < frames; ++k)
            destination[k] = in ? in[k] : 0.0f;
        // The pointer moves on by frames, so the next run in the same synth block continues after
        // these samples.
        destination += frames;
    }
}

} // namespace pellavin
