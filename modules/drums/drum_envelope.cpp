/*
 * Turns a gate rise into a one-shot envelope: an optional delay, then an attack, then a decay. The
 * decay mixes an exponential fall with a linear fall. Parameter changes only raise flags in
 * notify. The audio thread turns those flags into per-frame rates: at the next run for the linear
 * amount and the delay, and at the next rising gate for the times. process first reads the gate
 * once per run. Then, frame by frame, a choke input overrides the delay countdown, and the
 * countdown overrides the state machine built from startAttack, attackStep and fall.
 */
#include "modules/drums/drum_envelope.h"

#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "parameters/direct_setup.h"

#include <cmath>

namespace pellavin {

namespace {

constexpr float kGateOn = 0.5f;
constexpr float kShortestChoke = 0.0001f;
// Modulation of attack or decay reports these ids to notify, so a modulator change also marks that
// time for recomputing.
constexpr std::int32_t kAttackModulatorId = Envelope::kAttackId + kAutoModulatorIdOffset;
constexpr std::int32_t kDecayModulatorId = Envelope::kDecayId + kAutoModulatorIdOffset;

// x held to low..high, the lower bound applied first; not a number gives `low`.
float clampTime(float x, float low, float high)
{
    return limit_or_low(x, low, high);
}

} // namespace

float Envelope::rate() const
{
    // A zero sample rate counts as 1 Hz, so no rate or factor divides by zero.
    return sampleRate > 0 ? static_cast<float>(sampleRate) : 1.0f;
}

void Envelope::computeAttackRate()
{
    const float sr = rate();
    // The attack moves this fraction of its remaining distance to 1.582 each frame. It reaches 1.0
    // once (1 - r)^n ≈ 0.368 ≈ e^-1, that is, after n ≈ 1/r frames. So 0.2 s at 48000 Hz gives r =
    // 1/9600 and a peak after about 9600 frames.
    attackRate = 1.0f / (clampTime(attackTime, 4.0f / sr, kLongestTime) * sr);
}

void Envelope::computeDecayRate()
{
    const float sr = rate();
    decayRate = 1.0f / (clampTime(decayTime, 4.0f / sr, kLongestTime) * sr);
    // After decayTime · rate frames, (1 - 4r)^(1/r) ≈ e^-4. The lowest time of 4/rate gives r ≤
    // 1/4, which keeps this factor at 0 or above.
    decayFactor = static_cast<float>(1.0 - 4.0 * static_cast<double>(decayRate));
}

void Envelope::initParameters(std::istream&)
{
    gatePort = 1;
    setIdleCallbackEnabled(true);
    const float sr = rate();
    state = kOff;
    level = linearLevel = output = 0.0f;
    attackTime = 0.2f;
    decayTime = 1.0f;
    attackRate = 1.0f / (0.2f * sr);
    decayRate = 1.0f / (1.0f * sr);
    decayFactor = 1.0f - 4.0f * decayRate;
    // Choke time is 4/rate but never below kShortestChoke. At 48000 Hz, 4/48000 is below 0.0001,
    // so the factor is 1 - 4/4.8 ≈ 0.167 per frame. At 1000 Hz it is 1 - 4/4 = 0, which silences
    // the envelope in one frame. It is set only here.
    chokeFactor = 1.0f - 4.0f / (limit_or_low(clampTime(4.0f / sr, 0.0f, kLongestTime), kShortestChoke, 3.4e38f) * sr);
    linearAmount = 0.0f;
    restartKeep = 1.0f;
    delayFrames = delayCounter = 0.0f;
    delayPending = lastGate = false;
    linearAmountChanged = attackChanged = decayChanged = delayChanged = false;

    setUpDirect(decayLinearAmount, kDecayLinearAmountId, "decay_lin_amount", 0.0f, 1.0f, 0.0f);
    setUpDirect(attack, kAttackId, "attack", 4.0f / sr, kLongestTime, 0.2f);
    setUpDirect(decay, kDecayId, "decay", 4.0f / sr, kLongestTime, 1.0f);
    setUpDirect(attackVelocityMod, kAttackVelocityModId, "attack_vel_mod", -4.0f, 4.0f, 0.0f);
    setUpDirect(decayVelocityMod, kDecayVelocityModId, "decay_vel_mod", -4.0f, 4.0f, 0.0f);
    setUpDirect(resetAmount, kResetAmountId, "reset_amount", 0.0f, 1.0f, 1.0f);
    setUpDirect(delayTime, kDelayTimeId, "delay_time", 0.0f, kLongestTime, 0.0f);
    addParameter(&decayLinearAmount, 0);
    addParameter(&attack, 0);
    addParameter(&decay, 0);
    addParameter(&attackVelocityMod, 0);
    addParameter(&decayVelocityMod, 0);
    addParameter(&resetAmount, 0);
    addParameter(&delayTime, 0);
}

void Envelope::notify(std::int32_t parameterId, std::int32_t)
{
    // Only flags are set here; the audio thread reads the values.
    if (parameterId == kDecayLinearAmountId)
        linearAmountChanged = true;
    else if (parameterId == kAttackId || parameterId == kAttackVelocityModId || parameterId == kAttackModulatorId)
        attackChanged = true;
    else if (parameterId == kDecayId || parameterId == kDecayVelocityModId || parameterId == kDecayModulatorId)
        decayChanged = true;
    else if (parameterId == kDelayTimeId)
        delayChanged = true;
}

void Envelope::reset()
{
    StandardModule::reset();
    level = linearLevel = output = 0.0f;
    state = kOff;
    lastGate = false;
    // All flags are raised so that the next hit recomputes every time and factor from the
    // parameters.
    linearAmountChanged = attackChanged = decayChanged = delayChanged = true;
    delayCounter = 0.0f;
    delayPending = delayFrames > 0.0f;
    computeAttackRate();
    computeDecayRate();
}

void Envelope::processAsleep(std::uint32_t)
{
    // Clearing lastGate makes a gate that is still high on waking count as a rise.
    if (lastGate)
        reset();
}

float Envelope::timeFrom(ModulatableParameter<DirectParameter>& time, const DirectParameter& velocityMod,
                         float v) const
{
    // A modulation offset or a velocity factor that is not a number counts as none.
    const float mod = limit_or_low(velocityMod.value, -4.0f, 4.0f) * v;
    const float offset = modulator_offset(time);
    const float t = time.value * std::exp2(mod) * fast_exp2(dsp::finite_or(offset, 0.0f));
    const float sr = rate();
    return clampTime(t, 4.0f / sr, kLongestTime);
}

void Envelope::end()
{
    level = linearLevel = output = 0.0f;
    state = kOff;
}

void Envelope::startAttack()
{
    state = kAttack;
    // reset_amount 1 restarts from 0; reset_amount 0 restarts from the present output without a
    // jump.
    level = linearLevel = restartKeep * output;
}

void Envelope::attackStep()
{
    level = level + (kAttackAsymptote - level) * attackRate;
    if (level >= 1.0f) {
        level = linearLevel = 1.0f;
        state = kDecay;
    }
    output = level;
}

void Envelope::fall(float factor, bool decaying)
{
    level *= factor;
    double value = level;
    if (decaying) {
        // The linear part starts at 1 when the attack ends and loses decayRate per frame, so it
        // reaches 0 after the decay time.
        linearLevel -= decayRate;
        // The mix is done in double; a choke uses only the exponential level.
        value = (1.0 - static_cast<double>(linearAmount)) * static_cast<double>(level) +
                static_cast<double>(linearAmount) * static_cast<double>(linearLevel);
    }
    if (value <= static_cast<double>(kEndLevel)) {
        end();
        return;
    }
    output = static_cast<float>(value);
}

void Envelope::process(std::uint32_t frames)
{
    const float* gate = getInputBuffer(1);
    const float* velocityIn = getInputBuffer(2);
    const float* choke = getInputBuffer(3);
    float* out = getOutputBuffer(1);
    // With no frames the gate is not read, so lastGate keeps its state for the next run.
    if (frames == 0)
        return;
    // Only the first frame of the gate is read, which relies on the gate port splitting runs
    // wherever the gate changes side.
    const float g = gate ? gate[0] : 0.0f;
    const bool on = g >= kGateOn;
    const bool rising = on && !lastGate;
    lastGate = on;

    if (linearAmountChanged) {
        linearAmountChanged = false;
        linearAmount = limit_or_low(decayLinearAmount.value, 0.0f, 1.0f);
    }
    if (delayChanged) {
        delayChanged = false;
        delayFrames = limit_or_low(delayTime.value, 0.0f, kLongestTime) * rate();
    }
    if (rising) {
        const float v = limit_or_low(velocityIn ? velocityIn[0] : 0.0f, -1.0f, 1.0f);
        // A nonzero velocity modulation makes each hit's time depend on its own velocity, so the
        // time is recomputed on every rise.
        if (attackChanged || attackVelocityMod.value != 0.0f) {
            attackChanged = false;
            attackTime = timeFrom(attack, attackVelocityMod, v);
            // While a delay is pending, the running envelope keeps its old rates; the new rates
            // are computed when the delay expires.
            if (delayFrames <= 0.0f)
                computeAttackRate();
        }
        restartKeep = 1.0f - limit_or_low(resetAmount.value, 0.0f, 1.0f);
        if (decayChanged || decayVelocityMod.value != 0.0f) {
            decayChanged = false;
            decayTime = timeFrom(decay, decayVelocityMod, v);
            if (delayFrames <= 0.0f)
                computeDecayRate();
        }
        if (delayFrames > 0.0f) {
            delayPending = true;
            delayCounter = 0.0f;
        } else {
            startAttack();
        }
    }

    for (std::uint32_t i = 0; i < frames; ++i) {
        // A choke frame cancels any pending delay and scales from the present output, not from the
        // state's own level.
        if (choke && choke[i] > 0.0f) {
            delayPending = false;
            state = kChoke;
            linearLevel = output;
            level = output * chokeFactor;
            if (level <= kEndLevel)
                end();
            else
                output = level;
        } else if (delayPending && (delayCounter += 1.0f) >= delayFrames) {
            delayPending = false;
            computeAttackRate();
            computeDecayRate();
            startAttack();
            attackStep();
        } else {
            switch (state) {
            case kAttack:
                attackStep();
                break;
            case kDecay:
                fall(decayFactor, true);
                break;
            case kChoke:
                fall(chokeFactor, false);
                break;
            default:
                output = 0.0f;
                break;
            }
        }
        if (out)
            out[i] = output;
    }
}

} // namespace pellavin
