/*
 * Builds the record of the brass module type and fills its state. kRows describes every parameter:
 * name, id, kind, range, initial value, display flags and whether it is saved. rowObjects lists
 * the matching objects in BrassState in the same order, and setUpParameters and create_brass pair
 * the two lists by index. create_brass reads the init line, makes the record, then fills
 * rate-derived constants, note tables, filter tables and per-note arrays. It clears the running
 * state and finally registers every parameter. Changing the sample rate later only stores the new
 * rate.
 */
#include "modules/brass/brass.h"

#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/vocabulary.h"
#include "platform/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace brass {
namespace {

// Selects the class a row's object is cast to. Float and Int rows get a range and an initial
// value; the three array kinds get only storage, id and name.
enum class Kind { Float, Int, FloatArray, IntArray, RowArray };

// One row of the parameter list, in list order (also the order of the text block). `unit` is the
// parameter object's flags word, which selects its display text. Rows not in text blocks are
// registered with the list flags "not read, not written".
struct ParameterRow {
    const char* name;
    int id;
    Kind kind;
    // For the array kinds all three values are 0 and none is used.
    float minimum, maximum, initial;
    int unit;
    bool in_text;
};

constexpr Kind F = Kind::Float, I = Kind::Int, AF = Kind::FloatArray, AI = Kind::IntArray, AR = Kind::RowArray;

// Row i must describe the object at index i of rowObjects. setUpParameters casts that object by
// this row's kind, so a row out of step would set up one parameter class as another. For a scalar
// row the range and initial value go to init; tube_radius, for example, allows 0.001 to 0.05 and
// starts at 0.007.
constexpr ParameterRow kRows[kParameterCount] = {
    {"reset_instrument", kResetInstrumentId, I, 0, 1, 0, 9, false},
    {"tuning_reset", kTuningResetId, I, 0, 1, 0, 9, false},
    {"tune_instrument", kTuneInstrumentId, I, 0, 1, 0, 9, false},
    {"dump_instrument", kDumpInstrumentId, I, 0, 1, 0, 9, false},
    {"impedance", kImpedanceId, I, 0, 1, 0, 9, false},
    {"corresp_table", kCorrespTableId, I, 0, 1, 0, 9, false},
    {"tube_radius", kTubeRadiusId, F, 0.001f, 0.05f, 0.007f, 1, true},
    {"tube_theta_degree", kTubeThetaDegreeId, F, 0, 5, 0, 1, true},
    {"tube_extremity", kTubeExtremityId, I, 0, 1, 0, 9, true},
    {"radiation_losses", kRadiationLossesId, I, 0, 1, 0, 9, true},
    {"tube_radius_rad", kTubeRadiusRadId, F, 0, 0.1f, 0.0025f, 1, true},
    {"piston", kPistonId, I, 0, 25, 7, 1, true},
    {"pitchbase", kPitchbaseId, I, 0, 127, 35, 1, true},
    {"pitchtrack_wait", kPitchtrackWaitId, I, 0, 127, 20, 1, true},
    {"tuning_param_first_step", kTuningParamFirstStepId, F, 0.001f, 0.2f, 0.01f, 1, true},
    {"transient_nb_periods", kTransientNbPeriodsId, I, 0, 127, 10, 1, true},
    {"burger_coef", kBurgerCoefId, F, 0, 10, 0, 1, true},
    {"overblow_note", kOverblowNoteId, I, 0, 127, 69, 1, true},
    {"tube_losses_gain", kTubeLossesGainId, F, 0.1f, 10, 1, 1, true},
    {"embouchure_radius", kEmbouchureRadiusId, F, 0.001f, 0.05f, 0.005f, 1, true},
    {"embouchure_length", kEmbouchureLengthId, F, 0, 0.1f, 0, 1, true},
    {"embouchure_conicity", kEmbouchureConicityId, F, 0, 20, 0, 1, true},
    {"loss_embouchure", kLossEmbouchureId, F, 0.1f, 10, 1, 1, true},
    {"breath_sensitivity", kBreathSensitivityId, F, 0, 3, 0, 1, true},
    {"cup_radius", kCupRadiusId, F, 0, 0.05f, 0.01f, 1, true},
    {"embouchure_gain", kEmbouchureGainId, F, 0.1f, 10, 1, 1, true},
    {"loss_embouchure_rad", kLossEmbouchureRadId, F, 0, 1, 1, 1, true},
    {"localized_variables", kLocalizedVariablesId, I, 0, 1, 0, 9, true},
    {"reed_frequency", kReedFrequencyId, F, 0, 4000, 2205.2283f, 3, false},
    {"reed_freq", kReedFreqId, AF, 0, 0, 0, 0, true},
    {"frequency_shift", kFrequencyShiftId, F, 0, 127, 0, 3, false},
    {"freq_shift", kFreqShiftId, AF, 0, 0, 0, 0, true},
    {"reed_quality_factor", kReedQualityFactorId, F, 0.01f, 1, 0.228268f, 1, false},
    {"reed_Q", kReedQId, AF, 0, 0, 0, 0, true},
    {"reed_gain", kReedGainId, F, -5, 5, 1, 1, true},
    {"reed_opening", kReedOpeningId, F, 0, 1, 0.05f, 1, true},
    {"reed_viscosity", kReedViscosityId, F, 0.01f, 1, 0.01f, 1, true},
    {"U_a", kUaId, F, -5, 5, 0, 1, false},
    {"reed_baU", kReedBaUId, AR, 0, 0, 0, 0, true},
    {"zeta_tuning", kZetaTuningId, AR, 0, 0, 0, 0, true},
    {"reed_flow_inertia", kReedFlowInertiaId, F, 0, 10, 0, 1, true},
    {"reed_phase_lag", kReedPhaseLagId, F, 0, 360, 100, 1, false},
    {"reed_deph", kReedDephId, AF, 0, 0, 0, 0, true},
    // 1, the delay-loop lip that construction builds (mode_sign -1): a saved text then reloads it.
    {"mode", kModeId, I, 0, 1, 1, 9, true},
    {"choc", kChocId, I, 0, 1, 0, 9, true},
    {"tuning_done_led", kTuningDoneLedId, I, 0, 1, 0, 9, false},
    {"breath", kBreathId, I, 0, 1, 0, 9, true},
    {"breath_tune", kBreathTuneId, I, 0, 1, 0, 9, true},
    {"tuning_variable", kTuningVariableId, I, 0, 1, 0, 9, true},
    {"mod_wheel", kModWheelId, I, 0, 1, 0, 9, true},
    {"coarse", kCoarseId, I, 0, 1, 0, 9, true},
    {"full_range", kFullRangeId, I, 0, 1, 0, 9, true},
    {"strong_reed", kStrongReedId, I, 0, 1, 1, 9, true},
    {"z_cor", kZCorId, F, 0, 2, 0, 1, true},
    {"intepolation_time", kIntepolationTimeId, F, 1, 200, 10, 1, true},
    {"legato_intepolation_time", kLegatoIntepolationTimeId, F, 1, 200, 30, 1, true},
    {"attack1_time", kAttack1TimeId, F, 1, 500, 10, 1, true},
    {"attack_mod", kAttackModId, F, 0, 0.1f, 0, 1, true},
    {"attack2_time", kAttack2TimeId, F, 1, 500, 10, 1, true},
    {"sustain_time", kSustainTimeId, F, 0, 1, 1, 1, true},
    {"release_time", kReleaseTimeId, F, 1, 500, 10, 1, true},
    {"release_time_auto", kReleaseTimeAutoId, F, 500, 5000, 1000, 1, true},
    {"sustain_time_auto", kSustainTimeAutoId, F, 500, 5000, 1000, 1, true},
    {"hole_closing_time", kHoleClosingTimeId, F, 0, 200, 10, 1, true},
    {"reed_slide_time", kReedSlideTimeId, F, 0, 1000, 10, 1, true},
    {"noise_gain", kNoiseGainId, F, 0, 10, 1, 1, true},
    {"vibrato_gain_gamma", kVibratoGainGammaId, F, 0, 5, 1, 1, true},
    {"vibrato_gain_zeta", kVibratoGainZetaId, F, 0, 5, 1, 1, true},
    {"noise_color", kNoiseColorId, F, 0.001f, 1, 1, 1, true},
    {"reed_H", kReedHId, F, 0, 2, 0.157402f, 1, false},
    {"reed_height", kReedHeightId, AF, 0, 0, 0, 0, true},
    {"reed_W", kReedWId, F, 0, 0.04f, 0.01f, 1, false},
    {"reed_width", kReedWidthId, AF, 0, 0, 0, 0, true},
    {"reed_mu", kReedMuId, F, 0.001f, 0.1f, 0.0231f, 1, false},
    {"vel_ref", kVelRefId, I, 0, 127, 64, 1, true},
    {"gamma_ref", kGammaRefId, F, 0, 1, 0.75f, 1, true},
    {"reed_mass", kReedMassId, AF, 0, 0, 0, 0, true},
    {"vel_ref_tuning", kVelRefTuningId, AI, 0, 0, 0, 0, true},
    {"tuning_done", kTuningDoneId, AI, 0, 0, 0, 0, true},
    {"gamma_ref_tuning", kGammaRefTuningId, AF, 0, 0, 0, 0, true},
    {"baU_pitch", kBaUPitchId, AF, 0, 0, 0, 0, true},
    {"Psi", kPsiId, F, 0, 1000, 0, 1, true},
    {"zeta", kZetaId, F, 0, 3, 0.211352f, 1, true},
    {"gamma_coef", kGammaCoefId, AF, 0, 0, 0, 0, true},
    {"gamma_selector", kGammaSelectorId, F, 0, 2, 1, 1, false},
    {"gamma_min", kGammaMinId, AF, 0, 0, 0, 0, true},
    {"gamma_min_selector", kGammaMinSelectorId, F, 0, 2, 0.25f, 1, false},
    {"gamma_max", kGammaMaxId, AF, 0, 0, 0, 0, true},
    {"gamma_max_selector", kGammaMaxSelectorId, F, 0, 2, 1.1f, 1, false},
    {"gamma_meter", kGammaMeterId, F, 0, 2, 0, 1, false},
    {"note_corresp_table", kNoteCorrespTableId, AI, 0, 0, 0, 0, true},
    {"note_selector", kNoteSelectorId, I, 0, 127, 0, 1, false},
    {"pitch_tracking", kPitchTrackingId, I, 0, 1, 0, 9, false},
    {"pitch_tracking_bp_Q", kPitchTrackingBpQId, F, 0.1f, 3, 0.8f, 1, true},
    {"pitch_tracking_bp_width", kPitchTrackingBpWidthId, F, 1, 2, 1.2f, 1, true},
    {"pitch_detected", kPitchDetectedId, F, 0.9f, 1.1f, 0, 1, true},
    {"correct_pitch", kCorrectPitchId, I, 0, 1, 0, 9, true},
    {"length_correction_minus", kLengthCorrectionMinusId, I, 0, 1, 0, 9, false},
    {"length_correction_plus", kLengthCorrectionPlusId, I, 0, 1, 0, 9, false},
    {"length_correction", kLengthCorrectionId, AI, 0, 0, 0, 0, true},
    {"tube_D", kTubeDId, AI, 0, 0, 0, 0, true},
    {"reg_D", kRegDId, AI, 0, 0, 0, 0, true},
    {"transient_filter", kTransientFilterId, I, 0, 1, 0, 9, true},
    {"tr_filter_Q", kTrFilterQId, F, 0, 128, 50, 1, true},
    {"tuning_switch", kTuningSwitchId, I, 0, 1, 0, 9, true},
    {"ap", kApId, F, 0, 1, 0, 1, true},
    {"register_hole", kRegisterHoleId, F, 0, 1, 0.86f, 1, true},
};

// The parameter objects in the order of kRows, with the data of each array parameter.
struct RowObject {
    Parameter* parameter;
    void* data;
};

// Pairs each parameter object of the given state with its array storage, using nullptr for
// scalars. The pointers point into s, so the result is valid only while s is.
std::array<RowObject, kParameterCount> rowObjects(BrassState& s)
{
    return {{
        {&s.reset_instrument, nullptr}, {&s.tuning_reset, nullptr}, {&s.tune_instrument, nullptr},
        {&s.dump_instrument, nullptr}, {&s.impedance, nullptr}, {&s.corresp_table, nullptr},
        {&s.tube_radius, nullptr}, {&s.tube_theta_degree, nullptr}, {&s.tube_extremity, nullptr},
        {&s.radiation_losses, nullptr}, {&s.tube_radius_rad, nullptr}, {&s.piston, nullptr},
        {&s.pitchbase, nullptr}, {&s.pitchtrack_wait, nullptr}, {&s.tuning_param_first_step, nullptr},
        {&s.transient_nb_periods, nullptr}, {&s.burger_coef, nullptr}, {&s.overblow_note, nullptr},
        {&s.tube_losses_gain, nullptr}, {&s.embouchure_radius, nullptr}, {&s.embouchure_length, nullptr},
        {&s.embouchure_conicity, nullptr}, {&s.loss_embouchure, nullptr}, {&s.breath_sensitivity, nullptr},
        {&s.cup_radius, nullptr}, {&s.embouchure_gain, nullptr}, {&s.loss_embouchure_rad, nullptr},
        {&s.localized_variables, nullptr}, {&s.reed_frequency, nullptr}, {&s.reed_freq, s.reed_freq_data},
        {&s.frequency_shift, nullptr}, {&s.freq_shift, s.freq_shift_data}, {&s.reed_quality_factor, nullptr},
        {&s.reed_Q, s.reed_Q_data}, {&s.reed_gain, nullptr}, {&s.reed_opening, nullptr},
        {&s.reed_viscosity, nullptr}, {&s.U_a, nullptr}, {&s.reed_baU, s.reed_baU_data},
        {&s.zeta_tuning, s.zeta_tuning_data}, {&s.reed_flow_inertia, nullptr}, {&s.reed_phase_lag, nullptr},
        {&s.reed_deph, s.reed_deph_data}, {&s.mode, nullptr}, {&s.choc, nullptr}, {&s.tuning_done_led, nullptr},
        {&s.breath, nullptr}, {&s.breath_tune, nullptr}, {&s.tuning_variable, nullptr}, {&s.mod_wheel, nullptr},
        {&s.coarse, nullptr}, {&s.full_range, nullptr}, {&s.strong_reed, nullptr}, {&s.z_cor, nullptr},
        {&s.intepolation_time, nullptr}, {&s.legato_intepolation_time, nullptr}, {&s.attack1_time, nullptr},
        {&s.attack_mod, nullptr}, {&s.attack2_time, nullptr}, {&s.sustain_time, nullptr},
        {&s.release_time, nullptr}, {&s.release_time_auto, nullptr}, {&s.sustain_time_auto, nullptr},
        {&s.hole_closing_time, nullptr}, {&s.reed_slide_time, nullptr}, {&s.noise_gain, nullptr},
        {&s.vibrato_gain_gamma, nullptr}, {&s.vibrato_gain_zeta, nullptr}, {&s.noise_color, nullptr},
        {&s.reed_H, nullptr}, {&s.reed_height, s.reed_height_data}, {&s.reed_W, nullptr},
        {&s.reed_width, s.reed_width_data}, {&s.reed_mu, nullptr}, {&s.vel_ref, nullptr},
        {&s.gamma_ref, nullptr}, {&s.reed_mass, s.reed_mass_data}, {&s.vel_ref_tuning, s.vel_ref_tuning_data},
        {&s.tuning_done, s.tuning_done_data}, {&s.gamma_ref_tuning, s.gamma_ref_tuning_data},
        {&s.baU_pitch, s.baU_pitch_data}, {&s.Psi, nullptr}, {&s.zeta, nullptr},
        {&s.gamma_coef, s.gamma_coef_data}, {&s.gamma_selector, nullptr}, {&s.gamma_min, s.gamma_min_data},
        {&s.gamma_min_selector, nullptr}, {&s.gamma_max, s.gamma_max_data}, {&s.gamma_max_selector, nullptr},
        {&s.gamma_meter, nullptr}, {&s.note_corresp_table, s.note_corresp_table_data},
        {&s.note_selector, nullptr}, {&s.pitch_tracking, nullptr}, {&s.pitch_tracking_bp_Q, nullptr},
        {&s.pitch_tracking_bp_width, nullptr}, {&s.pitch_detected, nullptr}, {&s.correct_pitch, nullptr},
        {&s.length_correction_minus, nullptr}, {&s.length_correction_plus, nullptr},
        {&s.length_correction, s.length_correction_data}, {&s.tube_D, s.tube_D_data}, {&s.reg_D, s.reg_D_data},
        {&s.transient_filter, nullptr}, {&s.tr_filter_Q, nullptr}, {&s.tuning_switch, nullptr},
        {&s.ap, nullptr}, {&s.register_hole, nullptr},
    }};
}

// Sets no range or initial value. The array's contents are whatever the state's storage holds at
// the time.
template <typename T>
void setUpArray(Parameter* parameter, void* data, const ParameterRow& row)
{
    auto* array = static_cast<ArrayParameter<T>*>(parameter);
    array->data = static_cast<T*>(data);
    array->id = row.id;
    array->name = row.name;
}

void setUpParameters(BrassState& s)
{
    const auto objects = rowObjects(s);
    for (int i = 0; i < kParameterCount; ++i) {
        const ParameterRow& row = kRows[i];
        Parameter* p = objects[static_cast<std::size_t>(i)].parameter;
        void* data = objects[static_cast<std::size_t>(i)].data;
        switch (row.kind) {
        case Kind::Float:
            static_cast<FloatParam*>(p)->init(row.id, row.minimum, row.maximum, row.initial, row.name, row.unit);
            break;
        case Kind::Int:
            static_cast<IntParam*>(p)->init(row.id, row.minimum, row.maximum, row.initial, row.name, row.unit);
            break;
        case Kind::FloatArray: setUpArray<float>(p, data, row); break;
        case Kind::IntArray: setUpArray<int>(p, data, row); break;
        case Kind::RowArray: setUpArray<t_note_vel_control>(p, data, row); break;
        }
    }
}

// tanh(k / 65536) for k = 0 .. 655359, built once and shared read-only by every instance.
const double* sharedTanhTable()
{
    // A function-local static is built on the first call only, and the language runs that build
    // once even if two instances are created together. Entry 0 keeps the zero it was constructed
    // with, which equals tanh(0). Entry 65536 holds tanh(1), about 0.7616.
    static const std::vector<double> table = [] {
        std::vector<double> t(static_cast<std::size_t>(kTanhEntries));
        for (int k = 1; k < kTanhEntries; ++k)
            t[static_cast<std::size_t>(k)] = std::tanh(static_cast<double>(k) / 65536.0);
        return t;
    }();
    return table.data();
}

// The type's tick and reset callbacks do nothing.
void brass_tick(module_record*) {}
void brass_reset(module_record*) {}

// Stores the rate only: the tables keep the rate of construction; the next parameter load rescales
// the tuned delays to it. Control thread.
void brass_set_sample_rate(module_record* record, int rate)
{
    state_of(record).sample_rate = static_cast<float>(rate);
}

double inverseCount(int count)
{
    // Has no guard for 0. Every caller in this file passes a count from samples_of, which is at
    // least 1, so the result lies in (0, 1].
    return 1.0 / static_cast<double>(count);
}

}  // namespace

BrassState& state_of(module_record* record)
{
    // Returns the state stored inside the record; record_of below undoes this step.
    return *module_state_as<BrassState>(record);
}

module_record* record_of(BrassState& state)
{
    // Steps back kModuleStateOffset bytes from the state to its record. This is valid only for a
    // state sitting at that offset inside its record, as state_of's does.
    return reinterpret_cast<module_record*>(reinterpret_cast<char*>(&state) - kModuleStateOffset);
}

int samples_of(const BrassState& s, double ms)
{
    // Held below 2^30 samples, so that counters and sums of counts never overflow.
    const int n = platform::saturatingCast<int>(std::floor(0.001 * s.fs * ms));
    return std::clamp(n, 1, 1 << 30);
}

void report(module_record* record, int parameter_id)
{
    module_report_parameter(record, parameter_id);
}

void clear_delay_lines(BrassState& s)
{
    // The lines must already be allocated, as create_brass does before its first clear_state. Each
    // line holds kDelayLength doubles.
    for (auto& line : s.delay_lines)
        std::fill(line.get(), line.get() + kDelayLength, 0.0);
}

void compute_stiffness_terms(BrassState& s)
{
    // Each note's term is its reed height times its mass times the scaled Psi times the square of
    // its reed frequency. With Psi at 0 every term is 0. The three per-note arrays must be filled
    // before this runs.
    const double psi = s.Psi.value() * 1.32367e-7;
    for (int n = 0; n < kNotes; ++n) {
        const double f = s.reed_freq_data[n];
        s.reed_stiffness_term[n] = static_cast<float>(s.reed_height_data[n] * s.reed_mass_data[n] * psi * f * f);
    }
}

void compute_section_terms(BrassState& s)
{
    const double rt = s.tube_radius.value();
    // The factor scales with one over the tube radius to the fourth power, so halving the radius
    // multiplies every term by 16. Each note then multiplies it by the square of height times
    // width: 0.15 by 0.01 is 0.0015, and its square is 2.25e-6.
    const double k = 1e-6 / (rt * rt * rt * rt) * (s.Psi.value() * 0.1032);
    for (int n = 0; n < kNotes; ++n) {
        const double hw = static_cast<double>(s.reed_height_data[n]) * s.reed_width_data[n];
        s.reed_section_term[n] = static_cast<float>(k * hw * hw);
    }
}

void clear_state(BrassState& s)
{
    // Resets only the running state: delay lines, ramps, filters, tracking and crossfades.
    // Parameters and tables are kept. It reads s.Da for the reed delay, so Da must be set before
    // this runs.
    clear_delay_lines(s);
    s.reed_delay = s.reed_delay_target = s.Da;
    s.reed_delay_step = 0;
    s.radiation_input_prev = s.output_prev = s.flow_section_prev = 0;
    s.flow_integrator = s.flow_prev = 0;
    s.gamma_envelope = s.gamma = 0;
    s.betax = s.betax_target = s.betax_step = 0;
    s.betau = s.betau_target = s.betau_step = 0;
    s.transient_counter = 0;
    s.band_pass_peak = 0;
    s.period_counter = 0;
    // Only entries 2 to 5 of tracking_block are cleared; entries 0 and 1 keep their values.
    for (int i = 2; i < 6; ++i)
        s.tracking_block[i] = 0;
    s.crossing_fraction = 0;
    s.previous_frequency_error = 0;
    s.previous_tuned_value = 0;
    // Starts at HUGE_VAL, so any finite error compared against it is smaller.
    s.best_error = HUGE_VAL;
    s.window_time = 0;
    s.window_periods = 0;
    s.note_crossfade = s.delay_crossfade = s.reed_crossfade = 1;
    s.lp_x1 = s.lp_x2 = s.lp_y1 = s.lp_y2 = 0;
    s.noise_x1 = s.noise_x2 = s.noise_y1 = s.noise_y2 = 0;
    s.reed_sum_old = 0;
    s.selector_count = 0;
}

double set_gamma_time(BrassState& s, double time_ms)
{
    // Sets the parameter first, then derives N_gamma from its value() rather than from time_ms, so
    // the count follows whatever the parameter stored. Returns the new count, for example 480 for
    // 10 ms at 48000 Hz.
    s.intepolation_time.setValue(static_cast<float>(time_ms));
    s.N_gamma = samples_of(s, s.intepolation_time.value());
    s.inv_N_gamma = inverseCount(s.N_gamma);
    return s.N_gamma;
}

// The lip of a note: 649.2283 Hz, or a major third above the note where that would stand lower. A
// lip sounds below its own resonance, pulled down by the bore; a lip near or under the note's
// frequency cannot drive the note's resonance and leaves the bore's lowest mode sounding (an octave
// and a fifth low). From note 72 up the lip therefore follows the note.
void init_note_table(BrassState& s)
{
    for (int n = 0; n < kNotes; ++n) {
        s.note_corresp_table_data[n] = n;
        s.gamma_coef_data[n] = 1.0f;
        s.freq_shift_data[n] = 0;
        // For note 69 at 440 Hz, a third above is about 554.4 Hz, which is below 649.2283, so that
        // note's lip stays at 649.2283 Hz.
        s.reed_freq_data[n] = std::max(649.2283f, static_cast<float>(s.note_freq[n] * 1.2599210498948732));
        s.reed_deph_data[n] = 100;
        s.reed_Q_data[n] = 0.228268f;
        s.reed_mass_data[n] = 0.0231f;
        s.reed_height_data[n] = 0.15f;
        s.reed_width_data[n] = 0.01f;
        // Zeroes the note's whole reed_baU row.
        for (double& v : s.reed_baU_data[n])
            v = 0;
    }
}

void refresh_untuned_delays(BrassState& s)
{
    for (int n = 0; n < kNotes; ++n) {
        // A note whose tube_D entry is 0 has no tuned delay of its own. It takes its bore delay
        // plus its length correction, held within 1 to kDelayLength - 6: a bore delay of 300 with
        // a correction of -5 gives 295. A zero reg_D entry likewise takes the register delay.
        // Notes with nonzero entries keep their tuned values.
        if (s.tube_D_data[n] == 0)
            s.tuned_delay[n] = std::clamp(s.bore_delay[n] + s.length_correction_data[n], 1, kDelayLength - 6);
        if (s.reg_D_data[n] == 0)
            s.tuned_reg_delay[n] = s.register_delay[n];
    }
}

}  // namespace brass

using namespace brass;

namespace {

// process and notify come from the brass code; tick and reset are the empty callbacks above, and
// set_sample_rate only stores the rate.
constexpr RecordType kBrassType{brass::kTypeId, 7, 2,
    {.tick = brass_tick, .process = brass::process, .set_sample_rate = brass_set_sample_rate, .reset = brass_reset,
     .notify = brass::notify}};

}  // namespace

// Returns nullptr when the init line cannot be read or the record cannot be made. The order of the
// steps matters. The rate is set before every count derived from it, the delay lines are allocated
// before clear_state, and setUpParameters runs before any parameter value is read. The per-note
// arrays are filled before the terms computed from them.
module_record* create_brass(const char* init)
{
    module_init_line line;
    if (!module_read_init_line_with_rate(kBrassType.typeId, init, line))
        return nullptr;
    module_record* record = record_type_make<BrassState>(kBrassType, line.instance_name);
    if (!record)
        return nullptr;

    BrassState& s = state_of(record);
    s.sample_rate = line.sample_rate;
    // Each delay line gets kDelayLength doubles of its own, owned by the state through unique_ptr.
    for (auto& delay_line : s.delay_lines)
        delay_line = std::make_unique<double[]>(kDelayLength);
    s.fs = s.sample_rate;
    s.tune_reed_response.assign(
        static_cast<std::size_t>(std::max(platform::saturatingCast<int>(std::floor(0.5 * s.fs)), 4096)), 0.0);
    s.tune_crossing.assign(4097, 0.0f);
    s.tune_impedance.assign(2001, 0.0);
    s.a4_hz = 440;
    s.inv_fs = 1 / s.fs;
    for (int n = 0; n < kNotes; ++n) {
        s.note_map_a[n] = s.note_map_b[n] = n;
        // Each note stands a fixed ratio above the one below it. Note 69 lands exactly on a4_hz,
        // here 440 Hz.
        s.note_freq[n] = s.a4_hz * std::exp((n - 69) * 0.057762265);
        s.note_period[n] = 1 / s.note_freq[n];
    }
    // Points at the shared table, which the state does not own.
    s.tanh_table = sharedTanhTable();
    s.half_fs = 0.5 * s.fs;
    setUpParameters(s);
    s.tube_angle = s.tube_theta_degree.value() * 0.017453292519943278;
    compute_note_tables(s);

    s.reed_omega = s.reed_frequency.value() * kTwoPi14;
    s.fs_scaled = 6.104260774020266e-5 * s.fs;
    // These pointers point into this same state, so the state must stay where record_type_make
    // placed it.
    s.zeta_value_ptr = &s.zeta_value;
    s.baU_pitch_ptr = s.baU_pitch_data;
    s.ramp_value_ptr = &s.U_a_value;
    s.tuned_value_ptr = &s.U_a_value;
    s.zeta_tuning_ptr = s.zeta_tuning_data;
    // The length in samples plus one, rounded down, is at least 1 for a non-negative time, so the
    // inverse never divides by 0. 10 ms at 48000 Hz gives 1/481, and 0 ms gives 1.
    s.inv_hole_closing_len = 1 / std::floor(s.fs * 0.001 * s.hole_closing_time.value() + 1);
    s.inv_reed_slide_len = 1 / std::floor(s.fs * 0.001 * s.reed_slide_time.value() + 1);
    update_reed_filter(s);
    // The saved previous delay and coefficients start equal to the current ones.
    s.previous_Da = s.Da;
    std::copy(std::begin(s.reed_coefficients), std::end(s.reed_coefficients), s.previous_reed_coefficients);
    s.previous_Dm = 0;
    // Computed here from the parameter, and again by set_gamma_time below when the time is in
    // range.
    s.N_gamma = samples_of(s, s.intepolation_time.value());
    s.inv_N_gamma = inverseCount(s.N_gamma);
    s.inv_legato_interp_samples = inverseCount(samples_of(s, s.legato_intepolation_time.value()));
    s.ten_over_fs = 10 / s.fs;
    s.fifty_over_fs = 50 / s.fs;
    clear_state(s);
    const double interpolation = s.intepolation_time.value();
    // set_gamma_time writes the value back into the parameter before recounting. A time outside
    // (0, 10000] ms keeps the count computed above.
    if (interpolation > 0 && interpolation <= 10000)
        set_gamma_time(s, interpolation);

    s.inv_attack1_len = inverseCount(samples_of(s, s.attack1_time.value()));
    s.inv_attack2_len = inverseCount(samples_of(s, s.attack2_time.value()));
    s.release_len = samples_of(s, s.release_time.value());
    s.inv_release_len = inverseCount(s.release_len);
    // The release counter starts full, at the release length, with its inverse to match.
    s.release_counter = s.release_len;
    s.inv_release_counter = inverseCount(s.release_counter);
    s.release_auto_len = samples_of(s, s.release_time_auto.value());
    s.inv_release_auto_len = inverseCount(s.release_auto_len);
    s.sustain_counter = s.sustain_auto_len = samples_of(s, s.sustain_time_auto.value());
    // Points at row 64 of reed_baU_data.
    s.tuning_row_ptr = s.reed_baU_data[64];

    compute_band_pass_table(s);
    compute_pitch_band_pass_table(s);
    compute_low_pass_table(s);
    for (int n = 0; n < kNotes; ++n) {
        s.reed_mass_data[n] = s.reed_mu.value();
        // A negative vel_ref becomes 0 in every note's tuning velocity.
        s.vel_ref_tuning_data[n] = s.vel_ref.value() >= 0 ? static_cast<int>(s.vel_ref.value()) : 0;
        s.gamma_ref_tuning_data[n] = s.gamma_ref.value();
        s.reed_freq_data[n] = s.reed_frequency.value();
        s.reed_height_data[n] = s.reed_H.value();
        s.reed_width_data[n] = s.reed_W.value();
        s.gamma_min_data[n] = s.gamma_min_selector.value();
        s.gamma_max_data[n] = s.gamma_max_selector.value();
        s.baU_pitch_data[n] = 0;
        s.tuning_done_data[n] = 1;
    }
    compute_zeta_table(s);
    compute_stiffness_terms(s);
    compute_section_terms(s);
    // Every entry of note n's zeta_tuning row gets zeta_per_note[n], and its reed_baU row is
    // zeroed.
    for (int n = 0; n < kNotes; ++n) {
        for (int v = 0; v < kNotes; ++v) {
            s.zeta_tuning_data[n][v] = s.zeta_per_note[n];
            s.reed_baU_data[n][v] = 0;
        }
    }
    // init_note_table then gives each note the identity note map and its default reed values, and
    // refresh_untuned_delays fills the delays of notes that have no tuned value.
    init_note_table(s);
    refresh_untuned_delays(s);

    const auto objects = rowObjects(s);
    // Registered in kRows order, so the record's parameter list and the text block follow the
    // table.
    for (int i = 0; i < kParameterCount; ++i)
        module_add_parameter(record, objects[static_cast<std::size_t>(i)].parameter,
                             kRows[i].in_text ? 0 : kParameterNotSaved);
    return record;
}
