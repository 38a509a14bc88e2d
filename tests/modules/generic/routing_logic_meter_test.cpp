// The selectors, switches, toggle, logic gates, inverter, level meter and envelope follower: one
// table of the checks every module type passes (created by type id in a graph, any block length,
// text round trip, parameters swept and not-a-number values, refused init lines), then what each
// kind does.

#include "tests/support/graph_script_fixture.h"
#include "tests/support/module_checks.h"
#include "tests/support/module_harness.h"

#include "modules/generic/level_meter.h"
#include "modules/generic/logic.h"
#include "modules/generic/switches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <limits>
#include <string>
#include <vector>

namespace {

using Creator = module_record* (*)(const char*);

struct RoutingType {
    // The type id used in the graph script, the creator, the extra init fields, the expected
    // type_name, the inlet and outlet counts, and the parameter ids set and swept.
    const char* id;
    Creator create;
    const char* fields;
    const char* typeName;
    int inputs;
    int outputs;
    std::vector<int> parameters;
};

const std::vector<RoutingType>& routingTypes()
{
    // Selectors take their inlet count as an init field, and rms takes 10.
    static const std::vector<RoutingType> types = {
        {"selector2", create_selector, "2", "selector2", 2, 1, {1}},
        {"selector3", create_selector, "3", "selector3", 3, 1, {1}},
        {"selector4", create_selector, "4", "selector4", 4, 1, {1}},
        {"on_off", create_on_off, "", "on_off", 1, 1, {1}},
        {"on_off2", create_on_off2, "", "on_off2", 2, 2, {1, 2}},
        {"on_off3", create_on_off3, "", "on_off3", 3, 3, {1, 2, 3}},
        {"on_off4", create_on_off4, "", "on_off4", 4, 4, {1, 2, 3, 4}},
        {"toggle", create_toggle, "", "toggle", 2, 1, {}},
        {"and", create_logical_and, "", "logical_and", 2, 1, {}},
        {"or", create_logical_or, "", "logical_or", 2, 1, {}},
        {"nand", create_logical_nand, "", "logical_nand", 2, 1, {}},
        {"nor", create_logical_nor, "", "logical_nor", 2, 1, {}},
        {"not", create_logical_not, "", "logical_not", 1, 1, {}},
        {"xor", create_logical_xor, "", "logical_xor", 2, 1, {}},
        {"less", create_logical_less, "", "logical_less", 2, 1, {}},
        {"inverter", create_inverter, "", "inverter", 1, 1, {}},
        {"level", create_level, "", "level", 1, 0, {}},
        {"rms", create_rms, "10", "rms", 1, 1, {}},
    };
    return types;
}

std::string initLine(const RoutingType& type)
{
    // selector3 gives "44100 1024 3 m" and on_off gives "44100 1024 m". An empty field string adds
    // nothing.
    return std::string("44100 1024 ") + (*type.fields ? std::string(type.fields) + " " : "") + "m";
}

float signal(long n, int input)
{
    // Each inlet gets its own frequency and offset, so swapped or mixed inlets change the output.
    // Inlet 2 has frequency 0.03 per sample and offset 0.1.
    return static_cast<float>(0.6 * std::sin(0.01 * n * (input + 1)) + 0.05 * input);
}

// Every output of `total` samples in blocks of `block`.
std::vector<float> renderAlone(const RoutingType& type, int block, long total)
{
    return module_checks::render_in_blocks(type.create(initLine(type).c_str()), block, total, signal,
                                           [&](ModuleHarness& h) {
                                               for (int id : type.parameters)
                                                   h.applyMidi(id, 1);  // switches on, selectors on their second inlet
                                           });
}

class RoutingTypes : public graph_script_test::GraphScript, public ::testing::WithParamInterface<RoutingType> {};

TEST_P(RoutingTypes, IsCreatedByItsTypeIdInAGraphAndRuns)
{
    const RoutingType& type = GetParam();
    expectAddedByTypeIdAndRunning(type.id, type.fields, type.typeName, type.inputs, type.outputs);
}

TEST_P(RoutingTypes, AnyBlockLengthUpTo1024GivesTheSameSignal)
{
    const RoutingType& type = GetParam();
    // 9000 samples rendered at each block length must match. This shows state carries over
    // correctly from block to block.
    module_checks::expect_same_signal_at_every_block_length([&](int block) { return renderAlone(type, block, 9000); }, {1, 7, 64, 500, 1000});
}

TEST_P(RoutingTypes, TextRoundTripsAndOddValuesKeepTheOutputFinite)
{
    const RoutingType& type = GetParam();
    ModuleHarness h(type.create(initLine(type).c_str()), 64);
    ASSERT_TRUE(h);
    for (int id : type.parameters)
        h.applyMidi(id, 1);
    // Written text read into a fresh module must write back the same.
    const std::string written = h.write("  ");
    ModuleHarness other(type.create(initLine(type).c_str()), 64);
    other.read(written + "}");
    EXPECT_EQ(other.write("  "), written);

    auto run = [&](const std::string& what) {
        for (int k = 1; k <= type.inputs; ++k)
            h.setIn(k, 0.3f);
        h.process();
        for (int k = 1; k <= type.outputs; ++k)
            for (float x : h.out(k))
                ASSERT_TRUE(std::isfinite(x)) << what;
    };
    // Each parameter gets every listed text value as well as the sweep, and run checks all outputs
    // stay finite.
    module_checks::sweep_parameters_and_odd_values(h, type.parameters, {"nan", "inf", "-1e30", "7"}, 80, run);
}

TEST_P(RoutingTypes, InitLinesThatCannotBeReadAreRefusedWithAMessage)
{
    const RoutingType& type = GetParam();
    // Empty lines, a missing rate, and zero, negative or NaN sample rates must each be refused.
    module_checks::expect_init_lines_refused(type.create, {"", "m", "0 1024 2 m", "-1 1024 2 m", "nan 1024 2 m"}, "");
}

INSTANTIATE_TEST_SUITE_P(Types, RoutingTypes, ::testing::ValuesIn(routingTypes()),
                         [](const ::testing::TestParamInfo<RoutingType>& info) { return std::string(info.param.id); });

// --- Logic ---

TEST(Logic, TruthTablesInTickAndBlockProcessing)
{
    struct Row {
        Creator create;
        float a;
        float b;
        float out;
    };
    // Inputs of 0.1 or less count as low for and, or, not, nand and nor, and 0.11 or 0.2 count as
    // high. less gives 0 when its first input is NaN, and the inverter negates.
    const Row rows[] = {
        {create_logical_nor, 0.0f, 0.0f, 1.0f},   {create_logical_nor, 0.2f, 0.0f, 0.0f},
        {create_logical_nand, 0.2f, 0.2f, 0.0f},  {create_logical_nand, 0.2f, 0.0f, 1.0f},
        {create_logical_and, 0.2f, 0.2f, 1.0f},   {create_logical_and, 0.1f, 0.2f, 0.0f},
        {create_logical_or, 0.0f, 0.2f, 1.0f},    {create_logical_or, 0.1f, 0.1f, 0.0f},
        {create_logical_not, 0.1f, 0.0f, 1.0f},   {create_logical_not, 0.11f, 0.0f, 0.0f},
        {create_logical_xor, 0.1f, 0.1f, 1.0f},   {create_logical_xor, 0.05f, 0.05f, 0.0f},
        {create_logical_xor, 0.5f, 0.05f, 1.0f},  {create_logical_xor, 0.5f, 0.5f, 0.0f},
        {create_logical_less, 0.3f, 0.3f, 0.0f},  {create_logical_less, 0.2f, 0.3f, 1.0f},
        {create_logical_less, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0f},
        {create_inverter, 0.25f, 0.0f, -0.25f},
    };
    for (const Row& row : rows) {
        ModuleHarness h(row.create("44100 1024 g"), 4);
        ASSERT_TRUE(h);
        h.setIn(1, row.a);
        if (h.record()->input_count > 1)
            h.setIn(2, row.b);
        h.process();
        // The last sample of a four-sample block is checked.
        EXPECT_EQ(h.out(1)[3], row.out) << h.record()->type_name << " " << row.a << " " << row.b;
        // Filling the outlet with 9 ensures the tick writes its result rather than leaving old
        // data.
        h.fillOut(1, 9.0f);
        h.record()->tick(h.record());
        EXPECT_EQ(h.out(1)[0], row.out) << h.record()->type_name << " tick";
    }
    ModuleHarness zero(create_inverter("44100 1024 i"), 1);
    zero.process();
    // A zero inlet gives -0.0. It compares equal to 0, so signbit is used to see it.
    EXPECT_TRUE(std::signbit(zero.out(1)[0]));
}

// --- Switches and toggle ---

TEST(Switches, OnOffFadesInOverFourThousandSamplesAndEndsAtExactlyOne)
{
    ModuleHarness h(create_on_off("44100 1024 s"), 4000);
    h.setIn(1, 1.0f);
    h.process();
    // Off, the switch gives 0 however long the input is 1.
    EXPECT_EQ(h.out(1).back(), 0.0f);
    h.applyMidi(1, 1);
    h.process();
    EXPECT_LT(h.out(1)[3998], 1.0f);
    EXPECT_EQ(h.out(1)[3999], 1.0f);
    // The fade is linear over 4000 samples: half after 2000 and exactly 1 at the 4000th sample,
    // not just close.
    EXPECT_NEAR(h.out(1)[1999], 0.5f, 1e-3f);
}

TEST(Switches, MultiChannelSwitchesFadeInTwoThousandSamplesInBlocksAndReportTheirIndicator)
{
    ModuleHarness h(create_on_off2("44100 1024 s"), 2000);
    h.setIn(2, 1.0f);
    h.applyMidi(2, 1);
    h.process();
    // A channel fades in over 2000 samples, and only the switched channel is affected.
    EXPECT_LT(h.out(2)[1999], 1.0f);
    EXPECT_EQ(h.out(1)[1999], 0.0f);
    h.process();
    EXPECT_EQ(h.out(2)[0], 1.0f);  // full level after 2000 samples

    ModuleHarness three(create_on_off3("44100 1024 s"));
    three.listener.reports.clear();
    three.applyMidi(2, 1);
    ASSERT_EQ(three.listener.reports.size(), 1u);
    // Switching channel 2 sends exactly one report, for id 6, which get then reads as 1. Id 4 is
    // not a parameter.
    EXPECT_EQ(three.listener.reports[0].id, 6);
    parameter_event e{};
    EXPECT_EQ(three.get(6, e), 0);
    EXPECT_EQ(e.midi_value, 1);
    EXPECT_EQ(three.get(4, e), 1);
}

TEST(Switches, LoadedValuesSetAChannelAtOnceInBothLayouts)
{
    ModuleHarness one(create_on_off("44100 1024 s"), 8);
    one.read(" on_off 0.5 }");
    one.setIn(1, 0.8f);
    one.process();
    EXPECT_EQ(one.out(1)[0], 0.8f);  // 0.5 is above the 0.1 threshold: the input passes unscaled

    ModuleHarness two(create_on_off2("44100 1024 s"), 8);
    // Bare values are read by position, one per channel, and written back by name.
    two.read("1 0 }");
    two.setIn(1, 0.8f);
    two.setIn(2, 0.8f);
    two.process();
    EXPECT_EQ(two.out(1)[0], 0.8f);
    EXPECT_EQ(two.out(2)[0], 0.0f);
    EXPECT_EQ(two.write(""), "on_off      1\non_off2     0\n");
    two.listener.reports.clear();
    two.read("on_off2 1 }");
    std::vector<int> ids;
    for (const auto& r : two.listener.reports)
        ids.push_back(r.id);
    // Loading reports every id from 1 to 4, not just the one loaded.
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Switches, SelectorsClampTheirChoice)
{
    ModuleHarness h(create_selector("44100 1024 3 s"), 4);
    for (int k = 1; k <= 3; ++k)
        h.setIn(k, static_cast<float>(k));
    // MIDI 7 is clamped to the last inlet, and a value of -1 to the first.
    h.applyMidi(1, 7);
    h.process();
    EXPECT_EQ(h.out(1)[0], 3.0f);
    h.applyValue(1, -1.0f);
    h.process();
    EXPECT_EQ(h.out(1)[0], 1.0f);
    // The loaded state counts from 0, so state 1 picks inlet 2.
    h.read(" state 1 }");
    h.process();
    EXPECT_EQ(h.out(1)[0], 2.0f);
    EXPECT_EQ(h.write(""), " state      1\n");
}

TEST(Switches, ToggleFlipsOnRisingEdgesAndResets)
{
    ModuleHarness h(create_toggle("44100 1024 t"), 1);
    // Each step processes one sample with the given gate (inlet 1) and reset (inlet 2), and
    // returns the output.
    auto step = [&](float x1, float x2) {
        h.in(1)[0] = x1;
        h.in(2)[0] = x2;
        h.process(1);
        return h.out(1)[0];
    };
    std::vector<float> outputs;
    for (int pulse = 0; pulse < 3; ++pulse) {
        outputs.push_back(step(1.0f, 0.0f));
        step(0.0f, 0.0f);
    }
    // Each rising edge on inlet 1 flips the state: 1, 0, 1.
    EXPECT_EQ(outputs, (std::vector<float>{1.0f, 0.0f, 1.0f}));
    // A rising reset forces 0.
    EXPECT_EQ(step(0.0f, 1.0f), 0.0f);
    step(0.0f, 0.0f);
    // A reset and a gate rising in the same sample end at 1.
    EXPECT_EQ(step(1.0f, 1.0f), 1.0f);  // rising on both at once
    EXPECT_EQ(step(1.0f, 1.0f), 1.0f);  // a held gate holds the state
}

// --- Level meter and envelope follower ---

TEST(LevelMeter, AConstantHalfSettlesAtFullScaleWithFourteenLampsLit)
{
    ModuleHarness h(create_level("44100 1024 lv"), 512);
    h.setIn(1, 0.5f);
    // 344 blocks of 512 samples, about four seconds of constant 0.5.
    for (int i = 0; i < 44100 * 4 / 512; ++i)
        h.process();
    std::map<int, int> last;
    // Only the last report for each id is kept.
    for (const auto& r : h.listener.reports)
        last[r.id] = r.value;
    // Id 20 reaches 127 and lamps 1 to 14 are lit. Lamp 15 is never reported on.
    EXPECT_EQ(last[20], 127);
    for (int k = 1; k <= 14; ++k)
        EXPECT_EQ(last[k], 1) << "lamp " << k;
    EXPECT_EQ(last.count(15) ? last[15] : 0, 0);
}

TEST(LevelMeter, APeakAboveFullScaleClipsAndWithoutAListenerNothingMoves)
{
    ModuleHarness h(create_level("44100 1024 lv"), 2048);
    h.setIn(1, 0.0f);
    h.in(1)[0] = 5000.0f;
    h.process();
    std::map<int, int> last;
    for (const auto& r : h.listener.reports)
        last[r.id] = r.value;
    // A single sample of 5000 sets id 21 to 1 and id 22 to 127.
    EXPECT_EQ(last[21], 1);
    EXPECT_EQ(last[22], 127);

    ModuleHarness quiet(create_level("44100 1024 lv"), 64);
    // Without a listener the module runs on input 1 with nothing reported. When the listener
    // returns and the input is 0, every report is 0.
    quiet.record()->listener = nullptr;
    quiet.setIn(1, 1.0f);
    quiet.process();
    quiet.record()->listener = &quiet.listener;
    quiet.setIn(1, 0.0f);
    quiet.process();
    for (const auto& r : quiet.listener.reports)
        EXPECT_EQ(r.value, 0) << r.id;
}

TEST(EnvelopeFollower, ConvergesToTheMeanMagnitude)
{
    ModuleHarness h(create_rms("44100 1024 10 r"), 4410);
    for (int block = 0; block < 20; ++block) {
        for (int i = 0; i < 4410; ++i)
            h.in(1)[static_cast<std::size_t>(i)] = (i % 2) ? 0.5f : -0.5f;
        h.process();
    }
    EXPECT_NEAR(h.out(1).back(), 0.5f, 1e-3f);
}

} // namespace
