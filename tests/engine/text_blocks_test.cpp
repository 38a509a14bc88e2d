// Parameter text blocks, module blocks and module state blocks: writing, reading back, versions,
// load modes, identity names, truncated input, and the key/value block.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/module.h"
#include "engine/module_tree.h"
#include "engine/text_blocks.h"
#include "text_test_support.h"

namespace {

using namespace text_test;

// Writes a module and its subtree into a string; an empty indent is the top-level form, which
// writes only the first module of a sibling chain.
std::string print(module_record* record, const char* indent = "")
{
    std::ostringstream out;
    printModuleState(record, out, indent);
    return out.str();
}

// Reads one module block text into `record` the way a module preset is loaded.
void load(module_record* record, const std::string& text)
{
    std::istringstream in(text);
    read_module_blocks(record, in, 0);
}

// --- The written form and the round trip ---------------------------------------------------

class TextRoundTrip : public CommaDecimalLocale {};

TEST_F(TextRoundTrip, ModuleBlockIsWrittenInTheCLocale)
{
    // Runs under the comma-decimal fixture, so any number reaching the output through the global
    // locale would show ',' or '.' grouping.
    Tree m(knob_new("knob", "k1"));
    knob(m.get()).gain.setValue(0.25f);
    // Six-digit general format turns -0.00001 into "-1e-05".
    knob(m.get()).pan.setValue(-0.00001f);
    knob(m.get()).mode.setValue(99.5f);
    // String parameters are written as the hex of their bytes, which is why "Hi" appears as 4869
    // below.
    knob(m.get()).label.setCString("Hi");
    module_set_version(m.get(), 3);
    EXPECT_EQ(print(m.get()),
              "knob k1 version 3\n"
              "{\n"
              "   gain 0.25\n"
              "   pan -1e-05\n"
              "   mode 99.5\n"
              "   label 4869\n"
              "}\n");
}

TEST_F(TextRoundTrip, ContainerTreeReadsBackIdentically)
{
    // Built twice so that the target has the same shape as the source but takes its values only
    // from the text.
    auto build = [] {
        module_record* inner = container_new("inner", {knob_new("knob", "deep")});
        return Tree(container_new("rack", {knob_new("knob", "a"), inner, knob_new("other", "b")}));
    };
    Tree source = build();
    module_record* a = source->first_child;
    module_record* deep = a->next_sibling->first_child;
    module_record* b = a->next_sibling->next_sibling;
    knob(a).gain.setValue(1234567.0f);  // would be "1.234.567" or "1,23457e+06" through the locale
    knob(a).label.setCString("x y");
    knob(deep).pan.setValue(0.5f);
    knob(b).mode.setValue(12.75f);
    const std::string text = print(source.get());
    // Six significant digits write 1234567 as 1.23457e+06, so it reads back as 1234570; the
    // leading spaces pin the match to knob a's nested line.
    EXPECT_NE(text.find("\n     gain 1.23457e+06\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(','), std::string::npos) << text;

    Tree target = build();
    load(target.get(), text);
    // Reading the text and writing the tree again must give the same text.
    EXPECT_EQ(print(target.get()), text);
    module_record* ta = target->first_child;
    EXPECT_FLOAT_EQ(knob(ta).gain.getValue(), 1234570.0f);
    // The hex form lets a value with a space survive a whitespace-separated read.
    EXPECT_EQ(knob(ta).label.value, "x y");
    EXPECT_FLOAT_EQ(knob(ta->next_sibling->first_child).pan.getValue(), 0.5f);
    EXPECT_FLOAT_EQ(knob(ta->next_sibling->next_sibling).mode.getValue(), 12.75f);
}

TEST(TextBlocks, WhatIsWrittenAndWhatIsRead)
{
    // gain is never read back, pan never written, label empty and so not written.
    Tree m(knob_new("knob", "k", {kParameterNotRead, kParameterNotWritten, 0, 0}));
    knob(m.get()).gain.setValue(2.0f);
    knob(m.get()).pan.setValue(0.5f);
    const std::string text = print(m.get());
    // gain is written despite not being readable, pan is left out, and the empty label is omitted;
    // mode keeps its default 5.
    EXPECT_EQ(text, "knob k version 1\n{\n   gain 2\n   mode 5\n}\n");

    Tree other(knob_new("knob", "k", {kParameterNotRead, kParameterNotWritten, 0, 0}));
    // The unknown name is skipped, and gain keeps 1 because its flag blocks reading.
    load(other.get(), "knob k version 1\n{\n gain 7\n pan 0.75\n mode 8\n unknown 3\n}\n");
    EXPECT_FLOAT_EQ(knob(other.get()).gain.getValue(), 1.0f);  // flag 0x01
    EXPECT_FLOAT_EQ(knob(other.get()).pan.getValue(), 0.75f);   // not written, but read
    EXPECT_FLOAT_EQ(knob(other.get()).mode.getValue(), 8.0f);
    // Only pan and mode are notified, each with the from-text reason; gain was not applied and
    // label was not in the text.
    const std::vector<Notification> expected = {{2, kNotifyFromText}, {3, kNotifyFromText}};
    EXPECT_EQ(knob(other.get()).notifications, expected);
}

TEST(TextBlocks, UnlistedModulesAreNeitherWrittenNorRead)
{
    Tree m(knob_new("knob", "k"));
    module_set_listed(m.get(), 0);
    EXPECT_EQ(print(m.get()), "");
    load(m.get(), "knob k version 1\n{\n gain 3\n}\n");
    EXPECT_FLOAT_EQ(knob(m.get()).gain.getValue(), 1.0f);
    // An unlisted module's own reader is never called, so it cannot apply anything either.
    EXPECT_EQ(knob(m.get()).ownReaderCalls, 0);
}

TEST(TextBlocks, TopLevelWritesOnlyTheFirstModuleNestedLevelsEveryListedSibling)
{
    Tree first(knob_new("knob", "one"));
    module_record* second = knob_new("knob", "two");
    // second is linked by hand as a sibling, with no container above it.
    first->next_sibling = second;
    // Top level: only the first module of the chain is written.
    EXPECT_EQ(print(first.get()).find("two"), std::string::npos);
    const std::string nested = print(first.get(), "  ");
    EXPECT_NE(nested.find("  knob one version 1\n  {\n"), std::string::npos);
    EXPECT_NE(nested.find("  knob two version 1\n"), std::string::npos);
    module_set_listed(first.get(), 0);
    // With an indent each listed sibling is written, and unlisting the first drops it.
    EXPECT_EQ(print(first.get(), "  ").find("one"), std::string::npos);
}

TEST(TextBlocks, ListedModulesReportEveryParameterAfterARead)
{
    // pan carries the reports-text flag, so it is reported as text; the other parameters are
    // reported as plain changes.
    Tree m(knob_new("knob", "k", {0, kParameterReportsText, 0, 0}));
    RecordingListener listener;
    m->listener = &listener;
    knob(m.get()).pan.setValue(-0.5f);
    load(m.get(), "knob k version 1\n{\n gain 4\n}\n");
    // Four reports, one per parameter, even though the text names only gain.
    ASSERT_EQ(listener.reports.size(), 4u);
    EXPECT_EQ(listener.reports[0].kind, "changed");
    EXPECT_EQ(listener.reports[0].id, 1);
    EXPECT_EQ(listener.reports[1].kind, "text");
    EXPECT_EQ(listener.reports[1].id, 2);
    EXPECT_EQ(listener.reports[1].text, knob(m.get()).pan.getDisplayText());
    EXPECT_EQ(listener.reports[3].id, 4);
}

// --- Versions -----------------------------------------------------------------------------------

TEST(TextBlocks, LoadedVersionFollowsTheBlockHeader)
{
    const struct {
        const char* text;
        int loaded;
    } cases[] = {
        {"knob k version 1 {\n}\n", 1},
        {"knob k version 2 {\n}\n", 2},
        {"knob k version 3 {\n}\n", 2},   // newer than the module knows: its own version
        {"older k version 1 {\n}\n", 2},  // another type: the module's own version
        {"knob k {\n}\n", 1},             // no version line: 1
        {"knob k version -4 {\n}\n", -4},
    };
    for (const auto& c : cases) {
        Tree m(knob_new("knob", "k"));
        module_set_version(m.get(), 2);
        load(m.get(), c.text);
        EXPECT_EQ(module_get_loaded_version(m.get()), c.loaded) << c.text;
        // Loading sets only the loaded version; the module's own version stays 2.
        EXPECT_EQ(module_get_version(m.get()), 2);
    }
}

TEST(TextBlocks, VersionCarriesOverToBlocksWithoutOne)
{
    Tree rack(container_new("rack", {knob_new("knob", "a"), knob_new("knob", "b")}));
    module_set_version(rack->first_child, 3);
    module_set_version(rack->first_child->next_sibling, 3);
    // knob b has no version and takes 2 from knob a's block, not the default 1 or its own 3.
    load(rack.get(), "container rack version 1 {\n knob a version 2 {\n }\n knob b {\n }\n}\n");
    EXPECT_EQ(module_get_loaded_version(rack->first_child), 2);
    EXPECT_EQ(module_get_loaded_version(rack->first_child->next_sibling), 2);
}

// --- Load modes ------------------------------------------------------------------------------

TEST(TextBlocks, LoadModesChooseWhichParametersApply)
{
    // pan is marked 0x20; gain is not.
    const struct {
        // mode 1 selects the marked load mode and 0 the all mode; loadAll goes through
        // module_set_load_all_flag and skipMarked is set on the record.
        int mode, loadAll, skipMarked;
        bool gainSet, panSet;
        int ownReaderCalls;
    } cases[] = {
        {1, 0, 1, false, true, 0},  // the marked subset, through the default reader only
        {1, 1, 1, true, true, 1},
        {0, 0, 1, true, false, 1},  // the marked subset is skipped
        {0, 0, 0, true, true, 1},
        {0, 1, 1, false, false, 0}, // the whole block is skipped
        {0, 1, 0, true, true, 1},
    };
    for (const auto& c : cases) {
        // The three numbers are printed side by side, so "001" names the third case.
        SCOPED_TRACE(testing::Message() << c.mode << c.loadAll << c.skipMarked);
        Tree m(knob_new("knob", "k", {0, kParameterMarked, 0, 0}));
        if (c.mode == 1)
            module_set_load_mode_marked(m.get());
        else
            module_set_load_mode_all(m.get());
        module_set_load_all_flag(m.get(), c.loadAll);
        m->skip_marked = c.skipMarked;
        load(m.get(), "knob k version 1\n{\n gain 6\n pan 0.25\n}\n");
        EXPECT_EQ(knob(m.get()).gain.getValue() == 6.0f, c.gainSet);
        EXPECT_EQ(knob(m.get()).pan.getValue() == 0.25f, c.panSet);
        EXPECT_EQ(knob(m.get()).ownReaderCalls, c.ownReaderCalls);
    }
}

TEST(TextBlocks, VoiceCopiesReceiveTheTextOfTheirMaster)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        Tree master(knob_new("knob", "k", {0, kParameterMarked, 0, 0}));
        module_record* copyA = knob_new("knob", "k", {0, kParameterMarked, 0, 0});
        module_record* copyB = knob_new("knob", "k", {0, kParameterMarked, 0, 0});
        // Copies are owned by the test; free them after the master.
        Tree ownA(copyA), ownB(copyB);
        // Both copies become slaves of the master, so text read into the master must reach them
        // too.
        module_enslave(master.get(), copyA);
        module_enslave(master.get(), copyB);
        module_set_version(master.get(), 2);
        module_set_version(copyA, 2);
        module_set_version(copyB, 2);
        for (module_record* m : {master.get(), copyA, copyB})
            m->skip_marked = 0;
        if (mode == 1)
            module_set_load_mode_marked(master.get());
        // Two blocks for the same module: version 1 with gain and pan, then version 2 with mode.
        std::istringstream in("knob k version 1\n{\n gain 6\n pan 0.25\n}\nknob k version 2\n{\n mode 9\n}\n");
        read_module_blocks(master.get(), in, 0);
        for (module_record* m : {master.get(), copyA, copyB}) {
            EXPECT_FLOAT_EQ(knob(m).pan.getValue(), 0.25f);
            // In marked mode only the marked pan applies, so gain and mode keep their defaults 1
            // and 5; in all mode both blocks apply in full.
            EXPECT_FLOAT_EQ(knob(m).gain.getValue(), mode == 1 ? 1.0f : 6.0f);
            EXPECT_FLOAT_EQ(knob(m).mode.getValue(), mode == 1 ? 5.0f : 9.0f);
            // The last block read sets the loaded version to 2 for the master and both copies.
            EXPECT_EQ(module_get_loaded_version(m), 2);
        }
    }
}

// --- Finding the module of a block ---------------------------------------------------------------

constexpr const char* kIdA = "_0123abcd_0000_1111_2222_333344445555";
constexpr const char* kIdB = "_99999999_8888_7777_6666_555544443333";
constexpr const char* kIdC = "_cccccccc_cccc_cccc_cccc_cccccccccccc";

TEST(TextBlocks, IdentityPrefixedNamesCompareByIdentity)
{
    // With two prefixes only the identities are compared; with one, the rest of the prefixed name
    // is compared with the other name, case-sensitively.
    const std::string a1 = std::string(kIdA) + "piano";
    const std::string a2 = std::string(kIdA) + "renamed";
    const std::string b1 = std::string(kIdB) + "piano";
    const struct {
        std::string x, y;
        bool equal;
    } cases[] = {
        {a1, a2, true},        // same identity, different display names
        {a1, b1, false},       // different identities, same display name
        {a1, "piano", true},   // one prefix: the rest against the other name
        {"piano", a1, true},
        {"piano", "piano", true},
        {"piano", "Piano", false},
        {kIdA, "x", false},    // exactly 37 characters carry no prefix
    };
    for (const auto& c : cases)
        EXPECT_EQ(moduleNameEquals(c.x.c_str(), c.y.c_str()), c.equal) << c.x << " / " << c.y;
    EXPECT_TRUE(hasIdentityPrefix(a1.c_str()));
    // A '-' where the first '_' separator belongs means no prefix.
    EXPECT_FALSE(hasIdentityPrefix("_0123abcd-0000_1111_2222_333344445555piano"));
    EXPECT_FALSE(hasIdentityPrefix(nullptr));
    // Two null names count as equal, and a null never equals a real name.
    EXPECT_TRUE(moduleNameEqualsNullSafe(nullptr, nullptr));
    EXPECT_FALSE(moduleNameEqualsNullSafe(nullptr, "a"));
    EXPECT_FALSE(moduleNameEqualsNullSafe("a", nullptr));
}

TEST(TextBlocks, BlocksFindTheirModulesByName)
{
    const std::string idName = std::string(kIdA) + "lead";
    const std::string bassName = std::string(kIdC) + "bass";
    Tree rack(container_new("rack", {knob_new("knob", idName.c_str()), knob_new("knob", bassName.c_str()),
                                     knob_new("knob", "hidden"), knob_new("knob", "pad")}));
    module_record* lead = rack->first_child;
    module_record* bass = lead->next_sibling;
    module_record* hidden = bass->next_sibling;
    module_record* pad = hidden->next_sibling;
    module_set_listed(hidden, 0);
    // The kIdB block matches bass, whose prefix is kIdC, by the name after the prefixes; nobody's
    // block is skipped with its nested braces, so pad after it is still read.
    const std::string text = "container rack version 1\n{\n"
                             "  knob " + std::string(kIdA) + "renamed version 1\n  {\n   gain 2\n  }\n"  // identity
                             "  knob " + std::string(kIdB) + "bass version 1\n  {\n   gain 3\n  }\n"  // stripped names
                             "  knob nobody version 1\n  {\n   gain 9\n   { nested }\n  }\n"          // skipped
                             "  knob hidden version 1\n  {\n   gain 9\n  }\n"                          // unlisted
                             "  knob pad version 1\n  {\n   gain 4\n  }\n"
                             "}\n";
    load(rack.get(), text);
    EXPECT_FLOAT_EQ(knob(lead).gain.getValue(), 2.0f);
    EXPECT_FLOAT_EQ(knob(bass).gain.getValue(), 3.0f);
    // hidden is unlisted, so its block changes nothing.
    EXPECT_FLOAT_EQ(knob(hidden).gain.getValue(), 1.0f);
    EXPECT_FLOAT_EQ(knob(pad).gain.getValue(), 4.0f);
}

// --- Broken input ends the readers ---------------------------------------------------------------

TEST(TextBlocks, TruncatedOrGarbledTextStopsTheReader)
{
    const struct {
        const char* text;
        float gain;
        float mode;
    } cases[] = {
        {"", 1.0f, 5.0f},
        {"knob", 1.0f, 5.0f},
        {"knob k version", 1.0f, 5.0f},
        {"knob k version 2", 1.0f, 5.0f},
        {"knob k version two {\n gain 3\n}\n", 1.0f, 5.0f},  // no number where the version belongs
        {"knob k version 1 {\n gain 3\n mode", 3.0f, 5.0f},   // a name without its value applies nothing
        {"knob k version 1 {\n gain 3\n mode 7", 3.0f, 7.0f}, // a complete last pair still counts
        {"knob k version 1 {\n gain", 1.0f, 5.0f},
        {"knob k version 1 {\n gain 3\n } knob k version 1 { gain 4", 4.0f, 5.0f},
        {"knob k { { { {", 1.0f, 5.0f},
        {"}", 1.0f, 5.0f},
    };
    for (const auto& c : cases) {
        Tree m(knob_new("knob", "k"));
        load(m.get(), c.text);
        EXPECT_FLOAT_EQ(knob(m.get()).gain.getValue(), c.gain) << c.text;
        EXPECT_FLOAT_EQ(knob(m.get()).mode.getValue(), c.mode) << c.text;
    }
    // A truncated container text ends both levels.
    Tree rack(container_new("rack", {knob_new("knob", "a")}));
    // Neither block is closed, yet the complete gain pair inside the knob is applied before the
    // input ends.
    load(rack.get(), "container rack version 1 {\n knob a version 1 {\n gain 2\n");
    EXPECT_FLOAT_EQ(knob(rack->first_child).gain.getValue(), 2.0f);
}

TEST(TextBlocks, StateBlocksRoundTripIntoVoiceCopies)
{
    Tree m(knob_new("seq", "s"));
    knob(m.get()).state = "pattern";
    std::ostringstream out;
    // The compact form writes the header without a version, and the knob's state writer appends
    // the kind, giving "pattern-10000".
    printModuleStateCompact(m.get(), out, "", 10000);
    EXPECT_EQ(out.str(), "seq s\n{\n  data pattern-10000\n}\n");

    Tree target(knob_new("seq", "s"));
    module_record* copy = knob_new("seq", "s");
    Tree ownCopy(copy);
    module_enslave(target.get(), copy);
    std::istringstream in(out.str());
    // Returns 0 here, and the state reaches both the master and its enslaved copy.
    EXPECT_EQ(load_module_state(target.get(), in, 10000), 0);
    EXPECT_EQ(knob(target.get()).state, "pattern-10000");
    EXPECT_EQ(knob(copy).state, "pattern-10000");
    // The block's "}" is left for the caller.
    EXPECT_EQ(param_block_end(in), 1);

    // Truncated state text and a reader that consumes nothing both end the load.
    for (const char* text : {"", "seq", "seq s", "seq s {", "seq s { data", "seq s { a b c d e f g"}) {
        std::istringstream broken(text);
        load_module_state(target.get(), broken, 1);
    }
}

TEST(TextBlocks, BlockEndsAndSkippedBlocks)
{
    const struct {
        const char* text;
        int found;
        const char* rest;
    } ends[] = {{"  \n }x", 1, "x"}, {"x }", 0, "x"}, {"", 0, ""}, {"   ", 0, ""}};
    for (const auto& e : ends) {
        std::istringstream in(e.text);
        EXPECT_EQ(param_block_end(in), e.found) << e.text;
        std::string rest;
        in >> rest;
        EXPECT_EQ(rest, e.rest) << e.text;
    }

    std::istringstream in("a { b { c } }\n}\nnext");
    // skip_block treats the opening brace as already read: the depth rises at each "{" and falls
    // at each "}", and the read stops once the last "}" here closes the block, leaving "next".
    skip_block(in);
    std::string word;
    in >> word;
    EXPECT_EQ(word, "next");
    std::istringstream unclosed("a { b");
    skip_block(unclosed);
    // An unclosed block is read to the end of the stream.
    EXPECT_TRUE(unclosed.eof());
}

// --- Key/value block -----------------------------------------------------------------------------

TEST(KeyValueBlock, WritesAndReadsBack)
{
    kv_block block;
    block.pairs = {{"name", "Rhodes"}, {"tempo", "120.5"}};
    std::string text;
    // Depth 2 with a tab indent puts two tabs before the braces and three before each pair.
    kv_block_write(&block, text, 2, "\t");
    EXPECT_EQ(text, "\t\t{\n\t\t\tname Rhodes\n\t\t\ttempo 120.5\n\t\t}\n");
    kv_block copy;
    // Returns 1 for a complete block.
    EXPECT_EQ(kv_block_parse(&copy, text.c_str()), 1);
    EXPECT_EQ(copy.pairs, block.pairs);

    std::string plain;
    // A null indent writes no indentation at any depth.
    kv_block_write(&block, plain, 3, nullptr);
    EXPECT_EQ(plain, "{\nname Rhodes\ntempo 120.5\n}\n");
}

TEST(KeyValueBlock, MalformedBlocks)
{
    const struct {
        const char* text;
        int result;
        std::size_t pairs;
    } cases[] = {
        {"{ a 1 b 2 }", 1, 2},
        {"{ }", 1, 0},
        {"a 1 }", 0, 0},       // no opening brace
        {"{ a 1 b", 0, 1},     // truncated
        {"{ a 1 b 2", 0, 2},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        kv_block block;
        // The old pair is gone in every case, so parsing replaces the pairs; pairs completed
        // before a truncation stay, while a name without its value does not.
        block.pairs = {{"old", "pair"}};
        EXPECT_EQ(kv_block_parse(&block, c.text), c.result) << c.text;
        EXPECT_EQ(block.pairs.size(), c.pairs) << c.text;
    }
}

} // namespace
