/*
 * Fills modal tables: mode frequency ratios, plus mode shapes sampled on a grid, for lines
 * (string, beam, marimba bar), surfaces (membrane, plate) and four manual values. Each builder is
 * a template that writes through a Target of spans, so the same code serves the float FkModeTables
 * and the double spans the orv_ functions receive. Every builder shrinks the mode count until its
 * ratios and shape blocks fit the storage, sets the grid width and returns the count it built. The
 * fk_ entry points then record that count, a 2D flag and a change flag through finishFk; the orv_
 * ones return only the count and the width.
 */
#include "modules/modal/analytic_modes.h"

#include "engine/dsp/constants.h"
#include "modules/modal/mode_set.h"
#include "platform/convert.h"

#include <algorithm>
#include <cmath>

namespace {

// Also sizes the three stack arrays in buildSurface, which keeps rows·columns at or below this
// value.
constexpr int kCandidateCapacity = 164;  // working lists of the membrane and plate pairs
constexpr double kOrvAspect = 1.3;

enum class Family { Fk, Orv };
enum class Line { String, Beam, Marimba };
enum class Surface { Membrane, Plate };

// Where a builder writes: the ratio and shape storage and how many modes its per-mode tables hold.
template <typename T>
struct Target {
    std::span<T> ratio;
    std::span<T> shape;
    int maxModes;
};

// The largest count up to n whose one-dimensional tables (n ratios, n·(n + 2) shape values) fit.
template <typename T>
int fittingLineCount(const Target<T>& target, int n)
{
    // For example, with shape storage of 100 and n = 10: 10·12 = 120 does not fit but 9·11 = 99
    // does, so the result is 9.
    n = std::min({n, target.maxModes, static_cast<int>(target.ratio.size())});
    while (n > 0 && static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 2) > target.shape.size())
        --n;
    return std::max(n, 0);
}

// String, beam and bar: the sine shapes of a string on n + 2 points; the ratios of the body.
template <typename T>
int buildLine(const Target<T>& target, int n, Line line, std::int32_t& gridWidth)
{
    // Set before fitting, so a call that builds nothing still reports n + 2.
    gridWidth = n + 2;
    n = fittingLineCount(target, n);
    if (n <= 0)
        return 0;
    // The width follows the count actually built, so that every block lies inside the storage.
    const int w = n + 2;
    gridWidth = w;
    const auto root = [line](int k) { return line == Line::Marimba ? marimba_bar_root(k) : beam_root(k); };
    const float first = root(0);
    for (int k = 0; k < n; ++k) {
        if (line == Line::String) {
            // String ratios are the harmonics 1, 2, 3 ..; beam and bar ratios are r²/first² from
            // their roots, except the first, which divides by a fixed constant.
            target.ratio[k] = static_cast<T>(k + 1);
        } else {
            const float r = root(k);
            target.ratio[k] = static_cast<T>(r * r / (k == 0 ? 22.3729f : first * first));
        }
        // Mode k takes w values sin(q(k+1)π/(n+1)); q = 0 and q = n + 1 give 0, so both ends are
        // fixed. For n = 3 the first mode is 0, 0.707, 1, 0.707, 0.
        for (int q = 0; q < w; ++q)
            target.shape[static_cast<std::size_t>(k) * w + q] =
                static_cast<T>(std::sin(static_cast<float>(q * (k + 1)) * dsp::kPiF / static_cast<float>(n + 1)));
    }
    return n;
}

// Membrane and plate: the candidate pairs (p, q), sorted by ratio, the first n kept.
template <typename T>
int buildSurface(const Target<T>& target, int n, Surface surface, T aspect, Family family, std::int32_t& gridWidth)
{
    n = std::min(n, target.maxModes);
    if (n <= 0) {
        gridWidth = 0;
        return 0;
    }
    // aspect != aspect is true only for NaN, which becomes 1; any other aspect is clamped to 0.01
    // .. 100.
    const T a = aspect != aspect ? T(1) : std::clamp(aspect, T(0.01), T(100));
    const int f = platform::saturatingCast<int>(std::sqrt(static_cast<double>(n)));
    // For example, n = 16 and a = 1 give f = 4, 5 rows and 5 columns, so 25 candidates.
    int rows = platform::saturatingCast<int>(std::sqrt(static_cast<double>(n) * static_cast<double>(a))) + 1;
    int columns = platform::saturatingCast<int>(std::sqrt(static_cast<double>(n) / static_cast<double>(a))) + 1;
    const int capacity = std::min(kCandidateCapacity, static_cast<int>(target.ratio.size()));
    columns = std::clamp(columns, 1, capacity);
    // Rows are cut to capacity / columns, so the candidate count fits both the stack arrays and
    // the ratio storage.
    rows = std::clamp(rows, 1, capacity / columns);
    const int count = rows * columns;

    T ratio[kCandidateCapacity];
    int ps[kCandidateCapacity];
    int qs[kCandidateCapacity];
    // corner is the sum for pair (1, 1), which therefore gets ratio 1. With a = 1, a membrane's
    // (1, 2) gets √5/√2 ≈ 1.581 and a plate's gets 5/2 = 2.5.
    const T corner = a * a + T(1);
    int c = 0;
    for (int p = 1; p <= rows; ++p)
        for (int q = 1; q <= columns; ++q, ++c) {
            const T pp = static_cast<T>(p);
            const T qa = static_cast<T>(q) * a;
            const T sum = pp * pp + qa * qa;
            ratio[c] = surface == Surface::Plate ? sum / corner : std::sqrt(sum) / std::sqrt(corner);
            ps[c] = p;
            qs[c] = q;
        }
    // A stable bubble sort, so equal ratios keep row-major order; p and q move together with their
    // ratio.
    for (int end = count - 1; end > 0; --end)
        for (int i = 0; i < end; ++i)
            if (ratio[i] > ratio[i + 1]) {
                std::swap(ratio[i], ratio[i + 1]);
                std::swap(ps[i], ps[i + 1]);
                std::swap(qs[i], qs[i + 1]);
            }
    n = std::min(n, count);
    // All count sorted ratios are copied, even those past the n modes returned.
    std::copy(ratio, ratio + count, target.ratio.begin());

    // Fk grids are √n + 3 wide and orv grids √n + 7, so n = 16 gives 7 or 11.
    int w = f + (family == Family::Fk ? 3 : 7);
    // Fewer modes when the shape storage cannot hold n blocks of w × w.
    const std::size_t block = static_cast<std::size_t>(w) * w;
    n = std::min<std::size_t>(n, target.shape.size() / block);
    gridWidth = w;
    // Dividing by w - 1 places a zero of every sine on both edges of the grid.
    const float s = dsp::kPiF / static_cast<float>(w - 1);
    for (int m = 0; m < n; ++m) {
        // Fk lays p along y and q along x; orv swaps the two.
        const int along_y = family == Family::Fk ? ps[m] : qs[m];
        const int along_x = family == Family::Fk ? qs[m] : ps[m];
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < w; ++x)
                target.shape[m * block + static_cast<std::size_t>(y) * w + x] =
                    static_cast<T>(std::sin(static_cast<float>(y * along_y) * s) *
                                   std::sin(static_cast<float>(x * along_x) * s));
    }
    return n;
}

// The four manual modes, with the shapes of a string of four points.
template <typename T>
int buildManual(const Target<T>& target, const T (&values)[4], bool sorted, std::int32_t& gridWidth)
{
    // Width 6 is reported even when the storage is too small and nothing is built.
    constexpr int w = 6;
    gridWidth = w;
    if (target.ratio.size() < 4 || target.shape.size() < 4 * w || target.maxModes < 4)
        return 0;
    T v[4] = {values[0], values[1], values[2], values[3]};
    // Only the fk_ call sorts; the ratios are the given values as they stand, not divided by the
    // first.
    if (sorted)
        for (int end = 3; end > 0; --end)
            for (int i = 0; i < end; ++i)
                if (v[i] > v[i + 1])
                    std::swap(v[i], v[i + 1]);
    for (int k = 0; k < 4; ++k) {
        target.ratio[k] = v[k];
        for (int q = 0; q < w; ++q)
            target.shape[k * w + q] = static_cast<T>(std::sin(static_cast<float>(q * (k + 1)) * 0.62831855f));
    }
    return 4;
}

Target<float> fkTarget(FkModeTables& t)
{
    return {std::span<float>(t.mode_ratio), std::span<float>(t.mode_shape), FkModeTables::kMaxModes};
}

Target<double> orvTarget(std::span<double> ratio, std::span<double> shape)
{
    // The orv mode limit is the ratio length, capped at 2^20.
    return {ratio, shape, static_cast<int>(std::min<std::size_t>(ratio.size(), 1u << 20))};
}

// Zeroes excite_gain for the built modes only; entries past built keep their old values.
int finishFk(FkModeTables& t, int built, bool twoDimensional)
{
    t.mode_count = built;
    t.mode_shape_is_2d = twoDimensional ? 1 : 0;
    t.modes_changed = 1;
    std::fill(t.excite_gain, t.excite_gain + built, 0.0f);
    return built;
}

} // namespace

int fk_resonator_string_modes(FkModeTables& t, int n)
{
    return finishFk(t, buildLine(fkTarget(t), n, Line::String, t.grid_width), false);
}

int fk_resonator_beam_modes(FkModeTables& t, int n)
{
    return finishFk(t, buildLine(fkTarget(t), n, Line::Beam, t.grid_width), false);
}

int fk_resonator_marimba_modes(FkModeTables& t, int n)
{
    return finishFk(t, buildLine(fkTarget(t), n, Line::Marimba, t.grid_width), false);
}

int fk_resonator_membrane_modes(FkModeTables& t, int n, float aspect)
{
    // The fk_ surfaces use the caller's aspect; the orv_ ones below use the fixed kOrvAspect.
    return finishFk(t, buildSurface(fkTarget(t), n, Surface::Membrane, aspect, Family::Fk, t.grid_width), true);
}

int fk_resonator_plate_modes(FkModeTables& t, int n, float aspect)
{
    return finishFk(t, buildSurface(fkTarget(t), n, Surface::Plate, aspect, Family::Fk, t.grid_width), true);
}

int fk_resonator_manual_modes(FkModeTables& t, const float (&frequencies)[4])
{
    return finishFk(t, buildManual(fkTarget(t), frequencies, true, t.grid_width), false);
}

int orv_resonator_string_modes(std::span<double> ratio, std::span<double> shape, int n, std::int32_t& grid_width)
{
    return buildLine(orvTarget(ratio, shape), n, Line::String, grid_width);
}

int orv_resonator_beam_modes(std::span<double> ratio, std::span<double> shape, int n, std::int32_t& grid_width)
{
    return buildLine(orvTarget(ratio, shape), n, Line::Beam, grid_width);
}

int orv_resonator_marimba_modes(std::span<double> ratio, std::span<double> shape, int n, std::int32_t& grid_width)
{
    return buildLine(orvTarget(ratio, shape), n, Line::Marimba, grid_width);
}

int orv_resonator_membrane_modes(std::span<double> ratio, std::span<double> shape, int n, std::int32_t& grid_width)
{
    return buildSurface(orvTarget(ratio, shape), n, Surface::Membrane, kOrvAspect, Family::Orv, grid_width);
}

int orv_resonator_plate_modes(std::span<double> ratio, std::span<double> shape, int n, std::int32_t& grid_width)
{
    return buildSurface(orvTarget(ratio, shape), n, Surface::Plate, kOrvAspect, Family::Orv, grid_width);
}

int orv_resonator_manual_modes(std::span<double> ratio, std::span<double> shape, double f1, double f2, double f3,
                               double f4, std::int32_t& grid_width)
{
    // Kept in the given order, since orv manual modes are not sorted.
    const double values[4] = {f1, f2, f3, f4};
    return buildManual(orvTarget(ratio, shape), values, false, grid_width);
}
