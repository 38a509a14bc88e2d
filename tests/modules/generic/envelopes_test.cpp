// The generic envelopes adsr, adar, vadsr and vadar: their stage machine in both shapes, tick and
// block operation, parameters, saved text and stage lamps; and the noise and constant sources.

#include "tests/support/module_harness.h"
#include "engine/fast_math.h"
#include "modules/generic/constant_noise.h"
#include "modules/generic/envelopes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// Outputs of `frames` samples with the gate (inlet 1) given per sample; others stay as they are.
std::vector<float> runGate(ModuleHarness& h, const std::vector<float>& gate)
{
    h.resize(static_cast<int>(gate.size()));
    h.in(1) = gate;
    h.process();
    return h.out(1);
}

std::vector<float> gateOf(int on, int off = 0)
{
    std::vector<float> g(static_cast<std::size_t>(on + off), 0.0f);
    std::fill(g.begin(), g.begin() + on, 1.0f);
    return g;
}

TEST(Adsr, CurvedSegmentsApproachTheirTargetsAndSnapAtTheirEnds)
{
    // 10-sample attack, 20-sample decay to 0.5, 10-sample release at 1000 Hz.
    ModuleHarness h(create_adsr("1000 1024 0.01 0.02 0.5 0.01 env"));
    ASSERT_TRUE(h);
    const std::vector<float> out = runGate(h, gateOf(40, 20));
    const float k = 6.2831855f / 10.0f;
    EXPECT_FLOAT_EQ(out[1], k * 1.0f);  // sample 0 starts the attack; sample 1 takes the first step
    EXPECT_NEAR(out[8], 1.0f - std::pow(1.0f - k, 8.0f), 1e-6f);
    EXPECT_EQ(out[11], 1.0f);           // the end snaps to the target and starts the decay
    EXPECT_EQ(out[32], 0.5f);           // decay ended: the sustain level
    EXPECT_EQ(out[39], 0.5f);
    EXPECT_LT(out[45], 0.5f);
    EXPECT_EQ(out[51], 0.0f);
}

TEST(Adsr, ACurvedSegmentShorterThanSevenSamplesOvershootsAndSnapsBack)
{
    ModuleHarness h(create_adsr("1000 1024 0.005 0.1 1 0.1 env"));
    const std::vector<float> out = runGate(h, gateOf(8));
    EXPECT_FLOAT_EQ(out[1], 6.2831855f / 5.0f);
    EXPECT_EQ(out[6], 1.0f);
}

TEST(Adsr, StraightSegmentsRampAndTheAttacksEndKeepsTheReachedValue)
{
    ModuleHarness h(create_adsr("1000 1024 0.004 0.004 0.5 0.004 env"));
    h.applyMidi(5, 1);  // linear
    const std::vector<float> out = runGate(h, gateOf(12, 8));
    EXPECT_FLOAT_EQ(out[1], 0.25f);
    EXPECT_FLOAT_EQ(out[4], 1.0f);
    EXPECT_FLOAT_EQ(out[6], 0.875f);
    EXPECT_EQ(out[10], 0.5f);
    EXPECT_FLOAT_EQ(out[13], 0.375f);
    EXPECT_NEAR(out[16], 0.0f, 1e-6f);
    parameter_event e{};
    EXPECT_EQ(h.get(5, e), 0);
    EXPECT_EQ(e.midi_value, 1);
}

TEST(Adsr, ZeroAttackGivesOneOnTheFirstGatedSampleAndRetriggerStartsFromTheCurrentValue)
{
    ModuleHarness h(create_adsr("1000 1024 0 0.1 1 0.05 env"));
    const std::vector<float> first = runGate(h, gateOf(2, 10));
    EXPECT_EQ(first[0], 1.0f);
    const float midRelease = first[11];
    EXPECT_GT(midRelease, 0.0f);
    h.applyMidi(1, 32);  // attack 1 s
    const std::vector<float> again = runGate(h, gateOf(2));
    EXPECT_EQ(again[0], midRelease);  // the attack starts from where the release got to
    EXPECT_GT(again[1], midRelease);
}

TEST(Adsr, AGateOfExactlyOneTenthAlternatesBetweenReleaseAndAttack)
{
    ModuleHarness h(create_adsr("1000 1024 0.01 0.01 1 0.01 env"));
    h.resize(6);
    h.setIn(1, 0.1f);
    std::vector<int> stages;
    for (int i = 0; i < 6; ++i) {
        h.record()->tick(h.record());
        stages.push_back(h.listener.reports.empty() ? 0 : h.listener.reports.back().id);
    }
    EXPECT_EQ(stages, (std::vector<int>{11, 14, 11, 14, 11, 14}));
}

TEST(Adsr, SustainFollowsItsParameterAtOnceAndStageLampsAreReported)
{
    ModuleHarness h(create_adsr("1000 1024 0 0 0.5 0.01 env"));
    runGate(h, gateOf(4));
    EXPECT_EQ(h.out(1)[3], 0.5f);
    h.applyMidi(3, 127);
    runGate(h, gateOf(1));
    EXPECT_EQ(h.out(1)[0], 1.0f);
    // attack → sustain within the first block: only the block's final stage is reported.
    EXPECT_EQ(h.listener.reports[0], (RecordingListener::Report{'i', 14, 0}));
    EXPECT_EQ(h.listener.reports[1], (RecordingListener::Report{'i', 13, 1}));
    h.record()->reset(h.record());
    runGate(h, std::vector<float>(3, 0.0f));
    EXPECT_EQ(h.out(1)[2], 0.0f);
}

TEST(Adar, AdModeHoldsThePeakWhileTheGateStaysOnAndArReleasesOnlyWhenItFalls)
{
    ModuleHarness ad(create_adar("1000 1024 0.004 0.004 env"));
    const std::vector<float> held = runGate(ad, gateOf(30));
    EXPECT_EQ(held[29], 1.0f);
    const std::vector<float> pulse = runGate(ad, gateOf(0, 12));
    EXPECT_EQ(pulse[11], 0.0f);

    ModuleHarness ar(create_adar("1000 1024 0.004 0.004 env"));
    ar.applyMidi(20, 0);  // AR
    parameter_event e{};
    ar.get(20, e);
    EXPECT_EQ(e.midi_value, 0);
    const std::vector<float> out = runGate(ar, gateOf(20, 10));
    EXPECT_EQ(out[19], 1.0f);
    EXPECT_LT(out[22], 1.0f);
    EXPECT_EQ(out[29], 0.0f);
}

TEST(Vadsr, ModulationInletsScaleTheNotesTimesPeakAndSustain)
{
    // Depth parameter 16 = 1: an inlet at 1.5 halves each time and doubles peak and sustain
    // (sustain depth parameter 32 = 1).
    ModuleHarness h(create_vadsr("1000 1024 0.008 0.008 0.5 0.008 env"));
    for (int id : {6, 7, 9})
        h.applyMidi(id, 16);
    h.applyMidi(8, 32);
    h.applyMidi(5, 1);  // straight: easy to read
    h.resize(20);
    for (int k = 2; k <= 5; ++k)
        h.setIn(k, 1.5f);
    h.setIn(1, 1.0f);
    h.process();
    EXPECT_FLOAT_EQ(h.out(1)[1], 0.5f);  // peak 2 in 4 samples
    EXPECT_FLOAT_EQ(h.out(1)[4], 2.0f);
    EXPECT_EQ(h.out(1)[10], 1.0f);       // the note's sustain, 0.5 · 2
    // Later inlet changes and parameter changes do not touch the running note.
    h.setIn(4, 0.5f);
    h.applyMidi(3, 0);
    h.process();
    EXPECT_EQ(h.out(1)[5], 1.0f);
}

// tick and block operation agree for every type and shape.
struct TypeCase {
    const char* name;
    std::function<module_record*()> make;
};

// Failure messages name the case, not its bytes.
void PrintTo(const TypeCase& c, std::ostream* os)
{
    *os << c.name;
}

class EnvelopeTickAndBlock : public ::testing::TestWithParam<TypeCase> {};

TEST_P(EnvelopeTickAndBlock, GiveTheSameOutput)
{
    for (int linear : {0, 1}) {
        ModuleHarness block(GetParam().make(), 200);
        ModuleHarness single(GetParam().make(), 1);
        block.applyMidi(5, linear);
        single.applyMidi(5, linear);
        for (int i = 0; i < 200; ++i) {
            const float gate = (i / 37) % 2 == 0 ? 1.0f : (i % 53 == 0 ? 0.1f : 0.0f);
            block.in(1)[static_cast<std::size_t>(i)] = gate;
            for (int k = 2; k <= block.record()->input_count; ++k)
                block.in(k)[static_cast<std::size_t>(i)] = 0.2f * static_cast<float>(k) + 0.001f * i;
        }
        block.process();
        for (int i = 0; i < 200; ++i) {
            for (int k = 1; k <= single.record()->input_count; ++k)
                single.in(k)[0] = block.in(k)[static_cast<std::size_t>(i)];
            single.record()->tick(single.record());
            ASSERT_EQ(single.out(1)[0], block.out(1)[static_cast<std::size_t>(i)]) << "linear " << linear << " at " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, EnvelopeTickAndBlock,
    ::testing::Values(TypeCase{"adsr", [] { return create_adsr("1000 1024 0.01 0.02 0.4 0.015 e"); }},
                      TypeCase{"adar", [] { return create_adar("1000 1024 0.01 0.02 e"); }},
                      TypeCase{"vadsr", [] { return create_vadsr("1000 1024 0.01 0.02 0.4 0.015 e"); }},
                      TypeCase{"vadar", [] { return create_vadar("1000 1024 0.01 0.02 e"); }}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST(EnvelopeParameters, PanelValuesMapAndReportBack)
{
    ModuleHarness h(create_vadsr("44100 1024 0 0 0 0 env"));
    const int ids[] = {1, 2, 3, 4, 6, 7, 8, 9};
    for (int id : ids) {
        h.applyMidi(id, 64);
        parameter_event e{};
        EXPECT_EQ(h.get(id, e), 0) << id;
        EXPECT_EQ(e.midi_value, 64) << id;
    }
    EXPECT_EQ(h.write(),
              " attack       4\n decay        4\n sustain      0.503937\n release      4\n"
              " attack_mod   4\n decay_mod    4\n sustain_mod  2\n release_mod  4\n linear       0\n");
    parameter_event e{};
    EXPECT_EQ(h.get(20, e), 1);  // vadsr has no mode
    ModuleHarness adar(create_adar("44100 1024 0.5 0.25 env"));
    EXPECT_EQ(adar.write(), " attack     0.5\n release    0.25\n mode       0\n linear     0\n");
}

TEST(EnvelopeCreation, RefusesAnInitLineWithoutItsNumbers)
{
    EXPECT_EQ(create_adsr("44100 1024 env"), nullptr);
    EXPECT_EQ(create_adar("44100 1024 0.1 env"), nullptr);
    EXPECT_EQ(create_vadsr(nullptr), nullptr);
    ModuleHarness ok(create_vadar("44100 1024 0.1 0.2"));
    EXPECT_TRUE(ok);
}

// --- noise and constant ---

TEST(Noise, StaysWithinNineTenths)
{
    ModuleHarness h(create_noise("44100 1024 n"), 4096);
    h.process();
    float low = 1.0f;
    float high = -1.0f;
    for (float v : h.out(1)) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    EXPECT_GE(low, -0.9f);
    EXPECT_LE(high, 0.9f);
    EXPECT_LT(low, -0.8f);
    EXPECT_GT(high, 0.8f);
}

TEST(Constant, WritesOnlyWhatTheBufferDoesNotHoldYet)
{
    ModuleHarness h(create_constant("44100 1024 0.25 c"), 8);
    h.process(8);
    for (float v : h.out(1))
        EXPECT_EQ(v, 0.25f);
    h.out(1)[5] = 3.0f;  // not rewritten: the first sample still holds the value
    h.process(8);
    EXPECT_EQ(h.out(1)[5], 3.0f);
    h.out(1)[0] = 3.0f;  // the first sample changed: the whole block is rewritten
    h.process(8);
    EXPECT_EQ(h.out(1)[5], 0.25f);
    EXPECT_EQ(create_constant("44100 1024 c"), nullptr);
    EXPECT_EQ(create_constant("44100 1024 inf c"), nullptr);
}

} // namespace
