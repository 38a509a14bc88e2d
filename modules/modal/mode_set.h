#pragma once
// The modal model of a vibrating body: sampled at n points, the body has n modes, each a column of
// the shape matrix X with its angular frequency. Mass, damping and stiffness are kept in point
// coordinates, chosen so that the projections onto the modes, Xᵀ·M·X, Xᵀ·K·X and Xᵀ·D·X, are
// diagonal with K_kk / M_kk = omega[k]² and D_kk / M_kk = 2·damping. Consumers rely on exactly
// these three projections (see matrixProject).
//
// A mode set is built in one call on the control thread while a module is constructed; the caller
// owns it and releases it with modes_free (or holds it in a ModeSetPtr) once it has read it.
// Nothing here runs on the audio thread.
//
// The solvers evaluate the frequency formulas in single precision (pi = 3.1415927f) and widen the
// results; the matrix algebra is float64. They answer null for a mode count below 1 and when
// memory runs out.

#include "modules/modal/matrix.h"

#include <cstdint>
#include <memory>
#include <vector>

struct mode_set {
    std::int32_t n = 0;                  // modes = sample points
    ModalMatrix mass_matrix;             // M
    ModalMatrix damping_matrix;          // D
    ModalMatrix stiffness_matrix;        // K
    ModalMatrix shape_matrix;            // X: X[p][k] = displacement of mode k at point p
    ModalMatrix inverse_shape_matrix;    // X⁻¹
    std::vector<double> omega;           // rad/s, one per mode, in the order of X's columns
    // The solver's inputs: {length, stiffness or tension, density} for the string, beam and bar;
    // {width, height, stiffness or tension, density} for the plate and membrane.
    std::vector<float> geometry;
};

void modes_free(mode_set* set);

struct ModeSetDeleter {
    void operator()(mode_set* set) const { modes_free(set); }
};
using ModeSetPtr = std::unique_ptr<mode_set, ModeSetDeleter>;

// A string fixed at both ends, sampled at its n interior points p·length/(n + 1). omega[k] =
// (k + 1)·pi/length·sqrt(tension/density)·(1 + k²·inharmonicity²).
mode_set* string_modes(std::int32_t n, float length, float tension, float density, float damping,
                       float inharmonicity);

// The dimensionless roots r_k of mode k (from 0) of a free-free beam (4.73, 7.853, 10.996, then
// (k + 1.5)·pi) and of a tuned bar (4.73, 9.413, 15.45, 20.71, 24.58, then (k + 1.5)·4.44284): mode
// k of a body of length L has the wave number r_k / L. Any thread.
float beam_root(std::int32_t k);
float marimba_bar_root(std::int32_t k);

// A free-free beam sampled at n points from end to end.
mode_set* beam_modes(std::int32_t n, float length, float stiffness, float density, float damping);

// The beam's shapes with the frequencies of a tuned (undercut) bar.
mode_set* marimba_bar_modes(std::int32_t n, float length, float stiffness, float density, float damping);

// A simply supported rectangular plate on an N × N interior grid, N = round(sqrt(count)), n = N²;
// modes sorted by ascending frequency.
mode_set* plate_modes(std::int32_t count, float width, float height, float stiffness, float density,
                      float damping);

// A rectangular membrane on the plate's grid.
mode_set* membrane_modes(std::int32_t count, float width, float height, float tension, float density,
                         float damping);
