/*
 * Implements FloatBufferAudioInSource. The constructor chooses the channel pointers and the frame
 * count. Every read and advance goes through left and readable, which limit it to the frames
 * between the cursor and the end of channel 0. A read fills the rest of its output with zeros, and
 * advance moves the cursor by the same limited count. Other channels are reached at the cursor's
 * offset through getChannelPointer.
 */
#include "engine/audio_in_source.h"

#include <cstring>
#include <functional>

FloatBufferAudioInSource::FloatBufferAudioInSource(float* const* channels, int channelCount, int frames)
{
    if (channels && channelCount == 2) {
        channels_[0] = channels[0];
        // With two host channels and a null second one, channel 0 serves as both.
        channels_[1] = channels[1] ? channels[1] : channels[0];
    } else if (channels) {
        // Host channels beyond 16 are ignored, and any unused slots stay null.
        const int count = channelCount < kMaxChannels ? channelCount : kMaxChannels;
        for (int i = 0; i < count; ++i)
            channels_[i] = channels[i];
    }
    // A null channel 0 or a non-positive frame count gives 0 frames, so every read yields silence.
    frames_ = channels_[0] && frames > 0 ? frames : 0;
}

float* FloatBufferAudioInSource::getStart()
{
    return channels_[0];
}

int FloatBufferAudioInSource::left(const float* cursor) const
{
    // std::less orders any two pointers, so a cursor from another block compares safely.
    const std::less<const float*> before;
    const float* start = channels_[0];
    // A cursor at the end of the block counts as outside it. For example, with 64 frames, a cursor
    // at start + 60 has 4 frames left and one at start + 64 has 0.
    if (!cursor || !start || before(cursor, start) || !before(cursor, start + frames_))
        return 0;
    return static_cast<int>(start + frames_ - cursor);
}

int FloatBufferAudioInSource::readable(const float* cursor, int n) const
{
    const int k = left(cursor);
    // For example, n 10 with 4 frames left gives 4.
    return n <= 0 ? 0 : (n < k ? n : k);
}

std::int32_t FloatBufferAudioInSource::framesLeft(const float* cursor)
{
    return left(cursor);
}

void FloatBufferAudioInSource::readStereoBlock(float*& cursor, float* left, float* right, int n)
{
    const int k = readable(cursor, n);
    if (k > 0) {
        std::memcpy(left, cursor, sizeof(float) * k);
        const float* second = getChannelPointer(1, cursor);
        // When channel 1 is absent, the right output receives channel 0 again.
        std::memcpy(right, second ? second : cursor, sizeof(float) * k);
    }
    // Zeros fill the rest of the output from k onward, or all n samples when nothing is readable.
    for (int i = k > 0 ? k : 0; i < n; ++i) {
        left[i] = 0.0f;
        right[i] = 0.0f;
    }
    // advance limits the move to the readable frames again, so the cursor stops at the end of the
    // block rather than moving a full n.
    advance(cursor, n);
}

void FloatBufferAudioInSource::readBlock(float*& cursor, float* out, int n)
{
    const int k = readable(cursor, n);
    if (k > 0)
        std::memcpy(out, cursor, sizeof(float) * k);
    for (int i = k > 0 ? k : 0; i < n; ++i)
        out[i] = 0.0f;
    advance(cursor, n);
}

void FloatBufferAudioInSource::readStereoSample(float*& cursor, float* left, float* right)
{
    readStereoBlock(cursor, left, right, 1);
}

void FloatBufferAudioInSource::readSample(float*& cursor, float* out)
{
    readBlock(cursor, out, 1);
}

float* FloatBufferAudioInSource::getChannelPointer(int channel, const float* position)
{
    // Answers null for an index outside 0..15, an absent channel, a source without data or a null
    // position.
    if (channel < 0 || channel >= kMaxChannels || !channels_[channel] || !channels_[0] || !position)
        return nullptr;
    return channels_[channel] + (position - channels_[0]);
}

void FloatBufferAudioInSource::advance(float*& cursor, int n)
{
    // The cursor stops at the end of the block, so that it never points outside the channels.
    if (!cursor || n <= 0)
        return;
    cursor += readable(cursor, n);
}
