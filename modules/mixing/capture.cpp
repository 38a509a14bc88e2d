/*
 * Implements the three boundary modules declared in capture.h. MultichannelAudioIn copies the
 * host's input channels into its connected outputs, as far as the current source reaches, and pads
 * the rest with silence; dispatch attaches a source and process advances its cursor until it is
 * used up. RepeatingGateSignal rewrites only the part of its output buffer not already known to
 * hold the gate pattern. Waveform runs both capture slots through one routine that folds frames
 * into (maximum, minimum) pairs and scrolls them into the slot's display buffer.
 */
#include "modules/mixing/capture.h"

#include "engine/audio_in_source.h"
#include "engine/vocabulary.h"
#include "platform/convert.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

// --- MultichannelAudioIn ---

void MultichannelAudioIn::initParameters(std::istream&)
{
    source = nullptr;
    cursor = nullptr;
}

std::int32_t MultichannelAudioIn::canDo(std::int32_t code)
{
    return code == kCapabilityAudioInput ? 1 : 0;
}

bool MultichannelAudioIn::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityAudioInput)
        return false;
    // The code is answered with true even when the source is null.
    source = va_arg(arguments, AudioInSource*);
    cursor = source ? source->getStart() : nullptr;
    if (!cursor)
        source = nullptr;  // a source without data reads as none
    return true;
}

void MultichannelAudioIn::process(std::uint32_t frames)
{
    const std::int32_t channels = source ? source->getMaxChannels() : 0;
    // Never past the end of the host's block: the rest reads as silence.
    const std::uint32_t readable =
        source ? static_cast<std::uint32_t>(std::max<std::int32_t>(0, source->framesLeft(cursor))) : 0;
    // Example: a 256-frame block with 100 frames left copies 100 frames per connected channel and
    // zero-fills the other 156.
    const std::uint32_t copied = readable < frames ? readable : frames;
    for (std::int32_t i = 1; i <= numOutputs; ++i) {
        if (!isOutputConnected(i))
            continue;
        float* out = getOutputBuffer(i);
        // Outputs above the host's channel count, and blocks with nothing left to read, get only
        // the zero fill below.
        const float* from = i <= channels && copied > 0 ? source->getChannelPointer(i - 1, cursor) : nullptr;
        std::uint32_t done = 0;
        if (from) {
            std::memmove(out, from, sizeof(float) * copied);
            done = copied;
        }
        std::memset(out + done, 0, sizeof(float) * (frames - done));
    }
    if (source) {
        // The cursor is advanced once, after every output has read from it; a used-up source is
        // dropped, so later blocks are silent until the next dispatch.
        source->advance(cursor, static_cast<int>(copied));
        if (source->framesLeft(cursor) <= 0)
            source = nullptr;
    }
}

// --- RepeatingGateSignal ---

void RepeatingGateSignal::initParameters(std::istream&)
{
    patternLength = 0;
    setIdleCallbackEnabled(true);
}

void RepeatingGateSignal::process(std::uint32_t frames)
{
    float* out = getOutputBuffer(1);
    if (frames == 0)
        return;
    // Anything but 1.0 in the first frame means the buffer no longer holds the pattern, so it is
    // rebuilt from the start.
    if (out[0] != 1.0f)
        patternLength = 0;
    // Example: blocks of 128, 256, then 64 frames: the first writes 1.0 and 127 zeros, the second
    // only zeros frames 128 to 255, the third writes nothing.
    if (patternLength >= frames)
        return;
    if (patternLength == 0) {
        out[0] = 1.0f;
        patternLength = 1;
    }
    std::memset(out + patternLength, 0, sizeof(float) * (frames - patternLength));
    patternLength = frames;
}

// --- Waveform ---

void Waveform::initParameters(std::istream&)
{
    // Both slots drop their buffers, then the period is set; at 48000 Hz it is 2400 frames per
    // point.
    for (Capture& slot : captures)
        slot.display.clear();
    // At least one frame per point, even at absurdly low rates.
    period = std::max<std::int32_t>(1, platform::saturatingCast<std::int32_t>(static_cast<double>(sampleRate) * 0.05));
}

std::int32_t Waveform::canDo(std::int32_t code)
{
    return code == kCapabilityDisplayBuffer ? 1 : 0;
}

bool Waveform::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityDisplayBuffer)
        return false;
    const auto* buffer = va_arg(arguments, const SharedBuffer*);
    // The buffer is read before the index, in argument order; an index other than 0 or 1 returns
    // before anything is offered.
    const std::int32_t index = va_arg(arguments, std::int32_t);
    if (index < 0 || index > 1)
        return false;
    captures[index].display.offer(buffer);
    return true;
}

void Waveform::process(std::uint32_t frames)
{
    capture(captures[0], getInputBuffer(1), frames);
    capture(captures[1], getInputBuffer(3), frames);
}

void Waveform::capture(Capture& slot, const float* in, std::uint32_t frames)
{
    // Any newly offered buffer is taken over here, before this block writes.
    const SharedBuffer* buffer = slot.display.current();
    // Whole pairs only.
    const std::uint64_t length = buffer ? buffer->length & ~std::uint64_t{1} : 0;
    // Without a buffer, or with one shorter than two values, the block is skipped and the running
    // minimum and maximum keep their values.
    if (length == 0)
        return;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // A pair is emitted at the first frame after a full period, before that frame is measured,
        // so each pair covers exactly period frames, the first one included.
        if (slot.counter == period) {
            // One frame for the reader: the shift and the new pair together.
            buffer->beginFrame();
            // Example: with length 6, values 2 to 5 move to 0 to 3, then the new maximum goes to 4
            // and the minimum to 5.
            for (std::uint64_t k = 2; k < length; ++k)
                buffer->set(k - 2, buffer->get(k));
            buffer->set(length - 2, slot.maximum);
            buffer->set(length - 1, slot.minimum);
            buffer->endFrame();
            slot.counter = 1;
            // Reset to the extremes so the next frame sets both.
            slot.minimum = std::numeric_limits<float>::max();
            slot.maximum = -std::numeric_limits<float>::max();
        } else {
            ++slot.counter;
        }
        const float x = in[i];
        if (x > slot.maximum)
            slot.maximum = x;
        if (x < slot.minimum)
            slot.minimum = x;
    }
}
