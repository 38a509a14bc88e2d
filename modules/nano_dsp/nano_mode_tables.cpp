/*
 * Builds five program-wide tables of mode ratios and mode shapes, and hands out read-only views of
 * them. Each fill gets raw frequencies from fixed roots, Bessel zeros or a rectangular rule. It
 * sorts them ascending while carrying each mode's indices along, samples the shapes of the first
 * kNanoModes modes and scales the ratios so the lowest is 1. nanoEnsureModeTables runs the fills
 * once behind a plain flag, and nanoModeTable maps a type number to pointers into the static
 * storage.
 */
#include "modules/nano_dsp/nano_mode_tables.h"

#include "engine/dsp/bessel.h"
#include "engine/dsp/constants.h"

#include <cmath>

namespace nano {
namespace {

constexpr std::int32_t kLineWidth = kNanoLineWidth;
// 92 samples across a diameter, running from −1 to 1.
constexpr std::int32_t kCircleWidth = 92;
// 11 Bessel orders × 11 zeros each; after sorting, only the lowest kNanoModes of them get shapes.
constexpr std::int32_t kCircleStored = 121;
constexpr std::int32_t kSurfaceWidth = 15;
// 10 × 8 (m, n) pairs; after sorting, the 9 highest get no shape.
constexpr std::int32_t kSurfaceModes = 80;

struct LineTable {
    float ratios[kNanoModes];
    float shapes[kNanoModes * kLineWidth];
};

struct CircleTable {
    float ratios[kCircleStored];
    float shapes[kNanoModes * kCircleWidth];
};

struct SurfaceTable {
    float ratios[kSurfaceModes];
    float shapes[kNanoModes * kSurfaceWidth * kSurfaceWidth];
};

LineTable beam;
LineTable marimba;
CircleTable circle;
SurfaceTable membrane;
SurfaceTable plate;
bool tablesFilled = false;

// Bubble sort, strict comparison (equal ratios keep their stored order), carrying a tag along.
template <typename Tag>
void sortWithTags(float* values, Tag* tags, std::int32_t count)
{
    // Makes count − 1 passes of a full sweep, so a count of 0 or 1 does nothing. Swapping the tag
    // together with the value keeps each ratio tied to its mode indices.
    for (std::int32_t pass = 0; pass < count - 1; ++pass)
        for (std::int32_t i = 0; i + 1 < count; ++i)
            if (values[i + 1] < values[i]) {
                const float v = values[i];
                values[i] = values[i + 1];
                values[i + 1] = v;
                const Tag t = tags[i];
                tags[i] = tags[i + 1];
                tags[i + 1] = t;
            }
}

// Rectangular object of aspect ratio 1.3: modes (m, n), m = 1 .. 10, n = 1 .. 8, ratio from
// rule(m, n), sorted; shape of mode (m, n) over the 15 × 15 grid.
template <typename Rule>
void fillSurface(SurfaceTable& table, Rule rule)
{
    struct Mode {
        std::int32_t m, n;
    };
    Mode modes[kSurfaceModes];
    std::int32_t index = 0;
    for (std::int32_t m = 1; m <= 10; ++m)
        for (std::int32_t n = 1; n <= 8; ++n) {
            // For (m, n) = (1, 1) the squared term is 1.69 + 1 = 2.69, the smallest in the grid.
            // The membrane rule gives √2.69 × 0.6097 ≈ 1.000 and the plate rule gives 2.69 ×
            // 0.3717 ≈ 1.000, so both tables start at 1.
            const float across = 1.3f * static_cast<float>(n);
            const float along = static_cast<float>(m);
            table.ratios[index] = rule(across * across + along * along);
            modes[index] = {m, n};
            ++index;
        }
    sortWithTags(table.ratios, modes, kSurfaceModes);
    // Shapes are built from the sorted tags, so shape k belongs to ratio k.
    for (std::int32_t k = 0; k < kNanoModes; ++k) {
        float* shape = table.shapes + k * kSurfaceWidth * kSurfaceWidth;
        for (std::int32_t a = 0; a < kSurfaceWidth; ++a)
            for (std::int32_t b = 0; b < kSurfaceWidth; ++b)
                shape[a * kSurfaceWidth + b] =
                    std::sin(static_cast<float>(b * modes[k].m) * 0.22439949f) *
                    std::sin(static_cast<float>(a * modes[k].n) * 0.22439949f);
    }
}

} // namespace

void nanoFillLineShapes(float* shapes)
{
    for (std::int32_t i = 1; i <= kNanoModes; ++i)
        for (std::int32_t j = 0; j < kLineWidth; ++j)
            shapes[(i - 1) * kLineWidth + j] = std::sin(static_cast<float>(j * i) * 0.043633234f);
}

void tonkel_init_beam_modes()
{
    for (std::int32_t k = 0; k < kNanoModes; ++k) {
        const float root = k == 0   ? 4.73f
                           : k == 1 ? 7.853f
                           : k == 2 ? 10.996f
                                    : (static_cast<float>(k) + 1.5f) * dsp::kPiF;
        // Example for mode 1: 7.853² / 22.3729 ≈ 2.756.
        beam.ratios[k] = k == 0 ? 1.0f : root * root / 22.3729f;
    }
    nanoFillLineShapes(beam.shapes);
}

void tonkel_init_marimba_modes()
{
    static const float firstRoots[5] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};
    const float lowest = 4.73f * 4.73f;
    for (std::int32_t k = 0; k < kNanoModes; ++k) {
        const float root = k < 5 ? firstRoots[k] : (static_cast<float>(k) + 1.5f) * 4.44284f;
        // Example for mode 1: 9.413² / 4.73² ≈ 3.960.
        marimba.ratios[k] = k == 0 ? root * root / 22.3729f : root * root / lowest;
    }
    // Forced to exactly 1 after the loop.
    marimba.ratios[0] = 1.0f;
    nanoFillLineShapes(marimba.shapes);
}

void tonkel_init_circular_membrane_modes()
{
    std::int32_t orders[kCircleStored];
    std::int32_t index = 0;
    for (std::int32_t n = 0; n <= 10; ++n)
        for (std::int32_t k = 1; k <= 11; ++k) {
            circle.ratios[index] = besselJZero(n, k);
            orders[index] = n;
            ++index;
        }
    // Sorting mixes the orders, so each shape's Bessel function takes its order from the carried
    // tag.
    sortWithTags(circle.ratios, orders, kCircleStored);
    for (std::int32_t m = 0; m < kNanoModes; ++m) {
        const float z = circle.ratios[m];
        for (std::int32_t i = 0; i < kCircleWidth; ++i) {
            const float across = 2.0f * static_cast<float>(i) / 91.0f - 1.0f;
            circle.shapes[m * kCircleWidth + i] = besselJInteger(orders[m], z * across);
        }
    }
    // Normalising comes after the shapes, because they need the raw zeros. Only the first
    // kNanoModes ratios are divided. The lowest of all these zeros is the first zero of J0, so
    // ratio 0 becomes 1.
    const float z0 = besselJZero(0, 1);
    for (std::int32_t m = 0; m < kNanoModes; ++m)
        circle.ratios[m] = circle.ratios[m] / z0;
}

void tonkel_init_membrane_modes()
{
    fillSurface(membrane, [](float squared) { return std::sqrt(squared) * 0.60971075f; });
}

void tonkel_init_plate_modes()
{
    fillSurface(plate, [](float squared) { return squared * 0.37174723f; });
}

void nanoEnsureModeTables()
{
    if (tablesFilled)
        return;
    tonkel_init_beam_modes();
    tonkel_init_marimba_modes();
    tonkel_init_circular_membrane_modes();
    tonkel_init_membrane_modes();
    tonkel_init_plate_modes();
    tablesFilled = true;
}

NanoModeTable nanoModeTable(std::int32_t type)
{
    switch (type) {
    // These views point into static storage; before nanoEnsureModeTables runs, they read as zeros.
    case 1: return {kLineWidth, beam.ratios, beam.shapes, false};
    case 2: return {kLineWidth, marimba.ratios, marimba.shapes, false};
    case 3: return {kCircleWidth, circle.ratios, circle.shapes, false};
    case 4: return {kSurfaceWidth, membrane.ratios, membrane.shapes, true};
    case 5: return {kSurfaceWidth, plate.ratios, plate.shapes, true};
    // Width 0 and null pointers.
    default: return {};
    }
}

} // namespace nano
