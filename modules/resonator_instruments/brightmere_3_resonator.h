#pragma once
// orv::brightmere_3::Resonator, "brightmere_3_resonator" (8 in / 1 out): two resonators, A and B,
// struck by one excitation signal. Each is a modal resonator (up to 71 damped two-pole modes whose
// ratios and shapes come from one of seven bodies: string, beam, marimba bar, circular membrane,
// rectangular membrane, rectangular plate, or four manual ratios) or a tube (a wave-guide loop,
// closed or open). They sound alone, side by side, or coupled through one junction.
//
//   in 1  gate (held above 0.1)        in 2  excitation, high-passed at 80 Hz
//   in 3  pitch of A, octaves re 261.6255653 Hz
//   in 4  frequency modulation of A's modes, octaves, per sample
//   in 5  velocity                     in 6  pitch of B, octaves re 261.6255653 Hz
//   in 7, 8  not read
//   out 1 the resonators' sum (mono)
// A pitch or velocity sample that is not a finite number reads as 0.
//
// Body types 0 string, 1 beam, 2 marimba bar, 3 circular membrane, 4 rectangular membrane,
// 5 rectangular plate, 6 closed tube, 7 open tube, 8 manual. The quality picks the mode count
// (4, 17, 31, 71; 31 from 4 on; the manual type quality + 1 up to 4 modes, 1 from quality 4 on).
//
// Control work runs every 6 samples: parameter values glide over 400 such steps; a note-on latches
// the strike position (with velocity, key and random spread) and rebuilds the excitation weights
// and coefficients; a release ramps the decay toward decay × decay0_damped. A block whose output
// exceeds ±1000 or is not finite is replaced by silence and the module resets itself.
//
// A tube's delay is held to what its 2048-sample lines can carry (a fundamental below about
// 5.4 Hz at 44100 Hz sounds at that lowest pitch). A sample rate the family cannot use
// (usable_sample_rate.h) is reported and replaced by 44100 Hz.
//
// Everything lives inside the object (fixed tables); process allocates nothing and takes no lock.
// initParameters runs on the control thread.

#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"

#include <array>
#include <cstdint>
#include <iosfwd>

namespace orv::brightmere_3 {

class Resonator : public StandardModule {
public:
    static constexpr const char* typeId = "brightmere_3_resonator";
    static constexpr std::int32_t numInputs = 8;
    static constexpr std::int32_t numOutputs = 1;

    // Parameter ids: the shared three, then resonator A's from kSideA and B's from kSideB, each
    // side's id being its base plus a SideParameter.
    enum ParameterId : std::int32_t {
        kBalance = 0,
        kBalanceKey = 1,
        kCoupled = 2,
        kSideA = 3,
        kSideB = 31,
    };
    enum SideParameter : std::int32_t {
        kOn = 0,
        kType,
        kQuality,
        kFrequency,
        kFrequencyMod,
        kImpFreq,
        kDecay,
        kDecay0Mod,
        kDecay0VelocityMod,
        kDecay0Damped,
        kTone,
        kRadius,
        kListXL,
        kListYL,
        kExciX,
        kExciY,
        kExciError,
        kExciModV,
        kExciModK,
        kListXR,
        kListYR,
        kRatio,
        kManualF1,
        kManualF2,
        kManualF3,
        kManualF4,
        kLowCutMode,
        kLowCutSlope,
        kSideParameterCount,
    };
    enum BodyType : std::int32_t {
        kString = 0,
        kBeam,
        kMarimbaBar,
        kCircularMembrane,
        kRectangularMembrane,
        kRectangularPlate,
        kClosedTube,
        kOpenTube,
        kManual,
    };
    enum Routing : std::int32_t { kSilent = 0, kAAlone, kBAlone, kSideBySide, kCoupledPair };

    static constexpr int kMaxModes = 81;
    static constexpr int kMaxCandidates = 162;
    static constexpr int kLineLength = 2048;
    static constexpr int kSmoothingSteps = 400;
    static constexpr double kReferenceHz = 261.6255653005986;

    using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
    using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
    using Integer = Parameter_T<LinearDriver, ParameterIntValue>;
    using ModLinear = ModulatableParameter<Linear>;
    using ModExponential = ModulatableParameter<Exponential>;

    // An effective value gliding over 400 control steps; `seen` is the value of the previous
    // control step, so that a step can tell whether it moved.
    struct Smoothed {
        float current = 0.0f;
        float target = 0.0f;
        float increment = 0.0f;
        std::int32_t remaining = 0;
        std::int32_t length = kSmoothingSteps;
        double seen = 0.0;

        void set(float value, bool snap);
        // One control step; true when the value differs from the previous step's.
        bool step();
    };

    // One resonator: its parameters, their effective values and everything it computes.
    struct Side {
        DirectParameter on;
        Integer type;
        Integer quality;
        ModLinear frequency;
        ModLinear frequencyMod;
        ModLinear impFreq;
        ModExponential decay;
        ModLinear decay0Mod;
        ModLinear decay0VelocityMod;
        ModExponential decay0Damped;
        ModLinear tone;
        ModLinear radius;
        Linear listXL;
        Linear listYL;
        ModExponential exciX;
        Linear exciY;
        ModExponential exciError;
        ModLinear exciModV;
        ModLinear exciModK;
        Linear listXR;
        Linear listYR;
        Exponential ratio;
        std::array<Exponential, 4> manual;
        ModLinear lowCutMode;
        Linear lowCutSlope;

        Smoothed sFrequency, sFrequencyMod, sImpFreq, sDecay, sDecay0Mod, sDecay0VelocityMod, sDecay0Damped, sTone,
            sRadius;
        std::array<Smoothed, 4> sManual;

        // Excitation values: effective now, and as latched at the last note-on.
        double exciXNow = 0.29, exciErrorNow = 0.01, exciModVNow = 0.0, exciModKNow = 0.0, lowCutModeNow = 0.0,
               lowCutSlopeNow = 0.0;
        double exciXLatched = 0.29, exciErrorLatched = 0.01, exciModVLatched = 0.0, exciModKLatched = 0.0,
               lowCutModeLatched = 0.0, lowCutSlopeLatched = 0.0;

        bool isOn = false;
        std::int32_t latchedType = 0;
        std::int32_t latchedQuality = 0;
        std::int32_t builtType = 0;
        std::int32_t builtQuality = 0;

        // The mode set.
        std::int32_t modes = 4;   // N
        std::int32_t active = 0;  // modes below 0.95π at the last build
        std::int32_t points = 6;  // P
        bool twoDimensional = false;
        double gain = 1.0;        // g_A or g_B
        double directSum = 0.0;   // D
        double weightedDirectSum = 0.0;  // E (A)
        std::array<double, kMaxCandidates> ratios{};
        std::array<double, kMaxCandidates * kMaxCandidates> shapes{};

        std::array<double, kMaxModes> weight{}, weightRatio{}, a1{}, a1Slope{}, a1Limit{}, a2{}, c{}, cSlope{},
            outLimit{}, olderOut{}, direct{}, s1{}, s2{};

        // The tube.
        std::array<double, kLineLength> forward{};
        std::array<double, kLineLength> backward{};
        std::int32_t writeForward = 0, readForward = 0, writeBackward = 0, readBackward = 0;
        std::array<double, 6> taps{};
        std::array<double, 5> history{};
        double reflection = 0.0;
        double lossPole = 0.0;
        double lossState = 0.0;

        float decayCurrent = 1.0f;
        float decayTarget = 1.0f;
        float decayIncrement = 0.0f;
        bool decayRamping = false;
        double previousStep = 2.855993400920521;

        bool isTube() const { return latchedType == kClosedTube || latchedType == kOpenTube; }
    };

    // Creates the 59 parameters (49 registered), the first mode sets and the input high-pass;
    // reads nothing of its own. Control thread.
    void initParameters(std::istream& input) override;
    // Audio thread; no allocation, no lock.
    void process(std::uint32_t frames) override;
    // Any change: the next block recomputes the effective values. Thread of the change.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // States, lines and the high-pass cleared; the next block takes new values without glides.
    // Audio or control thread; real-time safe.
    void reset() override;
    // Runs instead of process while the time saver lets the module sleep: the next block starts
    // afresh, as after reset, but the states stay. Audio thread.
    void processAsleep(std::uint32_t frames) override;

    // Builds side's mode set for its latched type and quality: ratios, shapes, points, mode count.
    // Audio thread (control thread from initParameters); real-time safe.
    static void buildModeSet(Side& side);
    // The excitation weights at the latched strike position for pitch input q and velocity v.
    // Audio thread.
    void buildWeights(Side& side, bool sideB, double q, double v);
    // Coefficients for pitch input q and velocity v; after a mode-set rebuild the states start
    // from 0, after a moved fundamental they are rescaled or cleared. Audio thread.
    void buildCoefficients(Side& side, bool sideB, double q, double v, bool modeSetRebuilt);

    DirectParameter coupled;
    ModulatableParameter<DirectParameter> balance;
    DirectParameter balanceKey;
    Side a;
    Side b;
    Smoothed sBalance;
    Smoothed sBalanceKey;

    bool parametersChanged = true;
    bool snap = true;
    std::int32_t countdown = 0;
    std::int32_t gateState = 3;
    std::int32_t routing = kSilent;
    std::int32_t decayCountdown = 0;
    std::int32_t decayStepsLeft = 0;
    bool coupledOn = false;

    // The 80 Hz input high-pass (direct form II).
    double highPassB0 = 0.0, highPassA1 = 0.0, highPassA2 = 0.0, highPassC1 = 0.0, highPassC2 = 0.0;
    double highPassW1 = 0.0, highPassW2 = 0.0;

private:
    void computeEffectiveValues();
    void initSide(Side& side, std::int32_t base, char suffix, bool sideB);
    void registerSide(Side& side);
    std::int32_t computeRouting() const;
    void clearStates(Side& side);
};

} // namespace orv::brightmere_3
