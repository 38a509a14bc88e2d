// Value stores inside Parameter_T (integer, zero and smoothing stores), the glide record's step
// rule, and ValueRamp.
#include "parameters/parameter_t.h"
#include "parameters/value_ramp.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace {

using LinearInt = Parameter_T<LinearDriver, ParameterIntValue>;
using ExpZero = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
using LinearSmooth = Parameter_T<LinearDriver, ParameterSmoothValue>;

// Range 0..200 with min 0, so the MIDI value, the distance from min and the stored integer
// coincide.
LinearInt integerParameter()
{
    LinearInt p;
    p.init(1, 0.0f, 200.0f, 0.0f, "steps", UnitMidiValue);
    return p;
}

// `setter` picks the MIDI, value or float setter. `value` is the stored integer expected and
// `midi` is the expected getMidiFloat.
struct IntCase {
    const char* setter;
    float input;
    int value;
    float midi;
};

TEST(IntegerStore, MidiValueIsTheDistanceFromMinAndIsLimitedToTheRange)
{
    // MIDI values pass through up to max, so 300 becomes 200. Through setValue, 63.5 lands on 63
    // while 63.501 reaches 64.
    const IntCase cases[] = {
        {"midi", 64, 64, 64},       {"midi", 63, 63, 63},       {"midi", 150, 150, 150},
        {"midi", 300, 200, 200},    {"value", 63.6f, 64, 64},   {"value", 63.4f, 63, 63},
        {"value", 63.5f, 63, 63},   {"value", 63.501f, 64, 64}, {"value", -3, 0, 0},
        {"value", 250, 200, 200},   {"value", 150.7f, 151, 151}, {"float", 64.6f, 65, 65},
        {"float", 64.4f, 64, 64},   {"float", 500.0f, 200, 200},
    };
    for (const auto& c : cases) {
        LinearInt p = integerParameter();
        const std::string setter = c.setter;
        if (setter == "midi")
            p.setMidiValue(static_cast<int>(c.input));
        else if (setter == "value")
            p.setValue(c.input);
        else
            p.setMidiFloat(c.input);
        EXPECT_EQ(p.store.value, c.value) << c.setter << " " << c.input;
        EXPECT_EQ(p.getValue(), static_cast<float>(c.value)) << c.setter << " " << c.input;
        EXPECT_EQ(p.getMidiFloat(), c.midi) << c.setter << " " << c.input;
        // The MIDI and float setters mark the parameter changed, but setValue does not.
        EXPECT_EQ(p.changed, setter != "value") << c.setter << " " << c.input;
    }
    LinearInt p = integerParameter();
    // MIDI 64 must give a normalized value of exactly 0.5, not 64/200.
    p.setMidiValue(64);
    EXPECT_EQ(p.driver.normalized, 0.5f);
}

TEST(IntegerStore, RoundsHalfAwayFromZeroAndClampsToTheUntruncatedBounds)
{
    LinearInt p;
    // The integer store truncates the bounds to -10..10, while lowest and highest keep -10.5 and
    // 10.5.
    p.init(1, -10.5f, 10.5f, -2.7f, "signed", UnitNumber);
    EXPECT_EQ(p.store.min, -10);
    EXPECT_EQ(p.store.max, 10);
    EXPECT_EQ(p.lowest, -10.5f);
    EXPECT_EQ(p.highest, 10.5f);
    EXPECT_EQ(p.store.value, -2); // init truncates the default
    const struct {
        float input;
        int value;
    } cases[] = {{-2.6f, -3}, {-2.4f, -2}, {2.6f, 3}, {12.0f, 10}, {-12.0f, -10}, {NAN, 0}};
    for (const auto& c : cases) {
        p.setValue(c.input);
        EXPECT_EQ(p.store.value, c.value) << c.input;
    }
}

TEST(IntegerStore, ExtremeMidiValuesDoNotOverflow)
{
    LinearInt p;
    p.init(1, -100.0f, 100.0f, 0.0f, "wide", UnitNumber);
    p.setMidiValue(INT32_MIN);
    EXPECT_EQ(p.store.value, INT32_MIN); // callers pass MIDI values from 0 up; no lower limit
    // min −100 plus INT32_MAX would not fit in an int if added plainly. The store must still end
    // on max 100.
    p.setMidiValue(INT32_MAX);
    EXPECT_EQ(p.store.value, 100);
    // ±1e30 is far outside the int range, and setValue(1e30) must still land on 100.
    p.setMidiFloat(-1e30f);
    p.setValue(1e30f);
    EXPECT_EQ(p.store.value, 100);
}

TEST(IntegerStore, NormalizedSetterPinsTheLinearCentre)
{
    ParameterIntValue store;
    // Going by 74 − 10 = 64 and 110 − 10 = 100, normalized 0.5 maps to 64 above min (half of 127
    // rounded up) and 100/127 maps to 100.
    store.init(10.0f, 300.0f);
    store.setNormalized(0.5f);
    EXPECT_EQ(store.value, 74);
    store.setNormalized(100.0f / 127.0f);
    EXPECT_EQ(store.value, 110);
}

TEST(ZeroStore, MidiValueZeroIsOff)
{
    ExpZero p;
    // Exponential range 0.1..1000 Hz with default 0. In this store 0 means off, which the driver
    // alone could not reach.
    ASSERT_TRUE(p.init(1, 0.1f, 1000.0f, 0.0f, "rate", UnitHertz));
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getMidiValue(), 0);
    p.setMidiValue(127);
    EXPECT_NEAR(p.getValue(), 1000.0f, 0.01f);
    p.setMidiValue(1);
    // max/min is 10000, so MIDI 1 is one of 127 equal ratios above 0.1.
    EXPECT_NEAR(p.getValue(), 0.1f * std::pow(10000.0f, 1.0f / 127.0f), 1e-5f);
    p.setMidiValue(0);
    EXPECT_EQ(p.getValue(), 0.0f);
    p.setValue(5.0f);
    p.setValue(0.0f);
    // Setting 0 after 5 must return both the MIDI value and the normalized value to 0.
    EXPECT_EQ(p.getMidiValue(), 0);
    EXPECT_EQ(p.driver.normalized, 0.0f);
}

TEST(SmoothStore, PlainSmoothedInstanceRisesToItsDefaultOver1000Steps)
{
    LinearSmooth p;
    // The default 1.0 becomes the glide target while current starts at 0. MIDI follows the target
    // (127) and the display follows current.
    p.init(1, 0.0f, 1.0f, 1.0f, "level", UnitNumber);
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getMidiValue(), 127);
    EXPECT_EQ(p.getDisplayText(), "0.00"); // the current value: no override here
    // The plain instance reports no smoothers, unlike SmoothParameter_T's one.
    EXPECT_EQ(p.getSmootherCount(), 0);
    int ticks = 0;
    while (p.store.tick())
        ++ticks;
    EXPECT_EQ(ticks, 1000);
    EXPECT_EQ(p.getValue(), 1.0f);
}

TEST(SmoothStore, MidiSettersGlideAndValueSetterDerivesMidiFromTheTarget)
{
    LinearSmooth p;
    p.init(1, 0.0f, 1.0f, 0.0f, "level", UnitNumber);
    // steps is set after init, so this glide takes 10 ticks rather than 1000.
    p.store.steps = 10;
    p.setMidiValue(127);
    EXPECT_TRUE(p.changed);
    EXPECT_EQ(p.getValue(), 0.0f);
    for (int i = 0; i < 10; ++i)
        p.store.tick();
    EXPECT_EQ(p.getValue(), 1.0f);
    // setValue also glides: MIDI reads 64 from the new target while current is still 1.0.
    p.setValue(0.5f);
    EXPECT_EQ(p.getMidiValue(), 64);
    EXPECT_EQ(p.getValue(), 1.0f);
}

TEST(GlideRecord, StepsLandExactlyOnTheTarget)
{
    ParameterSmoothValue glide;
    glide.steps = 4;
    // A fresh record starts at current 0, so a target of 1 over 4 steps gives a step of 0.25.
    glide.setTarget(1.0f);
    EXPECT_EQ(glide.step, 0.25f);
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (const float value : expected) {
        EXPECT_TRUE(glide.tick());
        EXPECT_EQ(glide.current, value);
    }
    EXPECT_FALSE(glide.tick());
    EXPECT_EQ(glide.current, 1.0f);

    // Rounding accumulated by the additions is dropped by the last step.
    glide.steps = 3;
    // 0.1/3 added three times accumulates float rounding. The last tick sets current to the target
    // exactly.
    glide.setTarget(0.1f);
    for (int i = 0; i < 3; ++i)
        glide.tick();
    EXPECT_EQ(glide.current, 0.1f);
}

TEST(GlideRecord, TargetEqualToCurrentStopsAndZeroStepsJump)
{
    ParameterSmoothValue glide;
    glide.steps = 100;
    glide.setTarget(1.0f);
    glide.tick();
    const float now = glide.current;
    // Setting the current value as target ends the glide rather than starting one of 100
    // zero-length steps.
    glide.setTarget(now);
    EXPECT_EQ(glide.remaining, 0);
    EXPECT_EQ(glide.target, now);
    EXPECT_FALSE(glide.isGliding());

    glide.steps = 0;
    // Zero steps jumps to the target and keeps the step finite.
    glide.setTarget(5.0f);
    EXPECT_EQ(glide.current, 5.0f);
    EXPECT_EQ(glide.remaining, 0);
    EXPECT_TRUE(std::isfinite(glide.step));

    glide.steps = 10;
    glide.setTarget(7.0f);
    // snap ends the glide on the target at once.
    glide.snap();
    EXPECT_EQ(glide.current, 7.0f);
    EXPECT_EQ(glide.remaining, 0);
}

TEST(ValueRamp, ClampsTheWantedValue)
{
    // Arguments are name, min, max and initial. setTarget returns the clamped value.
    ValueRamp ramp("kCutoff", 0.01f, 22050.0f, 1000.0f);
    EXPECT_EQ(ramp.setTarget(30000.0f), 22050.0f);
    EXPECT_EQ(ramp.setTarget(-1.0f), 0.01f);
    float wanted = 1e9f;
    // process reads the wanted value through `source` and clamps 1e9 to max.
    ramp.source = &wanted;
    EXPECT_EQ(ramp.process(), 22050.0f); // mode 0 jumps
    EXPECT_EQ(ramp.target, 22050.0f);
}

TEST(ValueRamp, LinearModesMoveByRate)
{
    ValueRamp ramp("kGain", 0.0f, FLT_MAX, 0.0f);
    // Mode 6 derives rate as distance / time: 1/100 = 0.01, then 50/100 = 0.5.
    ramp.mode = 6;
    ramp.time = 100.0f;
    ramp.setTarget(1.0f);
    EXPECT_EQ(ramp.rate, 0.01f);
    ramp.process();
    ramp.setTarget(ramp.current + 50.0f);
    EXPECT_FLOAT_EQ(ramp.rate, 0.5f); // every glide takes `time` calls whatever its distance
    int calls = 0;
    while (ramp.current != ramp.target && calls < 1000) {
        ramp.process();
        ++calls;
    }
    // About 100 calls for any distance; the tolerance of 1 absorbs float accumulation.
    EXPECT_NEAR(calls, 100, 1);

    ValueRamp linear("kQ", 0.0f, 10.0f, 0.0f);
    // Mode 5 keeps the caller's rate. The ramp goes 0.3, 0.6, 0.9, then clamps onto 1.0, and heads
    // back towards 0.5 at 0.7.
    linear.mode = 5;
    linear.rate = 0.3f;
    linear.setTarget(1.0f);
    EXPECT_EQ(linear.rate, 0.3f);
    EXPECT_FLOAT_EQ(linear.process(), 0.3f);
    linear.process();
    linear.process();
    EXPECT_EQ(linear.process(), 1.0f); // stops exactly on the target
    linear.setTarget(0.5f);
    EXPECT_FLOAT_EQ(linear.process(), 0.7f);
}

TEST(ValueRamp, FloorModeAndGeometricMode)
{
    ValueRamp whole("steps", -10.0f, 10.0f, 0.0f);
    // Mode 1 floors rather than truncating, so -2.3 gives -3, not -2.
    whole.mode = 1;
    whole.setTarget(2.7f);
    EXPECT_EQ(whole.process(), 2.0f);
    whole.setTarget(-2.3f);
    EXPECT_EQ(whole.process(), -3.0f);

    ValueRamp geometric("kGain", 0.0f, 100.0f, 0.0f);
    // Mode 4 doubles towards the target (0.01, 0.02, 0.04) and clamps onto 0.05 where 0.08 would
    // overshoot.
    geometric.mode = 4;
    geometric.rate = 2.0f;
    geometric.threshold = 0.01f;
    geometric.setTarget(0.05f);
    EXPECT_EQ(geometric.process(), 0.01f); // a rise from 0 starts at the threshold
    EXPECT_EQ(geometric.process(), 0.02f);
    EXPECT_EQ(geometric.process(), 0.04f);
    EXPECT_EQ(geometric.process(), 0.05f);
    // Falling halves each call: 0.025, then 0.0125. The next half, 0.00625, is below the
    // threshold, so the ramp ends at 0.
    geometric.setTarget(0.0f);
    EXPECT_EQ(geometric.process(), 0.025f);
    EXPECT_EQ(geometric.process(), 0.0125f);
    EXPECT_EQ(geometric.process(), 0.0f); // below the threshold a fall to 0 ends
}

TEST(ValueRamp, ProcessClearsDirtyAndCopiesReadTheirOwnTarget)
{
    // process returns the current value and clears `dirty`.
    ValueRamp original("kCutoff", 0.0f, 100.0f, 10.0f);
    original.dirty = true;
    EXPECT_EQ(original.process(), 10.0f);
    EXPECT_FALSE(original.dirty);
    // The copy is by value, so the original's new target of 50 does not reach it.
    ValueRamp copy = original;
    original.setTarget(50.0f);
    EXPECT_EQ(copy.process(), 10.0f);
    EXPECT_EQ(original.process(), 50.0f);
}

} // namespace
