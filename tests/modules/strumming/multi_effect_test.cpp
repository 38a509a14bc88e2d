// The multi-effect slot: its reactions to "Effect", the macros and "Sync" (against a recording
// stand-in graph) and the engine's own 25-effect graph behind it. The effect chain reorderer over
// five scalers: decoded orders, fallbacks, rewiring and missing modules.

#include "engine/vocabulary.h"
#include "modules/mixing/gains.h"
#include "modules/strumming/effect_reorderer.h"
#include "modules/strumming/multi_effect.h"
#include "modules/module_types.h"
#include "modules/strumming/multi_effect_graph_factory.h"
#include "tests/support/class_module_rig.h"
#include "tests/support/graph_script_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

namespace {

using class_module_test::Rig;
using Multi = MultiEffectModuleBase;
// Sample rate used for every rig in this file.
constexpr unsigned kRate = 44100;

// --- Against a stand-in graph that records what the module asks of it ---

struct Call {
    std::string what;
    int a;
    float b;
    // The defaulted comparison matches name, slot and value exactly, so the expected lists give
    // the precise floats.
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c)
{
    return out << c.what << "(" << c.a << ", " << c.b << ")";
}

// Global log, since the graphs the factory creates have no other way to show what they were asked.
std::vector<Call> calls;

// Each override appends one Call; synth() gives null because no real graph stands behind it.
class RecordingGraph final : public MultiEffectGraph {
public:
    Synth* synth() override { return nullptr; }
    void selectSlot(int slot) override { calls.push_back({"select", slot, 0.0f}); }
    void applyControl(int control, int slot, float value) override
    {
        // The control number becomes part of the name, giving control1 to control3.
        calls.push_back({"control" + std::to_string(control), slot, value});
    }
    void applySync(int slot, float division) override { calls.push_back({"sync", slot, division}); }
    void resetSlot(int slot) override { calls.push_back({"reset", slot, 0.0f}); }
    void shutdown() override { calls.push_back({"shutdown", 0, 0.0f}); }
};

// The queues and the rate are ignored.
std::unique_ptr<MultiEffectGraph> recordingGraph(OrvGuiQueueWriter*, OrvSynthQueue*, int)
{
    return std::make_unique<RecordingGraph>();
}

class MultiEffectReactions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory is installed before any rig is built, because building the module already
        // sends calls to its graph.
        setMultiEffectGraphFactory(recordingGraph);
        calls.clear();
    }
    // Resetting the factory to null keeps the recording graph out of later suites.
    void TearDown() override { setMultiEffectGraphFactory(nullptr); }

    // Collects the texts of the module's three macro labels.
    std::vector<std::string> labels(Rig<Multi>& rig)
    {
        std::vector<std::string> texts;
        for (const auto& l : rig.module().label)
            texts.push_back(l.value);
        return texts;
    }
};

TEST_F(MultiEffectReactions, RegistrationPreparesTheFirstEffect)
{
    Rig<Multi> rig(kRate, 64);
    // "Effect" prepares slot 0; registering "Sync" and the macros after it applies each once more.
    const std::vector<Call> expected = {{"select", 0, 0.0f},   {"control1", 0, 1.0f}, {"control2", 0, 1.0f},
                                        {"control3", 0, 1.0f}, {"sync", 0, 0.0f},     {"reset", 0, 0.0f},
                                        {"sync", 0, 0.0f},     {"control1", 0, 1.0f}, {"control2", 0, 1.0f},
                                        {"control3", 0, 1.0f}};
    // Macros left at their default reach the graph as 1.0 and sync as 0.
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(labels(rig), (std::vector<std::string>{"mix", "depth", "rate"}));
}

TEST_F(MultiEffectReactions, ChoosingAnEffectSelectsItsSlotAndSetsItsLabels)
{
    Rig<Multi> rig(kRate, 64);
    // A macro event v reaches the graph as v + 1, so −1 gives 0, 0.5 gives 1.5 and the untouched
    // second macro 1; the values land on the slot chosen afterwards.
    rig.event(Multi::kParam1Id, -1.0f);
    rig.event(Multi::kParam3Id, 0.5f);
    rig.event(Multi::kSyncId, 8.0f);
    calls.clear();
    rig.event(Multi::kEffectId, 15.0f);  // "Auto Wah 2"
    // Choosing sends select, the three controls and sync, then reset, all for the new slot.
    const std::vector<Call> expected = {{"select", 15, 0.0f},  {"control1", 15, 0.0f}, {"control2", 15, 1.0f},
                                        {"control3", 15, 1.5f}, {"sync", 15, 8.0f},     {"reset", 15, 0.0f}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(labels(rig), (std::vector<std::string>{"freq", "depth", "rate"}));

    // Slots without macro names keep the texts before them.
    rig.event(Multi::kEffectId, 7.0f);   // "Tape Delay"
    rig.event(Multi::kEffectId, 22.0f);  // "Club Reverb"
    // Slot 7's labels stay in place after slot 22 is chosen.
    EXPECT_EQ(labels(rig), (std::vector<std::string>{"wet", "feedback", "time"}));
    EXPECT_EQ(rig.module().effect.getDisplayText(), "Club Reverb");
}

TEST_F(MultiEffectReactions, MacrosAndSyncActOnlyOnTheChosenSlot)
{
    Rig<Multi> rig(kRate, 64);
    rig.event(Multi::kEffectId, 5.0f);
    calls.clear();
    // The second macro at 1 reaches slot 5 as 2.0.
    rig.event(Multi::kParam2Id, 1.0f);
    rig.event(Multi::kSyncId, 3.0f);
    rig.event(Multi::kParam1Id, std::nanf(""));  // a value that is no number changes nothing
    const std::vector<Call> expected = {{"control2", 5, 2.0f}, {"sync", 5, 3.0f}};
    EXPECT_EQ(calls, expected);
}

TEST_F(MultiEffectReactions, ResetResetsEverySlotAndDestroyShutsTheGraphDown)
{
    {
        Rig<Multi> rig(kRate, 64);
        calls.clear();
        // Reset walks slots 0 to 24 in order, one reset each.
        rig.reset();
        ASSERT_EQ(calls.size(), 25u);
        for (int slot = 0; slot < 25; ++slot)
            EXPECT_EQ(calls[static_cast<std::size_t>(slot)], (Call{"reset", slot, 0.0f}));
        // Cleared so only the calls made while the rig is destroyed remain.
        calls.clear();
    }
    // Leaving the scope destroys the rig, which shuts the graph down exactly once.
    EXPECT_EQ(calls, (std::vector<Call>{{"shutdown", 0, 0.0f}}));
}

TEST_F(MultiEffectReactions, LabelsIgnoreParameterEventsAndTextLoads)
{
    Rig<Multi> rig(kRate, 64);
    // An event sent to the first label's id leaves its text unchanged.
    rig.event(Multi::kLabel1Id, 3.0f);
    EXPECT_EQ(labels(rig)[0], "mix");
    // The saved text has no entry for the label.
    EXPECT_EQ(rig.text().find("param 1"), std::string::npos);
}

// A slot module that offers three of the effects under names of its own, in another order.
class ThreeEffectSlot final : public MultiEffectModuleBase {
public:
    // The table maps choice 0, 1 and 2 to graph slots 12, 7 and 22, under its own names.
    const MultiEffectTableEntry* getEffectTable(std::int32_t& count) override
    {
        static constexpr MultiEffectTableEntry kOwn[] = {{12, "Crunch"}, {7, "Echo"}, {22, "Room"}};
        // The entry count is passed back through the reference argument.
        count = 3;
        return kOwn;
    }
};

// Offers a slot the graph does not have.
class BrokenTableSlot final : public MultiEffectModuleBase {
public:
    // Slot 40 lies beyond the graph's slots 0 to 24.
    const MultiEffectTableEntry* getEffectTable(std::int32_t& count) override
    {
        static constexpr MultiEffectTableEntry kOwn[] = {{3, "Fine"}, {40, "Nowhere"}};
        count = 2;
        return kOwn;
    }
};

TEST_F(MultiEffectReactions, ADerivedSlotOffersItsOwnTable)
{
    Rig<ThreeEffectSlot> rig(kRate, 64);
    // The module's entry count follows the derived table.
    EXPECT_EQ(rig.module().tableCount, 3);
    EXPECT_EQ(rig.module().effect.getDisplayText(), "Crunch");
    // Choice 0 selects slot 12, the table's first entry, not slot 0.
    EXPECT_EQ(calls.front(), (Call{"select", 12, 0.0f}));  // choice 0 prepares its slot
    calls.clear();
    rig.event(Multi::kEffectId, 1.0f);
    EXPECT_EQ(calls.front(), (Call{"select", 7, 0.0f}));
    EXPECT_EQ(rig.module().effect.getDisplayText(), "Echo");
    std::vector<std::string> texts;
    for (const auto& l : rig.module().label)
        texts.push_back(l.value);
    // Choice 1 maps to slot 7, so its labels are slot 7's.
    EXPECT_EQ(texts, (std::vector<std::string>{"wet", "feedback", "time"}));  // the labels of slot 7
    rig.event(Multi::kEffectId, 9.0f);  // beyond its three: the last
    EXPECT_EQ(rig.module().effect.getDisplayText(), "Room");
}

TEST_F(MultiEffectReactions, ATableNamingASlotTheGraphLacksGivesWayToTheBuiltInOne)
{
    Rig<BrokenTableSlot> rig(kRate, 64);
    // With one entry out of range the whole table falls back to the built-in one, with kSlotCount
    // entries headed by "Chorus (Mono)".
    EXPECT_EQ(rig.module().tableCount, Multi::kSlotCount);
    EXPECT_EQ(rig.module().effect.getDisplayText(), "Chorus (Mono)");
}

// --- With the engine's own graph ---

ModuleCreator rowCreator(const char* typeId)
{
    // Gives a null creator when no type row has the id.
    const ModuleTypeRow* row = module_types::findById(typeId);
    return row ? row->create : nullptr;
}

class MultiEffectEngine : public ::testing::Test {
protected:
    // The factory builds graphs from the engine's registered module types.
    void SetUp() override { installMultiEffectGraphFactory(rowCreator); }
    void TearDown() override { setMultiEffectGraphFactory(nullptr); }
};

// Runs a short decaying tone burst through both channels and returns both outputs.
std::vector<float> burst(Rig<Multi>& rig, int blocks)
{
    // Per block the output holds 64 left samples followed by 64 right samples.
    std::vector<float> out;
    int n = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 64; ++i, ++n) {
            // Frames 0 to 1999 carry 0.5·sin(0.07n) and later frames silence; the right channel
            // gets the negated signal.
            const float x = n < 2000 ? 0.5f * std::sin(0.07f * static_cast<float>(n)) : 0.0f;
            rig.input(1)[static_cast<std::size_t>(i)] = x;
            rig.input(2)[static_cast<std::size_t>(i)] = -x;
        }
        rig.run(64);
        out.insert(out.end(), rig.output(1).begin(), rig.output(1).end());
        out.insert(out.end(), rig.output(2).begin(), rig.output(2).end());
    }
    return out;
}

TEST_F(MultiEffectEngine, EveryEffectRendersFiniteAudio)
{
    Rig<Multi> rig(kRate, 64);
    // A non-null graph shows the engine's factory built a real graph.
    ASSERT_NE(rig.module().graph, nullptr);
    for (int effect = 0; effect < 25; ++effect) {
        rig.event(Multi::kEffectId, static_cast<float>(effect));
        // Each effect is run with every macro at −1, at 1 and back at 0, with a burst of 40 blocks
        // (2560 frames) for each.
        for (float macro : {-1.0f, 1.0f, 0.0f}) {
            rig.event(Multi::kParam1Id, macro);
            rig.event(Multi::kParam2Id, macro);
            rig.event(Multi::kParam3Id, macro);
            for (float v : burst(rig, 40))
                ASSERT_TRUE(std::isfinite(v)) << rig.module().effect.getDisplayText() << " macro " << macro;
        }
    }
}

TEST_F(MultiEffectEngine, OffPassesBothChannelsAndOnRunsTheChosenEffect)
{
    Rig<Multi> rig(kRate, 64);
    rig.event(Multi::kEffectId, 6.0f);  // "Digital Delay": the burst comes back later
    rig.event(Multi::kOnOffId, 0.0f);
    std::vector<float> off = burst(rig, 80);
    for (int b = 0; b < 80; ++b)
        for (int i = 0; i < 64; ++i) {
            const int n = b * 64 + i;
            const float x = n < 2000 ? 0.5f * std::sin(0.07f * static_cast<float>(n)) : 0.0f;
            // Equality is exact: switched off, each sample passes unchanged, left at b·128 + i and
            // right at b·128 + 64 + i.
            ASSERT_EQ(off[static_cast<std::size_t>(b * 128 + i)], x);
            ASSERT_EQ(off[static_cast<std::size_t>(b * 128 + 64 + i)], -x);
        }
    // A fresh rig keeps the first run's settings and delay memory out of this one.
    Rig<Multi> on(kRate, 64);
    on.event(Multi::kEffectId, 6.0f);
    const std::vector<float> wet = burst(on, 400);
    float late = 0.0f;
    // The scan starts at index 128·40, which is block 40 or frame 2560, past the burst's end at
    // frame 2000.
    for (std::size_t k = 128 * 40; k < wet.size(); ++k)
        late = std::max(late, std::fabs(wet[k]));
    EXPECT_GT(late, 0.01f);  // an echo after the burst has ended
}

// --- Effect chain reorderer ---

using Reorderer = MultiEffectController;

// Five scalers, module i computing (x + i + 1) * 2, handed to a reorderer with their outputs wired
// back into its return inputs as a script would wire them.
class ReordererChain : public ::testing::Test {
protected:
    static constexpr int kBlock = 16;

    void SetUp() override
    {
        for (int i = 0; i < 5; ++i) {
            // Scaler i gets k = i + 1 and 2 in its init text, so by the class comment it computes
            // (x + k)·2.
            const std::string text = "44100 1024 " + std::to_string(i + 1) + " 2 s" + std::to_string(i);
            scalers.push_back(std::make_unique<Rig<ScalerModule>>(text.c_str(), kBlock));
            module_record* m = scalers.back()->record();
            // Slot 1 of scaler i's buffer table points at reorderer input 2i + 3 (3, 5, 7, 9, 11),
            // the return input for module i.
            m->buffer_table[1] = rig.input(2 * i + 3).data();
            // Handing a module over answers 1 and leaves it unprocessable, so the host does not
            // run it a second time.
            EXPECT_EQ(dispatch(m), 1);
            EXPECT_EQ(m->processable, 0);
        }
        // Sent after all five are handed over; a module handed over without this message is
        // skipped, as a later test shows.
        rig.record()->message(rig.record(), "synth_created and more", 0);
    }

    int dispatch(module_record* m)
    {
        return rig.record()->dispatch(rig.record(), kCapabilityPointer, static_cast<void*>(m));
    }

    // The chain output for input x through the modules in `order`.
    static float expected(float x, std::initializer_list<int> order)
    {
        for (int m : order)
            x = (x + static_cast<float>(m + 1)) * 2.0f;
        return x;
    }

    float run(float x)
    {
        std::fill(rig.input(1).begin(), rig.input(1).end(), x);
        std::fill(rig.input(2).begin(), rig.input(2).end(), -x);
        rig.run(kBlock);
        // With a constant input, the last frame of the left output is compared.
        return rig.output(1)[kBlock - 1];
    }

    // The reorderer rig gives inputs 1 and 2 to the chain's head and the scalers' return inputs
    // after them.
    Rig<Reorderer> rig{"44100 1024 r", kBlock};
    std::vector<std::unique_ptr<Rig<ScalerModule>>> scalers;
};

struct TopologyCase {
    const char* name;
    float topology;
    std::vector<int> order;
};

class ReordererTopology : public ReordererChain, public ::testing::WithParamInterface<TopologyCase> {};

TEST_P(ReordererTopology, RunsTheModulesInTheDecodedOrder)
{
    rig.event(Reorderer::kTopologyId, GetParam().topology);
    float x = 0.25f;
    for (int m : GetParam().order)
        x = (x + static_cast<float>(m + 1)) * 2.0f;
    EXPECT_FLOAT_EQ(run(0.25f), x);
}

// Five 3-bit fields, lowest first, each give a 1-based module number per chain position: 22737 is
// octal 54321, so modules 0 to 4 run in order; 5349 is octal 12345 and runs 4 to 0; Mixed31524
// builds the fields 3, 1, 5, 2, 4, so modules 2, 0, 4, 1, 3 run. 22736 (octal 54320) holds a zero
// field and 22738 (octal 54322) repeats 2; both expect the default order, as do NaN and 0. Adding
// 32768 sets bit 15, above the five fields.
INSTANTIATE_TEST_SUITE_P(
    Codes, ReordererTopology,
    ::testing::Values(TopologyCase{"Default54321", 22737.0f, {0, 1, 2, 3, 4}},
                      TopologyCase{"Reversed12345", 5349.0f, {4, 3, 2, 1, 0}},
                      TopologyCase{"FractionIgnored", 22737.9f, {0, 1, 2, 3, 4}},
                      TopologyCase{"Mixed31524", static_cast<float>(03 | 01 << 3 | 05 << 6 | 02 << 9 | 04 << 12),
                                   {2, 0, 4, 1, 3}},
                      TopologyCase{"Zero", 0.0f, {0, 1, 2, 3, 4}},
                      TopologyCase{"DigitZero", 22736.0f, {0, 1, 2, 3, 4}},
                      TopologyCase{"RepeatedDigit", 22738.0f, {0, 1, 2, 3, 4}},
                      TopologyCase{"NotANumber", std::nanf(""), {0, 1, 2, 3, 4}},
                      TopologyCase{"HighBitsIgnored", 22737.0f + 32768.0f, {0, 1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReordererChain, TheReversedChainEndsAtModuleZerosReturnAndLeavesOutputsThreeAndFourAlone)
{
    // Outputs 3 and 4 are preset to 7 to show that the reorderer never writes them.
    rig.output(3).assign(kBlock, 7.0f);
    rig.output(4).assign(kBlock, 7.0f);
    rig.event(Reorderer::kTopologyId, 5349.0f);
    EXPECT_FLOAT_EQ(run(1.0f), expected(1.0f, {4, 3, 2, 1, 0}));
    // The reversed chain ends at module 0, so output 1 copies input 3, module 0's return, and
    // output 2 copies input 4.
    EXPECT_EQ(rig.output(1), rig.input(3));
    EXPECT_EQ(rig.output(2), rig.input(4));
    EXPECT_EQ(rig.output(3), std::vector<float>(kBlock, 7.0f));
    EXPECT_EQ(rig.output(4), std::vector<float>(kBlock, 7.0f));
}

TEST_F(ReordererChain, RewiresOnlyOnAChangeOfTopologyOrAfterReset)
{
    run(0.0f);
    // In the default order module 0 comes first, so slot 0 of its buffer table points at reorderer
    // input 1.
    float** head = &scalers[0]->record()->buffer_table[0];
    ASSERT_EQ(*head, rig.input(1).data());
    *head = rig.input(12).data();  // a mark that survives until the next rewiring
    // Sending the current topology again must not rewire, so the mark stays.
    rig.event(Reorderer::kTopologyId, 22737.0f);  // the same value
    run(0.0f);
    EXPECT_EQ(*head, rig.input(12).data());
    // Reset forces a rewiring, which puts the head back on input 1.
    rig.reset();
    run(0.0f);
    EXPECT_EQ(*head, rig.input(1).data());
}

TEST(Reorderer, ToleratesMissingModulesAndRefusesOtherCodes)
{
    Rig<Reorderer> rig("44100 1024 r", 8);
    // Only the pointer capability is offered; code 0 and dispatch code 3 answer 0.
    EXPECT_EQ(rig.canDo(kCapabilityPointer), 1);
    EXPECT_EQ(rig.canDo(0), 0);
    EXPECT_EQ(rig.record()->dispatch(rig.record(), 3, nullptr), 0);
    rig.input(1).assign(8, 0.5f);
    rig.input(2).assign(8, -0.5f);
    rig.run(8);  // nothing handed over: the chain is a wire
    EXPECT_EQ(rig.output(1), rig.input(1));
    EXPECT_EQ(rig.output(2), rig.input(2));

    // One module without "synth_created" is skipped too.
    Rig<ScalerModule> one("44100 1024 1 2 s", 8);
    // This scaler is handed over without a later "synth_created" message, so the chain stays a
    // wire.
    rig.record()->dispatch(rig.record(), kCapabilityPointer, static_cast<void*>(one.record()));
    rig.run(8);
    EXPECT_EQ(rig.output(1), rig.input(1));
}

// The reorderer in a scripted graph: five scalers handed over by the "pointer" capability, their
// outputs wired back, a constant at the head of the chain.
class ReordererGraph : public graph_script_test::GraphScript {
protected:
    void SetUp() override
    {
        GraphScript::SetUp();
        // The interface repository lets the script resolve type ids such as 'module_reorderer'.
        owner.repository = &graph_script_test::interfaceRepository();
    }
};

TEST_F(ReordererGraph, TheScriptHandsOverTheChainAndTopologyReordersIt)
{
    std::string body = "g.add('c', 'constant')\n"
                       "g.add('r', 'module_reorderer')\n"
                       "g.add('out', 'stereo_audio_out')\n"
                       "g.connect('c', 1, 'r', 1)\n"
                       "g.connect('r', 1, 'out', 1)\n";
    for (int i = 0; i < 5; ++i) {
        const std::string name = "'s" + std::to_string(i) + "'";
        body += "g.add(" + name + ", 'scaler_module', '" + std::to_string(i + 1) + " 2')\n";
        // Scaler i's output 1 goes to return input 2i + 3, as in the fixture above.
        body += "g.connect(" + name + ", 1, 'r', " + std::to_string(2 * i + 3) + ")\n";
        // The 'pointer' capability hands the scaler to the reorderer, as dispatch does in the
        // fixture.
        body += "g.setCapability('r', 'pointer', " + name + ")\n";
    }
    build(body);
    ASSERT_EQ(buildError(), "nil");
    render(64);
    // The left channel's last frame after the default order.
    const float forward = left[63];
    EXPECT_TRUE(std::isfinite(forward));
    module_record* r = module("r");
    // The parameter event is built by hand and applied straight to the reorderer's record.
    parameter_event e{};
    e.kind = kParameterEventValue;
    e.parameter_id = MultiEffectController::kTopologyId;
    e.value = 5349.0f;  // the reversed chain
    r->apply_parameter_event(r, &e);
    render(64);
    EXPECT_TRUE(std::isfinite(left[63]));
    // The reversed order must give a different value than the default order.
    EXPECT_NE(left[63], forward);
}

} // namespace
