// impulse_delay and mono_time_saver driven through their records.

#include "modules/effects/utility_modules.h"
#include "tests/support/class_module_rig.h"
#include "engine/time_saver.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <string>
#include <vector>

namespace {

using class_module_test::Rig;

// One row of the echo table: count and delay become the module's parameter text, and expected
// lists the output samples an impulse at sample 0 must produce as index and height pairs. The test
// also compares the sum of all 1024 outputs with the sum of these heights, so an extra nonzero
// echo anywhere else fails it.
struct EchoCase {
    const char* name;
    float count;
    float delay;
    std::vector<std::pair<int, float>> expected;  // output samples of a unit impulse at 0
};

// Failure messages name the case, not its bytes.
void PrintTo(const EchoCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries no state of its own; each instantiation runs the test once with one EchoCase.
class ImpulseDelayEchoes : public ::testing::TestWithParam<EchoCase> {};

TEST_P(ImpulseDelayEchoes, AnswerAnImpulse)
{
    // At 44100 Hz a delay of 0.01 s is 441 samples, which is where the echoes at 441 and 882 in
    // the table come from. The 1024-sample block holds both of them.
    Rig<ImpulseDelay> rig(44100, 1024);
    // std::to_string prints six decimals, so the count 2.9 reaches the module as "Count 2.900000
    // Delay 0.010000 }".
    rig.load(std::string("Count ") + std::to_string(GetParam().count) + " Delay " + std::to_string(GetParam().delay) +
             " }");
    rig.input(1)[0] = 1.0f;
    rig.run(1024);
    float total = 0.0f;
    for (float v : rig.output(1))
        total += v;
    float expectedTotal = 0.0f;
    for (const auto& [at, height] : GetParam().expected) {
        // Exact float comparison. The streamed index names the sample that failed.
        EXPECT_EQ(rig.output(1)[static_cast<std::size_t>(at)], height) << at;
        expectedTotal += height;
    }
    // Catches echoes outside the listed positions, which the per-index checks above do not look
    // at.
    EXPECT_EQ(total, expectedTotal);
}

// Count 0 leaves only the dry impulse. Count 2 adds echoes at 441 and 882. A count of 2.9 gives
// the same two echoes, so the fraction is dropped. With delay 0 the dry impulse and three echoes
// all land on sample 0, so its height is 4. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Echoes, ImpulseDelayEchoes,
                         ::testing::Values(EchoCase{"NoneByDefault", 0.0f, 0.01f, {{0, 1.0f}}},
                                           EchoCase{"TwoAt441And882", 2.0f, 0.01f, {{0, 1.0f}, {441, 1.0f}, {882, 1.0f}}},
                                           EchoCase{"FractionalCountTruncates", 2.9f, 0.01f,
                                                    {{0, 1.0f}, {441, 1.0f}, {882, 1.0f}}},
                                           EchoCase{"ZeroDelayMultipliesByFour", 3.0f, 0.0f, {{0, 4.0f}}}),
                         [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// Sixty-five blocks of 1000 move the write position to 65000. The impulse at block sample 500 is
// written at 65500, and its 441-sample echo falls at 65941. That is past the ring length of 65535
// from the check below, so the echo is read back from index 406 after the wrap. In the output
// block it still shows at 500 + 441 = 941.
TEST(ImpulseDelay, EchoDistanceStaysExactAcrossTheRingsWrap)
{
    Rig<ImpulseDelay> rig(44100, 1000);
    rig.load("Count 1 Delay 0.01 }");
    for (int i = 0; i < 65; ++i)
        rig.run(1000);  // write position 65000 now
    rig.input(1)[500] = 1.0f;  // written at 65500; its echo lands after the wrap
    rig.run(1000);
    // Clears the impulse so that the run after the reset feeds silence only.
    rig.input(1)[500] = 0.0f;
    EXPECT_EQ(rig.output(1)[941], 1.0f);
    // After 66 blocks the position is 66000 mod 65535 = 465.
    EXPECT_EQ(rig.module().writePosition, (66000) % 65535);
    // After the reset a silent block must come out all zero.
    rig.reset();
    rig.run(1000);
    for (float v : rig.output(1))
        EXPECT_EQ(v, 0.0f);
}

// A delay of 1e30 s cannot fit in the ring. Only finite output is checked, with three echoes and a
// constant input.
TEST(ImpulseDelay, EnormousDelaysLandInsideTheRing)
{
    Rig<ImpulseDelay> rig(44100, 64);
    rig.load("Count 3 Delay 1e30 }");
    rig.fill({0.5f});
    rig.run(64);
    for (float v : rig.output(1))
        EXPECT_TRUE(std::isfinite(v));
}

// Builds a two-level time-saver chain. The node holds for 1000 and wakes at magnitude 0.001. Its
// parent group has counted nothing yet out of a limit of 4, and the group's own state is top.
class MonoTimeSaverTest : public ::testing::Test {
protected:
    MonoTimeSaverTest()
    {
        group.count = 0;
        group.limit = 4;
        group.state = &top;
        node.hold = 1000;
        node.threshold = 0.001f;
        node.parent = &group;
    }

    // Hands a state pointer to the module through the record's dispatch with the time-saver
    // capability code. It returns true on any nonzero answer; a null pointer detaches.
    bool attach(time_saver_state* state)
    {
        return rig.record()->dispatch(rig.record(), kCapabilityTimeSaverRecord, state) != 0;
    }

    Rig<MonoTimeSaver> rig{44100, 16};
    time_saver_state top{};
    wake_counter group{};
    time_saver_state node{};
};

// The unknown code 8 is refused by both can_do and dispatch, and leaves no node attached.
// Attaching wakes the node and loads hold into its countdown. It also raises the group's count to
// 1, wakes top, and copies the node's threshold into the module.
TEST_F(MonoTimeSaverTest, AnswersOnlyCodeSevenAndAttachingWakesTheNodeAndItsChain)
{
    EXPECT_EQ(rig.record()->can_do(rig.record(), kCapabilityTimeSaverRecord), 1);
    EXPECT_EQ(rig.record()->can_do(rig.record(), 8), 0);
    EXPECT_EQ(rig.record()->dispatch(rig.record(), 8, &node), 0);
    EXPECT_EQ(rig.module().node, nullptr);
    EXPECT_TRUE(attach(&node));
    EXPECT_EQ(node.awake, 1);
    EXPECT_EQ(node.countdown, 1000);
    EXPECT_EQ(group.count, 1);
    EXPECT_EQ(top.awake, 1);
    EXPECT_EQ(rig.module().threshold, 0.001f);
}

// Inputs 1, 2 and 4 carry magnitudes of 0.0009, just under the threshold, so the node stays
// asleep. Exactly -0.001 on input 3 wakes it, so the test is on the magnitude and includes the
// threshold itself. The countdown is reloaded to the hold of 1000.
TEST_F(MonoTimeSaverTest, WakesAtTheThresholdOnAnyInputAndLeavesAnAwakeNodeAlone)
{
    attach(&node);
    node.awake = 0;
    node.countdown = 0;
    rig.input(1)[3] = 0.0009f;
    rig.input(2)[4] = -0.0009f;
    rig.input(4)[5] = 0.0009f;
    rig.run(16);
    EXPECT_EQ(node.awake, 0);
    rig.input(3)[7] = -0.001f;
    rig.run(16);
    EXPECT_EQ(node.awake, 1);
    EXPECT_EQ(node.countdown, 1000);

    // Input 3 still carries -0.001 here, so leaving the countdown at 5 shows that an awake node is
    // not scanned.
    node.countdown = 5;  // awake: no rescan, no reload
    rig.run(16);
    EXPECT_EQ(node.countdown, 5);

    EXPECT_TRUE(attach(nullptr));  // detached: stops detecting
    node.awake = 0;
    // The -0.001 is still on input 3, so only the detach keeps the sleeping node asleep.
    rig.run(16);
    EXPECT_EQ(node.awake, 0);
}

} // namespace
