/*
 * Builds the mode sets the drum resonator rings with and turns a strike into per-mode excitation
 * weights. buildDrumModeSet fills a set's frequency ratios (normalised so the lowest mode is 1 for
 * the beam, bar, circular and rectangular shapes) and its mode shapes sampled on a grid, chosen by
 * type and by the mode count drumModeCount derives from quality. computeDrumExcitationWeights then
 * reads those shapes at the strike position, so it must run after the set for the current type and
 * quality has been built. Tube types leave the set's ratios, shapes and grid as they were.
 */
#include "modules/drums/drum_resonator_modes.h"

#include "engine/dsp/bessel.h"
#include "engine/dsp/constants.h"
#include "platform/random.h"

#include <cmath>
#include <utility>

namespace {

// π and 2π as the single-precision values the mode shapes and the strike error are made with.
constexpr double kPiSingle = static_cast<double>(dsp::kPiF);
constexpr double kTwoPiSingle = static_cast<double>(dsp::kTwoPiF);
// The angle step of the manual set's shapes: 2π/10 in single precision.
constexpr double kManualShapeStep = 0.6283185482025146;

// The free beam's ratios ((k + 0.5)·π)² over the first one's.
constexpr double kBeamScale = 0.045031634668133515;
// The tuned bar: five measured ratios, then ((i + 1.5)·kBarStep)²·kBarScale from mode index 5.
constexpr double kBarRatios[5] = {1.0, 3.960352435312364, 10.669269518032975, 19.170697585024737,
                                  27.004831738397787};
// These two are only used from mode index 5 on; with quality 0 (four modes) only the measured
// table is read.
constexpr double kBarStep = 4.442883061877372;
constexpr double kBarScale = 0.04469693244952598;
// The rectangles' aspect ratio and the inverses of their lowest mode's value (membrane: the square
// root of 1 + 1.3²; plate: 1 + 1.3²).
constexpr double kAspect = 1.3;
constexpr double kMembraneScale = 0.6097107608496923;
constexpr double kPlateScale = 0.3717472118959107;

// Mode counts for quality 0..4 of every type but 8; drumModeCount clamps quality into this range,
// so quality 1024 reads 31 and −3 reads 4.
constexpr int kModesByQuality[5] = {4, 17, 31, 71, 31};

bool isTube(std::int32_t type)
{
    return type == 6 || type == 7;
}

// The sines of the harmonic line, the beam and the bar: mode k (from 1) at point j is
// sin(j·k·π/(M + 1)), j = 0..M + 1.
void lineShapes(DrumModeSet& set, int modes)
{
    // Points j = 0 and j = M + 1 are the ends, where every sine is zero up to rounding, so a
    // strike near an end yields small weights.
    set.gridSize = modes + 2;
    for (int k = 1; k <= modes; ++k)
        for (int j = 0; j < set.gridSize; ++j)
            set.shapes[k - 1][j] = std::sin(static_cast<double>(j) * k * kPiSingle / (modes + 1));
}

// The same four modes on six points as lineShapes with M = 4, which is why type 8 and setInitial
// use a gridSize of 6.
void manualShapes(double (*shapes)[DrumModeSet::kShapeCapacity])
{
    for (int k = 1; k <= 4; ++k)
        for (int j = 0; j < 6; ++j)
            shapes[k - 1][j] = std::sin(static_cast<double>(j) * k * kManualShapeStep);
}

// Sorts `values` ascending, carrying the index arrays along. Neighbours swap only when the first is
// strictly greater, so equal values keep the order they were listed in.
void bubbleSort(double* values, int* first, int* second, int count)
{
    for (int pass = 0; pass < count - 1; ++pass) {
        bool swapped = false;
        for (int i = 0; i < count - 1 - pass; ++i) {
            // Written as a negated test so a NaN value never swaps and stays where it was listed.
            if (!(values[i] > values[i + 1]))
                continue;
            std::swap(values[i], values[i + 1]);
            std::swap(first[i], first[i + 1]);
            if (second)
                std::swap(second[i], second[i + 1]);
            swapped = true;
        }
        // A pass without a swap means the rest is already in order, so sorting ends early.
        if (!swapped)
            break;
    }
}

// The rectangles: candidates for i = 1..A and l = 1..B with value(i, l), sorted; shapes are
// products of sines on a grid of floor(√M) + 7 points a side.
template <typename Value>
void rectangleModes(double* ratios, double (*shapes)[DrumModeSet::kShapeCapacity], int modes,
                    std::int32_t& gridSize, Value value)
{
    // For M = 31: rows = floor(√40.3) + 1 = 7 and columns = floor(√23.8) + 1 = 5, giving 35
    // candidates for 31 modes; for M = 4, 3 × 2 = 6 candidates.
    const int rows = static_cast<int>(std::floor(std::sqrt(kAspect * modes))) + 1;
    const int columns = static_cast<int>(std::floor(std::sqrt(modes * 0.7692307692307692))) + 1;
    int across[DrumModeSet::kCandidateCapacity];
    int along[DrumModeSet::kCandidateCapacity];
    int count = 0;
    for (int i = 1; i <= rows; ++i)
        for (int l = 1; l <= columns; ++l) {
            ratios[count] = value(static_cast<double>(i), static_cast<double>(l));
            across[count] = i;
            along[count] = l;
            ++count;
        }
    bubbleSort(ratios, across, along, count);
    // For M = 31 the grid is 12 × 12; with h = 1/(n − 1) the first and last rows and columns sit
    // on the edges, where each shape is zero.
    const int n = static_cast<int>(std::floor(std::sqrt(static_cast<double>(modes)))) + 7;
    gridSize = n;
    const double h = 1.0 / (n - 1);
    for (int k = 0; k < modes; ++k)
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                shapes[k][r * n + c] = std::sin(c * across[k] * kPiSingle * h) * std::sin(r * along[k] * kPiSingle * h);
}

} // namespace

// Gives ratios 1..4 with zeros beyond, the manual shapes on a six-point grid, and weights of 1 so
// the first strike's change ratios equal its new weights.
void DrumModeSet::setInitial()
{
    type = 0;
    quality = 0;
    gridSize = 6;
    twoDimensional = false;
    for (int i = 0; i < kRatioCapacity; ++i)
        ratios[i] = i < 4 ? i + 1.0 : 0.0;
    for (auto& shape : shapes)
        for (double& x : shape)
            x = 0.0;
    manualShapes(shapes);
    for (int i = 0; i < kModeCapacity; ++i) {
        weights[i] = 1.0;
        weightChangeRatios[i] = 1.0;
    }
}

int drumModeCount(std::int32_t type, std::int32_t quality)
{
    // For type 8, quality 0..3 selects 1..4 manual modes; any other quality gives one mode.
    if (type == 8)
        return quality >= 0 && quality <= 3 ? quality + 1 : 1;
    return kModesByQuality[quality < 0 ? 0 : (quality > 4 ? 4 : quality)];
}

void computeCircularMembraneModes(double* ratios, double (*shapes)[DrumModeSet::kShapeCapacity], int modes,
                                  std::int32_t& gridSize)
{
    // With c = floor(√M), (c + 3)² candidates are listed; for M = 31, c = 5 and 64 candidates.
    const int c = static_cast<int>(std::floor(std::sqrt(static_cast<double>(modes))));
    int orders[DrumModeSet::kCandidateCapacity];
    int count = 0;
    for (int m = 0; m <= c + 2; ++m)
        for (int z = 1; z <= c + 3; ++z) {
            ratios[count] = besselJZero(m, z);
            orders[count] = m;
            ++count;
        }
    bubbleSort(ratios, orders, nullptr, count);
    // The shapes sample a diameter: argument from −zero at j = 0 to +zero at j = M + 20.
    gridSize = modes + 21;
    const float step = 2.0f / static_cast<float>(modes + 20);
    for (int k = 0; k < modes; ++k) {
        const auto zero = static_cast<float>(ratios[k]);
        for (int j = 0; j < gridSize; ++j)
            shapes[k][j] = besselJInteger(orders[k], (step * static_cast<float>(j) - 1.0f) * zero);
    }
    // Normalising must come after the shape loop, which needs the unscaled value of each zero.
    const double lowest = ratios[0];
    for (int k = 0; k < modes; ++k)
        ratios[k] /= lowest;
}

void computeRectMembraneModes(double* ratios, double (*shapes)[DrumModeSet::kShapeCapacity], int modes,
                              std::int32_t& gridSize)
{
    rectangleModes(ratios, shapes, modes, gridSize, [](double i, double l) {
        return std::sqrt((kAspect * l) * (kAspect * l) + i * i) * kMembraneScale;
    });
}

void computePlateModes(double* ratios, double (*shapes)[DrumModeSet::kShapeCapacity], int modes,
                       std::int32_t& gridSize)
{
    rectangleModes(ratios, shapes, modes, gridSize,
                   [](double i, double l) { return ((kAspect * l) * (kAspect * l) + i * i) * kPlateScale; });
}

void buildDrumModeSet(DrumModeSet& set, std::int32_t type, std::int32_t quality, const double manual[4])
{
    set.type = type;
    set.quality = quality;
    // Cleared before the tube return so a tube set is never marked two-dimensional; ratios, shapes
    // and gridSize keep the previous type's values.
    set.twoDimensional = false;
    if (isTube(type))
        return;
    const int modes = drumModeCount(type, quality);
    // The manual ratios are copied as given, unsorted; weights are left for
    // computeDrumExcitationWeights.
    if (type == 8) {
        set.gridSize = 6;
        for (int i = 0; i < 4; ++i)
            set.ratios[i] = manual[i];
        manualShapes(set.shapes);
        return;
    }
    switch (type) {
    case 1:
        for (int k = 1; k <= modes; ++k) {
            const double x = (k + 0.5) * kPiSingle;
            set.ratios[k - 1] = x * x * kBeamScale;
        }
        lineShapes(set, modes);
        break;
    case 2:
        for (int i = 0; i < modes; ++i) {
            const double x = (i + 1.5) * kBarStep;
            set.ratios[i] = i < 5 ? kBarRatios[i] : x * x * kBarScale;
        }
        lineShapes(set, modes);
        break;
    case 3:
        computeCircularMembraneModes(set.ratios, set.shapes, modes, set.gridSize);
        break;
    case 4:
        set.twoDimensional = true;
        computeRectMembraneModes(set.ratios, set.shapes, modes, set.gridSize);
        break;
    case 5:
        set.twoDimensional = true;
        computePlateModes(set.ratios, set.shapes, modes, set.gridSize);
        break;
    default:  // 0, and any type outside 0..8
        for (int k = 1; k <= modes; ++k)
            set.ratios[k - 1] = k;
        lineShapes(set, modes);
        break;
    }
}

void computeDrumExcitationWeights(DrumModeSet& set, const DrumStrike& strike, double velocity)
{
    const double p = strike.position;
    const double v = strike.velocityModulation;
    // With v ≥ 0 the position moves toward the centre: p = 0.2, v = 1, velocity 1 gives 0.5. With
    // v < 0 it shrinks toward 0: v = −1, velocity 1 gives 0, which the clamp below lifts to 0.01.
    double position = v < 0.0 ? (v * velocity + 1.0) * p : v * (0.5 - p) * velocity + p;
    // A Box–Muller normal sample from two random integers scales the position by 1 + z·error, so
    // the spread grows with both the error and the position.
    if (strike.error > 0.02) {
        const int r1 = platform::random15();
        const int r2 = platform::random15();
        const double z = std::cos((1.0 - r2 * (1.0 / 32768.0)) * kTwoPiSingle) *
                         std::sqrt(-2.0 * std::log(1.0 - r1 * (1.0 / 32768.0)));
        position += z * (strike.error * position);
    }
    // At most 0.99, then at least 0.01; a position that is not a number strikes at 0.01.
    if (position > 0.99)
        position = 0.99;
    if (!(position >= 0.01))
        position = 0.01;

    const int modes = drumModeCount(set.type, set.quality);
    // Modes below `lowest` are tilted down by (ratio/lowest)^slope: lowCutMode 0.1 and lowCutSlope
    // 0.5 give lowest 3 and slope 2, so the mode at ratio 1 is scaled by 1/9.
    const double lowest = 20.0 * strike.lowCutMode + 1.0;
    const double slope = 4.0 * strike.lowCutSlope;
    const int n = set.gridSize;
    // Since position is at most 0.99, ix stays at most n − 2 and ix + 1 inside the grid; the rows
    // use 0.9 of the span, so iy + 1 stays inside too.
    const double x = position * (n - 1);
    const int ix = static_cast<int>(x);
    const double fx = x - ix;
    const double y = 0.9 * (n - 1) * position;
    const int iy = static_cast<int>(y);
    const double fy = y - iy;
    for (int i = 0; i < modes; ++i) {
        const double* s = set.shapes[i];
        double value = 0.0;
        if (set.twoDimensional) {
            const double* row = s + iy * n;
            const double* next = row + n;
            value = (next[ix] * (1.0 - fx) + next[ix + 1] * fx) * fy + (row[ix] * (1.0 - fx) + row[ix + 1] * fx) * (1.0 - fy);
        } else {
            value = s[ix] * (1.0 - fx) + s[ix + 1] * fx;
        }
        double w = std::fabs(value) * 0.5;
        if (set.ratios[i] < lowest)
            w *= std::pow(set.ratios[i] / lowest, slope);
        // Keeps every weight at least 0.0001 in magnitude, so the next strike's division by the
        // stored weight never meets zero.
        if (std::fabs(w) < 0.0001)
            w = w > 0.0 ? 0.0001 : -0.0001;
        // The change ratio must be taken before the stored weight is overwritten.
        set.weightChangeRatios[i] = w / set.weights[i];
        set.weights[i] = w;
    }
}
