// The drum resonator: its mode sets against their closed forms and its excitation weights at a
// strike position; struck, its first mode at the asked pitch, its decay times, the damper, the
// tubes, the routings, the control rate, and coefficients, mode sets and weights rebuilt only when
// something they depend on changed.

#include "tests/support/case_names.h"
#include "tests/support/module_harness.h"
#include "tests/support/tube_pitch_table.h"
#include "tests/support/signals.h"

#include "engine/modulatable_parameter.h"
#include "engine/module_adapter.h"
#include "modules/drums/drum_resonator.h"
#include "modules/drums/drum_resonator_modes.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using R = pellavin::Resonator;

constexpr double kRate = 44100.0;
constexpr double kMiddleC = 261.6255653005986;
constexpr double kPi = 3.141592653589793;

// ---------------------------------------------------------------------------------------------
// Mode sets

std::unique_ptr<DrumModeSet> builtSet(int type, int quality, std::vector<double> manual = {1.0, 2.0, 3.0, 4.0})
{
    auto set = std::make_unique<DrumModeSet>();
    set->setInitial();
    buildDrumModeSet(*set, type, quality, manual.data());
    return set;
}

TEST(DrumModeSets, ModeCountFollowsTheQualityTable)
{
    struct Case {
        int type;
        int quality;
        int modes;
    };
    const Case cases[] = {
        {0, -1, 4}, {0, 0, 4},  {1, 1, 17}, {2, 2, 31}, {3, 3, 71},   {4, 4, 31}, {5, 5, 31}, {0, 1024, 31},
        {6, 3, 71}, {7, 0, 4},  {8, 0, 1},  {8, 1, 2},  {8, 3, 4},    {8, 4, 1},  {8, 1024, 1}, {9, 3, 71},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drumModeCount(c.type, c.quality), c.modes) << "type " << c.type << " quality " << c.quality;
}

// The closed form of each type's ratios, computed here without the module's constants where one
// exists: string k; beam ((k + 0.5)/1.5)²; bar: five measured ratios, then the beam's law
// ((i + 1.5)·π·√2)² scaled; membranes and plates: their candidates sorted.
struct RatioCase {
    int type;
    int quality;
};

std::vector<double> besselZeros(int order, int count)
{
    // Sign changes of J_order on a fine grid, refined by bisection.
    std::vector<double> zeros;
    double x = 0.5;
    double previous = std::cyl_bessel_j(static_cast<double>(order), x);
    while (static_cast<int>(zeros.size()) < count) {
        const double next = x + 0.01;
        const double value = std::cyl_bessel_j(static_cast<double>(order), next);
        if ((previous < 0.0) != (value < 0.0)) {
            double lo = x;
            double hi = next;
            for (int i = 0; i < 60; ++i) {
                const double mid = 0.5 * (lo + hi);
                const double m = std::cyl_bessel_j(static_cast<double>(order), mid);
                if ((m < 0.0) == (previous < 0.0))
                    lo = mid;
                else
                    hi = mid;
            }
            zeros.push_back(0.5 * (lo + hi));
        }
        x = next;
        previous = value;
    }
    return zeros;
}

std::vector<double> expectedRatios(int type, int modes)
{
    std::vector<double> r;
    switch (type) {
    case 0:
        for (int k = 1; k <= modes; ++k)
            r.push_back(k);
        break;
    case 1:
        for (int k = 1; k <= modes; ++k)
            r.push_back(std::pow((k + 0.5) / 1.5, 2.0));
        break;
    case 2: {
        const double measured[5] = {1.0, 3.960352435312364, 10.669269518032975, 19.170697585024737, 27.004831738397787};
        for (int i = 0; i < modes; ++i)
            r.push_back(i < 5 ? measured[i] : std::pow((i + 1.5) * kPi * std::sqrt(2.0), 2.0) * 0.04469693244952598);
        break;
    }
    case 3: {
        const int c = static_cast<int>(std::sqrt(static_cast<double>(modes)));
        for (int m = 0; m <= c + 2; ++m)
            for (double z : besselZeros(m, c + 3))
                r.push_back(z);
        std::sort(r.begin(), r.end());
        const double lowest = r[0];
        for (double& x : r)
            x /= lowest;
        break;
    }
    default: {
        const int rows = static_cast<int>(std::sqrt(1.3 * modes)) + 1;
        const int columns = static_cast<int>(std::sqrt(modes / 1.3)) + 1;
        for (int i = 1; i <= rows; ++i)
            for (int l = 1; l <= columns; ++l) {
                const double square = (1.3 * l) * (1.3 * l) + i * i;
                r.push_back(type == 4 ? std::sqrt(square / 2.69) : square / 2.69);
            }
        std::sort(r.begin(), r.end());
        break;
    }
    }
    r.resize(static_cast<std::size_t>(modes));
    return r;
}

class DrumModeSetRatios : public ::testing::TestWithParam<RatioCase> {};

TEST_P(DrumModeSetRatios, MatchTheirClosedForms)
{
    const RatioCase c = GetParam();
    const auto set = builtSet(c.type, c.quality);
    const int modes = drumModeCount(c.type, c.quality);
    const std::vector<double> expected = expectedRatios(c.type, modes);
    // The membrane's zeros come from a single-precision table; the other forms are exact but for
    // the single-precision π of the shapes and the beam.
    const double tolerance = c.type == 3 ? 2e-5 : 1e-6;
    for (int i = 0; i < modes; ++i)
        EXPECT_NEAR(set->ratios[i] / expected[static_cast<std::size_t>(i)], 1.0, tolerance) << "mode " << i;
    EXPECT_NEAR(set->ratios[0], 1.0, 1e-12);
    EXPECT_EQ(set->twoDimensional, c.type == 4 || c.type == 5);
    const int grid = c.type == 3 ? modes + 21 : (c.type >= 4 ? static_cast<int>(std::sqrt(modes)) + 7 : modes + 2);
    EXPECT_EQ(set->gridSize, grid);
}

std::vector<RatioCase> ratioCases()
{
    std::vector<RatioCase> cases;
    for (int type = 0; type <= 5; ++type)
        for (int quality = 0; quality <= 4; ++quality)
            cases.push_back({type, quality});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(TypesAndQualities, DrumModeSetRatios, ::testing::ValuesIn(ratioCases()),
                         [](const ::testing::TestParamInfo<RatioCase>& info) {
                             return case_names::fromText("type " + std::to_string(info.param.type) + " quality " +
                                                             std::to_string(info.param.quality),
                                                         info.index);
                         });

TEST(DrumModeSets, ShapesAreTheModesDisplacements)
{
    // String, quality 1: mode k at point j is sin(j·k·π/(M + 1)).
    const auto line = builtSet(0, 1);
    for (int k = 1; k <= 17; ++k)
        for (int j = 0; j < 19; ++j)
            EXPECT_NEAR(line->shapes[k - 1][j], std::sin(j * k * kPi / 18.0), 5e-6);
    // Circular membrane, quality 0: the lowest mode is J0 over a diameter of 25 points.
    const auto drum = builtSet(3, 0);
    const double zero = besselZeros(0, 1)[0];
    for (int j = 0; j < 25; ++j)
        EXPECT_NEAR(drum->shapes[0][j], std::cyl_bessel_j(0.0, std::fabs(2.0 * j / 24.0 - 1.0) * zero), 1e-4) << j;
    // Rectangular membrane, quality 0: mode (1, 1) is a product of half sines on a 9 by 9 grid.
    const auto head = builtSet(4, 0);
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c)
            EXPECT_NEAR(head->shapes[0][r * 9 + c], std::sin(c * kPi / 8.0) * std::sin(r * kPi / 8.0), 1e-6);
    // Manual: four modes on six points, whatever the ratios.
    const auto manual = builtSet(8, 3, {1.0, 2.5, 4.0, 7.25});
    EXPECT_EQ(manual->gridSize, 6);
    EXPECT_DOUBLE_EQ(manual->ratios[1], 2.5);
    EXPECT_DOUBLE_EQ(manual->ratios[3], 7.25);
    EXPECT_NEAR(manual->shapes[2][4], std::sin(4 * 3 * 2.0 * kPi / 10.0), 1e-6);
}

TEST(DrumModeSets, ExcitationWeightsAreTheShapesAtTheStrike)
{
    // String, quality 0, struck at the middle: point 2.5 of 0..5. Odd modes read
    // (sin(2kπ/5) + sin(3kπ/5))/2; the middle is a node of the even ones, which keep a weight of
    // 0.0001 (the single-precision π leaves them a trace above 0).
    auto set = builtSet(0, 0);
    DrumStrike strike;
    strike.position = 0.5;
    computeDrumExcitationWeights(*set, strike, 0.0);
    for (int k = 1; k <= 4; ++k) {
        const double value = (std::sin(2 * k * kPi / 5.0) + std::sin(3 * k * kPi / 5.0)) / 2.0;
        const double expected = k % 2 == 0 ? 0.0001 : std::fabs(value) * 0.5;
        EXPECT_NEAR(set->weights[k - 1], expected, 1e-7) << "mode " << k;
        EXPECT_NEAR(set->weightChangeRatios[k - 1], expected / 1.0, 1e-7) << "mode " << k;
    }
    // Velocity moves the strike toward the middle (v > 0) or toward the end (v < 0).
    const double middle[4] = {set->weights[0], set->weights[1], set->weights[2], set->weights[3]};
    auto moved = builtSet(0, 0);
    strike.position = 0.2;
    strike.velocityModulation = 1.0;
    computeDrumExcitationWeights(*moved, strike, 1.0);
    for (int k = 0; k < 4; ++k)
        EXPECT_DOUBLE_EQ(moved->weights[k], middle[k]);
    EXPECT_NEAR(moved->weightChangeRatios[0], middle[0], 1e-12);
    strike.position = 0.8;
    strike.velocityModulation = -0.375;
    computeDrumExcitationWeights(*moved, strike, 1.0);  // 0.8·(1 − 0.375) = 0.5
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(moved->weights[k], middle[k], 1e-12);
    EXPECT_NEAR(moved->weightChangeRatios[0], 1.0, 1e-12);

    // The low cut softens the modes below 20·mode + 1 by (ratio / that)^(4·slope).
    auto cut = builtSet(0, 0);
    DrumStrike soft;
    soft.position = 0.29;
    auto plain = builtSet(0, 0);
    computeDrumExcitationWeights(*plain, soft, 0.0);
    soft.lowCutMode = 0.5;
    soft.lowCutSlope = 0.25;
    computeDrumExcitationWeights(*cut, soft, 0.0);
    for (int k = 1; k <= 4; ++k)
        EXPECT_NEAR(cut->weights[k - 1], std::max(plain->weights[k - 1] * (k / 11.0), 0.0001), 1e-12) << k;

    // A rectangle is struck at (p, 0.9·p): p = 0.5 puts the strike on a nodal line of mode (2, 1).
    auto head = builtSet(4, 0);
    int modeTwoOne = -1;
    for (int k = 0; k < 4; ++k)
        if (std::fabs(head->ratios[k] - std::sqrt((1.69 + 4.0) / 2.69)) < 1e-9)
            modeTwoOne = k;
    ASSERT_GE(modeTwoOne, 0);
    DrumStrike centre;
    centre.position = 0.5;
    computeDrumExcitationWeights(*head, centre, 0.0);
    EXPECT_NEAR(std::fabs(head->weights[modeTwoOne]), 0.0001, 1e-12);
    EXPECT_GT(head->weights[0], 0.2);
}

TEST(DrumModeSets, APositionErrorDrawsTwoNumbersAndStaysOnTheObject)
{
    for (double error : {0.02, 0.5, 0.99}) {
        auto set = builtSet(0, 3);
        DrumStrike strike;
        strike.position = 0.5;
        strike.error = error;
        strike.velocityModulation = 1.0;
        platform::seedRandom(11);
        for (int hit = 0; hit < 200; ++hit) {
            computeDrumExcitationWeights(*set, strike, 1.0);
            for (int k = 0; k < 71; ++k)
                ASSERT_TRUE(std::fabs(set->weights[k]) >= 0.0001 && std::fabs(set->weights[k]) <= 0.5) << error;
        }
        const int next = platform::random15();
        platform::seedRandom(11);
        for (int draw = 0; draw < (error > 0.02 ? 400 : 0); ++draw)
            platform::random15();
        EXPECT_EQ(next, platform::random15()) << "error " << error;
    }
}

// ---------------------------------------------------------------------------------------------
// The module, struck

R& resonatorOf(ModuleHarness& h)
{
    return *static_cast<R*>(module_state(h.record()));
}

struct Playing {
    double pitchA = 0.0;
    double pitchB = 0.0;
    double velocity = 0.0;
    long strikeAt = 10;             // the trigger rises here, with an impulse of excitation
    double strikeLevel = 1.0;       // the impulse's height
    long damperFrom = -1;           // the damper is held from here on (never when negative)
    std::function<double(long)> pitchBAt;  // overrides pitchB when set
};

float feed(const Playing& p, long n, int inlet)
{
    switch (inlet) {
    case 1:
        return n >= p.strikeAt && n < p.strikeAt + 100 ? static_cast<float>(p.strikeLevel) : 0.0f;
    case 2:
        return n == p.strikeAt ? 1.0f : 0.0f;
    case 3:
        return static_cast<float>(p.pitchA);
    case 5:
        return static_cast<float>(p.velocity);
    case 6:
        return static_cast<float>(p.pitchBAt ? p.pitchBAt(n) : p.pitchB);
    case 7:
        return p.damperFrom >= 0 && n >= p.damperFrom ? 1.0f : 0.0f;
    default:
        return 0.0f;
    }
}

std::unique_ptr<ModuleHarness> newResonator(int block = 256)
{
    return std::make_unique<ModuleHarness>(ModuleAdapter<R>::create("44100 1024 r"), block);
}

std::vector<float> play(ModuleHarness& h, const Playing& p, long frames)
{
    return h.renderInBlocks(frames, [&](long n, int inlet) { return feed(p, n, inlet); });
}

// Only A, or only B (the default), sounds.
void soloResonator(ModuleHarness& h, bool a)
{
    h.applyValue(R::kOnA, a ? 1.0f : 0.0f);
    h.applyValue(R::kOnB, a ? 0.0f : 1.0f);
}

// The strongest partial within 6 % of hz, interpolated, over 32768 frames.
double partialNear(const std::vector<float>& x, double hz)
{
    const std::vector<double> spectrum = test_support::magnitudes(test_support::hannSpectrum(x, 0, 32768));
    const double binHz = kRate / 32768.0;
    const auto bin = test_support::strongestBin(spectrum, static_cast<std::size_t>(hz * 0.94 / binHz),
                                                static_cast<std::size_t>(hz * 1.06 / binHz) + 1);
    return test_support::interpolatedBin(spectrum, bin) * binHz;
}

// The time a decaying tone takes to fall by 60 dB: a straight line through its level in 10 ms
// windows between 6 and 40 dB below the loudest window after `from`.
double sixtyDecibelTime(const std::vector<float>& x, std::size_t from)
{
    const std::size_t window = 441;
    std::vector<double> levels;
    for (std::size_t i = from; i + window <= x.size(); i += window) {
        double sum = 0.0;
        for (std::size_t j = i; j < i + window; ++j)
            sum += static_cast<double>(x[j]) * x[j];
        levels.push_back(10.0 * std::log10(sum / window + 1e-300));
    }
    const std::size_t loudest = static_cast<std::size_t>(std::max_element(levels.begin(), levels.end()) - levels.begin());
    double n = 0.0, st = 0.0, sl = 0.0, stt = 0.0, stl = 0.0;
    for (std::size_t i = loudest; i < levels.size(); ++i) {
        const double drop = levels[loudest] - levels[i];
        if (drop < 6.0 || drop > 40.0)
            continue;
        const double t = static_cast<double>(i) * window / kRate;
        n += 1.0;
        st += t;
        sl += levels[i];
        stt += t * t;
        stl += t * levels[i];
    }
    const double slope = (n * stl - st * sl) / (n * stt - st * st);
    return -60.0 / slope;
}

struct PitchCase {
    bool a;
    int type;
    double pitch;
};

class DrumResonatorPitch : public ::testing::TestWithParam<PitchCase> {};

// A modal resonator struck at pitch p rings with its first mode at middle C·2^p (times the first
// ratio, 1 but for rounding), within 3 cents.
TEST_P(DrumResonatorPitch, FirstModeRingsAtTheAskedFrequency)
{
    const PitchCase c = GetParam();
    auto h = newResonator();
    soloResonator(*h, c.a);
    h->applyValue(c.a ? R::kTypeA : R::kTypeB, static_cast<float>(c.type));
    Playing p;
    (c.a ? p.pitchA : p.pitchB) = c.pitch;
    const std::vector<float> out = play(*h, p, 32768);
    const double firstRatio = resonatorOf(*h).pair.sets[c.a ? 0 : 1].ratios[0];
    EXPECT_NEAR(firstRatio, 1.0, 1e-9);
    const double hz = kMiddleC * std::pow(2.0, c.pitch);
    EXPECT_NEAR(test_support::cents(partialNear(out, hz), hz), 0.0, 3.0);
}

std::vector<PitchCase> pitchCases()
{
    std::vector<PitchCase> cases;
    for (bool a : {true, false})
        for (int type : {0, 1, 2, 3, 4, 5, 8})
            for (double pitch : {-3.0, -1.75, 0.0, 0.6, 2.0, 3.3, 4.0})
                cases.push_back({a, type, pitch});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ModalTypes, DrumResonatorPitch, ::testing::ValuesIn(pitchCases()),
                         [](const ::testing::TestParamInfo<PitchCase>& info) {
                             return case_names::fromText(std::string(info.param.a ? "A" : "B") + " type " +
                                                             std::to_string(info.param.type) + " pitch " +
                                                             case_names::number(info.param.pitch),
                                                         info.index);
                         });

// Decay times: the first mode of a single-mode resonator falls by 60 dB in T·D seconds, T =
// base^tone with base 2^p for tone ≤ 0, and D the decay times 2^(velocity term·velocity mod).
TEST(DrumResonatorSound, DecayTimesFollowTheDecayToneAndVelocity)
{
    struct Case {
        bool a;
        double decay;
        double tone;
        double pitch;
        double velocityMod;
        double velocity;
        double seconds;
    };
    const Case cases[] = {
        {true, 0.3, 0.0, 0.0, 0.0, 0.0, 0.3},   {true, 2.0, 0.0, 0.0, 0.0, 0.0, 2.0},
        {false, 0.5, 0.0, 0.0, 0.0, 0.0, 0.5},  {false, 3.0, 0.0, 0.0, 0.0, 0.0, 3.0},
        {true, 1.0, -1.0, 1.0, 0.0, 0.0, 0.5},  {true, 1.0, -1.0, -1.0, 0.0, 0.0, 2.0},
        {false, 0.8, -2.0, 1.0, 0.0, 0.0, 0.2}, {false, 1.0, 0.0, 0.0, 1.0, 0.984375, 2.0},
        {true, 1.0, 0.0, 0.0, -1.0, 0.984375, 0.5},
    };
    for (const Case& c : cases) {
        auto h = newResonator();
        soloResonator(*h, c.a);
        const int offset = c.a ? 0 : R::kResonatorBOffset;
        h->applyValue(R::kTypeA + offset, 8.0f);
        h->applyValue(R::kDecayA + offset, static_cast<float>(c.decay));
        h->applyValue(R::kToneA + offset, static_cast<float>(c.tone));
        h->applyValue(R::kDecay0VelocityModA + offset, static_cast<float>(c.velocityMod));
        Playing p;
        (c.a ? p.pitchA : p.pitchB) = c.pitch;
        p.velocity = c.velocity;
        const std::vector<float> out = play(*h, p, static_cast<long>(kRate * (0.8 * c.seconds + 0.1)));
        EXPECT_NEAR(sixtyDecibelTime(out, 0) / c.seconds, 1.0, 0.05)
            << (c.a ? "A" : "B") << " decay " << c.decay << " tone " << c.tone << " pitch " << c.pitch;
    }
}

// Held, the damper shortens the decay toward decay0_damped·decay; a factor of 0.9 or more leaves
// the resonator alone. Let go, the decay stays damped until the next strike.
TEST(DrumResonatorSound, DamperShortensTheDecay)
{
    for (const double factor : {0.1, 0.25, 0.95}) {
        auto h = newResonator();
        h->applyValue(R::kTypeB, 8.0f);
        h->applyValue(R::kDecayB, 2.0f);
        h->applyValue(R::kDecay0DampedB, static_cast<float>(factor));
        Playing p;
        p.damperFrom = 4410;
        const std::vector<float> out = play(*h, p, static_cast<long>(kRate * 1.7));
        const double expected = factor < 0.9 ? 2.0 * factor : 2.0;
        EXPECT_NEAR(sixtyDecibelTime(out, 4410 + 441) / expected, 1.0, 0.05) << "factor " << factor;
    }
}

// The tubes sound at their asked pitch: type 7 with all harmonics, type 6 with the odd ones only.
TEST(DrumResonatorSound, TubesSoundAtTheirAskedPitch)
{
    for (bool a : {true, false})
        for (int type : {6, 7})
            for (double pitch : {-1.5, -0.5, 0.0, 1.0, 2.0}) {
                auto h = newResonator();
                soloResonator(*h, a);
                const int offset = a ? 0 : R::kResonatorBOffset;
                h->applyValue(R::kTypeA + offset, static_cast<float>(type));
                h->applyValue(R::kRadiusA + offset, 3.0f);
                Playing p;
                (a ? p.pitchA : p.pitchB) = pitch;
                const std::vector<float> out = play(*h, p, 32768);
                const double hz = kMiddleC * std::pow(2.0, pitch);
                const std::string what = std::string(a ? "A" : "B") + " type " + std::to_string(type) + " pitch " +
                                         std::to_string(pitch);
                EXPECT_NEAR(test_support::cents(partialNear(out, hz), hz), 0.0, 5.0) << what;
                const double second = test_support::goertzelMagnitude(out, 0, 32768, 2.0 * hz, kRate);
                const double third = test_support::goertzelMagnitude(out, 0, 32768, 3.0 * hz, kRate);
                if (type == 6)
                    EXPECT_LT(second, 0.01 * third) << what;
                else
                    EXPECT_GT(second, 0.1 * third) << what;
            }
}

// The tubes' pitch table (tests/support/tube_pitch_table.h) around middle C. Before the loss
// low-pass's delay was counted the default radius rang 420 cents flat closed and 210 open.
class DrumTubePitch : public ::testing::TestWithParam<tube_pitch_table::Case> {};

TEST_P(DrumTubePitch, RingsWithinFiveCentsOfTheAskedPitch)
{
    const tube_pitch_table::Case c = GetParam();
    auto h = newResonator();
    soloResonator(*h, c.a);
    const int offset = c.a ? 0 : R::kResonatorBOffset;
    h->applyValue(R::kTypeA + offset, static_cast<float>(c.type));
    h->applyValue(R::kRadiusA + offset, c.radius);
    Playing p;
    (c.a ? p.pitchA : p.pitchB) = c.pitch;
    p.strikeLevel = c.level;
    p.velocity = c.level;
    const std::vector<float> out = play(*h, p, 16384);
    const double hz = kMiddleC * std::exp2(c.pitch);
    tube_pitch_table::expectRingsAt(out, 110.0, hz, kRate, partialNear(out, hz));
}

INSTANTIATE_TEST_SUITE_P(Tubes, DrumTubePitch, ::testing::ValuesIn(tube_pitch_table::cases()), tube_pitch_table::name);

// A strike at a new pitch re-tunes a ringing mode: below π/2 radians per sample it rings on at the
// new pitch, above it the pitch jump silences it.
TEST(DrumResonatorSound, APitchJumpKeepsLowModesRingingAndSilencesHighOnes)
{
    struct Case {
        double from;
        double to;
        bool keepsRinging;
    };
    for (const Case c : {Case{0.0, 1.0, true}, Case{-1.0, -1.5, true}, Case{5.5, 5.6, false}}) {
        auto h = newResonator();
        h->applyValue(R::kTypeB, 8.0f);
        h->applyValue(R::kDecayB, 5.0f);
        // Struck with an impulse at `from`, struck again at `to` 8192 frames later with none.
        const std::vector<float> out = h->renderInBlocks(8192 + 32768, [&](long n, int inlet) -> float {
            switch (inlet) {
            case 1:
                return (n >= 10 && n < 100) || (n >= 8192 && n < 8300) ? 1.0f : 0.0f;
            case 2:
                return n == 10 ? 1.0f : 0.0f;
            case 6:
                return static_cast<float>(n < 8192 ? c.from : c.to);
            default:
                return 0.0f;
            }
        });
        const std::vector<float> before(out.begin() + 4096, out.begin() + 8192);
        const std::vector<float> after(out.begin() + 8192, out.end());
        const double hz = kMiddleC * std::pow(2.0, c.to);
        const std::string what = "from " + std::to_string(c.from) + " to " + std::to_string(c.to);
        if (c.keepsRinging) {
            EXPECT_NEAR(test_support::cents(partialNear(after, hz), hz), 0.0, 3.0) << what;
            EXPECT_GT(test_support::peak(after, 0, after.size()), 0.3 * test_support::peak(before, 0, before.size())) << what;
        } else {
            // Only the input high-pass's fading tail is left.
            EXPECT_LT(test_support::peak(after, 0, after.size()), 1e-9 * test_support::peak(before, 0, before.size()))
                << what;
        }
    }
}

// A rings at middle C (pitch 0 on In 3) and B an octave higher (1 on In 6), each with one mode, so
// that the output shows which of them sounds.
struct RoutingCase {
    float onA;
    float onB;
    float coupled;
    std::int32_t routing;
    bool hearA;
    bool hearB;
};

TEST(DrumResonatorSound, TheFourRoutings)
{
    const RoutingCase cases[] = {
        {0.0f, 1.0f, 0.0f, R::kBOnly, false, true},     {1.0f, 0.0f, 0.0f, R::kAOnly, true, false},
        {1.0f, 0.0f, 1.0f, R::kAOnly, true, false},     {1.0f, 1.0f, 0.0f, R::kParallel, true, true},
        {1.0f, 1.0f, 1.0f, R::kACoupledIntoB, true, true}, {0.0f, 0.0f, 1.0f, R::kSilent, false, false},
    };
    Playing p;
    p.pitchB = 1.0;
    const double hzA = kMiddleC;
    const double hzB = 2.0 * kMiddleC;
    std::vector<float> parallel;
    for (const RoutingCase& c : cases) {
        auto h = newResonator();
        h->applyValue(R::kOnA, c.onA);
        h->applyValue(R::kOnB, c.onB);
        h->applyValue(R::kCoupled, c.coupled);
        h->applyValue(R::kTypeA, 8.0f);
        h->applyValue(R::kTypeB, 8.0f);
        const std::vector<float> out = play(*h, p, 32768);
        EXPECT_EQ(resonatorOf(*h).routing, c.routing);
        const std::string what = "routing " + std::to_string(c.routing);
        if (c.routing == R::kSilent) {
            for (float x : out)
                ASSERT_EQ(x, 0.0f) << what;
            continue;
        }
        const double a = test_support::goertzelMagnitude(out, 0, 32768, hzA, kRate);
        const double b = test_support::goertzelMagnitude(out, 0, 32768, hzB, kRate);
        const double loudest = std::max(a, b);
        EXPECT_GT(loudest, 1.0) << what;
        EXPECT_EQ(a > 0.01 * loudest, c.hearA) << what << ": A " << a << ", B " << b;
        EXPECT_EQ(b > 0.01 * loudest, c.hearB) << what << ": A " << a << ", B " << b;
        if (c.routing == R::kParallel)
            parallel = out;
        if (c.routing == R::kACoupledIntoB) {
            ASSERT_EQ(parallel.size(), out.size());
            EXPECT_NE(parallel, out) << "coupling is not the parallel sum";
        }
    }
}

// A fresh module sounds through B alone: type 0, quality 0 (four harmonic modes), decay 1 s.
TEST(DrumResonatorSound, AFreshModuleRingsResonatorBAsAFourModeString)
{
    auto h = newResonator();
    const std::vector<float> out = play(*h, Playing{}, 32768);
    const R& m = resonatorOf(*h);
    EXPECT_EQ(m.routing, R::kBOnly);
    EXPECT_EQ(m.pair.sets[1].type, 0);
    EXPECT_EQ(m.pair.filters[1].activeModes, 4);
    const double first = test_support::goertzelMagnitude(out, 0, 32768, kMiddleC, kRate);
    EXPECT_GT(first, 1.0);
    for (int k = 2; k <= 4; ++k)
        EXPECT_GT(test_support::goertzelMagnitude(out, 0, 32768, k * kMiddleC, kRate), 0.002 * first) << "mode " << k;
    EXPECT_NEAR(sixtyDecibelTime(out, 0), 1.0 / 1.0, 0.05);
}

// Scripts and stored texts address the parameters by these names and ids; decay_b's range is
// shorter than decay_a's.
TEST(DrumResonatorSound, ParametersHaveTheirNamesIdsAndRanges)
{
    auto h = newResonator();
    R& m = resonatorOf(*h);
    struct Case {
        int id;
        const char* name;
    };
    const Case cases[] = {
        {R::kBalance, "balance"},          {R::kCoupled, "coupled"},
        {R::kOnA, "on_a"},                 {R::kTypeA, "type_a"},
        {R::kQualityA, "quality_a"},       {R::kFrequencyA, "frequency_a"},
        {R::kImpFreqA, "imp_freq_a"},      {R::kDecayA, "decay_a"},
        {R::kDecay0DampedA, "decay0_damped_a"}, {R::kDecay0VelocityModA, "decay0_velocity_mod_a"},
        {R::kToneA, "tone_a"},             {R::kRadiusA, "radius_a"},
        {R::kExciXA, "exci_x_a"},          {R::kExciErrorA, "exci_error_a"},
        {R::kExciModVA, "exci_mod_v_a"},   {R::kRatioA, "ratio_a"},
        {R::kManualF1A, "manual_f1_a"},    {R::kManualF4A, "manual_f4_a"},
        {R::kLowCutModeA, "low_cut_mode_a"}, {R::kLowCutSlopeA, "low_cut_slope_a"},
        {R::kOnB, "on_b"},                 {R::kTypeB, "type_b"},
        {R::kDecayB, "decay_b"},           {R::kExciXB, "exci_x_b"},
        {R::kManualF3B, "manual_f3_b"},    {R::kLowCutSlopeB, "low_cut_slope_b"},
        {R::kToneB + kAutoModulatorIdOffset, "tone_b_auto_modulator"},
    };
    for (const Case& c : cases) {
        const Parameter* parameter = m.getParameter(c.id);
        ASSERT_NE(parameter, nullptr) << c.name;
        EXPECT_STREQ(parameter->getName(), c.name);
    }
    for (int unused : {12, 13, 15, 18, 19, 37, 38, 40, 43, 44})
        EXPECT_EQ(m.getParameter(unused), nullptr) << unused;
    EXPECT_FLOAT_EQ(m.a.decay.lowest, 0.005f);
    EXPECT_FLOAT_EQ(m.a.decay.highest, 100.0f);
    EXPECT_FLOAT_EQ(m.b.decay.lowest, 0.0005f);
    EXPECT_FLOAT_EQ(m.b.decay.highest, 35.0f);
    EXPECT_EQ(m.onA.value, 0.0f);
    EXPECT_EQ(m.onB.value, 1.0f);
}

// In parallel, balance −1 leaves mostly A and +1 mostly B; ratio_a and ratio_b change nothing.
TEST(DrumResonatorSound, BalanceWeighsTheParallelResonatorsAndRatioDoesNothing)
{
    Playing p;
    p.pitchB = 1.0;
    const auto render = [&](float balance, float ratio) {
        auto h = newResonator();
        h->applyValue(R::kOnA, 1.0f);
        h->applyValue(R::kTypeA, 8.0f);
        h->applyValue(R::kTypeB, 8.0f);
        h->applyValue(R::kBalance, balance);
        h->applyValue(R::kRatioA, ratio);
        h->applyValue(R::kRatioB, ratio);
        return play(*h, p, 32768);
    };
    const auto levels = [](const std::vector<float>& out) {
        return std::pair{test_support::goertzelMagnitude(out, 0, 32768, kMiddleC, kRate),
                         test_support::goertzelMagnitude(out, 0, 32768, 2.0 * kMiddleC, kRate)};
    };
    const auto [aLeft, bLeft] = levels(render(-1.0f, 1.5f));
    const auto [aRight, bRight] = levels(render(1.0f, 1.5f));
    EXPECT_GT(aLeft, 100.0 * bLeft);
    EXPECT_GT(bRight, 100.0 * aRight);
    EXPECT_EQ(render(0.25f, 1.0f), render(0.25f, 20.0f));
}

// Parameter changes glide at the control rate: one step every 6 frames, the target reached after
// exactly 400 steps; the same value again starts no glide.
TEST(DrumResonatorControl, ParameterRampsStepOnceEverySixFramesFor400Ticks)
{
    auto h = newResonator(1);
    play(*h, Playing{}, 100);
    R& m = resonatorOf(*h);
    const R::ControlRamp& frequency = m.resonators[1].controls[R::kFrequency];
    ASSERT_EQ(frequency.value, 0.0);
    h->applyValue(R::kFrequencyB, 2.0f);
    std::vector<long> steps;
    double last = frequency.value;
    for (long frame = 0; frame < 2600; ++frame) {
        h->process(1);
        if (frequency.value != last)
            steps.push_back(frame);
        last = frequency.value;
    }
    ASSERT_EQ(steps.size(), 400u);
    for (std::size_t i = 1; i < steps.size(); ++i)
        ASSERT_EQ(steps[i] - steps[i - 1], R::kFramesPerTick) << i;
    EXPECT_LT(steps.front(), R::kFramesPerTick);
    EXPECT_EQ(frequency.value, 2.0);
    EXPECT_EQ(frequency.remaining, 0);

    h->applyValue(R::kFrequencyB, 2.0f);
    h->applyValue(R::kRatioB, 3.0f);  // a change elsewhere makes the module read its parameters again
    h->process(1);
    EXPECT_EQ(frequency.remaining, 0);
    for (int frame = 0; frame < 60; ++frame)
        h->process(1);
    EXPECT_EQ(frequency.value, 2.0);
}

// Coefficients are computed only when an input they depend on changed: each computation takes the
// pitch input of that moment, so a pitch input that moves without a strike shows when one ran.
// Mode sets are rebuilt only for a new type or quality, weights only for a strike that moved.
TEST(DrumResonatorControl, CoefficientsModeSetsAndWeightsAreRebuiltOnlyWhenNeeded)
{
    auto h = newResonator(64);
    R& m = resonatorOf(*h);
    double pitchB = 0.0;
    long strikeAt = 10;
    long n = 0;
    const auto run = [&](long frames) {
        Playing p;
        p.strikeAt = strikeAt;
        p.pitchBAt = [&](long) { return pitchB; };
        for (long i = 0; i < frames; i += 64) {
            for (int k = 1; k <= 7; ++k)
                for (int j = 0; j < 64; ++j)
                    h->in(k)[static_cast<std::size_t>(j)] = feed(p, n + j, k);
            h->process();
            n += 64;
        }
    };
    DrumResonatorFilter& b = m.pair.filters[1];
    DrumModeSet& set = m.pair.sets[1];
    run(4096);
    ASSERT_EQ(b.rememberedPitch, 0.0);

    pitchB = 0.5;
    run(4096);
    EXPECT_EQ(b.rememberedPitch, 0.0) << "nothing changed";
    for (int id : {R::kRatioB, R::kExciXB, R::kExciErrorB, R::kLowCutModeB, R::kRatioA, R::kToneA}) {
        h->applyValue(id, 0.3f);
        run(4096);
        EXPECT_EQ(b.rememberedPitch, 0.0) << "parameter " << id;
    }
    for (int id : {R::kToneB, R::kImpFreqB, R::kRadiusB, R::kBalance, R::kDecayB, R::kFrequencyB}) {
        pitchB += 0.125;
        h->applyValue(id, 0.7f);
        run(4096);
        EXPECT_EQ(b.rememberedPitch, pitchB) << "parameter " << id;
    }
    pitchB += 0.125;
    strikeAt = n + 100;
    run(4096);
    EXPECT_EQ(b.rememberedPitch, pitchB) << "a strike";

    // The mode set: a marked ratio stays until the quality changes.
    set.ratios[0] = 1.0625;
    h->applyValue(R::kDecayB, 2.0f);
    h->applyValue(R::kQualityB, 0.0f);
    run(512);
    EXPECT_EQ(set.ratios[0], 1.0625);
    h->applyValue(R::kQualityB, 1.0f);
    run(512);
    EXPECT_EQ(set.ratios[0], 1.0);
    EXPECT_EQ(set.gridSize, 19);

    // The weights: a strike at the same place without a random error leaves them; one at a new
    // place computes them.
    h->applyValue(R::kExciErrorB, 0.01f);
    strikeAt = n + 100;
    run(4096);
    set.weights[0] = 0.125;
    strikeAt = n + 100;
    run(4096);
    EXPECT_EQ(set.weights[0], 0.125);
    h->applyValue(R::kExciXB, 0.1f);
    strikeAt = n + 100;
    run(4096);
    EXPECT_NE(set.weights[0], 0.125);
}

// The damper recomputes the coefficients while its glide runs, and leaves a resonator whose
// decay0_damped is 0.9 or more alone.
TEST(DrumResonatorControl, TheDamperRecomputesOnlyWhileItGlides)
{
    for (const float factor : {0.5f, 0.95f}) {
        auto h = newResonator(64);
        h->applyValue(R::kDecay0DampedB, factor);
        // Struck at pitch 0; the pitch input then moves to 0.25 without a strike.
        play(*h, Playing{}, 4410);
        Playing later;
        later.strikeAt = -1000;
        later.pitchB = 0.25;
        play(*h, later, 4410);
        EXPECT_EQ(resonatorOf(*h).pair.filters[1].rememberedPitch, 0.0);
        later.damperFrom = 0;
        play(*h, later, 300);
        EXPECT_EQ(resonatorOf(*h).pair.filters[1].rememberedPitch, factor < 0.9f ? 0.25 : 0.0) << factor;
    }
}

} // namespace
