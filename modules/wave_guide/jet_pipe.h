#pragma once
// The mouth of a flue pipe, shared by the organ and the flute: the blowing pressure accelerates air
// through the flue canal into a jet, the jet travels to the labium through a convection delay line,
// the pipe's acoustic flow deflects it through a band-pass jet filter chosen by the jet velocity, a
// tanh characteristic splits it at the labium into the flow that enters the pipe, and the mouth adds
// end-correction inertia, vortex losses and turbulence noise. The resulting pressure wave is written
// into the mouth end of a wave-guide bore (resonator_network.h), from which the reflected wave comes
// back.
//
// Parameters (events carry MIDI values 0..127; the text block holds the values themselves):
// 1 vortex_ampli, 2 noise_ampli, 3 canal_length, 4 labium_position, 7 delta_d, 9 jet_width,
// 11 jet_ampli_cst, 12 flue_labium_dist; 13 and 14 read as 0.

#include "engine/record_type.h"
#include "modules/wave_guide/resonator_network.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <vector>

struct module_record;
struct parameter_event;

// One note's mouth coefficients, computed at construction and copied in when the note is chosen.
struct t_flute_control {
    std::int32_t row = 0;  // 1-based
    std::int32_t entries = 16;
    std::int32_t jet_delay_rest = 0;
    float delta_d = 0.0f;
    float pressure_gain = 0.0f;
    float output_gain = 0.0f;
    float jet_width = 0.0f;
    float flue_labium_dist = 0.0f;
    float jet_flow_scale = 0.0f;
    float vortex_gain = 0.0f;
    float jet_gain = 0.0f;
    float flue_area = 0.0f;
    float pipe_area = 0.0f;
    float k_wy2 = 0.0f;
    float k_dq = 0.0f;
    float pipe_admittance = 0.0f;
    float k_dqin = 0.0f;
    float vortex_loss = 0.0f;
    float k_out = 0.0f;
    float k_y = 0.0f;
    float k_wy1 = 0.0f;
};

// A jet-filter coefficient set: y = b0 (x - x2) - a1 y1 - a2 y2.
struct t_jet_filter {
    float b0 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

// The settings a module starts from (the defaults of the organ or the flute).
struct JetPipeDefaults {
    float canal_length, canal_height, delta_d, flue_labium_dist, jet_width, jet_width_max;
    float constriction_end_correction, mouth_end_correction, labium_range, jet_ampli_cst, jet_ampli_cst_max;
    float b_constant, vortex_ampli, vortex_ampli_max, noise_ampli, noise_ampli_max, jet_gain;
};

struct t_jet_pipe {
    std::int32_t buffer_size = 0;
    std::int32_t input_count = 3;
    std::int32_t output_count = 1;
    std::int32_t filter_index = -1;  // jet-filter entry in use; -1 none
    std::int32_t jet_delay = 0;       // cells
    std::int32_t jet_delay_rest = 0;  // the jet delay at the lowest velocity
    std::int32_t filter_entries = 100;
    std::int32_t jet_line_length = 0;
    std::int32_t filter_tables = 81;
    float sample_rate = 0.0f;
    float canal_length = 0.0f, canal_length_max = 0.15f, canal_length_min = 0.01f;
    float canal_height = 0.0f;
    float delta_d = 0.0f, delta_d_max = 0.01f;
    float flue_area = 0.0f;
    float mouth_area = 0.0f;
    float flue_labium_dist = 0.0f, flue_labium_dist_min = 0.001f, flue_labium_dist_max = 0.009f;
    float flue_labium_step = 0.0001f;
    float jet_width = 0.0f, jet_width_max = 0.0f, jet_width_min = 0.001f;
    float pipe_area = 0.00021f;
    float constriction_end_correction = 0.0f, mouth_end_correction = 0.0f;
    float labium_position = 0.0f, labium_range = 0.0f;
    float tanh_half_range = 0.0f;
    float velocity_min = 1.0f;
    float convection_factor = 0.4f;
    float jet_ampli_cst = 0.0f, jet_ampli_cst_max = 0.0f;
    float b_constant = 0.0f;
    float vortex_ampli = 0.0f, vortex_ampli_max = 0.0f, vortex_gain = 0.0f;
    float noise_ampli = 0.0f, noise_ampli_max = 0.0f;
    float noise_base = 0.036f, noise_gain = 0.0f, noise_scale = 6.103702e-05f, noise_frequency = 0.0f;
    float velocity_max = 100.0f, velocity_table_min = 1.0f;
    float St_max_noise = 0.1f;
    float deflection_min = 0.0f, deflection_max = 0.0f;
    float jet_velocity = 0.0f;     // U (m/s)
    float steady_velocity = 0.0f;  // Us: without mouth pressure; chooses the jet filter and delay
    float velocity_step_inverse = 1.0f;
    float mouth_pressure = 0.0f;   // P, previous sample
    float noise_y1 = 0.0f, noise_y2 = 0.0f, noise_x1 = 0.0f, noise_x2 = 0.0f;
    float inv_flue_b = 0.0f;
    float jet_flow_scale = 0.0f;
    float tanh_scale = 999.99994f;
    float jet_gain = 0.0f;
    float canal_step = 0.0f;
    float jet_delay_factor = 0.0f;
    float k_ddq = 0.0f, k_wy2 = 0.0f, end_correction_factor = 0.0f, k_dq = 0.0f, pipe_admittance = 0.0f;
    float k_dqin = 0.0f, vortex_loss = 0.0f, k_out = 0.0f, k_y = 0.0f, k_wy1 = 0.0f;
    float jet_flow_in = 0.0f, jet_flow_in_prev = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, w1 = 0.0f, w2 = 0.0f, qj1 = 0.0f, qj2 = 0.0f;
    float filter_x2 = 0.0f, filter_x1 = 0.0f;
    float filter_a1 = 0.0f, filter_a2 = 0.0f, filter_b0 = 0.0f;
    float mouth_flow = 0.0f;  // Q, previous sample
    float pressure_gain = 0.0f;
    float output_gain = 0.0f;
    float delta_jet_filter = 1.0f;
    std::vector<float> tanh_table;
    t_resonator network;
    t_ending* active_ending = nullptr;          // organ: the sounding pipe's ending
    t_fingering_row* sounding_row = nullptr;    // organ: the row whose cursors the mouth uses
    // Organ: per row, the coefficient of the first-order all-pass that brings the sounding pipe's
    // loop to the exact length of its note (the pipe's cells give it only in steps of two
    // samples), and that all-pass's state on the wave coming back to the mouth.
    std::vector<float> pipe_tuning;
    float tuning_x1 = 0.0f, tuning_y1 = 0.0f;
    // Organ: per row, by how many samples the sounding pipe's loop is shortened as the wind falls,
    // measured at set-up, so that a pipe blown below full wind sounds only slightly flat: linear ×
    // x + square × x² for a wind deficit x up to deficit_reach, then on along the tangent there.
    // The deficit is how much longer the jet takes to reach the labium than under full wind:
    // full_wind_velocity / steady_velocity - 1. wind_shortening and full_wind_velocity are the
    // sounding row's.
    struct WindShortening {
        float linear = 0.0f;
        float square = 0.0f;
        float deficit_reach = 0.0f;
    };
    std::vector<WindShortening> pipe_wind_shortening;
    WindShortening wind_shortening;
    float full_wind_velocity = 0.0f;
    // Set while the organ measures its pipes at set-up: the mouth adds no turbulence noise and so
    // draws nothing from the engine's random generator.
    bool quiet = false;
    // Set by the organ: the jet follows the wind without steps. Its delay is read between the two
    // cells around the exact convection time (jet_delay_exact, in cells; jet_delay is its whole
    // part) and its filter is blended between the two table entries around the steady velocity, so
    // the pipe's pitch moves smoothly as the wind swells instead of jumping at each whole cell and
    // each whole metre per second.
    bool smooth_jet = false;
    float jet_delay_exact = 0.0f;
    // How far, in entries, the blended filter lies below the steady velocity's own entry. Whole
    // entries hold each filter from one whole metre per second to the next, so they lag by 0 to 1
    // entry; the organ sets the sounding pipe's lag so that at full wind its filter is exactly the
    // whole entry its voicing was made with.
    float jet_filter_lag = 0.5f;
    t_cell_float* mouth_write = nullptr;        // flute
    t_cell_float* mouth_read = nullptr;         // flute
    // Flute: the loop's trim. Its bore's sections are whole cells, which leaves each fingering's
    // loop off its note by a different amount at every sample rate, and the jet pulls it further
    // as the breath changes; so tube 1 is built trim_base cells longer and the mouth hears the wave
    // coming back from a younger cell, row_trim[r - 1] samples (between two cells) short of the
    // oldest one. The trims start at trim_base, the bore's own length, and a tracker of the
    // sounding period moves the sounding row's trim onto its note while the flute speaks within a
    // semitone and a half of it (an underblown flute speaking another pitch is left alone).
    float trim_base = 0.0f;
    float trim_most = 0.0f;
    std::vector<float> row_trim;
    struct PitchTracker {
        float b0 = 0.0f, a1 = 0.0f, a2 = 0.0f;  // band-pass around the note: b0·(x − x2) − a1·y1 − a2·y2
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
        double period = 0.0;        // the note's period, samples (0: no note to track)
        double since = 0.0;         // samples since the last rising crossing
        double measured = 0.0;      // samples over the counted periods
        double shortest = 0.0, longest = 0.0;  // the counted periods' extremes
        int periods = -1;           // periods counted since the last step; -1 before a first crossing
        int wanted = 4;             // periods per step
        int skip = 2;               // measurements left before a step is made (settling)
        float loudest = 0.0f;       // the band-passed level's peak over the counted periods
        double lastPeriod = 0.0;    // the period measured before the last step (0: no step yet)
        float lastStep = 0.0f;      // that step, samples of trim
        float lastTrim = 0.0f;      // the trim the last period was measured at
        float follow = 0.8f;        // samples of period a sample of trim takes off (measured)
        int slow = 0;               // measurements running that found the period hardly following
        bool held = false;          // the note stopped following its trim: no more steps
    };
    PitchTracker tracker;
    t_cell_float* jet_read = nullptr;
    t_cell_float* jet_write = nullptr;
    t_chained_list_float jet_line;
    std::vector<t_flute_control> control;
    std::vector<t_jet_filter> jet_filters;  // filter_tables × filter_entries
};

// --- Construction (control thread; allocation failure throws std::bad_alloc) ---

// A record of `type` (jet_pipe_record_type) whose state is a t_jet_pipe with the instrument's
// defaults, and whose network holds the default network; then `build` makes the instrument's bore
// and derives the rest. Null, with the reason in the engine message, for a line without a usable
// rate or when memory is exhausted.
module_record* jet_pipe_create(const RecordType& type, const char* init, const JetPipeDefaults& defaults,
                               void (*build)(t_jet_pipe& s));
t_jet_pipe& jet_pipe_of(module_record* record);

void jet_pipe_set_defaults(t_jet_pipe& s, const JetPipeDefaults& d);
void build_jet_filters(t_jet_pipe& s);
void build_tanh_table(t_jet_pipe& s);
// The derivations up to the pipe-dependent coefficients: jet filters, jet line (cursors left to
// the module), noise, flue, tanh table, k_ddq, k_dqin, end_correction_factor, vortex and k_dq.
void jet_pipe_derive(t_jet_pipe& s);
void create_flute_control(t_jet_pipe& s);
// The mouth's values that a control row carries as they are (jet, flue and pipe geometry, the
// flow constants); the row's own pressure, output and delay values are left to the caller.
void copy_mouth_values(const t_jet_pipe& s, t_flute_control& c);
void compute_control_entry(t_jet_pipe& s, t_flute_control& entry);
// Restarts the jet line from its head: the read cursor `cells` - 1 cells after the write cursor,
// the jet delay and its resting value `cells`.
void jet_pipe_place_jet(t_jet_pipe& s, int cells);
// pipe_admittance, k_wy2, k_y, k_wy1 and k_out from pipe_area.
void jet_pipe_bind_pipe(t_jet_pipe& s);

// --- Running (audio thread, real-time safe) ---

// The module's buffers for the present block; false when one is missing.
struct JetPipeBuffers {
    const float* enable = nullptr;    // input 1: jet-filter updates (first sample)
    const float* pressure = nullptr;  // input 2
    const float* pitch = nullptr;     // input 3: 1 per octave, 0 at note 60
    float* out = nullptr;
};
bool jet_pipe_buffers(module_record* record, JetPipeBuffers& buffers);

// The row (1-based) of a pitch: trunc(12 × pitch + 60.5); pitches beyond the rows (and
// not-a-number) play the nearest row.
int jet_pipe_row_of_pitch(float pitch, int rows);

// The block's turbulence-noise band-pass, from the jet velocity at the block start.
struct JetNoiseFilter {
    float a1 = 0.0f;
    float a2 = 0.0f;
    float g = 0.0f;
};
JetNoiseFilter jet_noise_filter(const t_jet_pipe& s);
// The jet-filter table for the present flue–labium distance.
const t_jet_filter* jet_filter_table(const t_jet_pipe& s);

// The order in which the mouth sums the terms of its outgoing wave.
enum class JetSumOrder { Flute, Organ };

// One sample of the mouth: p is the blowing pressure after its gain (not below 0; one that is not
// finite counts as 0), incoming the wave arriving at the mouth, g_in its factor. The jet delay
// grows by a cell only when may_grow; `grew` tells whether it did (the smooth jet paces its own
// growth and ignores both). Updates P (mouth_pressure) and Q; answers the outgoing wave, which the
// caller writes into the bore.
float jet_mouth_sample(t_jet_pipe& s, float p, float incoming, float g_in, bool may_grow, bool filter_updates,
                       const JetNoiseFilter& noise, const t_jet_filter* table, JetSumOrder order, bool& grew);

// --- Module callbacks ---

namespace jet_pipe {

// The parameter ids of the jet-driven types (flute_resonator, organ), named after the fields they
// set. Scripts and stored texts use the numbers; 13 and 14 are reported as 0 and set nothing.
enum ParameterId : int {
    kSampleRateId = 0,
    kVortexAmpliId = 1,
    kNoiseAmpliId = 2,
    kCanalLengthId = 3,
    kLabiumPositionId = 4,
    kDeltaDId = 7,
    kJetWidthId = 9,
    kJetAmpliCstId = 11,
    kFlueLabiumDistId = 12,
    kSilentFirstId = 13,
    kSilentSecondId = 14,
};

} // namespace jet_pipe


int jet_pipe_set_parameter(module_record* record, parameter_event* event);
int jet_pipe_get_parameter(module_record* record, int number, parameter_event* event);
int jet_pipe_write_parameters(module_record* record, std::ostream& output, const char* prefix);
int jet_pipe_load_parameters(module_record* record, std::istream& input);

// The record type of a jet instrument: three inputs, one output, the callbacks above and the
// instrument's own block process.
constexpr RecordType jet_pipe_record_type(const char* type_id, module_process_fn process)
{
    return {type_id, 3, 1,
            {.process = process, .apply_parameter_event = jet_pipe_set_parameter,
             .write_parameters = jet_pipe_write_parameters, .read_parameters = jet_pipe_load_parameters,
             .get_parameter_event = jet_pipe_get_parameter}};
}
