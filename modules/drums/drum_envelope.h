#pragma once
// pellavin::Envelope ("pellavin_envelope", 3 in / 1 out): the drum engine's one-shot envelope.
//
//   input 1  gate: a rise to 0.5 or more starts a hit (input 1 is the module's gate port, so every
//            run that process sees keeps the gate on one side); its fall does nothing
//   input 2  velocity, -1..1, read at the rise
//   input 3  choke: any frame above 0 fades the envelope out within a fraction of a millisecond
//   output 1 the envelope, 0..1
//
// A hit waits "delay_time" seconds, then attacks like an RC circuit charging toward 1.582 and cut at
// 1.0 (so it peaks after exactly the attack time), then decays: an exponential part falling to e^-4
// and a linear part falling to 0 over the decay time, mixed by "decay_lin_amount". The attack and
// decay times are the parameters' values times 2^(vel_mod · velocity) times 2 to their modulation
// offsets (octaves). A new hit restarts from (1 - "reset_amount") times the present output. The
// envelope ends once it falls to 2^-23.
//
// Parameters whose value is not a number are read at their lowest; times stay within 4/rate .. 10 s.
//
// process and processAsleep run on the audio thread (no allocation, no lock); initParameters on the
// control thread; notify on the thread of the change.

#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"

#include <cstdint>
#include <iosfwd>

namespace pellavin {

class Envelope : public StandardModule {
public:
    static constexpr const char* typeId = "pellavin_envelope";
    static constexpr std::int32_t numInputs = 3;
    static constexpr std::int32_t numOutputs = 1;

    enum ParameterId : std::int32_t {
        kDecayLinearAmountId = 0,
        kAttackId = 1,
        kDecayId = 2,
        kAttackVelocityModId = 3,
        kDecayVelocityModId = 4,
        kResetAmountId = 5,
        kDelayTimeId = 6,
    };
    enum State : std::int32_t { kOff = 0, kAttack = 1, kDecay = 2, kChoke = 4 };

    // The level the attack charges toward; it is cut at 1.0.
    static constexpr float kAttackAsymptote = 1.582f;
    // The level at which a decay or a choke ends: 2^-23.
    static constexpr float kEndLevel = 1.1920929e-7f;
    static constexpr float kLongestTime = 10.0f;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Resets when the gate was on, so that the next gate-on starts a hit.
    void processAsleep(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;

    DirectParameter decayLinearAmount;                        // id 0
    ModulatableParameter<DirectParameter> attack;             // id 1, seconds
    ModulatableParameter<DirectParameter> decay;              // id 2, seconds
    DirectParameter attackVelocityMod;                        // id 3
    DirectParameter decayVelocityMod;                         // id 4
    DirectParameter resetAmount;                              // id 5
    DirectParameter delayTime;                                // id 6, seconds

    std::int32_t state = kOff;
    float level = 0.0f;
    float linearLevel = 0.0f;
    float output = 0.0f;
    float attackTime = 0.2f;
    float decayTime = 1.0f;
    float attackRate = 0.0f;
    float decayRate = 0.0f;
    float decayFactor = 1.0f;
    float chokeFactor = 0.0f;
    float linearAmount = 0.0f;
    float restartKeep = 1.0f;
    float delayFrames = 0.0f;
    float delayCounter = 0.0f;
    bool delayPending = false;
    bool lastGate = false;
    bool linearAmountChanged = false;
    bool attackChanged = false;
    bool decayChanged = false;
    bool delayChanged = false;

private:
    float rate() const;
    // base · 2^(velocity modulation · velocity) · 2^(modulation offset), within 4/rate .. 10 s.
    float timeFrom(ModulatableParameter<DirectParameter>& time, const DirectParameter& velocityMod, float v) const;
    void computeAttackRate();
    void computeDecayRate();
    void startAttack();
    void attackStep();
    // One frame of the decay or the choke factor; ends the envelope at 2^-23.
    void fall(float factor, bool decaying);
    void end();
};

} // namespace pellavin
