/*
 * Checks that the platform's number formatting and parsing use a decimal point whatever the C
 * locale says. A fixture switches the global locale to one with a decimal comma and verifies that
 * snprintf really writes "0,5". The tests then expect formatNumber, formatC, formatToString,
 * parseDouble and scanC to keep using a point. Tests are skipped when no such locale is installed,
 * and TearDown returns to "C". Separate tests cover integer saturation and cutting output to a
 * short buffer.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <string>

namespace {

// Sets a global locale whose decimal point is a comma for the test's duration, if the machine has
// one; the C library's number functions would then write and read "0,5".
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The names are tried in order, and the first one setlocale accepts is used. Systems spell
        // the same locale differently.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
            if (std::setlocale(LC_ALL, name)) {
                active_ = true;
                break;
            }
        }
        if (active_) {
            char probe[16];
            std::snprintf(probe, sizeof probe, "%.1f", 0.5);
            // The ASSERT in SetUp ends the test if the accepted locale does not in fact write a
            // comma.
            ASSERT_STREQ(probe, "0,5") << "the test locale should use a decimal comma";
        }
    }
    // Resetting to "C" is also harmless when no locale was switched.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    bool active_ = false;
};

TEST_F(CommaLocale, NumbersAreWrittenWithAPoint)
{
    if (!active_)
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    struct Case { double value; const char* text; };
    // The expected strings match printf's %g: six significant digits, with an exponent for
    // 1234567.0 ("1.23457e+06") and for 1e-5.
    const Case cases[] = {
        {0.5, "0.5"}, {-1.25, "-1.25"}, {1.0 / 3.0, "0.333333"}, {1234567.0, "1.23457e+06"},
        {100000.0, "100000"}, {1e-5, "1e-05"}, {0.0, "0"}, {440.0, "440"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::formatNumber(c.value), c.text) << c.value;

    char buffer[32];
    platform::formatC(buffer, sizeof buffer, "%f %d", 2.5, 7);
    EXPECT_STREQ(buffer, "2.500000 7");
    EXPECT_EQ(platform::formatToString("%.2f", 0.125), "0.12");
}

TEST_F(CommaLocale, NumbersAreReadWithAtofSemantics)
{
    if (!active_)
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    struct Case { const char* text; double value; std::size_t consumed; };
    // consumed counts every character read, leading spaces included, so "  -2.25xyz" consumes 7.
    // "3,5" stops at the comma, giving 3.0 after 1 character. "abc" and "" consume nothing, so end
    // equals the start.
    const Case cases[] = {
        {"0.5", 0.5, 3}, {"  -2.25xyz", -2.25, 7}, {"1e3", 1000.0, 3}, {"abc", 0.0, 0},
        {"", 0.0, 0}, {"+.5", 0.5, 3}, {"3,5", 3.0, 1}, {"12.", 12.0, 3},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        EXPECT_DOUBLE_EQ(platform::parseDouble(c.text, &end), c.value) << c.text;
        EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.consumed) << c.text;
    }
    EXPECT_TRUE(std::isinf(platform::parseDouble("-inf")));
    // A null text is expected to give 0.0.
    EXPECT_EQ(platform::parseDouble(static_cast<const char*>(nullptr)), 0.0);

    float f = 0;
    int i = 0;
    char word[8] = {};
    // The %7s width fits word[8], leaving room for the terminator. The count 3 is the number of
    // fields assigned.
    EXPECT_EQ(platform::scanC("0.75 12 gainstage", "%f %d %7s", &f, &i, word), 3);
    EXPECT_FLOAT_EQ(f, 0.75f);
    EXPECT_EQ(i, 12);
    EXPECT_STREQ(word, "gainsta");  // the width bounds the word
}

TEST_F(CommaLocale, FormattedNumbersReadBackToSixDigits)
{
    if (!active_)
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    for (double v : {0.1, -3.14159265, 2.5e-7, 98765.4321, 1e30, -0.0})
        EXPECT_NEAR(platform::parseDouble(platform::formatNumber(v)), v, std::fabs(v) * 1e-5) << v;
}

TEST(Text, IntegersSaturateAndStopAtTheFirstNonDigit)
{
    const char* end = nullptr;
    EXPECT_EQ(platform::parseInt("42abc", &end), 42);
    EXPECT_STREQ(end, "abc");
    // Out-of-range input is expected to clamp to INT_MAX or INT_MIN rather than wrap.
    EXPECT_EQ(platform::parseInt("99999999999"), INT_MAX);
    EXPECT_EQ(platform::parseInt("-99999999999"), INT_MIN);
    EXPECT_EQ(platform::parseInt("x"), 0);
}

TEST(Text, FormattingIntoAShortBufferIsCut)
{
    char buffer[4];
    // The return value is the number of characters written. Four bytes hold "123" plus the
    // terminator, and a size of 0 writes nothing.
    EXPECT_EQ(platform::formatNumber(123456.0, buffer, sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "123");
    EXPECT_EQ(platform::formatNumber(1.0, buffer, 0), 0u);
}

} // namespace
