#pragma once
// Dense square matrices of the modal models: n × n float64 values in row-major order (element
// (i, j) at index i·n + j). Every operation that returns a matrix returns a new one and leaves its
// inputs alone, except matrixTranspose, which works in place.
//
// These run once per module construction (control thread); they allocate and are not for the
// audio thread. Inputs must hold at least n·n values.

#include <cstdint>
#include <span>
#include <vector>

using ModalMatrix = std::vector<double>;

// A zeroed n × n matrix.
ModalMatrix matrixZero(std::int32_t n);

// A·B; each element sums A[i][j]·B[j][k] in ascending j.
ModalMatrix matrixMultiply(std::span<const double> a, std::span<const double> b, std::int32_t n);

// A·Bᵀ; element (i, k) sums A[i][j]·B[k][j] in ascending j.
ModalMatrix matrixMultiplyTransposed(std::span<const double> a, std::span<const double> b, std::int32_t n);

// Aᵀ as a new matrix.
ModalMatrix matrixTransposeCopy(std::span<const double> a, std::int32_t n);

// Transposes A in place.
void matrixTranspose(std::span<double> a, std::int32_t n);

// The lower triangular factor L of a symmetric positive definite A = L·Lᵀ (upper triangle zero).
// No checks: a non-positive pivot gives non-finite values.
ModalMatrix matrixCholesky(std::span<const double> a, std::int32_t n);

// A⁻¹ of a symmetric positive definite A, as L⁻ᵀ·L⁻¹ from its Cholesky factor L. The result is
// exactly symmetric.
ModalMatrix matrixCholeskyInverse(std::span<const double> a, std::int32_t n);

// Xᵀ·A·X, the projection of a point-coordinate matrix A onto the modes in the columns of X.
ModalMatrix matrixProject(std::span<const double> x, std::span<const double> a, std::int32_t n);
