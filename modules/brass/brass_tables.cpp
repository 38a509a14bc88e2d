// Per-note bore, mouthpiece, radiation and small filter tables of the brass model. Every
// transcendental function the bore needs is evaluated here, once per note; the sample loop only reads
// the results. Control thread (or whichever thread delivers a parameter event); allocates nothing.

#include "modules/brass/brass.h"

#include "platform/convert.h"

#include <algorithm>
#include <cmath>

namespace brass {
namespace {

// Builds, once per note, the tables the brass sample loop reads: bore length, loss and radiation
// taps, bore and register delays, the shared mouthpiece taps and three families of per-note pitch
// filters. geometry() reads the parameters once and derives the constants fixed for a call.
// mouthpieceTaps() fills the mouthpiece filter. noteStep() writes one note's taps and then picks
// its bore delay by evaluating bore_impedance on those same taps, so the taps must be final before
// the search. Wherever a result is not finite, an identity or silent filter is stored in its
// place.
constexpr int kMaxDelay = 8186;
// Samples tried on either side of the estimated bore delay.
constexpr int kDelaySearch = 4;

// f(n) = A4 · 2^((n − 69)/12).
double noteFrequency(const BrassState& s, int n)
{
    // Each step of n moves the factor by a twelfth of an octave, so with a4_hz at 440 note 81
    // gives a factor of 2 and 880 Hz; note 0 takes a fixed factor instead of calling pow.
    const double factor = n == 0 ? 0.018581361171917516 : std::pow(2.0, (n - 69) * 0.08333333333333333);
    return s.a4_hz * factor;
}

int clampDelay(double tau, int high = kMaxDelay)
{
    // Rounds to the nearest sample, then clamps to [1, high], so a delay is never zero: tau 3.5
    // gives 4, and tau 0.2 gives 0, which becomes 1.
    const int d = platform::saturatingCast<int>(std::floor(tau + 0.5));
    return std::clamp(d, 1, high);
}

// Quantities fixed for a whole call, shared by both per-note routines.
struct Geometry {
    // The first row holds parameter values read once. The rows after it hold derived mouthpiece
    // quantities, the bilinear terms T = 2·fs and T2 = T², and the products K1 to Ism that
    // noteStep's coupled formulas reuse for every note.
    double L1, r1, theta_m, rb, rt, theta_t, rr, GZ, Gr, Gr1, acu, ap;
    double Vc, St, kd, Sm, rm, lc, omegaH;
    double vm, cm, T, T2, dm;
    double K1, K2, K3, Ec, Fc, Py, Ism;
    double rob;
};

Geometry geometry(const BrassState& s)
{
    // Value-initialised, so every field that a branch below leaves unset reads as 0 rather than
    // garbage.
    Geometry g{};
    g.L1 = s.embouchure_length.value();
    g.r1 = s.embouchure_radius.value();
    g.theta_m = s.mouthpiece_angle;
    g.rb = s.cup_radius.value();
    g.rt = s.tube_radius.value();
    g.theta_t = s.tube_angle;
    g.rr = s.tube_radius_rad.value();
    g.GZ = s.embouchure_gain.value();
    g.Gr = s.tube_losses_gain.value();
    g.Gr1 = s.loss_embouchure.value();
    g.acu = s.loss_embouchure_rad.value();
    g.ap = s.ap.value();
    const double fs = s.fs;
    g.Vc = 2.094395102393193 * g.rb * g.rb * g.rb;
    g.St = kPi14 * g.rt * g.rt;
    // kd = fs/170, the samples per metre used for every length-to-delay conversion; at 48 kHz it
    // is about 282.35.
    g.kd = 0.0058823529411764705 * fs;
    // Only a nonzero angle and a nonzero length give a conical mouthpiece: x1 = r1/sin(θ/2) is the
    // distance from its apex, and req scales r1 by sqrt((L1 + x1)/x1). Otherwise Sm and rm come
    // straight from r1, which also avoids dividing by a zero sine.
    if (g.theta_m != 0 && g.L1 != 0) {
        const double x1 = g.r1 / std::sin(g.theta_m / 2);
        const double req = g.r1 * std::sqrt((g.L1 + x1) / x1);
        const double q = 1 + 0.41666666666666663 * g.L1 / x1;
        g.rm = q * q * req;
        g.Sm = kPi14 * req * req;
    } else {
        g.Sm = kPi14 * g.r1 * g.r1;
        g.rm = g.r1;
    }
    // With no mouthpiece length, lc is 0 and noteStep's coupled test rejects this geometry through
    // its L1 != 0 condition.
    if (g.L1 == 0) {
        g.lc = 0;
        g.omegaH = kTwoPi14 * fs;
    } else {
        g.lc = 0.6666666666666666 * g.rb;
        // The min keeps omegaH under a fixed fraction of fs, however small L1 or Vc make the
        // second term; a zero Sm makes that term 0.
        g.omegaH = std::min(0.49975012493753124 * fs,
                            1 / std::sqrt((1.29 * g.L1 / g.Sm) * (g.Vc * 6.705828706311526e-06)));
    }
    const double lambda =
        std::exp(std::sqrt(0.5 * g.omegaH) * (2 * g.Gr1 / (6269.290230959164 * g.rm)) * (-0.1001834740200619 * g.L1));
    // For a positive rm and a non-negative loss and length, the exponent is ≤ 0, so lambda lies in
    // (0, 1] and vm lies in [0, 1): lambda 1 gives vm 0, and lambda 0.5 gives vm 1/3.
    g.vm = (1 - lambda) / (1 + lambda);
    g.cm = (1 - g.vm) * 0.0029411764705882353 * g.L1;
    g.T = 2 * fs;
    g.T2 = g.T * g.T;
    g.dm = g.T * g.cm;
    g.K1 = g.T * g.Vc;
    g.K2 = g.T2 * g.Vc * g.cm;
    g.K3 = (g.K1 * g.vm + g.K2) * g.St;
    g.Ec = g.Vc * g.cm;
    g.Fc = g.Ec * g.St;
    g.Py = g.Vc * g.St * g.vm;
    g.Ism = g.St * g.Sm;
    // The overblow note's ratio to A4: overblow_note 81 gives 2.
    g.rob = std::pow(2.0, (s.overblow_note.value() - 69) * 0.08333333333333333);
    return g;
}

// localized_flag 0 builds distributed taps with length-derived delays, and 1 builds normalised
// taps with fixed delays of 2, 3 and 4 samples. Any other value leaves the previous taps and
// delays, which are only checked and clamped below.
void mouthpieceTaps(BrassState& s, const Geometry& g)
{
    double* a = s.mouthpiece_tap_a;
    double* b = s.mouthpiece_tap_b;
    // With no mouthpiece, the filter is the identity: a0 = b0 = 1, every other tap 0, no feedback
    // and zero delays. norm_emb keeps the 1 that callers set beforehand.
    if (g.L1 == 0) {
        s.mouthpiece_feedback = 0;
        std::fill(a, a + 5, 0.0);
        std::fill(b, b + 5, 0.0);
        a[0] = b[0] = 1;
        std::fill(s.mouthpiece_delay, s.mouthpiece_delay + 4, 0);
        return;
    }
    const double Sm = g.Sm, St = g.St, rb = g.rb, acu = g.acu, fs = s.fs, L1 = g.L1, lc = g.lc;
    const double Sc = kPi14 * rb * rb;
    const double iSc = 0.318309886183791 / (rb * rb);
    if (s.localized_flag == 0) {
        s.mouthpiece_feedback = acu;
        const double w1 = St / Sm;
        const double B1 = (Sm + St) * iSc + w1;
        const double E1 = Sm / St + Sc / St + Sc / Sm;
        // The divisor is floored at 2, so N never exceeds 1: if (B1 + 2 + E1)/4 is 4, N is 0.5.
        const double N = 2 / std::max((B1 + 2 + E1) * 0.25, 2.0);
        s.norm_emb = N;
        // Every tap that uses d vanishes when acu is 1, leaving only a0/a1 and b0/b1.
        const double d = (1 - acu) * 0.25;
        a[0] = (1 + Sc / Sm - (Sc + Sm) / St) * 0.25 * N;
        a[1] = -acu * a[0];
        a[2] = (1 - Sc / St + Sm / St - Sc / Sm) * d * N;
        a[3] = (1 + Sc / St - Sm / St - Sc / Sm) * d * N;
        a[4] = (1 + E1) * d * N;
        b[0] = (Sm * iSc + 1 - St * iSc - w1) * 0.25 * N;
        b[1] = -acu * b[0];
        b[2] = (w1 - Sm * iSc + 1 - St * iSc) * d * N;
        b[3] = ((St - Sm) * iSc - w1 + 1) * d * N;
        b[4] = (1 + B1) * d * N;
        // Lengths become whole samples: at 48 kHz, an L1 of 0.01 m gives 2.82, which rounds to 3.
        // The clamp keeps negative or huge products within the lines.
        const int nb = std::clamp(platform::saturatingCast<int>(std::floor(0.5 + g.kd * L1)), 0, kMaxDelay);
        const int nc = std::clamp(platform::saturatingCast<int>(std::floor(0.5 + g.kd * lc)), 0, kMaxDelay);
        s.mouthpiece_delay[0] = 0;
        s.mouthpiece_delay[1] = nb;
        s.mouthpiece_delay[2] = nc;
        // The last tap is delayed by both lengths together, so it lines up with the path through
        // mouthpiece and cup.
        s.mouthpiece_delay[3] = nb + nc;
    } else if (s.localized_flag == 1) {
        s.mouthpiece_feedback = acu;
        a[0] = 1;
        const double d = 1 - acu, e = acu - 1;
        const double W1 = lc * d * fs * fs;
        const double B1 = Sm * lc * e * fs;
        const double C1 = 115600 * St * Sm;
        const double D1 = lc * e * fs * fs;
        const double E1 = lc * d * fs * Sm;
        const double F1 = 1 / (115600 * Sc * Sm);
        const double N = 462400 * Sm / (L1 * Sc * W1);
        s.norm_emb = N;
        a[1] = (e * fs * L1 * Sm * Sm + B1 * Sc) * 170 / C1 * N;
        a[2] = (2 * L1 * Sc * D1 + Sm * d * 462400) * 0.25 / (115600 * Sm) * N;
        a[3] = (L1 * d * fs * Sm * Sm + E1 * Sc) * 170 / C1 * N;
        a[4] = L1 * Sc * W1 * 0.25 / (115600 * Sm) * N;
        b[0] = b[4] = L1 * 0.25 * W1 * Sm / (115600 * Sc) * N;
        b[1] = (L1 * e * fs * Sc + B1) * St * 170 * N * F1;
        b[2] = (D1 * 2 * L1 * Sm * Sm + Sm * d * 462400 * Sc) * 0.25 * N * F1;
        b[3] = (L1 * d * fs * Sc + E1) * St * 170 * N * F1;
        s.mouthpiece_delay[0] = 0;
        s.mouthpiece_delay[1] = 2;
        s.mouthpiece_delay[2] = 3;
        s.mouthpiece_delay[3] = 4;
    }
    // A localised mouthpiece without radiation loss (acu 1) divides by zero; the output then
    // bypasses the taps, which fall back to the identity instead of holding infinities.
    bool finite = std::isfinite(s.norm_emb) && std::isfinite(s.mouthpiece_feedback);
    // All five taps of each side are checked, along with the normaliser and feedback.
    for (int j = 0; j < 5; ++j)
        finite = finite && std::isfinite(a[j]) && std::isfinite(b[j]);
    if (!finite) {
        std::fill(a, a + 5, 0.0);
        std::fill(b, b + 5, 0.0);
        a[0] = b[0] = 1;
        s.norm_emb = 1;
        s.mouthpiece_feedback = 0;
    }
    // Delays that do not fit the lines are held inside them.
    for (int& d : s.mouthpiece_delay)
        d = std::clamp(d, 0, kMaxDelay);
}

// The frequency (Hz) a bore of `len` metres is cut for: the inverse of the note tables' length, a
// quarter wavelength less the mouthpiece and the cup, three times longer from the overblow note on.
double designFrequency(const BrassState& s, const Geometry& g, double len, int n)
{
    // Inverts the length formula in compute_note_tables. For a note below the overblow note, with
    // len 0.5 and L1 = lc = 0.01, quarter is 0.52 and the result is about 163.5 Hz. A non-positive
    // quarter answers 0, which resonantDelay rejects.
    const double quarter = (n >= s.overblow_note.value() ? len / 3 : len) + g.L1 + g.lc;
    return quarter > 0 ? 85 / quarter : 0;
}

// The bore delay that puts the impedance peak of note n's bore nearest the frequency its length is
// cut for. The estimate τ subtracts only the group delay of the loss pole; the filters in the loop
// (the all-pass with its sample of delay, the pole's phase, the mouthpiece) add more, and a loop
// that long sounds flat. The delays around the estimate are tried on the very taps the sample loop
// runs, and the one whose |Z| at the design frequency is largest is kept.
int resonantDelay(const BrassState& s, const Geometry& g, double len, int n, int estimate)
{
    const double w0 = kTwoPi14 * designFrequency(s, g, len, n) / s.fs;
    // Written with ! so that a NaN w0 also keeps the estimate, like a frequency at 0 or beyond the
    // upper bound.
    if (!(w0 > 0 && w0 < kPi14))
        return estimate;
    int best = estimate;
    double largest = -1;
    // The window is cut to [1, kMaxDelay]: an estimate of 3 tries D = 1 to 7, and at most nine
    // delays are tried.
    for (int D = std::max(estimate - kDelaySearch, 1); D <= std::min(estimate + kDelaySearch, kMaxDelay); ++D) {
        const BoreImpedance z = bore_impedance(s, n, D, w0);
        const double den = z.reD * z.reD + z.imD * z.imD;
        // The squared magnitude ranks the delays just as |Z| would; a zero denominator scores 0
        // rather than dividing.
        const double magnitude = den > 0 ? (z.reN * z.reN + z.imN * z.imN) / den : 0;
        // The strict > keeps the smallest D among equal peaks. largest starts at -1, so a finite 0
        // still wins; if no magnitude is finite, the estimate is returned.
        if (std::isfinite(magnitude) && magnitude > largest) {
            largest = magnitude;
            best = D;
        }
    }
    return best;
}

// The per-note step shared by the note tables and the note filters: delay, output filter and
// bore taps of note n for a bore of `len` metres. Answers the fractional delay τ.
double noteStep(BrassState& s, const Geometry& g, double len, int n)
{
    const double fs = s.fs;
    double w1, w2, rl, x0 = 0;
    // A nonzero tube angle makes the bore conical, with x0 its apex distance; a cylinder records
    // 1e10 instead.
    const bool cone = g.theta_t != 0;
    if (cone) {
        x0 = g.rt / std::sin(g.theta_t / 2);
        s.apex_distance = x0;
        w1 = 85 * (37.69911184307748 * len + 16 * len + 88.82643960980404 * x0) /
             (len * (9.42477796076937 * x0 + 4 * x0 + 4 * len));
        w2 = 85 * (87.96459430051412 * len + 16 * len + 483.6106156533776 * x0) /
             (len * (4 * x0 + 21.99114857512853 * x0 + 4 * len));
        rl = (1 + 0.41666666666666663 * len / x0) * g.rt;
    } else {
        s.apex_distance = 1e10;
        w1 = 534.0707511102643 / len;
        // A cylinder's second fit frequency is three times its first.
        w2 = 3 * w1;
        rl = g.rt;
    }
    // When the mouthpiece resonance omegaH is usable, the pair becomes the lower and higher of
    // omegaH and the bore's first frequency: omegaH 3000 and w1 1000 give w1 = 1000 and w2 = 3000.
    const bool coupled = g.omegaH < kPi14 * fs && g.omegaH > 0 && g.L1 != 0;
    if (coupled) {
        const double lo = std::min(g.omegaH, w1), hi = std::max(g.omegaH, w1);
        w1 = lo;
        w2 = hi;
    }
    const double kappa = 0.6133 * fs;
    double m1 = 1, m2 = 1;
    if (s.radiation_sign != -1) {
        // ae = r·κ/(340 + r·κ) lies in [0, 1) for r ≥ 0, and r·κ = 340 gives 0.5. be is set to its
        // complement below, so the two always sum to 1.
        s.ae[n] = g.rr * kappa / (340 + g.rr * kappa);
    } else {
        // Only radiation_sign -1 grows the radiating radius along the cone by q whole bore lengths
        // and takes the end reflection's magnitude at both fit frequencies.
        const double q = std::floor(std::max(85 / (g.rob * s.a4_hz), 170 / fs) / len);
        const double re = g.rt + (2 * q + 1) * std::sin(g.theta_t / 2) * len;
        auto reflection = [&](double w) {
            const double P = w * re * 340, Q = (w * re) * (w * re);
            return (-0.12386311000000005 * P * P + 0.0625 * Q * Q + 13363360000) /
                   (0.87613689 * P * P + 0.0625 * Q * Q + 13363360000);
        };
        m1 = reflection(w1);
        m2 = reflection(w2);
        s.ae[n] = re * kappa / (340 + re * kappa);
    }
    s.be[n] = 1 - s.ae[n];
    // For a positive len, Gr and rl, beta is negative, so the factors below are ≤ 1 and fall with
    // sqrt(2w): w2 always loses at least as much as w1.
    const double beta = -340 * (0.00029465727652959385 * len) * (2 * g.Gr / (6269.290230959164 * rl));
    m1 *= std::exp(std::sqrt(2 * w1) * beta);
    m2 *= std::exp(std::sqrt(2 * w2) * beta);
    const double c1 = std::cos(w1 / fs), c2 = std::cos(w2 / fs);
    const double sum = c1 * m1 - c2 * m2;
    const double delta = m1 - m2;
    // Takes the root with the minus sign. A negative discriminant makes it NaN, which the check
    // below catches.
    const double sp = sum - std::sqrt(sum * sum - delta * delta);
    double M = sp / delta;
    double L = std::sqrt(m1 * m2 * 2 * (c1 - c2) * sp) * s.end_sign / delta;
    // Equal magnitudes at the two frequencies (or no real pole) give no finite fit: the loss filter
    // then falls back to a plain gain of the mean magnitude.
    if (!std::isfinite(M) || !std::isfinite(L) || std::fabs(M) >= 1) {
        // With M = 0 the pole is gone. For m1 0.8 and m2 0.6, L = sqrt(0.7) ≈ 0.837, times
        // end_sign; the max with 0 keeps a negative mean out of the root.
        M = 0;
        L = std::sqrt(std::max(0.5 * (m1 + m2), 0.0)) * s.end_sign;
        if (!std::isfinite(L))
            L = 0;
    }
    // With M = 0 the correction term vanishes and tau is len·kd: 1 m at 48 kHz gives about 282.35
    // samples.
    double tau = len * g.kd - (M - c1) * M / ((2 * c1 - M) * M - 1);
    if (!std::isfinite(tau))
        tau = 1;

    double* a = s.ac[n];
    double* aD = s.acD[n];
    double* b = s.bc[n];
    double* bD = s.bcD[n];
    // All six slots are cleared first, because the shorter variants write only some of them while
    // bore_impedance reads every slot up to index 5.
    std::fill(a, a + 6, 0.0);
    std::fill(aD, aD + 6, 0.0);
    std::fill(b, b + 6, 0.0);
    std::fill(bD, bD + 6, 0.0);
    const double ap = g.ap;
    const double d4 = M - ap, Mp = ap - M, Qa = ap * M, Pn = -ap * L, R = -L;
    const double St = g.St, Sm = g.Sm, vm = g.vm, dm = g.dm, T = g.T, T2 = g.T2, cm = g.cm;
    const double K1 = g.K1, K2 = g.K2, K3 = g.K3, Ec = g.Ec, Fc = g.Fc, Py = g.Py, Ism = g.Ism, Vc = g.Vc;
    // Four variants follow: a cylinder or a cone, each uncoupled or coupled to the mouthpiece.
    // a[0] is never written; bore_impedance uses an implicit 1 in its place.
    if (!cone && !coupled) {
        a[1] = M - ap;
        a[2] = ap * M;
        aD[0] = -ap * L;
        aD[1] = -L;
        b[0] = 1;
        b[1] = ap - M;
        b[2] = -ap * M;
        bD[0] = -ap * L;
        bD[1] = -L;
    } else if (cone && !coupled) {
        // The apex term Ub = 1/(x0·kd) shrinks as the cone's apex recedes, and Sb normalises b[0]
        // to Sb.
        const double Ub = 1 / (x0 * g.kd), Sb = 1 / (1 + Ub);
        a[1] = ((1 + Ub) * M + (1 - Ub)) * Sb;
        a[2] = -M * (1 - Ub) * Sb;
        aD[0] = -L * (1 - Ub) * Sb;
        aD[1] = L * (1 - Ub) * Sb;
        b[0] = Sb;
        b[1] = -(1 + M) * Sb;
        b[2] = M * Sb;
        bD[0] = -L * Sb;
        bD[1] = L * Sb;
    } else if (!cone) {
        // H is the reciprocal of one common term by which every coupled-cylinder tap is divided.
        const double H = 1 / ((340 * St + K1) * Sm + K3);
        b[0] = ((dm + vm) * St * St + Ism) * 340 * H;
        b[1] = ((680 * vm - 340 * vm * d4 - 340 * dm * d4) * St + (680 + 340 * Mp) * Sm) * St * H;
        b[2] = ((340 * (vm - dm - vm * Qa) - 680 * vm * d4 - 340 * dm * Qa) * St + (340 * (1 - Qa) + 680 * Mp) * Sm) *
               St * H;
        b[3] = ((340 * (dm - vm) * d4 - 680 * vm * Qa) * St + (340 * Mp - 680 * Qa) * Sm) * St * H;
        b[4] = ((dm - vm) * St * Qa - Qa * Sm) * 340 * St * H;
        bD[0] = ((-T * cm - vm) * St * St + Ism) * Pn * 340 * H;
        bD[1] = ((-2 * vm * Pn - dm * R - vm * R) * St + (2 * Pn - L) * Sm) * 340 * St * H;
        bD[2] = (((dm - vm) * Pn - 2 * vm * R) * St + (2 * R + Pn) * Sm) * 340 * St * H;
        bD[3] = ((dm - vm) * St * St + Ism) * R * 340 * H;
        a[1] = ((2 + d4) * T2 * Fc + (d4 - 2) * 340 * Ism + (Py * d4 - Vc * Sm * Mp) * T) * H;
        a[2] = ((Py + Vc * Sm) * (1 + Qa) * T + (Fc * Qa - Fc - 2 * Fc * d4) * T2 + (2 * Ism * d4 + Ism * Qa - Ism) * 340) *
               H;
        a[3] = ((2 * Qa + d4) * 340 * Ism + (d4 - 2 * Qa) * Fc * T2 + (Mp * Vc * Sm - Py * d4) * T) * H;
        a[4] = (Qa * Ism * 340 + Qa * St * K2 - Qa * (Vc * Sm + Py) * T) * H;
        aD[0] = ((340 * St - K1) * Sm + K3) * Pn * H;
        aD[1] = (((340 * R + 680 * Pn) * St - K1 * R) * Sm + ((R - 2 * Pn) * Ec * T2 + K1 * vm * R) * St) * H;
        aD[2] = (((680 * R + 340 * Pn) * St + K1 * Pn) * Sm + ((Pn - 2 * R) * Ec * T2 - K1 * vm * Pn) * St) * H;
        aD[3] = ((K1 + 340 * St) * Sm + (K2 - K1 * vm) * St) * R * H;
    } else {
        // U = T·x0/340, Vn = 1/(1 + U) and bz = U·Vn recur through every coupled-cone tap, and W
        // plays the role H plays above.
        const double U = T * x0 * 0.0029411764705882353, Vn = 1 / (1 + U), bz = U * Vn;
        const double W = 1 / ((K1 * bz + 340 * St) * Sm + K3);
        const double X = ((1 - ap + M) * U + (M - ap - 1)) * Vn;
        const double Y = ap * U;
        const double bA = (Y - U - U * M) * Vn;
        const double Qd = ((Qa - M + ap) * U + (M - ap + Qa)) * Vn;
        const double bC = (U * M - Y - Y * M) * Vn;
        const double Za = (1 - U) * Vn * ap * M;
        const double Yd = Y * M * Vn;
        const double La = (ap * L - U * ap * L) * Vn;
        const double bDv = ap * U * L * Vn;
        const double Sd = (ap - 1) * U * L * Vn;
        const double Pd = ((ap - 1) * U * L + ap * L + L) * Vn;
        const double Lb = (U * L + L) * Vn;
        const double Vd = U * L * Vn;
        b[0] = (bz * Sm + (dm + vm) * St) * 340 * St * W;
        b[1] = ((680 * vm - 340 * vm * X - 340 * dm * X) * St + (680 * bz + 340 * bA) * Sm) * St * W;
        b[2] = ((340 * vm - 340 * dm - 680 * vm * X - 340 * dm * Qd - 340 * vm * Qd) * St +
                (340 * (bC + bz) + 680 * bA) * Sm) *
               St * W;
        b[3] = ((340 * dm * X - 340 * vm * Za - 340 * dm * Za - 340 * vm * X - 680 * vm * Qd) * St +
                (340 * bA + 680 * bC + 340 * Yd) * Sm) *
               St * W;
        b[4] = ((340 * dm * Qd - 340 * vm * Qd - 680 * vm * Za) * St + (680 * Yd + 340 * bC) * Sm) * St * W;
        b[5] = ((340 * dm * Za - 340 * vm * Za) * St + 340 * Yd * Sm) * St * W;
        bD[0] = ((-T * cm - vm) * St * La - bDv * Sm) * 340 * St * W;
        bD[1] = ((-2 * vm * La - dm * Pd - vm * Pd) * St + (Sd - 2 * bDv) * Sm) * 340 * St * W;
        bD[2] = ((dm * La - vm * Lb - dm * Lb - vm * La - 2 * vm * Pd) * St + (2 * Sd - bDv + Vd) * Sm) * 340 * St * W;
        bD[3] = ((dm * Pd - 2 * vm * Lb - vm * Pd) * St + (2 * Vd + Sd) * Sm) * 340 * St * W;
        bD[4] = ((dm - vm) * St * Lb + Vd * Sm) * 340 * St * W;
        a[1] = (T2 * Fc * (2 + X) + 340 * Ism * (X - 2) + (Py * X - bA * Vc * Sm) * T) * W;
        a[2] = (((bz - bC) * Vc * Sm + Py + Qd * Py) * T + (Fc * Qd - 2 * Fc * X - Fc) * T2 +
                (2 * Ism * X - Ism + Ism * Qd) * 340) *
               W;
        a[3] = ((X + Za + 2 * Qd) * 340 * Ism + ((bA - Yd) * Vc * Sm + Py * Za - Py * X) * T +
                (Fc * X + Fc * Za - 2 * Fc * Qd) * T2) *
               W;
        a[4] = ((bC * Vc * Sm - Qd * Py) * T + (2 * Za + Qd) * 340 * Ism + (Qd - 2 * Za) * Fc * T2) * W;
        a[5] = (Za * 340 * Ism + Za * St * K2 + (Yd * Vc * Sm - Py * Za) * T) * W;
        aD[0] = ((K1 * bDv + 340 * St * La) * Sm + K3 * La) * W;
        aD[1] = (((680 * La + 340 * Pd) * St - Sd * K1) * Sm + ((Pd - 2 * La) * Ec * T2 + K1 * vm * Pd) * St) * W;
        aD[2] = (((340 * Lb + 680 * Pd + 340 * La) * St - (Vd + bDv) * K1) * Sm +
                 ((La + Lb - 2 * Pd) * Ec * T2 + (Lb - La) * K1 * vm) * St) *
                W;
        aD[3] = ((Sd * K1 + (680 * Lb + 340 * Pd) * St) * Sm + ((Pd - 2 * Lb) * Ec * T2 - K1 * vm * Pd) * St) * W;
        aD[4] = ((K2 - K1 * vm) * St * Lb + (340 * St * Lb + K1 * Vd) * Sm) * W;
    }
    // The embouchure gain scales only the numerator taps. bD[5] is never written, so it stays 0
    // from the fill, and five suffice.
    for (int j = 0; j < 6; ++j)
        b[j] *= g.GZ;
    for (int j = 0; j < 5; ++j)
        bD[j] *= g.GZ;
    // A geometry the formulas cannot evaluate (a parameter out of its range) leaves a silent bore
    // rather than one that turns the whole model into NaN.
    bool finite = std::isfinite(s.ae[n]) && std::isfinite(s.be[n]);
    for (int j = 0; j < 6; ++j)
        finite = finite && std::isfinite(a[j]) && std::isfinite(aD[j]) && std::isfinite(b[j]) && std::isfinite(bD[j]);
    // Zero taps make the bore's numerator 0; ae 0 with be 1 keeps the radiation pair summing to 1.
    if (!finite) {
        std::fill(a, a + 6, 0.0);
        std::fill(aD, aD + 6, 0.0);
        std::fill(b, b + 6, 0.0);
        std::fill(bD, bD + 6, 0.0);
        s.ae[n] = 0;
        s.be[n] = 1;
    }
    // The search must follow the final taps, because bore_impedance reads them. The unrounded tau
    // is returned for the register delay.
    s.bore_delay[n] = resonantDelay(s, g, len, n, clampDelay(tau));
    return tau;
}

}  // namespace

// Evaluates the bore's numerator and denominator at w radians per sample: N = Σ bc_j·e^(−ijw) + Σ
// bcD_j·e^(−i(D+j)w) and Den = 1 − Σ ac_j·e^(−ijw) − Σ acD_j·e^(−i(D+j)w), for j ≥ 1 in the
// undelayed sums. The signs follow e^(−iθ) = cosθ − i·sinθ; the caller divides or combines. At w =
// 0 every sine vanishes and reN is the sum of all numerator taps.
BoreImpedance bore_impedance(const BrassState& s, int n, int D, double w)
{
    BoreImpedance z{s.bc[n][0], 0, 1, 0};
    for (int j = 1; j <= 5; ++j) {
        z.reN += s.bc[n][j] * std::cos(j * w);
        z.imN -= s.bc[n][j] * std::sin(j * w);
    }
    for (int j = 0; j <= 4; ++j) {
        z.reN += s.bcD[n][j] * std::cos((D + j) * w);
        z.imN -= s.bcD[n][j] * std::sin((D + j) * w);
    }
    for (int j = 1; j <= 5; ++j) {
        z.reD -= s.ac[n][j] * std::cos(j * w);
        z.imD += s.ac[n][j] * std::sin(j * w);
    }
    for (int j = 0; j <= 4; ++j) {
        z.reD -= s.acD[n][j] * std::cos((D + j) * w);
        z.imD += s.acD[n][j] * std::sin((D + j) * w);
    }
    return z;
}

int compute_note_tables(BrassState& s)
{
    // mouthpieceTaps sets norm_emb only in its localised branches, so the reset leaves 1 whenever
    // there is no mouthpiece.
    s.norm_emb = 1;
    const Geometry g = geometry(s);
    mouthpieceTaps(s, g);
    const int nob = s.overblow_note.value();
    for (int n = 0; n < kNotes; ++n) {
        // 85/f is the quarter wavelength designFrequency inverts: A4 at 440 Hz gives about 0.193 m
        // before the mouthpiece and cup are taken off.
        double len = 85 / noteFrequency(s, n) - g.L1 - g.lc;
        if (n >= nob)
            len *= 3;
        // The floor is one sample of bore (kd·170/fs = 1). std::max returns a NaN first argument
        // unchanged, hence the separate finiteness check.
        len = std::max(len, 170 / s.fs);
        if (!std::isfinite(len))
            len = 170 / s.fs;
        s.bore_length[n] = len;
        const double tau = noteStep(s, g, len, n);
        // From the overblow note on, the register delay is a third of tau, so a tau of 600 gives
        // 200.
        s.register_delay[n] = n < nob ? s.bore_delay[n] : clampDelay(tau * 0.33333333333333337);
    }
    // Runs once, after every note has its delays.
    refresh_untuned_delays(s);
    return kNotes;
}

void compute_note_filters(BrassState& s, double length, int note)
{
    // An out-of-range note changes nothing.
    if (note < 0 || note >= kNotes)
        return;
    s.norm_emb = 1;
    const Geometry g = geometry(s);
    // The length is stored as given, without the floor and finiteness checks that
    // compute_note_tables applies. The mouthpiece taps are not rebuilt here.
    s.bore_length[note] = length;
    noteStep(s, g, length, note);
    refresh_untuned_delays(s);
}

void compute_zeta_table(BrassState& s)
{
    const double rt = s.tube_radius.value();
    for (int n = 0; n < kNotes; ++n) {
        // Per note, 0.8749·sqrt(height/mass)·width/(freq·rt²) is computed in double and stored as
        // float.
        const double z = 0.8749 * std::sqrt(static_cast<double>(s.reed_height_data[n]) / s.reed_mass_data[n]) *
                         s.reed_width_data[n] / (s.reed_freq_data[n] * rt * rt);
        s.zeta_per_note[n] = static_cast<float>(z);
    }
    // The ramp moves the zeta only when it designates the zeta: a ramp left on the flow coupling
    // (after construction) must not carry it to a zeta value.
    if (s.brass_state == kRampZeta && s.ramp_value_ptr == &s.zeta_value) {
        // The ramp heads for the current note's new zeta, and the step is the remaining distance
        // times inv_N_gamma.
        s.ramp_target = s.zeta_per_note[s.current_note];
        s.ramp_step = (s.ramp_target - *s.ramp_value_ptr) * s.inv_N_gamma;
    }
}

int compute_pitch_band_pass_table(BrassState& s)
{
    for (int n = 0; n < kNotes; ++n) {
        const double w = kTwoPi14 * noteFrequency(s, n) / s.fs;
        const double alpha = 0.5 * std::sin(w);
        const double c = std::cos(w);
        s.pitch_band_pass_a[n][0] = 1;
        // Each coefficient is divided by 1 + alpha, so a0 is 1, b1 is 0 and b2 = −b0, which makes
        // the gain at DC zero.
        s.pitch_band_pass_a[n][1] = -2 * c / (1 + alpha);
        s.pitch_band_pass_a[n][2] = (1 - alpha) / (1 + alpha);
        s.pitch_band_pass_b[n][0] = alpha / (1 + alpha);
        s.pitch_band_pass_b[n][1] = 0;
        s.pitch_band_pass_b[n][2] = -alpha / (1 + alpha);
    }
    return kNotes;
}

int compute_low_pass_table(BrassState& s)
{
    // A quality of 0 (the bottom of its range) would make the filter's damping infinite: it is held
    // just above 0, a filter that lets almost nothing through.
    double Q = s.tr_filter_Q.value();
    // Written with ! so that NaN also lands at 1e-3; an infinite Q passes this test and is caught
    // by the next one.
    if (!(Q > 1e-3))
        Q = 1e-3;
    if (!std::isfinite(Q))
        Q = 128;
    for (int n = 0; n < kNotes; ++n) {
        const double w = kTwoPi14 * noteFrequency(s, n) / s.fs;
        const double alpha = std::sin(w) * 0.5 / Q;
        const double c = std::cos(w);
        s.low_pass_a[n][0] = 1;
        s.low_pass_a[n][1] = -2 * c / (1 + alpha);
        s.low_pass_a[n][2] = (1 - alpha) / (1 + alpha);
        // b0 = b2 = b1/2, and the taps sum to 2(1 − c)/(1 + alpha), the same as the denominator's,
        // so the gain at DC is exactly 1 for every note.
        s.low_pass_b[n][0] = (1 - c) / (2 * (1 + alpha));
        s.low_pass_b[n][1] = (1 - c) / (1 + alpha);
        s.low_pass_b[n][2] = (1 - c) / (2 * (1 + alpha));
    }
    return kNotes;
}

int compute_band_pass_table(BrassState& s)
{
    const double Q = s.pitch_tracking_bp_Q.value();
    const double wd = s.pitch_tracking_bp_width.value();
    for (int n = 0; n < kNotes; ++n) {
        const double f = noteFrequency(s, n);
        // The two sections' edges sit a factor wd above and below the note: wd 2 at 440 Hz gives
        // edges at 880 and 220 Hz.
        const double w1 = kTwoPi14 * wd * f / s.fs, w2 = kTwoPi14 * f / (wd * s.fs);
        const double a1 = std::sin(w1) * 0.5 / Q, a2 = std::sin(w2) * 0.5 / Q;
        const double c1 = std::cos(w1), c2 = std::cos(w2);
        const double g = 1 / ((1 + a1) * (1 + a2));
        const double A = (1 + c2) * (1 - c1);
        double* a = s.band_pass_a[n];
        double* b = s.band_pass_b[n];
        a[0] = 1;
        // The denominator is the product of the two sections' (1 + a) − 2c·z⁻¹ + (1 − a)·z⁻²,
        // scaled by g so that a[0] is 1. The numerator is A/4·(1 − z⁻²)², which is zero at DC.
        a[1] = (-2 * c1 * (1 + a2) - 2 * c2 * (1 + a1)) * g;
        a[2] = (4 * c1 * c2 + (1 + a1) * (1 - a2) + (1 + a2) * (1 - a1)) * g;
        a[3] = (-2 * c1 * (1 - a2) - 2 * c2 * (1 - a1)) * g;
        a[4] = (1 - a1) * (1 - a2) * g;
        b[0] = 0.25 * A * g;
        b[1] = 0;
        b[2] = -0.5 * A * g;
        b[3] = 0;
        b[4] = 0.25 * A * g;
        bool finite = true;
        for (int j = 0; j < 5; ++j)
            finite = finite && std::isfinite(a[j]) && std::isfinite(b[j]);
        // A non-finite section, for instance from a zero Q, leaves a filter that passes nothing
        // rather than NaN.
        if (!finite) {
            std::fill(a, a + 5, 0.0);
            std::fill(b, b + 5, 0.0);
            a[0] = 1;
        }
    }
    return kNotes;
}

}  // namespace brass
