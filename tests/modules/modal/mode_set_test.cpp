/*
 * Exercises the dense row-major n×n matrix helpers and the modal solvers for strings, beams,
 * marimba bars, plates and membranes. Each solver returns a heap mode_set, held here in a
 * ModeSetPtr, or null for a count below one. Fixed cases pin exact frequencies, shapes and
 * matrices. A parameterized suite checks, for every solver, that projecting mass, stiffness and
 * damping through the shape matrix gives diagonal matrices, and that the stored inverse inverts
 * the shapes.
 */
#include "modules/modal/mode_set.h"

#include "engine/dsp/constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

namespace {

// Reads element (i, j) of a flat row-major matrix of side n, at index i·n + j, without bounds
// checking.
double at(const ModalMatrix& m, std::int32_t n, std::int32_t i, std::int32_t j)
{
    return m[static_cast<std::size_t>(i * n + j)];
}

TEST(MatrixOperations, MultiplyAndTransposeSmallCases)
{
    const ModalMatrix a = {1, 2, 3, 4};
    const ModalMatrix b = {5, 6, 7, 8};
    // Worked numbers: a·b gives row 0 as 1·5+2·7 = 19 and 1·6+2·8 = 22; a·bᵀ gives 1·5+2·6 = 17
    // and 1·7+2·8 = 23.
    EXPECT_EQ(matrixMultiply(a, b, 2), (ModalMatrix{19, 22, 43, 50}));
    EXPECT_EQ(matrixMultiplyTransposed(a, b, 2), (ModalMatrix{17, 23, 39, 53}));
    EXPECT_EQ(matrixTransposeCopy(a, 2), (ModalMatrix{1, 3, 2, 4}));
    ModalMatrix c = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Transposes in place; a 3×3 case also moves entries that are not adjacent to each other.
    matrixTranspose(c, 3);
    EXPECT_EQ(c, (ModalMatrix{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    EXPECT_EQ(a, (ModalMatrix{1, 2, 3, 4})) << "inputs stay unchanged";
}

TEST(MatrixOperations, CholeskyFactorAndInverse)
{
    // A = L·Lᵀ with L = [[2,0,0],[1,3,0],[-1,2,4]].
    const ModalMatrix l = {2, 0, 0, 1, 3, 0, -1, 2, 4};
    const ModalMatrix a = matrixMultiplyTransposed(l, l, 3);
    // A Cholesky factor with a positive diagonal is unique, so the result must match l entry by
    // entry, including the zeros above the diagonal.
    const ModalMatrix factor = matrixCholesky(a, 3);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(factor[i], l[i], 1e-12) << i;

    const ModalMatrix inverse = matrixCholeskyInverse(a, 3);
    const ModalMatrix identity = matrixMultiply(a, inverse, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(at(identity, 3, i, j), i == j ? 1.0 : 0.0, 1e-12);
            // Uses exact equality, so the two triangles must hold bit-identical values and not two
            // separately rounded computations.
            EXPECT_EQ(at(inverse, 3, i, j), at(inverse, 3, j, i)) << "written to both triangles";
        }
}

TEST(StringModes, OneModeGivesTheScalarModel)
{
    // The electric piano's tone bar: one mode, length 0.1911169, tension 100, density 0.01,
    // damping 10, no stiffness.
    ModeSetPtr set(string_modes(1, 0.1911169f, 100.0f, 0.01f, 10.0f, 0.0f));
    ASSERT_TRUE(set);
    ASSERT_EQ(set->n, 1);
    // Computed in float so the exact check at the next line holds: sqrt(100/0.01) = 100, and
    // 100/0.1911169·π ≈ 1643.807 rad/s.
    const float omega = (1.0f / 0.1911169f) * std::sqrt(100.0f / 0.01f) * 3.1415927f;
    EXPECT_EQ(set->omega[0], static_cast<double>(omega));
    EXPECT_NEAR(set->omega[0], 1643.807, 0.001);
    EXPECT_EQ(set->shape_matrix, ModalMatrix{1.0});
    EXPECT_EQ(set->inverse_shape_matrix, ModalMatrix{1.0});
    const double rho = static_cast<double>(0.01f);
    EXPECT_EQ(set->mass_matrix, ModalMatrix{rho});
    EXPECT_EQ(set->damping_matrix, ModalMatrix{2.0 * 10.0 * rho});
    // The stiffness entry is density times omega², with omega² rounded to float before it is
    // widened.
    const double squared = static_cast<double>(static_cast<float>(set->omega[0] * set->omega[0]));
    EXPECT_EQ(set->stiffness_matrix, ModalMatrix{rho * squared});
    EXPECT_EQ(set->geometry, (std::vector<float>{0.1911169f, 100.0f, 0.01f}));

    // What the piano takes from it: the frequency per second and the decay 2c/m = 40 per second.
    const ModalMatrix m = matrixProject(set->shape_matrix, set->mass_matrix, 1);
    const ModalMatrix k = matrixProject(set->shape_matrix, set->stiffness_matrix, 1);
    const ModalMatrix d = matrixProject(set->shape_matrix, set->damping_matrix, 1);
    EXPECT_NEAR(std::sqrt(k[0] / m[0]), 1643.807, 0.001);
    // With d = 2·10·rho and m = rho, 2d/m = 40.
    EXPECT_NEAR(2.0 * d[0] / m[0], 40.0, 1e-9);
}

TEST(StringModes, LengthFiftyOverFTunesTheFirstMode)
{
    for (const float f : {55.0f, 261.6256f, 1000.0f}) {
        // With tension 100 and density 0.01 the wave speed is 100, so omega₀ = π·100/(50/f) = 2πf.
        ModeSetPtr set(string_modes(4, 50.0f / f, 100.0f, 0.01f, 1.0f, 0.0f));
        ASSERT_TRUE(set);
        EXPECT_NEAR(set->omega[0] / dsp::kTwoPi, f, f * 1e-5);
        EXPECT_NEAR(set->omega[3] / set->omega[0], 4.0, 1e-5) << "harmonic without stiffness";
    }
    ModeSetPtr stiff(string_modes(3, 0.1f, 100.0f, 0.01f, 1.0f, 0.5f));
    ASSERT_TRUE(stiff);
    // The stretch factors 1.25 and 2 for k = 1 and 2 fit 1 + 0.5·k²/2, with k counted from zero.
    EXPECT_NEAR(stiff->omega[1] / stiff->omega[0], 2.0 * 1.25, 1e-5) << "stretch uses the 0-based index";
    EXPECT_NEAR(stiff->omega[2] / stiff->omega[0], 3.0 * 2.0, 1e-5);
    // For 3 modes, point 0 of mode 0 is sin(π/4), which fits sin(π/(n+1)).
    EXPECT_NEAR(stiff->shape_matrix[0], std::sin(std::numbers::pi / 4.0), 1e-6);
}

// One solver under test. solve builds a fresh set that the test takes ownership of, and damping is
// the value that D/M must equal half of.
struct SolverCase {
    std::string name;
    std::function<mode_set*()> solve;
    double damping;
};

class ModeSetInvariants : public testing::TestWithParam<SolverCase> {};

// The three projections consumers rely on are diagonal, with K/M = omega² and D/M = 2·damping,
// and X⁻¹ really inverts X.
TEST_P(ModeSetInvariants, ProjectionsAreModal)
{
    // Each test run calls the solver again, so no set is shared between tests.
    ModeSetPtr set(GetParam().solve());
    ASSERT_TRUE(set);
    const std::int32_t n = set->n;
    const ModalMatrix m = matrixProject(set->shape_matrix, set->mass_matrix, n);
    const ModalMatrix k = matrixProject(set->shape_matrix, set->stiffness_matrix, n);
    const ModalMatrix d = matrixProject(set->shape_matrix, set->damping_matrix, n);
    const ModalMatrix identity = matrixMultiply(set->inverse_shape_matrix, set->shape_matrix, n);
    for (std::int32_t i = 0; i < n; ++i) {
        const double mass = at(m, n, i, i);
        ASSERT_GT(mass, 0.0);
        // Normalizes by the modal mass, so the check holds whatever scale the shapes have.
        EXPECT_NEAR(at(k, n, i, i) / mass / (set->omega[i] * set->omega[i]), 1.0, 1e-6) << i;
        EXPECT_NEAR(at(d, n, i, i) / mass, 2.0 * GetParam().damping, 1e-6) << i;
        for (std::int32_t j = 0; j < n; ++j) {
            // The string's shapes are single-precision sines: diagonal up to float rounding.
            EXPECT_NEAR(at(identity, n, i, j), i == j ? 1.0 : 0.0, 1e-8);
            if (i != j) {
                EXPECT_NEAR(at(m, n, i, j) / mass, 0.0, 1e-6);
                // Off-diagonal damping is measured against the diagonal rather than an absolute
                // zero, because damping scales with density.
                EXPECT_NEAR(at(d, n, i, j) / at(d, n, i, i), 0.0, 1e-6);
            }
        }
        if (i > 0) {
            // Only non-decreasing order is required, because degenerate plate modes share a
            // frequency.
            EXPECT_GE(set->omega[i], set->omega[i - 1]);
        }
    }
}

// The name lambda turns each case's name into the test suffix. beam1, beam5 and beam6 cover the
// single-mode shape and two larger counts.
INSTANTIATE_TEST_SUITE_P(
    Solvers, ModeSetInvariants,
    testing::Values(SolverCase{"string6", [] { return string_modes(6, 0.5f, 80.0f, 0.02f, 3.0f, 0.01f); }, 3.0},
                    SolverCase{"beam1", [] { return beam_modes(1, 0.3f, 100.0f, 0.01f, 2.0f); }, 2.0},
                    SolverCase{"beam5", [] { return beam_modes(5, 0.3f, 100.0f, 0.01f, 2.0f); }, 2.0},
                    SolverCase{"beam6", [] { return beam_modes(6, 0.3f, 100.0f, 0.01f, 2.0f); }, 2.0},
                    SolverCase{"marimba7", [] { return marimba_bar_modes(7, 0.4f, 50.0f, 0.02f, 1.5f); }, 1.5},
                    SolverCase{"plate9", [] { return plate_modes(9, 0.3f, 0.2f, 100.0f, 0.01f, 4.0f); }, 4.0},
                    SolverCase{"membrane16", [] { return membrane_modes(16, 0.3f, 0.3f, 100.0f, 0.01f, 0.5f); }, 0.5}),
    [](const testing::TestParamInfo<SolverCase>& info) { return info.param.name; });

TEST(BeamModes, ShapesAndTuning)
{
    ModeSetPtr one(beam_modes(1, 1.0f, 100.0f, 0.01f, 1.0f));
    ASSERT_TRUE(one);
    // A single beam mode is normalized to a shape of exactly 1.
    EXPECT_EQ(one->shape_matrix, ModalMatrix{1.0});

    ModeSetPtr two(beam_modes(2, 1.0f, 100.0f, 0.01f, 1.0f));
    ASSERT_TRUE(two);
    // Points 0 and 1 are the two free ends; mode 1 is antisymmetric, mode 0 symmetric.
    EXPECT_NEAR(at(two->shape_matrix, 2, 0, 1), -at(two->shape_matrix, 2, 1, 1), 1e-12);
    EXPECT_NE(at(two->shape_matrix, 2, 0, 1), 0.0);
    // Exact equality: the symmetric mode must give bit-identical values at both ends.
    EXPECT_EQ(at(two->shape_matrix, 2, 0, 0), at(two->shape_matrix, 2, 1, 0));
    // Free end of a free-free beam: cosh 0 + cos 0 = 2, halved.
    EXPECT_NEAR(at(two->shape_matrix, 2, 0, 0), 1.0, 1e-12);

    for (const float f : {110.0f, 440.0f}) {
        // Since omega = (4.73/L)²·100, setting L² = 4.73²·15.915494/f gives omega = 100f/15.915494
        // = 2πf.
        ModeSetPtr sized(beam_modes(3, 4.73f * std::sqrt(15.915494f / f), 100.0f, 0.01f, 1.0f));
        ASSERT_TRUE(sized);
        EXPECT_NEAR(sized->omega[0] / dsp::kTwoPi, f, f * 1e-5);
    }
}

TEST(MarimbaBarModes, TunedBarFrequencies)
{
    ModeSetPtr bar(marimba_bar_modes(6, 1.0f, 100.0f, 0.01f, 1.0f));
    ModeSetPtr beam(beam_modes(6, 1.0f, 100.0f, 0.01f, 1.0f));
    ASSERT_TRUE(bar && beam);
    // At length 1 with the 100 scale from the beam case, each expected omega is root²·100. The
    // tolerance is relative, at 1e-6.
    const double roots[] = {4.73, 9.413, 15.45, 20.71, 24.58, 6.5 * 4.44284};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(bar->omega[k], roots[k] * roots[k] * 100.0, roots[k] * roots[k] * 1e-4) << k;
    // The bar changes only the frequencies. Its shapes equal the beam's bit for bit.
    EXPECT_EQ(bar->shape_matrix, beam->shape_matrix) << "the beam's shapes";
}

TEST(PlateModes, GridSizeAndOrder)
{
    const struct {
        std::int32_t count;
        std::int32_t modes;
    } sizes[] = {{1, 1}, {2, 1}, {5, 4}, {7, 9}};
    for (const auto& size : sizes) {
        ModeSetPtr set(plate_modes(size.count, 0.3f, 0.3f, 100.0f, 0.01f, 1.0f));
        ASSERT_TRUE(set);
        EXPECT_EQ(set->n, size.modes) << size.count;
    }
    // A count of zero yields null instead of an empty set.
    EXPECT_EQ(plate_modes(0, 0.3f, 0.3f, 100.0f, 0.01f, 1.0f), nullptr);

    // Square plate: (1, 2) and (2, 1) share a frequency; (1, 2), generated first, comes first.
    ModeSetPtr square(plate_modes(4, 0.3f, 0.3f, 100.0f, 0.01f, 1.0f));
    ASSERT_TRUE(square);
    // Exact equality: the degenerate pair must come from the same arithmetic. The strict
    // inequalities around them fix the order as (1,1), the pair, then (2,2).
    EXPECT_EQ(square->omega[1], square->omega[2]);
    EXPECT_LT(square->omega[0], square->omega[1]);
    EXPECT_LT(square->omega[2], square->omega[3]);
    // At grid point (x, y) = (1, 2) (index 1): mode (1, 2) is sin(π/3)·sin(4π/3) = −0.75, mode
    // (2, 1) is sin(2π/3)·sin(2π/3) = +0.75.
    EXPECT_NEAR(at(square->shape_matrix, 4, 1, 1), -0.75, 1e-12);
    EXPECT_NEAR(at(square->shape_matrix, 4, 1, 2), 0.75, 1e-12);
    const double k = std::numbers::pi / 0.3;
    // The (1,1) mode of a square of side 0.3 is (2·(π/0.3)²)·100 here, which fits the sum of the
    // squared wavenumbers times 100.
    EXPECT_NEAR(square->omega[0], 2.0 * k * k * 100.0, 0.01);
}

TEST(MembraneModes, FundamentalOfARectangle)
{
    ModeSetPtr set(membrane_modes(1, 0.4f, 0.2f, 100.0f, 0.01f, 1.0f));
    ASSERT_TRUE(set);
    const double a = std::numbers::pi / 0.4, b = std::numbers::pi / 0.2;
    // Tension/density = 10000, so omega = sqrt((π/0.4)² + (π/0.2)²)·100 for the (1,1) mode.
    EXPECT_NEAR(set->omega[0], std::sqrt((a * a + b * b) * 10000.0), 0.01);
    // A membrane stores width, height, tension and density, one more entry than the string's
    // length, tension and density.
    EXPECT_EQ(set->geometry, (std::vector<float>{0.4f, 0.2f, 100.0f, 0.01f}));
}

TEST(ModeSolvers, RejectCountsBelowOne)
{
    EXPECT_EQ(string_modes(0, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f), nullptr);
    EXPECT_EQ(beam_modes(-3, 1.0f, 1.0f, 1.0f, 1.0f), nullptr);
    EXPECT_EQ(marimba_bar_modes(0, 1.0f, 1.0f, 1.0f, 1.0f), nullptr);
    EXPECT_EQ(membrane_modes(0, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f), nullptr);
    // modes_free must accept null, since solvers hand back null for bad counts.
    modes_free(nullptr);
}

} // namespace
