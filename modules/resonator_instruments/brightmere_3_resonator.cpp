/*
 * Runs two resonators, A and B, each either a bank of two-pole modes whose frequency ratios and
 * sampled mode shapes come from a body type, or a tube made of a forward and a backward delay
 * line. notify only raises a flag. process then recomputes the effective values into Smoothed
 * ramps, and every kControlPeriod + 1 samples it steps them, latches type and quality, and picks a
 * routing (A, B, both side by side, or coupled). A gate state machine latches the excitation
 * settings on each strike and glides the decay on release. These changes call buildModeSet, then
 * buildWeights, then buildCoefficients, before the high-passed excitation goes through the routed
 * resonators.
 */
#include "modules/resonator_instruments/brightmere_3_resonator.h"

#include "engine/dsp/bessel.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/dsp/tube_loop_tuning.h"
#include "engine/module.h"
#include "engine/parameter_table.h"
#include "modules/resonator_instruments/usable_sample_rate.h"
#include "parameters/direct_setup.h"
#include "platform/random.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace orv::brightmere_3 {

namespace {

// Type indices read from the parameter store are clamped to 0 .. kTypeCount - 1.
constexpr std::int32_t kTypeCount = 9;
constexpr std::int32_t kHighestQuality = 1024;

// The gate is held above this level.
constexpr float kGateLevel = 0.1f;
// Control work every kControlPeriod + 1 samples; decay ramp steps every kDecayPeriod + 1.
constexpr std::int32_t kControlPeriod = 5;
constexpr std::int32_t kDecayPeriod = 10;
constexpr float kReleaseDamping = 0.9f;  // decay0_damped from here on leaves the release alone

// Modes above 0.95π are dropped (the manual type holds its last one there).
constexpr double kHighestStep = 2.9845131039619446;
constexpr double kHighestStepCos = -0.9876883535872734;
constexpr double kHighestStepSlope = 0.6470963258854364;  // 2·sin ω·0.693·ω at 0.95π
constexpr double kSlopeFactor = 0.693;
constexpr double kQuarterTurn = 1.5707963267948966;
constexpr double kReferenceStep = 1643.8419536233432;  // 2π · 261.6255653 Hz

// alpha is this divided by decay time times rate, so a mode's per-sample factor of about 1 - alpha
// falls by about e^-6.9, near 60 dB, over its decay time.
constexpr double kSixtyDecibels = 6.9;
constexpr double kShortestDecay = 0.01;
constexpr double kLongestDecay = 250.0;
constexpr double kStateFeed = 0.999999;
constexpr double kTubeFeedB = 0.9999989867210388;
constexpr double kA1Reach = 1.999998;
constexpr double kTubeDirect = 0.00025;
constexpr double kOutputScale = 3000.0;
constexpr double kCoupledOutputScale = 6000000.0;
constexpr float kLoudestBlock = 1000.0f;

constexpr double kWeightFloor = 0.0001;
constexpr double kHighPassHz = 80.0;
constexpr double kHighPassQ = 0.9;

// Line indices wrap with this mask, which spans every slot only while kLineLength is a power of
// two.
constexpr std::int32_t kLineMask = Resonator::kLineLength - 1;
// The longest delay the lines carry with the interpolator's history behind the read position.
constexpr double kLongestTubeDelay = Resonator::kLineLength - 8;

// Ratios of the first five bar modes; from the sixth on, buildModeSet computes ((k +
// 1.5)·kMarimbaStep)²·kMarimbaScale.
constexpr double kMarimbaRatios[5] = {1.0, 3.960352435312364, 10.669269518032975, 19.170697585024737,
                                      27.004831738397787};
constexpr double kMarimbaStep = 4.442883061877372;
constexpr double kMarimbaScale = 0.04469693244952598;
constexpr double kPlateSide = 1.3;
// Mode (1, 1) sums to 1 + 1.3² = 2.69, so dividing by this gives the lowest rectangular mode a
// ratio of exactly 1 for both the plate and the membrane.
constexpr double kPlateNorm = 2.69;  // 1 + 1.3²

// 2^x by the cubic the resonator uses for its gains.
double cubicExp2(double x)
{
    // Splits x into its floor and fraction, approximates e^(fraction·ln 2) with a cubic, and
    // scales by 2^floor. For example, x = 1.5 gives c ≈ 0.3466 and a polynomial of ≈ 1.4150, so
    // the result is ≈ 2.830 against an exact 2.828.
    const double whole = std::floor(x);
    const double c = (x - whole) * 0.6931472;
    // A floor of 1024 or more gives infinity, and a NaN x gives NaN, because NaN fails both
    // comparisons and whole == whole.
    if (!(whole < 1024.0))
        return whole == whole ? HUGE_VAL : std::nan("");
    if (whole < -1074.0)
        return 0.0;
    return std::ldexp(1.0 + c + c * c * (0.5 + 0.200064 * c), static_cast<int>(whole));
}

// A NaN x fails x > low and so returns low.
double limitDouble(double x, double low, double high)
{
    if (!(x > low))
        return low;
    return x > high ? high : x;
}

// Tubes have no modes. The manual type has quality + 1 modes for qualities 0 to 3 and one mode
// above that. Every other type reads the table at the quality clamped to 0 .. 4, so a string at
// quality 2 has 31 modes, and so does one at quality 1024.
std::int32_t modeCount(std::int32_t type, std::int32_t quality)
{
    if (type == Resonator::kClosedTube || type == Resonator::kOpenTube)
        return 0;
    if (type == Resonator::kManual)
        return quality <= 3 ? quality + 1 : 1;
    static constexpr std::int32_t kCounts[5] = {4, 17, 31, 71, 31};
    return kCounts[std::clamp(quality, 0, 4)];
}

// Ascending bubble sort of the candidates' values, carrying their two indices along.
void sortCandidates(double* value, std::int32_t* first, std::int32_t* second, std::int32_t count)
{
    for (std::int32_t end = count - 1; end > 0; --end) {
        for (std::int32_t i = 0; i < end; ++i) {
            if (value[i] > value[i + 1]) {
                std::swap(value[i], value[i + 1]);
                std::swap(first[i], first[i + 1]);
                std::swap(second[i], second[i + 1]);
            }
        }
    }
}

// Row k - 1 holds sin(kπj/divisions) for j = 0 .. divisions. Callers pass modes + 1 divisions, so
// both ends of each row are nodes. When single is set, the sine is taken in float.
void sineShapes(Resonator::Side& side, std::int32_t modes, std::int32_t divisions, bool single)
{
    side.points = divisions + 1;
    for (std::int32_t k = 1; k <= modes; ++k) {
        double* row = &side.shapes[static_cast<std::size_t>((k - 1) * side.points)];
        for (std::int32_t j = 0; j < side.points; ++j) {
            const double angle = k * dsp::kPi * j / divisions;
            row[j] = single ? static_cast<double>(std::sin(static_cast<float>(angle))) : std::sin(angle);
        }
    }
}

} // namespace

// --- Smoothed ---

void Resonator::Smoothed::set(float value, bool snapNow)
{
    // A snap lands on the value at once and stops any ramp in progress.
    if (snapNow) {
        current = target = value;
        remaining = 0;
        return;
    }
    // Setting the same target again does not restart the ramp or change its increment.
    if (value == target)
        return;
    target = value;
    // Over length steps; for example, from 0 to 1 with a length of 4 the increments are 0.25 each.
    increment = (value - current) / static_cast<float>(length);
    remaining = length;
}

bool Resonator::Smoothed::step()
{
    // The final step copies the target instead of adding an increment, so float rounding never
    // leaves the ramp short of the target.
    if (remaining == 1) {
        current = target;
        remaining = 0;
    } else if (remaining > 1) {
        current += increment;
        --remaining;
    }
    // Reports any change since the previous call, including a snap made between calls, so a
    // snapped value is seen as moved on the next control step.
    const bool moved = static_cast<double>(current) != seen;
    seen = current;
    return moved;
}

// --- Set-up ---

void Resonator::initSide(Side& side, std::int32_t base, char suffix, bool sideB)
{
    // Parameter names get "_a" or "_b", and ids are the side's base plus the parameter's offset.
    // Side B starts switched on and has a shorter decay range.
    const std::string end = std::string("_") + suffix;
    const auto name = [&](const char* stem) { return std::string(stem) + end; };
    const auto id = [base](SideParameter p) { return base + p; };
    setUpDirect(side.on, id(kOn), name("on").c_str(), 0.0f, 1.0f, sideB ? 1.0f : 0.0f);
    // The names are temporaries of this one statement: each parameter keeps its own copy.
    parameters_init({
        {side.type, id(kType), 0.0f, 8.0f, 0.0f, name("type").c_str(), UnitPlain},
        {side.quality, id(kQuality), 0.0f, 1024.0f, 0.0f, name("quality").c_str(), UnitPlain},
        {side.frequency, id(kFrequency), -4.0f, 4.0f, 0.0f, name("frequency").c_str(), UnitPlain},
        {side.frequencyMod, id(kFrequencyMod), -2.0f, 2.0f, 1.0f, name("frequency_mod").c_str(), UnitPlain},
        {side.impFreq, id(kImpFreq), -2.0f, 2.0f, 0.0f, name("imp_freq").c_str(), UnitPlain},
        {side.decay, id(kDecay), sideB ? 0.0005f : 0.005f, sideB ? 35.0f : 100.0f, 1.0f, name("decay").c_str(),
         UnitSeconds},
        {side.decay0Mod, id(kDecay0Mod), -2.0f, 2.0f, 0.0f, name("decay0_mod").c_str(), UnitPlain},
        {side.decay0VelocityMod, id(kDecay0VelocityMod), -8.0f, 8.0f, 0.0f, name("decay0_velocity_mod").c_str(),
         UnitPlain},
        {side.decay0Damped, id(kDecay0Damped), 0.001f, 1.0f, 1.0f, name("decay0_damped").c_str(), UnitPlain},
        {side.tone, id(kTone), -3.0f, 1.0f, -1.0f, name("tone").c_str(), UnitPlain},
        {side.radius, id(kRadius), -3.0f, 3.0f, -1.0f, name("radius").c_str(), UnitPlain},
        {side.listXL, id(kListXL), 0.01f, 0.99f, 0.5f, name("list_x_l").c_str(), UnitPlain},
        {side.listYL, id(kListYL), 0.01f, 0.99f, 0.44375f, name("list_y_l").c_str(), UnitPlain},
        {side.exciX, id(kExciX), 0.02f, 0.5f, 0.29f, name("exci_x").c_str(), UnitPlain},
        {side.exciY, id(kExciY), 0.05f, 0.95f, 0.44375f, name("exci_y").c_str(), UnitPlain},
        {side.exciError, id(kExciError), 0.01f, 0.99f, 0.01f, name("exci_error").c_str(), UnitPlain},
        {side.exciModV, id(kExciModV), -1.0f, 1.0f, 0.0f, name("exci_mod_v").c_str(), UnitPlain},
        {side.exciModK, id(kExciModK), -1.0f, 1.0f, 0.0f, name("exci_mod_k").c_str(), UnitPlain},
        {side.listXR, id(kListXR), 0.01f, 0.99f, 0.5f, name("list_x_r").c_str(), UnitPlain},
        {side.listYR, id(kListYR), 0.01f, 0.99f, 0.44375f, name("list_y_r").c_str(), UnitPlain},
        {side.ratio, id(kRatio), 1.0f, 20.0f, 1.5f, name("ratio").c_str(), UnitPlain},
        {side.manual[0], id(kManualF1), 1.0f, 100.0f, 1.0f, name("manual_f1").c_str(), UnitPlain},
        {side.manual[1], id(kManualF2), 1.0f, 100.0f, 1.0f, name("manual_f2").c_str(), UnitPlain},
        {side.manual[2], id(kManualF3), 1.0f, 100.0f, 1.0f, name("manual_f3").c_str(), UnitPlain},
        {side.manual[3], id(kManualF4), 1.0f, 100.0f, 1.0f, name("manual_f4").c_str(), UnitPlain},
        {side.lowCutMode, id(kLowCutMode), 0.0f, 1.0f, 0.0f, name("low_cut_mode").c_str(), UnitPlain},
        {side.lowCutSlope, id(kLowCutSlope), 0.0f, 1.0f, 0.0f, name("low_cut_slope").c_str(), UnitPlain},
    });

    // Latching the string type at quality 0 lets buildModeSet fill the ratios and shapes before
    // the first audio call.
    side.latchedType = side.builtType = kString;
    side.latchedQuality = side.builtQuality = 0;
    buildModeSet(side);
    // Weights start at 1, so the first buildWeights divides by a nonzero previous weight.
    side.weight.fill(1.0);
    side.weightRatio.fill(1.0);
    side.exciXLatched = side.exciErrorLatched = side.exciModVLatched = side.exciModKLatched = 0.0;
    side.lowCutModeLatched = side.lowCutSlopeLatched = 0.0;
    side.previousStep = 2.855993400920521;
    side.gain = 1.0;
}

void Resonator::registerSide(Side& side)
{
    Parameter* const registered[] = {&side.on,        &side.type,         &side.quality,     &side.frequency,
                                     &side.frequencyMod, &side.impFreq,   &side.decay,       &side.decay0Mod,
                                     &side.decay0VelocityMod, &side.decay0Damped, &side.tone, &side.radius,
                                     &side.exciX,     &side.exciError,    &side.exciModV,    &side.exciModK,
                                     &side.ratio,     &side.manual[0],    &side.manual[1],   &side.manual[2],
                                     &side.manual[3], &side.lowCutMode,   &side.lowCutSlope};
    for (Parameter* parameter : registered)
        addParameter(parameter, 0);
}

void Resonator::initParameters(std::istream&)
{
    use_usable_sample_rate(*this, typeId);
    setIdleCallbackEnabled(true);
    // The membrane's table of zeros is built here, not first on the audio thread.
    (void)besselJZero(0, 1);

    setUpDirect(balance, kBalance, "balance", -1.0f, 1.0f, 0.0f);
    setUpDirect(balanceKey, kBalanceKey, "balance_key", -3.0f, 3.0f, 0.0f);
    setUpDirect(coupled, kCoupled, "coupled", 0.0f, 1.0f, 0.0f);
    initSide(a, kSideA, 'a', false);
    initSide(b, kSideB, 'b', true);
    // State 3 means released and settled, so the first gate sample above kGateLevel counts as a
    // strike and latches the excitation settings.
    gateState = 3;
    // Stays silent until the first control step computes the routing.
    routing = kSilent;

    addParameter(&balance, 0);
    addParameter(&balanceKey, 0);
    addParameter(&coupled, 0);
    registerSide(a);
    registerSide(b);

    // A biquad high-pass at 80 Hz with Q 0.9. Its coefficients are folded so that process keeps
    // only the two states w1 and w2.
    const double rate = static_cast<double>(sampleRate);
    const double w = static_cast<double>(dsp::kTwoPiF) * kHighPassHz / rate;
    const double alpha = std::sin(w) / (2.0 * kHighPassQ);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + std::cos(w)) / 2.0 / a0;
    const double b1 = -(1.0 + std::cos(w)) / a0;
    highPassB0 = b0;
    highPassA1 = -2.0 * std::cos(w) / a0;
    highPassA2 = (1.0 - alpha) / a0;
    // Since w = in - a1·w1 - a2·w2, the output b0·w + b1·w1 + b2·w2 becomes b0·in + (b1 -
    // a1·b0)·w1 + (b2 - a2·b0)·w2. For a high-pass, b2 equals b0.
    highPassC1 = b1 - highPassA1 * b0;
    highPassC2 = b0 - highPassA2 * b0;
    reset();
}

// The values are only recomputed at the start of the next process call.
void Resonator::notify(std::int32_t, std::int32_t)
{
    parametersChanged = true;
}

// Clears only the signal state. Coefficients, weights and the line pointers stay as they are.
void Resonator::clearStates(Side& side)
{
    for (std::int32_t k = 0; k < kMaxModes; ++k)
        side.s1[static_cast<std::size_t>(k)] = side.s2[static_cast<std::size_t>(k)] = 0.0;
    side.forward.fill(0.0);
    side.backward.fill(0.0);
    side.history.fill(0.0);
    side.lossState = 0.0;
}

void Resonator::reset()
{
    StandardModule::reset();
    for (Side* side : {&a, &b}) {
        clearStates(*side);
        // Drops any release damping: the decay is back at the smoothed undamped value.
        side->decayCurrent = side->decayTarget = side->sDecay.current;
        side->decayRamping = false;
    }
    highPassW1 = highPassW2 = 0.0;
    decayStepsLeft = 0;
    parametersChanged = true;
    // The next process call lands every Smoothed ramp on its value and runs a control step on its
    // first sample.
    snap = true;
}

// After sleeping, the next process call snaps the ramps instead of gliding from stale values.
void Resonator::processAsleep(std::uint32_t)
{
    parametersChanged = true;
    snap = true;
}

// --- Effective values ---

void Resonator::computeEffectiveValues()
{
    // plus adds the modulation offset to the value, while octaves multiplies by 2^offset. For
    // example, a decay of 1 s with an offset of 1 gives 2 s. Both clamp to the parameter's range.
    const auto plus = [](auto& p) {
        return limit_or_low(p.value() + modulator_offset(p), p.lowest, p.highest);
    };
    const auto octaves = [](auto& p) {
        return limit_or_low(p.value() * std::exp2(modulator_offset(p)), p.lowest, p.highest);
    };
    sBalance.set(limit_or_low(balance.value + modulator_offset(balance), -1.0f, 1.0f), snap);
    sBalanceKey.set(limit_or_low(balanceKey.value, -3.0f, 3.0f), snap);
    for (Side* side : {&a, &b}) {
        Side& s = *side;
        s.sFrequency.set(plus(s.frequency), snap);
        s.sFrequencyMod.set(plus(s.frequencyMod), snap);
        s.sImpFreq.set(plus(s.impFreq), snap);
        s.sDecay.set(octaves(s.decay), snap);
        s.sDecay0Mod.set(plus(s.decay0Mod), snap);
        s.sDecay0VelocityMod.set(limit_or_low(s.decay0VelocityMod.value() * std::exp2(modulator_offset(
                                                                                 s.decay0VelocityMod)),
                                              s.decay0VelocityMod.lowest, s.decay0VelocityMod.highest),
                                 snap);
        s.sDecay0Damped.set(octaves(s.decay0Damped), snap);
        s.sTone.set(plus(s.tone), snap);
        s.sRadius.set(plus(s.radius), snap);
        for (int m = 0; m < 4; ++m) {
            Exponential& manual = s.manual[static_cast<std::size_t>(m)];
            s.sManual[static_cast<std::size_t>(m)].set(limit_or_low(manual.value(), manual.lowest, manual.highest),
                                                       snap);
        }
        // The excitation and low-cut settings are not ramped. They wait here until the gate
        // latches them at the next strike.
        s.exciXNow = plus(s.exciX);
        s.exciErrorNow = plus(s.exciError);
        s.exciModVNow = plus(s.exciModV);
        s.exciModKNow = plus(s.exciModK);
        s.lowCutModeNow = plus(s.lowCutMode);
        s.lowCutSlopeNow = limit_or_low(s.lowCutSlope.value(), 0.0f, 1.0f);
    }
}

std::int32_t Resonator::computeRouting() const
{
    if (b.isOn)
        return a.isOn ? (coupledOn ? kCoupledPair : kSideBySide) : kBAlone;
    return a.isOn ? kAAlone : kSilent;
}

// --- Mode sets ---

void Resonator::buildModeSet(Side& side)
{
    // Builds the mode set from the latched type and quality. ratios holds each mode's frequency
    // relative to mode 1, and shapes holds each mode's sampled shape, which buildWeights reads at
    // the strike position.
    const std::int32_t type = side.latchedType;
    const std::int32_t n = modeCount(type, side.latchedQuality);
    side.modes = n;
    side.twoDimensional = type == kRectangularMembrane || type == kRectangularPlate;
    side.builtType = type;
    side.builtQuality = side.latchedQuality;
    switch (type) {
    case kString:
        for (std::int32_t k = 0; k < n; ++k)
            side.ratios[static_cast<std::size_t>(k)] = k + 1;
        sineShapes(side, n, n + 1, false);
        break;
    case kBeam: {
        // A beam mode's ratio is (βk/β1)². For example, mode 2 is 7.853²/4.73² ≈ 2.757; from mode
        // 4 on, βk is (k + 1.5)π.
        static constexpr float kFirst[3] = {4.73f, 7.853f, 10.996f};
        for (std::int32_t k = 0; k < n; ++k) {
            const float r = k < 3 ? kFirst[k] : (static_cast<float>(k) + 1.5f) * dsp::kPiF;
            side.ratios[static_cast<std::size_t>(k)] = static_cast<double>(r * r / (4.73f * 4.73f));
        }
        sineShapes(side, n, n + 1, true);
        break;
    }
    case kMarimbaBar:
        for (std::int32_t k = 0; k < n; ++k) {
            const double x = (k + 1.5) * kMarimbaStep;
            side.ratios[static_cast<std::size_t>(k)] = k < 5 ? kMarimbaRatios[k] : x * x * kMarimbaScale;
        }
        sineShapes(side, n, n + 1, false);
        break;
    case kCircularMembrane: {
        // Collects the zeros of J_m for orders 0 .. orders and zero numbers 1 .. orders + 1, sorts
        // them, and keeps the n smallest. For n = 17, orders is 6, which gives 49 candidates.
        const std::int32_t orders = static_cast<std::int32_t>(std::sqrt(static_cast<double>(n))) + 2;
        double value[kMaxCandidates * 2];
        std::int32_t order[kMaxCandidates * 2];
        std::int32_t zero[kMaxCandidates * 2];
        std::int32_t count = 0;
        for (std::int32_t m = 0; m <= orders; ++m)
            for (std::int32_t z = 1; z <= orders + 1; ++z) {
                value[count] = besselJZero(m, z);
                order[count] = m;
                zero[count] = z;
                ++count;
            }
        sortCandidates(value, order, zero, count);
        const double first = besselJZero(0, 1);
        // Each shape is J_m sampled across a diameter. At i = 0, x is -value[k]; at i = n + 20, it
        // is +value[k].
        side.points = n + 21;
        for (std::int32_t k = 0; k < n; ++k) {
            side.ratios[static_cast<std::size_t>(k)] = value[k] / first;
            double* row = &side.shapes[static_cast<std::size_t>(k * side.points)];
            for (std::int32_t i = 0; i < side.points; ++i) {
                const double x = value[k] * (2.0 * i / (n + 20) - 1.0);
                row[i] = static_cast<double>(besselJInteger(order[k], static_cast<float>(x)));
            }
        }
        break;
    }
    case kRectangularMembrane:
    case kRectangularPlate: {
        // For n = 31, m runs up to 7 and j up to 5, giving 35 candidates. The plate uses (m² +
        // (1.3j)²)/2.69, and the membrane uses its square root.
        const std::int32_t mCount = static_cast<std::int32_t>(std::sqrt(kPlateSide * n)) + 1;
        const std::int32_t nCount = static_cast<std::int32_t>(std::sqrt(n / kPlateSide)) + 1;
        double value[kMaxCandidates * 2];
        std::int32_t first[kMaxCandidates * 2];
        std::int32_t second[kMaxCandidates * 2];
        std::int32_t count = 0;
        for (std::int32_t m = 1; m <= mCount; ++m)
            for (std::int32_t j = 1; j <= nCount; ++j) {
                const double sum = m * m + (kPlateSide * j) * (kPlateSide * j);
                value[count] = type == kRectangularPlate ? sum / kPlateNorm : std::sqrt(sum) / std::sqrt(kPlateNorm);
                first[count] = m;
                second[count] = j;
                ++count;
            }
        sortCandidates(value, first, second, count);
        // The grid is p × p with p = q + 7, and the sines are divided by q + 6, so rows and
        // columns 0 and q + 6 are edges. For n = 31, q = 5 and p = 12.
        const std::int32_t q = static_cast<std::int32_t>(std::sqrt(static_cast<double>(n)));
        const std::int32_t p = q + 7;
        side.points = p;
        for (std::int32_t k = 0; k < n; ++k) {
            side.ratios[static_cast<std::size_t>(k)] = value[k];
            double* grid = &side.shapes[static_cast<std::size_t>(k * p * p)];
            for (std::int32_t i = 0; i < p; ++i)
                for (std::int32_t j = 0; j < p; ++j)
                    grid[i * p + j] = std::sin(first[k] * dsp::kPi * j / (q + 6)) *
                                      std::sin(second[k] * dsp::kPi * i / (q + 6));
        }
        break;
    }
    // The manual type always fills four ratios and shapes, whatever the mode count.
    case kManual:
        for (std::int32_t k = 0; k < 4; ++k)
            side.ratios[static_cast<std::size_t>(k)] = side.sManual[static_cast<std::size_t>(k)].current;
        sineShapes(side, 4, 5, false);
        break;
    default:
        side.points = 6;
        break;
    }
}

// --- Excitation weights ---

void Resonator::buildWeights(Side& side, bool sideB, double q, double v)
{
    // A negative exci_mod_v moves the strike toward 0 as velocity rises; a positive one moves it
    // toward 0.5. For example, exci_x 0.29 with modV 0.5 at v = 1 gives 0.395. Next, pitch scales
    // the position through exci_mod_k.
    double p = side.exciModVLatched < 0.0
                   ? (side.exciModVLatched * v + 1.0) * side.exciXLatched
                   : (0.5 - side.exciXLatched) * side.exciModVLatched * v + side.exciXLatched;
    p = p * (q * 0.25 * side.exciModKLatched + 1.0);
    if (side.exciErrorLatched > 0.02) {
        // A Box–Muller normal deviate, scaled by exci_error times p, jitters the position on each
        // draw.
        const double u1 = 1.0 - platform::random15() / 32768.0;
        const double u2 = 1.0 - platform::random15() / 32768.0;
        p = p + std::cos(dsp::kTwoPi * u2) * std::sqrt(-2.0 * std::log(u1)) * side.exciErrorLatched * p;
    }
    // Because p is at most 0.99, the index is below points - 1, so i + 1 and xi + 1 stay inside
    // the row or grid.
    p = limitDouble(p, 0.01, 0.99);
    const std::int32_t points = side.points;
    // Modes whose ratio is below the cutoff (1 to 21) are scaled by (r/cutoff)^(4·slope). For
    // example, with low_cut_mode 0.5 the cutoff is 11, and a slope of 1 scales ratio 2 by ≈
    // 0.0011.
    const double cutoff = 20.0 * side.lowCutModeLatched + 1.0;
    for (std::int32_t k = 0; k < side.modes && k < kMaxModes; ++k) {
        double w = 0.0;
        if (side.twoDimensional) {
            const double* grid = &side.shapes[static_cast<std::size_t>(k * points * points)];
            const double x = p * (points - 1);
            const double y = 0.9 * p * (points - 1);
            const auto xi = static_cast<std::int32_t>(x);
            const auto yi = static_cast<std::int32_t>(y);
            const double fx = x - xi;
            const double fy = y - yi;
            const double top = grid[yi * points + xi] * (1.0 - fx) + grid[yi * points + xi + 1] * fx;
            const double bottom = grid[(yi + 1) * points + xi] * (1.0 - fx) + grid[(yi + 1) * points + xi + 1] * fx;
            w = std::fabs(top * (1.0 - fy) + bottom * fy) * 0.5;
        } else {
            const double* row = &side.shapes[static_cast<std::size_t>(k * points)];
            const double s = p * (points - 1);
            const auto i = static_cast<std::int32_t>(s);
            const double f = s - i;
            w = std::fabs(row[i] * (1.0 - f) + row[i + 1] * f) * 0.5;
        }
        const double r = side.ratios[static_cast<std::size_t>(k)];
        if (r < cutoff)
            w *= std::pow(r / cutoff, 4.0 * side.lowCutSlopeLatched);
        // The weight never becomes 0. An exact zero is stored as -kWeightFloor and a tiny value as
        // kWeightFloor, so later divisions by the weight stay finite.
        if (w == 0.0)
            w = -kWeightFloor;
        else if (w < kWeightFloor)
            w = kWeightFloor;
        const auto slot = static_cast<std::size_t>(k);
        const double previous = side.weight[slot];
        side.weightRatio[slot] = w / previous;
        side.weight[slot] = w;
        // Side B's weight is part of its coefficients (a0 includes it in buildCoefficients), so a
        // redraw rescales the stored coefficients in place and, outside the coupled pair, the
        // states as well.
        if (sideB) {
            const double factor = previous / w;
            side.c[slot] *= factor;
            side.olderOut[slot] *= factor;
            side.direct[slot] *= factor;
            side.directSum *= factor;
            if (routing != kCoupledPair) {
                side.s1[slot] *= factor;
                side.s2[slot] *= factor;
            }
        }
    }
}

// --- Coefficients ---

void Resonator::buildCoefficients(Side& side, bool sideB, double q, double v, bool modeSetRebuilt)
{
    const double rate = static_cast<double>(sampleRate);
    // The pitch input is in octaves. A pitch of 0 gives a step of 1643.84/rate, which is ≈ 0.03425
    // rad per sample at 48 kHz.
    const double keyed = q * side.sFrequencyMod.current;
    // The decay is scaled by 2^(decay0_mod·q) and by a velocity term that is 1 at v = -0.984375.
    // At v = 1 with velocity mod 1, the exponent is ≈ 1.008, which roughly doubles the decay. The
    // result is held to 0.01 .. 250 s.
    const double decayTime =
        limitDouble(cubicExp2(side.sDecay0Mod.current * q) * side.decayCurrent *
                        cubicExp2((v + 0.984375) * (32.0 / 63.0) * side.sDecay0VelocityMod.current),
                    kShortestDecay, kLongestDecay);
    const double key = static_cast<double>(static_cast<float>(cubicExp2(keyed)));
    if (sideB) {
        const double beta = sBalance.current;
        const double kappa = sBalanceKey.current;
        if (routing == kCoupledPair) {
            // In the coupled pair with balance 0, shifted is -1.5, so B's gain is 2^(q·κ - 15).
            // Otherwise, balance 0 at q = 0 gives 1 and balance 1 gives 2^-12.
            const double shifted = ((beta + 1.0) * 0.75 - 0.5) * -6.0;
            side.gain = cubicExp2(q * kappa - 12.0 + 2.0 * shifted);
        } else {
            side.gain = cubicExp2(-(12.0 * beta + q * kappa));
        }
    } else {
        side.gain = side.isTube() ? 1.0 : key;
    }
    const double pitch = keyed + side.sFrequency.current;

    if (side.isTube()) {
        const double f0 = kReferenceHz * std::exp2(pitch);
        const double loss = (dsp::kTwoPi / rate) * f0 * std::exp2(2.0 * (side.sRadius.current + 1.0));
        side.lossPole = 1.0 / (1.0 + loss);
        const bool closed = side.latchedType == kClosedTube;
        // A closed tube is a quarter wave long and reflects with a positive sign; an open tube is
        // half a wave long and reflects with a negative sign.
        double t = closed ? rate / (4.0 * f0) : rate / (2.0 * f0);
        t = limitDouble(t, 0.0, kLongestTubeDelay);
        // For example, t = 100 samples with a 1 s decay at 48 kHz gives 10^-0.0125 ≈ 0.9716.
        const double magnitude = std::pow(10.0, -6.0 * t / (decayTime * rate));
        side.reflection = closed ? magnitude : -magnitude;
        // The loss low-pass delays the fundamental (by an eighth of a period at the default radius,
        // whose corner sits on the note) and pulls a damped loop lower still: the lines are
        // shortened until the loop rings at f0. The decay keeps counting the nominal length.
        t = limitDouble(dsp::tunedTubeLineLength(t, dsp::kTwoPi * f0 / rate, side.lossPole, 1.0 - side.lossPole,
                                                 side.reflection),
                        0.0, kLongestTubeDelay);
        std::int32_t delay = 1;
        double u = 0.0;
        // For example, t = 10.3 gives delay 9 and u = 1.1. Below 1.75 samples, the delay is 1 and
        // u is 0.
        if (t >= 1.75) {
            const double shifted = t - 0.75;
            delay = static_cast<std::int32_t>(shifted);
            u = 2.0 * (shifted - delay);
        }
        // Placing the read points behind the write points by delay sets the line length. The
        // history is then refilled from the forward line, so the interpolator starts from samples
        // at the new read position.
        side.readForward = (side.writeForward - delay) & kLineMask;
        side.readBackward = (side.writeBackward - delay) & kLineMask;
        for (int i = 0; i < 5; ++i)
            side.history[static_cast<std::size_t>(i)] = side.forward[static_cast<std::size_t>((side.readForward - 1 - i) & kLineMask)];
        const double e1 = 0.5 + u;
        const double e2 = u - 1.5;
        const double e3 = u - 2.5;
        const double e4 = (u - 0.5) * e1;
        const double e5 = 1.5 + u;
        const double e6 = (u - 0.5) * e2 / 6.0;
        const double e7 = (u - 0.5) * e2 / 24.0;
        const double e8 = e2 * e3;
        auto& h = side.taps;
        // u chooses between two six-tap sets. Below 1 the fifth tap is zero; otherwise the sixth,
        // which weights the fresh sample, is zero.
        if (u < 1.0) {
            h = {-e6 * e3 * e5, e8 * 0.25 * e1 * e5, -e4 * e3 * e5 / 6.0, e1 * e5 * e7, 0.0, e2 * e3 * e4 / 24.0};
        } else {
            const double w = u - 3.5;
            h = {e7 * e3 * w, -e8 * w * e1 / 6.0, e4 * e3 * 0.25 * w, -w * e1 * e6, e4 * e8 / 24.0, 0.0};
        }
        // Side B's output is later multiplied by its gain, so dividing here keeps the direct path
        // at kTubeDirect.
        side.directSum = sideB ? kTubeDirect / side.gain : kTubeDirect;
        side.weightedDirectSum = kTubeDirect;
        return;
    }

    const double step = kReferenceStep * std::exp2(pitch) / rate;
    const double ratioOfSteps = side.previousStep / step;
    // A rebuilt set counts as moved, so its states go through the reset below.
    const bool fundamentalMoved = modeSetRebuilt || step != side.previousStep;
    const double tone = side.sTone.current;
    const double impulse = side.sImpFreq.current;
    double directSum = 0.0;
    double weightedSum = 0.0;
    std::int32_t k = 0;
    for (; k < side.modes && k < kMaxModes; ++k) {
        const auto slot = static_cast<std::size_t>(k);
        const double r = side.ratios[slot];
        double omega = step * r;
        double cosine = 0.0;
        double slope = 0.0;
        bool last = false;
        // Once a mode passes 0.95π the loop ends. A manual mode is instead pinned to that
        // frequency and counted as the last mode.
        if (omega > kHighestStep) {
            if (side.latchedType != kManual)
                break;
            omega = kHighestStep;
            cosine = kHighestStepCos;
            slope = kHighestStepSlope;
            last = true;
        } else {
            cosine = std::cos(omega);
            slope = 2.0 * kSlopeFactor * omega * std::sin(omega);
        }
        // modeDecay scales the decay of each mode. For example, with tone -1, key 1 and ratio 2 it
        // is 0.5, so the second mode rings half as long.
        const double toneBase = (tone <= 0.0 ? key : 0.05 * key) * r;
        const double modeDecay = std::pow(toneBase, tone);
        const double alpha = kSixtyDecibels / (modeDecay * decayTime * rate);
        const double aw = 1.0 / (1.0 + alpha);
        // For example, with imp_freq -1 the shaping is r, so mode 4 gets a quarter of the input
        // gain.
        const double shaping = std::pow(impulse <= 0.0 ? r : 0.05 * r, -impulse);
        // Side A applies its weights at the input in runModesA, so only side B puts them and
        // 1/gain into a0.
        const double a0 = sideB ? aw * aw * side.weight[slot] / (shaping * rate * side.gain)
                                : aw * aw / (shaping * rate);
        side.a1[slot] = -2.0 * cosine * aw;
        side.a2[slot] = (1.0 - alpha) * aw;
        side.c[slot] = cosine * a0;
        side.olderOut[slot] = -a0;
        side.direct[slot] = (1.0 + alpha) * 0.5 * a0;
        directSum += side.direct[slot];
        // Only side A gets the modulation slopes and limits, which runModesA and the coupled open
        // loop use for the frequency modulation input.
        if (!sideB) {
            side.a1Slope[slot] = slope * aw;
            side.a1Limit[slot] = kA1Reach * aw;
            side.cSlope[slot] = -0.5 * slope * a0;
            side.outLimit[slot] = kStateFeed * a0;
            weightedSum += a0 * 0.5 * side.weight[slot] * (1.0 + alpha);
        }
        if (fundamentalMoved) {
            const double before = side.previousStep * r;
            // Modes below a quarter turn before and after keep ringing: s1 is scaled by the step
            // ratio, and s2 keeps the old difference s1 - s2. Other modes, or any mode after a
            // rebuild, restart from zero.
            if (before < kQuarterTurn && omega < kQuarterTurn && !modeSetRebuilt) {
                const double old1 = side.s1[slot];
                const double old2 = side.s2[slot];
                side.s1[slot] = old1 * ratioOfSteps;
                side.s2[slot] = side.s1[slot] - (old1 - old2);
            } else {
                side.s1[slot] = side.s2[slot] = 0.0;
            }
        }
        if (last) {
            ++k;
            break;
        }
    }
    // States past the active count are zeroed, so modes that come back when the pitch falls start
    // from silence.
    side.active = k;
    for (std::int32_t rest = k; rest < side.modes && rest < kMaxModes; ++rest)
        side.s1[static_cast<std::size_t>(rest)] = side.s2[static_cast<std::size_t>(rest)] = 0.0;
    side.directSum = directSum;
    side.weightedDirectSum = weightedSum;
    side.previousStep = step;
}

// --- Processing ---

namespace {

// One sample through a tube: u in, the tube's output back.
double runTube(Resonator::Side& side, double u, double feed)
{
    // The forward line takes feed·u minus the reflected wave. The delayed forward sample is
    // interpolated with the five history samples, low-passed by the loss pole, and reflected into
    // the backward line. The output is directSum·(u - 2·back).
    const double back = side.backward[static_cast<std::size_t>(side.readBackward)];
    side.forward[static_cast<std::size_t>(side.writeForward)] = feed * u - back;
    const double fresh = side.forward[static_cast<std::size_t>(side.readForward)];
    const auto& h = side.taps;
    auto& hist = side.history;
    const double y = h[0] * hist[0] + h[1] * hist[1] + h[2] * hist[2] + h[3] * hist[3] + h[4] * hist[4] + h[5] * fresh;
    hist[4] = hist[3];
    hist[3] = hist[2];
    hist[2] = hist[1];
    hist[1] = hist[0];
    hist[0] = fresh;
    side.lossState = y + side.lossPole * side.lossState;
    side.backward[static_cast<std::size_t>(side.writeBackward)] =
        side.reflection * (1.0 - side.lossPole) * side.lossState;
    const double out = -2.0 * side.directSum * back + side.directSum * u;
    // All four pointers advance together, so each read stays the same delay behind its write.
    side.writeForward = (side.writeForward + 1) & kLineMask;
    side.readForward = (side.readForward + 1) & kLineMask;
    side.writeBackward = (side.writeBackward + 1) & kLineMask;
    side.readBackward = (side.readBackward + 1) & kLineMask;
    return out;
}

// The tube's output from its present state alone (the coupled junction's open loop).
double tubeOpenLoop(const Resonator::Side& side)
{
    // Equals runTube's output with u = 0, and it advances nothing.
    return -2.0 * side.directSum * side.backward[static_cast<std::size_t>(side.readBackward)];
}

// Resonator A's modes, each fed w_k·x − coupling; their summed output. m: frequency modulation.
double runModesA(Resonator::Side& side, double x, double coupling, double m)
{
    double sum = 0.0;
    for (std::int32_t k = 0; k < side.active; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const double u = side.weight[i] * x - coupling;
        const double s1 = side.s1[i];
        const double s2 = side.s2[i];
        // The output uses the states from before this sample's update.
        sum += side.c[i] * s1 + side.olderOut[i] * s2 + side.direct[i] * u;
        // The modulation moves a1 and is clamped to ±a1Limit.
        const double a1 = limitDouble(side.a1[i] + side.a1Slope[i] * m, -side.a1Limit[i], side.a1Limit[i]);
        side.s2[i] = s1;
        side.s1[i] = kStateFeed * u - side.a2[i] * s2 - a1 * s1;
    }
    return sum;
}

// Resonator B's modes, all fed u; their output including the direct path.
double runModesB(Resonator::Side& side, double u)
{
    double sum = 0.0;
    for (std::int32_t k = 0; k < side.active; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const double s1 = side.s1[i];
        const double s2 = side.s2[i];
        sum += side.c[i] * s1 + side.olderOut[i] * s2;
        side.s2[i] = s1;
        side.s1[i] = kStateFeed * u - side.a2[i] * s2 - side.a1[i] * s1;
    }
    // With no active modes, even the direct path is silent.
    return side.active > 0 ? sum + side.directSum * u : 0.0;
}

} // namespace

void Resonator::process(std::uint32_t frames)
{
    const float* gateIn = getInputBuffer(1);
    const float* excitation = getInputBuffer(2);
    const float* pitchA = getInputBuffer(3);
    const float* modulationA = getInputBuffer(4);
    const float* velocity = getInputBuffer(5);
    const float* pitchB = getInputBuffer(6);
    float* out = getOutputBuffer(1);

    // A snap also moves the control step to the first sample, so the snapped values take effect
    // right away.
    if (parametersChanged) {
        computeEffectiveValues();
        if (snap)
            countdown = 0;
        parametersChanged = false;
        snap = false;
    }
    // 0.002·rate decay-ramp steps, each kDecayPeriod + 1 samples long. At 48 kHz that is 96 steps,
    // or 1056 samples.
    const auto dampingSteps =
        static_cast<std::int32_t>(static_cast<float>(0.1 * static_cast<double>(sampleRate)) * 0.02f);

    for (std::uint32_t j = 0; j < frames; ++j) {
        // A pitch or velocity that is not a finite number counts as 0: the strike position drawn
        // at a note-on would otherwise stay at the body's end until the excitation settings move.
        const double qA = dsp::finite_or(pitchA[j], 0.0f);
        const double qB = dsp::finite_or(pitchB[j], 0.0f);
        const double v = dsp::finite_or(velocity[j], 0.0f);
        bool controlStep = false;
        bool balanceMoved = false;
        bool pitchMovedA = false, pitchMovedB = false;
        bool decayMovedA = false, decayMovedB = false;
        bool manualMovedA = false, manualMovedB = false;
        bool setChangedA = false, setChangedB = false;
        bool routingChanged = false;

        // 1. Control step.
        if (countdown <= 0) {
            countdown = kControlPeriod;
            controlStep = true;
            balanceMoved = sBalance.step();
            balanceMoved = sBalanceKey.step() || balanceMoved;
            for (Side* side : {&a, &b}) {
                Side& s = *side;
                bool pitch = s.sFrequency.step();
                pitch = s.sFrequencyMod.step() || pitch;
                pitch = s.sTone.step() || pitch;
                pitch = s.sRadius.step() || pitch;
                pitch = s.sImpFreq.step() || pitch;
                bool decayMoved = s.sDecay.step();
                decayMoved = s.sDecay0Damped.step() || decayMoved;
                decayMoved = s.sDecay0Mod.step() || decayMoved;
                decayMoved = s.sDecay0VelocityMod.step() || decayMoved;
                bool manual = false;
                for (Smoothed& m : s.sManual)
                    manual = m.step() || manual;
                s.isOn = s.on.value != 0.0f;
                // Type and quality come straight from the store, clamped, and apply at once.
                // setChanged triggers a rebuild below.
                const std::int32_t type = std::clamp(s.type.store.value, 0, kTypeCount - 1);
                const std::int32_t quality = std::clamp(s.quality.store.value, 0, kHighestQuality);
                const bool setChanged = type != s.latchedType || quality != s.latchedQuality;
                s.latchedType = type;
                s.latchedQuality = quality;
                (side == &a ? pitchMovedA : pitchMovedB) = pitch;
                (side == &a ? decayMovedA : decayMovedB) = decayMoved;
                (side == &a ? manualMovedA : manualMovedB) = manual;
                (side == &a ? setChangedA : setChangedB) = setChanged;
            }
            coupledOn = coupled.value != 0.0f;
            const std::int32_t newRouting = computeRouting();
            routingChanged = newRouting != routing;
            routing = newRouting;
        } else {
            --countdown;
        }

        bool weightsA = false, weightsB = false, coefficientsA = false, coefficientsB = false;

        // 2. Gate.
        const bool held = gateIn[j] > kGateLevel;
        if (held) {
            if (gateState >= 2) {
                gateState = 0;
                for (Side* side : {&a, &b}) {
                    Side& s = *side;
                    const bool moved = s.exciXLatched != s.exciXNow || s.exciErrorLatched != s.exciErrorNow ||
                                       s.exciModVLatched != s.exciModVNow || s.exciModKLatched != s.exciModKNow ||
                                       s.lowCutModeLatched != s.lowCutModeNow ||
                                       s.lowCutSlopeLatched != s.lowCutSlopeNow;
                    s.exciXLatched = s.exciXNow;
                    s.exciErrorLatched = s.exciErrorNow;
                    s.exciModVLatched = s.exciModVNow;
                    s.exciModKLatched = s.exciModKNow;
                    s.lowCutModeLatched = s.lowCutModeNow;
                    s.lowCutSlopeLatched = s.lowCutSlopeNow;
                    // A random error or any velocity or pitch dependence makes each strike draw
                    // new weights, even when the settings have not moved.
                    const bool redraw =
                        moved || s.exciErrorLatched > 0.02 || s.exciModVLatched != 0.0 || s.exciModKLatched != 0.0;
                    (side == &a ? weightsA : weightsB) = redraw;
                    // A strike cancels any release ramp and restores the undamped decay.
                    s.decayCurrent = s.decayTarget = s.sDecay.current;
                    s.decayRamping = false;
                }
                decayStepsLeft = 0;
                coefficientsA = coefficientsB = true;
            } else if (gateState == 0) {
                gateState = 1;
            }
        } else if (gateState <= 1) {
            gateState = 2;
            for (Side* side : {&a, &b}) {
                Side& s = *side;
                // A decay0_damped of 0.9 or more, or NaN, leaves the release undamped.
                if (!(s.sDecay0Damped.current < kReleaseDamping))
                    continue;
                s.decayTarget = s.sDecay.current * s.sDecay0Damped.current;
                // When the rate is so low that dampingSteps is 0, the damped decay applies at
                // once.
                if (dampingSteps > 0) {
                    s.decayIncrement = (s.decayTarget - s.decayCurrent) / static_cast<float>(dampingSteps);
                    s.decayRamping = true;
                } else {
                    s.decayCurrent = s.decayTarget;
                    (side == &a ? coefficientsA : coefficientsB) = true;
                }
            }
            if (dampingSteps > 0) {
                decayStepsLeft = dampingSteps;
                decayCountdown = 0;
            }
        } else if (gateState == 2) {
            gateState = 3;
        }

        // 3. Decay ramps.
        if (decayStepsLeft > 0) {
            if (decayCountdown <= 0) {
                decayCountdown = kDecayPeriod;
                --decayStepsLeft;
                for (Side* side : {&a, &b}) {
                    Side& s = *side;
                    if (!s.decayRamping)
                        continue;
                    // The last step copies the target, so rounding cannot leave the decay off it.
                    s.decayCurrent = decayStepsLeft == 0 ? s.decayTarget : s.decayCurrent + s.decayIncrement;
                    if (decayStepsLeft == 0)
                        s.decayRamping = false;
                    (side == &a ? coefficientsA : coefficientsB) = true;
                }
            } else {
                --decayCountdown;
            }
        }

        // 4. Routing change.
        if (routingChanged) {
            // The resonators' states mean different things in each routing, so both start again
            // from silence.
            clearStates(a);
            clearStates(b);
        }

        // 5. Mode-set rebuilds; 6. decay changes.
        bool rebuiltA = false, rebuiltB = false;
        if (controlStep) {
            for (Side* side : {&a, &b}) {
                Side& s = *side;
                const bool isA = side == &a;
                if (isA ? setChangedA : setChangedB) {
                    buildModeSet(s);
                    clearStates(s);
                    // Rebuilding either side also clears the shared input high-pass.
                    highPassW1 = highPassW2 = 0.0;
                    (isA ? weightsA : weightsB) = true;
                    (isA ? coefficientsA : coefficientsB) = true;
                    (isA ? rebuiltA : rebuiltB) = true;
                } else if (s.latchedType == kManual && (isA ? manualMovedA : manualMovedB)) {
                    for (std::int32_t k = 0; k < 4; ++k)
                        s.ratios[static_cast<std::size_t>(k)] = s.sManual[static_cast<std::size_t>(k)].current;
                    (isA ? coefficientsA : coefficientsB) = true;
                }
                if (isA ? decayMovedA : decayMovedB) {
                    // A decay change cancels a running release ramp. While the gate is released,
                    // the damped decay applies at once.
                    s.decayCurrent = s.decayTarget =
                        s.sDecay.current * (gateState >= 2 ? s.sDecay0Damped.current : 1.0f);
                    s.decayRamping = false;
                    (isA ? coefficientsA : coefficientsB) = true;
                }
            }
            coefficientsA = coefficientsA || pitchMovedA;
            // Side B's gain, and so its coefficients, depend on the balance.
            coefficientsB = coefficientsB || pitchMovedB || balanceMoved;
        }

        // 7. Excitation weights; 8. coefficients.
        if (weightsA)
            buildWeights(a, false, qA, v);
        if (weightsB)
            buildWeights(b, true, qB, v);
        if (coefficientsA)
            buildCoefficients(a, false, qA, v, rebuiltA);
        if (coefficientsB)
            buildCoefficients(b, true, qB, v, rebuiltB);

        // 11. The input high-pass.
        const double in = excitation[j];
        const double w = in - highPassA1 * highPassW1 - highPassA2 * highPassW2;
        const double x = highPassB0 * in + highPassC1 * highPassW1 + highPassC2 * highPassW2;
        highPassW2 = highPassW1;
        highPassW1 = w;

        // 12, 13. Resonators and routing.
        const double m = modulationA[j];
        double y = 0.0;
        switch (routing) {
        case kAAlone: {
            const double outA = a.isTube() ? runTube(a, x, kStateFeed) : runModesA(a, x, 0.0, m);
            y = outA * a.gain * kOutputScale;
            break;
        }
        case kBAlone: {
            const double outB = b.isTube() ? runTube(b, x, kTubeFeedB) : runModesB(b, x);
            y = outB * b.gain * kOutputScale;
            break;
        }
        case kSideBySide: {
            const double outA = a.isTube() ? runTube(a, x, kStateFeed) : runModesA(a, x, 0.0, m);
            const double outB = b.isTube() ? runTube(b, x, kTubeFeedB) : runModesB(b, x);
            // For example, two gains of 1 scale the sum by 0.5.
            y = (outA + outB) * (a.gain * b.gain / (a.gain + b.gain)) * kOutputScale;
            break;
        }
        case kCoupledPair: {
            // openA and openB are each side's output with zero input.
            double openA = 0.0;
            if (a.isTube()) {
                openA = tubeOpenLoop(a);
            } else {
                for (std::int32_t k = 0; k < a.active; ++k) {
                    const auto i = static_cast<std::size_t>(k);
                    openA += limitDouble(a.c[i] + a.cSlope[i] * m, -a.outLimit[i], a.outLimit[i]) * a.s1[i] +
                             a.olderOut[i] * a.s2[i];
                }
            }
            double openB = 0.0;
            if (b.isTube()) {
                openB = tubeOpenLoop(b);
            } else {
                for (std::int32_t k = 0; k < b.active; ++k) {
                    const auto i = static_cast<std::size_t>(k);
                    openB += b.c[i] * b.s1[i] + b.olderOut[i] * b.s2[i];
                }
            }
            // A's output is openA + weightedDirectSum·x - directSumA·sum, and the sum is openB +
            // directSumB·junction. Solving both at once gives this junction value, which is A's
            // output fed to B, so the loop has no one-sample delay.
            const double junction = (a.weightedDirectSum * x + openA - a.directSum * openB) /
                                    (a.directSum * b.directSum + 1.0);
            const double sum = openB + b.directSum * junction;
            if (a.isTube())
                runTube(a, x - sum, kStateFeed);
            else
                runModesA(a, x, sum, m);
            if (b.isTube())
                runTube(b, junction, kTubeFeedB);
            else
                runModesB(b, junction);
            y = sum * b.gain * kCoupledOutputScale;
            break;
        }
        default:
            break;
        }
        out[j] = static_cast<float>(y);
    }

    for (std::uint32_t j = 0; j < frames; ++j) {
        // Any sample that is NaN or louder than kLoudestBlock resets everything and silences the
        // whole block.
        if (!(std::fabs(out[j]) <= kLoudestBlock)) {
            reset();
            std::fill(out, out + frames, 0.0f);
            return;
        }
    }
}

} // namespace orv::brightmere_3
