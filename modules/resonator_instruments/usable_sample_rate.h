#pragma once
// The sample rates the resonator instruments' signal modules run at: from 1000 Hz (below it the
// noise source's 1 ms control interval would hold no sample) to 768 kHz. A module created with a
// rate outside reports it and runs at 44100 Hz instead. Control thread (initParameters).

#include "engine/module.h"
#include "engine/standard_module.h"

#include <cstdint>

inline constexpr std::uint32_t kLowestUsableSampleRate = 1000;
inline constexpr std::uint32_t kHighestUsableSampleRate = 768000;

inline void use_usable_sample_rate(StandardModule& module, const char* typeId)
{
    if (module.sampleRate >= kLowestUsableSampleRate && module.sampleRate <= kHighestUsableSampleRate)
        return;
    engine_message_format("%s: a sample rate of %u Hz cannot be used; it runs at 44100 Hz\n", typeId,
                          static_cast<unsigned>(module.sampleRate));
    module.sampleRate = 44100;
}
