// A value typed into a host's field reads as one number in the parameter's unit, or not at all.
#include "parameters/typed_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

using orv::readTypedValue;

// One table row per test. `name` becomes the test's name and `unit` is the parameter's unit
// symbol.
struct TypedCase {
    const char* name;
    const char* text;
    const char* unit;
    std::optional<double> value; // nothing: the text is refused
};

// Minus infinity is accepted only on a dB parameter. Plain "inf" and "-inf Hz" are refused.
const double kMinusInfinity = -std::numeric_limits<double>::infinity();

// Prefixes convert between related units: kHz read on Hz multiplies by 1000, and ms read on s
// divides by 1000. "1e306 kHz" is refused because 1e306 × 1000 is past the largest double even
// though 1e306 itself fits.
const TypedCase kTypedCases[] = {
    // The unit's own symbol, its usual prefix, or no unit at all.
    {"KilohertzOnHertz", "1 kHz", "Hz", 1000.0},
    {"FractionalKilohertz", "1.5 kHz", "Hz", 1500.0},
    {"HertzWithoutSpace", "440Hz", "Hz", 440.0},
    {"BareNumberOnHertz", "440", "Hz", 440.0},
    {"UnitInAnyCase", "1 KHZ", "Hz", 1000.0},
    {"MillisecondsOnSeconds", "250 ms", "s", 0.25},
    {"SecondsOnSeconds", "3 s", "s", 3.0},
    {"HertzOnKilohertz", "500 Hz", "kHz", 0.5},
    {"SecondsOnMilliseconds", "0.5 s", "ms", 500.0},
    {"NegativeDecibels", "-6 dB", "dB", -6.0},
    {"DecibelsAsAVst2HostShowsThem", "-60.0dB", "dB", -60.0},
    {"MinusInfinityDecibels", "-inf dB", "dB", kMinusInfinity},
    {"MinusInfinityWithoutUnit", "-INF", "dB", kMinusInfinity},
    {"Percent", "50 %", "%", 50.0},
    {"PercentWithoutSpace", "30.0%", "%", 30.0},
    {"Cents", "-50.00ct", "ct", -50.0},
    {"Semitones", "+12 st", "st", 12.0},
    {"NoUnit", " 0.25 ", "", 0.25},
    {"DecimalComma", "0,5", "", 0.5},
    {"LeadingDecimalPoint", ".5", "", 0.5},
    {"Exponent", "2.5e-1", "", 0.25},
    {"ExponentBeforeUnit", "1e3 Hz", "Hz", 1000.0},
    // Anything else is refused.
    {"AnotherUnitOnVolume", "50 %", "dB", std::nullopt},
    {"HertzOnDecibels", "100 Hz", "dB", std::nullopt},
    {"UnitOnAParameterWithoutOne", "5 Hz", "", std::nullopt},
    {"PrefixTheUnitDoesNotTake", "1 ks", "s", std::nullopt},
    {"MillihertzIsNotAPrefixOfHertz", "1 mHz", "Hz", std::nullopt},
    {"TwoNumbers", "1 2", "", std::nullopt},
    {"TwoNumbersWithUnit", "1 2 Hz", "Hz", std::nullopt},
    {"NoNumber", "loud", "dB", std::nullopt},
    {"Empty", "", "", std::nullopt},
    {"SignAlone", "-", "", std::nullopt},
    {"PointAlone", ".", "", std::nullopt},
    {"BeyondDouble", "1e400", "", std::nullopt},
    {"BeyondDoubleAfterThePrefix", "1e306 kHz", "Hz", std::nullopt},
    {"NotANumber", "-nan", "", std::nullopt},
    {"Infinity", "inf", "", std::nullopt},
    {"PlusInfinityDecibels", "inf dB", "dB", std::nullopt},
    {"MinusInfinityOnHertz", "-inf Hz", "Hz", std::nullopt},
    {"Hexadecimal", "0x10", "", std::nullopt},
    {"ExponentWithoutDigits", "1e", "", std::nullopt},
    {"TwoDecimalPoints", "1.2.3", "", std::nullopt},
    {"TextAfterTheUnit", "5 Hz please", "Hz", std::nullopt},
};

// An empty fixture that exists only to run TEST_P over the table.
class TypedValue : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedValue, ReadsOneNumberInTheParametersUnitOrNothing)
{
    const TypedCase& c = GetParam();
    const std::optional<double> read = readTypedValue(c.text, c.unit);
    // An ASSERT here stops the test before `*read` is dereferenced when the presence of a value
    // does not match.
    ASSERT_EQ(read.has_value(), c.value.has_value()) << '"' << c.text << "\" in \"" << c.unit << '"';
    if (c.value) {
        // EXPECT_DOUBLE_EQ allows a few ULPs, so unit conversions such as 0.5 s → 500 ms compare
        // despite rounding.
        EXPECT_DOUBLE_EQ(*read, *c.value);
    }
}

// gtest needs unique names of letters, digits and underscores; each row's `name` supplies one.
INSTANTIATE_TEST_SUITE_P(Texts, TypedValue, ::testing::ValuesIn(kTypedCases),
                         [](const ::testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

TEST(TypedValueNumbers, NinesBeyondTheRangeOfADoubleAreRefusedAndWithinItRead)
{
    // 400 nines is about 1e400, past the largest double, near 1.8e308, so it is refused.
    EXPECT_FALSE(readTypedValue(std::string(400, '9'), ""));
    // 300 nines equals 1e300 − 1, which rounds to 1e300 as a double.
    const std::optional<double> large = readTypedValue(std::string(300, '9'), "");
    ASSERT_TRUE(large);
    EXPECT_TRUE(std::isfinite(*large));
    EXPECT_DOUBLE_EQ(*large, 1e300);
}

} // namespace
