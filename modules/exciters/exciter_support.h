#pragma once
// Pieces shared by the exciters of this folder (plectre, noise_mallet, noise_damper, fk_mallet,
// orv_mallet): the stiffness-and-strength init line, the panel value an event carries, the
// exponential depth mapping of the modulation parameters, and the limits that keep values read
// from text or init lines inside the range the module documents.

#include "engine/dsp/constants.h"
#include "engine/record_type.h"
#include "engine/module.h"
#include "engine/record_module.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>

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

// Reads the strike line for the record type (engine/record_type.h) and makes its record with its
// State and callbacks; null when the line is refused or memory is exhausted. Control thread.
template <typename State>
module_record* exciter_strike_new(const RecordType& type, const char* init, exciter_strike_line& line)
{
    if (!exciter_read_strike_line(type.typeId, init, line))
        return nullptr;
    return record_type_make<State>(type, line.instance_name);
}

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

// The strike exciters' envelope: two one-pole stages in series sharing a gain and a feedback
// (the state's `stage1`, `stage2`, `gain_a` and `feedback_a`). `input` goes into stage 1 as it is
// (the strike already scaled by the gain); stage 1 passes through the gain into stage 2. Audio
// thread; real-time safe.
template <typename State>
void exciter_envelope_step(State& s, float input)
{
    s.stage1 = input - s.feedback_a * s.stage1;
    s.stage2 = s.gain_a * s.stage1 - s.feedback_a * s.stage2;
}

// Sets the envelope's gain and feedback to the one-pole stage at the state's resting corner,
// `cutoff` Hz at `sample_rate`. Control or audio thread.
template <typename State>
void exciter_envelope_rest(State& s)
{
    const exciter_one_pole stage = exciter_one_pole_of(dsp::kTwoPiF * s.cutoff / s.sample_rate);
    s.gain_a = stage.gain;
    s.feedback_a = stage.feedback;
}

// The panel value of a set-parameter event of the strike exciters: false when there is nothing to
// apply (no event, or a float that is not a number); an event of another kind reads as 0. Any
// thread.
inline bool exciter_event_value(const parameter_event* event, float& v)
{
    v = 0.0f;
    if (!event)
        return false;
    if (!exciter_event_panel(event, v)) {
        if (event->kind == kParameterEventMidiFloat)
            return false;
        v = 0.0f;
    }
    return true;
}

// One plain float field of a hand-written parameter block: its name, the 14-character label it is
// written with (a blank, the name, blanks), and the range a value read from text is held to.
template <typename State>
struct exciter_text_field {
    const char* name;
    const char* label;
    float State::*field;
    float low;
    float high;
};

// Writes one line per field, in table order, each flushed. Control thread.
template <typename State, std::size_t N>
void exciter_write_fields(const State& s, std::ostream& output, const char* prefix,
                          const exciter_text_field<State> (&fields)[N])
{
    for (const exciter_text_field<State>& f : fields)
        module_write_parameter_line(output, prefix, f.label, static_cast<double>(s.*f.field),
                                    ParameterLineEnd::NewlineFlush);
}

// Reads name and value pairs up to the block's "}", storing the values of the fields named (see
// exciter_store_text_value); other names are skipped with their values. Control thread.
template <typename State, std::size_t N>
void exciter_load_fields(State& s, std::istream& input, const exciter_text_field<State> (&fields)[N])
{
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value))
        for (const exciter_text_field<State>& f : fields)
            if (std::strcmp(name.text, f.name) == 0)
                exciter_store_text_value(s.*f.field, value.text, f.low, f.high);
}
