#pragma once
// The plectrum exciter (type "plectre"): the force a finger or pick applies to a string while
// plucking it. When the trigger input rises above 0.1 the force moves geometrically towards a
// target; in the sample after it first passes 80 % of the target the pick lets go and the force
// drops to 0. Rise rate (stiffness) and target (strength) are fixed at the pluck's start from the
// parameters and inputs 2 to 4. Holding the trigger high gives one pluck. The rate per sample is
// held between a push of half a second and 2 (beyond it each step overshoots more than the last),
// and a push towards no force or a negative one ends after its first step.
//
// Ports: input 1 trigger, input 2 stiffness modulation, input 3 inverse stiffness modulation,
// input 4 strength modulation; output 1 the force.
// Parameters (events carry MIDI values 0..127; the text block holds the values themselves):
// 1 "cutoff" (stiffness), 2 "strength", 3 a pluck command (no text), 4..6 "mod1".."mod3".

#include <cstdint>

struct module_record;

// The parameter ids; scripts and stored texts use the numbers.
enum PlectreParameterId : int {
    kPlectreCutoffId = 1,    // "cutoff", the stiffness
    kPlectreStrengthId = 2,  // "strength"
    kPlectrePluckId = 3,     // forces a pluck in the next block
    kPlectreMod1Id = 4,      // "mod1", stiffness modulation depth of input 2
    kPlectreMod2Id = 5,      // "mod2", inverse stiffness modulation depth of input 3
    kPlectreMod3Id = 6,      // "mod3", strength modulation depth of input 4
};

struct PlectreState {
    float sample_rate;           // Hz
    float cutoff;                // stiffness
    float strength;              // parameter 2
    float mod1;                  // stiffness modulation depth of input 2
    float mod2;                  // inverse stiffness modulation depth of input 3
    float mod3;                  // strength modulation depth of input 4
    std::int32_t force_trigger;  // the next block starts with a forced pluck
    std::int32_t pluck_state;    // 0 idle, 1 pushing, 2 released
    float rate_m1;               // rate − 1
    float rate;                  // share of the distance to the target covered per sample
    float target;                // force target of the current pluck
    float force;                 // the output
};

// The factory of "plectre": "%f %d %f %f %63s" (sample rate, block size (unused), stiffness,
// strength, instance name). Null, with the reason in the engine message, when a number is missing
// or the rate is not above 0. Control thread.
namespace plectre { inline constexpr const char* kTypeId = "plectre"; }

module_record* create_plectre(const char* init);

PlectreState* plectre_state(module_record* record);
