#pragma once
// The init line of the filter modules: "<rate> <block> <one or two numbers> <name>". Shared by the
// fixed and the modulated filters. Control thread.

#include "engine/module.h"
#include "platform/text.h"

#include <cmath>

struct filter_init_line {
    float sampleRate = 0.0f;
    int blockSize = 0;       // read and not used
    float first = 0.0f;      // cutoff or centre frequency, Hz
    float second = 0.0f;     // resonance (or damping)
    char name[64] = "";
};

// Reads the line with `numbers` (1 or 2) own numbers. False, with the reason in the engine message,
// when the sample rate is not a positive finite number or an own number is missing.
inline bool filter_read_init_line(const char* type, const char* line, int numbers, filter_init_line& out)
{
    int read = 0;
    if (line) {
        read = numbers == 1
                   ? platform::scanC(line, "%f %d %f %63s", &out.sampleRate, &out.blockSize, &out.first, out.name)
                   : platform::scanC(line, "%f %d %f %f %63s", &out.sampleRate, &out.blockSize, &out.first,
                                     &out.second, out.name);
    }
    if (read < 2 + numbers || !(out.sampleRate > 0.0f) || !std::isfinite(out.sampleRate) ||
        !std::isfinite(out.first) || !std::isfinite(out.second)) {
        engine_message_format("%s: the init line \"%s\" needs a positive sample rate, the block size and %s\n",
                              type, line ? line : "", numbers == 1 ? "a frequency" : "a frequency and a resonance");
        return false;
    }
    return true;
}
