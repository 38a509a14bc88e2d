/*
 * Implements the nano control rules and the small blocks built on them. Two sets of rules coexist.
 * nanoLink, nanoUpdate and nanoSnap test equality with ==, so a NaN source always relinks and
 * lands on the minimum. nanoRefresh and nanoSnapControl use ordered(), so a NaN source is ignored.
 * Each block updates its controls and then writes its published values or its buffers. Every
 * buffered run caps n at kBlockCapacity, so no loop reads or writes past 256 samples.
 */
#include "modules/nano_dsp/nano_blocks.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace nano {
namespace {

constexpr float kLargest = std::numeric_limits<float>::max();

// The channel of a switch position: the nearest whole number, kept to the two channels.
std::int32_t channelOf(float position)
{
    // For example, 0.4 gives 0.9, which is channel 0; 0.5 gives 1.0, which is channel 1; -3 gives
    // 0 and 7 gives 1.
    const float c = position + 0.5f;
    return c >= 1.0f ? 1 : 0;
}

} // namespace

const float* nanoDefaultBuffer()
{
    static const float silence[kBlockCapacity] = {};
    return silence;
}

void nanoInitControl(NanoControl& control, const char* name, float start)
{
    // The range starts out unbounded (±float max); nanoSetup narrows it afterwards.
    control = NanoControl(name, -kLargest, kLargest, start);
    control.mode = 0;
    control.rate = 0.0f;
    control.threshold = 0.0f;
    control.time = 1.0f;
    // With the flag set, the first nanoUpdate reports a change even when current already equals
    // target.
    control.dirty = true;
    control.source = nullptr;
}

void nanoSetup(NanoControl& control, const char* name, float minimum, float maximum, std::int32_t mode,
               float start)
{
    nanoInitControl(control, name, start);
    control.minimum = minimum;
    control.maximum = maximum;
    control.mode = mode;
}

void nanoLink(NanoControl& control, float value)
{
    // NaN never compares equal, so a NaN source passes this test on every call and is clamped to
    // the minimum.
    if (value == control.target)
        return;
    // Not at least the minimum (a NaN included) clamps to the minimum.
    control.setTarget(value >= control.minimum ? value : control.minimum);
}

NanoStep nanoUpdate(NanoControl& control)
{
    const float* source = control.source;
    nanoLink(control, source ? *source : control.target);
    // At rest, the changed flag is reported once and then cleared: after a snap the first update
    // returns true, the next returns false.
    if (control.current == control.target) {
        const bool changed = control.dirty;
        control.dirty = false;
        return {control.current, changed};
    }
    // The target is already linked; stepping without the source keeps a clamped source from
    // re-linking (which would recompute a timed glide's step mid-way).
    control.source = nullptr;
    control.process();
    control.source = source;
    return {control.current, true};
}

void nanoSnap(NanoControl& control)
{
    nanoLink(control, control.source ? *control.source : control.target);
    control.current = control.target;
    control.dirty = true;
}

float nanoPow2(float x)
{
    return fast_exp2(x);
}

namespace {

bool ordered(float a, float b)
{
    // This is false when the two are equal or when either is NaN; for example, ordered(1, NaN) is
    // false.
    return a < b || a > b;
}

// "<prefix><index + 1>" for index 0 .. 99, built once.
template <std::size_t Length>
struct NumberedNames {
    char text[100][Length];
    NumberedNames(const char* prefix)
    {
        for (int i = 0; i < 100; ++i)
            std::snprintf(text[i], Length, "%s%d", prefix, i + 1);
    }
};

} // namespace

void nanoRefreshTarget(NanoControl& control)
{
    const float s = control.source ? *control.source : control.target;
    // A NaN source, or one equal to the target, leaves the target and any glide step as they were.
    if (ordered(s, control.target))
        control.setTarget(s);
}

void nanoRefresh(NanoControl& control)
{
    nanoRefreshTarget(control);
    if (ordered(control.current, control.target)) {
        // The target is refreshed; moving without the source keeps a timed glide's step.
        const float* source = control.source;
        control.source = nullptr;
        control.process();
        control.source = source;
    }
    // Unlike nanoUpdate, the flag is cleared without ever being returned.
    control.dirty = false;
}

void nanoSnapControl(NanoControl& control)
{
    nanoRefreshTarget(control);
    control.current = control.target;
    control.dirty = true;
}

void nanoResetVolume(NanoControl& control)
{
    // nanoSnapControl then refreshes from the source, so a bound volume ends at its source value
    // rather than at 1.
    control.setTarget(1.0f);
    nanoSnapControl(control);
}

float nanoFastPow(float base, float exponent)
{
    if (std::isinf(base) || std::isnan(base))
        return base;
    if (std::isinf(exponent) || std::isnan(exponent))
        return exponent;
    if (!(exponent >= 0.0f))
        return 1.0f / nanoFastPow(base, -exponent);
    const auto whole = static_cast<std::int64_t>(exponent);
    const float fraction = exponent - static_cast<float>(whole);
    float product = 1.0f;
    // More whole powers than this are 0, 1 or infinite already.
    for (std::int64_t i = 0; i < whole && i < 4096; ++i)
        product *= base;
    // The fraction is linear between base^0 and base^1: base 2, exponent 2.5 gives 4 · 1.5 = 6.
    return product * ((base - 1.0f) * fraction + 1.0f);
}

const char* nanoInputPortName(std::uint32_t index)
{
    static const NumberedNames<8> names("kIn");
    return index < 100 ? names.text[index] : "kUnknownIn";
}

const char* nanoOutputPortName(std::uint32_t index)
{
    static const NumberedNames<8> names("kOut");
    return index < 100 ? names.text[index] : "kUnknownOut";
}

const char* nanoModulationPortName(std::uint32_t index)
{
    static const NumberedNames<16> inputs("kModInput");
    static const NumberedNames<16> depths("kModDepth");
    if (index >= 64)
        return nullptr;
    // Even indices give inputs and odd ones give depths: index 5 yields depths.text[2],
    // "kModDepth3".
    return index % 2 == 0 ? inputs.text[index / 2] : depths.text[index / 2];
}

void NanoInputSelector::run()
{
    const float position = nanoUpdate(selector).value;
    // Positions below 1, NaN included, pick in1. The unpicked inputs are neither updated nor
    // linked, so they keep their changed flags.
    NanoControl* picked = position >= 2.0f ? &in3 : (position >= 1.0f ? &in2 : &in1);
    out.value = nanoUpdate(*picked).value;
}

void NanoInputSelector::reset()
{
    nanoSnap(selector);
    nanoSnap(in1);
    nanoSnap(in2);
    nanoSnap(in3);
}

void NanoTwoInputOp::run()
{
    const float a = nanoUpdate(in1).value;
    const float b = nanoUpdate(in2).value;
    out.value = a * b;
}

void NanoTwoInputOp::reset()
{
    nanoSnap(in1);
    nanoSnap(in2);
}

void NanoThreeInputOp::run()
{
    const float a = nanoUpdate(in1).value;
    const float b = nanoUpdate(in2).value;
    const float c = nanoUpdate(in3).value;
    out.value = a * b * c;
}

void NanoThreeInputOp::reset()
{
    nanoSnap(in1);
    nanoSnap(in2);
    nanoSnap(in3);
}

void NanoValue::run()
{
    if (value.source)
        nanoLink(value, *value.source);
    // Log2 of a target of 0 or below yields -inf or NaN.
    out.value = function == Function::Log2 ? std::log2(value.target) : nanoPow2(value.target);
}

void NanoValue::reset()
{
    nanoSnap(value);
}

void NanoSelector::run(std::uint32_t n)
{
    if (n > kBlockCapacity)
        n = kBlockCapacity;
    // The flag is read before nanoUpdate clears it; it marks a reset, which clears both channels
    // and skips the crossfade.
    const bool resetFlag = selector.dirty;
    const std::int32_t old = channelOf(selector.current);
    const float before = selector.current;
    nanoUpdate(selector);
    std::int32_t k = old;
    bool steady = true;
    // The channel changes only when the current value moved and now rounds to the other side.
    if (selector.current != before) {
        k = channelOf(selector.current);
        steady = k == old || resetFlag;
    }
    if (resetFlag) {
        for (auto& c : channel)
            for (float& s : c)
                s = 0.0f;
        previousChannel = -1;
    } else if (previousChannel != -1) {
        // The channel faded out in the previous call is cleared now, so it holds silence until it
        // is chosen again.
        for (float& s : channel[previousChannel])
            s = 0.0f;
        previousChannel = -1;
    }
    const float* in = input ? input : nanoDefaultBuffer();
    if (steady) {
        for (std::uint32_t i = 0; i < n; ++i)
            channel[k][i] = in[i];
        return;
    }
    // The fade is linear. With n = 4, the new channel gets gains 0, .25, .5, .75 and the old one
    // gets 1, .75, .5, .25.
    const float d = 1.0f / static_cast<float>(n);
    float g = 0.0f;
    for (std::uint32_t i = 0; i < n; ++i) {
        channel[k][i] = in[i] * g;
        channel[old][i] = in[i] * (1.0f - g);
        g += d;
    }
    previousChannel = old;
}

void NanoSelector::reset()
{
    nanoSnap(selector);
}

namespace {

void mixGains(float m, float& dry, float& wet)
{
    // For example, m = 0.5 gives dry 0.25 and wet 1; m = -0.5 gives dry 1 and wet 0.25; m = 0
    // gives 1 for both.
    dry = m > 0.0f ? (1.0f - m) * (1.0f - m) : 1.0f;
    wet = m < 0.0f ? (m + 1.0f) * (m + 1.0f) : 1.0f;
}

} // namespace

void NanoConstantSource::run(std::uint32_t n)
{
    if (n > kBlockCapacity)
        n = kBlockCapacity;
    // Returning here keeps output[n - 1] from being reached when n is 0.
    if (n == 0)
        return;
    float dry0 = 0.0f, wet0 = 0.0f, dry1 = 0.0f, wet1 = 0.0f;
    // The current value before the update gives the start gains; the updated value gives the end
    // gains.
    mixGains(value.current, dry0, wet0);
    mixGains(nanoUpdate(value).value, dry1, wet1);
    const float* a = input1 ? input1 : nanoDefaultBuffer();
    const float* b = input2 ? input2 : nanoDefaultBuffer();
    const float dDry = (dry1 - dry0) / static_cast<float>(n);
    const float dWet = (wet1 - wet0) / static_cast<float>(n);
    float dry = dry0, wet = wet0;
    // Each step is added before it is used, and the last sample takes the end gains exactly. With
    // n = 4 and dry going from 1 to 0, dry runs .75, .5, .25, 0.
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        dry += dDry;
        wet += dWet;
        output[i] = b[i] * wet + a[i] * dry;
    }
    output[n - 1] = b[n - 1] * wet1 + a[n - 1] * dry1;
}

void NanoConstantSource::reset()
{
    nanoSnap(value);
}

void NanoRmsMeter::run(std::uint32_t n)
{
    if (n > kBlockCapacity)
        n = kBlockCapacity;
    const float t = nanoUpdate(integrationTime).value;
    // This gives a one-pole low-pass of x²; t = 0.1 s at 44100 Hz gives k ≈ 0.001425.
    const float k = dsp::kTwoPiF / (t * sampleRate);
    const float* in = input ? input : nanoDefaultBuffer();
    float sum = 0.0f;
    float peak = 0.0f;
    float s = meanSquare;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float x = in[i];
        s = (dsp::kAntiDenormalF - s * (k - 1.0f)) + x * x * k;
        sum += s;
        if (i == 0 || s > peak)
            peak = s;
    }
    // A sample that is not finite must not stick in the meter for good.
    meanSquare = dsp::finite_or(s, 0.0f);
    // With n = 0 the state is kept but the outputs are left alone, which avoids dividing by zero.
    if (n == 0)
        return;
    // The three outputs are square roots of the block's largest, final and mean smoothed
    // mean-square values.
    maximum.value = std::sqrt(peak);
    last.value = std::sqrt(s);
    average.value = std::sqrt(sum * (1.0f / static_cast<float>(n)));
}

void NanoRmsMeter::reset()
{
    nanoSnap(integrationTime);
    meanSquare = 0.0f;
    average.value = maximum.value = last.value = 0.0f;
}

void NanoSignalAdder::run(std::uint32_t n)
{
    if (n > kBlockCapacity)
        n = kBlockCapacity;
    // An unconnected input adds silence, so the output then copies the other input.
    const float* a = input1 ? input1 : nanoDefaultBuffer();
    const float* b = input2 ? input2 : nanoDefaultBuffer();
    for (std::uint32_t i = 0; i < n; ++i)
        output[i] = a[i] + b[i];
}

} // namespace nano
