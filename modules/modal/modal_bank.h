#pragma once
// The bank of modal resonators shared by the struck modal module (multi_mode) and the bowed one
// (bowed_multi_mode): the modes of a mode_set that are heard at the chosen excitation and pickup
// points, each a second-order band-pass section with its own frequency, decay and gain, and the
// parameters both modules map from the panel (amplitude, damping, frequency-dependent damping,
// pitch modulation depth and two stored-only values).
//
// The bank is built once on the control thread while its module is constructed; its update and
// per-sample work runs on the audio thread and neither allocates nor locks.

#include "engine/dsp/constants.h"
#include "modules/modal/mode_set.h"

#include <cstdint>
#include <vector>

struct parameter_event;

// What a modal module's init line carries besides its set: "%f %d %d <set> %d %d %d %63s %63s".
struct ModalInit {
    float sample_rate = 0.0f;
    std::int32_t block_size = 0;   // read and not used
    std::int32_t max_modes = 0;    // the most modes to keep
    std::int32_t excitation_point = 0;  // row of the set's shape matrix where the body is driven
    std::int32_t pickup_point = 0;      // row where the output is taken
    char instance_name[64] = "";
};

struct ModalBank {
    float sample_rate = 0.0f;       // Hz
    float modulation = 1.0f;        // scale of the pitch control input
    std::int32_t mode_count = 0;    // modes retained at construction
    std::int32_t active_modes = 0;  // modes below 0.9·pi at the present pitch
    std::int32_t excitation_point = 0;
    std::int32_t pickup_point = 0;
    float damp_freq = 0.0f;         // exponent scale of the frequency-dependent damping
    float amp_freq = 0.0f;          // stored and reported only
    float freq_dev = 0.2f;          // stored and reported only
    std::int32_t update_pending = 0;  // recompute the coefficients at the next sample
    float pitch_factor = 1.1f;        // 2^(control) at the last update
    float amplitude = 1.0f;           // output gain
    std::int32_t update_countdown = 20;  // samples until the pitch control is looked at again
    float last_control = 0.0f;           // scaled pitch control at the last update

    // One entry per retained mode (sized at construction, never resized afterwards).
    std::vector<float> mode_decay_rate;  // mode_decay / sample_rate
    std::vector<float> mode_decay;       // decay coefficient (1/s)
    std::vector<float> mode_freq;        // rad/sample at pitch factor 1
    std::vector<float> mode_gain;        // shape at excitation × shape at pickup × 1/3
    std::vector<float> mode_b;           // input coefficient of the block-path section
    std::vector<float> mode_a1, mode_a2;  // feedback coefficients
    std::vector<float> mode_y1, mode_y2;  // last two outputs
};

// Fills the bank from the set: the modal mass, stiffness and damping of every mode, and the modes
// whose shape product at the two points exceeds 1/1000 of the largest, in the set's order, up to
// init.max_modes. The points are held to the set's rows. `trace` sends what is kept and skipped to
// the debug trace hook. False (nothing usable) when memory is exhausted. Control thread.
bool modal_bank_build(ModalBank& bank, const mode_set& set, const ModalInit& init, bool trace);

// The update of the block path: the pitch factor 2^c and, for every mode below 0.9·pi at that
// pitch, the bilinear band-pass coefficients with its decay rate times `damping_scale`. The bowed
// module's input coefficient carries an extra 1/sample_rate, and its decay rates follow the pitch
// factor (`bowed`: every mode keeps its Q under the pitch control). Audio thread.
void modal_bank_update(ModalBank& bank, float c, float damping_scale, bool bowed);

// The pitch update rule of both modules at one sample: counts the countdown down and answers
// whether the coefficients are due (a pending update, or the countdown run out while the control
// has moved by more than 1e-5). Audio thread.
bool modal_bank_update_due(ModalBank& bank, float c);

// One sample of the mode bank for the band-pass input difference `d` (x − x[n−2]); answers the
// sum of the active modes. Audio thread.
inline float modal_bank_run(ModalBank& bank, float d)
{
    float sum = 0.0f;
    float* y1 = bank.mode_y1.data();
    float* y2 = bank.mode_y2.data();
    const float* b = bank.mode_b.data();
    const float* a1 = bank.mode_a1.data();
    const float* a2 = bank.mode_a2.data();
    for (std::int32_t i = 0; i < bank.active_modes; ++i) {
        const float y = d * b[i] - a1[i] * y1[i] - a2[i] * y2[i] + dsp::kAntiDenormalF;
        y2[i] = y1[i];
        y1[i] = y;
        sum += y;
    }
    return sum;
}

// --- Parameters shared by both modules (v = panel value; other kinds of event act as 0) ---

// The panel value an event carries, held to 0..127 (a value that is not a number gives 0).
float modal_event_value(const parameter_event* event);

enum class ModalField { Amplitude, Damping, DampFreq, Modulation, FreqDev, AmpFreq };

// Applies panel value v to a field; damping and damp_freq leave an update pending. Audio thread.
void modal_bank_set(ModalBank& bank, ModalField field, float v);
// The panel position a field reports (before truncation and clamping). Any thread.
double modal_bank_report(const ModalBank& bank, ModalField field);

// The damping every text line and report names: the first mode's decay (0 with no mode kept).
float modal_bank_first_decay(const ModalBank& bank);

// A finite value read from parameter text, narrowed to float without leaving its range. Any thread.
float modal_text_value(double value);

// A value read from parameter text. Values that are not finite are refused (the field keeps its
// value); a damping below 0, which would make the modes grow, is held at 0. "damping" and
// "damp_freq" leave an update pending. False for a name that is not one of the bank's.
bool modal_bank_load(ModalBank& bank, const char* name, double value);

// Rescales the frequencies and decay rates to a new rate (the coefficients follow at the next
// update); answers old rate / new rate. A rate that is not above 0 changes nothing (answer 1).
// Control thread.
float modal_bank_set_sample_rate(ModalBank& bank, int rate);

// Reads a modal module's init line, whose fourth field is the handle of a deposited mode set
// (mode_set_handles.h), and claims that set. Null, with the reason in the engine message naming
// `type`, when the line lacks one of its first seven fields, the rate is not above 0, the mode
// count is below 1, or the handle names no waiting set. Control thread.
ModeSetPtr modal_read_init(const char* type, const char* line, ModalInit& out);
