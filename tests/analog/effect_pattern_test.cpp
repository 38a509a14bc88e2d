// The shared pieces of the record-based effect modules: the init line, limits and MIDI reports,
// hand-written parameter lines and the listener reports.

#include "modular/host_listener.h"
#include "modular/module.h"
#include "modules/analog/effect_pattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// One init line and what reading it should give: the number of fields read, plus the rate, block
// size and name left in the result. Fields that were not read stay 0 and "".
struct InitLineCase {
    const char* line;
    int fields;
    float rate;
    int block;
    const char* name;
};

class InitLine : public ::testing::TestWithParam<InitLineCase> {};

// Fields are read in the order rate, block, name, and the count says how many succeeded. In "48000
// name" the rate is read but "name" fails as a block size, which gives 1 field, block 0 and no
// name.
TEST_P(InitLine, ReadsRateBlockAndNameStoppingAtTheFirstMismatch)
{
    const InitLineCase& c = GetParam();
    effect_init_line line;
    EXPECT_EQ(effect_read_init_line(c.line, line), c.fields);
    EXPECT_EQ(line.sample_rate, c.rate);
    EXPECT_EQ(line.block_size, c.block);
    EXPECT_STREQ(line.instance_name, c.name);
}

// "48000.5" shows that the rate is read as a real number. Words after the name are ignored, and a
// null line reads nothing.
INSTANTIATE_TEST_SUITE_P(
    Lines, InitLine,
    ::testing::Values(InitLineCase{"44100 1024 f1", 3, 44100.0f, 1024, "f1"},
                      InitLineCase{"48000.5 1024 anonymous extra", 3, 48000.5f, 1024, "anonymous"},
                      InitLineCase{"48000 1024", 2, 48000.0f, 1024, ""},
                      InitLineCase{"48000 name", 1, 48000.0f, 0, ""},
                      InitLineCase{"abc 1024 x", 0, 0.0f, 0, ""},
                      InitLineCase{nullptr, 0, 0.0f, 0, ""}));

TEST(InitLine, InstanceNameIsCutAtSixtyThreeCharacters)
{
    const std::string name(100, 'n');
    effect_init_line line;
    // A 100-character name still counts as the third field, but only its first 63 characters are
    // kept.
    EXPECT_EQ(effect_read_init_line(("8000 1024 " + name).c_str(), line), 3);
    EXPECT_EQ(std::string(line.instance_name), name.substr(0, 63));
}

// Values are clamped to [low, high], and infinity goes to the high bound. NaN becomes the low
// bound, here 0.25.
TEST(EffectLimit, KeepsValuesInRangeAndTurnsNaNIntoTheLowBound)
{
    EXPECT_EQ(effect_limit(0.5f, 0.0f, 1.0f), 0.5f);
    EXPECT_EQ(effect_limit(-2.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(effect_limit(7.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(effect_limit(std::numeric_limits<float>::infinity(), 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(effect_limit(std::numeric_limits<float>::quiet_NaN(), 0.25f, 1.0f), 0.25f);
}

// The value is cut toward zero, then limited to 0..127. So 64.9 gives 64, -3.5 gives 0, 200 gives
// 127 and NaN gives 0.
TEST(EffectMidiReport, TruncatesTowardZeroAndLimitsToTheMidiRange)
{
    const std::pair<float, int> cases[] = {{64.9f, 64}, {0.7f, 0}, {-3.5f, 0}, {127.9f, 127}, {200.0f, 127},
                                           {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& [midi, expected] : cases)
        EXPECT_EQ(effect_midi_report(midi), expected) << midi;
}

// --- Hand-written parameter lines ---

TEST(HandWrittenParameters, LinesCarryTheLiteralsPaddingAndDefaultFloatText)
{
    // Each line is the indent, then the name text exactly as passed with its padding, then the
    // value in the stream's default float format and a newline. "  " plus " cutoff       " gives
    // three leading blanks, and 1e6 prints as "1e+06".
    std::ostringstream out;
    effect_write_parameter(out, "  ", " cutoff       ", 1000.0f);
    effect_write_parameter(out, "  ", " q            ", 0.5f);
    effect_write_parameter(out, "  ", "gain ", 1e6f);
    effect_write_parameter(out, "  ", "tiny ", 1.5e-5f);
    EXPECT_EQ(out.str(), "   cutoff       1000\n   q            0.5\n  gain 1e+06\n  tiny 1.5e-05\n");
}

// The (index, value) pairs the reader applied, in the order of the calls.
struct Applied {
    std::vector<std::pair<int, float>> values;
};

// The callback handed to effect_read_parameters; context is the Applied it fills.
void record(void* context, int index, float value)
{
    static_cast<Applied*>(context)->values.emplace_back(index, value);
}

// Name to index: "cutoff" applies as 1 and "q" as 2. The count passed along with this table is 2.
constexpr effect_parameter_name kNames[] = {{"cutoff", 1}, {"q", 2}};

TEST(HandWrittenParameters, ReadAppliesKnownNamesSkipsOthersAndStopsAtTheBrace)
{
    // "foreign 7" is skipped with its value. "q abc" applies 0 because its value does not read as
    // a number. "}" ends the read and leaves "after 1" in the stream. The return value is the
    // number of values applied.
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
    // Names must match in case and as whole words, so "Cutoff" and "cutoffs" are skipped with
    // their values. "q 1e3" applies 1000, and the end of the text ends the read.
    std::istringstream in("Cutoff 5 cutoffs 6 q 1e3");
    Applied applied;
    effect_read_parameters(in, kNames, 2, record, &applied);
    EXPECT_EQ(applied.values, (std::vector<std::pair<int, float>>{{2, 1000.0f}}));
}

TEST(HandWrittenParameters, WordsLongerThan127CharactersSplit)
{
    // The long name splits into "x…x" (127) and "q", so "q" is read as the value of the first part
    // and "7" becomes a name: nothing applies.
    std::istringstream in(std::string(127, 'x') + "q 7 }");
    Applied applied;
    // With the long name split, the return value and the applied list both show that nothing
    // matched.
    EXPECT_EQ(effect_read_parameters(in, kNames, 2, record, &applied), 0);
    EXPECT_TRUE(applied.values.empty());
}

// --- Reports ---

class Listener : public OrvGuiQueueWriter {
public:
    // Messages are dropped. The listener keeps only the ids of changed parameters and the int
    // reports, in arrival order.
    void postMessage(const OrvGuiMessage&) override {}
    void parameterChanged(module_record*, std::int32_t id) override { changed.push_back(id); }
    void parameterIntChanged(module_record*, std::int32_t id, std::int32_t value) override
    {
        reported.emplace_back(id, value);
    }
    std::vector<int> changed;
    std::vector<std::pair<int, int>> reported;
};

TEST(EffectReports, LoadedParametersReachTheListenerOnlyForListedModules)
{
    module_record* module = create_module_from_line("1 1 m");
    ASSERT_NE(module, nullptr);
    Listener listener;
    const int ids[] = {3, 1, 2};
    // Loaded parameters are reported only when the module has a listener and is listed. The first
    // two calls reach nothing; the third reports each id in the order given.
    effect_report_loaded(module, ids, 3);  // no listener yet
    module->listener = &listener;
    effect_report_loaded(module, ids, 3);  // not listed
    EXPECT_TRUE(listener.changed.empty());
    module->listed = 1;
    effect_report_loaded(module, ids, 3);
    EXPECT_EQ(listener.changed, (std::vector<int>{3, 1, 2}));
    module_free_tree(module);
}

TEST(EffectReports, ValueReportsNeedOnlyAListener)
{
    module_record* module = create_module_from_line("1 1 m");
    ASSERT_NE(module, nullptr);
    // An int value report needs only a listener; the module is not listed here.
    effect_report_value(module, 6, 12);  // no listener: skipped
    Listener listener;
    module->listener = &listener;
    effect_report_value(module, 6, 12);
    EXPECT_EQ(listener.reported, (std::vector<std::pair<int, int>>{{6, 12}}));
    module_free_tree(module);
}

} // namespace
