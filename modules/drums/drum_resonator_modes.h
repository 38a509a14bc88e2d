#pragma once
// The mode set of one of the drum resonator's two resonators: how its type and quality choose the
// number of modes, each mode's frequency ratio to the resonator's base frequency and a shape table
// that holds each mode's displacement over the struck object, and how each mode's excitation
// weight is read from that table at the strike position.
//
// Types: 0 harmonic line (string), 1 free beam, 2 tuned bar, 3 circular membrane, 4 rectangular
// membrane (aspect 1.3), 5 rectangular plate (aspect 1.3), 6 tube with odd harmonics, 7 tube with
// all harmonics (both wave guides, without modes), 8 manual (four ratios from the manual_f
// controls). A type outside 0..8 builds what type 0 builds.
//
// Everything lives in the set itself (no allocation), so the build and the weight computation may
// run on the audio thread. The circular membrane reads besselJZero, whose table must have been
// built before (the resonator module does that when it is set up).

#include <cstdint>

struct DrumModeSet {
    static constexpr int kModeCapacity = 81;       // no mode set has more than 71 modes
    static constexpr int kShapeCapacity = 324;     // shape values per mode
    static constexpr int kRatioCapacity = 162;     // the types 3 to 5 sort their candidates here
    static constexpr int kCandidateCapacity = 121; // candidates of types 3 to 5 at most

    std::int32_t type = 0;
    std::int32_t quality = 0;
    std::int32_t gridSize = 6;      // points of the shape table along one axis
    bool twoDimensional = false;    // types 4 and 5: each shape is gridSize rows of gridSize values
    double ratios[kRatioCapacity] = {1.0, 2.0, 3.0, 4.0};
    double shapes[kModeCapacity][kShapeCapacity] = {};
    double weights[kModeCapacity] = {};            // gain of each mode at the strike position
    double weightChangeRatios[kModeCapacity] = {}; // new weight / previous weight, of the latest computation

    // The state a resonator starts from: the manual set's four shapes with ratios 1 to 4, grid 6,
    // every weight and change ratio 1.
    void setInitial();
};

// The number of modes by quality (quality below 0 counts as 0, above 4 as 4: 4, 17, 31, 71, 31),
// or for type 8 quality + 1 (quality 0 to 3) and 1 above.
int drumModeCount(std::int32_t type, std::int32_t quality);

// Rebuilds count, grid, flag, ratios and shapes for `type` and `quality`; the tube types (6, 7)
// only clear the flag. `manual` holds the four manual ratios of type 8.
void buildDrumModeSet(DrumModeSet& set, std::int32_t type, std::int32_t quality, const double manual[4]);

// The two-dimensional and circular sets of `modes` modes: ratios, shapes and the grid size.
void computeCircularMembraneModes(double* ratios, double (*shapes)[DrumModeSet::kShapeCapacity], int modes,
                                  std::int32_t& gridSize);
void computeRectMembraneModes(double* ratios, double (*shapes)[DrumModeSet::kShapeCapacity], int modes,
                              std::int32_t& gridSize);
void computePlateModes(double* ratios, double (*shapes)[DrumModeSet::kShapeCapacity], int modes,
                       std::int32_t& gridSize);

// The strike as the resonator captured it: position 0..1 along the object, its random error, how
// velocity moves it, and the low-cut mode and slope that soften the lowest modes.
struct DrumStrike {
    double position = -1.0;
    double error = 0.0;
    double velocityModulation = 0.0;
    double lowCutMode = 0.0;
    double lowCutSlope = 0.0;
};

// Fills the weights and change ratios of the set's first drumModeCount(type, quality) modes for a
// strike at `velocity`. An error above 0.02 draws two numbers from the engine's random generator.
void computeDrumExcitationWeights(DrumModeSet& set, const DrumStrike& strike, double velocity);
