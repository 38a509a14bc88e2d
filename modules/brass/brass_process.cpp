// The brass model's block process: per sample, the control steps (brass_control.cpp), the lip
// reed, the flow law at the lip channel, the bore reflection on the delay lines, the mouthpiece and
// radiation output and the pitch measurement. Audio thread: no allocation, no lock; the parameter
// setters and listener reports at the block end are synchronous.

#include "modules/brass/brass.h"

#include "engine/ports.h"
#include "platform/convert.h"
#include "platform/random.h"

#include <algorithm>
#include <cmath>

namespace brass {
namespace {

// 1/π, so atan(v)·kInvPi + 0.5 maps any real v into the open range (0, 1); the lip opening and
// burgers both use this smooth step.
constexpr double kInvPi = 0.31830988618379;
// kDelayLength is 8192, a power of two, so `& kMask` wraps an index: the write index 8191 plus one
// becomes 0.
constexpr int kMask = kDelayLength - 1;
// Pressures, flows and outputs play around 1; far beyond this the model has run away.
constexpr double kRunaway = 1e6;

// The reed filter's sum over the displacement and drive history for one set of coefficients.
inline double reedSum(const BrassState& s, const double* c, int d, double betau)
{
    auto F = [&](int k) {
        const double q = tap(s, 1, k);
        return betau * q * q + tap(s, 0, k);
    };
    return c[0] * tap(s, 2, 1) + c[1] * tap(s, 2, 2) + c[6] * F(1) + c[7] * F(2) + c[3] * tap(s, 2, d) +
           c[4] * tap(s, 2, d + 1) + c[10] * F(d + 1);
}

// near holds taps close to the mouthpiece. far1 holds taps around the tuned bore delay and far2
// taps around the tuned register delay.
struct BoreSums {
    double near, far1, far2;
};

inline BoreSums boreSums(const BrassState& s, int m)
{
    BoreSums r{0, 0, 0};
    // Lags 1..5 only. bc[m][0] is left out because process applies it as B0 to the flow of the
    // current sample.
    for (int k = 1; k <= 5; ++k)
        r.near += s.bc[m][k] * tap(s, 1, k) + s.ac[m][k] * tap(s, 0, k);
    // The same five acD/bcD taps are read at two places: T1..T1+4 and T2..T2+4.
    const int T1 = s.tuned_delay[m], T2 = s.tuned_reg_delay[m];
    for (int k = 0; k <= 4; ++k) {
        r.far1 += s.bcD[m][k] * tap(s, 1, T1 + k) + s.acD[m][k] * tap(s, 0, T1 + k);
        r.far2 += s.bcD[m][k] * tap(s, 1, T2 + k) + s.acD[m][k] * tap(s, 0, T2 + k);
    }
    return r;
}

// Back to rest after the model ran away: the delay lines and every acoustic memory are cleared,
// the control state (envelope, ramps, note) is kept, so the note sounds again from its present
// pressure. Values that are no longer numbers restart from 0.
void recover(BrassState& s)
{
    // Only the acoustic memories are zeroed here. The envelope, ramps and note state are kept and
    // fixed just below.
    clear_delay_lines(s);
    s.radiation_input_prev = s.output_prev = s.flow_section_prev = 0;
    s.flow_integrator = s.flow_prev = 0;
    s.lp_x1 = s.lp_x2 = s.lp_y1 = s.lp_y2 = 0;
    s.noise_x1 = s.noise_x2 = s.noise_y1 = s.noise_y2 = 0;
    s.reed_sum_old = 0;
    s.band_pass_peak = 0;
    // Finite values keep their value. Only NaN or infinite ones restart from 0.
    for (double* v : {&s.zeta_value, &s.U_a_value, &s.gamma_envelope, &s.gamma, &s.betax, &s.betau, &s.ramp_target,
                      &s.zeta_target, &s.gamma_target})
        if (!std::isfinite(*v))
            *v = 0;
}

}  // namespace

double tanh_lookup(const BrassState& s, double x)
{
    // The table holds tanh(k/65536), so |x| is rounded to the nearest entry; for example x = −0.5
    // gives k = 32768 and the result −table[32768].
    const double k = std::floor(std::fabs(x) * 65536 + 0.5);
    // This covers |x| ≥ 10 and NaN. NaN fails both sign tests and returns 0.
    if (!(k <= kTanhEntries - 1))
        return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0;
    const double t = s.tanh_table[static_cast<int>(k)];
    return x >= 0 ? t : -t;
}

double burgers(const BrassState& s, double x)
{
    // Dividing by a requires burger_coef ≠ 0; process calls this only in that case.
    const double a = s.burger_coef.value();
    const double v = 1 - a * x;
    return 2.5 * (1 - std::pow(std::fabs((std::atan(5 * v) * kInvPi + 0.5) * v + 0.06360900502471), 0.4)) / a;
}

void update_betax_target(BrassState& s)
{
    const double hw = static_cast<double>(s.reed_W.value()) * s.reed_H.value();
    const double rt = s.tube_radius.value();
    // target = Psi·0.1032·(W·H)²/(rt⁴·10⁶), so it grows with the square of the reed area and falls
    // with the fourth power of the tube radius.
    const double target = s.Psi.value() * 0.1032 * hw * hw / (rt * rt * rt * rt * 1e6);
    // The step is recomputed only when the target moves, so a repeated call does not restart a
    // ramp under way. With betax = 0, target 1 and N_gamma = 100, the step is 0.01 per sample.
    if (target != s.betax_target) {
        s.betax_target = target;
        s.betax_step = (target - s.betax) * s.inv_N_gamma;
    }
}

void update_noise_filter(BrassState& s, double g)
{
    const double H = s.reed_H.value();
    const double X = g * 0.0016666666004392862 * s.reed_omega * s.reed_omega * H * s.reed_mu.value();
    s.noise_level = X * s.noise_gain.value() * 0.0003600000143051148;
    double w = 6.283185308 * s.inv_fs * s.noise_color.value() / H * std::sqrt(X);
    // This lower bound also replaces NaN, because !(NaN >= 100) holds.
    if (!(w >= 100))
        w = 100;
    // These are second-order band-pass coefficients with numerator (x − x2)·b0; w = 100 gives f =
    // 10204 and b0 ≈ 0.0196.
    const double f = w * w + 2 * w + 4;
    s.noise_norm = f;
    s.noise_inv_norm = 1 / f;
    s.noise_a1 = (2 * w * w - 8) / f;
    s.noise_a2 = (w * w + 4 - 2 * w) / f;
    s.noise_b0 = 2 * w / f;
}

void update_reed_filter(BrassState& s)
{
    const double phi = s.reed_phase_lag.value();
    const double G = s.reed_gain.value();
    const double fs = s.fs;
    double* c = s.reed_coefficients;
    // Only mode_sign −1 or +1 changes the block; any other value leaves the coefficients and
    // delays as they were.
    if (s.mode_sign == -1.0) {
        const double cq = s.reed_quality_factor.value() * 0.8105694691387021;
        // With cq ≥ 2 the square root is of a non-positive number, so f is NaN or infinite and the
        // check below returns.
        const double f = 2 / std::sqrt(4 - cq * cq) * s.reed_omega;
        // A reed without a frequency has no loop delay: the block stays as it was.
        if (!(f > 0) || !std::isfinite(f))
            return;
        const double aa = s.aa;
        const int Da = platform::saturatingCast<int>(
            std::floor(fs * kPi14 / f + 0.5 - (aa - 1) / (2 - aa - 1 / (1e-5 + aa))));
        s.Da = std::clamp(Da, 1, kDelayLength - 8);
        // Dm is Da scaled by phi/180, so Da = 100 and phi = 90 give Dm = 50.
        s.Dm = std::clamp(platform::saturatingCast<int>(std::floor(s.Da * (phi * 0.005555555555555556) + 0.5)), 0,
                          kDelayLength - 8);
        const double l = std::exp(-1.5707963267949 * cq);
        const double a = 1 - cq * (0.5 / fs) * f;
        const double m = G * 0.63661977236758 * f / fs;
        // Zeroing first clears any coefficients left from the other mode.
        std::fill(c, c + 12, 0.0);
        c[0] = aa + a;
        c[1] = -aa * a;
        c[3] = -(1 - aa) * l;
        c[4] = (1 - aa) * l * a;
        c[6] = m;
        c[7] = -aa * m;
        c[10] = -(1 - aa) * l * m;
    } else if (s.mode_sign == 1.0) {
        const double cq = s.reed_quality_factor.value();
        const double f = 2 / std::sqrt(4 - cq * cq) * s.reed_omega;
        if (!(f > 0) || !std::isfinite(f))
            return;
        // In this mode the block is a two-pole recursion on the displacement (c0, c1) driven
        // through c6. The terms at Da are all zero, so Da only has to be a valid lag.
        s.Da = 3;
        // Dm is the phase lag in degrees turned into samples at frequency f: phi·(π/180)·fs/f.
        s.Dm = std::clamp(platform::saturatingCast<int>(std::floor(0.01745329251994 * fs * phi / f + 0.5)), 0,
                          kDelayLength - 8);
        const double g = fs * fs / (f * f);
        const double k = fs * cq / (2 * f);
        const double h = 1 / (g + k);
        std::fill(c, c + 12, 0.0);
        c[0] = (2 * g - 1) * h;
        c[1] = (k - g) * h;
        c[6] = h * G;
    }
}

void process(module_record* record, int n)
{
    BrassState& s = state_of(record);
    const float* in[7];
    // If any of the seven inputs or two outputs is missing, the loop below never runs and the
    // outputs are not written, but the meters are still reported.
    bool ready = true;
    for (int k = 0; k < 7; ++k) {
        in[k] = module_get_input_buffer(record, k + 1);
        ready = ready && in[k];
    }
    float* out0 = module_get_output_buffer(record, 1);
    float* out1 = module_get_output_buffer(record, 2);
    ready = ready && out0 && out1;

    s.noise_mix_ratio = (tanh_lookup(s, s.noise_color.value() * s.zeta_value * s.reed_omega * 0.0005) + 0.2) * 0.79999;
    s.noise_mix_term = s.zeta_value * s.reed_omega * (1e-6 * s.gamma) * (1 - s.noise_mix_ratio);
    const double Oa = s.reed_opening.value();
    const double c0 = 4 * (0.5 - std::atan(4 / Oa) * kInvPi);
    const double Va = s.reed_viscosity.value();
    const double invOa = 1 / Oa;
    const double halfOverVa = 0.5 / Va;
    const double fourVa = 4 * Va;
    // This scale, with its minus sign, is applied to the pressure of the previous sample each
    // step.
    const double integratorScale = -1000 / s.fs;
    const double Uin = s.reed_flow_inertia.value();
    const bool holeClosing = s.hole_closing_time.value() != 0;
    // The delay crossfade lasts sample_rate/44.1 samples, for example 1000 samples at 44100 Hz.
    const double delayIncrement = 44.1 / s.sample_rate;
    const double La2 = s.L_a * s.L_a;
    const double coneTerm = s.cone_term_gain / (s.fs * s.apex_distance * 0.0029411764705882353);
    // The old reed sum is recomputed in the first sample of each block that still needs it.
    s.reed_sum_old = 0;
    s.velocity_cursor = 0;
    bool diverged = false;

    // When L_a is non-zero, v becomes √(v² + L_a²). The atan step then makes the result about v +
    // c0 for v ≫ Oa and about c0 for v ≪ −Oa.
    auto opening = [&](double v) {
        if (La2 != 0)
            v = std::sqrt(v * v + La2);
        return (std::atan(v * invOa) * kInvPi + 0.5) * v + c0;
    };

    // `ready` is tested on every pass, so a missing buffer skips the whole block.
    for (int i = 0; ready && i < n; ++i) {
        const ControlOutput control = control_step(record, s, in, i, n);
        const double gv = control.gv, zv = control.zv;
        const double x6 = control.flow_offset;

        // Transient low-pass on the blowing pressure.
        double g0 = s.gamma_envelope;
        if (s.transient_filter_flag) {
            // The filter memories lp_* are shared by all notes; only the coefficients follow
            // current_note.
            const double* b = s.low_pass_b[s.current_note];
            const double* a = s.low_pass_a[s.current_note];
            const double y = b[0] * g0 + b[1] * s.lp_x1 + b[2] * s.lp_x2 - a[1] * s.lp_y1 - a[2] * s.lp_y2;
            s.lp_x2 = s.lp_x1;
            s.lp_x1 = g0;
            s.lp_y2 = s.lp_y1;
            s.lp_y1 = y;
            g0 = y;
        }
        s.gamma = g0;

        // Noise: a new draw every sample.
        const double r = static_cast<float>(platform::random15());
        const double nu = r * s.noise_scale - 1;
        // The filter numerator is nu − noise_x2, with no nu·x1 term.
        const double yn = (nu - s.noise_x2) * s.noise_b0 - s.noise_a1 * s.noise_y1 - s.noise_a2 * s.noise_y2;
        s.noise_x2 = s.noise_x1;
        s.noise_x1 = nu;
        s.noise_y2 = s.noise_y1;
        s.noise_y1 = yn;
        const double N = s.noise_level * yn;

        // Crossfades of a note change.
        double w1 = 1;
        if (s.note_crossfade < 1) {
            s.note_crossfade += s.inv_hole_closing_len;
            // sin² eases the weight from 0 to 1; a crossfade at 0.5 gives w1 = 0.5.
            const double sn = std::sin(s.note_crossfade * 1.5707963267949);
            w1 = sn * sn;
        } else {
            s.note_crossfade = 1;
        }
        if (s.delay_crossfade < 1)
            s.delay_crossfade += delayIncrement;
        else
            s.delay_crossfade = 1;
        const double w2 = s.delay_crossfade;
        if (s.reed_crossfade < 1)
            s.reed_crossfade += s.inv_reed_slide_len;
        else
            s.reed_crossfade = 1;
        const double w3 = s.reed_crossfade;

        // Ramps and control keep running on silenced samples, so after a runaway the note resumes
        // with current values.
        rampTo(*s.ramp_value_ptr, s.ramp_target, s.ramp_step);
        rampTo(s.betax, s.betax_target, s.betax_step);
        rampTo(s.betau, s.betau_target, s.betau_step);

        int d = s.Da;
        // Only outside mode +1 does the reed delay glide. It is rounded down and clamped like Da.
        if (s.mode_sign != 1.0) {
            rampTo(s.reed_delay, s.reed_delay_target, s.reed_delay_step);
            d = std::clamp(platform::saturatingCast<int>(std::floor(s.reed_delay)), 1, kDelayLength - 8);
        }
        if (diverged) {
            out0[i] = 0;
            out1[i] = 0;
            continue;
        }

        // Reed displacement.
        double y;
        if (!holeClosing) {
            y = reedSum(s, s.reed_coefficients, d, s.betau) + N;
        } else {
            const double fresh = reedSum(s, s.reed_coefficients, s.Da, s.betau);
            // The old coefficients are summed only while the crossfade lasts. After that (1 − w3)
            // is 0 and the kept value no longer counts.
            if (w3 != 1)
                s.reed_sum_old = reedSum(s, s.previous_reed_coefficients, s.previous_Da, s.betau);
            y = w3 * fresh + N + (1 - w3) * s.reed_sum_old;
        }
        const int w = s.delay_write_index;
        s.delay_lines[5][w] = y;

        // Bore reflection.
        const int note = s.current_note;
        double pr, B0;
        if (!holeClosing) {
            const BoreSums b = boreSums(s, note);
            // Without hole closing, the register delay (far2) is ignored.
            pr = b.near + b.far1;
            B0 = s.bc[note][0];
        } else {
            const int pn = s.previous_note;
            // The register weight crossfades with the note weight w1. It then splits the far taps
            // between the bore delay and the register delay.
            const double wr = s.register_weight * w1 + s.previous_register_weight * (1 - w1);
            BoreSums now = boreSums(s, note);
            BoreSums before{0, 0, 0};
            if (w1 != 1)
                before = boreSums(s, pn);
            const double nearSum = w1 * now.near + (1 - w1) * before.near;
            const double far1 = w1 * now.far1 + (1 - w1) * before.far1;
            const double far2 = w1 * now.far2 + (1 - w1) * before.far2;
            pr = nearSum + wr * far1 + (1 - wr) * far2;
            B0 = (1 - w1) * s.bc[pn][0] + w1 * s.bc[note][0];
        }

        s.gamma = gv * s.gamma;
        const double gamma = s.gamma;

        // Lip opening, with the phase-lagged opening as a smooth minimum.
        const double hNow = opening(y + (1 - gamma));
        double h = hNow;
        if (s.Dm != 0) {
            const double vLag = w2 * tap(s, 2, s.Dm) + (1 - gamma) + (1 - w2) * tap(s, 2, s.previous_Dm);
            const double hLag = opening(vLag);
            // (hNow − hLag)·tanh(hLag − hNow) is −|Δ|·tanh|Δ|, so h approaches the smaller
            // opening: hNow = 3 and hLag = 1 give (2·tanh(−2) + 4)/2 ≈ 1.04.
            h = ((hNow - hLag) * tanh_lookup(s, hLag - hNow) + hNow + hLag) * 0.5;
        }
        const double stored = s.choc_sign == 1.0 ? hNow + gamma - 1 : y;

        double S = zv * s.zeta_value * h / std::sqrt(s.betax * h * h + 1);
        if (!(S >= 1e-6))
            S = 1e-6;
        // A leaky integrator of the mouthpiece pressure, reaching back one sample. (Reaching back two
        // would put a pole next to z = -1: the flow coupling that corrects the pitch then sets off a
        // squeal at a few tenths of U_a and the note runs away.)
        const double I = (x6 + s.U_a_value) * integratorScale * tap(s, 0, 1) + 0.999 * s.flow_integrator;

        const double beta = Uin * s.flow_section_prev / (S * S) + B0;
        const double delta = Uin * s.flow_prev / S + (gamma - pr) - I * B0;
        const double Sb = S * beta;
        // g grows with S·beta and weights the sign(delta) part of the root term against the smooth
        // tanh(delta/Va) part.
        const double g = halfOverVa * Sb * (std::sqrt(std::max(fourVa + Sb * Sb, 0.0)) + Sb);
        const double sigma = delta < 0 ? -1.0 : delta > 0 ? 1.0 : 0.0;
        const double inner = Sb * Sb + 4 * delta * (sigma * g + tanh_lookup(s, delta / Va)) / (g + 1);
        // This is the root of the flow equation, taken with the sign of delta, so delta = 0 gives
        // u = 0.
        const double u = sigma / 2 * (S * std::sqrt(std::max(inner, 0.0)) - beta * S * S);
        const double q = I + u;
        // The mouthpiece pressure is the reflected part pr plus B0 times the total flow.
        const double p = pr + B0 * q;

        const double* bb = s.band_pass_b[note];
        const double* ba = s.band_pass_a[note];
        double bp = bb[0] * p;
        for (int k = 1; k <= 4; ++k)
            bp += bb[k] * tap(s, 0, k) - ba[k] * tap(s, 3, k);

        if (s.pitch_tracking_active)
            measure_pitch(s, bp);

        // These writes come after every read, so a tap at lag 1 always returns the previous
        // sample.
        s.delay_lines[0][w] = p;
        s.delay_lines[1][w] = q;
        s.delay_lines[2][w] = stored;
        s.delay_lines[3][w] = bp;
        s.delay_lines[4][w] = p - tap(s, 4, s.tuned_delay[note]);

        double rad;
        if (s.loss_embouchure_rad.value() == 1.0f) {
            rad = q + p;
        } else {
            const int* md = s.mouthpiece_delay;
            // The five taps sit at md[0], md[0]+1, md[1], md[2] and md[3].
            const int e[5] = {md[0], md[0] + 1, md[1], md[2], md[3]};
            rad = s.mouthpiece_feedback * s.radiation_input_prev;
            for (int j = 0; j < 5; ++j)
                rad += s.mouthpiece_tap_a[j] * tap(s, 0, e[j]) + s.mouthpiece_tap_b[j] * tap(s, 1, e[j]);
        }
        // Radiation is the difference of rad, passed through burgers first when burger_coef is
        // non-zero.
        const double dr = s.burger_coef.value() == 0 ? rad - s.radiation_input_prev
                                                      : burgers(s, rad) - burgers(s, s.radiation_input_prev);
        // This one-pole output per note is minus p·coneTerm.
        const double o = s.ae[note] * s.output_prev + s.be[note] * dr - p * coneTerm;

        // A model driven out of its stable range (parameters far outside their ranges) is stopped
        // and cleared at the block end instead of sending infinities or NaN on.
        if (!(std::fabs(o) < kRunaway && std::fabs(p) < kRunaway && std::fabs(q) < kRunaway &&
              std::fabs(bp) < kRunaway && std::fabs(y) < kRunaway && std::fabs(rad) < kRunaway)) {
            diverged = true;
            out0[i] = 0;
            out1[i] = 0;
            continue;
        }
        out0[i] = static_cast<float>(o);
        out1[i] = static_cast<float>(bp);

        s.flow_integrator = I;
        s.flow_prev = u;
        s.flow_section_prev = S;
        s.radiation_input_prev = rad;
        s.output_prev = o;
        // The write index advances only on accepted samples.
        s.delay_write_index = (w + 1) & kMask;
    }
    if (diverged)
        recover(s);

    // The meters show the values at the end of the block.
    s.U_a.setValue(static_cast<float>(s.U_a_value));
    s.zeta.setValue(static_cast<float>(s.zeta_value));
    s.gamma_meter.setValue(static_cast<float>(s.gamma));
    s.pitch_detected.setValue(static_cast<float>(s.pitch_ratio));
    for (int id : {kGammaMeterId, kUaId, kPitchDetectedId, kZetaId})
        report(record, id);
}

}  // namespace brass
