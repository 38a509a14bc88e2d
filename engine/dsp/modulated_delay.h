#pragma once
// The modulated delay kernel of the flangers and choruses: an 8,192-sample line read through a
// window of three consecutive samples with quadratic interpolation (64-step weight tables). The
// integer read delay follows its target by at most one sample per output sample, so a fast
// modulation never makes the read position jump: while the delay shrinks the line is read at
// double speed, while it grows the read position holds. In steady state a target E is read at a
// delay of E + 0.5 samples (the fraction truncated to a multiple of 1/64).
//
// Inline and allocation-free: audio thread, or the control thread while the owner is not
// processing.

#include "engine/module.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cmath>
#include <cstdint>

namespace modulated_delay {

constexpr std::int32_t kLength = 8192;
constexpr std::int32_t kMask = kLength - 1;
constexpr int kFractions = 64;

// Quadratic Lagrange weights through three samples, evaluated half a sample beyond the first, for
// the fractions k/64.
struct Weights {
    float w0[kFractions];
    float w1[kFractions];
    float w2[kFractions];
    Weights()
    {
        for (int k = 0; k < kFractions; ++k) {
            const float f = static_cast<float>(k) / 64.0f;
            w0[k] = (f - 0.5f) * (f - 1.5f) / 2.0f;
            w1[k] = (1.5f - f) * (f + 0.5f);
            w2[k] = (f + 0.5f) * (f - 0.5f) / 2.0f;
        }
    }
};

inline const Weights& weights()
{
    static const Weights table;
    return table;
}

// The whole part of a delay (truncated; 0 for a value that is not a number, saturating).
inline std::int32_t wholePart(float delay)
{
    return platform::saturatingCast<std::int32_t>(delay);
}

// One read tap on a line of kLength samples.
struct Tap {
    std::int32_t delay = 0;     // integer read delay now in use
    std::int32_t fraction = 0;  // weight table entry now in use
    std::int32_t read = 0;      // next line position to read
    float w0 = 0.0f, w1 = 0.0f, w2 = 0.0f;
    float newest = 0.0f, middle = 0.0f, oldest = 0.0f;

    // Starts at the base delay d (samples) with the read position given and an empty window.
    void start(float d, std::int32_t readPosition)
    {
        delay = wholePart(d);
        useFraction(fractionOf(d, delay));
        read = readPosition & kMask;
        clearWindow();
    }

    void clearWindow() { newest = middle = oldest = 0.0f; }

    static std::int32_t fractionOf(float target, std::int32_t whole)
    {
        const float f = (target - static_cast<float>(whole)) * 64.0f;
        if (!(f > 0.0f))
            return 0;
        return f >= 63.0f ? 63 : static_cast<std::int32_t>(f);
    }

    void useFraction(std::int32_t k)
    {
        const Weights& w = weights();
        fraction = k;
        w0 = w.w0[k];
        w1 = w.w1[k];
        w2 = w.w2[k];
    }

    // One output sample for the target delay `target` (samples), after the owner has written this
    // sample's input into the line.
    float step(const float* line, float target)
    {
        const std::int32_t whole = wholePart(target);
        if (whole == delay) {
            const std::int32_t k = fractionOf(target, whole);
            if (k != fraction)
                useFraction(k);
            shift(line[read]);
            read = (read + 1) & kMask;
        } else if (whole < delay) {
            --delay;
            if (delay == whole)
                useFraction(fractionOf(target, whole));
            oldest = newest;
            middle = line[read];
            newest = line[(read + 1) & kMask];
            read = (read + 2) & kMask;
        } else {
            ++delay;
            if (delay == whole)
                useFraction(fractionOf(target, whole));
        }
        return w0 * newest + w1 * middle + w2 * oldest;
    }

private:
    void shift(float s)
    {
        oldest = middle;
        middle = newest;
        newest = s;
    }
};

// The init line of flanger and stereo_chorus: "<rate> <block> <delay s> <feedback> <modulation>
// <depth> <name>". False, with the reason in the engine message, when a field is missing or not a
// number or the rate is not above 0. Control thread.
struct InitLine {
    float rate = 0.0f;
    int block = 0;
    float delay = 0.0f;
    float feedback = 0.0f;
    float modulation = 0.0f;
    float depth = 0.0f;
    char name[64] = "";
};

inline bool readInitLine(const char* type, const char* line, InitLine& out)
{
    const int read = line ? platform::scanC(line, "%f %d %f %f %f %f %63s", &out.rate, &out.block, &out.delay,
                                            &out.feedback, &out.modulation, &out.depth, out.name)
                          : 0;
    if (read < 6 || !(out.rate > 0.0f) || !std::isfinite(out.rate) || !std::isfinite(out.delay) ||
        !std::isfinite(out.feedback) || !std::isfinite(out.modulation) || !std::isfinite(out.depth)) {
        engine_message_format("%s: the init line \"%s\" needs a positive sample rate, the block size, a delay, a "
                              "feedback, a modulation and a depth\n",
                              type, line ? line : "");
        return false;
    }
    return true;
}

} // namespace modulated_delay
