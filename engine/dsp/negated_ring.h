#pragma once
// A ring that keeps the negated input and hands back what was written a set number of samples
// before: the back reflection of the guitar cabinets. The length is a power of two (the positions
// wrap with a mask); other readers may tap `samples` at positions of their own.
//
// Inline and allocation-free: step on the audio thread; setDelay and clear on the control thread.

#include <cstdint>
#include <cstring>

namespace dsp {

template <std::int32_t Length>
struct NegatedRing {
    static_assert(Length > 0 && (Length & (Length - 1)) == 0, "the length is a power of two");
    static constexpr std::int32_t kMask = Length - 1;

    float samples[Length] = {};
    std::int32_t read = 0;   // `delay` samples behind the write position
    std::int32_t write = 0;

    // The read position `delay` samples behind the write position (at most Length - 1).
    void setDelay(std::int32_t delay)
    {
        if (delay > Length - 1)
            delay = Length - 1;
        read = (write - delay) & kMask;
    }

    // What was written `delay` samples ago; keeps −x in its place. Both positions move on by one.
    float step(float x)
    {
        const float d = samples[read];
        samples[write] = -x;
        read = (read + 1) & kMask;
        write = (write + 1) & kMask;
        return d;
    }

    // Silence in every place; the positions stay.
    void clear() { std::memset(samples, 0, sizeof samples); }
};

} // namespace dsp
