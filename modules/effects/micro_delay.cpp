#include "modules/effects/micro_delay.h"

#include "platform/convert.h"

#include <algorithm>

void MicroDelay::initParameters(std::istream&)
{
    std::fill(std::begin(ring), std::end(ring), 0.0f);
    readIndex = 0;
    writeIndex = 0;
    delay.init(kDelayId, 0.0f, 0.005f, 0.002f, "delay", UnitMilliseconds);
    addParameter(&delay, 0);
}

std::int32_t MicroDelay::delaySamples() const
{
    // A value set beyond the range (a plain-value event is not clamped) must not wrap around the
    // ring into a different, shorter delay.
    const auto samples = platform::saturatingCast<std::int32_t>(static_cast<float>(sampleRate) * delay.value());
    return std::clamp(samples, 0, kRingLength - 1);
}

void MicroDelay::process(std::uint32_t frames)
{
    const float* input = getInputBuffer(1);
    float* output = getOutputBuffer(1);
    if (!input || !output)
        return;
    constexpr std::int32_t mask = kRingLength - 1;
    readIndex = (writeIndex - delaySamples()) & mask;
    for (std::uint32_t i = 0; i < frames; ++i) {
        ring[writeIndex] = input[i];
        output[i] = ring[readIndex];
        writeIndex = (writeIndex + 1) & mask;
        readIndex = (readIndex + 1) & mask;
    }
}
