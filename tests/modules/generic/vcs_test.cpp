// The table sine oscillator vcs: its pitch measured from the output, the range multiplier, the
// pitch ceiling, and what its panel values report back.

#include "tests/support/module_harness.h"
#include "modules/generic/vcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace {

// Frequency from the rising zero crossings of one second of output.
double measuredFrequency(ModuleHarness& h, int rate)
{
    // The harness runs blocks of 1000 samples, so rate / 1000 blocks cover one second at 192000
    // but only 44000 samples at 44100, where the count reads about 0.23% low.
    h.resize(1000);
    double crossings = 0.0;
    float previous = 0.0f;
    for (int block = 0; block < rate / 1000; ++block) {
        h.process();
        for (float v : h.out(1)) {
            // Only a step from negative to non-negative counts, and previous starts at 0, so the
            // first sample can never count.
            if (previous < 0.0f && v >= 0.0f)
                crossings += 1.0;
            previous = v;
        }
    }
    // The crossing count over that span is returned directly as hertz.
    return crossings;
}

struct PitchCase {
    const char* name;
    int coarse;
    int range;
    int rate;
    double hertz;
};

// Failure messages name the case, not its bytes.
void PrintTo(const PitchCase& c, std::ostream* os)
{
    *os << c.name;
}

class VcsPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(VcsPitch, IsMeasuredFromTheOutput)
{
    const PitchCase& c = GetParam();
    ModuleHarness h(create_vcs((std::to_string(c.rate) + " 1024 osc").c_str()));
    h.applyMidi(vcs::kCoarseTuneId, c.coarse);
    h.applyMidi(vcs::kRangeId, c.range);
    // The tolerance is 0.3% plus 1 Hz, so 261.6 Hz allows ±1.78 Hz, which covers the shortened
    // span at 44100.
    EXPECT_NEAR(measuredFrequency(h, c.rate), c.hertz, c.hertz * 0.003 + 1.0);
}

// With coarse at 64, range 5 gives middle C, range 4 halves it and range 10 doubles it; the
// ceiling case runs at 192000, where 192 blocks make exactly one second.
INSTANTIATE_TEST_SUITE_P(Settings, VcsPitch,
                         ::testing::Values(PitchCase{"MiddleC", 64, 5, 44100, 261.6},
                                           PitchCase{"RangeBelowFiveHalves", 64, 4, 44100, 130.8},
                                           PitchCase{"RangeTenDoubles", 64, 10, 44100, 523.3},
                                           PitchCase{"CeilingOf2To14", 127, 127, 192000, 16384.0}),
                         [](const ::testing::TestParamInfo<PitchCase>& info) { return std::string(info.param.name); });

TEST(Vcs, PanelValuesReportBackAndTheDisplaysShowFrequencyAndRange)
{
    ModuleHarness h(create_vcs("44100 1024 osc"));
    h.applyMidi(vcs::kCoarseTuneId, 64);
    h.applyMidi(vcs::kRangeId, 12);
    parameter_event e{};
    EXPECT_EQ(h.get(vcs::kCoarseTuneId, e), 0);
    EXPECT_EQ(e.midi_value, 64);
    h.get(vcs::kFrequencyReadoutId, e);
    // 261 is the whole-hertz part of middle C's 261.6.
    EXPECT_EQ(e.midi_value, 261);
    h.get(vcs::kRangeReadoutId, e);
    EXPECT_EQ(e.midi_value, 2);
    h.get(vcs::kRangeId, e);
    EXPECT_EQ(e.midi_value, 12);
    for (int v : {0, 30, 64, 100, 127}) {
        h.applyMidi(vcs::kFineTuneId, v);
        h.get(vcs::kFineTuneId, e);
        EXPECT_NEAR(e.midi_value, v, 1) << v;
    }
    EXPECT_EQ(h.get(4, e), 1);  // no parameters 4 and 11
    EXPECT_EQ(h.get(11, e), 1);
}

TEST(Vcs, ABrokenModulationSignalRestartsThePhaseInsteadOfLeavingTheTable)
{
    ModuleHarness h(create_vcs("44100 1024 osc"), 64);
    h.applyMidi(vcs::kPitchMod2Id, 127);
    // With pitch modulation 2 at full and NaN on input 2, every sample of the 64-sample block must
    // stay at table entry 0, and a valid input on the next block must bring the tone back.
    h.setIn(2, std::nanf(""));
    h.process();
    for (float v : h.out(1))
        EXPECT_EQ(v, 0.0f);  // table entry 0
    h.setIn(2, 0.0f);
    h.process();
    EXPECT_NE(h.out(1)[63], 0.0f);
}

} // namespace
