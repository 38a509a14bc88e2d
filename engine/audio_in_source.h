#pragma once
// Where the host's audio input enters a graph. The graph host wraps the input channels of one host
// block in a FloatBufferAudioInSource and hands it to every audio input module (dispatch code 2);
// the modules read through the AudioInSource interface with a cursor of their own, so that the
// sub-blocks of one host block read successive stretches of the input.
//
// The cursor is a float pointer owned by the reading module. It always points into channel 0; the
// other channels are reached at the same offset from their own start.
//
// A source also knows how many frames its block holds: reads never run past them (the rest reads
// as zeros), and framesLeft tells a module when it has read the whole block, after which it drops
// the source, since the host's channel pointers and the source itself live for that block only.
//
// Threads: the audio thread, real-time safe; nothing allocates.

#include <cstdint>

class AudioInSource {
public:
    virtual ~AudioInSource() = default;

    // The data pointer of channel 0, where a reader's cursor starts; null when there is none.
    virtual float* getStart() = 0;
    // n samples of channel 0 from the cursor to left, of channel 1 at the same offset to right
    // (channel 0 again when channel 1 is absent); cursor += n.
    virtual void readStereoBlock(float*& cursor, float* left, float* right, int n) = 0;
    // n samples of channel 0 from the cursor to out; cursor += n.
    virtual void readBlock(float*& cursor, float* out, int n) = 0;
    // One sample of each channel as readStereoBlock; cursor += 1.
    virtual void readStereoSample(float*& cursor, float* left, float* right) = 0;
    // One sample of channel 0; cursor += 1.
    virtual void readSample(float*& cursor, float* out) = 0;
    virtual std::int32_t getMaxChannels() = 0;
    // The position at the same offset as `position` (in channel 0) inside the given channel; null
    // for an absent channel or an index outside 0..getMaxChannels()-1.
    virtual float* getChannelPointer(int channel, const float* position) = 0;
    // cursor += n samples.
    virtual void advance(float*& cursor, int n) = 0;
    // Frames of the block from the cursor to its end; 0 once the whole block has been read (and for
    // a cursor that is not inside the block).
    virtual std::int32_t framesLeft(const float* cursor) = 0;
};

// An AudioInSource over the host's channel pointers for one host block.
class FloatBufferAudioInSource final : public AudioInSource {
public:
    static constexpr int kMaxChannels = 16;

    // For exactly two host channels: channel 0 and channel 1, or channel 0 twice when channel 1 is
    // null. Otherwise the host's pointers in order, at most 16; the rest are absent. `frames` is
    // the length of every channel. A null channel 0 (or no channels) makes a source without data,
    // which reads as silence.
    FloatBufferAudioInSource(float* const* channels, int channelCount, int frames);

    float* getStart() override;
    void readStereoBlock(float*& cursor, float* left, float* right, int n) override;
    void readBlock(float*& cursor, float* out, int n) override;
    void readStereoSample(float*& cursor, float* left, float* right) override;
    void readSample(float*& cursor, float* out) override;
    std::int32_t getMaxChannels() override { return kMaxChannels; }
    float* getChannelPointer(int channel, const float* position) override;
    void advance(float*& cursor, int n) override;
    std::int32_t framesLeft(const float* cursor) override;

private:
    // Frames from the cursor to the end of the block; 0 outside it.
    int left(const float* cursor) const;
    // Frames that can be read at the cursor, at most n (0 for n <= 0).
    int readable(const float* cursor, int n) const;

    float* channels_[kMaxChannels] = {};
    std::int32_t frames_ = 0;
};
