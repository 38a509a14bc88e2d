// The multi-effect slot: its reactions to "Effect", the macros and "Sync" (against a recording
// stand-in graph), and the engine's own 25-effect graph behind it.

#include "class_modules/strumming/multi_effect.h"
#include "lua/graph/multi_effect_factory.h"
#include "tests/class_effects/class_module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using class_module_test::Rig;
using Multi = MultiEffectModuleBase;
// Sample rate of every rig here; Rig turns it into the creation text "44100 1024 g".
constexpr unsigned kRate = 44100;

// --- Against a stand-in graph that records what the module asks of it ---

struct Call {
    // Name of the graph call: "select", "reset", "sync", "shutdown" or "control" followed by the
    // control number.
    std::string what;
    // Slot the call acts on; 0 for shutdown.
    int a;
    // Value or sync division passed with the call; 0 where the call carries none.
    float b;
    // Compares all three fields, float included, so expected lists must match the module's values
    // exactly.
    bool operator==(const Call&) const = default;
};

// Lets gtest print a Call when an EXPECT_EQ on the call lists fails.
std::ostream& operator<<(std::ostream& out, const Call& c)
{
    return out << c.what << "(" << c.a << ", " << c.b << ")";
}

// Filled by every RecordingGraph in call order; SetUp and the tests clear it before the part they
// check.
std::vector<Call> calls;

// Each override appends one Call and does nothing else; synth() returns nullptr, so this graph
// renders no audio.
class RecordingGraph final : public MultiEffectGraph {
public:
    Synth* synth() override { return nullptr; }
    void selectSlot(int slot) override { calls.push_back({"select", slot, 0.0f}); }
    void applyControl(int control, int slot, float value) override
    {
        calls.push_back({"control" + std::to_string(control), slot, value});
    }
    void applySync(int slot, float division) override { calls.push_back({"sync", slot, division}); }
    void resetSlot(int slot) override { calls.push_back({"reset", slot, 0.0f}); }
    void shutdown() override { calls.push_back({"shutdown", 0, 0.0f}); }
};

// Ignores all three arguments; matches the factory signature that setMultiEffectGraphFactory
// takes.
std::unique_ptr<MultiEffectGraph> recordingGraph(OrvGuiQueueWriter*, OrvSynthQueue*, int)
{
    return std::make_unique<RecordingGraph>();
}

class MultiEffectReactions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before any Rig is built, since the module asks for its graph when it is
        // created.
        setMultiEffectGraphFactory(recordingGraph);
        calls.clear();
    }
    // Leaves no factory installed once the test ends.
    void TearDown() override { setMultiEffectGraphFactory(nullptr); }

    // The module's three label texts, in order.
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
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(labels(rig), (std::vector<std::string>{"mix", "depth", "rate"}));
}

TEST_F(MultiEffectReactions, ChoosingAnEffectSelectsItsSlotAndSetsItsLabels)
{
    Rig<Multi> rig(kRate, 64);
    // Worked example from the expectations: macro values map as -1 to 0.0 and 0.5 to 1.5, while
    // macro 2, never set, stays at 1.0.
    rig.event(Multi::kParam1Id, -1.0f);
    rig.event(Multi::kParam3Id, 0.5f);
    rig.event(Multi::kSyncId, 8.0f);
    calls.clear();
    // Choosing slot 15 replays the stored macros and sync onto it, then resets it.
    rig.event(Multi::kEffectId, 15.0f);  // "Auto Wah 2"
    const std::vector<Call> expected = {{"select", 15, 0.0f},  {"control1", 15, 0.0f}, {"control2", 15, 1.0f},
                                        {"control3", 15, 1.5f}, {"sync", 15, 8.0f},     {"reset", 15, 0.0f}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(labels(rig), (std::vector<std::string>{"freq", "depth", "rate"}));

    // Slots without macro names keep the texts before them.
    rig.event(Multi::kEffectId, 7.0f);   // "Tape Delay"
    rig.event(Multi::kEffectId, 22.0f);  // "Club Reverb"
    EXPECT_EQ(labels(rig), (std::vector<std::string>{"wet", "feedback", "time"}));
    EXPECT_EQ(rig.module().effect.getDisplayText(), "Club Reverb");
}

TEST_F(MultiEffectReactions, MacrosAndSyncActOnlyOnTheChosenSlot)
{
    Rig<Multi> rig(kRate, 64);
    rig.event(Multi::kEffectId, 5.0f);
    calls.clear();
    rig.event(Multi::kParam2Id, 1.0f);
    rig.event(Multi::kSyncId, 3.0f);
    // A NaN macro reaches the graph as 0.0.
    rig.event(Multi::kParam1Id, std::nanf(""));
    const std::vector<Call> expected = {{"control2", 5, 2.0f}, {"sync", 5, 3.0f}, {"control1", 5, 0.0f}};
    EXPECT_EQ(calls, expected);
}

TEST_F(MultiEffectReactions, ResetResetsEverySlotAndDestroyShutsTheGraphDown)
{
    {
        // Inner scope, so the rig is destroyed before the final check.
        Rig<Multi> rig(kRate, 64);
        calls.clear();
        rig.reset();
        // One reset per slot, slots 0 to 24 in order.
        ASSERT_EQ(calls.size(), 25u);
        for (int slot = 0; slot < 25; ++slot)
            EXPECT_EQ(calls[static_cast<std::size_t>(slot)], (Call{"reset", slot, 0.0f}));
        // Cleared so that only what the rig's destruction causes remains.
        calls.clear();
    }
    EXPECT_EQ(calls, (std::vector<Call>{{"shutdown", 0, 0.0f}}));
}

TEST_F(MultiEffectReactions, LabelsIgnoreParameterEventsAndTextLoads)
{
    Rig<Multi> rig(kRate, 64);
    // An event on a label id leaves the text as it was.
    rig.event(Multi::kLabel1Id, 3.0f);
    EXPECT_EQ(labels(rig)[0], "mix");
    // The label texts are not written out as parameter lines.
    EXPECT_EQ(rig.text().find("param 1"), std::string::npos);
}

// --- With the engine's own graph ---

class MultiEffectEngine : public ::testing::Test {
protected:
    void SetUp() override { installMultiEffectGraphFactory(); }
    void TearDown() override { setMultiEffectGraphFactory(nullptr); }
};

// Runs a short decaying tone burst through both channels and returns both outputs.
std::vector<float> burst(Rig<Multi>& rig, int blocks)
{
    std::vector<float> out;
    int n = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 64; ++i, ++n) {
            // Tone for the first 2000 samples, silence after; the right channel gets the negated
            // signal.
            const float x = n < 2000 ? 0.5f * std::sin(0.07f * static_cast<float>(n)) : 0.0f;
            rig.input(1)[static_cast<std::size_t>(i)] = x;
            rig.input(2)[static_cast<std::size_t>(i)] = -x;
        }
        rig.run(64);
        // Each block appends 64 left samples, then 64 right, so block b fills out[b*128] to
        // out[b*128+127].
        out.insert(out.end(), rig.output(1).begin(), rig.output(1).end());
        out.insert(out.end(), rig.output(2).begin(), rig.output(2).end());
    }
    return out;
}

TEST_F(MultiEffectEngine, EveryEffectRendersFiniteAudio)
{
    Rig<Multi> rig(kRate, 64);
    // Without the engine graph, the render loop below would test nothing.
    ASSERT_NE(rig.module().graph, nullptr);
    for (int effect = 0; effect < 25; ++effect) {
        rig.event(Multi::kEffectId, static_cast<float>(effect));
        // Each macro at both extremes and then the centre.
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
            // The left sample of frame n is at b*128+i and the right one at b*128+64+i; the
            // comparison is exact, so bypass must pass the input through unchanged.
            ASSERT_EQ(off[static_cast<std::size_t>(b * 128 + i)], x);
            ASSERT_EQ(off[static_cast<std::size_t>(b * 128 + 64 + i)], -x);
        }
    // A fresh rig with no on/off event, so no state carries over from the bypassed run.
    Rig<Multi> on(kRate, 64);
    on.event(Multi::kEffectId, 6.0f);
    const std::vector<float> wet = burst(on, 400);
    float late = 0.0f;
    // Starts at block 40, sample 2560 of each channel, which is past the end of the burst at
    // sample 2000, so only a delayed copy can exceed the threshold.
    for (std::size_t k = 128 * 40; k < wet.size(); ++k)
        late = std::max(late, std::fabs(wet[k]));
    EXPECT_GT(late, 0.01f);  // an echo after the burst has ended
}

} // namespace
