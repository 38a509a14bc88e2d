// Parameter_T over drivers and stores: the three faces of a parameter, the changed flag, the value
// and display texts, clones, and refused ranges.
#include "parameters/parameter_t.h"

#include <gtest/gtest.h>

#include <cmath>
#include <typeinfo>

namespace {

using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using ExpFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using ExpZero = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
using LinearInt = Parameter_T<LinearDriver, ParameterIntValue>;
using LinearSmooth = Parameter_T<LinearDriver, ParameterSmoothValue>;
using SquareFloat = Parameter_T<SquareDriver, ParameterFloatValue>;
using CubeFloat = Parameter_T<CubeDriver, ParameterFloatValue>;
using QuadSmooth = Parameter_T<QuadDriver, ParameterSmoothValue>;

TEST(ParameterT, InitSetsTheThreeFacesFromTheDefault)
{
    LinearFloat p;
    // init takes the id, the two range ends in either order, the default, the name and the unit,
    // and returns whether the range is usable. Here 100 and -100 become lowest -100 and highest
    // 100, and the default 0 sits at normalized 0.5 and MIDI 64. changed stays false after init.
    EXPECT_TRUE(p.init(3, 100.0f, -100.0f, 0.0f, "pan", UnitNumber));
    EXPECT_EQ(p.getId(), 3);
    EXPECT_STREQ(p.getName(), "pan");
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.driver.normalized, 0.5f);
    EXPECT_EQ(p.getMidiValue(), 64);
    EXPECT_EQ(p.lowest, -100.0f);
    EXPECT_EQ(p.highest, 100.0f);
    EXPECT_FALSE(p.changed);

    SquareFloat square;
    // On the square curve over 0 .. 8, the default 2 is a quarter of the span, whose square root
    // is one half, so MIDI 64. On the cube curve, the default 1 is an eighth of the span, whose
    // cube root is one half.
    square.init(1, 0.0f, 8.0f, 2.0f, "level", UnitNumber);
    EXPECT_EQ(square.getMidiValue(), 64);
    CubeFloat cube;
    cube.init(1, 0.0f, 8.0f, 1.0f, "level", UnitNumber);
    EXPECT_EQ(cube.getMidiValue(), 64);

    LinearFloat unnamed;
    unnamed.init(1, 0.0f, 1.0f, 2.0f, nullptr, UnitNumber); // the default is not clamped
    EXPECT_STREQ(unnamed.getName(), "");
    EXPECT_EQ(unnamed.getValue(), 2.0f);
}

TEST(ParameterT, MidiValue64OnALinearUnitRangeIsExactlyHalf)
{
    LinearFloat p;
    p.init(1, 0.0f, 1.0f, 0.0f, "x", UnitMidiPercent);
    p.setMidiValue(64);
    EXPECT_EQ(p.driver.normalized, 0.5f);
    EXPECT_EQ(p.getValue(), 0.5f);
    EXPECT_EQ(p.getDisplayText(), "50%");
}

TEST(ParameterT, MidiSettersKeepFractionsAndCompareAsStated)
{
    LinearFloat p;
    p.init(1, 0.0f, 127.0f, 0.0f, "x", UnitNumber);
    // setMidiFloat keeps the fraction. Setting the same MIDI value again, or a NaN, changes
    // nothing and leaves changed false; only a real move such as to 65 sets it.
    p.setMidiFloat(64.7f);
    const float value = p.getValue();
    p.changed = false;
    p.setMidiValue(64); // 64.7 truncates to 64: nothing happens
    EXPECT_EQ(p.getMidiFloat(), 64.7f);
    EXPECT_EQ(p.getValue(), value);
    EXPECT_FALSE(p.changed);

    p.setMidiFloat(64.7f); // the same MIDI value
    p.setMidiFloat(NAN);   // not a number
    EXPECT_EQ(p.getMidiFloat(), 64.7f);
    EXPECT_FALSE(p.changed);

    p.setMidiValue(65);
    EXPECT_TRUE(p.changed);
    EXPECT_EQ(p.getMidiFloat(), 65.0f);
}

TEST(ParameterT, SetValueLeavesAWholeMidiValueAndNeverSetsChanged)
{
    LinearFloat p;
    p.init(1, 0.0f, 1.0f, 0.0f, "x", UnitNumber);
    // setValue recomputes the MIDI face as a whole number through the inverse rule. changed
    // belongs to the MIDI setters alone: neither setValue nor setValueFromText sets or clears it.
    p.setValue(0.3f);
    EXPECT_EQ(p.getValue(), 0.3f);
    EXPECT_EQ(p.getMidiFloat(), 38.0f); // 0.3 * 127 = 38.1, + 0.4, truncated
    EXPECT_FALSE(p.changed);
    p.setValueFromText("0.9");
    EXPECT_FALSE(p.changed);
    p.setMidiValue(10);
    EXPECT_TRUE(p.changed);
    p.setValue(0.0f); // nothing clears it
    EXPECT_TRUE(p.changed);
}

TEST(ParameterT, ValueTextIsGeneralNotationWithSixDigits)
{
    struct Case {
        float value;
        const char* text;
    };
    // The texts follow printf %g with six significant digits, which switches to exponent form for
    // 0.00001 and 1234567.
    const Case cases[] = {
        {0.5f, "0.5"},     {440.0f, "440"},          {0.00001f, "1e-05"}, {1234567.0f, "1.23457e+06"},
        {0.1f, "0.1"},     {100000.0f, "100000"},    {-2.25f, "-2.25"},   {0.0f, "0"},
    };
    LinearFloat p;
    p.init(1, 0.0f, 1.0f, 0.0f, "x", UnitNumber);
    for (const auto& c : cases) {
        p.setValue(c.value);
        EXPECT_EQ(p.getValueText(), c.text) << c.value;
    }
}

TEST(ParameterT, ValueFromTextReadsTheLeadingNumber)
{
    struct Case {
        const char* text;
        float value;
    };
    // Leading white space is skipped and trailing text ignored. No number, an empty text or a null
    // pointer sets the value to 0 rather than keeping the previous 7, and nothing is clamped to
    // the 0 .. 1 range, as 12.5 and 100 show.
    const Case cases[] = {
        {"12.5 Hz", 12.5f}, {"  -3", -3.0f}, {"letters", 0.0f}, {"", 0.0f}, {"1e2", 100.0f},
        {nullptr, 0.0f},
    };
    LinearFloat p;
    p.init(1, 0.0f, 1.0f, 0.5f, "x", UnitNumber);
    for (const auto& c : cases) {
        p.setValue(7.0f);
        p.setValueFromText(c.text);
        EXPECT_EQ(p.getValue(), c.value) << (c.text ? c.text : "(null)");
    }
}

// One display case: the unit code, plain value and MIDI value handed to formatDisplayText, and the
// text expected from them.
struct Display {
    int unit;
    float value;
    int midi;
    const char* text;
};

TEST(ParameterT, DisplayTextByUnit)
{
    // Some units read the value and others the MIDI value: UnitMidiValue, the switch units and the
    // off variants use MIDI, and each off variant shows its off text at MIDI 0. UnitNumber picks
    // decimals by magnitude, and unknown codes such as 99 and -1 format the same way.
    // UnitMidiPercent puts MIDI 64 at exactly 50% and MIDI 1 at 0.787%. UnitSeconds switches to ms
    // below one second, and UnitPeriod shows the reciprocal as a time, so 4 gives 250 ms.
    const Display cases[] = {
        {UnitMidiValue, 0.3f, 37, "37"},
        {UnitNumber, 0.25f, 0, "0.25"},
        {UnitNumber, 5.0f, 0, "5.0"},
        {UnitNumber, 440.0f, 0, "440"},
        {UnitNumber, -0.5f, 0, "-0.50"},
        {UnitPlain, 0.25f, 0, "0.25"},
        {99, 5.0f, 0, "5.0"},
        {-1, 440.0f, 0, "440"},
        {UnitMidiPercent, 0.0f, 64, "50%"},
        {UnitMidiPercent, 0.0f, 127, "100%"},
        {UnitMidiPercent, 0.0f, 1, "0.787%"},
        {UnitMidiPercent, 0.0f, 0, "0%"},
        {UnitMidiPercent, 0.0f, 32, "25.2%"},
        {UnitHertz, 440.0f, 0, "440.0 Hz"},
        {UnitHertz, 5.0f, 0, "5.00 Hz"},
        {UnitHertz, 12000.0f, 0, "12000 Hz"},
        {UnitDecibel, -6.5f, 0, "-6.5 dB"},
        {UnitDecibel, -12.0f, 0, "-12 dB"},
        {UnitDecibelOff, -12.0f, 0, "-inf dB"},
        {UnitDecibelOff, -12.0f, 5, "-12 dB"},
        {UnitPercent, 0.5f, 0, "50%"},
        {UnitPercent, 0.256f, 0, "25%"},
        {UnitPercentOff, 0.5f, 0, "0%"},
        {UnitPercentOff, 0.5f, 64, "50%"},
        {UnitBpm, 90.5f, 0, "90.5 BPM"},
        {UnitBpm, 120.0f, 0, "120 BPM"},
        {UnitOnOff, 1.0f, 0, "Off"},
        {UnitOnOff, 0.0f, 1, "On"},
        {UnitGainDecibel, 1.0f, 0, "0.0 dB"},
        {UnitGainDecibel, 0.0f, 100, "-inf dB"},
        {UnitGainDecibel, NAN, 100, "-inf dB"},
        {UnitGainDecibel, 2.0f, 0, "6.0 dB"},
        {UnitGainDecibel, 0.1f, 0, "-20 dB"},
        {UnitGainDecibelOff, 2.0f, 0, "-inf dB"},
        {UnitGainDecibelOff, 2.0f, 1, "6.0 dB"},
        {UnitHertzAsBpm, 1.0f, 0, "60.0 BPM"},
        {UnitHertzAsBpm, 2.0f, 0, "120 BPM"},
        {UnitBpmAsHertz, 120.0f, 0, "2.0 Hz"},
        {UnitBpmAsHertz, 12000.0f, 0, "200 Hz"},
        {UnitSeconds, 0.25f, 0, "250 ms"},
        {UnitSeconds, 2.0f, 0, "2.0 s"},
        {UnitSeconds, 150.0f, 0, "150 s"},
        {UnitSeconds, 0.0005f, 0, "0 ms"},
        {UnitSecondsOff, 0.25f, 0, "0 s"},
        {UnitSecondsOff, 0.25f, 3, "250 ms"},
        {UnitSecondsOff, 2.0f, 3, "2.0 s"},
        {UnitMilliseconds, 0.0125f, 0, "12.50 ms"},
        {UnitMonoStereo, 0.0f, 0, "Mono"},
        {UnitMonoStereo, 0.0f, 1, "Stereo"},
        {UnitWaveShape, 0.0f, 0, "Triangular"},
        {UnitWaveShape, 0.0f, 1, "Corvane"},
        {UnitInternalExternal, 0.0f, 0, "Internal"},
        {UnitInternalExternal, 0.0f, 1, "External"},
        {UnitPeriod, 4.0f, 0, "250 ms"},
        {UnitPeriod, 0.5f, 0, "2.0 s"},
        {UnitMonoPoly, 0.0f, 0, "Mono"},
        {UnitMonoPoly, 0.0f, 2, "Poly"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDisplayText(c.unit, c.value, c.midi), c.text)
            << "unit " << c.unit << ", value " << c.value << ", MIDI " << c.midi;
}

TEST(ParameterT, DisplayTextUsesTruncatedMidiValueAndPlainValue)
{
    LinearFloat onOff;
    onOff.init(1, 0.0f, 1.0f, 0.0f, "on", UnitOnOff);
    // The display reads the truncated MIDI value, so 0.9 still counts as Off.
    onOff.setMidiFloat(0.9f); // truncates to 0
    EXPECT_EQ(onOff.getDisplayText(), "Off");
    onOff.setMidiFloat(1.0f);
    EXPECT_EQ(onOff.getDisplayText(), "On");

    ExpFloat frequency;
    frequency.init(1, 20.0f, 20000.0f, 440.0f, "cutoff", UnitHertz);
    // The exponential parameter shows its default 440 unchanged after init.
    EXPECT_EQ(frequency.getDisplayText(), "440.0 Hz");
    EXPECT_EQ(frequency.getUnit(), UnitHertz);
}

TEST(ParameterT, ClonesAreIndependentCopiesOfTheSameClass)
{
    LinearFloat source;
    source.init(5, 0.0f, 10.0f, 2.0f, "gain", UnitDecibel);
    source.setMidiValue(90);
    ASSERT_TRUE(source.changed);

    // clone returns a new object of the same dynamic type, and later changes to either copy never
    // reach the other.
    auto copy = source.clone();
    EXPECT_EQ(typeid(*copy), typeid(LinearFloat));
    EXPECT_EQ(copy->getValueText(), source.getValueText());
    copy->setMidiValue(10);
    copy->setValue(1.0f);
    EXPECT_EQ(source.getMidiFloat(), 90.0f);
    EXPECT_EQ(source.getValue(), 90.0f * 0.007874016f * 10.0f);
    source.setValue(3.0f);
    EXPECT_EQ(copy->getValue(), 1.0f);

    // cloneAs copies every face, the range, the unit and even the changed flag, and replaces only
    // the id and name; the source keeps its own name.
    auto renamed = source.cloneAs(7, "other");
    auto& typed = static_cast<LinearFloat&>(*renamed);
    EXPECT_EQ(typed.getId(), 7);
    EXPECT_STREQ(typed.getName(), "other");
    EXPECT_STREQ(source.getName(), "gain");
    EXPECT_EQ(typed.unit, source.unit);
    EXPECT_TRUE(typed.changed);
    EXPECT_EQ(typed.getValue(), source.getValue());
    EXPECT_EQ(typed.getMidiFloat(), source.getMidiFloat());
    EXPECT_EQ(typed.lowest, source.lowest);
    EXPECT_EQ(typed.highest, source.highest);
}

TEST(ParameterT, InterfaceDefaultsOfParameterT)
{
    LinearFloat p;
    p.init(1, 0.0f, 1.0f, 0.5f, "x", UnitSeconds);
    // Through the base interface, a plain Parameter_T reports no smoothers, a null smoother for
    // index 0 and no string, and ignores setCString. getPlainValue is the value, and getValueAsInt
    // is the MIDI value, 64 for a default of 0.5 on 0 .. 1.
    Parameter& base = p;
    EXPECT_EQ(base.getSmootherCount(), 0);
    EXPECT_EQ(base.getSmoother(0), nullptr);
    EXPECT_FALSE(base.isString());
    EXPECT_EQ(base.getString(), nullptr);
    base.setCString("ignored");
    EXPECT_EQ(base.getPlainValue(), 0.5f);
    EXPECT_EQ(getValueAsInt(p), 64);
}

// Refused ranges must leave every face of the parameter a finite number whatever is set.
template <typename P>
void expectFiniteAfterEverySetter(P& p, const char* what)
{
    // After every setter the value, normalized and MIDI faces are checked, and the display text
    // must never contain nan.
    const auto check = [&](const char* step) {
        EXPECT_TRUE(std::isfinite(p.getValue())) << what << " after " << step;
        EXPECT_TRUE(std::isfinite(p.driver.normalized)) << what << " after " << step;
        EXPECT_TRUE(std::isfinite(p.getMidiFloat())) << what << " after " << step;
    };
    check("init");
    for (const int m : {0, 1, 64, 127}) {
        p.setMidiValue(m);
        check("setMidiValue");
        p.setMidiFloat(static_cast<float>(m) + 0.5f);
        check("setMidiFloat");
    }
    for (const float v : {-5.0f, 0.0f, 3.0f, 1e6f}) {
        p.setValue(v);
        check("setValue");
    }
    p.setValueFromText("2.5");
    check("setValueFromText");
    EXPECT_EQ(p.getDisplayText().find("nan"), std::string::npos) << what;
}

TEST(ParameterT, RangesThatWouldDivideByZeroAreRefusedAtInit)
{
    {
        LinearFloat p;
        // A refused range still installs the default, and every MIDI value then gives that default
        // back.
        EXPECT_FALSE(p.init(1, 3.0f, 3.0f, 3.0f, "flat", UnitNumber));
        EXPECT_EQ(p.getValue(), 3.0f);
        p.setMidiValue(100);
        EXPECT_EQ(p.getValue(), 3.0f); // every MIDI value gives the default
        expectFiniteAfterEverySetter(p, "linear 3 .. 3");
    }
    {
        ExpFloat p;
        EXPECT_FALSE(p.init(1, 0.0f, 1000.0f, 100.0f, "from zero", UnitHertz));
        EXPECT_EQ(p.getValue(), 100.0f);
        expectFiniteAfterEverySetter(p, "exponential 0 .. 1000");
    }
    {
        ExpFloat p;
        EXPECT_FALSE(p.init(1, -1.0f, 10.0f, 1.0f, "across zero", UnitNumber));
        expectFiniteAfterEverySetter(p, "exponential -1 .. 10");
    }
    {
        ExpZero p;
        EXPECT_FALSE(p.init(1, 0.0f, 100.0f, 0.0f, "zero from zero", UnitNumber));
        expectFiniteAfterEverySetter(p, "exponential zero store 0 .. 100");
    }
    {
        LinearSmooth p;
        EXPECT_FALSE(p.init(1, 2.0f, 2.0f, 2.0f, "flat smooth", UnitNumber));
        expectFiniteAfterEverySetter(p, "smooth 2 .. 2");
        // Two thousand smoother ticks over the flat range must also leave the value finite.
        for (int i = 0; i < 2000; ++i)
            p.store.tick();
        EXPECT_TRUE(std::isfinite(p.getValue()));
    }
    {
        QuadSmooth p;
        // A NaN end is refused just like the zero spans above.
        EXPECT_FALSE(p.init(1, NAN, 1.0f, 0.5f, "not a number", UnitNumber));
        expectFiniteAfterEverySetter(p, "quad NaN .. 1");
    }
}

TEST(ParameterT, UsableRangesAreAccepted)
{
    LinearFloat linear;
    // A falling linear range and an exponential range on one sign are usable, and the int store
    // accepts the flat range 0 .. 0 that the float stores refuse.
    EXPECT_TRUE(linear.init(1, 1.0f, 0.0f, 0.5f, "falling", UnitNumber));
    ExpFloat negative;
    EXPECT_TRUE(negative.init(1, -1000.0f, -20.0f, -100.0f, "one sign", UnitNumber));
    LinearInt single;
    EXPECT_TRUE(single.init(1, 0.0f, 0.0f, 0.0f, "one item", UnitMidiValue)); // integers need no span
}

} // namespace
