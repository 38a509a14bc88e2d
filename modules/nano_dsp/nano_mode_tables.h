#pragma once
// The mode tables of the nano resonator: for each struck object, mode frequencies relative to the
// lowest mode (ascending, the first exactly 1) and mode shapes sampled along the object (a line of
// `width` points, or a width × width surface stored row-major), from which a strike position picks
// each mode's excitation.
//
// The tables are program-wide, filled once by nanoEnsureModeTables() (the resonator's set-up calls
// it; a plain once-flag, so the first set-up must not run on two threads at once) and only read
// afterwards, from any thread.

#include <cstdint>

namespace nano {

constexpr std::int32_t kNanoModes = 71;

struct NanoModeTable {
    std::int32_t width = 0;
    const float* ratios = nullptr;
    const float* shapes = nullptr;  // kNanoModes shapes of width (line) or width² (surface) points
    bool surface = false;
};

// Free beam, tuned bar, circular membrane, rectangular membrane, rectangular plate.
void tonkel_init_beam_modes();
void tonkel_init_marimba_modes();
void tonkel_init_circular_membrane_modes();
void tonkel_init_membrane_modes();
void tonkel_init_plate_modes();

// The line shapes shared by the beam, the tuned bar and the resonator's harmonic table: mode i
// (from 1) is sin(j·i·π/72) at j = 0 .. 72, kNanoModes × 73 values.
constexpr std::int32_t kNanoLineWidth = 73;
void nanoFillLineShapes(float* shapes);

// Fills all five tables on the first call (in the order above). Control thread.
void nanoEnsureModeTables();

// The table of resonator type 1 .. 5 (1 free beam, 2 tuned bar, 3 circular membrane,
// 4 rectangular membrane, 5 rectangular plate); any other type gives an empty table.
NanoModeTable nanoModeTable(std::int32_t type);

} // namespace nano
