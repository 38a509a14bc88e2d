/*
 * Implements the two utility modules. ImpulseDelay writes each input frame into a ring. It sums
 * the frame with up to three read positions that trail the write position and advance with it.
 * MonoTimeSaver keeps the time saver state that dispatch hands over. While that state is asleep,
 * it scans the four inputs for the first frame loud enough to wake it.
 */
#include "modules/effects/utility_modules.h"

#include "engine/dsp/limit.h"
#include "engine/time_saver.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

// --- ImpulseDelay ---

void ImpulseDelay::initParameters(std::istream&)
{
    setUpDirect(count, 1, "Count", 0.0f, 3.0f, 0.0f);
    setUpDirect(delay, 2, "Delay", 0.0f, kDirectUnbounded, 0.01f);
    addParameter(&count, 0);
    addParameter(&delay, 0);
    // Taps that reach past anything written yet read these zeros.
    std::memset(ring, 0, sizeof ring);
    writePosition = 0;
}

void ImpulseDelay::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    // The count is clamped to 0..3 and truncated, so 2.7 gives two taps; read holds room for all
    // three.
    const std::int32_t taps = platform::saturatingCast<std::int32_t>(limit_or_low(count.value, 0.0f, 3.0f));
    // Example: 48000 Hz and a Delay of 0.01 s give d = 480, so the taps sit 480, 960 and 1440
    // frames behind the write position.
    const float d = static_cast<float>(sampleRate) * limit_or_low(delay.value, 0.0f, kDirectUnbounded);
    std::int32_t read[3] = {};
    for (std::int32_t j = 0; j < taps; ++j) {
        // int(j·d) frames, taken modulo the ring: any distance lands on a position within it.
        const float distance = std::trunc(d * static_cast<float>(j + 1));
        // A non-finite distance becomes a 0-frame tap; a finite one wraps, so 70000 frames lands
        // 4465 behind.
        const auto offset =
            std::isfinite(distance) ? static_cast<std::int32_t>(std::fmod(static_cast<double>(distance), kRingLength)) : 0;
        // Adding kRingLength first keeps the index non-negative, because offset is at most
        // kRingLength - 1.
        read[j] = (writePosition - offset + kRingLength) % kRingLength;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        // The frame is stored before the taps read, so a 0-frame tap adds this same sample.
        ring[writePosition] = x;
        float y = x;
        for (std::int32_t j = 0; j < taps; ++j) {
            y += ring[read[j]];
            read[j] = read[j] + 1 == kRingLength ? 0 : read[j] + 1;
        }
        out[i] = y;
        writePosition = writePosition + 1 == kRingLength ? 0 : writePosition + 1;
    }
}

void ImpulseDelay::reset()
{
    StandardModule::reset();
    std::memset(ring, 0, sizeof ring);
}

// --- MonoTimeSaver ---

// Reloads the countdown; an asleep state wakes, and with it the chain above it.
void MonoTimeSaver::wake()
{
    node->countdown = node->hold;
    if (node->awake)
        return;
    node->awake = 1;
    time_saver_wake(node->parent);
}

void MonoTimeSaver::process(std::uint32_t frames)
{
    // An awake state needs no scan. One loud frame is enough, and the rest of the block is skipped
    // after waking.
    if (!node || node->awake)
        return;
    const float* inputs[4];
    for (int k = 0; k < 4; ++k)
        inputs[k] = getInputBuffer(k + 1);
    for (std::uint32_t i = 0; i < frames; ++i) {
        float m = 0.0f;
        // Unconnected inputs give null buffers and are skipped.
        for (const float* in : inputs)
            if (in && std::fabs(in[i]) > m)
                m = std::fabs(in[i]);
        if (m >= threshold) {
            wake();
            return;
        }
    }
}

std::int32_t MonoTimeSaver::canDo(std::int32_t code)
{
    return code == kCapabilityTimeSaverRecord ? 1 : 0;
}

bool MonoTimeSaver::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityTimeSaverRecord)
        return false;
    node = va_arg(arguments, time_saver_state*);
    if (node) {
        threshold = node->threshold;
        wake();
    }
    return true;
}
