#pragma once
// Pitch modulation modules: pitch control signals in octaves with pitch envelopes.
//
//   BrakkaPitchModule     "brakka_pitch_module"     gate, pitch, pitch, level mod in / pitch out
//       Output = input 2 + input 3 + ("transpose" + "fine_tune") semitones, plus (or minus, for a
//       negative "pitch_env_amount") an envelope that jumps to |amount| at each gate start and
//       falls exponentially to 0 over "pitch_env_time" seconds.
//   MalletPitchModulator  "mallet_pitch_modulator"  gate, key, pitch mod, velocity, LFO in / 4 out
//       Two channels A and B: base pitch = key follow × key + base (outputs 1, 3); modulation =
//       LFO amount × LFO + pitch mod + a linear envelope (outputs 2, 4) that jumps at each gate
//       start to (velocity depth × velocity + 1) × amount and falls to 0 over its time. Channel
//       A's values have auto-modulators and limits (LFO amount at most two semitones); B's are
//       plain. The block is split at gate changes; the key, velocity and LFO inputs are read once
//       per run.
//
// process runs on the audio thread (no allocation, no lock); notify on the thread of the change;
// initParameters on the control thread.

#include "engine/dsp/segment_envelope.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"

#include <cstdint>
#include <iosfwd>

class BrakkaPitchModule : public StandardModule {
public:
    static constexpr const char* typeId = "brakka_pitch_module";
    static constexpr std::int32_t numInputs = 4;
    static constexpr std::int32_t numOutputs = 1;
    enum Id : std::int32_t { kAmount = 1, kAmountMod, kTime, kFineTune, kTranspose };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;

    Parameter_T<LinearDriver, ParameterFloatValue> amount;
    Parameter_T<LinearDriver, ParameterFloatValue> amountMod;
    Parameter_T<ExponentialDriver, ParameterFloatValue> time;
    Parameter_T<LinearDriver, ParameterFloatValue> fineTune;
    Parameter_T<LinearDriver, ParameterIntValue> transpose;
    SegmentEnvelope envelope;
};

class MalletPitchModulator : public StandardModule {
public:
    static constexpr const char* typeId = "mallet_pitch_modulator";
    static constexpr std::int32_t numInputs = 5;
    static constexpr std::int32_t numOutputs = 4;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    SegmentEnvelope envelopeA;
    SegmentEnvelope envelopeB;
    DirectParameter basePitchA;                              // id 1
    DirectParameter keyFollowA;                              // 2
    ModulatableParameter<DirectParameter> lfoAmountA;        // 3
    ModulatableParameter<DirectParameter> pitchEnvAmountA;   // 4
    ModulatableParameter<DirectParameter> pitchEnvTimeA;     // 5
    ModulatableParameter<DirectParameter> pitchEnvVelModA;   // 6
    DirectParameter basePitchB;                              // 7
    DirectParameter keyFollowB;                              // 8
    DirectParameter lfoAmountB;                              // 9
    DirectParameter pitchEnvAmountB;                         // 10
    DirectParameter pitchEnvTimeB;                           // 11
    DirectParameter pitchEnvVelModB;                         // 12
    bool gateLatch = false;
};
