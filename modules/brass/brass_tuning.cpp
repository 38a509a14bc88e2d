// Tuning of the brass bores: the tables' tempered quarter wavelengths do not play at tempered pitch
// (mouthpiece, losses and lip pull the frequency), so the bore lengths are rescaled by evaluating
// the very filters the sample loop runs on the unit circle. Control thread (a parameter event);
// the working arrays live in the state, so nothing is allocated.

#include "modules/brass/brass.h"

#include "platform/convert.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace brass {
namespace {

double gridStep(const BrassState& s)
{
    const double half = std::floor(0.5 * s.fs);
    return half > 0 ? kPi14 / half : 0;
}

}  // namespace

void tune(BrassState& s)
{
    update_reed_filter(s);
    compute_note_tables(s);
    if (s.strong_reed_flag != 0)
        tune_pistons(s);
    else
        tune_bore(s);
}

void tune_pistons(BrassState& s)
{
    const int P = std::clamp(static_cast<int>(s.piston.value()), 0, 25);
    const int B = std::clamp(static_cast<int>(s.pitchbase.value()), 0, kNotes - 1);
    const double dw = gridStep(s);
    std::vector<double>& value = s.tune_impedance;
    auto& resonance = s.tune_resonance;
    int count[25] = {};
    for (auto& r : resonance)
        r.fill(0);
    double t = s.a4_hz;
    for (int i = 0; i < P; ++i) {
        const int g = std::max(B - i, 0);
        const double phi = i == 0 ? 1.0 : std::pow(2.0, -i * 0.08333333333333333);
        auto& res = resonance[static_cast<std::size_t>(i)];
        for (int iteration = 0; iteration < 4; ++iteration) {
            const double len = s.bore_length[g];
            const int D = s.bore_delay[g];
            for (int k = 1; k <= 2000; ++k) {
                const BoreImpedance z = bore_impedance(s, g, D, k * dw);
                value[static_cast<std::size_t>(k)] = z.reN * z.imD - z.imN * z.reD;
            }
            int c = 0;
            for (int j = 2; j <= 1998; ++j) {
                const double now = value[static_cast<std::size_t>(j)], before = value[static_cast<std::size_t>(j - 1)];
                // Resonances beyond the row's room (very long bores only) are not kept.
                if (now >= 0 && before <= 0 && c < kNotes - 1) {
                    ++c;
                    res[static_cast<std::size_t>(c)] = now >= std::fabs(before) ? j - 1 : j;
                }
            }
            count[i] = c;
            const int m = std::min(c, 4);
            // Fewer than two resonances give no estimate: the position keeps its bore.
            if (m < 2)
                break;
            // Each resonance is divided by its number in the bore's own series: the nearest whole
            // multiple of the first resonance, and never less than its rank. A bore that acts closed
            // at the lip has odd members (1, 3, 5, 7 times the fundamental), a conical one all of
            // them (1, 2, 3, 4); dividing by the rank alone would put the odd series' fundamental
            // some 60 % high and tune the position that much low.
            const double first = res[1];
            double sum = 0;
            for (int l = 2; l <= m; ++l) {
                const double r = res[static_cast<std::size_t>(l)];
                sum += r / std::max(std::floor(r / first + 0.5), static_cast<double>(l));
            }
            const double e = sum / (m - 1);
            if (i == 0) {
                const int p = platform::saturatingCast<int>(std::floor(std::log(e / s.a4_hz) * 17.312340490667562 + 69.5));
                t = s.a4_hz * std::pow(2.0, (p - 69) / 12.0);
            }
            compute_note_filters(s, e / (t * phi) * len, g);
        }
    }
    // A position is given only the notes it can sound. The lip plays a bore's lowest resonance,
    // whatever the note asked, so a note goes to the position whose lowest resonance lies nearest
    // it, within half a semitone (an equal distance goes to the later position); every other note
    // keeps its own bore.
    for (int n = 20; n <= 90; ++n) {
        const double factor = n == 20 ? 0.05899214454260585 : std::pow(2.0, (n - 69) * 0.08333333333333333);
        const double f = s.a4_hz * factor;
        const double lowest = f * 0.9715319411536059, highest = f * 1.0293022366434921;  // 2^(-+1/24)
        int position = -1;
        double best = 0;
        for (int i = 0; i < P; ++i) {
            if (count[i] < 1)
                continue;
            const double r = resonance[static_cast<std::size_t>(i)][1];
            const double distance = std::fabs(r - f);
            if (r >= lowest && r <= highest && (position < 0 || best >= distance)) {
                position = i;
                best = distance;
            }
        }
        s.note_corresp_table_data[n] = position < 0 ? n : std::clamp(B - position, 0, kNotes - 1);
    }
}

void tune_bore(BrassState& s)
{
    const int half = platform::saturatingCast<int>(std::floor(0.5 * s.fs));
    if (half <= 0)
        return;
    const double dw = kPi14 / half;
    // The scan reaches 4095 Hz; at rates whose half is lower the response stops at its last point.
    std::vector<double>& response = s.tune_reed_response;
    if (static_cast<int>(response.size()) < half)
        return;
    const int nob = s.overblow_note.value();
    const double Rz = s.z_cor.value() * 0.5830951894845301;
    const double Pz = 1 + 0.9705882352941174 * Rz;
    const double Qz = 1 - 0.9705882352941174 * Rz;
    const int p = platform::saturatingCast<int>(std::floor(std::log(s.reed_frequency.value() / s.a4_hz) * 17.31234049066756 + 69.5));
    const int top = std::clamp(p < 126 ? p + 2 : 128, 0, kNotes);
    compute_note_tables(s);

    // The lip term of the crossing function, for the lip a note plays with: a note-on recalls the
    // note's own lip frequency (its `reed_freq` entry), so each note is tuned against that lip, not
    // against whichever lip the filter holds now. The term is recomputed only when the frequency
    // changes from one note to the next, and only up to the scan's last point (4095 Hz); the filter
    // in force is put back at the end.
    const int points = std::min({half, 4096, static_cast<int>(response.size())});
    const double savedOmega = s.reed_omega;
    const int savedDa = s.Da, savedDm = s.Dm;
    double savedCoefficients[12];
    std::copy(s.reed_coefficients, s.reed_coefficients + 12, savedCoefficients);
    double lipOmega = -1;
    using cd = std::complex<double>;
    auto lipResponse = [&](double omega) {
        if (omega == lipOmega)
            return;
        lipOmega = omega;
        s.reed_omega = omega;
        update_reed_filter(s);
        const double* c = s.reed_coefficients;
        const int Da = s.Da;
        for (int k = 0; k < points; ++k) {
            const double w = k * dw;
            auto ex = [&](double m) { return std::polar(1.0, -m * w); };
            const cd Nr = c[6] * ex(1) + c[7] * ex(2) + c[8] * ex(3) + c[9] * ex(Da) + c[10] * ex(Da + 1) + c[11] * ex(Da + 2);
            const cd Dr = 1.0 - (c[0] * ex(1) + c[1] * ex(2) + c[2] * ex(3) + c[3] * ex(Da) + c[4] * ex(Da + 1) + c[5] * ex(Da + 2));
            response[static_cast<std::size_t>(k)] = ((Pz * Dr - Rz * Nr) / (Qz * Dr + Rz * Nr)).imag();
        }
        for (int k = points; k < static_cast<int>(response.size()); ++k)
            response[static_cast<std::size_t>(k)] = response[static_cast<std::size_t>(points - 1)];
    };
    auto lipOmegaOf = [&](int note) {
        const double f = s.coarse_mode == 0 ? s.reed_freq_data[note] : s.reed_frequency.value();
        return f >= s.fs_scaled && f <= s.half_fs ? f * 6.28318530717958 : savedOmega;
    };
    for (int n = 0; n < kNotes; ++n)
        s.note_map_a[n] = s.note_map_b[n] = n;

    std::vector<float>& F = s.tune_crossing;
    const double h = s.register_hole.value();
    for (int pass = 0; pass < 5; ++pass) {
        for (int t = 0; t < top; ++t) {
            const bool upper = t >= nob;
            const int needed = upper ? 2 : 1;
            const double divisor = upper ? 3 : 1.5;
            const double factor = t == 0 ? 0.018581361171917516 : std::pow(2.0, (t - 69) / 12.0);
            const double ft = s.a4_hz * factor;
            const double len = s.bore_length[t];
            const int D = s.bore_delay[t], Dg = s.register_delay[t];
            lipResponse(lipOmegaOf(t));
            const int start = std::clamp(platform::saturatingCast<int>(std::floor(ft / divisor + 0.5)), 20, 4000);
            F[static_cast<std::size_t>(start - 1)] = 1;
            F[static_cast<std::size_t>(start)] = 1;
            int found = 0;
            int crossing[2] = {0, 0};
            for (int Af = start + 1; Af <= 4095 && found < needed; ++Af) {
                const double w = Af * dw;
                BoreImpedance z = bore_impedance(s, t, D, w);
                if (upper)
                    for (int j = 0; j <= 4; ++j) {
                        z.reN += (1 - h) * s.bcD[t][j] * std::cos((Dg + j) * w);
                        z.imN -= (1 - h) * s.bcD[t][j] * std::sin((Dg + j) * w);
                        z.reD -= (1 - h) * s.acD[t][j] * std::cos((Dg + j) * w);
                        z.imD += (1 - h) * s.acD[t][j] * std::sin((Dg + j) * w);
                    }
                const cd Nz(z.reN, z.imN), Dz(z.reD, z.imD);
                F[static_cast<std::size_t>(Af)] =
                    static_cast<float>(((Nz - Dz) / (Nz + Dz)).imag() - response[static_cast<std::size_t>(Af)]);
                const float before = F[static_cast<std::size_t>(Af - 1)], now = F[static_cast<std::size_t>(Af)];
                if ((before >= 0 && now <= 0) || Af == 4095)
                    crossing[found++] = std::fabs(now) >= std::fabs(before) ? Af - 1 : Af;
            }
            // A note above the overblow note whose second crossing is missing keeps its first.
            const int idx = found >= needed ? crossing[needed - 1] : crossing[0];
            if (idx > 0 && ft > 0)
                compute_note_filters(s, idx / ft * len, t);
            if (!upper)
                s.register_delay[t] = s.bore_delay[t];
            else if (idx > 0)
                s.register_delay[t] =
                    std::clamp(platform::saturatingCast<int>(std::floor(s.bore_delay[t] + 0.5 - s.fs / idx)), 1, 8192);
            s.tube_D_data[t] = s.tube_D_copy[t] = s.tuned_delay[t] = s.bore_delay[t];
            s.reg_D_data[t] = s.tuned_reg_delay[t] = s.register_delay[t];
        }
    }
    s.reed_omega = savedOmega;
    s.Da = savedDa;
    s.Dm = savedDm;
    std::copy(savedCoefficients, savedCoefficients + 12, s.reed_coefficients);
    for (int n = 0; n < kNotes; ++n) {
        s.baU_pitch_data[n] = 0;
        for (int v = 0; v < kNotes; ++v) {
            s.zeta_tuning_data[n][v] = s.zeta_per_note[n];
            s.reed_baU_data[n][v] = 0;
        }
    }
}

}  // namespace brass
