// SmoothParameter_T and DirectSmoothParameter: glides that reach their target in the stated number
// of steps, texts that store the target, the smoothers they report, and clones in mid-glide.
#include "parameters/direct_smooth_parameter.h"
#include "parameters/smooth_parameter.h"

#include <gtest/gtest.h>

namespace {

// Builds a linear smoothed parameter over 0..1 with id 2. Here init takes the glide length after
// the default, where Parameter_T::init below takes none.
SmoothParameter_T<LinearDriver> unitSmooth(int steps, float initial = 0.0f)
{
    SmoothParameter_T<LinearDriver> p;
    p.init(2, 0.0f, 1.0f, initial, steps, "depth", UnitNumber);
    return p;
}

// Sets the fields directly instead of calling an init. The current value is left where the class
// starts it, and the last test shows that is 0.
DirectSmoothParameter directSmooth(int steps)
{
    DirectSmoothParameter p;
    p.id = 9;
    p.name = "amount";
    p.min = 0.0f;
    p.max = 1.0f;
    p.smoother.steps = steps;
    return p;
}

TEST(SmoothParameter, StartsAtItsDefaultAtRest)
{
    // With a glide length given, the parameter starts on its default with nothing left to glide.
    auto p = unitSmooth(100, 0.5f);
    EXPECT_EQ(p.getValue(), 0.5f);
    EXPECT_EQ(p.store.remaining, 0);
    EXPECT_EQ(p.getMidiValue(), 64);

    // A bare Parameter_T with the smoothing store starts at 0 instead and still has 1000 ticks to
    // reach its default.
    Parameter_T<LinearDriver, ParameterSmoothValue> plain;
    plain.init(2, 0.0f, 1.0f, 0.5f, "depth", UnitNumber);
    EXPECT_EQ(plain.getValue(), 0.0f);
    EXPECT_EQ(plain.store.remaining, 1000);
}

TEST(SmoothParameter, GlidesToTheTargetInStepsTicks)
{
    // Covers one step, odd counts and a long glide. Each tick before the last returns true and
    // leaves the value short of the target. After exactly `steps` ticks the value is on the target
    // and a further tick returns false.
    for (const int steps : {1, 4, 7, 441}) {
        auto p = unitSmooth(steps);
        p.setValue(1.0f);
        // The plain value reports the target at once, before any tick.
        EXPECT_EQ(p.getPlainValue(), 1.0f);
        for (int i = 0; i < steps; ++i) {
            EXPECT_NE(p.getValue(), 1.0f) << steps << " steps, tick " << i;
            EXPECT_TRUE(p.getSmoother(0)->tick());
        }
        EXPECT_EQ(p.getValue(), 1.0f) << steps << " steps";
        EXPECT_FALSE(p.getSmoother(0)->tick());
    }
}

TEST(SmoothParameter, TextsAndPlainValueFollowTheTarget)
{
    auto p = unitSmooth(4);
    p.setValue(1.0f);
    // Two of four ticks from 0 towards 1 leave the current value at 0.5. The value text, the plain
    // value and the display text already show the target.
    p.store.tick();
    p.store.tick();
    EXPECT_EQ(p.getValue(), 0.5f);
    EXPECT_EQ(p.getValueText(), "1");
    EXPECT_EQ(p.getPlainValue(), 1.0f);
    EXPECT_EQ(p.getDisplayText(), "1.0");

    p.setValue(0.0f); // glides back from 0.5 over four more ticks
    // From 0.5 down to 0 in four ticks means a step of -0.125.
    const float expected[] = {0.375f, 0.25f, 0.125f, 0.0f};
    for (const float value : expected) {
        p.store.tick();
        EXPECT_EQ(p.getValue(), value);
    }
}

TEST(SmoothParameter, SettingTheCurrentValueEndsTheGlide)
{
    auto p = unitSmooth(10);
    p.setValue(1.0f);
    p.store.tick();
    // Setting the current value mid-glide makes it the target, so no ticks remain.
    p.setValue(p.getValue());
    EXPECT_EQ(p.store.remaining, 0);
}

TEST(SmoothParameter, ValueFromTextJumpsWithoutChanged)
{
    auto p = unitSmooth(10);
    // The text setter jumps straight to the value with no glide. Unlike the MIDI setter below, it
    // leaves `changed` false.
    p.setValueFromText("0.7");
    EXPECT_EQ(p.getValue(), 0.7f);
    EXPECT_EQ(p.store.remaining, 0);
    EXPECT_FALSE(p.changed);
    EXPECT_EQ(p.getMidiValue(), 89); // 0.7 * 127 = 88.9, + 0.4
}

TEST(SmoothParameter, ZeroStepsJump)
{
    // With zero steps the MIDI setter jumps, and it still marks the parameter changed.
    auto p = unitSmooth(0);
    p.setMidiValue(127);
    EXPECT_EQ(p.getValue(), 1.0f);
    EXPECT_TRUE(p.changed);
}

TEST(SmoothParameter, ReportsItsOneRecordForEveryIndex)
{
    auto p = unitSmooth(10);
    Parameter& base = p;
    EXPECT_EQ(base.getSmootherCount(), 1);
    // getSmoother ignores its index, so indices 0 and 5 both give the single store.
    EXPECT_EQ(base.getSmoother(0), &p.store);
    EXPECT_EQ(base.getSmoother(5), &p.store);
}

TEST(SmoothParameter, CloneCarriesTheGlideAndStaysIndependent)
{
    SmoothParameter_T<ExponentialDriver> p;
    // The exponential driver spans 20..20000 Hz with an 8-step glide. After one tick 7 steps
    // remain, which the checks below depend on.
    ASSERT_TRUE(p.init(3, 20.0f, 20000.0f, 1000.0f, 8, "cutoff", UnitHertz));
    p.setValue(2000.0f);
    p.store.tick();
    auto copy = p.clone();
    // clone keeps the concrete type, not just the Parameter base.
    ASSERT_EQ(typeid(*copy), typeid(SmoothParameter_T<ExponentialDriver>));
    // Ticking the copy to the end must leave the source's glide untouched.
    while (copy->getSmoother(0)->tick()) {
    }
    EXPECT_EQ(copy->getValue(), 2000.0f);
    EXPECT_LT(p.getValue(), 2000.0f); // the source glide did not move
    EXPECT_EQ(p.store.remaining, 7);

    // cloneAs gives the copy a new id and name but keeps its one smoother.
    auto renamed = p.cloneAs(40, "cutoff2");
    EXPECT_EQ(renamed->getId(), 40);
    EXPECT_STREQ(renamed->getName(), "cutoff2");
    EXPECT_EQ(renamed->getSmootherCount(), 1);
}

TEST(DirectSmoothParameter, SettersClampAndGlideTextDoesNeither)
{
    auto p = directSmooth(4);
    // 2.0 is clamped to max 1.0 as the target, and the setter marks the parameter changed.
    p.setValue(2.0f);
    EXPECT_EQ(p.smoother.target, 1.0f);
    EXPECT_TRUE(p.changed);
    EXPECT_EQ(p.getMidiValue(), 0); // current is still 0 during the glide
    for (int i = 0; i < 4; ++i)
        p.smoother.tick();
    EXPECT_EQ(p.getValue(), 1.0f);

    auto q = directSmooth(4);
    q.setMidiValue(1); // the MIDI value is the value itself
    EXPECT_EQ(q.smoother.target, 1.0f);

    auto r = directSmooth(4);
    // The text setter neither clamps nor glides: 2.0 lands beyond max, no ticks remain, and
    // `changed` is set. This differs from SmoothParameter_T, whose text setter leaves `changed`
    // false.
    r.setValueFromText("2");
    EXPECT_EQ(r.getValue(), 2.0f);
    EXPECT_EQ(r.smoother.remaining, 0);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.getValueText(), "2");
}

TEST(DirectSmoothParameter, SameTargetChangesNothing)
{
    auto p = directSmooth(4);
    // Setting the same target again leaves `changed` false. The glide in progress keeps its 3
    // remaining ticks instead of restarting at 4.
    p.setValue(0.5f);
    p.changed = false;
    p.smoother.tick();
    p.setValue(0.5f);
    EXPECT_FALSE(p.changed);
    EXPECT_EQ(p.smoother.remaining, 3);
}

TEST(DirectSmoothParameter, ZeroStepsNeverDivideByZero)
{
    // With zero steps both setters jump, and the step stays finite rather than being a distance
    // divided by 0.
    auto p = directSmooth(0);
    p.setValue(0.25f);
    EXPECT_EQ(p.getValue(), 0.25f);
    p.setValueFromText("0.75");
    EXPECT_EQ(p.getValue(), 0.75f);
    EXPECT_TRUE(std::isfinite(p.smoother.step));
}

TEST(DirectSmoothParameter, ReportsOneRecordAndClonesIndependently)
{
    auto p = directSmooth(4);
    EXPECT_EQ(p.getSmootherCount(), 1);
    EXPECT_EQ(p.getSmoother(0), &p.smoother);
    EXPECT_EQ(p.getSmoother(5), &p.smoother);
    // directSmooth never sets a unit, so this checks the one DirectSmoothParameter reports on its
    // own.
    EXPECT_EQ(p.getUnit(), UnitNumber);
    p.setValue(1.0f);
    auto copy = p.cloneAs(3, "copy");
    // snap on the copy moves it onto its target of 1. The source is still at 0 and keeps its own
    // name.
    copy->getSmoother(0)->snap();
    EXPECT_EQ(copy->getValue(), 1.0f);
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_STREQ(p.getName(), "amount");
}

} // namespace
