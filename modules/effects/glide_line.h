#pragma once
// The gliding delay-line kernel of static_delay, sync_delay and the ping-pong delay's per-sample
// path, and the clock-period counter that sync_delay and that path measure their tempo with.
//
// A line of L samples (L a power of two; positions are taken modulo L with the mask L − 1). The
// delay glides exponentially to a new target: current = target·k − (k − 1)·current per sample,
// k = 2π / sample rate, for `glideCount` samples (one second), and the line is read with
// three-point quadratic interpolation while it glides. At rest the read position advances one
// sample per sample, so after a glide the delay stays at the whole part of the last glided value.
//
// Inline and allocation-free: audio thread, or the control thread while the owner is not
// processing.

#include "engine/dsp/constants.h"
#include "platform/convert.h"

#include <cstdint>

namespace glide_line {

// The line length for a sample rate: 131,072 up to 24 kHz, doubling per doubling of the rate up to
// 1,048,576 above 96 kHz. 0 above 192 kHz (static_delay then has no line).
inline std::int32_t lengthForRate(float sampleRate)
{
    if (sampleRate <= 24000.0f)
        return 131072;
    if (sampleRate <= 48000.0f)
        return 262144;
    if (sampleRate <= 96000.0f)
        return 524288;
    if (sampleRate <= 192000.0f)
        return 1048576;
    return 0;
}

// The whole part of a delay, truncated toward zero, saturating (a value that is not a number gives 0).
inline std::int64_t wholePart(float delay)
{
    return platform::saturatingCast<std::int64_t>(delay);
}

// The position `delay` whole samples behind `position`, modulo the line.
inline std::uint32_t behind(std::uint32_t position, std::int64_t delay, std::uint32_t mask)
{
    return (position - static_cast<std::uint32_t>(static_cast<std::uint64_t>(delay))) & mask;
}

// Quadratic Lagrange interpolation through the samples at `position`, one and two samples older,
// evaluated at a fraction f behind `position` plus half a sample.
inline float quadraticRead(const float* line, std::uint32_t position, std::uint32_t mask, float f)
{
    const float w0 = (f - 0.5f) * (f - 1.5f) / 2.0f;
    const float w1 = -(f + 0.5f) * (f - 1.5f);
    const float w2 = (f + 0.5f) * (f - 0.5f) / 2.0f;
    return w0 * line[position] + w1 * line[(position - 1) & mask] + w2 * line[(position - 2) & mask];
}

struct Kernel {
    std::uint32_t mask = 0;
    std::uint32_t read = 0;    // last position read
    std::uint32_t write = 0;   // last position written
    float current = 0.0f;      // delay in use, samples
    float target = 0.0f;       // delay glided to, samples
    float kLessOne = 0.0f;     // k − 1
    float k = 0.0f;            // 2π / sample rate
    std::int32_t glideCount = 0;

    // Starts a one-second glide to `delay`; at a sample rate below 1 Hz the delay jumps there.
    void glideTo(float delay, float sampleRate)
    {
        target = delay;
        glideCount = platform::saturatingCast<std::int32_t>(sampleRate);
        k = dsp::kTwoPiF / sampleRate;
        kLessOne = k - 1.0f;
        if (glideCount <= 0) {
            glideCount = 0;
            current = target;
        }
    }

    // One sample through the line: the input goes in first, so a delay of 0 gives the input.
    // `beforeRead(position)` is called for every position about to be read, after the write.
    template <typename BeforeRead>
    float process(float* line, float x, BeforeRead&& beforeRead)
    {
        write = (write + 1) & mask;
        line[write] = x;
        if (glideCount == 0) {
            current = target;
            read = (read + 1) & mask;
            beforeRead(read);
            return line[read];
        }
        --glideCount;
        current = target * k - kLessOne * current;
        const std::int64_t whole = wholePart(current);
        read = behind(write, whole, mask);
        for (std::uint32_t back = 0; back < 3; ++back)
            beforeRead((read - back) & mask);
        return quadraticRead(line, read, mask, current - static_cast<float>(whole));
    }

    float process(float* line, float x)
    {
        return process(line, x, [](std::uint32_t) {});
    }
};

// Sums the periods of a clock input (rising through 0.1) and hands out the sum of 62 consecutive
// periods at every 62nd rising edge. The first sum after creation counts from creation to the
// first edge as a period.
struct ClockPeriods {
    std::int32_t sinceEdge = 0;    // samples since the last rising edge
    std::int32_t accumulated = 0;  // samples of the periods summed so far
    std::int32_t edges = 0;        // rising edges since the last sum
    std::int32_t high = 0;         // 1 while the clock input is high

    // One sample of the clock input; true with the sum in `sum` at a measuring edge.
    bool step(float c, std::int32_t& sum)
    {
        if (high == 1 && !(c >= 0.1f)) {
            high = 0;
            countSample();
            return false;
        }
        if (high == 0 && c >= 0.1f) {
            accumulated = add(accumulated, sinceEdge);
            sinceEdge = 1;
            high = 1;
            if (edges <= 60) {
                ++edges;
                return false;
            }
            sum = accumulated;
            accumulated = 0;
            edges = 0;
            return true;
        }
        countSample();
        return false;
    }

private:
    // Saturating, so that a clock that stands still for days never wraps the count.
    static std::int32_t add(std::int32_t a, std::int32_t b)
    {
        const std::int64_t s = static_cast<std::int64_t>(a) + b;
        return s > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(s);
    }
    void countSample() { sinceEdge = add(sinceEdge, 1); }
};

} // namespace glide_line
