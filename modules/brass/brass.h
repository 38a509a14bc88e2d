#pragma once
// The lip-reed brass model (type "brass"): a mouthpiece, a bore run on wave-guide delay lines with
// per-note reflection filters, a lip reed written as a driven resonator, pistons, per-note and
// per-velocity tuning tables, and envelopes that shape the blowing pressure.
//
// Ports (counted from 1 here, from 0 in the comments of the other brass files): inputs 1 pitch in
// octaves from middle C, 2 velocity 0..1, 3 gate, 4 vibrato, 5 note selector 0..1, 6 breath 0..1,
// 7 flow-coupling offset; outputs 1 radiated sound, 2 band-passed mouthpiece pressure.

#include "modules/brass/brass_state.h"

#include <cmath>

struct module_record;

// Init line "%f %d %63s": sample rate, an ignored integer, instance name. Null, with the reason in
// the engine message, when the rate is missing or not a positive number. Control thread.
module_record* create_brass(const char* init);

namespace brass {

inline constexpr const char* kTypeId = "brass";

// The parameter ids, named after the parameters ("reset_instrument" is kResetInstrumentId). Scripts
// and stored texts use the numbers, so they never change.
enum ParameterId : int {
    kResetInstrumentId = 1,
    kTuneInstrumentId = 2,
    kTubeThetaDegreeId = 3,
    kTubeRadiusId = 4,
    kTubeExtremityId = 5,
    kRadiationLossesId = 6,
    kTubeLossesGainId = 7,
    kOverblowNoteId = 8,
    kBurgerCoefId = 9,
    kTubeRadiusRadId = 10,
    kReedHId = 11,
    kReedHeightId = 12,
    kReedFrequencyId = 13,
    kReedFreqId = 14,
    kReedWId = 15,
    kReedMuId = 16,
    kReedMassId = 17,
    kPsiId = 18,
    kReedQualityFactorId = 19,
    kReedQId = 20,
    kReedGainId = 21,
    kReedOpeningId = 22,
    kReedViscosityId = 23,
    kUaId = 24,
    kReedBaUId = 25,
    kReedFlowInertiaId = 26,
    kReedPhaseLagId = 27,
    kReedDephId = 28,
    kModeId = 29,
    kHoleClosingTimeId = 30,
    kIntepolationTimeId = 31,
    kZetaId = 32,
    kNoiseGainId = 33,
    kNoiseColorId = 34,
    kZCorId = 35,
    kApId = 36,
    kDumpInstrumentId = 37,
    kChocId = 38,
    kEmbouchureLengthId = 39,
    kEmbouchureRadiusId = 40,
    kEmbouchureConicityId = 41,
    kCupRadiusId = 42,
    kLossEmbouchureId = 43,
    kLossEmbouchureRadId = 44,
    kEmbouchureGainId = 45,
    kLocalizedVariablesId = 46,
    kPistonId = 47,
    kPitchbaseId = 48,
    kFrequencyShiftId = 49,
    kFreqShiftId = 50,
    kReedSlideTimeId = 51,
    kImpedanceId = 52,
    kStrongReedId = 53,
    kCorrespTableId = 54,
    kGammaCoefId = 55,
    kGammaSelectorId = 56,
    kNoteSelectorId = 57,
    kNoteCorrespTableId = 58,
    kCoarseId = 59,
    kPitchTrackingId = 60,
    kPitchTrackingBpQId = 61,
    kPitchTrackingBpWidthId = 62,
    kPitchDetectedId = 63,
    kCorrectPitchId = 64,
    kReedWidthId = 65,
    kLengthCorrectionPlusId = 66,
    kLengthCorrectionMinusId = 67,
    kLengthCorrectionId = 68,
    kFullRangeId = 69,
    kTransientFilterId = 70,
    kTrFilterQId = 71,
    kTuningSwitchId = 72,
    kGammaMeterId = 73,
    kAttack1TimeId = 74,
    kSustainTimeId = 75,
    kAttack2TimeId = 76,
    kReleaseTimeId = 77,
    kRegisterHoleId = 78,
    kModWheelId = 79,
    kTuningParamFirstStepId = 80,
    kTransientNbPeriodsId = 81,
    kPitchtrackWaitId = 82,
    kBreathId = 83,
    kTubeDId = 85,
    kRegDId = 86,
    kAttackModId = 91,
    kGammaMinSelectorId = 93,
    kGammaMaxSelectorId = 94,
    kGammaMinId = 95,
    kGammaMaxId = 96,
    kZetaTuningId = 107,
    kTuningVariableId = 111,
    kVelRefId = 127,
    kVelRefTuningId = 128,
    kGammaRefId = 129,
    kGammaRefTuningId = 130,
    kBaUPitchId = 131,
    kTuningDoneId = 132,
    kTuningDoneLedId = 133,
    kTuningResetId = 134,
    kBreathSensitivityId = 136,
    kSustainTimeAutoId = 137,
    kReleaseTimeAutoId = 138,
    kVibratoGainGammaId = 139,
    kVibratoGainZetaId = 140,
    kLegatoIntepolationTimeId = 141,
    kBreathTuneId = 142,
};

// The state behind a brass record (tests and the other brass files). Any thread.
BrassState& state_of(module_record* record);
module_record* record_of(BrassState& state);

// Construction helpers.
void clear_state(BrassState& s);
double set_gamma_time(BrassState& s, double time_ms);
void init_note_table(BrassState& s);
void clear_delay_lines(BrassState& s);
// The per-note reed terms of the flow law from the reed tables, Psi and the tube radius.
void compute_stiffness_terms(BrassState& s);
void compute_section_terms(BrassState& s);
// Rate-dependent delays for notes that no tuning has given a delay: they play the geometric bore.
void refresh_untuned_delays(BrassState& s);
// Sample count of a time in ms, from 1 (so that no inverse divides by zero) to 2^30.
int samples_of(const BrassState& s, double ms);

// Numerator and denominator of a bore's input impedance Z = N / Dn at one frequency.
struct BoreImpedance {
    double reN, imN, reD, imD;
};
// Z of note n's bore filter taps at w rad/sample with the far taps at delay D (a tap's sums in the
// order the tuning routines use: the direct taps, then the delayed ones). Any thread.
BoreImpedance bore_impedance(const BrassState& s, int n, int D, double w);

// Note tables and filters.
int compute_note_tables(BrassState& s);
void compute_note_filters(BrassState& s, double length, int note);
void compute_zeta_table(BrassState& s);
int compute_band_pass_table(BrassState& s);
int compute_pitch_band_pass_table(BrassState& s);
int compute_low_pass_table(BrassState& s);

// The sample k samples back on delay line `line` (0..5). Audio thread.
inline double tap(const BrassState& s, int line, int k)
{
    return s.delay_lines[line][static_cast<unsigned>(s.delay_write_index - k) & (kDelayLength - 1)];
}

// One step of a ramp toward `target`: it arrives (and is set to the target) once the distance is
// no more than the step. True when it arrived. Audio thread.
inline bool rampTo(double& current, double target, double step)
{
    if (std::fabs(target - current) <= std::fabs(step)) {
        current = target;
        return true;
    }
    current += step;
    return false;
}

// Control steps of one sample (brass_control.cpp): the vibrato factors of the pressure and the
// zeta, and the flow-coupling offset the integrator takes (input 6, or 0 in the breath regime).
struct ControlOutput {
    double gv, zv, flow_offset;
};
ControlOutput control_step(module_record* record, BrassState& s, const float* const* in, int i, int frames);
// The pitch measurement and live correction of one sample, on the band-passed pressure bp.
void measure_pitch(BrassState& s, double bp);

// Sample loop helpers.
void update_reed_filter(BrassState& s);
void update_betax_target(BrassState& s);
void update_noise_filter(BrassState& s, double g);
double tanh_lookup(const BrassState& s, double x);
double burgers(const BrassState& s, double x);
void process(module_record* record, int n);

// Notifications.
void notify(module_record* record, int parameter_id, int kind);
void reset_instrument(module_record* record, BrassState& s);
// Rebuilds the reed filter for a lip frequency f in [fs_scaled, half_fs], crossfading from the
// present one and ramping the reed delay; any other f changes nothing.
void reed_retune(BrassState& s, double f);

// Tuning.
void tune(BrassState& s);
void tune_bore(BrassState& s);
void tune_pistons(BrassState& s);

// Diagnostic dumps to the engine's debug trace.
void dump_bore(const BrassState& s);
void dump_impedance(const BrassState& s);
void dump_band_pass_response(const BrassState& s);
void dump_note_table(const BrassState& s);

// Reports a parameter's change to the module's listener.
void report(module_record* record, int parameter_id);

}  // namespace brass
