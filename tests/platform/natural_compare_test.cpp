/*
 * Checks platform::naturalCompare, which returns a negative, zero or positive result. Digit runs
 * compare by value, ignoring leading zeros and at any length, and letters compare without case. A
 * space sorts before digits and UTF-8 bytes sort after ASCII letters. The sort test needs it to be
 * a strict weak order.
 */
#include "platform/natural_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Reduces any magnitude to -1, 0 or 1, so cases compare signs only.
int sign(int value) { return (value > 0) - (value < 0); }

struct OrderCase {
    const char* a;
    const char* b;
    int expected;  // -1: a first, 0: equal, 1: b first
};

TEST(NaturalCompare, OrdersNumbersByValueAndLettersWithoutCase)
{
    const OrderCase cases[] = {
        {"file2", "file10", -1},
        {"file10", "file2", 1},
        {"B", "a", 1},
        {"a", "B", -1},
        {"abc", "ABC", 0},
        {"file007", "file7", 0},
        {"file7", "file008", -1},
        {"x99999999999999999999", "x100000000000000000000", -1},  // longer than any integer type
        {"v1.10", "v1.9", 1},
        {"", "", 0},
        {"", "a", -1},
        {"a", "a1", -1},
        {"a 1", "a1", -1},       // a space sorts before digits
        {"2apples", "apples", -1},
        {"\xC3\xA4", "z", 1},    // UTF-8 multibyte text after ASCII letters
        {"\xC3\xA4" "2", "\xC3\xA4" "10", -1},
    };
    for (const OrderCase& c : cases)
        EXPECT_EQ(sign(platform::naturalCompare(c.a, c.b)), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
}

TEST(NaturalCompare, IsAStrictWeakOrderForSorting)
{
    std::vector<std::string> names = {"track10.wav", "Track2.wav", "track1.wav", "track02b.wav", "intro.wav", "track2a.wav"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return platform::naturalCompare(a, b) < 0; });
    // track2a comes before track02b because 2 and 02 are equal and then a < b.
    const std::vector<std::string> expected = {"intro.wav", "track1.wav", "Track2.wav", "track2a.wav", "track02b.wav", "track10.wav"};
    EXPECT_EQ(names, expected);
}

} // namespace
