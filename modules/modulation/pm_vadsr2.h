#pragma once
// PmVadsr2Module ("pm_vadsr2", 2 in / 3 out): the graph's attack-decay-sustain-release envelope,
// one SegmentEnvelope stepped per sample.
//
// Inputs: 1 gate (on above 0.1), 2 modulation centred at 0.5: m = input − 0.5 scales the attack,
// decay and release levels by 2^("amp_mod" · m) and the attack time by 2^(−"attack_mod" · m).
// Outputs 1, 2 and 3 carry the same envelope value; while "on_off" is "Off" output 1 is 0, output 2
// the gate as 0/1 and output 3 is 1, and the envelope stands still.
//
// Segments (the sustain segment is 2):
//   0 attack to 1; 1 decay to "sustain"; 2 sustain falling to 0 over "sustain_time" (1000 s by
//   default, practically constant; time 0 with "free_run" or a looping mode); 3 release to 0 (in
//   "Once" a second attack to 1); 4 a second release used by "ADR" and "Once".
// "loop": "Off"; "AD" loops attack and decay while the gate is on; "ADR" loops attack, decay and a
// pause at 0 of the release time; "Once" rises to 1 again when the gate ends, then releases.
// "legato" "On" bridges gate gaps of up to 44 samples and restarts the attack from the present
// value; "Off" fades to 0 over 1 ms before a new attack.
//
// The parameter text format is version 2; in a version-1 text "lin_exp" sets the curve of every
// stage. "lin_exp_not_saved" is neither written nor read: it sets every stage's curve at once.
//
// process, reset and canDo run on the audio thread (no allocation, no lock); initParameters and
// notify on the thread of the change (notify is real-time safe).

#include "engine/dsp/segment_envelope.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

#include <cstdint>
#include <iosfwd>

class PmVadsr2Module : public StandardModule {
public:
    static constexpr const char* typeId = "pm_vadsr2";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 3;

    // Parameter ids; a modulatable parameter's auto-modulator notifies id + 2743.
    enum : std::int32_t {
        kAttack = 1,
        kDecay = 2,
        kSustain = 3,
        kSustainTime = 4,
        kRelease = 5,
        kAmpMod = 6,
        kAttackMod = 7,
        kLinExp = 8,
        kLinExpD = 9,
        kLinExpS = 10,
        kLinExpR = 11,
        kLinExpNotSaved = 12,
        kLegato = 13,
        kFreeRun = 14,
        kLoop = 15,
        kOnOff = kOnOffParameterId,
    };
    enum LoopMode : std::int32_t { kLoopOff = 0, kLoopAD = 1, kLoopADR = 2, kLoopOnce = 3 };

    // The choice between a linear ("Lin", 0) and an exponential ("Exp", 1) stage curve.
    class EnvelopeCurveParameter : public EnumParameter {};

    using TimeParameter = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
    using LevelParameter = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;
    using DepthParameter = Parameter_T<LinearDriver, ParameterFloatValue>;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // The registered glides snap, the envelope goes idle at 0 and the gate memory clears.
    void reset() override;
    // 12 ("can_stop_voice"): true while the envelope is idle.
    std::int32_t canDo(std::int32_t code) override;

    SegmentEnvelope envelope;
    TimeParameter attack;
    TimeParameter decay;
    LevelParameter sustain;
    TimeParameter sustainTime;
    TimeParameter release;
    DepthParameter ampMod;
    DepthParameter attackMod;
    EnvelopeCurveParameter linExp;
    EnvelopeCurveParameter linExpD;
    EnvelopeCurveParameter linExpS;
    EnvelopeCurveParameter linExpR;
    EnumParameter legato;
    EnumParameter freeRun;
    EnumParameter loop;
    EnumParameter onOff;
    EnvelopeCurveParameter linExpNotSaved;
    float gateMemory = 0.0f;  // legato gate memory

private:
    std::int32_t loopMode() const;
    float attackTime() const;
    float sustainTimeClamped() const;
    void applyLoopMode();
    // Sets the curve parameters to `item` and reports each to the listener.
    void mirrorCurves(std::int32_t item, bool includeAttack);
};
