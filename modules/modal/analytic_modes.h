#pragma once
// Closed-form mode sets of the modal resonators (fk_resonator, fk_reso_brx, orv_resonator): for
// each body type, the frequency ratio of every mode to the first and a grid of mode shape samples
// from which a resonator interpolates its excitation and listening gains. Six bodies: string,
// free beam, tuned (marimba) bar, rectangular membrane, rectangular plate, and four manual
// frequencies.
//
// The fk resonators keep the tables in their state (FkModeTables, float32); orv_resonator passes
// its own float64 arrays. The two families differ in a few constants: the orv builders use the
// aspect ratio 1.3, a grid of F + 7 points per side for the membrane and plate (F + 3 for fk), the
// two-dimensional shapes transposed, and the manual values in argument order (fk sorts them).
//
// Shapes: mode m's block starts at m·W (one-dimensional) or m·W·W (two-dimensional, row-major,
// row y, column x), sampled at W evenly spaced points that include both boundaries. Sines are
// single precision with pi = 3.1415927.
//
// Every builder writes only inside its storage: a mode count beyond what the tables hold is
// reduced to fit (the answer says how many modes were built), and the membrane and plate aspect
// ratio is held to 0.01..100 (1 when not a number). No allocation, no lock: a resonator may
// rebuild its set on the audio thread.

#include <cstdint>
#include <span>

struct FkModeTables {
    static constexpr int kMaxModes = 81;       // per-mode gains of the resonator
    static constexpr int kRatioCapacity = 162;  // ratios, and membrane and plate candidates
    static constexpr int kShapeCapacity = 13122;

    std::int32_t mode_count = 0;
    std::int32_t grid_width = 0;
    float mode_ratio[kRatioCapacity] = {};
    float mode_shape[kShapeCapacity] = {};
    float excite_gain[kMaxModes] = {};  // zeroed for every mode a builder builds
    std::uint8_t mode_shape_is_2d = 0;
    std::uint8_t modes_changed = 0;
};

// --- fk_resonator and fk_reso_brx (one set of builders serves both) ---
// Each sets mode_count (the modes built), grid_width, mode_ratio, mode_shape, mode_shape_is_2d,
// modes_changed = 1 and zeroes excite_gain of the built modes; answers mode_count.

int fk_resonator_string_modes(FkModeTables& tables, int n);
int fk_resonator_beam_modes(FkModeTables& tables, int n);
int fk_resonator_marimba_modes(FkModeTables& tables, int n);
int fk_resonator_membrane_modes(FkModeTables& tables, int n, float aspect);
int fk_resonator_plate_modes(FkModeTables& tables, int n, float aspect);
// Four modes, the given frequency ratios sorted ascending.
int fk_resonator_manual_modes(FkModeTables& tables, const float (&frequencies)[4]);

// --- orv_resonator (float64 tables of the caller; aspect ratio 1.3) ---
// Each stores grid_width first, then fills the arrays; answers the modes built (0 when n ≤ 0).

int orv_resonator_string_modes(std::span<double> ratio, std::span<double> shape, int n, std::int32_t& grid_width);
int orv_resonator_beam_modes(std::span<double> ratio, std::span<double> shape, int n, std::int32_t& grid_width);
int orv_resonator_marimba_modes(std::span<double> ratio, std::span<double> shape, int n, std::int32_t& grid_width);
int orv_resonator_membrane_modes(std::span<double> ratio, std::span<double> shape, int n, std::int32_t& grid_width);
int orv_resonator_plate_modes(std::span<double> ratio, std::span<double> shape, int n, std::int32_t& grid_width);
// Four modes with the ratios f1..f4 in argument order.
int orv_resonator_manual_modes(std::span<double> ratio, std::span<double> shape, double f1, double f2, double f3,
                               double f4, std::int32_t& grid_width);

// Where a resonator reads a shape: u is the coordinate (0..1) scaled by W − 1; i becomes the grid
// point at or below it, held so that i and i + 1 lie on the grid, and f the fraction beyond i.
inline void analytic_grid_point(float u, int grid_width, int& i, float& f)
{
    i = static_cast<int>(u);
    if (i > grid_width - 2)
        i = grid_width - 2;
    if (i < 0)
        i = 0;
    f = u - static_cast<float>(i);
}
