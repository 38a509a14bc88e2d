/*
 * Checks the named value formatters, which turn a parameter value into display text given the
 * range and middle, and read typed text back into a clamped value, returning the current value
 * when the text cannot be read. getValueFormatter looks a formatter up in a shared registry by
 * exact name, printing a message and handing out a display-only fallback for unknown names; Add
 * and its helpers store or replace entries in place. The number helpers formatNumberWithSuffix and
 * formatSignificantDigits are checked on their own, as are cutting texts to the buffer size and
 * independence from the global locale.
 */
#include "parameters/formatters.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// The buffer starts as all 'x' instead of zeros, so the returned string ends only where the
// formatter itself wrote a terminator. The range defaults to 0 .. 1 with middle 0.5.
std::string show(const char* name, double value, double minimum = 0.0, double maximum = 1.0,
                 double middle = 0.5)
{
    char buffer[1024];
    std::memset(buffer, 'x', sizeof buffer);
    orv::getValueFormatter(name)->valueToString(value, minimum, maximum, middle, buffer, sizeof buffer);
    return buffer;
}

// Passes the text together with its length instead of relying on a terminator, since the
// formatters read only the given number of bytes.
double typeIn(const char* name, const std::string& text, double current, double minimum, double maximum,
              double middle)
{
    return orv::getValueFormatter(name)->stringToValue(text.data(), text.size(), current, minimum, maximum,
                                                        middle);
}

// Every name of the standard set, in registration order.
const char* const standardNames[] = {
    "generic linear", "generic exponential", "hertz", "transpose", "bpm", "seconds", "seconds per octave",
    "milliseconds", "ratio to one", "millimeters", "centimeters", "meters", "cents", "semitones", "octaves",
    "decibels", "decibels per octave", "decibels per second", "volts", "plain switch", "gain in decibels",
    "gain in decibels per octave", "gain in decibels per second", "dynamics in decibels", "percent",
    "hertz in kilohertz", "semitones in cents", "seconds in milliseconds", "percent normal (flex)",
    "percent normal (square)", "percent normal (cube)", "percent normal (quad)", "power of 2 modulation",
    "bipolar mix", "full stereo pan",
};

TEST(ValueFormatters, ShowValuesAsTexts)
{
    struct Case {
        const char* name;
        double value;
        const char* text;
        double minimum = 0.0, maximum = 1.0, middle = 0.5;
    };
    // Rounding is to nearest with halves away from zero and no negative zero: -0.004 shows 0.00
    // but -0.006 shows -0.01, and 0.25 with one decimal shows 0.3. Significant-digit formats never
    // cut an integer part, so 12345 Hz stays whole. The plain switch shows the value plus one, and
    // gain texts use the magnitude, so 0.5 and -0.5 both give -6.0dB while 0 and NaN give -inf.
    const Case cases[] = {
        {"generic linear", -0.004, "0.00"},
        {"generic linear", -0.006, "-0.01"},
        {"generic linear", 0.999, "1.00"},
        {"generic linear", -0.999, "-1.00"},
        {"generic linear", 0.0, "0.00"},
        {"generic exponential", 0.5, "0.500"},
        {"generic exponential", 0.9996, "1.00"},
        {"generic exponential", 99.96, "100"},
        {"generic exponential", 0.0123, "0.012"},
        {"generic exponential", 27.5, "27.5"},
        {"hertz", 440.0, "440Hz"},
        {"hertz", 12345.0, "12345Hz"},
        {"hertz", 9.996, "10.0Hz"},
        {"hertz", 999.6, "1000Hz"},
        {"hertz", -27.5, "-27.5Hz"},
        {"transpose", -1.5, "-1.50st"},
        {"bpm", 120.0, "120BPM"},
        {"bpm", -0.4, "0BPM"},
        {"seconds", 0.0123, "0.012s"},
        {"seconds", -0.0004, "0.000s"},
        {"seconds per octave", 2.0, "2.00s/oct"},
        {"milliseconds", 0.25, "0.3ms"},
        {"milliseconds", 12.0, "12ms"},
        {"ratio to one", 2.0, "2.00:1"},
        {"millimeters", 1.25, "1.3mm"},
        {"centimeters", 30.0, "30.0cm"},
        {"meters", 1.0, "1.00m"},
        {"cents", -12.346, "-12.35ct"},
        {"semitones", 7.0, "7.00st"},
        {"octaves", 1.0, "1.0oct"},
        {"decibels", -3.0, "-3.0dB"},
        {"decibels per octave", 12.0, "12.0dB/o"},
        {"decibels per second", 0.25, "0.3dB/s"},
        {"volts", 5.0, "5.00V"},
        {"plain switch", 0.0, "1"},
        {"plain switch", 2.0, "3"},
        {"gain in decibels", 0.0, "-inf dB"},
        {"gain in decibels", nan, "-inf dB"},
        {"gain in decibels", 0.5, "-6.0dB"},
        {"gain in decibels", 1.0, "0.0dB"},
        {"gain in decibels", -0.5, "-6.0dB"},
        {"gain in decibels", 2.0, "6.0dB"},
        {"gain in decibels per octave", 0.0, "-inf dB/o"},
        {"gain in decibels per octave", 0.5, "-6.0dB/o"},
        {"gain in decibels per second", 0.0, "-inf dB/s"},
        {"gain in decibels per second", 2.0, "6.0dB/s"},
        {"dynamics in decibels", 1.0, "6.0dB"},
        {"dynamics in decibels", -2.0, "-12.0dB"},
        {"percent", 0.5, "50.0%"},
        {"hertz in kilohertz", 1.5, "1500kHz"},
        {"semitones in cents", 0.5, "50ct"},
        {"seconds in milliseconds", 0.25, "250ms"},
        {"seconds in milliseconds", 0.00026, "0.3ms"},
        {"percent normal (flex)", 0.25, "25.0%", 0.0, 1.0, 0.5},
        {"percent normal (flex)", 0.25, "50.0%", 0.0, 1.0, 0.25},  // the middle sits half-way
        {"percent normal (flex)", 1.0, "100.0%", 0.0, 1.0, 0.25},
        {"percent normal (flex)", 30.0, "50.0%", 20.0, 60.0, 30.0},
        {"percent normal (square)", 0.25, "50.0%"},
        {"percent normal (square)", 3.0, "50.0%", 2.0, 6.0, 4.0},
        {"percent normal (cube)", 0.125, "50.0%"},
        {"percent normal (quad)", 0.0625, "50.0%"},
        {"power of 2 modulation", 0.5, "1.41 : 1"},
        {"power of 2 modulation", 1.0, "2.00 : 1"},
        {"power of 2 modulation", -1.0, "0.50 : 1"},
        {"bipolar mix", 0.004, "100"},
        {"bipolar mix", -1.0, "W 0"},
        {"bipolar mix", -0.25, "W 75"},
        {"bipolar mix", 0.25, "D 75"},
        {"bipolar mix", 1.0, "D 0"},
        {"full stereo pan", 0.003, "Center"},
        {"full stereo pan", -1.0, "L 100"},
        {"full stereo pan", 0.5, "R 50"},
        {"full stereo pan", -0.304, "L 30"},
    };
    // The percent normal rows place the value within the range and then take the square, cube or
    // fourth root; 3 over 2 .. 6 is a quarter of the span, whose square root is 50%, while flex
    // maps the middle to 50%. Bipolar mix shows 100 minus the magnitude in percent, with W below
    // zero and D above. Pan shows L or R with the percent, or Center near zero.
    for (const Case& c : cases)
        EXPECT_EQ(show(c.name, c.value, c.minimum, c.maximum, c.middle), c.text) << c.name << " " << c.value;
}

TEST(ValueFormatters, ReadTypedTexts)
{
    struct Case {
        const char* name;
        std::string text;
        double current, minimum, maximum, middle;
        double value;
    };
    // The test expects a typed 6 dB to read back as exp2 of 6 times this factor, and 0 dB as
    // exactly 1.
    const double sixDecibels = std::exp2(0.1660964047 * 6.0);
    // Out-of-range numbers clamp to the bounds, and unreadable, empty or NaN texts return the
    // current value. For gain, a typed infinity reads as the minimum and 40 dB clamps to 4. Plain
    // switch subtracts one, and percent normal raises to the power before placing in range: 50%
    // quad over 2 .. 18 gives 2 + 16 * 0.0625 = 3. Power of 2 reads a ratio as its log2, and the
    // non-positive -2 gives the minimum. Bipolar mix and pan keep the current value.
    const Case cases[] = {
        {"generic linear", "0.25", 0.5, 0.0, 1.0, 0.5, 0.25},
        {"generic linear", " 1 2,5 units", 0.0, 0.0, 100.0, 50.0, 12.5}, // white space dropped, comma as point
        {"generic linear", "-3", 0.5, 0.0, 1.0, 0.5, 0.0},                // below the minimum
        {"generic linear", "7", 0.5, 0.0, 1.0, 0.5, 1.0},                 // above the maximum
        {"generic linear", "abc", 0.5, 0.0, 1.0, 0.5, 0.5},
        {"generic linear", "", 0.5, 0.0, 1.0, 0.5, 0.5},
        {"generic linear", "nan", 0.5, 0.0, 1.0, 0.5, 0.5},
        {"hertz", "440Hz", 100.0, 20.0, 20000.0, 632.0, 440.0},
        {"gain in decibels", "-inf", 0.5, 0.0, 4.0, 1.0, 0.0},
        {"gain in decibels", "-Inf", 0.5, 0.001, 4.0, 1.0, 0.001},
        {"gain in decibels", "INF dB", 0.5, 0.001, 4.0, 1.0, 0.001},
        {"gain in decibels", "\xE2\x88\x9E", 0.5, 0.001, 4.0, 1.0, 0.001},
        {"gain in decibels", "abc", 0.5, 0.0, 4.0, 1.0, 0.5},
        {"gain in decibels", "0", 0.5, 0.0, 4.0, 1.0, 1.0},
        {"gain in decibels", "6,0 dB", 0.5, 0.0, 4.0, 1.0, sixDecibels},
        {"gain in decibels", "40", 0.5, 0.0, 4.0, 1.0, 4.0},
        {"gain in decibels", "-120", 0.5, 0.01, 4.0, 1.0, 0.01},
        {"gain in decibels per octave", "-inf", 0.5, 0.0, 4.0, 1.0, 0.0},
        {"gain in decibels per second", "0", 0.5, 0.0, 4.0, 1.0, 1.0},
        {"dynamics in decibels", "12", 0.0, -4.0, 4.0, 0.0, 12.0 * 0.16609640670885806},
        {"dynamics in decibels", "-inf", 0.0, -4.0, 4.0, 0.0, -4.0},
        {"plain switch", "2", 0.0, 0.0, 5.0, 2.5, 1.0},
        {"plain switch", "abc", 3.0, 0.0, 5.0, 2.5, 3.0},
        {"percent", "50", 0.2, 0.0, 100.0, 50.0, 0.5},
        {"percent", "abc", 0.2, 0.0, 100.0, 50.0, 0.2},
        {"hertz in kilohertz", "1500", 1.0, 0.0, 20000.0, 1000.0, 1.5},
        {"semitones in cents", "50ct", 0.0, -100.0, 100.0, 0.0, 0.5},
        {"seconds in milliseconds", "250 ms", 0.0, 0.0, 1000.0, 500.0, 0.25},
        {"percent normal (square)", "50", 0.0, 0.0, 1.0, 0.5, 0.25},
        {"percent normal (square)", "150", 0.0, 0.0, 1.0, 0.5, 1.0},
        {"percent normal (square)", "-20", 0.7, 0.0, 1.0, 0.5, 0.0},
        {"percent normal (square)", "abc", 0.7, 0.0, 1.0, 0.5, 0.7},
        {"percent normal (cube)", "50", 0.0, 0.0, 1.0, 0.5, 0.125},
        {"percent normal (quad)", "50", 0.0, 2.0, 18.0, 10.0, 3.0},
        {"percent normal (flex)", "25", 0.0, 0.0, 1.0, 0.5, 0.25},
        {"percent normal (flex)", "50", 0.0, 0.0, 1.0, 0.25, 0.25},
        {"percent normal (flex)", "100", 0.0, 0.0, 1.0, 0.25, 1.0},
        {"percent normal (flex)", "50", 0.0, 20.0, 60.0, 30.0, 30.0},
        {"power of 2 modulation", "2", 0.0, -4.0, 4.0, 0.0, 1.0},
        {"power of 2 modulation", "0.5 : 1", 0.0, -4.0, 4.0, 0.0, -1.0},
        {"power of 2 modulation", "1000", 0.0, -4.0, 4.0, 0.0, 4.0},
        {"power of 2 modulation", "-2", 0.0, -4.0, 4.0, 0.0, -4.0},
        {"power of 2 modulation", "abc", 0.3, -4.0, 4.0, 0.0, 0.3},
        {"bipolar mix", "0.5", 0.3, -1.0, 1.0, 0.0, 0.3},
        {"full stereo pan", "L 30", -0.1, -1.0, 1.0, 0.0, -0.1},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(typeIn(c.name, c.text, c.current, c.minimum, c.maximum, c.middle), c.value, 1e-12)
            << c.name << " '" << c.text << "'";
    }
}

TEST(ValueFormatters, InfinityIsSoughtOnlyWithinTheGivenLength)
{
    const orv::Formatter* gain = orv::getValueFormatter("gain in decibels");
    // The text is "dB" followed by bytes that belong to someone else.
    const char memory[] = "dBinf";
    // With a length of 2 the trailing inf bytes must not be read, so the text stays unreadable and
    // returns the current 0.5; with the full length 5 the infinity is found and clamps to the
    // minimum 0.
    EXPECT_EQ(gain->stringToValue(memory, 2, 0.5, 0.0, 4.0, 1.0), 0.5);
    EXPECT_EQ(gain->stringToValue(memory, 5, 0.5, 0.0, 4.0, 1.0), 0.0);
    // Not terminated at all: the parser must stop at the length.
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(gain->stringToValue(unterminated, sizeof unterminated, 0.5, 0.0, 4.0, 1.0), 0.5);
    // A null pointer with length 0 counts as empty text and returns the current value.
    EXPECT_EQ(gain->stringToValue(nullptr, 0, 0.5, 0.0, 4.0, 1.0), 0.5);
}

TEST(ValueFormatters, IntegerPartsBeyondThirtyTwoBitsKeepTheirDigits)
{
    struct Case {
        const char* name;
        double value;
        const char* text;
    };
    // Rounding can carry into a large integer part, so 4294967296.999 with two decimals becomes
    // 4294967297.00.
    const Case cases[] = {
        {"generic linear", 2147483648.0, "2147483648.00"},
        {"generic linear", 3e9 + 0.25, "3000000000.25"},
        {"generic linear", -5e9, "-5000000000.00"},
        {"generic linear", 4294967296.999, "4294967297.00"},
        {"hertz", 1e10, "10000000000Hz"},
        {"hertz in kilohertz", 3e6, "3000000000kHz"},
        {"generic linear", 1e15, "1000000000000000.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(c.name, c.value), c.text) << c.name << " " << c.value;
}

TEST(NumberTexts, FixedDecimalsAndSignificantDigits)
{
    char buffer[64];
    struct Fixed {
        double value;
        unsigned decimals;
        const char* suffix;
        const char* text;
    };
    // formatNumberWithSuffix returns the length of its text, and a null suffix adds nothing.
    // Asking 7 decimals for 1.0006 prints 1.001, and a carry can add a digit, as 9.9996 prints
    // 10.000x. -0.04 rounds to 0.0 with no minus, while -0.05 rounds away from zero to -0.1.
    const Fixed fixed[] = {
        {1234.5678, 3, "", "1234.568"}, {-1.5, 0, "st", "-2st"},   {0.5, 0, nullptr, "1"},
        {-0.4, 0, "", "0"},             {1.0006, 7, "", "1.001"},  {9.9996, 3, "x", "10.000x"},
        {0.05, 1, "", "0.1"},           {-0.05, 1, "", "-0.1"},    {-0.04, 1, "", "0.0"},
    };
    for (const Fixed& c : fixed) {
        const int length = orv::formatNumberWithSuffix(c.value, buffer, sizeof buffer, c.decimals, c.suffix);
        EXPECT_STREQ(buffer, c.text) << c.value;
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.text)));
    }
    struct Significant {
        double value;
        unsigned digits;
        const char* text;
    };
    // The number of decimals is the digit count minus the integer digits, and an integer part of 0
    // counts as none: with 3 digits, 0.5 and 0.0123 get three decimals, 27.5 gets one and 12345
    // none. The count is taken after rounding, so 9.996 gives 10.0 and 0.9996 gives 1.00.
    const Significant significant[] = {
        {440.0, 3, "440"}, {27.5, 3, "27.5"},   {9.996, 3, "10.0"}, {99.96, 3, "100"},  {0.5, 3, "0.500"},
        {0.0123, 3, "0.012"}, {0.9996, 3, "1.00"}, {1.5, 1, "2"},   {0.25, 1, "0.3"},   {12345.0, 3, "12345"},
        {-9.996, 3, "-10.0"}, {0.96, 1, "1"},    {9.96, 2, "10"},    {0.0, 3, "0.000"},
    };
    for (const Significant& c : significant) {
        orv::formatSignificantDigits(c.value, buffer, sizeof buffer, c.digits, "");
        EXPECT_STREQ(buffer, c.text) << c.value << " with " << c.digits;
    }
}

TEST(NumberTexts, TextsAreCutToTheBuffer)
{
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // A size of 0 must leave the buffer untouched, terminator included, for a number text, the
    // -inf text, and the mix and pan texts.
    orv::getValueFormatter("hertz")->valueToString(440.0, 20.0, 20000.0, 632.0, buffer, 0);
    EXPECT_EQ(buffer[0], '#') << "a buffer of size 0 receives nothing";
    orv::getValueFormatter("gain in decibels")->valueToString(0.0, 0.0, 1.0, 0.5, buffer, 0);
    orv::getValueFormatter("bipolar mix")->valueToString(0.5, -1.0, 1.0, 0.0, buffer, 0);
    orv::getValueFormatter("full stereo pan")->valueToString(0.5, -1.0, 1.0, 0.0, buffer, 0);
    EXPECT_EQ(buffer[0], '#');

    // As with snprintf, the return is the length the whole text would need, 5 here, while only
    // size - 1 characters and a terminator are written.
    EXPECT_EQ(orv::formatNumberWithSuffix(440.0, buffer, 4, 0, "Hz"), 5) << "the full length is answered";
    EXPECT_STREQ(buffer, "440");
    EXPECT_EQ(buffer[4], '#');

    struct Case {
        const char* name;
        double value;
        std::uint64_t size;
        const char* text;
    };
    // Each row must end inside size bytes and write nothing at index size. Pan 0.5 at size 2
    // yields an empty text rather than a lone R, while sizes 3 and 4 give R followed by as much of
    // the number as fits.
    const Case cases[] = {
        {"gain in decibels", 0.0, 5, "-inf"}, {"full stereo pan", 0.5, 2, ""}, {"full stereo pan", 0.5, 3, "R "},
        {"full stereo pan", 0.5, 4, "R 5"},   {"full stereo pan", 0.0, 4, "Cen"}, {"bipolar mix", 0.25, 1, ""},
        {"bipolar mix", 0.0, 3, "10"},        {"bipolar mix", -0.25, 5, "W 75"},
    };
    for (const Case& c : cases) {
        std::memset(buffer, '#', sizeof buffer);
        orv::getValueFormatter(c.name)->valueToString(c.value, -1.0, 1.0, 0.0, buffer, c.size);
        EXPECT_STREQ(buffer, c.text) << c.name << " in " << c.size;
        EXPECT_EQ(buffer[c.size], '#') << c.name << " wrote past its buffer";
    }
}

TEST(ValueFormatterRegistry, HoldsTheStandardSetByExactName)
{
    // Looking up an unknown name prints a message, so stdout is captured to keep it out of the
    // test output; the fallback pointer then shows that no standard name resolves to it.
    testing::internal::CaptureStdout();
    const orv::Formatter* fallback = orv::getValueFormatter("no such formatter");
    testing::internal::GetCapturedStdout();
    for (const char* name : standardNames) {
        EXPECT_TRUE(orv::valueFormatterExists(name)) << name;
        EXPECT_NE(orv::getValueFormatter(name), fallback) << name;
    }
    // Names must match exactly: a different case, a trailing space or a prefix of a real name each
    // miss.
    for (const char* name : {"Hertz", "hertz ", "", "percent normal", "gain"})
        EXPECT_FALSE(orv::valueFormatterExists(name)) << name;
    EXPECT_FALSE(orv::valueFormatterExists(nullptr));
    // A null name reports no formatter, yet resolves to generic linear itself rather than to the
    // fallback.
    EXPECT_EQ(orv::getValueFormatter(nullptr), orv::getValueFormatter("generic linear"));
}

TEST(ValueFormatterRegistry, UnknownNamesGiveTheFallbackWithAMessage)
{
    testing::internal::CaptureStdout();
    const orv::Formatter* fallback = orv::getValueFormatter("Hertz");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "No formatter named 'Hertz' was defined.\n");

    char buffer[32];
    // The fallback displays like generic linear but has no text entry, so typing 3 returns the
    // current 0.25.
    fallback->valueToString(1.5, 0.0, 10.0, 5.0, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "1.50");
    EXPECT_EQ(fallback->stringToValue("3", 1, 0.25, 0.0, 10.0, 5.0), 0.25);
    EXPECT_FALSE(orv::SupportsStringToValue(*fallback));
}

TEST(ValueFormatterRegistry, TextEntryIsSupportedByAllButTheDisplayOnlyFormatters)
{
    for (const char* name : standardNames) {
        const bool displayOnly = std::strcmp(name, "bipolar mix") == 0 || std::strcmp(name, "full stereo pan") == 0;
        EXPECT_EQ(orv::SupportsStringToValue(*orv::getValueFormatter(name)), !displayOnly) << name;
    }
    const orv::Formatter empty{};
    EXPECT_TRUE(orv::SupportsStringToValue(empty)) << "only keepCurrentValue itself means no text entry";
}

TEST(ValueFormatterRegistry, AddingStoresAndReplacesByName)
{
    // The test names lie outside the standard set, so the standard entries in the shared registry
    // stay as the other tests expect. AddBasicLinear with one decimal shows 2.25 as 2.3fur.
    orv::Formatter::AddBasicLinear("test furlongs", "fur", 1);
    const orv::Formatter* furlongs = orv::getValueFormatter("test furlongs");
    char buffer[32];
    furlongs->valueToString(2.25, 0.0, 10.0, 5.0, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "2.3fur");
    EXPECT_TRUE(orv::SupportsStringToValue(*furlongs));

    // Adding under an existing name overwrites the stored entry in place, so earlier pointers see
    // the new display function. An entry given only a display function loses text entry.
    orv::Formatter::Add("test furlongs", [](double, double, double, double, char* text, std::uint64_t size) {
        std::snprintf(text, size, "replaced");
    });
    EXPECT_EQ(orv::getValueFormatter("test furlongs"), furlongs) << "a replaced entry keeps its address";
    furlongs->valueToString(2.25, 0.0, 10.0, 5.0, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "replaced");
    EXPECT_FALSE(orv::SupportsStringToValue(*furlongs));

    // The first transform scales the stored value up for display and the second scales typed
    // numbers back. With 2 significant digits, 0.0000126 shows as 13us, and a typed 20 becomes
    // 20e-6.
    orv::Formatter::AddExponentialWithTransform("test microseconds", "us", [](double v) { return v * 1e6; },
                                                [](double v) { return v * 1e-6; }, 2);
    const orv::Formatter* micro = orv::getValueFormatter("test microseconds");
    micro->valueToString(0.0000126, 0.0, 1.0, 0.5, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "13us");
    EXPECT_DOUBLE_EQ(micro->stringToValue("20", 2, 0.0, 0.0, 100.0, 50.0), 20e-6);
}

// A global locale with a decimal comma must change neither the texts nor what is read.
TEST(ValueFormatters, IgnoreTheGlobalLocale)
{
    // Tries a few common comma-decimal locale names and skips when none is installed; the C locale
    // is restored at the end so later tests run under the default.
    bool active = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            active = true;
            break;
        }
    }
    if (!active)
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    EXPECT_EQ(show("generic linear", 1.5), "1.50");
    EXPECT_EQ(show("percent normal (flex)", 0.25, 0.0, 1.0, 0.25), "50.0%");
    EXPECT_EQ(typeIn("generic linear", "1.25", 0.0, 0.0, 10.0, 5.0), 1.25);
    // A comma is read as a decimal point in any locale, the same as in the typed-text rule above.
    EXPECT_EQ(typeIn("generic linear", "1,25", 0.0, 0.0, 10.0, 5.0), 1.25);
    std::setlocale(LC_ALL, "C");
}

} // namespace
