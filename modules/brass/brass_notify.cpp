// The brass model's reaction to parameter changes: tables, per-note edits, times in samples, mode
// switches, ramps, the reset of the instrument, the tuning and the dumps. Runs on the thread that
// delivers the change (a parameter event between blocks, or a text load on the control thread).

#include "modules/brass/brass.h"

#include "engine/record_module.h"
#include "platform/convert.h"

#include <algorithm>
#include <cmath>

namespace brass {
namespace {

// Handles every parameter change of the brass model through notify, which runs only for text loads
// and live events. A text load first reloads the delay tables and skips the reset buttons. Other
// changes either edit per-note tables through perNoteEdit, which follows coarse_mode and
// full_range_flag, or set flags and recompute the shared tables. Changes made from events mark the
// notes they touch in tuning_done_data. reed_retune and reset_instrument are also called from
// here, and tuningSwitch restores the live-play state when tuning ends. kDegree scales the degree
// parameters into tube_angle and mouthpiece_angle.
constexpr double kDegree = 0.017453292519943278;

// Marks all notes only for live events; a text load leaves tuning_done_data as it was restored.
void markAll(BrassState& s, int kind)
{
    if (kind == kNotifyFromEvent)
        std::fill(std::begin(s.tuning_done_data), std::end(s.tuning_done_data), 1);
}

// Writes a per-note value for the current note only in fine mode; coarse mode ignores the edit
// completely. With full range on, the same value is copied to all kNotes entries and, for events,
// every note is marked.
template <typename T>
void perNoteEdit(BrassState& s, T* table, double value, int kind)
{
    if (s.coarse_mode != 0)
        return;
    table[s.current_note] = static_cast<T>(value);
    if (kind == kNotifyFromEvent)
        s.tuning_done_data[s.current_note] = 1;
    if (s.full_range_flag != 0) {
        std::fill(table, table + kNotes, static_cast<T>(value));
        markAll(s, kind);
    }
}

void loadDelays(BrassState& s)
{
    // Scales delays stored for 44100 Hz to the running rate. For example, at 48000 a tube delay of
    // 100 plus a correction of 2 gives 102 × 1.0884 ≈ 111.02, which rounds to 111.
    const double scale = s.sample_rate / 44100.0;
    for (int n = 0; n < kNotes; ++n) {
        // The unscaled copies are what dump_bore lists, so it always shows the stored tables
        // rather than the scaled delays.
        s.tube_D_copy[n] = s.tube_D_data[n];
        s.tuned_reg_delay[n] = s.reg_D_data[n];
        s.length_correction_copy[n] = s.length_correction_data[n];
        // The sum is taken in long so that adding the correction to the delay cannot overflow int
        // before scaling.
        const long total = static_cast<long>(s.length_correction_data[n]) + s.tube_D_data[n];
        if (s.sample_rate != 44100.0f) {
            s.tuned_delay[n] = platform::saturatingCast<int>(std::floor(total * scale + 0.5));
            s.tuned_reg_delay[n] = platform::saturatingCast<int>(std::floor(s.reg_D_data[n] * scale + 0.5));
        } else {
            // At exactly 44100 the total is used as is and tuned_reg_delay keeps the raw
            // reg_D_data assigned above.
            s.tuned_delay[n] = platform::saturatingCast<int>(static_cast<double>(total));
        }
        // A delay that would not fit the lines is held inside them.
        s.tuned_delay[n] = std::clamp(s.tuned_delay[n], 0, kDelayLength - 6);
        s.tuned_reg_delay[n] = std::clamp(s.tuned_reg_delay[n], 0, kDelayLength - 6);
    }
    // Runs after the tuned delays are clamped, so refresh_untuned_delays reads the final values.
    refresh_untuned_delays(s);
}

// Records the shift for the current note and retunes the reed. In fine mode every note's lip
// frequency is rebuilt as note_freq minus its own shift. In coarse mode the shift is subtracted
// from the reed frequency parameter itself, so each call lowers it again by v.
void frequencyShift(module_record* record, BrassState& s)
{
    const double v = s.frequency_shift.value();
    const int n = s.current_note;
    s.freq_shift_data[n] = static_cast<float>(v);
    double f;
    if (s.coarse_mode == 0) {
        for (int k = 0; k < kNotes; ++k)
            s.reed_freq_data[k] = static_cast<float>(s.note_freq[k] - s.freq_shift_data[k]);
        f = s.reed_freq_data[n];
    } else {
        s.reed_frequency.setValue(static_cast<float>(s.reed_frequency.value() - v));
        f = s.reed_frequency.value();
    }
    (void)record;
    // reed_retune ignores f outside [fs_scaled, half_fs], but the zeta table is recomputed and all
    // notes are marked either way.
    reed_retune(s, f);
    compute_zeta_table(s);
    std::fill(std::begin(s.tuning_done_data), std::end(s.tuning_done_data), 1);
}

// Playing (0) or tuning (1). The return to playing designates the values a finished pass leaves
// to the ramps and to live correction; it runs as the switch is turned off, so that a text restoring
// the 0 of a brass that never tuned (a fresh brass starts with it) keeps that brass's designations.
void tuningSwitch(BrassState& s, int value)
{
    // Turning off only acts while tuning is on. A 0 when already off, or any value other than 0
    // and 1, changes nothing.
    if (value == 0 && s.tuning_switch_flag != 0) {
        s.tuning_switch_flag = 0;
        s.baU_pitch_ptr = s.baU_pitch_data;
        s.tuning_state = kTuneIdle;
        s.brass_state = kRampUa;
        s.ramp_value_ptr = &s.U_a_value;
        // The coarse mode, transient filter and pitch correction that tuning overrode are restored
        // from their own parameters, not from saved copies.
        s.coarse_mode = s.coarse.midiValueInt();
        s.tuning_direction = -1;
        s.envelope_state = kEnvRelease;
        // Gamma and its envelope, target and level all restart at zero, so the first note after
        // tuning starts from silence.
        s.gamma = 0;
        s.transient_filter_flag = s.transient_filter.midiValueInt();
        s.gamma_envelope = s.gamma_target = s.gamma_level = 0;
        s.zeta_target = s.zeta_value;
        s.ramp_target = s.U_a_value;
        s.tuned_value_min = s.zeta_min;
        s.tuned_value_max = s.zeta_max;
        s.pitch_correction_flag = s.correct_pitch.midiValueInt();
        s.zeta_tuning_ptr = s.zeta_tuning_data;
        s.zeta_value_ptr = &s.zeta_value;
        s.tuned_value_ptr = &s.zeta_value;
    } else if (value == 1) {
        // Tuning forces pitch correction on, the transient filter off and fine mode, so per-note
        // edits made during tuning land in the tables.
        s.tuning_switch_flag = 1;
        s.pitch_correction_flag = 1;
        s.transient_filter_flag = 0;
        s.coarse_mode = 0;
        s.envelope_state = kEnvSustain;
    }
}

// A value that is not a number (or infinite) would reach every table it feeds: it is put back
// inside the parameter's range (NaN to the bottom of the range) before anything reads it.
void holdFinite(module_record* record, int id)
{
    parameter_node* node = module_find_parameter_by_id(record, id);
    if (!node || !node->parameter)
        return;
    auto* p = dynamic_cast<FloatParam*>(node->parameter);
    if (!p || std::isfinite(p->value()))
        return;
    const float v = p->value();
    // +inf becomes highest. -inf and NaN become lowest, because NaN > 0 is false.
    p->setValue(v > 0 ? p->highest : p->lowest);
}

}  // namespace

// Applies a new reed frequency f. The old Dm, Da and coefficients are saved and both crossfades
// restart at 0, so the change to the filter update_reed_filter computes can be faded in. A NaN f
// fails both range tests and is ignored.
void reed_retune(BrassState& s, double f)
{
    if (!(f >= s.fs_scaled && f <= s.half_fs))
        return;
    s.delay_crossfade = 0;
    s.reed_crossfade = 0;
    s.previous_Dm = s.Dm;
    s.previous_Da = s.Da;
    std::copy(std::begin(s.reed_coefficients), std::end(s.reed_coefficients), s.previous_reed_coefficients);
    s.reed_omega = f * kTwoPi14;
    // Na uses Da as it was before update_reed_filter runs, while the target below takes Da after
    // it.
    s.Na = s.Da + s.N_gamma;
    update_reed_filter(s);
    s.reed_delay_target = s.Da;
    // The reed delay moves from its present value to the new Da in Na equal steps.
    s.reed_delay_step = (s.reed_delay_target - s.reed_delay) / s.Na;
}

// Restores the default instrument. The delay lines are cleared and the reed delay is set straight
// to Da with no slide, then defaults are written to the listed parameters and each one is
// reported. The per-note tables are also reset and the derived tables recomputed.
void reset_instrument(module_record* record, BrassState& s)
{
    clear_delay_lines(s);
    s.reed_delay = s.reed_delay_target = s.Da;
    s.reed_delay_step = 0;
    // Writes a parameter value and reports it at once, so the change is announced under that
    // parameter's id.
    auto set = [&](FloatParam& p, double v) {
        p.setValue(static_cast<float>(v));
        report(record, p.id);
    };
    set(s.tube_losses_gain, 1.027988);
    set(s.loss_embouchure, 1.048382);
    set(s.embouchure_gain, 1.027988);
    set(s.reed_gain, 2.0);
    set(s.cup_radius, 0.006344);
    s.embouchure_radius.setValue(0.00154f);
    s.embouchure_length.setValue(0.01633f);
    report(record, s.embouchure_radius.id);
    report(record, s.embouchure_length.id);
    set(s.tube_radius, 0.002098);
    // tube_angle is set directly beside its degree parameter instead of being derived from it
    // through kDegree.
    s.tube_angle = 0.034907;
    set(s.tube_theta_degree, 2.0000238);
    set(s.reed_viscosity, 0.4);
    set(s.reed_flow_inertia, 1.0);
    set(s.reed_opening, 0.4);
    set(s.z_cor, 0.075);
    // Runs after the parameter defaults above, so the note tables are built from them.
    compute_note_tables(s);
    for (int n = 0; n < kNotes; ++n) {
        s.note_corresp_table_data[n] = n;
        s.freq_shift_data[n] = 0;
        s.reed_freq_data[n] = 3149.6062f;
        s.reed_deph_data[n] = 45;
        s.reed_Q_data[n] = 0.5f;
        s.reed_mass_data[n] = 0.025f;
        s.length_correction_data[n] = 0;
        s.length_correction_copy[n] = 0;
        s.baU_pitch_data[n] = 0;
    }
    // The zeta table is recomputed before the loop below, so every velocity column of
    // zeta_tuning_data is filled from zeta_per_note as it stands after this call.
    compute_zeta_table(s);
    compute_section_terms(s);
    compute_stiffness_terms(s);
    for (int n = 0; n < kNotes; ++n)
        for (int v = 0; v < kNotes; ++v) {
            s.zeta_tuning_data[n][v] = s.zeta_per_note[n];
            s.reed_baU_data[n][v] = 0;
        }
    refresh_untuned_delays(s);
}

void notify(module_record* record, int id, int kind)
{
    // Only text loads and live events are handled; any other kind of notification returns here.
    if (kind != kNotifyFromText && kind != kNotifyFromEvent)
        return;
    BrassState& s = state_of(record);
    // Runs before any case reads the parameter, so no table below receives a non-finite value.
    holdFinite(record, id);
    if (kind == kNotifyFromText) {
        // Every parameter restored from text reloads the delay tables, whichever id it is.
        loadDelays(s);
        // The two reset buttons never act on load, so a saved "on" state cannot wipe a restored
        // instrument.
        if (id == kResetInstrumentId || id == kTuningResetId)
            return;
    }
    const bool event = kind == kNotifyFromEvent;
    auto onOff = [](const IntParam& p) { return p.midiValueInt(); };
    const int n = s.current_note;
    switch (id) {
    case kResetInstrumentId:
        if (event && onOff(s.reset_instrument) == 1) {
            reset_instrument(record, s);
            std::fill(std::begin(s.tuning_done_data), std::end(s.tuning_done_data), 1);
        }
        break;
    case kTuningResetId:
        if (event && onOff(s.tuning_reset) == 1)
            std::fill(std::begin(s.tuning_done_data), std::end(s.tuning_done_data), 1);
        break;
    case kTuneInstrumentId:
        // Unlike the reset buttons, the tune and dump buttons also act when text restores them to
        // 1.
        if (onOff(s.tune_instrument) == 1)
            tune(s);
        break;
    case kDumpInstrumentId:
        if (onOff(s.dump_instrument) == 1)
            dump_bore(s);
        break;
    case kPitchTrackingId:
        if (onOff(s.pitch_tracking) == 1)
            dump_band_pass_response(s);
        break;
    case kPitchTrackingBpQId:
    case kPitchTrackingBpWidthId: compute_band_pass_table(s); break;
    case kLengthCorrectionMinusId:
    case kLengthCorrectionPlusId:
        if (onOff(id == kLengthCorrectionMinusId ? s.length_correction_minus : s.length_correction_plus) == 1) {
            const int step = id == kLengthCorrectionMinusId ? -1 : 1;
            // The stored correction, its copy and the live delay move together by one. The delay
            // stays clamped to [0, kDelayLength - 6], so at that ceiling a +1 changes the tables
            // but not the delay.
            s.length_correction_data[n] += step;
            s.length_correction_copy[n] += step;
            s.tuned_delay[n] = std::clamp(s.tuned_delay[n] + step, 0, kDelayLength - 6);
            if (event)
                s.tuning_done_data[n] = 1;
        }
        break;
    case kImpedanceId:
        if (onOff(s.impedance) == 1)
            dump_impedance(s);
        break;
    case kCorrespTableId:
        if (onOff(s.corresp_table) == 1)
            dump_note_table(s);
        break;
    case kGammaMeterId:
        // A new meter reading resets the pitch verdict and becomes the gamma envelope directly.
        s.pitch_verdict = kVerdictUndecided;
        s.gamma_envelope = s.gamma_meter.value();
        break;
    case kIntepolationTimeId:
        s.N_gamma = samples_of(s, s.intepolation_time.value());
        // The ramps in the zeta and U_a cases multiply by this reciprocal, so each ramp lasts
        // N_gamma samples.
        s.inv_N_gamma = 1.0 / s.N_gamma;
        break;
    case kLegatoIntepolationTimeId:
        s.inv_legato_interp_samples = 1.0 / samples_of(s, s.legato_intepolation_time.value());
        break;
    case kAttack1TimeId: s.inv_attack1_len = 1.0 / samples_of(s, s.attack1_time.value()); break;
    case kSustainTimeId: {
        // A sustain time of 0 would make the first attack's overshoot infinite: it is held at the
        // largest overshoot the level range allows (the target is limited to gamma_max anyway).
        const double t = s.sustain_time.value();
        s.inv_sustain_time = t > 0 ? 1.0 / t : 1e9;
        break;
    }
    case kAttack2TimeId: s.inv_attack2_len = 1.0 / samples_of(s, s.attack2_time.value()); break;
    case kReleaseTimeId:
        s.release_len = samples_of(s, s.release_time.value());
        s.inv_release_len = 1.0 / s.release_len;
        break;
    case kSustainTimeAutoId: s.sustain_auto_len = samples_of(s, s.sustain_time_auto.value()); break;
    case kReleaseTimeAutoId:
        s.release_auto_len = samples_of(s, s.release_time_auto.value());
        s.inv_release_auto_len = 1.0 / s.release_auto_len;
        break;
    case kHoleClosingTimeId:
        // The +1 before the floor makes the divisor at least 1. For example, fs 44100 and 5 ms
        // give floor(220.5 + 1) = 221, so the value is 1/221; a negative time counts as 0 and
        // gives 1.
        s.inv_hole_closing_len = 1 / std::floor(0.001 * s.fs * std::max(0.0f, s.hole_closing_time.value()) + 1);
        break;
    case kReedSlideTimeId:
        s.inv_reed_slide_len = 1 / std::floor(0.001 * s.fs * std::max(0.0f, s.reed_slide_time.value()) + 1);
        break;
    case kTubeRadiusId:
        // Recomputes the note filters only for notes 20 to 95, then refreshes zeta and reports it
        // because the radius feeds the zeta table.
        for (int k = 20; k <= 95; ++k)
            compute_note_filters(s, s.bore_length[k], k);
        compute_zeta_table(s);
        compute_section_terms(s);
        markAll(s, kind);
        report(record, kZetaId);
        break;
    case kTubeThetaDegreeId:
        s.tube_angle = s.tube_theta_degree.value() * kDegree;
        compute_note_tables(s);
        markAll(s, kind);
        break;
    case kFrequencyShiftId:
        if (event && s.strong_reed_flag != 0)
            frequencyShift(record, s);
        break;
    case kOverblowNoteId:
        compute_note_tables(s);
        // Marks only notes from the current one upward. The clamp keeps the start within [0,
        // kNotes], so an out-of-range note marks all or none.
        if (event)
            for (int k = std::clamp(n, 0, kNotes); k < kNotes; ++k)
                s.tuning_done_data[k] = 1;
        break;
    case kTubeExtremityId:
        // Values other than 0 and 1 keep the previous sign but still rebuild the tables. The mode,
        // radiation, choc, breath, mod wheel and coarse switches follow the same rule.
        if (onOff(s.tube_extremity) == 0)
            s.end_sign = 1;
        else if (onOff(s.tube_extremity) == 1)
            s.end_sign = -1;
        compute_note_tables(s);
        markAll(s, kind);
        break;
    case kModeId:
        if (onOff(s.mode) == 0)
            s.mode_sign = 1;
        else if (onOff(s.mode) == 1)
            s.mode_sign = -1;
        // Recomputes the reed filter like reed_retune but keeps the present crossfades and saved
        // coefficients.
        s.Na = s.N_gamma + s.Da;
        update_reed_filter(s);
        s.reed_delay_target = s.Da;
        s.reed_delay_step = (s.reed_delay_target - s.reed_delay) / s.Na;
        break;
    case kRadiationLossesId:
        if (onOff(s.radiation_losses) == 0)
            s.radiation_sign = 1;
        else if (onOff(s.radiation_losses) == 1)
            s.radiation_sign = -1;
        compute_note_tables(s);
        break;
    case kTubeRadiusRadId:
    case kTubeLossesGainId:
    case kLossEmbouchureId:
    case kLossEmbouchureRadId:
    case kEmbouchureGainId: compute_note_tables(s); break;
    case kApId:
        for (int k = 20; k <= 95; ++k)
            compute_note_filters(s, s.bore_length[k], k);
        break;
    case kReedHId:
        perNoteEdit(s, s.reed_height_data, s.reed_H.value(), kind);
        compute_zeta_table(s);
        compute_section_terms(s);
        compute_stiffness_terms(s);
        report(record, kZetaId);
        break;
    case kReedFrequencyId:
        perNoteEdit(s, s.reed_freq_data, s.reed_frequency.value(), kind);
        reed_retune(s, s.reed_frequency.value());
        compute_zeta_table(s);
        compute_stiffness_terms(s);
        report(record, kZetaId);
        break;
    case kReedQualityFactorId:
        perNoteEdit(s, s.reed_Q_data, s.reed_quality_factor.value(), kind);
        update_reed_filter(s);
        break;
    case kReedWId:
        perNoteEdit(s, s.reed_width_data, s.reed_W.value(), kind);
        compute_zeta_table(s);
        compute_section_terms(s);
        report(record, kZetaId);
        break;
    case kReedMuId:
        perNoteEdit(s, s.reed_mass_data, s.reed_mu.value(), kind);
        compute_zeta_table(s);
        compute_stiffness_terms(s);
        report(record, kZetaId);
        break;
    case kGammaRefId: perNoteEdit(s, s.gamma_ref_tuning_data, s.gamma_ref.value(), kind); break;
    case kPsiId:
        compute_stiffness_terms(s);
        compute_section_terms(s);
        markAll(s, kind);
        break;
    case kChocId:
        if (onOff(s.choc) == 0)
            s.choc_sign = -1;
        else if (onOff(s.choc) == 1)
            s.choc_sign = 1;
        markAll(s, kind);
        break;
    case kBreathId:
        if (onOff(s.breath) == 0)
            s.breath_mode = kBreathOff;
        else if (onOff(s.breath) == 1)
            s.breath_mode = kBreathOn;
        break;
    case kModWheelId:
        if (onOff(s.mod_wheel) == 1)
            s.mod_wheel_flag = 1;
        else if (onOff(s.mod_wheel) == 0)
            s.mod_wheel_flag = 0;
        // Any change to the mod wheel parameter puts velocity handling back in level mode, even
        // when the value is neither 0 nor 1.
        s.velocity_mode = kVelocityLevel;
        break;
    case kCoarseId:
        if (onOff(s.coarse) == 0)
            s.coarse_mode = 0;
        else if (onOff(s.coarse) == 1)
            s.coarse_mode = 1;
        break;
    case kFullRangeId:
        if (onOff(s.full_range) == 0 || onOff(s.full_range) == 1)
            s.full_range_flag = onOff(s.full_range);
        break;
    case kStrongReedId:
        if (onOff(s.strong_reed) == 0) {
            s.strong_reed_flag = 0;
        } else if (onOff(s.strong_reed) == 1) {
            // The lips are set to their notes only as the flag is switched on: a text that restores
            // the value the brass already has (a fresh brass starts with it) keeps its lip table.
            if (s.strong_reed_flag == 0)
                for (int k = 0; k < kNotes; ++k)
                    s.reed_freq_data[k] = static_cast<float>(s.note_freq[k] - s.freq_shift_data[k]);
            s.strong_reed_flag = 1;
        }
        markAll(s, kind);
        break;
    case kReedGainId:
        update_reed_filter(s);
        markAll(s, kind);
        break;
    // Each of the two ramps only where the generic ramp designates its value; otherwise the value
    // is set at once (a ramp on the other value would carry it to this one's number).
    case kZetaId:
        if (s.brass_state == kRampZeta && s.ramp_value_ptr == &s.zeta_value) {
            s.ramp_target = s.zeta.value();
            // The ramp step is the distance to the target divided over N_gamma samples. For
            // example, from 0.3 to 0.5 with N_gamma 100 the step is 0.002.
            s.ramp_step = (s.ramp_target - *s.ramp_value_ptr) * s.inv_N_gamma;
        } else if (kind != kNotifyFromText || static_cast<float>(s.zeta_value) != s.zeta.value()) {
            // A loaded value that the model's zeta already holds to the parameter's precision
            // leaves it, so that a reloaded brass starts from the very zeta the saved one had.
            s.zeta_value = s.zeta.value();
        }
        break;
    case kUaId:
        if (s.brass_state == kRampUa && s.ramp_value_ptr == &s.U_a_value) {
            s.ramp_target = s.U_a.value();
            s.ramp_step = (s.ramp_target - *s.ramp_value_ptr) * s.inv_N_gamma;
        } else {
            s.U_a_value = s.U_a.value();
        }
        break;
    case kReedBaUId: {
        // vel_ref picks one velocity column, clamped to a valid index, and that column is copied
        // for all notes.
        const int v = std::clamp(static_cast<int>(s.vel_ref.value()), 0, kNotes - 1);
        for (int k = 0; k < kNotes; ++k)
            s.baU_pitch_data[k] = static_cast<float>(s.reed_baU_data[k][v]);
        break;
    }
    case kReedPhaseLagId:
        perNoteEdit(s, s.reed_deph_data, s.reed_phase_lag.value(), kind);
        // Only the delay crossfade restarts, so the coefficient crossfade of an earlier retune
        // runs on.
        s.delay_crossfade = 0;
        s.previous_Dm = s.Dm;
        update_reed_filter(s);
        break;
    case kEmbouchureLengthId:
    case kEmbouchureRadiusId:
    case kCupRadiusId:
        compute_note_tables(s);
        markAll(s, kind);
        break;
    case kEmbouchureConicityId:
        s.mouthpiece_angle = s.embouchure_conicity.value() * kDegree;
        compute_note_tables(s);
        markAll(s, kind);
        break;
    case kLocalizedVariablesId:
        if (onOff(s.localized_variables) == 0 || onOff(s.localized_variables) == 1)
            s.localized_flag = onOff(s.localized_variables);
        compute_note_tables(s);
        break;
    case kGammaSelectorId:
        // Unlike perNoteEdit, this selector marks no notes as tuned.
        if (event && s.coarse_mode == 0) {
            s.gamma_coef_data[n] = s.gamma_selector.value();
            if (s.full_range_flag != 0)
                std::fill(std::begin(s.gamma_coef_data), std::end(s.gamma_coef_data), s.gamma_selector.value());
        }
        break;
    case kGammaMinSelectorId:
        if (event)
            perNoteEdit(s, s.gamma_min_data, s.gamma_min_selector.value(), kind);
        break;
    case kGammaMaxSelectorId:
        if (event)
            perNoteEdit(s, s.gamma_max_data, s.gamma_max_selector.value(), kind);
        break;
    case kNoteSelectorId:
        if (event) {
            // The current note is mapped to the selected note, clamped to a table index, and every
            // note is marked.
            s.note_corresp_table_data[n] = std::clamp(static_cast<int>(s.note_selector.value()), 0, kNotes - 1);
            std::fill(std::begin(s.tuning_done_data), std::end(s.tuning_done_data), 1);
        }
        break;
    case kTransientFilterId:
        if (onOff(s.transient_filter) == 0 || onOff(s.transient_filter) == 1)
            s.transient_filter_flag = onOff(s.transient_filter);
        break;
    case kTrFilterQId: compute_low_pass_table(s); break;
    case kCorrectPitchId:
        s.pitch_correction_flag = s.correct_pitch.value() != 0 ? 1 : 0;
        // While tuning, pitch correction stays forced on, and the parameter is put back to 0 and
        // reported.
        if (s.tuning_switch_flag != 0) {
            s.pitch_correction_flag = 1;
            s.correct_pitch.setValue(0);
            report(record, kCorrectPitchId);
        }
        break;
    case kTuningSwitchId: tuningSwitch(s, onOff(s.tuning_switch)); break;
    case kReedFreqId:
    case kReedMassId:
        compute_zeta_table(s);
        compute_stiffness_terms(s);
        break;
    case kReedWidthId:
        compute_zeta_table(s);
        compute_section_terms(s);
        break;
    case kReedHeightId:
        compute_zeta_table(s);
        compute_stiffness_terms(s);
        compute_section_terms(s);
        break;
    default: break;
    }
}

}  // namespace brass
