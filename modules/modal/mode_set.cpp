/*
 * Builds mode sets for strings, free beams, marimba bars, plates and membranes. Each solver
 * allocates a zeroed set, lets a fill step write the angular frequencies and the shape matrix X
 * (sample points by modes), then completeModeSet derives the pseudo-inverse of X and the physical
 * mass, damping and stiffness matrices. solve wraps fill and completion so that a bad_alloc
 * anywhere frees the partial set and yields null. Grid shapes are sorted by frequency before
 * completion, and the caller owns each returned set, which modes_free deletes.
 */
#include "modules/modal/mode_set.h"

#include "engine/dsp/constants.h"

#include <cmath>
#include <new>
#include <utility>

namespace {

// A new set of n modes with zeroed matrices, or null when memory runs out.
mode_set* newModeSet(std::int32_t n, std::initializer_list<float> geometry)
{
    // Nothrow new covers the set itself; the matrices can still throw bad_alloc, hence the try
    // block that deletes the half-built set.
    mode_set* set = new (std::nothrow) mode_set;
    if (!set)
        return nullptr;
    try {
        set->n = n;
        set->geometry.assign(geometry);
        set->mass_matrix = matrixZero(n);
        set->damping_matrix = matrixZero(n);
        set->stiffness_matrix = matrixZero(n);
        set->shape_matrix = matrixZero(n);
        set->inverse_shape_matrix = matrixZero(n);
        set->omega.assign(static_cast<std::size_t>(n), 0.0);
    } catch (const std::bad_alloc&) {
        delete set;
        return nullptr;
    }
    return set;
}

// An n×n row-major matrix with value at each k·n + k and zeros elsewhere.
ModalMatrix diagonal(std::int32_t n, double value)
{
    ModalMatrix d = matrixZero(n);
    for (std::int32_t k = 0; k < n; ++k)
        d[k * n + k] = value;
    return d;
}

// Derives X⁻¹, M, D and K from the filled shapes and frequencies. For the string, M is already
// diag(rho) and omega² is rounded to float32 before it scales the modal stiffness.
void completeModeSet(mode_set& set, float density, float damping, bool isString)
{
    const std::int32_t n = set.n;
    const ModalMatrix& x = set.shape_matrix;

    // X⁻¹ = Xᵀ·(X·Xᵀ)⁻¹, formed as ((X·Xᵀ)⁻¹·X)ᵀ.
    const ModalMatrix gram = matrixMultiplyTransposed(x, x, n);
    // Cholesky inversion relies on X·Xᵀ being symmetric positive definite, which holds when X has
    // full rank.
    const ModalMatrix gramInverse = matrixCholeskyInverse(gram, n);
    set.inverse_shape_matrix = matrixMultiply(gramInverse, x, n);
    matrixTranspose(set.inverse_shape_matrix, n);
    const ModalMatrix& xi = set.inverse_shape_matrix;

    // The string's fill has already written diag(rho) into the mass matrix, so only other shapes
    // project a uniform density through X⁻¹.
    if (!isString)
        set.mass_matrix = matrixProject(xi, diagonal(n, density), n);

    // The mass seen in mode coordinates; its diagonal sets both the damping and the stiffness
    // below.
    ModalMatrix modal = matrixProject(x, set.mass_matrix, n);

    ModalMatrix modalDamping = matrixZero(n);
    for (std::int32_t k = 0; k < n; ++k)
        modalDamping[k * n + k] = 2.0 * static_cast<double>(damping) * modal[k * n + k];
    set.damping_matrix = matrixProject(xi, modalDamping, n);

    // Only the diagonal becomes the modal stiffness; the off-diagonal rounding stays.
    for (std::int32_t k = 0; k < n; ++k) {
        const double w = set.omega[k];
        const double square = isString ? static_cast<double>(static_cast<float>(w * w)) : w * w;
        modal[k * n + k] *= square;
    }
    set.stiffness_matrix = matrixProject(xi, modal, n);
}

// Runs a solver body, turning exhausted memory into a null set.
template <typename Fill>
mode_set* solve(mode_set* set, float density, float damping, bool isString, Fill fill)
{
    // A null from newModeSet passes straight through, so callers see one failure path.
    if (!set)
        return nullptr;
    try {
        // Fill and completion share the try, so memory running out in either frees the set;
        // exceptions of other types propagate.
        fill(*set);
        completeModeSet(*set, density, damping, isString);
    } catch (const std::bad_alloc&) {
        modes_free(set);
        return nullptr;
    }
    return set;
}

// Free-free beam shapes: half of cosh g + cos g − sigma·(sinh g + sin g), g = beta·x, sampled at
// n points from end to end; the second half mirrors the first with the mode's parity.
void fillBeamShapes(mode_set& set, float length, const float* roots)
{
    const std::int32_t n = set.n;
    ModalMatrix& x = set.shape_matrix;
    // With one point the spacing below would divide by n − 1 = 0, so the single shape value is set
    // to 1.
    if (n == 1) {
        x[0] = 1.0;
        return;
    }
    // Only the first half is evaluated, rounded up: n = 5 evaluates points 0..2 and mirrors them
    // onto 4 and 3, while point 2, its own mirror, is written once.
    const std::int32_t evaluated = (n + 1) / 2;
    for (std::int32_t k = 0; k < n; ++k) {
        const float beta = roots[k] / length;
        const double r = static_cast<double>(length) * static_cast<double>(beta);
        const double sigma = (std::cosh(r) - std::cos(r)) / (std::sinh(r) - std::sin(r));
        // +1 for even k (symmetric about the middle), −1 for odd k (antisymmetric).
        const float parity = std::pow(-1.0f, static_cast<float>(k));
        for (std::int32_t l = 0; l < evaluated; ++l) {
            // Points run evenly from 0 at one end to length at point n − 1.
            const float point = static_cast<float>(l) * length / static_cast<float>(n - 1);
            const double g = static_cast<double>(beta) * static_cast<double>(point);
            const double decay = 0.5 * std::exp(-g);
            const double value =
                0.5 * (decay + (decay - std::sin(g)) * sigma + 0.5 * (1.0 - sigma) * std::exp(g) + std::cos(g));
            x[l * n + k] = value;
            const std::int32_t mirror = n - 1 - l;
            if (mirror > l)
                x[mirror * n + k] = static_cast<double>(parity) * value;
        }
    }
}

std::vector<float> beamRoots(std::int32_t n)
{
    std::vector<float> roots(static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k)
        roots[k] = beam_root(k);
    return roots;
}

mode_set* beamLike(std::int32_t n, float length, float stiffness, float density, float damping, bool tunedBar)
{
    // A count below 1 gives null before anything is allocated.
    if (n < 1)
        return nullptr;
    return solve(newModeSet(n, {length, stiffness, density}), density, damping, false, [&](mode_set& set) {
        // The roots are computed inside the fill so that their allocation is covered by solve's
        // bad_alloc handling.
        const std::vector<float> roots = beamRoots(n);
        const float speed = std::sqrt(stiffness / density);
        for (std::int32_t k = 0; k < n; ++k) {
            const double beta = static_cast<double>(roots[k] / length);
            // omega_k = (root_k / length)² · sqrt(stiffness/density); with 100 and 0.01 the square
            // root is 100.
            set.omega[k] = beta * beta * static_cast<double>(speed);
        }
        // The shapes come from the beam roots even for the tuned bar; only the frequencies are
        // replaced.
        fillBeamShapes(set, length, roots.data());
        if (tunedBar) {
            for (std::int32_t k = 0; k < n; ++k) {
                const float ratio = marimba_bar_root(k) / length;
                // The tuned frequencies are computed in float and then widened, unlike the double
                // beam frequencies above.
                set.omega[k] = static_cast<double>(ratio * ratio * speed);
            }
        }
    });
}

// Plate and membrane: mode (i, j) and grid point (x, y) share the index order, so the shape matrix
// is symmetric; the modes are then sorted by frequency (a stable selection sort).
template <typename Frequency>
void fillGrid(mode_set& set, std::int32_t side, Frequency frequency)
{
    const std::int32_t n = set.n;
    // Mode (i, j) is stored at (i−1)·side + (j−1); with side 3, mode (2, 1) goes to index 3.
    for (std::int32_t i = 1; i <= side; ++i)
        for (std::int32_t j = 1; j <= side; ++j)
            set.omega[(i - 1) * side + (j - 1)] = frequency(i, j);
    // A step of pi/(side+1) puts the sample points strictly inside the body, where the sines are
    // not all zero.
    const double step = dsp::kPi / static_cast<double>(side + 1);
    for (std::int32_t x = 1; x <= side; ++x)
        for (std::int32_t y = 1; y <= side; ++y) {
            const std::int32_t point = (x - 1) * side + (y - 1);
            for (std::int32_t i = 1; i <= side; ++i)
                for (std::int32_t j = 1; j <= side; ++j) {
                    const std::int32_t mode = (i - 1) * side + (j - 1);
                    set.shape_matrix[point * n + mode] = std::sin(x * i * step) * std::sin(y * j * step);
                }
        }
    // Each swap also moves that mode's column of X, so every shape stays paired with its
    // frequency.
    for (std::int32_t s = 0; s < n; ++s) {
        std::int32_t smallest = s;
        for (std::int32_t u = s + 1; u < n; ++u)
            if (set.omega[u] < set.omega[smallest])
                smallest = u;
        if (smallest == s)
            continue;
        std::swap(set.omega[s], set.omega[smallest]);
        for (std::int32_t p = 0; p < n; ++p)
            std::swap(set.shape_matrix[p * n + s], set.shape_matrix[p * n + smallest]);
    }
}

} // namespace

float beam_root(std::int32_t k)
{
    // The first three roots are tabulated; from k = 3 on it is (k + 1.5)·pi, so k = 3 gives 4.5·pi
    // ≈ 14.14.
    switch (k) {
    case 0: return 4.73f;
    case 1: return 7.853f;
    case 2: return 10.996f;
    default: return (static_cast<float>(k) + 1.5f) * dsp::kPiF;
    }
}

float marimba_bar_root(std::int32_t k)
{
    static constexpr float kBarRoots[] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};
    // Five tabulated roots, then (k + 1.5)·4.44284, so k = 5 gives about 28.88.
    return k >= 0 && k < 5 ? kBarRoots[k] : (static_cast<float>(k) + 1.5f) * 4.44284f;
}

void modes_free(mode_set* set)
{
    delete set;
}

mode_set* string_modes(std::int32_t n, float length, float tension, float density, float damping,
                       float inharmonicity)
{
    if (n < 1)
        return nullptr;
    return solve(newModeSet(n, {length, tension, density}), density, damping, true, [&](mode_set& set) {
        // speed = sqrt(T/rho)/length; omega_k = speed·(k+1)·pi·(1 + k²·B²), so the first mode
        // ignores inharmonicity and B = 0.1 raises mode k = 2 by 4%.
        const float speed = (1.0f / length) * std::sqrt(tension / density);
        const float spacing = 1.0f / static_cast<float>(n + 1);
        for (std::int32_t k = 0; k < n; ++k) {
            const float kf = static_cast<float>(k);
            const float modePi = static_cast<float>(k + 1) * dsp::kPiF;
            set.omega[k] = static_cast<double>(speed * modePi * (1.0f + kf * kf * inharmonicity * inharmonicity));
            for (std::int32_t p = 1; p <= n; ++p)
                set.shape_matrix[(p - 1) * n + k] = static_cast<double>(std::sin(static_cast<float>(p) * spacing * modePi));
            set.mass_matrix[k * n + k] = static_cast<double>(density);
        }
    });
}

mode_set* beam_modes(std::int32_t n, float length, float stiffness, float density, float damping)
{
    return beamLike(n, length, stiffness, density, damping, false);
}

mode_set* marimba_bar_modes(std::int32_t n, float length, float stiffness, float density, float damping)
{
    return beamLike(n, length, stiffness, density, damping, true);
}

mode_set* plate_modes(std::int32_t count, float width, float height, float stiffness, float density,
                      float damping)
{
    // The count is rounded to a square side: 10 gives side 3 (9 modes) and 2 gives side 1, so the
    // set may hold fewer or more modes than asked.
    const std::int32_t side = static_cast<std::int32_t>(std::sqrt(static_cast<double>(count)) + 0.5);
    if (count < 1 || side < 1)
        return nullptr;
    return solve(newModeSet(side * side, {width, height, stiffness, density}), density, damping, false,
                 [&](mode_set& set) {
                     const float speed = std::sqrt(stiffness / density);
                     fillGrid(set, side, [&](std::int32_t i, std::int32_t j) {
                         const double a = static_cast<double>(static_cast<float>(i) * dsp::kPiF / width);
                         const double b = static_cast<double>(static_cast<float>(j) * dsp::kPiF / height);
                         // The plate uses the squared wavenumber times sqrt(stiffness/density),
                         // where the membrane takes the square root of the whole product.
                         return (a * a + b * b) * static_cast<double>(speed);
                     });
                 });
}

mode_set* membrane_modes(std::int32_t count, float width, float height, float tension, float density,
                         float damping)
{
    // The same square rounding as the plate, computed in float.
    const std::int32_t side = static_cast<std::int32_t>(std::sqrt(static_cast<float>(count)) + 0.5f);
    if (count < 1 || side < 1)
        return nullptr;
    return solve(newModeSet(side * side, {width, height, tension, density}), density, damping, false,
                 [&](mode_set& set) {
                     const double ratio = static_cast<double>(tension / density);
                     fillGrid(set, side, [&](std::int32_t i, std::int32_t j) {
                         const double a = static_cast<double>(static_cast<float>(i) * dsp::kPiF / width);
                         const double b = static_cast<double>(static_cast<float>(j) * dsp::kPiF / height);
                         return std::sqrt((a * a + b * b) * ratio);
                     });
                 });
}
