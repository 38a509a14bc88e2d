#pragma once
// pellavin::Resonator, "pellavin_resonator" (7 in / 1 out): the drum engine's resonator. Two
// resonators, A and B, each a modal bank or a wave-guide tube (drum_resonator_modes.h,
// drum_resonator_filters.h), ring from an excitation signal; they run alone, side by side or with A
// coupled into B.
//
// Ports:
//   In 1  trigger: a strike where it rises above 0.1 (it must have been at 0.1 or below first)
//   In 2  excitation audio (through an 80 Hz high-pass)
//   In 3  pitch of A in octaves above 261.6255653 Hz, taken at each coefficient computation of A
//   In 4  audio-rate pitch offset of A's modes, octaves
//   In 5  velocity (−0.984375 .. 0.984375 maps onto 0 .. 1 for the decay's velocity term)
//   In 6  pitch of B, as In 3
//   In 7  damper: above 0 the decay glides toward decay0_damped·decay
//   Out 1 audio
//
// Parameters (ParameterId): balance, coupled and on_a/on_b choose the routing (on_a off and on_b on
// at first: B alone); per resonator (names ending _a or _b) type 0..8, quality 0..1024 (0..4 choose
// mode sets), frequency (octaves), imp_freq (mode level tilt), decay (seconds), decay0_damped
// (damper factor), decay0_velocity_mod, tone (decay tilt over the modes), radius (tube loss),
// exci_x, exci_error, exci_mod_v (strike position, its random error, its velocity modulation),
// ratio (stored, no effect), manual_f1..4 (the manual set's ratios), low_cut_mode and
// low_cut_slope. Changes reach the module at its next block and glide over 400 control ticks
// (one tick every 6 frames); mode sets, weights and coefficients are rebuilt only when something
// they depend on changed.
//
// The whole state, delay lines and mode tables included, lives inside the object. process runs on
// the audio thread without allocation or locks; notify only marks the parameters for re-reading;
// initParameters runs on the control thread.

#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "modules/drums/drum_resonator_filters.h"
#include "modules/drums/drum_resonator_modes.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"

#include <cstdint>
#include <iosfwd>

namespace pellavin {

class Resonator : public StandardModule {
public:
    static constexpr const char* typeId = "pellavin_resonator";
    static constexpr std::int32_t numInputs = 7;
    static constexpr std::int32_t numOutputs = 1;

    // Parameter ids; B's are A's plus kResonatorBOffset.
    enum ParameterId : std::int32_t {
        kBalance = 0,
        kCoupled = 1,
        kOnA = 2,
        kTypeA = 3,
        kQualityA = 4,
        kFrequencyA = 5,
        kImpFreqA = 6,
        kDecayA = 7,
        kDecay0DampedA = 8,
        kDecay0VelocityModA = 9,
        kToneA = 10,
        kRadiusA = 11,
        kExciXA = 14,
        kExciErrorA = 16,
        kExciModVA = 17,
        kRatioA = 20,
        kManualF1A = 21,
        kManualF2A = 22,
        kManualF3A = 23,
        kManualF4A = 24,
        kLowCutModeA = 25,
        kLowCutSlopeA = 26,
        kOnB = 27,
        kTypeB = 28,
        kQualityB = 29,
        kFrequencyB = 30,
        kImpFreqB = 31,
        kDecayB = 32,
        kDecay0DampedB = 33,
        kDecay0VelocityModB = 34,
        kToneB = 35,
        kRadiusB = 36,
        kExciXB = 39,
        kExciErrorB = 41,
        kExciModVB = 42,
        kRatioB = 45,
        kManualF1B = 46,
        kManualF2B = 47,
        kManualF3B = 48,
        kManualF4B = 49,
        kLowCutModeB = 50,
        kLowCutSlopeB = 51,
    };
    static constexpr std::int32_t kResonatorBOffset = kTypeB - kTypeA;
    // Routing states.
    enum Routing : std::int32_t { kSilent = 0, kAOnly = 1, kBOnly = 2, kParallel = 3, kACoupledIntoB = 4 };
    // Parameter ramps take this many control ticks; a control tick falls on every sixth frame.
    static constexpr std::int32_t kRampTicks = 400;
    static constexpr std::int32_t kFramesPerTick = 6;

    using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
    using LinearParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
    using ExponentialParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;

    // The parameters of one resonator.
    struct ResonatorParameters {
        IntParameter type;
        IntParameter quality;
        ModulatableParameter<LinearParameter> frequency;
        ModulatableParameter<LinearParameter> impFreq;
        ModulatableParameter<ExponentialParameter> decay;
        ModulatableParameter<ExponentialParameter> decay0Damped;
        ModulatableParameter<LinearParameter> decay0VelocityMod;
        ModulatableParameter<LinearParameter> tone;
        ModulatableParameter<LinearParameter> radius;
        ModulatableParameter<ExponentialParameter> exciX;
        ExponentialParameter exciError;
        LinearParameter exciModV;
        ExponentialParameter ratio;
        ExponentialParameter manual[4];
        ModulatableParameter<LinearParameter> lowCutMode;
        LinearParameter lowCutSlope;
    };

    // A parameter followed at the control rate: the ramp's current value, target and step, and the
    // control value the computations read.
    struct ControlRamp {
        float current = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        std::int32_t remaining = 0;
        std::int32_t stepCount = 0;
        double value = 0.0;
    };
    // The ramped controls of one resonator, in the order the control tick steps them.
    enum Control : int {
        kFrequency, kImpFreq, kDecay, kDecay0Damped, kDecay0VelocityMod, kTone, kRadius,
        kManual1, kManual2, kManual3, kManual4, kControlCount
    };
    // The decay time in seconds the coefficients use, gliding while the damper acts.
    struct DampingRamp {
        float current = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        std::int32_t remaining = 0;
    };
    // What happened to one resonator in this frame, and what it still needs.
    struct ResonatorState {
        ControlRamp controls[kControlCount];
        DampingRamp damping;
        DrumStrike perBlock;   // the strike values of the present parameters
        DrumStrike captured;   // the values taken at the latest strike
        std::int32_t pendingType = 0;
        std::int32_t pendingQuality = 0;
        bool pendingOn = false;
        bool on = false;
        bool weightsDue = false;
        bool coefficientsDue = false;
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;

    DirectParameter balance;
    DirectParameter coupled;
    DirectParameter onA;
    ResonatorParameters a;
    DirectParameter onB;
    ResonatorParameters b;

    float rate = 44100.0f;        // the sample rate in single precision
    double rateDouble = 44100.0;
    std::int32_t dampingFrames = 0;  // frames the damper takes to reach its decay

    DrumResonatorPair pair;
    ResonatorState resonators[2];
    ControlRamp balanceControl;
    bool pendingCoupled = false;
    bool coupledOn = false;
    std::int32_t routing = kSilent;
    std::int32_t triggerState = 0;   // 0 struck, 1 held high, 2 just went low, 3 low
    std::int32_t countdown = 0;      // frames until the next control tick
    std::int32_t holdOff = 0;        // frames before the damping ramps step again after the damper
    bool dirty = true;
    bool snap = true;

private:
    void initResonatorParameters(ResonatorParameters& p, std::int32_t offset, const char* suffix, float decayLowest,
                                 float decayHighest);
    void registerResonatorParameters(ResonatorParameters& p);
    void readParameters();
    void runFrame(const float* const* in, std::uint32_t i, float* out);
};

} // namespace pellavin
