// The record helpers that every record-based module family shares: the common init line, the
// words, pairs and lines of hand-written parameter text, the MIDI value of a get-parameter answer
// and the listener reports after a load.

#include "engine/host_listener.h"
#include "engine/module.h"
#include "engine/record_module.h"

#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace {

// --- Init line ---

struct InitLineCase {
    // The text handed to module_read_init_line; it may be null, as the last case shows.
    const char* line;
    // The count the read is expected to return: how many of rate, block and name were read in
    // order before the first one failed.
    int fields;
    float rate;
    int block;
    const char* name;
};

class InitLine : public ::testing::TestWithParam<InitLineCase> {};

// Each case checks the returned count and all three fields. Fields after the first mismatch are
// expected to hold 0 or an empty name.
TEST_P(InitLine, ReadsRateBlockAndNameStoppingAtTheFirstMismatch)
{
    const InitLineCase& c = GetParam();
    module_init_line line;
    EXPECT_EQ(module_read_init_line(c.line, line), c.fields);
    EXPECT_EQ(line.sample_rate, c.rate);
    EXPECT_EQ(line.block_size, c.block);
    EXPECT_STREQ(line.instance_name, c.name);
}

// A word after the name is ignored, a rate that is not a number reads nothing at all, and a null
// line gives 0 fields. Each case is named from its line text and index through
// case_names::fromText.
INSTANTIATE_TEST_SUITE_P(
    Lines, InitLine,
    ::testing::Values(InitLineCase{"44100 1024 f1", 3, 44100.0f, 1024, "f1"},
                      InitLineCase{"48000.5 1024 anonymous extra", 3, 48000.5f, 1024, "anonymous"},
                      InitLineCase{"48000 1024", 2, 48000.0f, 1024, ""},
                      InitLineCase{"48000 name", 1, 48000.0f, 0, ""},
                      InitLineCase{"abc 1024 x", 0, 0.0f, 0, ""},
                      InitLineCase{nullptr, 0, 0.0f, 0, ""}),
                         [](const ::testing::TestParamInfo<InitLineCase>& info) { return case_names::fromText(info.param.line, info.index); });

TEST(InitLine, InstanceNameIsCutAtSixtyThreeCharacters)
{
    const std::string name(100, 'n');
    module_init_line line;
    // The overlong name still counts as the third field; only its first 63 characters are kept.
    EXPECT_EQ(module_read_init_line(("8000 1024 " + name).c_str(), line), 3);
    EXPECT_EQ(std::string(line.instance_name), name.substr(0, 63));
}

// --- Hand-written parameter text ---

TEST(ParameterText, LinesCarryTheLiteralsPaddingAndDefaultFloatText)
{
    std::ostringstream out;
    // Each line is the prefix, then the name literal exactly as given with its padding, then the
    // value in default stream float format, then a newline. At six significant digits 1e6f prints
    // as "1e+06" and 1.5e-5f as "1.5e-05".
    module_write_parameter_line(out, "  ", " cutoff       ", 1000.0f);
    module_write_parameter_line(out, "  ", " q            ", 0.5f);
    module_write_parameter_line(out, "  ", "gain ", 1e6f);
    module_write_parameter_line(out, "  ", "tiny ", 1.5e-5f);
    EXPECT_EQ(out.str(), "   cutoff       1000\n   q            0.5\n  gain 1e+06\n  tiny 1.5e-05\n");
}

// Counts the flushes that reach the stream's buffer.
class CountingBuffer : public std::stringbuf {
public:
    int syncs = 0;

protected:
    int sync() override
    {
        ++syncs;
        return std::stringbuf::sync();
    }
};

TEST(ParameterText, OnlyTheFlushingEndFlushesEveryLine)
{
    CountingBuffer buffer;
    std::ostream out(&buffer);
    // A null prefix writes nothing before the name, and the default ending is a newline without a
    // flush.
    module_write_parameter_line(out, nullptr, " a ", 1.0);
    EXPECT_EQ(buffer.syncs, 0);
    module_write_parameter_line(out, nullptr, " b ", 2.0, ParameterLineEnd::NewlineFlush);
    module_write_parameter_line(out, nullptr, " c ", 3.0, ParameterLineEnd::NewlineFlush);
    // Each NewlineFlush ending flushes once, so two such lines give two syncs. Whole doubles print
    // without a fraction.
    EXPECT_EQ(buffer.syncs, 2);
    EXPECT_EQ(buffer.str(), " a 1\n b 2\n c 3\n");
}

struct PairCase {
    const char* text;
    std::vector<std::pair<std::string, std::string>> pairs;
    // Compared after the loop, so it shows whether the reader consumed the closing brace.
    const char* rest;  // the next word after the pairs, "" at the end of the text
};

class ParameterPairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(ParameterPairs, ReadUpToTheClosingBraceOrTheEnd)
{
    const PairCase& c = GetParam();
    std::istringstream in(c.text);
    ParameterWord name;
    ParameterWord value;
    std::vector<std::pair<std::string, std::string>> pairs;
    // Each true result adds one pair; the loop ends at the first false.
    while (read_parameter_pair(in, name, value))
        pairs.emplace_back(name.text, value.text);
    EXPECT_EQ(pairs, c.pairs);
    // After the final false both words are expected to be empty.
    EXPECT_STREQ(name.text, "");
    EXPECT_STREQ(value.text, "");
    std::string rest;
    // Reading may leave eof or fail set; clearing lets the next extraction run, so rest shows what
    // the pair reader left unread.
    in.clear();
    in >> rest;
    EXPECT_EQ(rest, c.rest);
}

// A lone name yields a pair with an empty value, as "b" in "a 1 b" shows, and a brace in the value
// position is taken as the value, as in "a }". With pairs, the closing brace is consumed and
// "after" remains.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParameterPairs,
    ::testing::Values(PairCase{"  a 1\n  b x\n}\nafter", {{"a", "1"}, {"b", "x"}}, "after"},
                      PairCase{"}", {}, ""},
                      PairCase{"a 1 b", {{"a", "1"}, {"b", ""}}, ""},
                      PairCase{"a 1", {{"a", "1"}}, ""},
                      PairCase{"a }", {{"a", "}"}}, ""},
                      PairCase{"", {}, ""}),
                         [](const ::testing::TestParamInfo<PairCase>& info) { return case_names::fromText(info.param.text, info.index); });

TEST(ParameterText, WordsLongerThan127CharactersSplit)
{
    // The 128th character, 'q', follows the x's with no space between them.
    std::istringstream in(std::string(127, 'x') + "q 7 }");
    ParameterWord name;
    ParameterWord value;
    // The word is cut after 127 characters, so 'q' is read as the value. "7" and "}" then form the
    // next pair.
    ASSERT_TRUE(read_parameter_pair(in, name, value));
    EXPECT_EQ(std::string(name.text), std::string(127, 'x'));
    EXPECT_STREQ(value.text, "q");
    ASSERT_TRUE(read_parameter_pair(in, name, value));
    EXPECT_STREQ(name.text, "7");
    EXPECT_STREQ(value.text, "}");
}

TEST(ParameterText, ModulesWithoutParametersSkipTheWholeBlock)
{
    module_record* module = create_module_from_line("1 1 m");
    ASSERT_NE(module, nullptr);
    // Makes the module read its parameter block without keeping anything and write none.
    module_set_no_parameters(module);
    std::istringstream in("gain 3 pan -1 }\nnext");
    // The whole block through the closing brace is consumed and 0 returned, leaving "next" unread.
    EXPECT_EQ(module->read_parameters(module, in), 0);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "next");
    std::ostringstream out;
    EXPECT_EQ(module->write_parameters(module, out, "  "), 0);
    EXPECT_EQ(out.str(), "");
    module_free_tree(module);
}

TEST(MidiReport, TruncatesTowardZeroAndLimitsToTheMidiRange)
{
    // Values truncate toward zero and clamp to 0..127; NaN gives 0. The last entry is a double
    // just under 127 that a float could not hold below 127, and it is expected to give 126.
    const std::pair<double, int> cases[] = {{64.9f, 64}, {0.7f, 0}, {-3.5f, 0}, {127.9f, 127}, {200.0f, 127},
                                            {std::numeric_limits<float>::quiet_NaN(), 0}, {126.9999999, 126}};
    for (const auto& [midi, expected] : cases)
        EXPECT_EQ(module_midi_report(midi), expected) << midi;
}

// --- Reports ---

class Listener : public OrvGuiQueueWriter {
public:
    void postMessage(const OrvGuiMessage&) override {}
    // Only parameterChanged records anything; postMessage discards.
    void parameterChanged(module_record*, std::int32_t id) override { changed.push_back(id); }
    std::vector<int> changed;
};

// A report reaches the listener only when one is set and the module is listed. Ids are delivered
// in the order given, and a null module is a no-op.
TEST(Reports, LoadedParametersReachTheListenerOnlyForListedModules)
{
    module_record* module = create_module_from_line("1 1 m");
    ASSERT_NE(module, nullptr);
    Listener listener;
    const int ids[] = {3, 1, 2};
    module_report_parameters(module, ids, 3);  // no listener yet
    module->listener = &listener;
    module_report_parameters(module, ids, 3);  // not listed
    EXPECT_TRUE(listener.changed.empty());
    module->listed = 1;
    module_report_parameters(module, ids, 3);
    EXPECT_EQ(listener.changed, (std::vector<int>{3, 1, 2}));
    // The braced-list form appends after the earlier ids.
    module_report_parameters(module, {7, 5});
    EXPECT_EQ(listener.changed, (std::vector<int>{3, 1, 2, 7, 5}));
    module_report_parameters(nullptr, ids, 3);
    module_free_tree(module);
}

} // namespace
