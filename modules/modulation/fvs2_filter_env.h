#pragma once
// FerrovoltSession2FilterEnv ("fvs2_filter_env", 2 in / 2 out): a decay envelope for a filter. A
// gate start sets output 1 to an amplitude chosen by the modulation input, from which it falls
// exponentially to 0 over "decay" seconds and stays there while the gate is on; a gate end before
// that finishes the fall linearly over "release" seconds.
//
// Inputs: 1 gate (on above 0.1), 2 modulation centred at 0.5: the amplitude taken at each gate
// start is 2^("amp_mod" × (input − 0.5)). Outputs: 1 = (1 − envelope) × amplitude, where the
// envelope rises from 0 to 1; 2 = the gate as 0/1. "legato" above 0 bridges gate gaps of up to 43
// samples (no release, no new start, the amplitude stays).
//
// The module reports whether its last block's output 1 was 0 throughout: canDo(12)
// ("can_stop_voice") answers that while the envelope is idle, so a silent voice may be stopped.
//
// process, reset and canDo run on the audio thread (no allocation, no lock); initParameters and
// notify on the thread of the change (notify is real-time safe).

#include "engine/dsp/segment_envelope.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"

#include <cstdint>
#include <iosfwd>

class FerrovoltSession2FilterEnv : public StandardModule {
public:
    static constexpr const char* typeId = "fvs2_filter_env";
    // The parameter ids, named after the parameters. Scripts and stored texts use the numbers.
    enum ParameterId : std::int32_t {
        kDecayId = 1,
        kReleaseId = 2,
        kAmpModId = 3,
        kLegatoId = 4,
    };
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 2;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;
    std::int32_t canDo(std::int32_t code) override;

    SegmentEnvelope envelope;
    DirectParameter decay;     // seconds of the exponential fall
    DirectParameter release;   // seconds of the linear fall after the gate ends
    DirectParameter ampMod;    // octaves of amplitude per unit of modulation
    DirectParameter legato;    // above 0: legato gate bridging
    bool silent = false;       // the last block's output 1 was 0 throughout
    std::int32_t silentSamples = 0;  // that block's length when silent, else 0
    float amplitude = 1.0f;    // output scale taken at each gate start
    float gateMemory = 0.0f;   // legato gate memory
};
