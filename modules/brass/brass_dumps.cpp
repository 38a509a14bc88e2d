// Diagnostic dumps of the brass model: fixed-format lines handed one by one to the engine's debug
// trace (which prints nothing unless a sink is set). They read the state only. They run inside the
// notification of their button, on whichever thread delivers it; the impedance and band-pass dumps
// evaluate about fs/2 points each.

#include "modules/brass/brass.h"

#include "engine/module.h"
#include "platform/convert.h"

#include <cmath>

namespace brass {
namespace {

constexpr const char* kSource = "../modules/wave_guide/brass";

// Each call passes kSource and its own __LINE__, so a traced line can be matched to the statement
// that wrote it.
#define BRASS_TRACE(...) dbg_trace(kSource, __LINE__, __VA_ARGS__)

// Returns the number of frequency points for a rate by flooring half of it. For example, 44100
// gives 22050 and 22051 gives 11025; a zero or negative rate gives a count of 0 or less, which the
// callers take as nothing to evaluate.
int halfOf(double rate)
{
    return platform::saturatingCast<int>(std::floor(0.5 * rate));
}

}  // namespace

void dump_bore(const BrassState& s)
{
    // Every per-note value below is read at this index; the only other indices used are the fixed
    // ranges of the two loops at the end.
    const int n = s.current_note;
    BRASS_TRACE("Beginning of vorel~ V5.3 dump \n");
    BRASS_TRACE("\n");
    BRASS_TRACE("A4 = %f (Hz) \n", s.a4_hz);
    BRASS_TRACE("\n");
    BRASS_TRACE("Bore parameters :\n");
    BRASS_TRACE("\tlongueur = %f (meters) \n", s.bore_length[n]);
    BRASS_TRACE("\trayon d'entree = %f (meters) \n", static_cast<double>(s.tube_radius.value()));
    BRASS_TRACE("\tangle = %f (degres) \n", static_cast<double>(s.tube_theta_degree.value()));
    // Maps the sign to a bit: end_sign +1 prints 1 and -1 prints 0. The same floor((sign + 1) *
    // 0.5) rule is used for mode_sign and choc_sign below.
    BRASS_TRACE("\touvert1/ferme0 = %d  \n", static_cast<int>(std::floor((s.end_sign + 1) * 0.5)));
    // The mapping is reversed here: radiation_sign -1 prints 1 and +1 prints 0, matching the
    // values notify assigns for the radiation switch.
    BRASS_TRACE("\trayonnement1/sans0 = %d  \n", static_cast<int>(std::floor((1 - s.radiation_sign) * 0.5)));
    BRASS_TRACE("\trayon de rayonnement = %f (meters) \n", static_cast<double>(s.tube_radius_rad.value()));
    BRASS_TRACE("\tPistons : %f \n", static_cast<double>(s.piston.value()));
    BRASS_TRACE("\tLongueur de base : %f \n", static_cast<double>(s.pitchbase.value()));
    BRASS_TRACE("\tBurgers : %f \n", static_cast<double>(s.burger_coef.value()));
    BRASS_TRACE("\tSecond registre = %f  \n", static_cast<double>(s.overblow_note.value()));
    BRASS_TRACE("\tG_r = %f \n", static_cast<double>(s.tube_losses_gain.value()));
    BRASS_TRACE("Mouthpiece parameters : \n");
    BRASS_TRACE("\tr1 = %f (meters) \n", static_cast<double>(s.embouchure_radius.value()));
    BRASS_TRACE("\tL1 = %f (meters) \n", static_cast<double>(s.embouchure_length.value()));
    BRASS_TRACE("\tangle1 = %f (degrees) \n", static_cast<double>(s.embouchure_conicity.value()));
    BRASS_TRACE("\tG_r1 = %f \n", static_cast<double>(s.loss_embouchure.value()));
    BRASS_TRACE("\trb = %f (meters) \n", static_cast<double>(s.cup_radius.value()));
    BRASS_TRACE("\tG_Z = %f \n", static_cast<double>(s.embouchure_gain.value()));
    BRASS_TRACE("\tacu = %f \n", static_cast<double>(s.loss_embouchure_rad.value()));
    BRASS_TRACE("\tnorm_emb = %f \n", s.norm_emb);
    BRASS_TRACE("\tlocalisee1/distribuee0 = %d  \n", s.localized_flag);
    BRASS_TRACE(" \n");
    BRASS_TRACE("Reed parameters     : \n");
    BRASS_TRACE("\tF = %6f  \n", static_cast<double>(s.reed_frequency.value()));
    BRASS_TRACE("\tQ =  %f \n", static_cast<double>(s.reed_quality_factor.value()));
    BRASS_TRACE("\taa = %f  \n", s.aa);
    BRASS_TRACE("\tG_a = %f  \n", static_cast<double>(s.reed_gain.value()));
    BRASS_TRACE("\tO_a = %f  \n", static_cast<double>(s.reed_opening.value()));
    BRASS_TRACE("\tV_a = %f \n ", static_cast<double>(s.reed_viscosity.value()));
    BRASS_TRACE("\tL_a = %f \n ", s.L_a);
    BRASS_TRACE("\tU_a = %f \n ", s.U_a_value);
    BRASS_TRACE("\tU_in = %f \n ", static_cast<double>(s.reed_flow_inertia.value()));
    BRASS_TRACE("\tdeph_a = %f \n ", static_cast<double>(s.reed_phase_lag.value()));
    BRASS_TRACE("\tmode simple1/modes multiples 0 = %d \n ", static_cast<int>(std::floor((s.mode_sign + 1) * 0.5)));
    BRASS_TRACE("\tchoc 1/sans choc 0 = %d  \n", static_cast<int>(std::floor((s.choc_sign + 1) * 0.5)));
    BRASS_TRACE("\tAnche forte1/faible0 = %d  \n", s.strong_reed_flag);
    BRASS_TRACE("\tz_cor = %f  \n", static_cast<double>(s.z_cor.value()));
    BRASS_TRACE(" \n");
    BRASS_TRACE("Filters parameters : \n");
    BRASS_TRACE("\tMIDI pitch : %d \n", n);
    // tube_D_copy is the unscaled table value copied by loadDelays, not the sample-rate-scaled
    // tuned_delay.
    BRASS_TRACE("\tdelay is : %d (samples) \n", s.tube_D_copy[n]);
    BRASS_TRACE("\tac1   = %f \n", s.ac[n][1]);
    BRASS_TRACE("\tac2   = %f \n", s.ac[n][2]);
    BRASS_TRACE("\tac3   = %f \n", s.ac[n][3]);
    BRASS_TRACE("\tac4   = %f \n", s.ac[n][4]);
    BRASS_TRACE("\tacD   = %f \n", s.acD[n][0]);
    BRASS_TRACE("\tacDm1 = %f \n", s.acD[n][1]);
    BRASS_TRACE("\tacDm2 = %f \n", s.acD[n][2]);
    BRASS_TRACE("\tacDm3 = %f \n", s.acD[n][3]);
    BRASS_TRACE("\tbc0   = %f \n", s.bc[n][0]);
    BRASS_TRACE("\tbc1   = %f \n", s.bc[n][1]);
    BRASS_TRACE("\tbc2   = %f \n", s.bc[n][2]);
    BRASS_TRACE("\tbc3   = %f \n", s.bc[n][3]);
    BRASS_TRACE("\tbc4   = %f \n", s.bc[n][4]);
    BRASS_TRACE("\tbcD   = %f \n", s.bcD[n][0]);
    BRASS_TRACE("\tbcDm1 = %f \n", s.bcD[n][1]);
    BRASS_TRACE("\tbcDm2 = %f \n", s.bcD[n][2]);
    BRASS_TRACE("\tbcDm3 = %f \n", s.bcD[n][3]);
    BRASS_TRACE("\tae \t  = %f \n", s.ae[n]);
    BRASS_TRACE("\tbe \t  = %f \n", s.be[n]);
    BRASS_TRACE("\tDa    = %d (samples) \n", s.Da);
    // The reed coefficients are listed by index rather than in order: 6-8 and 10-11 under the ba
    // names, 0-5 under the aa names. Index 9 is not printed.
    const double* c = s.reed_coefficients;
    BRASS_TRACE("\tba1   = %f \n", c[6]);
    BRASS_TRACE("\tba2   = %f \n", c[7]);
    BRASS_TRACE("\tba3   = %f \n", c[8]);
    BRASS_TRACE("\tbaDm1 = %f \n", c[10]);
    BRASS_TRACE("\tbaDm2 = %f \n", c[11]);
    BRASS_TRACE("\taa1   = %f \n", c[0]);
    BRASS_TRACE("\taa2   = %f \n", c[1]);
    BRASS_TRACE("\taa3   = %f \n", c[2]);
    BRASS_TRACE("\taaD   = %f \n", c[3]);
    BRASS_TRACE("\taaDm1 = %f \n", c[4]);
    BRASS_TRACE("\taaDm2 = %f \n", c[5]);
    BRASS_TRACE("\tDm    = %d (samples) \n", s.Dm);
    BRASS_TRACE("\tbaU = %f \n", s.U_a_value);
    BRASS_TRACE(" \n");
    BRASS_TRACE("Control parameters : \n");
    BRASS_TRACE("gamma = %f \n", s.gamma);
    BRASS_TRACE("zeta = %f \n", s.zeta_value);
    BRASS_TRACE("betax = %f \n", s.betax);
    BRASS_TRACE("betau = %f \n", s.betau);
    BRASS_TRACE("interpolation time: %f millisecondes \n", static_cast<double>(s.intepolation_time.value()));
    BRASS_TRACE("closing hole time = %f  millisecondes \n", static_cast<double>(s.hole_closing_time.value()));
    BRASS_TRACE("reed slide frequency time = %f  millisecondes \n", static_cast<double>(s.reed_slide_time.value()));
    BRASS_TRACE("N_gamma = %d (samples) \n", s.N_gamma);
    BRASS_TRACE("Na = %d (samples) \n", s.Na);
    // Recovers a sample count from the stored reciprocal set by the hole closing time case of
    // notify; floor can land one below the original count if the reciprocal does not invert
    // exactly.
    BRASS_TRACE("N_interp = %d (samples) \n", platform::saturatingCast<int>(std::floor(1 / s.inv_hole_closing_len)));
    BRASS_TRACE(" \n");
    BRASS_TRACE("Noise parameters : \n");
    BRASS_TRACE("gain = %f \n", static_cast<double>(s.noise_gain.value()));
    BRASS_TRACE("color = %f \n", static_cast<double>(s.noise_color.value()));
    BRASS_TRACE("BB = %f \n", s.noise_mix_term);
    BRASS_TRACE("AB = %f \n", s.noise_mix_ratio);
    BRASS_TRACE(" \n");
    BRASS_TRACE("End of BRASS dump  \n");
    BRASS_TRACE("---------------------------------------------- \n");
    // One line per note with its unscaled delay and its length correction, both from the copies
    // loadDelays keeps.
    for (int k = 0; k < kNotes; ++k)
        BRASS_TRACE("NOTE = %d LENGHT = %d Correction = %d \n", k, s.tube_D_copy[k], s.length_correction_copy[k]);
    BRASS_TRACE("\n\n\n\n--------------Tuning Parameter-------- \n");
    // Notes 36 to 95 at every velocity from 127 down to 0 give 60 × 128 = 7680 lines, so
    // zeta_tuning_data needs at least 96 rows of 128 entries.
    for (int k = 36; k <= 95; ++k) {
        for (int v = 127; v >= 0; --v)
            BRASS_TRACE("NOTE = %d vel_ref %d velocity %d zeta = %f \n", k, s.vel_ref_tuning_data[k], v,
                        s.zeta_tuning_data[k][v]);
        BRASS_TRACE("--------------New Note -------- \n\n");
    }
}

// Prints the magnitude ratio |B| / |A| of the current note's bore filter at N frequencies. B uses
// bc with taps 0-5 plus bcD at delays D to D+3, and A is 1 minus the matching ac and acD terms. D
// is the note's bore_delay.
void dump_impedance(const BrassState& s)
{
    const int n = s.current_note;
    const int D = s.bore_delay[n];
    const int N = halfOf(s.fs);
    BRASS_TRACE("BEGIN IMPEDANCE  \n");
    BRASS_TRACE("note_number %d \n", n);
    if (N > 0) {
        // Point p sits at w = p * step, so the N points cover [0, kPi14) in equal steps.
        const double step = kPi14 / N;
        for (int p = 0; p < N; ++p) {
            const double w = p * step;
            // Both polynomials are summed as real and imaginary parts of e^{-jkw}: cos adds to the
            // real part and sin is subtracted. Because A's coefficients enter with a minus sign,
            // their signs come out flipped relative to B.
            double reB = s.bc[n][0], imB = 0, reA = 1, imA = 0;
            for (int j = 1; j <= 5; ++j) {
                reB += s.bc[n][j] * std::cos(j * w);
                imB -= s.bc[n][j] * std::sin(j * w);
                reA -= s.ac[n][j] * std::cos(j * w);
                imA += s.ac[n][j] * std::sin(j * w);
            }
            // The four delayed taps sit D to D+3 samples back, so their phase turns with (D + k) *
            // w rather than with the short index.
            for (int k = 0; k <= 3; ++k) {
                reB += s.bcD[n][k] * std::cos((D + k) * w);
                imB -= s.bcD[n][k] * std::sin((D + k) * w);
                reA -= s.acD[n][k] * std::cos((D + k) * w);
                imA += s.acD[n][k] * std::sin((D + k) * w);
            }
            // If |A| is zero the ratio becomes infinite or NaN, and the saturating cast decides
            // what is printed.
            const double ratio = std::hypot(reB, imB) / std::hypot(reA, imA);
            // Prints the point index and the ratio in hundredths, rounded to the nearest integer.
            // For example, a ratio of 1.234 gives floor(123.4 + 0.5) = 123.
            BRASS_TRACE("%f %d \n", static_cast<double>(p), platform::saturatingCast<int>(std::floor(100 * ratio + 0.5)));
        }
    }
    BRASS_TRACE("END IMPEDANCE  \n");
}

// Lists the current note's fourth-order band-pass coefficients, then the real and imaginary parts
// of its numerator and denominator at N points. N is taken from sample_rate here, while
// dump_impedance takes it from fs.
void dump_band_pass_response(const BrassState& s)
{
    const int n = s.current_note;
    const int N = halfOf(s.sample_rate);
    BRASS_TRACE("BEGIN BAND PASS RESPONSE  \n");
    BRASS_TRACE("midi_pitch %d \n", n);
    const double* b = s.band_pass_b[n];
    const double* a = s.band_pass_a[n];
    BRASS_TRACE("bc0 %f \n", b[0]);
    BRASS_TRACE("bc1 %f \n", b[1]);
    BRASS_TRACE("bc2 %f \n", b[2]);
    BRASS_TRACE("bc3 %f \n", b[3]);
    BRASS_TRACE("bc4 %f \n", b[4]);
    BRASS_TRACE("ac0 %f \n", a[0]);
    BRASS_TRACE("ac1 %f \n", a[1]);
    BRASS_TRACE("ac2 %f \n", a[2]);
    BRASS_TRACE("ac3 %f \n", a[3]);
    BRASS_TRACE("ac4 %f \n", a[4]);
    if (N > 0) {
        const double step = kPi14 / N;
        for (int p = 0; p < N; ++p) {
            const double w = p * step;
            // The denominator starts at 1 and adds a[1..4] with the same signs as the numerator.
            // a[0] is printed above but does not enter the sums.
            double reB = b[0], imB = 0, reA = 1, imA = 0;
            for (int j = 1; j <= 4; ++j) {
                reB += b[j] * std::cos(j * w);
                imB -= b[j] * std::sin(j * w);
                reA += a[j] * std::cos(j * w);
                imA -= a[j] * std::sin(j * w);
            }
            // The four parts are written raw with 12 decimals, so the reader forms the magnitude
            // or phase; w is printed in place of the index.
            BRASS_TRACE("%f %.12f %.12f %.12f %.12f\n", w, reB, imB, reA, imA);
        }
    }
    BRASS_TRACE("END BAND PASS RESPONSE  \n");
}

// Prints the correspondence entries for notes 20 to 89, then every note's bore_delay as a float,
// each bracketed by BEGIN and END marker lines.
void dump_note_table(const BrassState& s)
{
    BRASS_TRACE("BEGIN NOTE TABLE CORRESPONDANCE  \n");
    for (int k = 20; k <= 89; ++k)
        BRASS_TRACE("%d \n", s.note_corresp_table_data[k]);
    BRASS_TRACE("END NOTE TABLE CORRESPONDANCE  \n");
    BRASS_TRACE("BEGIN LENGTH RESONATOR  \n");
    for (int k = 0; k < kNotes; ++k)
        BRASS_TRACE("%f \n", static_cast<double>(s.bore_delay[k]));
    BRASS_TRACE("END LENGTH RESONATOR  \n");
}

}  // namespace brass
