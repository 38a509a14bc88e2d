/*
 * Implements the row-major n × n operations declared in matrix.h with plain nested loops over
 * index i·n + j. Each function that returns a matrix starts from matrixZero, so n ≤ 0 yields an
 * empty vector. matrixCholeskyInverse builds on matrixCholesky, and matrixProject chains
 * matrixTransposeCopy with two calls to matrixMultiply.
 */
#include "modules/modal/matrix.h"

#include <cmath>
#include <cstddef>

namespace {

// Checking n first keeps a negative count from turning into a huge size_t product; a non-positive
// n means zero cells.
std::size_t cells(std::int32_t n)
{
    return n > 0 ? static_cast<std::size_t>(n) * static_cast<std::size_t>(n) : 0;
}

} // namespace

ModalMatrix matrixZero(std::int32_t n)
{
    return ModalMatrix(cells(n), 0.0);
}

ModalMatrix matrixMultiply(std::span<const double> a, std::span<const double> b, std::int32_t n)
{
    ModalMatrix result = matrixZero(n);
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t k = 0; k < n; ++k) {
            double sum = 0.0;
            for (std::int32_t j = 0; j < n; ++j)
                sum += a[i * n + j] * b[j * n + k];
            result[i * n + k] = sum;
        }
    return result;
}

ModalMatrix matrixMultiplyTransposed(std::span<const double> a, std::span<const double> b, std::int32_t n)
{
    ModalMatrix result = matrixZero(n);
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t k = 0; k < n; ++k) {
            double sum = 0.0;
            // Reading B along its row k (b[k·n + j]) gives Bᵀ's column k, so A·Bᵀ comes out
            // without building Bᵀ.
            for (std::int32_t j = 0; j < n; ++j)
                sum += a[i * n + j] * b[k * n + j];
            result[i * n + k] = sum;
        }
    return result;
}

ModalMatrix matrixTransposeCopy(std::span<const double> a, std::int32_t n)
{
    ModalMatrix result = matrixZero(n);
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j < n; ++j)
            result[j * n + i] = a[i * n + j];
    return result;
}

void matrixTranspose(std::span<double> a, std::int32_t n)
{
    // Only pairs above the diagonal (j > i) are visited, so each pair is swapped exactly once and
    // the diagonal stays put.
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = i + 1; j < n; ++j) {
            const double t = a[i * n + j];
            a[i * n + j] = a[j * n + i];
            a[j * n + i] = t;
        }
}

// Works column by column and reads only the diagonal and lower triangle of A. Example: A = [[4,
// 2], [2, 5]] gives L00 = 2, L10 = 2·(1/2) = 1, L11 = √(5 − 1·1) = 2.
ModalMatrix matrixCholesky(std::span<const double> a, std::int32_t n)
{
    ModalMatrix l = matrixZero(n);
    // Return before a[0] is read, since an empty input has no element 0.
    if (n <= 0)
        return l;
    l[0] = std::sqrt(a[0]);
    const double firstReciprocal = 1.0 / l[0];
    for (std::int32_t i = 1; i < n; ++i)
        l[i * n] = firstReciprocal * a[i * n];
    for (std::int32_t j = 1; j < n; ++j) {
        double diagonal = a[j * n + j];
        for (std::int32_t m = 0; m < j; ++m)
            diagonal -= l[j * n + m] * l[j * n + m];
        l[j * n + j] = std::sqrt(diagonal);
        // Multiplication by the reciprocal of the pivot, not a division, row by row below it.
        const double reciprocal = 1.0 / l[j * n + j];
        for (std::int32_t i = j + 1; i < n; ++i) {
            double sum = a[i * n + j];
            for (std::int32_t m = 0; m < j; ++m)
                sum -= l[i * n + m] * l[j * n + m];
            l[i * n + j] = reciprocal * sum;
        }
    }
    return l;
}

ModalMatrix matrixCholeskyInverse(std::span<const double> a, std::int32_t n)
{
    ModalMatrix result = matrixCholesky(a, n);
    const ModalMatrix& l = result;
    // L⁻¹ by forward substitution, one column at a time.
    ModalMatrix inverse = matrixZero(n);
    for (std::int32_t c = 0; c < n; ++c) {
        // L⁻¹ is lower triangular: its diagonal is 1/L[c][c], each entry below uses only rows
        // above it, and the upper triangle stays zero.
        inverse[c * n + c] = 1.0 / l[c * n + c];
        for (std::int32_t r = c + 1; r < n; ++r) {
            double sum = 0.0;
            for (std::int32_t m = c; m < r; ++m)
                sum += l[r * n + m] * inverse[m * n + c];
            inverse[r * n + c] = -sum / l[r * n + r];
        }
    }
    // (L⁻ᵀ·L⁻¹)(i, c) = Σ over r ≥ i of L⁻¹[r][i]·L⁻¹[r][c], mirrored into the upper triangle.
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t c = 0; c <= i; ++c) {
            double sum = 0.0;
            for (std::int32_t r = i; r < n; ++r)
                sum += inverse[r * n + i] * inverse[r * n + c];
            result[i * n + c] = sum;
            result[c * n + i] = sum;
        }
    return result;
}

ModalMatrix matrixProject(std::span<const double> x, std::span<const double> a, std::int32_t n)
{
    // A·X is formed first, then Xᵀ is multiplied on the left.
    return matrixMultiply(matrixTransposeCopy(x, n), matrixMultiply(a, x, n), n);
}
