#pragma once
// NopSynth: the synth that does nothing. It stands in where no graph is built: no parameters, no
// output values, silence on every output.

#include "synth/orv_dsp_interface.h"

class NopSynth final : public OrvDSPInterface {
public:
    int initialize(float sampleRate) override;
    void terminate() override;
    // Writes 0 into `frames` samples of each of the first `outputCount` channels (null channels
    // are passed over); 1. Audio thread, real-time safe.
    int process(CMidiEventBuffer* events, CMidiEventBuffer* midiOutput, float** inputs, float** outputs, int frames,
                int inputCount, int outputCount, const TransportInfo* transport) override;
    int specialRequest(int code, void* data, void* extra) override;
};
