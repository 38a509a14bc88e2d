/*
 * Implements the drum engine's mixing desk and its three-input resonator mixer.
 * Mixer::initParameters sizes one Channel per input and registers its seven parameters in id
 * order, then the solo state. Mixer::process mixes each channel into the left and right outputs
 * and its two send outputs, measures the raw input for the meters and publishes them. It also
 * re-arms idleActive and firstIdleCall, which processAsleep reads to either drop quiet meters
 * straight to rest or keep decaying them while the module rests. ResonatorMixer sums three inputs
 * per frame under smoothed gains, two of them scaled by modulation.
 */
#include "modules/drums/drum_mixers.h"

#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/vocabulary.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace pellavin {

namespace {

// The meter value that means silence; processAsleep compares published RMS readings against it and
// writes it back when every channel is quiet.
constexpr float kMeterRest = -80.0f;

// The glide lengths: 10 ms (sample rate / 100) and 50 ms (sample rate · 0.05), truncated.
std::int32_t tenMilliseconds(std::uint32_t sampleRate)
{
    // At 48000 Hz this gives 480 steps.
    return platform::saturatingCast<std::int32_t>(static_cast<float>(sampleRate) * 0.01f);
}

std::int32_t fiftyMilliseconds(std::uint32_t sampleRate)
{
    // At 48000 Hz this gives 2400 steps, used for the mute and solo fade.
    return platform::saturatingCast<std::int32_t>(static_cast<float>(sampleRate) * 0.05f);
}

// A gain times 2 to its modulation offset (octaves), held to the gain's range.
float octaveGain(const ModulatableParameter<DirectSmoothParameter>& gain)
{
    return limit_or_low(gain.smoother.current * fast_exp2(modulator_offset(gain)), 0.0f, kDirectUnbounded);
}

} // namespace

// --- Mixer ---

void Mixer::initParameters(std::istream&)
{
    setIdleCallbackEnabled(true);
    // A negative input count in the creation record gives no channels rather than a negative
    // vector size.
    const std::int32_t count = record->input_count > 0 ? record->input_count : 0;
    channels.assign(static_cast<std::size_t>(count), Channel{});
    const std::int32_t glide = tenMilliseconds(sampleRate);
    for (std::int32_t c = 1; c <= count; ++c) {
        Channel& ch = channels[static_cast<std::size_t>(c - 1)];
        const std::string n = std::to_string(c);
        // Ids come from parameterId, so channel 2's gain is id 8 and its clip meter id 14; each
        // name carries the channel number.
        setUpDirectSmooth(ch.gain, parameterId(c, kGain), ("Gain" + n).c_str(), 0.0f, kDirectUnbounded, 1.0f, glide);
        setUpDirectSmooth(ch.pan, parameterId(c, kPan), ("Pan" + n).c_str(), -1.0f, 1.0f, 0.0f, glide);
        setUpDirectSmooth(ch.send1, parameterId(c, kSend1), ("Send1" + n).c_str(), 0.0f, 1.0f, 0.0f, glide);
        setUpDirectSmooth(ch.send2, parameterId(c, kSend2), ("Send2" + n).c_str(), 0.0f, 1.0f, 0.0f, glide);
        setUpDirect(ch.mute, parameterId(c, kMute), ("Mute" + n).c_str(), 0.0f, 1.0f, 0.0f);
        setUpDirect(ch.rms, parameterId(c, kRmsMeter), ("Channel" + n + "RMS").c_str(), -kDirectUnbounded,
                    kDirectUnbounded, kMeterRest);
        setUpDirect(ch.clip, parameterId(c, kClipMeter), ("Channel" + n + "Clip").c_str(), -kDirectUnbounded,
                    kDirectUnbounded, kMeterRest);
        // The mute fade is a plain smoothed value, not a parameter: it starts fully open at 1 and
        // moves over 50 ms whenever process gives it a new target.
        ch.muteGain = ParameterSmoothValue{};
        ch.muteGain.current = ch.muteGain.target = 1.0f;
        ch.muteGain.steps = fiftyMilliseconds(sampleRate);
        ch.meter.init(sampleRate);
        ch.reading = -100.0f;
        ch.clipped = false;
        addParameter(&ch.gain, 0);
        addParameter(&ch.pan, 0);
        addParameter(&ch.send1, 0);
        addParameter(&ch.send2, 0);
        addParameter(&ch.mute, 0);
        addParameter(&ch.rms, kParameterDisplayOnly);
        addParameter(&ch.clip, kParameterDisplayOnly);
    }
    setUpDirect(soloBusState, soloBusStateId(count), "SoloBusState", 0.0f, static_cast<float>(count), 0.0f);
    addParameter(&soloBusState, 0);
}

void Mixer::publish(Channel& ch)
{
    ch.rms.setValue(ch.reading);
    ch.clip.setValue(ch.clipped ? 1.0f : 0.0f);
    notifyParameterChanged(&ch.rms);
    notifyParameterChanged(&ch.clip);
}

void Mixer::process(std::uint32_t frames)
{
    // Every processed block re-arms the idle path, so the next rest begins with the quiet-meter
    // check in processAsleep.
    idleActive = firstIdleCall = true;
    float* left = getOutputBuffer(1);
    float* right = getOutputBuffer(2);
    // The main mix is cleared first because channels accumulate into it with +=.
    for (std::uint32_t k = 0; k < frames; ++k) {
        if (left)
            left[k] = 0.0f;
        if (right)
            right[k] = 0.0f;
    }
    if (channels.empty())
        return;
    const std::int32_t solo = platform::saturatingCast<std::int32_t>(soloBusState.value);
    for (std::size_t c = 0; c < channels.size(); ++c) {
        Channel& ch = channels[c];
        const auto number = static_cast<std::int32_t>(c + 1);
        const float* x = getInputBuffer(number);
        float* send1 = getOutputBuffer(2 * number + 1);
        float* send2 = getOutputBuffer(2 * number + 2);
        // With solo 2, channel 2 opens even if muted and every other channel closes; with solo 0
        // each channel follows its own mute. Comparing before setTarget keeps an unchanged target
        // from restarting its fade.
        const float muteTarget = solo == number || (solo == 0 && ch.mute.value == 0.0f) ? 1.0f : 0.0f;
        if (muteTarget != ch.muteGain.target)
            ch.muteGain.setTarget(muteTarget);
        for (std::uint32_t k = 0; k < frames; ++k) {
            const float sample = x ? x[k] : 0.0f;
            // Linear pan law: pan -1 gives w 0 (all left), 0 gives 0.5 to each side, 1 gives all
            // right.
            const float w = (limit_or_low(ch.pan.smoother.current, -1.0f, 1.0f) + 1.0f) * 0.5f;
            const float a = limit_or_low(ch.gain.smoother.current, 0.0f, kDirectUnbounded) * ch.muteGain.current * sample;
            if (left)
                left[k] += (1.0f - w) * a;
            if (right)
                right[k] += w * a;
            // Sends are overwritten, not summed, since each channel owns its pair: channel 1
            // writes outputs 3 and 4.
            if (send1)
                send1[k] = limit_or_low(ch.send1.smoother.current, 0.0f, 1.0f) * a;
            if (send2)
                send2[k] = a * limit_or_low(ch.send2.smoother.current, 0.0f, 1.0f);
            // Smoothers step after the frame is written, so frame k uses each value after k steps.
            ch.gain.smoother.tick();
            ch.pan.smoother.tick();
            ch.send1.smoother.tick();
            ch.send2.smoother.tick();
            ch.muteGain.tick();
        }
        // The meters read the raw input before gain, pan and mute; a channel with no input keeps
        // its last reading.
        if (x) {
            ch.meter.measurePower(x, frames);
            ch.reading = ch.meter.reading();
            ch.meter.measurePeak(x, frames, ch.clipped);
        }
    }
    for (Channel& ch : channels)
        publish(ch);
}

void Mixer::processAsleep(std::uint32_t frames)
{
    // Only the first call after a processed block checks for silence; later calls go straight to
    // the decay.
    if (!idleActive)
        return;
    if (firstIdleCall) {
        firstIdleCall = false;
        if (channels.empty()) {
            idleActive = false;
            return;
        }
        // If every published RMS reading already sits at kMeterRest, the meters are set to rest,
        // notified once, and the idle path stops until the next process.
        bool above = false;
        for (const Channel& ch : channels)
            above = above || ch.rms.value > kMeterRest;
        if (!above) {
            idleActive = false;
            for (Channel& ch : channels) {
                ch.rms.setValue(kMeterRest);
                ch.clip.setValue(0.0f);
            }
            for (Channel& ch : channels) {
                notifyParameterChanged(&ch.rms);
                notifyParameterChanged(&ch.clip);
            }
            return;
        }
    }
    // Otherwise each call lets every meter decay over the frames slept and publishes the result.
    for (Channel& ch : channels) {
        ch.meter.decay(frames, ch.reading, ch.clipped);
        publish(ch);
    }
}

void Mixer::reset()
{
    StandardModule::reset();
    for (Channel& ch : channels) {
        // The mute fade jumps to its target and the readings clear, so audio after a reset starts
        // without a fade or an old reading.
        ch.muteGain.snap();
        ch.reading = -100.0f;
        ch.clipped = false;
    }
    idleActive = firstIdleCall = true;
}

// --- ResonatorMixer ---

void ResonatorMixer::initParameters(std::istream&)
{
    const std::int32_t glide = tenMilliseconds(sampleRate);
    setUpDirectSmooth(resonatorGain, kResonatorGainId, "ResonatorGain", 0.0f, kDirectUnbounded, 1.0f, glide);
    // Mallet and noise start at 0, so only the resonator passes by default.
    setUpDirectSmooth(malletGain, kMalletGainId, "MalletGain", 0.0f, kDirectUnbounded, 0.0f, glide);
    setUpDirectSmooth(noiseGain, kNoiseGainId, "NoiseGain", 0.0f, kDirectUnbounded, 0.0f, glide);
    addParameter(&resonatorGain, 0);
    addParameter(&malletGain, 0);
    addParameter(&noiseGain, 0);
}

void ResonatorMixer::process(std::uint32_t frames)
{
    const float* resonator = getInputBuffer(kResonator);
    const float* mallet = getInputBuffer(kMallet);
    const float* noise = getInputBuffer(kNoise);
    float* out = getOutputBuffer(1);
    if (!out)
        return;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float m = mallet ? mallet[i] : 0.0f;
        const float r = resonator ? resonator[i] : 0.0f;
        const float z = noise ? noise[i] : 0.0f;
        const float mallet1 = octaveGain(malletGain) * m;
        const float resonator1 = r * limit_or_low(resonatorGain.smoother.current, 0.0f, kDirectUnbounded);
        const float noise1 = octaveGain(noiseGain) * z;
        float mix = mallet1 + resonator1 + noise1;
        // Three gains near the top of their range can carry the float sum past its largest value:
        // the mix is then taken in double precision and held to the gains' own bound.
        if (!std::isfinite(mix)) {
            // With all three gains at 1.7e38 and samples of 1, the float sum passes 3.4e38 and
            // becomes infinite; the double sum 5.1e38 is clamped to 1.7e38. Opposite infinities
            // give NaN, which becomes 0.
            const double wide = static_cast<double>(mallet1) + static_cast<double>(resonator1) + static_cast<double>(noise1);
            mix = std::isnan(wide) ? 0.0f
                                   : static_cast<float>(std::clamp(wide, -static_cast<double>(kDirectUnbounded),
                                                                   static_cast<double>(kDirectUnbounded)));
        }
        out[i] = mix;
        // The gain smoothers and the modulation smoothers of both modulated gains each step once
        // per frame, after the frame has used them.
        malletGain.smoother.tick();
        malletGain.modulator.smoother.tick();
        noiseGain.smoother.tick();
        noiseGain.modulator.smoother.tick();
        resonatorGain.smoother.tick();
    }
}

} // namespace pellavin
