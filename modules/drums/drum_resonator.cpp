/*
 * Runs two drum resonators, A and B, as one audio module. A trigger input strikes them, a damper
 * input shortens their decay, and pair.runFrame turns the excitation inputs into one output frame.
 * Parameters are read only after notify marks them dirty: readParameters aims control ramps at the
 * new values, and a control tick in runFrame, every kFramesPerTick frames, advances the ramps,
 * applies the on flags, type and quality, and picks the routing. The rest of runFrame works
 * through the flags weightsDue, coefficientsDue and pitchJump, so only flagged resonators get new
 * excitation weights or coefficients before the audio frame. A frame whose output runs away clears
 * both resonators.
 */
#include "modules/drums/drum_resonator.h"

#include "engine/dsp/bessel.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/parameter_table.h"

#include <cmath>
#include <string>

namespace pellavin {

namespace {

// A strike re-tunes a resonator only when its pitch input moved by more than a cent.
constexpr double kPitchJumpOctaves = 0.0008333333333333334;
// The trigger level, and the decay factor at or above which the damper leaves a resonator alone
// (0.9 in single precision).
constexpr double kTriggerLevel = 0.1;
constexpr float kUndampedFactor = 0.9f;
// Frames the damping ramps wait between steps once the damper is let go, less one.
constexpr std::int32_t kDamperHoldOff = 10;
// Velocity −0.984375 .. 0.984375 onto 0 .. 1 for the decay's velocity term.
constexpr double kVelocityOffset = 0.984375;
// For example, velocity 0 maps to 0.984375 × 0.5079365, which is 0.5.
constexpr double kVelocityScale = 0.5079365079365079;
// Lower bound of the decay handed to the coefficient code once the velocity term is applied;
// kLongestDecay is the upper bound.
constexpr double kShortestDecay = 0.01;
// +24 dBFS. Struck or fed with noise, the resonators stay far below it; past it (or not a number)
// they have run away, which rapid pitch changes of a nearly lossless mode can make them do.
constexpr double kRunawayLevel = 15.848931924611133;
constexpr double kLongestDecay = 250.0;

using LinearModulated = ModulatableParameter<Resonator::LinearParameter>;
using ExponentialModulated = ModulatableParameter<Resonator::ExponentialParameter>;

// Effective values: a linear parameter plus its modulation, an exponential one times 2^modulation,
// held to the parameter's range (a value that is not a number gives the lower bound).
float linearEffective(const LinearModulated& p)
{
    // For example, frequency 3.5 with modulation +1 gives 4.5, which is held to 4.
    return limit_or_low(p.value() + modulator_offset(p), p.lowest, p.highest);
}

template <typename P>
float scaledEffective(const ModulatableParameter<P>& p)
{
    // For example, decay 2 with modulation +1 gives 2 × 2 = 4, and with modulation −1 it gives 1.
    return limit_or_low(p.value() * fast_exp2(modulator_offset(p)), p.lowest, p.highest);
}

template <typename P>
float plain(const P& p)
{
    return limit_or_low(p.value(), p.lowest, p.highest);
}

// Aims a control ramp at `target`: at once when snapping, else over the ramp's step count.
void aim(Resonator::ControlRamp& ramp, float target, bool snap)
{
    // Snapping also resets stepCount to kRampTicks, so every later aim that does not snap glides
    // over that many ticks.
    if (snap) {
        ramp.current = target;
        ramp.target = target;
        ramp.remaining = 0;
        ramp.stepCount = Resonator::kRampTicks;
        return;
    }
    ramp.target = target;
    // A target equal to the current value stops any glide where it stands.
    if (target == ramp.current) {
        ramp.remaining = 0;
        return;
    }
    // For example, current 0, target 1 and 4 steps give a step of 0.25, so the ticks read 0.25,
    // 0.5, 0.75 and then exactly 1.
    ramp.remaining = ramp.stepCount;
    if (ramp.stepCount == 0)
        ramp.current = target;
    else
        ramp.step = (target - ramp.current) / static_cast<float>(ramp.stepCount);
}

// One control tick of a ramp; true when its control value changed.
bool tick(Resonator::ControlRamp& ramp)
{
    // The last step lands on the target itself, so rounding in the added steps cannot leave the
    // ramp off target.
    if (ramp.remaining == 1) {
        ramp.current = ramp.target;
        ramp.remaining = 0;
    } else if (ramp.remaining > 1) {
        ramp.current += ramp.step;
        --ramp.remaining;
    }
    // value is compared rather than current, so a ramp whose value was set apart from current,
    // such as the frequency start value, reports a change on its first tick even without a glide.
    const double before = ramp.value;
    ramp.value = ramp.current;
    return ramp.value != before;
}

float sampleAt(const float* buffer, std::uint32_t i)
{
    // An unconnected input reads as silence.
    return buffer ? buffer[i] : 0.0f;
}

} // namespace

void Resonator::initResonatorParameters(ResonatorParameters& p, std::int32_t offset, const char* suffix,
                                        float decayLowest, float decayHighest)
{
    // For example, stem "decay" with suffix "_b" gives "decay_b"; offset moves B's ids clear of
    // A's.
    const auto name = [suffix](const char* stem) { return std::string(stem) + suffix; };
    // The names are temporaries of this one statement: each parameter keeps its own copy.
    parameters_init({
        {p.type, kTypeA + offset, 0.0f, 8.0f, 0.0f, name("type").c_str(), UnitNumber},
        {p.quality, kQualityA + offset, 0.0f, 1024.0f, 0.0f, name("quality").c_str(), UnitNumber},
        {p.frequency, kFrequencyA + offset, -4.0f, 4.0f, 0.0f, name("frequency").c_str(), UnitNumber},
        {p.impFreq, kImpFreqA + offset, -2.0f, 2.0f, 0.0f, name("imp_freq").c_str(), UnitNumber},
        {p.decay, kDecayA + offset, decayLowest, decayHighest, 1.0f, name("decay").c_str(), UnitNumber},
        {p.decay0Damped, kDecay0DampedA + offset, 0.001f, 1.0f, 1.0f, name("decay0_damped").c_str(), UnitNumber},
        {p.decay0VelocityMod, kDecay0VelocityModA + offset, -8.0f, 8.0f, 0.0f, name("decay0_velocity_mod").c_str(),
         UnitNumber},
        {p.tone, kToneA + offset, -3.0f, 1.0f, -1.0f, name("tone").c_str(), UnitNumber},
        {p.radius, kRadiusA + offset, -3.0f, 3.0f, -1.0f, name("radius").c_str(), UnitNumber},
        {p.exciX, kExciXA + offset, 0.03f, 0.5f, 0.29f, name("exci_x").c_str(), UnitNumber},
        {p.exciError, kExciErrorA + offset, 0.01f, 0.99f, 0.01f, name("exci_error").c_str(), UnitNumber},
        {p.exciModV, kExciModVA + offset, -1.0f, 1.0f, 0.0f, name("exci_mod_v").c_str(), UnitNumber},
        {p.ratio, kRatioA + offset, 1.0f, 20.0f, 1.5f, name("ratio").c_str(), UnitNumber},
        {p.manual[0], kManualF1A + offset, 1.0f, 100.0f, 1.0f, name("manual_f1").c_str(), UnitNumber},
        {p.manual[1], kManualF2A + offset, 1.0f, 100.0f, 1.0f, name("manual_f2").c_str(), UnitNumber},
        {p.manual[2], kManualF3A + offset, 1.0f, 100.0f, 1.0f, name("manual_f3").c_str(), UnitNumber},
        {p.manual[3], kManualF4A + offset, 1.0f, 100.0f, 1.0f, name("manual_f4").c_str(), UnitNumber},
        {p.lowCutMode, kLowCutModeA + offset, 0.0f, 1.0f, 0.0f, name("low_cut_mode").c_str(), UnitNumber},
        {p.lowCutSlope, kLowCutSlopeA + offset, 0.0f, 1.0f, 0.0f, name("low_cut_slope").c_str(), UnitNumber},
    });
}

void Resonator::registerResonatorParameters(ResonatorParameters& p)
{
    // Registers the nineteen parameters of one resonator, in the same order that
    // initResonatorParameters sets them up.
    for (Parameter* parameter : {static_cast<Parameter*>(&p.type), static_cast<Parameter*>(&p.quality),
                                 static_cast<Parameter*>(&p.frequency), static_cast<Parameter*>(&p.impFreq),
                                 static_cast<Parameter*>(&p.decay), static_cast<Parameter*>(&p.decay0Damped),
                                 static_cast<Parameter*>(&p.decay0VelocityMod), static_cast<Parameter*>(&p.tone),
                                 static_cast<Parameter*>(&p.radius), static_cast<Parameter*>(&p.exciX),
                                 static_cast<Parameter*>(&p.exciError), static_cast<Parameter*>(&p.exciModV),
                                 static_cast<Parameter*>(&p.ratio), static_cast<Parameter*>(&p.manual[0]),
                                 static_cast<Parameter*>(&p.manual[1]), static_cast<Parameter*>(&p.manual[2]),
                                 static_cast<Parameter*>(&p.manual[3]), static_cast<Parameter*>(&p.lowCutMode),
                                 static_cast<Parameter*>(&p.lowCutSlope)})
        addParameter(parameter, 0);
}

void Resonator::initParameters(std::istream&)
{
    // A creation text that gives a rate of 0 runs the module as at 1 Hz rather than divide by it.
    const std::uint32_t usableRate = sampleRate > 0 ? sampleRate : 1;
    rate = static_cast<float>(usableRate);

    // Sets up a parameter that is read straight from value, and marks it changed so that its first
    // value counts as new.
    const auto direct = [](DirectParameter& p, std::int32_t id, float value, float lowest, float highest,
                           const char* name) {
        p.id = id;
        p.value = value;
        p.min = lowest;
        p.max = highest;
        p.name = name;
        p.changed = true;
    };
    // A starts off and B on, so the first control tick routes a new module as kBOnly.
    direct(balance, kBalance, 0.0f, -1.0f, 1.0f, "balance");
    direct(coupled, kCoupled, 0.0f, 0.0f, 1.0f, "coupled");
    direct(onA, kOnA, 0.0f, 0.0f, 1.0f, "on_a");
    // A's decay range is 0.005 to 100, and B's is 0.0005 to 35.
    initResonatorParameters(a, 0, "_a", 0.005f, 100.0f);
    direct(onB, kOnB, 1.0f, 0.0f, 1.0f, "on_b");
    initResonatorParameters(b, kResonatorBOffset, "_b", 0.0005f, 35.0f);

    addParameter(&balance, 0);
    addParameter(&coupled, 0);
    addParameter(&onA, 0);
    registerResonatorParameters(a);
    addParameter(&onB, 0);
    registerResonatorParameters(b);

    // The engine's starting values. The frequency controls start outside their range, so that the
    // first control tick counts them as changed.
    balanceControl.value = 0.0;
    for (int r = 0; r < 2; ++r) {
        ResonatorState& s = resonators[r];
        s.controls[kFrequency].value = -6.0;
        s.captured = DrumStrike{};
        pair.sets[r].setInitial();
        DrumResonatorFilter& f = pair.filters[r];
        f.activeModes = 0;
        f.rememberedPitch = 0.0;
        f.rememberedBase = 2.855993400920521;
        f.gain = 1.0;
        f.write1 = f.read1 = f.write2 = f.read2 = 0;
    }
    rateDouble = usableRate;
    pair.highPass.setUp(rateDouble);
    // For example, at 48000 Hz, 0.1 × 48000 is 4800, and 4800 × 0.02 gives 96 frames.
    dampingFrames = static_cast<std::int32_t>(static_cast<double>(static_cast<float>(0.1 * usableRate)) * 0.02);
    // The circular membrane's zeros come from a table built on first use: build it here, not on the
    // audio thread.
    besselJZero(0, 1);
    // reset sets dirty and snap, so the first block jumps every ramp straight to its parameter
    // value.
    reset();
}

void Resonator::notify(std::int32_t, std::int32_t)
{
    // Any parameter change rereads all of them at the next block.
    dirty = true;
}

void Resonator::reset()
{
    StandardModule::reset();
    for (int r = 0; r < 2; ++r) {
        DrumResonatorFilter& f = pair.filters[r];
        f.clearWaveGuide();
        f.clearModes(DrumResonatorFilter::kModes);
        DampingRamp& damping = resonators[r].damping;
        // Each damping ramp comes to rest at the value of the kDecay0Damped control, with no
        // glide.
        damping.current = static_cast<float>(resonators[r].controls[kDecay0Damped].value);
        damping.target = damping.current;
        damping.remaining = 0;
    }
    pair.highPass.clear();
    dirty = true;
    // With snap set, the next readParameters jumps the ramps and zeroes the countdown, so a
    // control tick runs on the very next frame.
    snap = true;
}

void Resonator::readParameters()
{
    const ResonatorParameters* params[2] = {&a, &b};
    for (int r = 0; r < 2; ++r) {
        const ResonatorParameters& p = *params[r];
        ResonatorState& s = resonators[r];
        // Type and quality wait for the next control tick; the excitation settings in perBlock
        // wait for the next strike, which copies them into captured.
        s.pendingType = p.type.store.value;
        s.pendingQuality = p.quality.store.value;
        s.perBlock.position = scaledEffective(p.exciX);
        s.perBlock.error = plain(p.exciError);
        s.perBlock.velocityModulation = plain(p.exciModV);
        s.perBlock.lowCutMode = linearEffective(p.lowCutMode);
        s.perBlock.lowCutSlope = plain(p.lowCutSlope);
        // Each entry is aimed at the control of the same index, so this order has to match the
        // indices kFrequency through kManual4 that runFrame reads from s.controls.
        const float targets[kControlCount] = {
            linearEffective(p.frequency),
            linearEffective(p.impFreq),
            scaledEffective(p.decay),
            scaledEffective(p.decay0Damped),
            scaledEffective(p.decay0VelocityMod),
            linearEffective(p.tone),
            linearEffective(p.radius),
            plain(p.manual[0]),
            plain(p.manual[1]),
            plain(p.manual[2]),
            plain(p.manual[3]),
        };
        for (int k = 0; k < kControlCount; ++k)
            aim(s.controls[k], targets[k], snap);
    }
    // The on flags and the coupling also wait for the next control tick.
    resonators[0].pendingOn = onA.value != 0.0f;
    resonators[1].pendingOn = onB.value != 0.0f;
    pendingCoupled = coupled.value != 0.0f;
    aim(balanceControl, limit_or_low(balance.value, balance.min, balance.max), snap);
    if (snap)
        countdown = 0;
    dirty = false;
    snap = false;
}

void Resonator::process(std::uint32_t frames)
{
    // Parameters are read at most once per block, before the first frame.
    if (dirty)
        readParameters();
    const float* in[numInputs];
    // Inputs are one-based: in[0] is the trigger, in[2] and in[5] are the pitches of A and B,
    // in[4] is velocity, in[6] is the damper, and in[1] and in[3] feed the audio frame.
    for (int k = 0; k < numInputs; ++k)
        in[k] = getInputBuffer(k + 1);
    float* out = getOutputBuffer(1);
    for (std::uint32_t i = 0; i < frames; ++i)
        runFrame(in, i, out);
}

void Resonator::runFrame(const float* const* in, std::uint32_t i, float* out)
{
    // These flags live for one frame, so the changed and typeChanged flags can only be set on a
    // frame that runs a control tick.
    bool changed[2][kControlCount] = {};
    bool typeChanged[2] = {};
    bool balanceChanged = false;
    bool routingChanged = false;

    // 1. Control tick, every sixth frame.
    if (countdown < 1) {
        countdown = kFramesPerTick - 1;
        balanceChanged = tick(balanceControl);
        for (int r = 0; r < 2; ++r) {
            ResonatorState& s = resonators[r];
            for (int k = 0; k < kControlCount; ++k)
                changed[r][k] = tick(s.controls[k]);
            s.on = s.pendingOn;
            DrumModeSet& set = pair.sets[r];
            // The change is noted before the set takes the new values, so step 5 of this same
            // frame can act on it.
            typeChanged[r] = s.pendingType != set.type || s.pendingQuality != set.quality;
            set.type = s.pendingType;
            set.quality = s.pendingQuality;
        }
        coupledOn = pendingCoupled;
        const bool onA = resonators[0].on;
        // For example, both on and coupled gives kACoupledIntoB, both on and uncoupled gives
        // kParallel, only B gives kBOnly, and neither gives kSilent.
        const std::int32_t next = resonators[1].on ? (onA ? (coupledOn ? kACoupledIntoB : kParallel) : kBOnly)
                                                   : (onA ? kAOnly : kSilent);
        routingChanged = next != routing;
        routing = next;
    } else {
        --countdown;
    }

    // 2. Trigger.
    const double trigger = sampleAt(in[0], i);
    bool strike = false;
    // A strike needs a rise above 0.1 after at least one frame at or below it. Low frames move the
    // state to 2 and then 3, the first high frame after them strikes and sets 0, and further high
    // frames wait in state 1 until the input falls. So a trigger held high strikes once.
    if (trigger > kTriggerLevel) {
        if (triggerState == 2 || triggerState == 3) {
            strike = true;
            triggerState = 0;
        } else if (triggerState == 0) {
            triggerState = 1;
        }
    } else if (triggerState == 2) {
        triggerState = 3;
    } else if (triggerState == 0 || triggerState == 1) {
        triggerState = 2;
    }
    const double pitch[2] = {sampleAt(in[2], i), sampleAt(in[5], i)};
    if (strike) {
        for (int r = 0; r < 2; ++r) {
            ResonatorState& s = resonators[r];
            const DrumStrike& now = s.perBlock;
            DrumStrike& then = s.captured;
            // New weights are due when the position moved, or when the previous strike had an
            // error above 0.02 or any velocity modulation, even if nothing changed since.
            if (!(now.position == then.position && then.error <= 0.02 && then.velocityModulation == 0.0))
                s.weightsDue = true;
            if (now.error != then.error || now.velocityModulation != then.velocityModulation ||
                now.lowCutMode != then.lowCutMode || now.lowCutSlope != then.lowCutSlope)
                s.weightsDue = true;
            then = now;
            DrumResonatorFilter& f = pair.filters[r];
            if (std::fabs(pitch[r] - f.rememberedPitch) > kPitchJumpOctaves)
                f.pitchJump = true;
            // A strike cancels any damper glide and restarts from the undamped decay.
            s.damping.current = static_cast<float>(s.controls[kDecay].value);
            s.damping.target = s.damping.current;
            s.damping.remaining = 0;
            s.coefficientsDue = true;
        }
    }

    // 3. Damper.
    const auto stepDamping = [this] {
        for (ResonatorState& s : resonators) {
            if (s.damping.remaining < 1)
                continue;
            s.damping.current += s.damping.step;
            --s.damping.remaining;
            s.coefficientsDue = true;
        }
        holdOff = kDamperHoldOff;
    };
    // With the damper held, each resonator whose damped factor is below 0.9 heads for decay ×
    // factor; a factor of 0.9 or more, or one that is not a number, leaves it alone. The glide is
    // re-aimed on every held frame, so each frame closes 1/dampingFrames of the remaining gap. For
    // example, with decay 2 and factor 0.5 at 48 kHz, the target is 1 and each frame closes 1/96
    // of the gap.
    if (sampleAt(in[6], i) > 0.0f) {
        for (ResonatorState& s : resonators) {
            const double factor = s.controls[kDecay0Damped].value;
            if (!(factor < kUndampedFactor))
                continue;
            s.damping.target = static_cast<float>(factor * s.controls[kDecay].value);
            s.damping.remaining = dampingFrames;
            if (dampingFrames == 0)
                s.damping.current = s.damping.target;
            else
                s.damping.step = (s.damping.target - s.damping.current) / static_cast<float>(dampingFrames);
        }
        stepDamping();
    } else if (holdOff >= 1) {
        --holdOff;
    } else {
        stepDamping();
    }

    // 4. A new routing starts from silence.
    if (routingChanged)
        for (int r = 0; r < 2; ++r) {
            // Only the modes the current set uses are cleared, plus the tube for wave-guide types.
            pair.filters[r].clearModes(drumModeCount(pair.sets[r].type, pair.sets[r].quality));
            if (isDrumWaveGuide(pair.sets[r].type))
                pair.filters[r].clearWaveGuide();
        }

    for (int r = 0; r < 2; ++r) {
        ResonatorState& s = resonators[r];
        DrumModeSet& set = pair.sets[r];
        DrumResonatorFilter& f = pair.filters[r];
        // 5. A new type or quality: a new mode set (or a cleared tube).
        if (typeChanged[r]) {
            if (isDrumWaveGuide(set.type)) {
                f.clearWaveGuide();
            } else {
                const double manual[4] = {s.controls[kManual1].value, s.controls[kManual2].value,
                                          s.controls[kManual3].value, s.controls[kManual4].value};
                // The manual ratios come from the manual controls as they stand at this tick.
                buildDrumModeSet(set, set.type, set.quality, manual);
            }
            f.clearModes(drumModeCount(set.type, set.quality));
            // The high-pass is shared by both resonators, so a type change on either one clears
            // it.
            pair.highPass.clear();
            s.weightsDue = true;
            // pitchJump makes step 9 compute new coefficients for this resonator on this frame.
            f.pitchJump = true;
        }
        // 6. The manual set follows its ratios.
        if (set.type == 8 && (changed[r][kManual1] || changed[r][kManual2] || changed[r][kManual3] || changed[r][kManual4])) {
            for (int k = 0; k < 4; ++k)
                set.ratios[k] = s.controls[kManual1 + k].value;
            f.pitchJump = true;
        }
        // 7. A new decay.
        if (changed[r][kDecay] || changed[r][kDecay0Damped] || changed[r][kDecay0VelocityMod]) {
            // While the trigger state is 2 or 3, meaning the last trigger frame was at or below
            // its level, the damped factor applies at once; otherwise the plain decay does. Either
            // way the damping jumps without a glide.
            const bool low = triggerState == 2 || triggerState == 3;
            s.damping.current = static_cast<float>(s.controls[kDecay].value * (low ? s.controls[kDecay0Damped].value : 1.0));
            s.damping.target = s.damping.current;
            s.damping.remaining = 0;
            s.coefficientsDue = true;
        }
    }

    // 8. Excitation weights, from the strike captured and the present velocity.
    const double velocity = sampleAt(in[4], i);
    if (resonators[0].weightsDue)
        computeDrumExcitationWeights(pair.sets[0], resonators[0].captured, velocity);
    if (resonators[1].weightsDue) {
        DrumModeSet& set = pair.sets[1];
        computeDrumExcitationWeights(set, resonators[1].captured, velocity);
        // B carries its weights in its output terms: its states follow, so that it keeps sounding as
        // loud, unless it is coupled to A.
        if (routing != kACoupledIntoB) {
            DrumResonatorFilter& f = pair.filters[1];
            for (int k = 0; k < f.activeModes; ++k) {
                f.y1[k] /= set.weightChangeRatios[k];
                f.y2[k] /= set.weightChangeRatios[k];
            }
        }
    }
    // Both flags are cleared after use, so weights are computed at most once per frame.
    resonators[0].weightsDue = false;
    resonators[1].weightsDue = false;

    // 9. Coefficients, A first.
    const double velocityTerm = (velocity + kVelocityOffset) * kVelocityScale;
    for (int r = 0; r < 2; ++r) {
        ResonatorState& s = resonators[r];
        DrumResonatorFilter& f = pair.filters[r];
        if (changed[r][kFrequency])
            f.pitchJump = true;
        // B also recomputes when the balance moved, because its coefficient functions take
        // balanceControl.
        const bool due = s.coefficientsDue || f.pitchJump || changed[r][kTone] || changed[r][kRadius] ||
                         changed[r][kImpFreq] || (r == 1 && balanceChanged);
        if (!due)
            continue;
        double decay = s.damping.current * fast_exp2(static_cast<float>(velocityTerm * s.controls[kDecay0VelocityMod].value));
        // The negated test also sends a decay that is not a number to kShortestDecay.
        if (!(decay > kShortestDecay))
            decay = kShortestDecay;
        else if (decay > kLongestDecay)
            decay = kLongestDecay;
        DrumResonatorControls controls;
        controls.decay = decay;
        controls.pitch = pitch[r];
        controls.frequency = s.controls[kFrequency].value;
        controls.tone = s.controls[kTone].value;
        controls.impFreq = s.controls[kImpFreq].value;
        controls.radius = s.controls[kRadius].value;
        const std::int32_t type = pair.sets[r].type;
        // Wave-guide types share one function that takes an is-B flag; the modal sets have
        // separate functions for A and B, and B's takes the balance and the routing.
        if (isDrumWaveGuide(type))
            computeWaveGuideCoefficients(f, type, controls, r == 1, balanceControl.value, routing, rate);
        else if (r == 0)
            computeModalCoefficientsA(f, pair.sets[0], controls, rate);
        else
            computeModalCoefficientsB(f, pair.sets[1], controls, balanceControl.value, routing, rate);
        s.coefficientsDue = false;
        f.pitchJump = false;
    }

    // 10. One frame of audio.
    double y = pair.runFrame(sampleAt(in[1], i), sampleAt(in[3], i), routing);
    if (!(std::fabs(y) < kRunawayLevel)) {
        // A resonator that ran away starts again from silence instead of filling the output with
        // ever larger values and then infinities.
        for (DrumResonatorFilter& f : pair.filters) {
            f.clearModes(DrumResonatorFilter::kModes);
            f.clearWaveGuide();
        }
        y = 0.0;
    }
    // Without a connected output the frame still runs, so the resonator state keeps evolving.
    if (out)
        out[i] = static_cast<float>(y);
}

} // namespace pellavin
