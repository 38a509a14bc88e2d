#pragma once
// The LFO modules of the class-based family, built on the synced LFO clock and waveforms.
//
//   DirectSyncLFO      "direct_sync_lfo"      sync, reset, gate in / LFO out
//       Free at "LfoRate" cycles per minute, or following sync pulses on input 1 at the division
//       "LfoSync" (1 .. 24; 0 free). Shapes by "Waveshape": 0 sine, 1 triangle, 2 square (inverted
//       with "FV1Compatibility", applied at the next shape change), 3 sample and hold, 4 smooth
//       random, 5 shaped triangle; 6 keeps the shape. A rising gate on input 3 restarts the phase at
//       "Dephase" when "ResetOnGate" is set (the block is split at gate changes); input 2 has no
//       effect. Output = "Gain" · "On" · wave; both glide over 50 ms, and when either rests at 0
//       the output is exactly 0 while the phase runs on. The "LfoRate" auto-modulator multiplies
//       the speed by 2^value (octaves), synced or not.
//   FkStereoLfoModule  "fk_stereo_lfo"        no input / left, right out
//       Two channels of one shape and rate (Hz, or host tempo in note values while "sync" is on and
//       the graph handed over its sync input port, dispatch code 8). "Phase" mode keeps channel 2
//       "relative_phase" cycles ahead; "Spin" runs it (1 + "relative_spin") times faster. Output =
//       "amount" (1 ms glide) · wave; "on_off" Off gives zeros and stops everything.
//   VoltageVibrato     "bx3_voltage_vibrato"  gate, control in / control out
//       Adds a sine vibrato to the control signal: "depth" all the time; after each gate (input 1
//       at 0.1 or more) a further "amount" that waits "delay" seconds and then fades in linearly
//       over "fade" seconds. Rate in Hz, at least 0.1; rate and depth have auto-modulators (added).
//       During the delay the phase moves at the rate (from 0 at the gate edge).
//
// Values that a parameter event or text sets beyond a range, or to NaN or an infinity, are held to
// what the module can use (phase steps below half a cycle, gains and amplitudes to 0 .. 1.7e38), so
// that the output stays finite.
//
// process runs on the audio thread (no allocation, no lock); notify and dispatch on the thread of
// the change; initParameters on the control thread.

#include "engine/dsp/lfo_waveform.h"
#include "engine/dsp/synced_lfo_clock.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

#include <cstdint>
#include <iosfwd>

class CSyncInputPort;

class DirectSyncLFO : public StandardModule {
public:
    static constexpr const char* typeId = "direct_sync_lfo";
    static constexpr std::int32_t numInputs = 3;
    static constexpr std::int32_t numOutputs = 1;
    enum Id : std::int32_t {
        kOn = 1,
        kGain,
        kWaveshape,
        kPulseWidth,
        kLfoSync,
        kLfoRate,
        kResetOnGate,
        kDephase,
        kFv1Compatibility,
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // On and Gain jump to their targets; the next sample starts at the dephase phase.
    virtual void restart();

    SyncedLfoClock clock;
    LfoWaveform waveform;
    bool gate = false;  // gate state of the previous run
    DirectSmoothParameter on;
    DirectSmoothParameter gain;
    DirectParameter waveshape;
    DirectParameter pulseWidth;
    ModulatableParameter<DirectParameter> lfoSync;
    ModulatableParameter<DirectParameter> lfoRate;
    DirectParameter resetOnGate;
    DirectParameter dephase;
    DirectParameter fv1Compatibility;

private:
    void applyRate();
    void applyPulseWidth();
    void applyDephase();
    void applyWaveshape();
};

// The controls that the host-synced LFOs share, with the ids they take: "on_off" (65535, On),
// "waveform" (1: Sine, Square, Triangle, Ramp Up, Ramp Down, Sample and Hold, Random Ramp),
// "rate" (2: 0.01 .. 10 Hz, 2), "sync" (3, Off), "sync_rate" (4: 22 divisions, 3/16) and "amount"
// (5: 0 .. 1, 1, a 1 ms glide). Sets them up without registering them. Control thread.
void init_synced_lfo_controls(EnumParameter& onOff, EnumParameter& waveform,
                              Parameter_T<ExponentialDriver, ParameterFloatValue>& rate, EnumParameter& sync,
                              EnumParameter& syncRate, SmoothParameter_T<LinearDriver>& amount,
                              std::uint32_t sampleRate);
// The LfoWaveform shape of a "waveform" item (held to the seven items).
std::int32_t synced_lfo_shape(std::int32_t item);

// What the host-synced LFOs share: their controls, the graph's sync input port and the phase step
// of a "sync_rate" item at the port's tempo.
class SyncedLfoModule : public StandardModule {
public:
    static constexpr int kSyncRateCount = 22;
    // Length of each "sync_rate" item in bars of four beats.
    static const float kSyncRateBars[kSyncRateCount];

    // 1 for code 8 (takes the graph's sync input port), else 0.
    std::int32_t canDo(std::int32_t code) override;
    // Code 8 keeps the port (the first argument) and still answers false; other codes do nothing.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    EnumParameter onOff;
    EnumParameter waveformChoice;
    Parameter_T<ExponentialDriver, ParameterFloatValue> rate;
    EnumParameter sync;
    EnumParameter syncRate;
    SmoothParameter_T<LinearDriver> amount;
    CSyncInputPort* syncPort = nullptr;
    bool wasPlaying = false;

protected:
    // Sets the controls up (init_synced_lfo_controls) and forgets the port and the transport.
    void initSyncedControls();
    // Cycles per sample for one cycle per "sync_rate" item at the port's tempo, not limited. Needs
    // the port.
    float syncRateStep() const;
};

class FkStereoLfoModule : public SyncedLfoModule {
public:
    static constexpr const char* typeId = "fk_stereo_lfo";
    static constexpr std::int32_t numInputs = 0;
    static constexpr std::int32_t numOutputs = 2;
    enum Id : std::int32_t {
        kWaveform = 1,
        kRate,
        kSync,
        kSyncRate,
        kAmount,
        kStereoMode,
        kRelativeSpin,
        kRelativePhase,
        kPhase,
        kOnOff = kOnOffParameterId,
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;
    // Channel 2 after a change of mode, spin or relative phase.
    void updateSecondChannel();

    EnumParameter stereoMode;
    Parameter_T<LinearDriver, ParameterFloatValue> relativeSpin;
    Parameter_T<LinearDriver, ParameterFloatValue> relativePhase;
    Parameter_T<LinearDriver, ParameterFloatValue> phase;

    float phases[2] = {};
    float increments[2] = {};
    float multiplier = 1.0f;
    LfoWaveform waves[2];
    float appliedPhase = 0.0f;

private:
    bool synced() const;
    bool spinning() const;
    float syncedIncrement() const;
    float freeIncrement() const;
    void spinSecondPhase();
};

class VoltageVibrato : public StandardModule {
public:
    static constexpr const char* typeId = "bx3_voltage_vibrato";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 1;
    enum ParameterId : std::int32_t { kDelayId = 1, kFadeId = 2, kRateId = 3, kAmountId = 4, kDepthId = 5 };
    enum Stage : std::int32_t { kDelayStage = 0, kFadeStage = 1, kSteadyStage = 2 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void reset() override;

    DirectParameter delay;
    DirectParameter fade;
    ModulatableParameter<DirectSmoothParameter> rate;
    DirectSmoothParameter amount;
    ModulatableParameter<DirectSmoothParameter> depth;

    std::int32_t stage = kSteadyStage;
    bool previousGate = false;
    float fadeGain = 0.0f;
    float fadeTarget = 0.0f;
    float fadeStep = 0.0f;
    std::int32_t countdown = 0;
    float phase = 0.0f;
    bool snapPending = false;

private:
    float increment() const;
    float baseDepth() const;
    float vibrato(float extra) const;
    float startFade();
};
