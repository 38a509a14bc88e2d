/*
 * NopSynth keeps the interface's default answers for everything except process, which only
 * zero-fills the outputs it is given, and specialRequest, which refuses every code.
 */
#include "synth/nop_synth.h"

#include <algorithm>

int NopSynth::initialize(float) { return 1; }

void NopSynth::terminate() {}

int NopSynth::process(CMidiEventBuffer*, CMidiEventBuffer*, float**, float** outputs, int frames, int, int outputCount,
                      const TransportInfo*)
{
    // With no output array or no frames nothing is written, but the answer is still 1.
    if (!outputs || frames <= 0)
        return 1;
    for (int channel = 0; channel < outputCount; ++channel) {
        if (outputs[channel])
            std::fill(outputs[channel], outputs[channel] + frames, 0.0f);
    }
    return 1;
}

int NopSynth::specialRequest(int, void*, void*) { return 0; }
