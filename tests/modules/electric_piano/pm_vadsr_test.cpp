// pm_vadsr's state machine, driven by gate patterns: each case lists settings, the gate (and
// velocity) as runs of constant level, and envelope values expected at given samples. At 10 kHz
// the attack takes 10 samples, the decay 20, the release and the re-attack fade 10 each; with
// straight segments (lin_exp 0) the expected values follow from the segment arithmetic.

#include "modules/electric_piano/pm_vadsr.h"
#include "tests/support/bit_compare.h"
#include "tests/support/module_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kInit = "10000 1024 0.001 0.002 0.5 0.001 0 env";
using pm_vadsr::kAmpModId, pm_vadsr::kAttackModId, pm_vadsr::kFreeRunId, pm_vadsr::kLegatoId,
    pm_vadsr::kLinExpId, pm_vadsr::kLoopId, pm_vadsr::kOnOffId;

struct Run {
    float level;
    int count;
};

struct Check {
    int sample;
    float expected;
    float tolerance;
};

struct StageCase {
    const char* name;
    std::vector<std::pair<int, float>> settings;
    std::vector<Run> gate;
    std::vector<Run> velocity;  // 0.5 throughout when empty
    std::vector<Check> checks;
    const char* init = kInit;
};

std::vector<float> expand(const std::vector<Run>& runs)
{
    std::vector<float> samples;
    for (const Run& r : runs)
        samples.insert(samples.end(), static_cast<std::size_t>(r.count), r.level);
    return samples;
}

// Runs the gate through the envelope in blocks of 16 and returns the outlet.
std::vector<float> play(ModuleHarness& m, const std::vector<float>& gate, std::vector<float> velocity)
{
    velocity.resize(gate.size(), velocity.empty() ? 0.5f : velocity.back());
    std::vector<float> out;
    constexpr std::size_t kBlock = 16;
    for (std::size_t start = 0; start < gate.size(); start += kBlock) {
        const std::size_t n = std::min(kBlock, gate.size() - start);
        m.resize(static_cast<int>(n));
        for (std::size_t i = 0; i < n; ++i) {
            m.in(1)[i] = gate[start + i];
            m.in(2)[i] = velocity[start + i];
        }
        m.process();
        out.insert(out.end(), m.out(1).begin(), m.out(1).end());
    }
    return out;
}

const std::vector<StageCase>& stageCases()
{
    static const std::vector<StageCase> cases = {
        {"held gate: attack, decay, then the slowly falling sustain",
         {{kLinExpId, 0}},
         {{1, 300}},
         {},
         {{0, 0, 0}, {5, 0.5f, 1e-6f}, {10, 1, 1e-6f}, {11, 1, 1e-6f}, {21, 0.75f, 1e-6f},
          {31, 0.5f, 1e-6f}, {32, 0.5f, 1e-6f}, {299, 0.5f, 1e-4f}}},
        {"key up: release to 0, then idle",
         {{kLinExpId, 0}},
         {{1, 100}, {0, 50}},
         {},
         {{100, 0.5f, 1e-4f}, {105, 0.25f, 1e-4f}, {110, 0, 1e-5f}, {111, 0, 0}, {149, 0, 0}}},
        {"re-strike in the release: 1 ms fade to 0, then a new attack",
         {{kLinExpId, 0}},
         {{1, 100}, {0, 3}, {1, 60}},
         {},
         {{102, 0.4f, 1e-4f}, {103, 0.4f, 1e-4f}, {108, 0.2f, 1e-4f}, {113, 0, 1e-5f},
          {114, 0, 1e-5f}, {119, 0.5f, 1e-4f}, {124, 1, 1e-4f}}},
        {"legato bridges short gaps and re-attacks from the current level",
         {{kLinExpId, 0}, {kLegatoId, 1}},
         {{1, 100}, {0, 50}, {1, 40}},
         {},
         {{143, 0.5f, 1e-4f}, {144, 0.5f, 1e-4f}, {149, 0.25f, 1e-4f}, {150, 0.25f, 1e-4f},
          {155, 0.625f, 1e-4f}, {160, 1, 1e-4f}, {161, 1, 1e-4f}}},
        {"free run plays attack and decay to the end after a short trigger",
         {{kLinExpId, 0}, {kFreeRunId, 1}},
         {{1, 3}, {0, 60}},
         {},
         {{2, 0.2f, 1e-6f}, {3, 0.2f, 1e-6f}, {4, 0.3f, 1e-6f}, {11, 1, 1e-6f}, {12, 1, 1e-6f},
          {32, 0.5f, 1e-6f}, {33, 0.5f, 1e-6f}, {38, 0.25f, 1e-6f}, {43, 0, 1e-6f}, {50, 0, 0}}},
        {"loop 1 repeats attack and decay, each attack reading the velocity anew",
         {{kLinExpId, 0}, {kLoopId, 1}, {kAmpModId, 1}},
         {{1, 100}},
         {{0.5f, 20}, {1.5f, 80}},
         {{10, 1, 1e-6f}, {31, 0.5f, 1e-6f}, {32, 0.5f, 1e-6f}, {42, 2, 1e-5f}, {43, 2, 1e-5f},
          {63, 1, 1e-5f}, {64, 1, 1e-5f}, {74, 2, 1e-5f}}},
        {"loop 3: the key going up plays an attack, then the release",
         {{kLinExpId, 0}, {kLoopId, 3}},
         {{1, 5}, {0, 40}},
         {},
         {{4, 0.4f, 1e-6f}, {5, 0.4f, 1e-6f}, {10, 0.7f, 1e-6f}, {15, 1, 1e-6f}, {16, 1, 1e-6f},
          {21, 0.5f, 1e-6f}, {26, 0, 1e-6f}, {30, 0, 0}}},
        {"amp_mod 8 with velocity 1 peaks at 16",
         {{kLinExpId, 0}, {kAmpModId, 8}},
         {{1, 12}},
         {{1.0f, 12}},
         {{10, 16, 1e-4f}}},
        {"amp_mod 8 with velocity 0 peaks at 1/16",
         {{kLinExpId, 0}, {kAmpModId, 8}},
         {{1, 12}},
         {{0.0f, 12}},
         {{10, 0.0625f, 1e-6f}}},
        {"attack_mod shortens the attack of a loud note",
         {{kLinExpId, 0}, {kAttackModId, 1}},
         {{1, 12}},
         {{1.5f, 12}},
         {{5, 1, 1e-6f}, {6, 1, 1e-6f}, {7, 0.975f, 1e-6f}}},
        {"curves overshoot a little and land exactly at each segment's end",
         {},
         {{1, 40}},
         {},
         {{10, 1.0173f, 2e-4f}, {11, 1, 0}, {32, 0.5f, 0}}},
        {"switched off with pass-through: the gate goes straight through",
         {{kOnOffId, 0}},
         {{0, 5}, {0.7f, 5}, {0, 5}},
         {},
         {{2, 0, 0}, {5, 0.7f, 0}, {9, 0.7f, 0}, {10, 0, 0}},
         "10000 1024 0.001 0.002 0.5 0.001 1 env"},
    };
    return cases;
}

TEST(PmVadsr, StagesFollowTheGatePatterns)
{
    for (const StageCase& c : stageCases()) {
        ModuleHarness m(create_pm_vadsr(c.init));
        ASSERT_TRUE(m);
        for (const auto& [id, value] : c.settings)
            m.applyValue(id, value);
        const std::vector<float> out = play(m, expand(c.gate), expand(c.velocity));
        for (const Check& check : c.checks)
            EXPECT_NEAR(out[static_cast<std::size_t>(check.sample)], check.expected, check.tolerance)
                << c.name << ", sample " << check.sample;
    }
}

int idleAnswer(ModuleHarness& m)
{
    return m.record()->can_do(m.record(), 12);
}

TEST(PmVadsr, ReportsIdleOnlyAfterABlockWithoutChange)
{
    ModuleHarness m(create_pm_vadsr(kInit));
    m.applyValue(kLinExpId, 0);
    play(m, expand({{1, 64}}), {});
    EXPECT_EQ(idleAnswer(m), 0) << "sustaining";
    play(m, expand({{0, 16}}), {});  // the release ends in this block
    EXPECT_EQ(idleAnswer(m), 0) << "idle, but the release ended during the block";
    play(m, expand({{0, 16}}), {});
    EXPECT_EQ(idleAnswer(m), 1);
    EXPECT_EQ(m.record()->can_do(m.record(), 0), 0);
}

// While switched off without pass-through the outlet is cleared once per block length; after the
// envelope has played, a new switch-off must clear the outlet again instead of leaving the last
// envelope block in it.
TEST(PmVadsr, SwitchedOffClearsTheOutletOncePerBlockLength)
{
    ModuleHarness m(create_pm_vadsr(kInit), 16);
    m.applyValue(kOnOffId, 0);
    m.fillOut(1, 3.0f);
    m.process();
    EXPECT_EQ(m.out(1), std::vector<float>(16, 0.0f));
    EXPECT_EQ(idleAnswer(m), 1);
    m.fillOut(1, 3.0f);
    m.process();
    EXPECT_EQ(m.out(1), std::vector<float>(16, 3.0f)) << "already cleared: left alone";

    m.applyValue(kOnOffId, 1);
    m.setIn(1, 1.0f);
    m.process();
    EXPECT_GT(m.out(1).back(), 0.0f);
    EXPECT_EQ(idleAnswer(m), 0);
    m.applyValue(kOnOffId, 0);
    m.process();
    EXPECT_EQ(m.out(1), std::vector<float>(16, 0.0f));
}

TEST(PmVadsr, ResetReturnsToTheReleaseAtZero)
{
    ModuleHarness m(create_pm_vadsr(kInit));
    m.applyValue(kLinExpId, 0);
    play(m, expand({{1, 50}}), {});
    m.record()->reset(m.record());
    const std::vector<float> out = play(m, expand({{1, 12}}), {});
    EXPECT_EQ(out[0], 0.0f) << "attacks straight from 0";
    EXPECT_NEAR(out[10], 1.0f, 1e-6f);
}

TEST(PmVadsr, ParametersAreServedByTheEngineDefaults)
{
    ModuleHarness m(create_pm_vadsr(kInit));
    EXPECT_EQ(m.write(""),
              " attack 0.001\n decay 0.002\n sustain 0.5\n release 0.001\n sustain_time 1000\n"
              " amp_mod 0\n attack_mod 0\n lin_exp 1\n legato 0\n free_run 0\n loop 0\n on_off 1\n");
    m.read("loop 2 release 0.5 }");
    parameter_event e{};
    EXPECT_EQ(m.get(kLoopId, e), 0);
    EXPECT_EQ(e.midi_float, 2.0f);
    EXPECT_EQ(m.record()->tick, nullptr);
    EXPECT_STREQ(m.record()->type_name, "pm_vadsr");
}

} // namespace

// The pass-through flag is optional on the init line; without it the name follows the release.
TEST(PmVadsr, InitLineWithAndWithoutThePassThroughFlagKeepsTheName)
{
    struct Case { const char* line; const char* name; };
    const Case cases[] = {
        {"44100 1024 0.1 0.1 1 0.1 0 with_flag", "with_flag"},
        {"44100 1024 0.1 0.1 1 0.1 without_flag", "without_flag"},
        {"44100 1024 0.1 0.1 1 0.1 ", ""},
    };
    for (const Case& c : cases) {
        module_record* record = create_pm_vadsr(c.line);
        ASSERT_NE(record, nullptr) << c.line;
        EXPECT_STREQ(record->instance_name, c.name) << c.line;
        module_free_tree(record);
    }
}

// The group pass steps many envelopes at once, several to a vector: each envelope's outlet and its
// idle answer must be bit for bit what its own process call gives. The envelopes of one group play
// their own gate patterns on their own settings (curves and lines, legato, free run, loops, short
// and long segments, a sustain that ends and holds, a gate sitting on the threshold and a NaN), with
// settings changed between blocks, so that at any time they are in different stages and most
// blocks carry a gate edge for some of them.
namespace {

constexpr int kGroupFrames = 9000;

struct GroupEnvelope {
    explicit GroupEnvelope(int index)
        : k(index), m(create_pm_vadsr(index % 5 == 4 ? "44100 1024 0.002 0.02 0.6 0.01 1 env"
                                                     : "44100 1024 0.005 0.05 0.6 0.03 0 env"))
    {
        if (k % 7 == 3)
            m.applyValue(kLinExpId, 0);
        if (k % 11 == 5)
            m.applyValue(kLegatoId, 1);
        if (k % 6 == 1)
            m.applyValue(pm_vadsr::kSustainTimeId, 0.1f);  // the sustain ends and holds at 0
        if (k % 4 == 1)
            m.applyValue(kAmpModId, 2);  // peaks follow the velocity: the decay moves
        if (k % 9 == 2) {
            m.applyValue(kFreeRunId, 1);
            m.applyValue(kLoopId, static_cast<float>(k % 4));
        }
        if (k % 13 == 6)
            m.applyValue(kLoopId, 3);
    }

    // Changes at the block that starts at sample i.
    void atBlock(int i)
    {
        if (k % 5 == 2)
            m.applyValue(kLinExpId, (i / 2000) % 2 == 0 ? 1.0f : 0.0f);  // the shape switched mid-note
        if (k % 8 == 3)
            m.applyValue(pm_vadsr::kReleaseId, i < 4000 ? 0.03f : 0.2f);
        if (k % 10 == 7 || k % 10 == 9)  // one of them passes the gate through while off
            m.applyValue(kOnOffId, i >= 3000 && i < 5000 ? 0.0f : 1.0f);
    }

    // Envelope k's gate: notes of its own length and spacing, every velocity its own.
    void fillInputs(int first, int n)
    {
        const int period = 700 + 173 * k;
        const int on = (31 * k) % period;
        const int off = on + 300 + 97 * (k % 9);
        for (int j = 0; j < n; ++j) {
            const int i = first + j;
            const int t = i % period;
            float g = t >= on && t < off ? 1.0f : 0.0f;
            if (k % 12 == 8 && t >= off && t < off + 40)
                g = 0.1f;  // on for most stages, off for the strict ones
            if (k == 21 && i == 4321)
                g = std::numeric_limits<float>::quiet_NaN();
            m.in(1)[static_cast<std::size_t>(j)] = g;
            m.in(2)[static_cast<std::size_t>(j)] = 0.2f * static_cast<float>((i / period + k) % 6);
        }
    }

    int k;
    ModuleHarness m;
};

// Each envelope's outlet, then its idle answer after every block.
std::vector<std::vector<float>> renderGroup(int voices, int block, bool grouped)
{
    std::vector<std::unique_ptr<GroupEnvelope>> group;
    std::vector<module_record*> records;
    for (int k = 0; k < voices; ++k) {
        group.push_back(std::make_unique<GroupEnvelope>(k));
        records.push_back(group.back()->m.record());
    }
    std::vector<std::vector<float>> out(static_cast<std::size_t>(voices));
    for (int start = 0; start < kGroupFrames; start += block) {
        const int n = kGroupFrames - start < block ? kGroupFrames - start : block;
        for (auto& envelope : group) {
            if (static_cast<int>(envelope->m.in(1).size()) != n)
                envelope->m.resize(n);  // exactly n samples: a write past the block shows
            envelope->atBlock(start);
            envelope->fillInputs(start, n);
        }
        if (grouped) {
            records.front()->group_process(records.data(), voices, n);
        } else {
            for (module_record* record : records)
                record->process(record, n);
        }
        for (std::size_t k = 0; k < group.size(); ++k) {
            const std::vector<float>& outlet = group[k]->m.out(1);
            out[k].insert(out[k].end(), outlet.begin(), outlet.end());
            out[k].push_back(static_cast<float>(records[k]->can_do(records[k], 12)));
        }
    }
    return out;
}

struct EnvelopeGroupCase {
    int voices;
    int block;
};

std::string caseName(const EnvelopeGroupCase& c)
{
    return std::to_string(c.voices) + "_voices_blocks_of_" + std::to_string(c.block);
}

void PrintTo(const EnvelopeGroupCase& c, std::ostream* os)
{
    *os << caseName(c);
}

std::vector<EnvelopeGroupCase> envelopeGroupCases()
{
    std::vector<EnvelopeGroupCase> cases;
    for (int voices : {1, 3, 4, 5, 8, 13, 16, 17, 29, 64})
        for (int block : {1, 37, 300, 512})
            cases.push_back({voices, block});
    return cases;
}

class PmVadsrGroup : public ::testing::TestWithParam<EnvelopeGroupCase> {};

// Counts below and above 4, 8 and 16 leave a vector partly filled, and blocks of 1 and 37 end most
// steady stretches inside a vector's samples.
TEST_P(PmVadsrGroup, EveryEnvelopeMatchesItsOwnProcessBitForBit)
{
    const EnvelopeGroupCase c = GetParam();
    ASSERT_NE(ModuleHarness(create_pm_vadsr(kInit)).record()->group_process, nullptr);
    const std::vector<std::vector<float>> alone = renderGroup(c.voices, c.block, false);
    const std::vector<std::vector<float>> together = renderGroup(c.voices, c.block, true);
    for (std::size_t k = 0; k < alone.size(); ++k) {
        ASSERT_EQ(alone[k].size(), together[k].size());
        const std::size_t first = test_support::firstBitDifference(alone[k], together[k]);
        EXPECT_EQ(first, alone[k].size()) << "envelope " << k << " first differs at " << first << ": "
                                          << alone[k][first % alone[k].size()] << " alone, "
                                          << together[k][first % alone[k].size()] << " in the group";
    }
    float peak = 0.0f;
    for (float x : alone.front())
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.5f) << "the envelopes play";
}

INSTANTIATE_TEST_SUITE_P(Counts, PmVadsrGroup, ::testing::ValuesIn(envelopeGroupCases()),
                         [](const ::testing::TestParamInfo<EnvelopeGroupCase>& info) { return caseName(info.param); });

} // namespace
