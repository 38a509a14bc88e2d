// The names of parameterized cases: words of the text joined by underscores, signs and points
// spelled out, the index last.

#include "tests/support/case_names.h"

#include <gtest/gtest.h>

namespace {

TEST(CaseNames, JoinTheWordsAndSpellOutSignsAndPoints)
{
    struct Case {
        const char* text;
        const char* name;
    };
    const Case cases[] = {
        {"guitar_string offset 4 fret 12", "guitar_string_offset_4_fret_12_7"},
        {"guitar_string offset -5 fret 1", "guitar_string_offset_minus_5_fret_1_7"},
        {"-20", "minus_20_7"},
        {"gain 1e-05", "gain_1e_minus_05_7"},
        {"rate 0.5", "rate_0p5_7"},
        {"", "empty_7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(case_names::fromText(c.text, 7), c.name) << '"' << c.text << '"';
}

} // namespace
