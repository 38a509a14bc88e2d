#pragma once
// The modules at the end of the drum engine's signal path.
//
//   pellavin::MonoLimiter  "pellavin_mono_limiter"  1 in / 1 out
//       A peak limiter: a detector of |1.4 x| (at least 1) follows rises through a 225 Hz and falls
//       through a 0.54 Hz one-pole low-pass, and the input, one frame late, is scaled by the
//       detector's level to the power -0.984375 (a growth by a factor a passes as a^(1/64)), then
//       hard-clipped to -1..1. "on" (id 0) crossfades over one second between the dry, undelayed
//       input (0) and the limited signal (1); fully off, the input is only clipped. Read-outs: the
//       last gain reduction in dB "limiter_gain" (1), "limiter_led" (2) while it reduces by more
//       than 0.98, "clip_led" (3) while the last frame was clipped.
//
//   pellavin::MonoVuMeter  "pellavin_mono_vu_meter"  1 in
//       "RMS" (id 0): the mean power over a 4 s time constant in dB + 20 (at most 20), rising at
//       once and falling 4.33 dB/s; "Peak" (id 1): the block peak in dB + 20, held 0.1 s and then
//       falling 8.67 dB/s. While the engine rests the module the readings fall, then rest at -80.
//
//   pellavin::MultiOutput  "pellavin_multi_output"  N in (counts from the creation text)
//       Copies input i + 1 into the host's output channel i, which the graph hands over at the
//       start of every synth block (dispatch code 3); consecutive runs of one block fill consecutive
//       parts of each channel. Channels beyond the module's inputs are left alone.
//
// Read-outs are parameters the module sets and reports (never read from or written to text, never
// set by parameter events). process and processAsleep run on the audio thread, as does dispatch 3
// (no allocation, no lock); initParameters on the control thread.

#include "engine/dsp/power_follower.h"
#include "engine/standard_module.h"
#include "modules/mixing/meters.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"

#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace pellavin {

class MonoLimiter : public StandardModule {
public:
    static constexpr const char* typeId = "pellavin_mono_limiter";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    enum ParameterId : std::int32_t { kOnId = 0, kLimiterGainId = 1, kLimiterLedId = 2, kClipLedId = 3 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // "on" changed: the detector starts afresh.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;

    DirectSmoothParameter on;        // id 0
    DirectParameter limiterGain;     // id 1, dB
    DirectParameter limiterLed;      // id 2
    DirectParameter clipLed;         // id 3

    // One-pole sections (pole d, input weight b, state weight k) for rises and falls.
    float attackPole = 0.0f, attackInput = 0.0f, attackState = 0.0f;
    float releasePole = 0.0f, releaseInput = 0.0f, releaseState = 0.0f;
    float detectorState = 0.0f;  // h
    float detectorPole = 0.0f;   // g: the pole of the previous frame
    float envelope = 1.0f;
    float previousInput = 0.0f;

private:
    // Sets the read-out and reports it, when it differs.
    void show(DirectParameter& readout, float value);
};

class MonoVuMeter : public StandardModule {
public:
    static constexpr const char* typeId = "pellavin_mono_vu_meter";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 0;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void processAsleep(std::uint32_t frames) override;
    // The peak hold starts afresh; the RMS display keeps falling from where it is.
    void reset() override;

    PowerFollower follower;
    FallingMeterBank<1> bank;  // "RMS" id 0, "Peak" id 1
};

class MultiOutput : public StandardModule {
public:
    static constexpr const char* typeId = "pellavin_multi_output";

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // 1 for code 3, else 0.
    std::int32_t canDo(std::int32_t code) override;
    // Code 3 with a float** of channels and a uint32 count: the leading channels up to the first
    // null, at most count and at most one per input; true. Other codes: false.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    std::vector<float*> destinations;  // capacity: one per input, reserved by initParameters
};

} // namespace pellavin
