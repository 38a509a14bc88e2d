// The pieces that the record-based effect modules add to the engine's record helpers: limits,
// the table-driven reader of hand-written parameter lines and the indicator value report.

#include "engine/host_listener.h"
#include "engine/module.h"
#include "engine/effect_pattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(EffectLimit, KeepsValuesInRangeAndTurnsNaNIntoTheLowBound)
{
    // Values inside the range pass, values outside clamp to the nearer bound, and +infinity clamps
    // to the high bound.
    EXPECT_EQ(limit_or_low(0.5f, 0.0f, 1.0f), 0.5f);
    EXPECT_EQ(limit_or_low(-2.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(limit_or_low(7.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(limit_or_low(std::numeric_limits<float>::infinity(), 0.0f, 1.0f), 1.0f);
    // NaN takes the low bound, checked here with 0.25 so it cannot be mistaken for zero.
    EXPECT_EQ(limit_or_low(std::numeric_limits<float>::quiet_NaN(), 0.25f, 1.0f), 0.25f);
}

// --- Hand-written parameter lines ---

struct Applied {
    // Collects each index and value that the reader hands to the callback, in call order.
    std::vector<std::pair<int, float>> values;
};

// Callback for effect_read_parameters; the context is the Applied object passed as its last
// argument.
void record(void* context, int index, float value)
{
    static_cast<Applied*>(context)->values.emplace_back(index, value);
}

// Maps names to parameter indices; the count 2 passed alongside covers both entries.
constexpr effect_parameter_name kNames[] = {{"cutoff", 1}, {"q", 2}};

TEST(HandWrittenParameters, ReadAppliesKnownNamesSkipsOthersAndStopsAtTheBrace)
{
    // Traced: cutoff applies 2000 to index 1. The unknown foreign is skipped along with its value.
    // The unparsable abc still applies index 2 with 0. The closing brace ends reading, so the
    // returned count is 2 and "after" stays in the stream.
    std::istringstream in("  cutoff 2000\n  foreign 7\n  q abc\n}\nafter 1");
    Applied applied;
    EXPECT_EQ(effect_read_parameters(in, kNames, 2, record, &applied), 2);
    EXPECT_EQ(applied.values, (std::vector<std::pair<int, float>>{{1, 2000.0f}, {2, 0.0f}}));
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "after");
}

TEST(HandWrittenParameters, ReadEndsAtTheEndOfATextWithoutBraceAndMatchesWholeWordsOnly)
{
    // Matching is case-sensitive and whole-word, so Cutoff and cutoffs apply nothing. 1e3 reads as
    // 1000. With no brace, reading ends at the end of the text.
    std::istringstream in("Cutoff 5 cutoffs 6 q 1e3");
    Applied applied;
    effect_read_parameters(in, kNames, 2, record, &applied);
    EXPECT_EQ(applied.values, (std::vector<std::pair<int, float>>{{2, 1000.0f}}));
}

TEST(HandWrittenParameters, ANameWithoutItsValueAtTheEndIsNotApplied)
{
    // The trailing cutoff has no value, so only q counts, and the function returns 1.
    std::istringstream in("q 2 cutoff");
    Applied applied;
    EXPECT_EQ(effect_read_parameters(in, kNames, 2, record, &applied), 1);
    EXPECT_EQ(applied.values, (std::vector<std::pair<int, float>>{{2, 2.0f}}));
}

TEST(HandWrittenParameters, WordsLongerThan127CharactersSplit)
{
    // The long name splits into "x…x" (127) and "q", so "q" is read as the value of the first part
    // and "7" becomes a name: nothing applies.
    std::istringstream in(std::string(127, 'x') + "q 7 }");
    Applied applied;
    EXPECT_EQ(effect_read_parameters(in, kNames, 2, record, &applied), 0);
    EXPECT_TRUE(applied.values.empty());
}

// --- Reports ---

class Listener : public OrvGuiQueueWriter {
public:
    // Messages are ignored; only the two parameter notifications are recorded, in order.
    void postMessage(const OrvGuiMessage&) override {}
    void parameterChanged(module_record*, std::int32_t id) override { changed.push_back(id); }
    void parameterIntChanged(module_record*, std::int32_t id, std::int32_t value) override
    {
        reported.emplace_back(id, value);
    }
    std::vector<int> changed;
    std::vector<std::pair<int, int>> reported;
};

TEST(EffectReports, ValueReportsNeedOnlyAListener)
{
    module_record* module = create_module_from_line("1 1 m");
    ASSERT_NE(module, nullptr);
    // The module has no listener yet, so this report must be dropped without touching anything.
    effect_report_value(module, 6, 12);  // no listener: skipped
    Listener listener;
    module->listener = &listener;
    // With a listener attached, the report arrives as one parameterIntChanged carrying id 6 and
    // value 12.
    effect_report_value(module, 6, 12);
    EXPECT_EQ(listener.reported, (std::vector<std::pair<int, int>>{{6, 12}}));
    module_free_tree(module);
}

} // namespace
