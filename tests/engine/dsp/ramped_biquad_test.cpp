// RampedBiquad: the glide of its coefficients, the limits of its settings, and its responses
// measured by FFT against the cookbook filters' analytic magnitude.

#include "engine/dsp/ramped_biquad.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

namespace {

using Setter = void (RampedBiquad::*)(float, float, bool);

// A shape pairs its name with a setter taking frequency, Q and a flag: true jumps to the new
// coefficients, false glides to them.
struct Shape {
    const char* name;
    Setter set;
};

// The order is the shape code: index 0, 1 and 2 are the codes that ResponseCase and
// analyticMagnitude use for low, band and high pass.
const Shape kShapes[] = {
    {"LowPass", &RampedBiquad::setLowPass},
    {"BandPass", &RampedBiquad::setBandPass},
    {"HighPass", &RampedBiquad::setHighPass},
};

// These are the values each of the filter's coefficient ramps is heading for, in ramp order.
std::vector<float> targets(const RampedBiquad& filter)
{
    std::vector<float> t;
    for (const LinearRamp& ramp : filter.ramps)
        t.push_back(ramp.target);
    return t;
}

// These are the values the ramps stand at now, which are the ones tick filters with.
std::vector<float> currents(const RampedBiquad& filter)
{
    std::vector<float> c;
    for (const LinearRamp& ramp : filter.ramps)
        c.push_back(ramp.current);
    return c;
}

// The setting is applied immediately, so a filter made here has current equal to target and
// nothing gliding.
RampedBiquad made(Setter set, float frequency, float q, float rate = 48000.0f)
{
    RampedBiquad filter;
    filter.init(rate);
    (filter.*set)(frequency, q, true);
    return filter;
}

TEST(RampedBiquad, StartsSilentWithTheOwnersInitialCoefficients)
{
    RampedBiquad filter;
    filter.init(44100.0f);
    // The first three coefficients are zero, so no input, the impulse on the first tick included,
    // reaches the output.
    EXPECT_EQ(currents(filter), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 1.0f}));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(filter.tick(i == 0 ? 1.0f : 0.5f), 0.0f);
}

TEST(RampedBiquad, GlidesThirtyStepsUsingTheOldCoefficientsOnTheFirstTick)
{
    RampedBiquad filter = made(&RampedBiquad::setLowPass, 500.0f, 0.707f);
    const std::vector<float> before = currents(filter);
    filter.setHighPass(4000.0f, 2.0f, false);
    const std::vector<float> after = targets(filter);

    // The first tick filters with the coefficients that stood before the call.
    const float x = 0.25f;
    // The filter's memory is empty, so only the input term counts: the input plus the 1e-22 offset
    // (the value of kAntiDenormalF), times before[0] over before[3].
    const float expected = ((x + 1e-22f) * before[0]) / before[3];
    EXPECT_EQ(filter.tick(x), expected);
    // Ticks 2 to 29 give 29 ticks in all. Each moving coefficient then lies one step short of its
    // target.
    for (int i = 1; i < 29; ++i)
        filter.tick(0.0f);
    // After 29 ticks one increment is left on every moving coefficient.
    for (int c = 0; c < RampedBiquad::kG; ++c) {
        // A coefficient the new setting leaves unchanged has no step to check.
        if (before[c] == after[c])
            continue;
        EXPECT_NE(filter.ramps[c].current, after[c]) << c;
        EXPECT_NEAR(filter.ramps[c].current + filter.ramps[c].step, after[c], 1e-5f) << c;
    }
    // The 30th tick must land exactly on the targets, not just near them, and end the glide.
    filter.tick(0.0f);
    EXPECT_EQ(currents(filter), after);  // exactly, after the 30th
    EXPECT_FALSE(filter.isGliding());
}

TEST(RampedBiquad, SameSettingsAgainStartNoGlideAndAChangeMidwayRestartsFromWhereItIs)
{
    RampedBiquad filter = made(&RampedBiquad::setBandPass, 1000.0f, 3.0f);
    // Setting the same values again, even with gliding allowed, must not start a glide.
    filter.setBandPass(1000.0f, 3.0f, false);
    EXPECT_FALSE(filter.isGliding());

    filter.setBandPass(2000.0f, 3.0f, false);
    for (int i = 0; i < 10; ++i)
        filter.tick(0.0f);
    // Ten ticks into a glide toward 2000 Hz, this records where the coefficient stands.
    const float midway = filter.ramps[RampedBiquad::kA1].current;
    // The new target keeps the value reached and restarts with the full kRampLength steps, instead
    // of jumping or going on with the old count.
    filter.setBandPass(3000.0f, 3.0f, false);
    EXPECT_EQ(filter.ramps[RampedBiquad::kA1].current, midway);
    EXPECT_EQ(filter.ramps[RampedBiquad::kA1].stepsLeft, RampedBiquad::kRampLength);
}

TEST(RampedBiquad, ImmediateSettingsAndResetClearTheMemory)
{
    RampedBiquad filter = made(&RampedBiquad::setLowPass, 2000.0f, 0.707f);
    for (int i = 0; i < 20; ++i)
        filter.tick(1.0f);
    // Twenty ticks of input fill the filter's memory. An immediate setting clears it, so the next
    // output equals a freshly made filter's output.
    filter.setLowPass(2000.0f, 0.707f, true);
    RampedBiquad fresh = made(&RampedBiquad::setLowPass, 2000.0f, 0.707f);
    EXPECT_EQ(filter.tick(0.5f), fresh.tick(0.5f));

    filter.setLowPass(6000.0f, 0.707f, false);
    filter.tick(1.0f);
    // reset ends the glide and clears the memory. It also places every coefficient on the target
    // of the unfinished 6000 Hz glide.
    filter.reset();
    EXPECT_FALSE(filter.isGliding());
    EXPECT_EQ(filter.x1, 0.0f);
    EXPECT_EQ(filter.y1, 0.0f);
    EXPECT_EQ(currents(filter), targets(made(&RampedBiquad::setLowPass, 6000.0f, 0.707f)));
}

// An out-of-range setting, and the in-range setting whose coefficients it must give.
struct LimitCase {
    const char* name;
    float frequency;
    float q;
    float asFrequency;  // behaves as this setting
    float asQ;
};

// Failure messages name the case, not its bytes.
void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class RampedBiquadLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RampedBiquadLimits, SettingsOutsideTheRangeActAsItsEdge)
{
    const LimitCase& c = GetParam();
    for (const Shape& shape : kShapes) {
        // For each shape only the targets are compared, since made applies the setting
        // immediately.
        const std::vector<float> got = targets(made(shape.set, c.frequency, c.q));
        const std::vector<float> want = targets(made(shape.set, c.asFrequency, c.asQ));
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1e-6f) << shape.name << " coefficient " << i;
    }
}

// At 48000 Hz the frequency edges are 14.4 Hz and 21600 Hz, which is 0.45 of the rate. Zero,
// negative and NaN frequencies act as the low edge; 30000 Hz and infinity act as the high edge. Q
// is held at 100 above, and a Q of zero or NaN acts as kMinimumQ.
INSTANTIATE_TEST_SUITE_P(
    Edges, RampedBiquadLimits,
    ::testing::Values(LimitCase{"ZeroHz", 0.0f, 1.0f, 14.4f, 1.0f},
                      LimitCase{"NegativeHz", -300.0f, 1.0f, 14.4f, 1.0f},
                      LimitCase{"NotANumberHz", std::numeric_limits<float>::quiet_NaN(), 1.0f, 14.4f, 1.0f},
                      LimitCase{"AboveNyquist", 30000.0f, 1.0f, 21600.0f, 1.0f},
                      LimitCase{"InfiniteHz", std::numeric_limits<float>::infinity(), 1.0f, 21600.0f, 1.0f},
                      LimitCase{"QOf1000", 1000.0f, 1000.0f, 1000.0f, 100.0f},
                      LimitCase{"QZero", 1000.0f, 0.0f, 1000.0f, RampedBiquad::kMinimumQ},
                      LimitCase{"QNotANumber", 1000.0f, std::numeric_limits<float>::quiet_NaN(), 1000.0f,
                                RampedBiquad::kMinimumQ}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// |H(e^jw)| of the cookbook filter, in double precision.
double analyticMagnitude(int shape, double frequency, double q, double rate, double at)
{
    // w0 is the centre frequency in radians per sample, for example 2π·1000/48000 ≈ 0.1309. alpha
    // sets the bandwidth from Q.
    const double w0 = 2.0 * M_PI * frequency / rate;
    const double c = std::cos(w0);
    const double s = std::sin(w0);
    const double alpha = s / (2.0 * q);
    double b[3];
    // The shape codes follow kShapes: 0 low pass, 1 band pass, 2 high pass.
    if (shape == 0)
        b[0] = (1 - c) / 2, b[1] = 1 - c, b[2] = (1 - c) / 2;
    else if (shape == 1)
        b[0] = s / 2, b[1] = 0, b[2] = -s / 2;
    else
        b[0] = (1 + c) / 2, b[1] = -(1 + c), b[2] = (1 + c) / 2;
    const double a[3] = {1 + alpha, -2 * c, 1 - alpha};
    // z1 is e^(-jω) at the frequency asked for, and z2 is its square. a[0] is left unnormalised
    // because it cancels out in the ratio of the two magnitudes.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * at / rate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs(b[0] + b[1] * z1 + b[2] * z2) / std::abs(a[0] + a[1] * z1 + a[2] * z2);
}

// shape indexes kShapes and selects the matching branch of analyticMagnitude.
struct ResponseCase {
    const char* name;
    int shape;
    float frequency;
    float q;
};

// Failure messages name the case, not its bytes.
void PrintTo(const ResponseCase& c, std::ostream* os)
{
    *os << c.name;
}

class RampedBiquadResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(RampedBiquadResponse, MatchesTheAnalyticMagnitude)
{
    const ResponseCase& c = GetParam();
    constexpr float kRate = 48000.0f;
    // 16384 samples give bins 48000/16384 ≈ 2.93 Hz apart.
    constexpr std::size_t kN = 16384;
    RampedBiquad filter = made(kShapes[c.shape].set, c.frequency, c.q, kRate);
    std::vector<float> impulse(kN);
    for (std::size_t i = 0; i < kN; ++i)
        impulse[i] = filter.tick(i == 0 ? 1.0f : 0.0f);
    const std::vector<double> measured = test_support::magnitudes(impulse, kN);
    int compared = 0;
    // Every 37th bin from 1 up to just below Nyquist is checked: bins 1, 38, 75, and so on, 222
    // bins in all.
    for (std::size_t k = 1; k < kN / 2; k += 37) {
        // Bin k lies at k·rate/N Hz. For example, bin 38 lies at 38·48000/16384 ≈ 111.3 Hz.
        const double at = static_cast<double>(k) * kRate / kN;
        const double expected = analyticMagnitude(c.shape, c.frequency, c.q, kRate, at);
        if (expected < 1e-3)
            continue;  // deep in a stop band the float coefficients set the floor
        ++compared;
        // Measured and analytic magnitudes must agree within 0.02 dB at each compared bin.
        EXPECT_NEAR(test_support::decibels(measured[k]), test_support::decibels(expected), 0.02) << at << " Hz";
    }
    // More than 50 bins must pass the stop-band filter, so that skipping bins cannot let the test
    // pass on a handful of points.
    EXPECT_GT(compared, 50);
}

// Each instance is named by its name field, so a failure reports the case by name.
INSTANTIATE_TEST_SUITE_P(Shapes, RampedBiquadResponse,
                         ::testing::Values(ResponseCase{"LowPass1kButterworth", 0, 1000.0f, 0.707f},
                                           ResponseCase{"LowPass8kResonant", 0, 8000.0f, 6.0f},
                                           ResponseCase{"BandPass2kQ4", 1, 2000.0f, 4.0f},
                                           ResponseCase{"BandPass300Wide", 1, 300.0f, 0.5f},
                                           ResponseCase{"HighPass500", 2, 500.0f, 0.707f},
                                           ResponseCase{"HighPass12kResonant", 2, 12000.0f, 3.0f}),
                         [](const ::testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

} // namespace
