// DirectParameter, LinearIntParameter, OctalInverterParameter and ConstantPowerMixParameter.
#include "parameters/constant_power_mix_parameter.h"
#include "parameters/direct_parameter.h"
#include "parameters/linear_int_parameter.h"
#include "parameters/octal_inverter_parameter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds a DirectParameter with id 3 over the range 0 to 1, used by the test below.
DirectParameter unitDirect()
{
    DirectParameter p;
    p.id = 3;
    p.name = "flag";
    p.min = 0.0f;
    p.max = 1.0f;
    return p;
}

// Every setter takes the number as the value itself and limits it to min..max. changed is raised
// whenever the incoming number differs from the stored value, even when limiting ends at the same
// stored value.
TEST(DirectParameter, SettersTakeTheValueItselfLimitedToTheRange)
{
    auto p = unitDirect();
    p.setMidiValue(1);
    EXPECT_EQ(p.getValue(), 1.0f);
    EXPECT_TRUE(p.changed);

    p.changed = false;
    p.setValue(5.0f);   // compares 5 with the stored 1: different, so 1 is set again
    EXPECT_EQ(p.getValue(), 1.0f);
    EXPECT_TRUE(p.changed);
    p.changed = false;
    p.setValue(1.0f);   // the stored value: nothing
    EXPECT_FALSE(p.changed);

    // A text of -4 is held at the lower end, 0.
    p.setValueFromText("-4");
    EXPECT_EQ(p.getValue(), 0.0f);
    // setMidiFloat stores 0.75 directly as the value, and the integer MIDI reading of 0.75 comes
    // out as 0.
    p.setMidiFloat(0.75f);
    EXPECT_EQ(p.getMidiFloat(), 0.75f);
    EXPECT_EQ(p.getMidiValue(), 0);
    EXPECT_EQ(p.getValueText(), "0.75");
    EXPECT_EQ(p.getDisplayText(), "0.75");
    EXPECT_EQ(p.getUnit(), UnitNumber);
}

// init takes an id, min, max, default, name and unit. The name lives on the wrapper, while the
// inner parameter keeps only the id. Each value set is cut toward zero (2.9 gives 2, -2.9 gives
// -2), and the inner value follows the whole number.
TEST(LinearIntParameter, ValuesAreCutToWholeNumbers)
{
    LinearIntParameter p;
    ASSERT_TRUE(p.init(5, -10.0f, 30.0f, 0.0f, "gain", UnitDecibel));
    EXPECT_STREQ(p.getName(), "gain");
    EXPECT_STREQ(p.inner.getName(), "");
    EXPECT_EQ(p.inner.getId(), 5);

    const struct {
        float input;
        int value;
    } cases[] = {{2.9f, 2}, {-2.9f, -2}, {29.99f, 29}, {10.0f, 10}};
    for (const auto& c : cases) {
        p.setValue(c.input);
        EXPECT_EQ(p.intValue, c.value) << c.input;
        EXPECT_EQ(p.getValue(), static_cast<float>(c.value));
        EXPECT_EQ(p.inner.getValue(), static_cast<float>(c.value));
        EXPECT_EQ(p.getValueText(), std::to_string(c.value));
    }
    // setValue leaves inner.changed false, unlike setMidiValue in the next test.
    EXPECT_FALSE(p.inner.changed);
}

// MIDI 65 over -10..30 gives 65/127 × 40 − 10 = 10.47 in the inner, which is cut to 10.
// getMidiValue still answers 65, but getMidiFloat is worked out again from 10, the middle of the
// range, and reads 64.
TEST(LinearIntParameter, MidiValueAskedForIsKeptWhileTheInnerFollowsTheWholeNumber)
{
    LinearIntParameter p;
    p.init(5, -10.0f, 30.0f, 0.0f, "gain", UnitDecibel);
    p.setMidiValue(65); // inner computes 10.47
    EXPECT_EQ(p.intValue, 10);
    EXPECT_EQ(p.inner.getValue(), 10.0f);
    EXPECT_EQ(p.getMidiValue(), 65);
    EXPECT_EQ(p.getMidiFloat(), 64.0f); // 10 sits at the centre of the range
    EXPECT_EQ(p.getDisplayText(), "10 dB");
    EXPECT_EQ(p.getUnit(), UnitDecibel);
    EXPECT_TRUE(p.inner.changed);

    // The clone is separate: setting it to -5 leaves the original at 10.
    auto copy = p.cloneAs(6, "copy");
    copy->setValue(-5.0f);
    EXPECT_EQ(p.getValue(), 10.0f);
    EXPECT_EQ(copy->getValue(), -5.0f);
    EXPECT_EQ(copy->getId(), 6);
}

// Returns a heap linear parameter over 0..10 with id 2. The caller must delete it or hand it to an
// owner.
Parameter_T<LinearDriver, ParameterFloatValue>* linearParameter()
{
    auto* p = new Parameter_T<LinearDriver, ParameterFloatValue>();
    p->init(2, 0.0f, 10.0f, 0.0f, "level", UnitNumber);
    return p;
}

TEST(OctalInverterParameter, MirrorsOnlyTheMidiScale)
{
    auto* inner = linearParameter();
    OctalInverterParameter p(inner, true);
    p.setMidiValue(0);
    EXPECT_EQ(inner->getMidiValue(), 127);
    EXPECT_EQ(p.getMidiValue(), 0);
    EXPECT_EQ(p.getValue(), 10.0f);

    p.setMidiValue(100);
    EXPECT_EQ(inner->getMidiValue(), 27);
    EXPECT_EQ(p.getDisplayText(), inner->getDisplayText());
    p.setMidiFloat(27.5f);
    EXPECT_EQ(inner->getMidiFloat(), 99.5f);
    EXPECT_EQ(p.getMidiFloat(), 27.5f);

    p.setValue(5.0f);
    EXPECT_EQ(inner->getValue(), 5.0f);
    EXPECT_EQ(p.getValueText(), "5");
    p.setValueFromText("2");
    EXPECT_EQ(inner->getValue(), 2.0f);
    EXPECT_EQ(p.getId(), 2);
    EXPECT_STREQ(p.getName(), "level");
    EXPECT_EQ(p.getUnit(), UnitNumber);
    p.setMidiValue(INT32_MIN); // mirrored without overflow
}

// Built with false, the wrapper borrows inner. Its cloneAs still gives a clone that owns a fresh
// copy of the inner.
TEST(OctalInverterParameter, ClonesOwnACopyOfTheInner)
{
    auto* inner = linearParameter();
    auto borrowed = std::make_unique<OctalInverterParameter>(inner, false);
    auto copy = borrowed->cloneAs(8, "mirror");
    auto& typed = static_cast<OctalInverterParameter&>(*copy);
    EXPECT_TRUE(typed.ownsInner);
    EXPECT_NE(typed.inner, inner);
    EXPECT_EQ(copy->getId(), 8);
    copy->setMidiValue(0);
    // Had the clone shared the inner, mirroring MIDI 0 would have set it to 127; instead it stays
    // at its default of 0.
    EXPECT_EQ(inner->getMidiValue(), 0);
    borrowed.reset(); // does not delete what it does not own
    EXPECT_EQ(inner->getValue(), 0.0f);
    delete inner;
}

// init takes an id, amount, top, smoothing length and name, and sets both gains at once with no
// glide. The table shows that dry at amount a equals wet at 1 − a, with the two meeting at
// 0.8525207 for 0.5. The MIDI float is the amount times 127 when the top is 1.
TEST(ConstantPowerMix, GainsFollowTheCubicLaw)
{
    const struct {
        float amount;
        float dry;
        float wet;
    } cases[] = {
        {0.0f, 0.9743092f, 0.0f},
        {0.25f, 0.9895327f, 0.5328254f},
        {0.5f, 0.8525207f, 0.8525207f},
        {0.75f, 0.5328254f, 0.9895327f},
        {1.0f, 0.0f, 0.9743092f},
    };
    for (const auto& c : cases) {
        ConstantPowerMixParameter p;
        p.init(1, c.amount, 1.0f, 44, "mix");
        EXPECT_FLOAT_EQ(p.dryGain.current, c.dry) << c.amount;
        EXPECT_FLOAT_EQ(p.wetGain.current, c.wet) << c.amount;
        EXPECT_EQ(p.dryGain.remaining, 0);
        EXPECT_EQ(p.getValue(), c.amount);
        EXPECT_FLOAT_EQ(p.getMidiFloat(), c.amount * 127.0f);
    }
    // gain(0) is 0, and gain(0.25) equals the dry gain at amount 0.
    EXPECT_EQ(ConstantPowerMixParameter::gain(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(ConstantPowerMixParameter::gain(0.25f), 0.9743092f);
}

// MIDI 64 lands exactly on amount 0.5, where both gains are equal. setMidiFloat(63.7) also gives
// 0.5, and getMidiValue then reads 64.
TEST(ConstantPowerMix, MidiValue64IsTheEqualMix)
{
    ConstantPowerMixParameter p;
    p.init(1, 0.0f, 1.0f, 0, "mix");
    p.setMidiValue(64);
    EXPECT_EQ(p.amount, 0.5f);
    EXPECT_FLOAT_EQ(p.dryGain.current, 0.8525207f);
    EXPECT_EQ(p.dryGain.current, p.wetGain.current);

    p.setValue(0.5f);
    EXPECT_EQ(p.getMidiFloat(), 64.0f); // the computed 63.5 is stored as 64
    p.setMidiFloat(63.7f);
    EXPECT_EQ(p.amount, 0.5f);
    EXPECT_EQ(p.getMidiValue(), 64);
}

// Values are held to 0..top: -1 gives 0, 2 gives 1 and NaN gives 0, and the gain targets move with
// the amount. With top 0.5, MIDI 127 means 0.5. With top 0 the amount stays 0 and the MIDI float
// is 0.
TEST(ConstantPowerMix, ValuesAreLimitedToTheAmountRange)
{
    ConstantPowerMixParameter p;
    p.init(1, 0.3f, 1.0f, 0, "mix");
    p.setValue(-1.0f);
    EXPECT_EQ(p.amount, 0.0f);
    EXPECT_EQ(p.wetGain.target, 0.0f);
    EXPECT_EQ(p.dryGain.target, 0.9743092f);
    p.setValue(2.0f);
    EXPECT_EQ(p.amount, 1.0f);
    p.setValue(NAN);
    EXPECT_EQ(p.amount, 0.0f);

    ConstantPowerMixParameter half;
    half.init(1, 0.0f, 0.5f, 0, "mix");
    half.setMidiValue(127);
    EXPECT_FLOAT_EQ(half.amount, 0.5f);
    half.setValue(0.8f);
    EXPECT_EQ(half.amount, 0.5f);
    EXPECT_EQ(half.getMidiFloat(), 127.0f);

    ConstantPowerMixParameter none;
    none.init(1, 0.0f, 0.0f, 0, "mix");
    none.setValue(0.5f);
    EXPECT_EQ(none.amount, 0.0f);
    EXPECT_EQ(none.getMidiFloat(), 0.0f); // no 0/0
}

// setValue glides: the current wet gain stays at 0, then takes exactly 100 ticks (the smoothing
// length given to init) to reach 0.8525207. setValueFromText moves both gains straight to their
// targets.
TEST(ConstantPowerMix, SetValueGlidesButTextJumps)
{
    ConstantPowerMixParameter p;
    p.init(1, 0.0f, 1.0f, 100, "mix");
    p.setValue(0.5f);
    EXPECT_EQ(p.wetGain.current, 0.0f);
    EXPECT_EQ(p.wetGain.remaining, 100);
    int ticks = 0;
    while (p.wetGain.tick())
        ++ticks;
    EXPECT_EQ(ticks, 100);
    EXPECT_FLOAT_EQ(p.wetGain.current, 0.8525207f);

    ConstantPowerMixParameter text;
    text.init(1, 0.0f, 1.0f, 100, "mix");
    text.setValueFromText("0.5");
    EXPECT_EQ(text.wetGain.remaining, 0);
    EXPECT_EQ(text.dryGain.remaining, 0);
    EXPECT_FLOAT_EQ(text.wetGain.current, 0.8525207f);
    EXPECT_FLOAT_EQ(text.dryGain.current, 0.8525207f);
}

// The display text is the amount as a whole percent, so 0.256 shows 25%, while the value text
// keeps the full number. The smoothers are dry at index 0 and wet at 1, and any index past 0
// answers wet. A clone carries a glide in progress: snapping its wet smoother reaches the gain for
// amount 1 while the original is still gliding.
TEST(ConstantPowerMix, DisplaySmoothersAndClones)
{
    ConstantPowerMixParameter p;
    p.init(1, 0.256f, 1.0f, 10, "AirMix");
    EXPECT_EQ(p.getDisplayText(), "25%");
    EXPECT_EQ(p.getValueText(), "0.256");
    EXPECT_EQ(p.getSmootherCount(), 2);
    EXPECT_EQ(p.getSmoother(0), &p.dryGain);
    EXPECT_EQ(p.getSmoother(1), &p.wetGain);
    EXPECT_EQ(p.getSmoother(7), &p.wetGain);

    p.setValue(1.0f);
    auto copy = p.cloneAs(2, "copy");
    copy->getSmoother(1)->snap();
    EXPECT_FLOAT_EQ(copy->getSmoother(1)->current, 0.9743092f);
    EXPECT_NE(p.wetGain.current, p.wetGain.target);
    EXPECT_STREQ(copy->getName(), "copy");
}

} // namespace
