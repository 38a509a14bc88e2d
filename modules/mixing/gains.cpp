/*
 * Four modules: a stereo gain and a MIDI-controlled mono volume whose levels glide per sample, a
 * fixed offset-and-factor scaler, and a mono gain set in octaves by a control input.
 * initParameters fixes glide lengths from the sample rate and registers parameters; process reads
 * and writes buffers numbered from 1.
 */
#include "modules/mixing/gains.h"

#include "modules/mixing/mixing_support.h"
#include "engine/creation_text.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"
#include "engine/dsp/constants.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using mixing::modulatedGain;

// --- StereoGain ---

void StereoGain::initParameters(std::istream&)
{
    // 100 ms.
    const auto steps = platform::saturatingCast<std::int32_t>(static_cast<double>(sampleRate) * 0.1);
    // At 44100 Hz steps = 4410 samples; the saturating cast keeps a huge rate from overflowing the
    // int.
    setUpDirectSmooth(gain, 1, "Gain", 0.0f, kDirectUnbounded, 1.0f, steps);
    addParameter(&gain, 0);
}

void StereoGain::process(std::uint32_t frames)
{
    const float* inLeft = getInputBuffer(1);
    const float* inRight = getInputBuffer(2);
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The factor is read before advanceAll, so sample i uses the glide's i-th value and the
        // next block continues where this one stopped.
        const float g = modulatedGain(gain);
        outLeft[i] = inLeft[i] * g;
        outRight[i] = g * inRight[i];
        mixing::advanceAll(*this);
    }
}

// --- MonoGainVolumeCC7 ---

void MonoGainVolumeCC7::initParameters(std::istream&)
{
    // 1 ms.
    volume.init(1.0f, platform::saturatingCast<std::int32_t>(static_cast<double>(sampleRate) * 0.001));
    setUpDirect(active, 1, "Active", 0.0f, 1.0f, 0.0f);
    setUpDirect(midiCC, 2, "MidiCC", 0.0f, 127.0f, 7.0f);
    addParameter(&active, 0);
    addParameter(&midiCC, 0);
    setMidiInput(2);
}

void MonoGainVolumeCC7::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    // Inactive: a plain copy, and the block's controllers are not read, so the volume keeps its
    // value.
    if (active.value == 0.0f) {
        std::memmove(out, in, sizeof(float) * frames);
        return;
    }
    // Every controller of the block applies before any audio: the last one wins.
    follow_volume_controllers(getMidiInput(2), frames, midiCC.value, volume);
    // With no glide pending, the whole block is scaled by one value.
    if (volume.isSteady()) {
        mixing::scale(in, out, frames, volume.current());
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        out[i] = in[i] * volume.current();
        volume.advance();
    }
}

void MonoGainVolumeCC7::reset()
{
    StandardModule::reset();
    // volume is never added with addParameter, so it is snapped here on its own.
    volume.snap();
}

// --- ScalerModule ---

void ScalerModule::initParameters(std::istream& input)
{
    readNumber(input, offset);
    readNumber(input, factor);
    // Both are held within the widest swing a level can take (2^16 either way), so that their
    // product with any sample stays a number.
    const float widest = std::exp2(dsp::kLargestAmplitudeOctavesF);
    // The NaN test comes first because std::clamp passes a NaN through; a factor of 1e30 becomes
    // the widest value.
    offset = std::isnan(offset) ? 0.0f : std::clamp(offset, -widest, widest);
    factor = std::isnan(factor) ? 0.0f : std::clamp(factor, -widest, widest);
}

void ScalerModule::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    for (std::uint32_t i = 0; i < frames; ++i)
        out[i] = (in[i] + offset) * factor;
}

// --- Res2InputModModule ---

void Res2InputModModule::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    const float* control = getInputBuffer(2);
    float* out = getOutputBuffer(1);
    // A fresh follower on each call, so no state carries between blocks.
    mixing::OctaveFollower follower;
    for (std::uint32_t i = 0; i < frames; ++i)
        out[i] = in[i] * follower(control[i]);
}
