// The shared linear ramp: exact landing, stopping, jumping and restarting.

#include "engine/dsp/linear_ramp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One landing to check: the ramp starts at from, is given the target to, and must arrive there
// after exactly length advances.
struct LandingCase {
    float from;
    float to;
    int length;
};

// Values and lengths chosen so that summing the step alone would miss the target by rounding.
const LandingCase kLandingCases[] = {
    {0.0f, 2.0f, 4000},   {0.0f, 0.1f, 3},     {1.0f, 0.0f, 40},     {0.3f, 0.7071f, 101},
    {-1.0f, 1e-7f, 4000}, {5.0f, 5.000001f, 7}, {0.0f, 1.0f, 1},      {2.0f, -3.3f, 44},
};

// Equality is checked exactly, not within a tolerance, so the last of the length advances has to
// put the target itself into current. The ramp also has to report isRamping up to that advance and
// not after it.
TEST(LinearRamp, LandsExactlyOnTargetAfterLengthAdvances)
{
    for (const auto& c : kLandingCases) {
        LinearRamp ramp;
        ramp.length = c.length;
        // jumpTo comes first so the ramp starts from c.from and not from where a fresh ramp
        // stands.
        ramp.jumpTo(c.from);
        ramp.setTarget(c.to);
        for (int i = 0; i < c.length - 1; ++i) {
            ramp.advance();
            ASSERT_TRUE(ramp.isRamping()) << c.from << "->" << c.to << " step " << i;
        }
        ramp.advance();
        EXPECT_EQ(ramp.current, c.to) << c.from << "->" << c.to << " over " << c.length;
        EXPECT_FALSE(ramp.isRamping());
        ramp.advance();
        EXPECT_EQ(ramp.current, c.to) << "a ramp at rest stays put";
    }
}

// A fresh ramp starts at 0, so with length 4 and target 1 each step is (1 - 0) / 4 = 0.25.
TEST(LinearRamp, StepsAreEqualFractionsOfTheDistance)
{
    LinearRamp ramp;
    ramp.length = 4;
    ramp.setTarget(1.0f);
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (float e : expected) {
        ramp.advance();
        EXPECT_FLOAT_EQ(ramp.current, e);
    }
}

// Giving the value already reached as the target ends the ramp on the spot, with no leftover step.
TEST(LinearRamp, TargetEqualToCurrentStopsWhereItIs)
{
    LinearRamp ramp;
    ramp.length = 10;
    ramp.setTarget(1.0f);
    ramp.advance();
    ramp.advance();
    const float reached = ramp.current;
    ramp.setTarget(reached);
    EXPECT_FALSE(ramp.isRamping());
    ramp.advance();
    EXPECT_EQ(ramp.current, reached);
    EXPECT_EQ(ramp.target, reached);
}

// With a length of 0, setTarget puts current on the target at once instead of dividing the
// distance by zero.
TEST(LinearRamp, ZeroLengthJumps)
{
    LinearRamp ramp;
    ramp.length = 0;
    ramp.setTarget(0.75f);
    EXPECT_EQ(ramp.current, 0.75f);
    EXPECT_FALSE(ramp.isRamping());
}

// After 30 of 100 steps, current is near 0.3. The new target restarts the full 100 steps with step
// = (0 - 0.3) / 100, about -0.003.
TEST(LinearRamp, NewTargetMidwayRestartsFromCurrentWithFullLength)
{
    LinearRamp ramp;
    ramp.length = 100;
    ramp.setTarget(1.0f);
    for (int i = 0; i < 30; ++i)
        ramp.advance();
    const float from = ramp.current;
    ramp.setTarget(0.0f);
    EXPECT_EQ(ramp.stepsLeft, 100);
    EXPECT_FLOAT_EQ(ramp.step, -from / 100.0f);
    for (int i = 0; i < 100; ++i)
        ramp.advance();
    EXPECT_EQ(ramp.current, 0.0f);
}

} // namespace
