#pragma once
// The state of the lip-reed brass model (type "brass"), constructed in place behind the module
// header. One data model for construction, the note tables, the sample loop with its note and
// envelope control, the pitch tracking and tuning pass, the tuning routines, the notifications and
// the dumps. Fields keep the names the other brass files use; units and roles are noted where a
// reader cannot see them.
//
// Threads: construction, notifications and tuning run on the control thread (or on whichever thread
// delivers a parameter event); brass_process runs on the audio thread and allocates nothing.

#include "parameters/array_parameter.h"
#include "parameters/parameter_t.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// One note's row of 128 values indexed by velocity (or level).
struct t_note_vel_control {
    double velocity[128];
};

namespace brass {

using FloatParam = Parameter_T<LinearDriver, ParameterFloatValue>;
using IntParam = Parameter_T<LinearDriver, ParameterIntValue>;

constexpr int kNotes = 128;
constexpr int kDelayLength = 8192;  // every delay line; reads wrap with a mask
constexpr int kDelayLines = 6;
constexpr int kParameterCount = 107;
constexpr int kTanhEntries = 655360;  // tanh(k / 65536) for 0 <= x < 10

// π and 2π cut to 14 decimals, a little below the exact values in engine/dsp/constants.h. The
// model's tables, its tuning and the reed frequency are computed with these, so they keep exactly
// these values.
constexpr double kPi14 = 3.14159265358979;
constexpr double kTwoPi14 = 6.28318530717958;

// Letter codes of the control states (stored as ints).
enum : int {
    kEnvAttack1 = 87, kEnvAttack2 = 88, kEnvSustain = 89, kEnvRelease = 90,  // 'W' 'X' 'Y' 'Z'
    kBreathOn = 97, kBreathOff = 98,                                          // 'a' 'b'
    kVelocityLevel = 99, kSelectorLevel = 100,                                // 'c' 'd'
    kSelBelow = 101, kSelAbove = 102, kSelFollowing = 103, kSelReleased = 104,  // 'e' 'f' 'g' 'h'
    kRampZeta = 108, kRampUa = 109,                                           // 'l' 'm'
    kTuneIdle = 110,                                                          // 'n'
    kTuneSettle = 114, kTuneRaise = 115, kTuneLower = 116, kTuneSilence = 117,  // 'r' 's' 't' 'u'
    kTuneReattack = 118, kTuneClimb = 119, kTuneDescend = 120,                // 'v' 'w' 'x'
    kVerdictInTune = 123, kVerdictUndecided = 124, kVerdictSharp = 125, kVerdictFlat = 126,
};

struct BrassState {
    float sample_rate = 0.0f;  // from the init line; set_sample_rate rewrites it (delay rescale only)
    std::unique_ptr<double[]> delay_lines[kDelayLines];
    int delay_write_index = 0;
    double fs = 0, inv_fs = 0, half_fs = 0, fs_scaled = 0;  // the rate of construction

    // Delays per note in samples.
    int bore_delay[kNotes] = {};       // from the geometry (note tables)
    int tube_D_data[kNotes] = {};      // tuned bore delay at 44100 Hz (written by the tuning)
    int tube_D_copy[kNotes] = {};
    int tuned_delay[kNotes] = {};      // the bore delay the sample loop uses
    ArrayParameter<int> tube_D;
    int reg_D_data[kNotes] = {};
    int tuned_reg_delay[kNotes] = {};
    ArrayParameter<int> reg_D;
    int register_delay[kNotes] = {};

    // Bore filter taps per note (ac, acD, bc, bcD) and the small per-note filters.
    double ac[kNotes][6] = {}, acD[kNotes][6] = {}, bc[kNotes][6] = {}, bcD[kNotes][6] = {};
    double band_pass_a[kNotes][5] = {}, band_pass_b[kNotes][5] = {};
    double pitch_band_pass_a[kNotes][3] = {}, pitch_band_pass_b[kNotes][3] = {};
    double low_pass_a[kNotes][3] = {}, low_pass_b[kNotes][3] = {};
    double ae[kNotes] = {}, be[kNotes] = {};

    // Mouthpiece filter.
    int mouthpiece_delay[4] = {};
    double mouthpiece_feedback = 0, mouthpiece_tap_a[5] = {}, mouthpiece_tap_b[5] = {}, norm_emb = 1;
    double radiation_input_prev = 0, output_prev = 0;
    double a4_hz = 440.0;

    int current_note = 60, played_note = 60, previous_note = 60, previous_played_note = 60;
    double tube_angle = 0;        // radians, from tube_theta_degree
    double end_sign = 1;          // +1 open bore end, -1 closed
    double mouthpiece_angle = 0;  // radians, from embouchure_conicity
    double radiation_sign = 1;    // +1 without radiation losses, -1 with
    int strong_reed_flag = 1, localized_flag = 0;

    // Reed filter block (brass_update_reed_filter); the order of the twelve matters for the copy.
    int Da = 0, Dm = 0;
    double reed_coefficients[12] = {};  // aa1 aa2 aa3 aaD aaDm1 aaDm2 ba1 ba2 ba3 baD baDm1 baDm2
    double apex_distance = 1e10, cone_term_gain = 1.0;
    double reed_omega = 0, aa = 0, L_a = 0;
    double mode_sign = -1, choc_sign = -1, coarse_mode = 0;
    int full_range_flag = 0;
    double flow_section_prev = 0;
    double noise_mix_ratio = 0, noise_mix_term = 0, flow_integrator = 0, flow_prev = 0;

    int N_gamma = 1;
    double inv_N_gamma = 1, ten_over_fs = 0, fifty_over_fs = 0, inv_legato_interp_samples = 1;
    int Na = 1;
    double reed_delay = 0, reed_delay_target = 0, reed_delay_step = 0;
    double gamma_envelope = 0, gamma_level = 0, gamma = 0, gamma_target = 0, gamma_step = 0;
    double zeta_value = 0.211352;

    // The generic ramp (on zeta_value or U_a_value) and the zeta ramp of the envelope.
    float* baU_pitch_ptr = nullptr;  // the baU_pitch data, or zeta_per_note during a tuning pass
    double* ramp_value_ptr = nullptr;
    double ramp_step = 0, ramp_target = 0;
    double (*zeta_tuning_ptr)[kNotes] = nullptr;
    double* zeta_value_ptr = nullptr;
    double zeta_step = 0, zeta_target = 0.211352;
    float zeta_per_note[kNotes] = {};
    double zeta_tuning_data[kNotes][kNotes] = {};
    double zeta_min = 0, zeta_max = 4.0;

    double betax = 0, betax_target = 0, betax_step = 0, betau = 0, betau_target = 0, betau_step = 0;
    double inv_hole_closing_len = 1, inv_reed_slide_len = 1;
    double note_crossfade = 1, delay_crossfade = 1, reed_crossfade = 1;
    int previous_Dm = 0, previous_Da = 0;
    double previous_reed_coefficients[12] = {};

    // Pitch measurement and corrections.
    int period_counter = 0, measure_ready = 0;
    double* tuned_value_ptr = nullptr;
    int tuning_direction = 1;
    double* tuning_row_ptr = nullptr;
    double pitch_ratio = 1.0, measured_period = 0.003822256364314849, crossing_fraction = 0;
    int pitch_correction_flag = 0;
    int length_correction_data[kNotes] = {};
    int length_correction_copy[kNotes] = {};
    int transient_done = 1, transient_len = 0, transient_counter = 0;
    int secant_restart = 0;
    // The value of the corrected variable that gave the smallest frequency error since the note's
    // transient ended (valid when best_error is finite); a correction that leaves the correction
    // window goes back to it.
    double best_tuned_value = 0, best_error = HUGE_VAL;
    // The periods measured since the last verdict (seconds, summed) and their count: a verdict
    // judges their mean, not the last period alone, which the lip's noise and a bore with little
    // loss make jitter by a percent from one period to the next.
    double window_time = 0;
    int window_periods = 0;
    double tracking_block[6] = {1.0, 0, 0, 0, 0, 0};
    int tuning_switch_flag = 0;
    double gate_prev = 0;
    int envelope_state = kEnvRelease, tuning_state = kTuneIdle, breath_mode = kBreathOff,
        velocity_mode = kVelocityLevel;
    int pitch_tracking_active = 0;
    double velocity = 0.5;
    double frequency_error = 0, previous_frequency_error = 0;
    int level_index = 64;
    int selector_restart = 0, selector_state = kSelBelow;
    double selector_value_prev = 0;
    double note_state = 1.0;
    int mod_wheel_flag = 0, selector_index = 0;
    int reattack_pending = 0;
    double reattack_level = 0;
    double noise_scale = 6.103701889514923e-05, noise_norm = 0, noise_inv_norm = 0, noise_a1 = 0, noise_a2 = 0,
           noise_b0 = 0, noise_x2 = 0, noise_x1 = 0, noise_y2 = 0, noise_y1 = 0, noise_level = 0;
    int legato_flag = 0, silence_count = 0, selector_count = 0;
    int wait_done = 0, pitch_signal_ok = 0;
    double level_threshold = 0.01;
    double band_pass_peak = 0;
    double register_weight = 1, previous_register_weight = 1;
    double inv_attack1_len = 1, inv_sustain_time = 1.0;
    int sustain_counter = 0, sustain_auto_len = 0;
    double inv_attack2_len = 1;
    int release_len = 1, release_counter = 1;
    double inv_release_len = 1, inv_release_counter = 1;
    int release_auto_len = 1;
    double inv_release_auto_len = 1;
    int crossing_count = 0, pitch_verdict = kVerdictUndecided;
    int transient_filter_flag = 0;
    int note_corresp_table_data[kNotes] = {};
    const double* tanh_table = nullptr;  // shared, read-only, kTanhEntries entries
    int note_map_a[kNotes] = {}, note_map_b[kNotes] = {};
    double bore_length[kNotes] = {};  // metres
    double note_freq[kNotes] = {}, note_period[kNotes] = {};

    // Per-note tables behind array parameters.
    float gamma_coef_data[kNotes] = {};
    float gamma_min_data[kNotes] = {};
    float gamma_max_data[kNotes] = {};
    float freq_shift_data[kNotes] = {};
    float reed_freq_data[kNotes] = {};
    float reed_deph_data[kNotes] = {};
    float reed_Q_data[kNotes] = {};
    float reed_mass_data[kNotes] = {};
    float reed_height_data[kNotes] = {};
    float reed_width_data[kNotes] = {};
    float reed_section_term[kNotes] = {};
    float reed_stiffness_term[kNotes] = {};
    float baU_pitch_data[kNotes] = {};
    double reed_baU_data[kNotes][kNotes] = {};
    double U_a_value = 0;  // the flow coupling in use
    int tuning_done_data[kNotes] = {};  // 1 marks a note whose tuning is to be redone
    int vel_ref_tuning_data[kNotes] = {};
    float gamma_ref_tuning_data[kNotes] = {};
    int brass_state = kRampZeta;
    double baU_min = -3.5, baU_max = 3.5;
    double wait_time = 0, previous_tuned_value = 0;
    double tuned_value_max = 3.5, tuned_value_min = -3.5;

    // Transient low-pass memories, the old reed sum kept between samples of a block, and the
    // per-block cursor of the velocity input.
    double lp_x1 = 0, lp_x2 = 0, lp_y1 = 0, lp_y2 = 0;
    double reed_sum_old = 0;
    int velocity_cursor = 0;

    // Working storage of the tuning routines, sized at construction so that a tuning started by a
    // parameter event on the audio thread allocates nothing.
    std::vector<double> tune_reed_response;  // max(floor(fs/2), 4096) points, one per Hz
    std::vector<float> tune_crossing;        // 4097 values of the crossing function
    std::vector<double> tune_impedance;      // 2001 values, 1..2000 Hz
    std::array<std::array<int, kNotes>, 25> tune_resonance = {};  // per piston position, from index 1

    // --- Parameters ---
    IntParam reset_instrument, tuning_reset, tune_instrument, dump_instrument, impedance, corresp_table;
    FloatParam tube_radius, tube_theta_degree;
    IntParam tube_extremity, radiation_losses;
    FloatParam tube_radius_rad;
    IntParam piston, pitchbase, pitchtrack_wait;
    FloatParam tuning_param_first_step;
    IntParam transient_nb_periods;
    FloatParam burger_coef;
    IntParam overblow_note;
    FloatParam tube_losses_gain, embouchure_radius, embouchure_length, embouchure_conicity, loss_embouchure,
        breath_sensitivity, cup_radius, embouchure_gain, loss_embouchure_rad;
    IntParam localized_variables;
    FloatParam reed_frequency;
    ArrayParameter<float> reed_freq;
    FloatParam frequency_shift;
    ArrayParameter<float> freq_shift;
    FloatParam reed_quality_factor;
    ArrayParameter<float> reed_Q;
    FloatParam reed_gain, reed_opening, reed_viscosity, U_a;
    ArrayParameter<t_note_vel_control> reed_baU, zeta_tuning;
    FloatParam reed_flow_inertia, reed_phase_lag;
    ArrayParameter<float> reed_deph;
    IntParam mode, choc, tuning_done_led, breath, breath_tune, tuning_variable, mod_wheel, coarse, full_range,
        strong_reed;
    FloatParam z_cor, intepolation_time, legato_intepolation_time, attack1_time, attack_mod, attack2_time,
        sustain_time, release_time, release_time_auto, sustain_time_auto, hole_closing_time, reed_slide_time,
        noise_gain, vibrato_gain_gamma, vibrato_gain_zeta, noise_color, reed_H;
    ArrayParameter<float> reed_height;
    FloatParam reed_W;
    ArrayParameter<float> reed_width;
    FloatParam reed_mu;
    IntParam vel_ref;
    FloatParam gamma_ref;
    ArrayParameter<float> reed_mass;
    ArrayParameter<int> vel_ref_tuning, tuning_done;
    ArrayParameter<float> gamma_ref_tuning, baU_pitch;
    FloatParam Psi, zeta;
    ArrayParameter<float> gamma_coef;
    FloatParam gamma_selector;
    ArrayParameter<float> gamma_min;
    FloatParam gamma_min_selector;
    ArrayParameter<float> gamma_max;
    FloatParam gamma_max_selector, gamma_meter;
    ArrayParameter<int> note_corresp_table;
    IntParam note_selector, pitch_tracking;
    FloatParam pitch_tracking_bp_Q, pitch_tracking_bp_width, pitch_detected;
    IntParam correct_pitch, length_correction_minus, length_correction_plus;
    ArrayParameter<int> length_correction;
    IntParam transient_filter;
    FloatParam tr_filter_Q;
    IntParam tuning_switch;
    FloatParam ap, register_hole;

    // Named views of the reed filter block.
    double& aa1() { return reed_coefficients[0]; }
    double& aa2() { return reed_coefficients[1]; }
    double& aaD() { return reed_coefficients[3]; }
    double& aaDm1() { return reed_coefficients[4]; }
    double& ba1() { return reed_coefficients[6]; }
    double& ba2() { return reed_coefficients[7]; }
    double& baDm1() { return reed_coefficients[10]; }
};

}  // namespace brass
