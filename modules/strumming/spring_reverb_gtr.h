#pragma once
// GuitarSpringReverbModule ("guitar_spring_reverb", 1 in / 1 out): the mono spring reverb of the
// guitar-amplifier chain. The input passes a first-order high-pass (about 98 Hz) and feeds three
// spring lines of 35, 38 and 41 ms in parallel. Each line is a pair of travelling waves (forward
// and backward rings) with a dispersive all-pass and a damped low-passed reflection at the far
// end, an inverting reflection at the input end and one scattering junction part-way along. The
// lines' average is mixed with the dry signal through a constant-power "mix" (0 .. 0.5, default
// 0: pass-through); "on_off" Off copies the input and empties the springs.
//
// The lines are set up once for the creation rate; the rings are fixed members (no allocation
// after creation). process and reset run on the audio thread; initParameters on the control thread.

#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "parameters/constant_power_mix_parameter.h"
#include "parameters/enum_parameter.h"

#include <cstdint>
#include <iosfwd>

// One spring: a bidirectional delay line of D samples with a junction at w samples from the input.
struct SpringLine {
    static constexpr std::int32_t kRingLength = 16384;
    static constexpr std::int32_t kRingMask = kRingLength - 1;

    std::int32_t D = 0;   // delay in samples
    std::int32_t w = 0;   // junction tap in samples
    std::int32_t RF = 0, RB = 0, WF = 0, WB = 0, IP = 0, IQ = 0;  // ring positions
    float a1 = 0.0f;      // loop low-pass feedback coefficient
    float g0 = 0.0f;      // loop low-pass weight of the current sample
    float g1 = 0.0f;      // ... and of the previous one
    float rate = 44100.0f;
    float inverseRate = 1.0f / 44100.0f;
    float F[kRingLength] = {};  // forward wave
    float B[kRingLength] = {};  // backward wave
    float P[kRingLength] = {};  // all-pass input history
    float Q[kRingLength] = {};  // all-pass output history
    float angularCutoff = 0.0f;
    float k = 0.0f;             // junction coefficient (r - 1) / (r + 1)
    float previousLowPass = 0.0f;
    float junctionRatio = 0.5f;
    float impedanceRatio = 1.0f;
    float delayTime = 0.0f;     // seconds
    float cutoff = 1000.0f;     // Hz
    float loopGain = 0.99f;
    float k1 = 0.0f;            // all-pass coefficient
    std::int32_t t = 0;         // all-pass delay in samples

    void init(float sampleRate);
    void setDelayTime(float seconds);
    void setJunctionRatio(float ratio);
    void setImpedanceRatio(float r);
    void setLowpassFrequency(float hz);
    void clear();
    // One sample of input h through the line; returns the line's output.
    float tick(float h);
};

class GuitarSpringReverbModule : public StandardModule {
public:
    static constexpr const char* typeId = "guitar_spring_reverb";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;
    static constexpr std::int32_t kLines = 3;
    enum Id : std::int32_t { kMixId = 1, kOnOffId = kOnOffParameterId };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;

    EnumParameter onOff;
    ConstantPowerMixParameter mix;
    // Input high-pass: b0, b1, a0, a1 glide over 30 samples.
    ParameterSmoothValue b0, b1, a0, a1;
    float highPassRate = 44100.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    SpringLine lines[kLines];
};
