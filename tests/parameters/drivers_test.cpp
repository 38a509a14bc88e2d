// Mapping drivers: the forward rule (MIDI value to normalized), the inverse rule (normalized to a
// whole MIDI value), the centre rules at MIDI value 64 and the round trip of every MIDI value.
#include "parameters/drivers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The tables expect MIDI value m to map to m * k1 on the linear curve and to m * m * k2 on the
// square curve outside the centre rules, and 127 * k1 is checked to lie within 1e-6 of 1 below.
constexpr float k1 = 0.007874016f;
constexpr float k2 = 6.200012e-5f;

// Forward then inverse of each whole MIDI value returns it, for a driver set up over a range.
template <typename Driver>
void expectRoundTrips(float minimum, float maximum)
{
    Driver driver;
    driver.init(minimum, maximum);
    for (int m = 0; m <= 127; ++m) {
        // The forward result goes straight back through setNormalized, so the inverse's rounding
        // must absorb any float error of the forward curve for both reads to return m exactly.
        const float n = driver.setMidiValue(static_cast<float>(m));
        driver.setNormalized(n);
        EXPECT_EQ(driver.getMidiValueFloat(), static_cast<float>(m))
            << "MIDI value " << m << " (normalized " << n << ") over " << minimum << " .. " << maximum;
        EXPECT_EQ(driver.getMidiValue(), m);
    }
}

TEST(MappingDrivers, EveryMidiValueSurvivesForwardThenInverse)
{
    expectRoundTrips<LinearDriver>(0.0f, 1.0f);
    expectRoundTrips<SquareDriver>(0.0f, 1.0f);
    expectRoundTrips<CubeDriver>(0.0f, 1.0f);
    expectRoundTrips<QuadDriver>(0.0f, 1.0f);
    expectRoundTrips<ExponentialDriver>(20.0f, 20000.0f);
    expectRoundTrips<ExponentialDriver>(0.001f, 30.0f);
    expectRoundTrips<ExponentialDriver>(0.177828f, 5.62341f);
    expectRoundTrips<ExponentialDriver>(20000.0f, 20.0f);  // a falling curve
    expectRoundTrips<ExponentialDriver>(-1000.0f, -20.0f); // one sign, so R is positive
}

struct Forward {
    const char* driver;
    float midi;
    float normalized;
};

template <typename Driver>
float forward(float x)
{
    Driver driver;
    driver.init(0.0f, 1.0f);
    return driver.setMidiValue(x);
}

// Any name other than the first three selects QuadDriver, so the tables depend on the four
// spellings used here.
float forwardBy(const std::string& name, float x)
{
    if (name == "linear")
        return forward<LinearDriver>(x);
    if (name == "square")
        return forward<SquareDriver>(x);
    if (name == "cube")
        return forward<CubeDriver>(x);
    return forward<QuadDriver>(x);
}

TEST(MappingDrivers, MidiValue64IsTheExactCentreOfThePowerCurves)
{
    // MIDI 64 gives exactly one half on the linear curve and its square, cube and fourth power on
    // the others. The linear curve snaps only within 0.0001 of 64, while the power curves truncate
    // first, so 64.9 still squares as 64 and only 65 moves off, to 65 * 65 * k2, about 0.26195.
    const Forward cases[] = {
        {"linear", 64.0f, 0.5f},
        {"linear", 63.99995f, 0.5f},
        {"linear", 64.0001f, 64.0001f * k1}, // the linear window is only +-0.0001
        {"linear", 63.9f, 63.9f * k1},
        {"linear", 127.0f, 127.0f * k1},
        {"square", 64.0f, 0.25f},
        {"square", 64.9f, 0.25f},            // the others compare the truncated value
        {"square", 65.0f, (65.0f * 65.0f) * k2},
        {"square", 63.9f, (63.9f * 63.9f) * k2},
        {"cube", 64.0f, 0.125f},
        {"cube", 64.5f, 0.125f},
        {"quad", 64.0f, 0.0625f},
        {"quad", 64.99f, 0.0625f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(forwardBy(c.driver, c.midi), c.normalized) << c.driver << " at " << c.midi;
    EXPECT_NEAR(forwardBy("square", 65.0f), 0.26195f, 1e-5f);
    EXPECT_NEAR(forwardBy("linear", 127.0f), 1.0f, 1e-6f);
}

struct Inverse {
    const char* driver;
    float normalized;
    float midi;
};

template <typename Driver>
float inverse(float n)
{
    Driver driver;
    driver.init(0.0f, 1.0f);
    driver.setNormalized(n);
    return driver.getMidiValueFloat();
}

float inverseBy(const std::string& name, float n)
{
    if (name == "linear")
        return inverse<LinearDriver>(n);
    if (name == "square")
        return inverse<SquareDriver>(n);
    if (name == "cube")
        return inverse<CubeDriver>(n);
    return inverse<QuadDriver>(n);
}

TEST(MappingDrivers, InverseLandsOnAWholeMidiValue)
{
    // The linear inverse adds 0.4 to n * 127 and truncates: 63.65 / 127 reaches 64.05 and gives
    // 64, and 63.55 / 127 reaches 63.95 and gives 63. The second row gives 64 although that rule
    // alone would reach about 63.9, because normalized values this close to 0.5 land on the
    // centre.
    const Inverse cases[] = {
        {"linear", 0.5f, 64.0f},
        {"linear", 0.49999f + 1e-6f, 64.0f},
        {"linear", 63.0f / 127.0f, 63.0f},
        {"linear", 1.0f, 127.0f},
        {"linear", 0.0031f, 0.0f},             // 0.3937 + 0.4 truncates to 0
        {"linear", 62.65f / 127.0f, 63.0f},    // +0.4 then truncation: 62.6 .. 63.6 give 63
        {"linear", 62.55f / 127.0f, 62.0f},
        {"linear", 63.55f / 127.0f, 63.0f},
        {"linear", 63.65f / 127.0f, 64.0f},
        {"square", 0.25f, 64.0f},
        {"square", 1.0f, 127.0f},
        {"cube", 0.125f, 64.0f},
        {"cube", 1.0f, 127.0f},
        {"quad", 0.0625f, 64.0f},
        {"quad", 1.0f, 127.0f},
        {"quad", 0.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inverseBy(c.driver, c.normalized), c.midi) << c.driver << " at " << c.normalized;
}

TEST(MappingDrivers, ExponentialCurveIsGeometric)
{
    ExponentialDriver driver;
    driver.init(20.0f, 20000.0f);
    // The ends differ by a factor of 1000, so a geometric curve puts MIDI 64 at 20 *
    // 1000^(64/127). valueAt undoes the normalization by scaling with the span and adding the
    // minimum.
    const auto valueAt = [&](float x) { return driver.setMidiValue(x) * (20000.0f - 20.0f) + 20.0f; };
    EXPECT_EQ(valueAt(0.0f), 20.0f);
    EXPECT_NEAR(valueAt(127.0f), 20000.0f, 0.02f);
    EXPECT_NEAR(valueAt(64.0f), 20.0f * std::pow(1000.0f, 64.0f / 127.0f), 0.01f); // near 650
    EXPECT_NEAR(valueAt(64.0f), 650.0f, 20.0f);
    driver.setNormalized(0.0f);
    EXPECT_EQ(driver.getMidiValue(), 0);
}

TEST(MappingDrivers, MidiValueReadsTruncateTowardZero)
{
    // No init is needed here because only the stored MIDI face is read: the float read keeps 63.7
    // while the int read truncates, so -0.5 gives 0 rather than -1.
    LinearDriver driver;
    driver.setMidiValue(63.7f);
    EXPECT_EQ(driver.getMidiValue(), 63);
    EXPECT_EQ(driver.getMidiValueFloat(), 63.7f);
    driver.setMidiValue(-0.5f);
    EXPECT_EQ(driver.getMidiValue(), 0);
}

TEST(MappingDrivers, ExponentialRefusesRangesWithoutAPositiveRatio)
{
    struct Range {
        float minimum, maximum;
        bool accepted;
    };
    // A range is accepted only when both ends are nonzero, share a sign and differ; a zero end, a
    // span across zero, equal ends and a fall to zero are each refused.
    const Range ranges[] = {
        {20.0f, 20000.0f, true}, {-1000.0f, -20.0f, true}, {0.0f, 1000.0f, false},
        {-1.0f, 10.0f, false},   {5.0f, 5.0f, false},      {10.0f, 0.0f, false},
    };
    for (const auto& r : ranges) {
        EXPECT_EQ(ExponentialDriver::acceptsRange(r.minimum, r.maximum), r.accepted)
            << r.minimum << " .. " << r.maximum;
        ExponentialDriver driver;
        // init still runs after a refused range, and every forward and inverse result must then
        // stay finite.
        driver.init(r.minimum, r.maximum);
        for (const float x : {0.0f, 1.0f, 64.0f, 127.0f}) {
            EXPECT_TRUE(std::isfinite(driver.setMidiValue(x))) << r.minimum << " .. " << r.maximum;
            driver.setNormalized(0.5f);
            EXPECT_TRUE(std::isfinite(driver.getMidiValueFloat()));
        }
    }
}

} // namespace
