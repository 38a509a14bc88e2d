#pragma once
// Modulation sources: small modules that turn MIDI controllers or control signals into modulation
// signals, and a custom LFO.
//
//   OneSamplePitchWheelSource  "one_sample_pitch_wheel_source"  MIDI in / 1 out
//       Pitch bend × "PitchBendRange" semitones, in octaves, written to the first sample of the
//       output only. A bend at time 0 shows at once; a later one in the next block. Keeps running
//       while the time saver lets the voice sleep.
//   BrakkaMidiModulationSource "brakka_midi_modulation_source"  MIDI in / 3 out
//       Pitch bend (-1 .. 1), modulation wheel and channel pressure (0 .. 1) as step signals that
//       change at the sample of their event.
//   BowlanePitchWheelHandler   "bowlane_pitch_wheel_handler"    pitch, bend in / 4 out
//       d = "pitch" (0 .. 4, 50 ms glide, plus its auto-modulator) + bend. d <= 0 bends the pitch
//       (output 1) down; d > 0 leaves it and puts d on output 2. Outputs 3 and 4 are a 100 ms
//       crossfade pair that leans to output 1 (1) or output 2 (0).
//   Brightmere2VelocityAdapter "brightmere_2_velocity_adapter"  1 in / 1 out: 2 × in − 1.
//   BrakkaCustomLfoModule      "brakka_custom_lfo"              gate, amp, rate in / 1 out
//       Seven shapes, 0.01 .. 10 Hz or host-tempo divisions, a 1 ms "amount" glide, start phase,
//       gate retrigger; inputs 2 and 3 scale amplitude and rate in octaves. The output is held to
//       -1 .. 1 and the step to 10 Hz (× 2 for sample and hold) and half a cycle.
//
// Pitch bend bytes map to -1 .. 1: 2^-13 per step below the centre, 8193 × 2^-26 per step from the
// centre up, so (0, 0) → -1, (0, 64) → 0, (127, 127) → 0.99999998. The MIDI channel is ignored.
//
// process runs on the audio thread (no allocation, no lock); notify and dispatch on the thread of
// the change; initParameters on the control thread.

#include "engine/dsp/lfo_waveform.h"
#include "engine/dsp/smooth_var.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "modules/modulation/lfo_modules.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

#include <cstdarg>
#include <cstdint>
#include <iosfwd>

class CSyncInputPort;

// The bend of a pitch-bend message's two data bytes, -1 .. 0.99999998.
float pitch_bend_value(std::uint8_t data1, std::uint8_t data2);

class OneSamplePitchWheelSource : public StandardModule {
public:
    static constexpr const char* typeId = "one_sample_pitch_wheel_source";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void reset() override;
    void processAsleep(std::uint32_t frames) override;

    DirectParameter pitchBendRange;  // id 1, semitones
    float bend = 0.0f;               // last bend value, -1 .. 1
};

class BrakkaMidiModulationSource : public StandardModule {
public:
    static constexpr const char* typeId = "brakka_midi_modulation_source";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 3;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    std::int32_t lastBend = 0;       // raw bend, -8192 .. 8191
    std::int32_t lastWheel = 0;      // controller 1 byte
    std::int32_t lastPressure = 0;   // channel pressure byte
    float present[3] = {};           // the value each output holds now
    std::int32_t steady[3] = {};     // block length when the output's whole last block held one value
};

class BowlanePitchWheelHandler : public StandardModule {
public:
    static constexpr const char* typeId = "bowlane_pitch_wheel_handler";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 4;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void reset() override;

    SmoothVar crossfade;
    ModulatableParameter<DirectSmoothParameter> pitch;  // id 2, 0 .. 4
    bool rampsPending = true;
};

class Brightmere2VelocityAdapter : public StandardModule {
public:
    static constexpr const char* typeId = "brightmere_2_velocity_adapter";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    void process(std::uint32_t frames) override;
};

class BrakkaCustomLfoModule : public SyncedLfoModule {
public:
    static constexpr const char* typeId = "brakka_custom_lfo";
    static constexpr std::int32_t numInputs = 3;
    static constexpr std::int32_t numOutputs = 1;
    enum Id : std::int32_t {
        kWaveform = 1,
        kRate = 2,
        kSync = 3,
        kSyncRate = 4,
        kAmount = 5,
        kPhase = 7,
        kRetrig = 8,
        kOnOff = kOnOffParameterId,
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;

    Parameter_T<LinearDriver, ParameterFloatValue> phase;
    EnumParameter retrig;

    LfoWaveform wave;                 // shape, duty (pulse width) and the two random values
    float phaseAccumulator = 0.0f;    // 0 <= x < 1
    float phaseIncrement = 0.0f;      // cycles per sample before modulation
    float speedFactor = 1.0f;         // 2 for sample and hold
    float lastPhaseParameter = 0.0f;
    bool previousGate = false;

private:
    bool synced() const;
    float syncedIncrement() const;
    float freeIncrement() const;
    void newRandom();
};
