#pragma once
// Pieces shared by the exciters of this folder (plectre, noise_mallet, noise_damper, fk_mallet,
// orv_mallet): the stiffness-and-strength init line, the panel value an event carries, the
// exponential depth mapping of the modulation parameters, and the limits that keep values read
// from text or init lines inside the range the module documents.

#include "modular/module.h"

#include <cstdint>

// The init line "%f %d %f %f %63s": sample rate, engine block size (read and not used), stiffness
// in Hz, strength, instance name.
struct exciter_strike_line {
    float sample_rate = 0.0f;
    std::int32_t block_size = 0;
    float stiffness = 0.0f;
    float strength = 0.0f;
    char instance_name[64] = "";
};

// Reads the line in the C locale; stiffness and strength are held to the ranges below. False, with the reason in the engine message (naming `type` and
// the line), when one of the four numbers is missing or not finite, or the rate is not above 0.
// Control thread.
bool exciter_read_strike_line(const char* type, const char* line, exciter_strike_line& out);

// The panel value v of an event of kind 1 (integer) or 2 (float), held to 0..127; false for other
// kinds and for a float that is not a number. Any thread.
bool exciter_event_panel(const parameter_event* event, float& v);

// The modulation depth of panel value v: (e^(0.02166084939·v) − 1)·scale, in double precision
// (0 at 0; 14.67·scale at 127). Any thread.
float exciter_depth(float v, double scale);
// Its inverse as a panel position, ln(depth·3.0000000003 + 1)·46.16624131377149 (double), not
// yet truncated or limited. Any thread.
double exciter_depth_midi(float depth);

// Ranges of the plain fields, used for values read from text and init lines (a value outside is
// held to the range; one that is not finite leaves the field as it was).
constexpr float kExciterStiffnessLow = 1.0f;      // Hz
constexpr float kExciterStiffnessHigh = 20000.0f;
constexpr float kExciterStrengthLow = 0.0f;
constexpr float kExciterStrengthHigh = 2.0f;
constexpr float kExciterDepthLimit = 16.0f;       // modulation depths: −16..16

// Stores `text` read with atof semantics into `field`, held to [low, high]; a value that is not
// finite changes nothing. Control thread.
void exciter_store_text_value(float& field, const char* text, float low, float high);

// The exciters' one-pole stage y = gain·x − feedback·y_prev, feedback stored negative −1/(1 + w).
struct exciter_one_pole {
    float gain;
    float feedback;
};
// For corner w (radians per sample): gain w/(1 + w).
exciter_one_pole exciter_one_pole_of(float w);
