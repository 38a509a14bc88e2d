// The multimode filters: their stages measured by FFT against the bilinear transforms of the
// analog prototypes, the modules' control chunks, glides, routine choice, bypass and clearing, the
// formant and ladder routines, the drive shaper, and the follower mode (directly and in a graph).

#include "filter_signals.h"
#include "tests/support/signals.h"
#include "tests/support/graph_script_fixture.h"

#include "modules/filters/multimode_filters.h"
#include "modules/filters/multimode_stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using class_module_test::Rig;
using filter_test::impulseResponse;
using filter_test::noise;
using Bx3 = BX3MultimodeFilter;
using Fv3 = FV3MultimodeFilter;
// A float, because the stages take float rates. The comparisons below convert it to double.
constexpr float kRate = 44100.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// |H| of an SVF response by the bilinear transform of its analog prototype, at `at` Hz.
double svfMagnitude(MultimodeSvfStage::Response response, double fc, double k, double rate, double at)
{
    // The pre-warped analog cutoff. For a 1000 Hz cutoff at 44100 Hz, g = tan(π/44.1) ≈ 0.0714.
    const double g = std::tan(M_PI * fc / rate);
    // The analog frequency that the digital frequency `at` maps to, divided by g. At `at` = fc
    // this is exactly j.
    const std::complex<double> s(0.0, std::tan(M_PI * at / rate) / g);
    // The damping is k = 1/Q. At `at` = fc, d = jk, so the low-pass gain there is 1/k = Q.
    const std::complex<double> d = s * s + k * s + 1.0;
    switch (response) {
    case MultimodeSvfStage::kLowPass: return std::abs(1.0 / d);
    case MultimodeSvfStage::kBandPass: return std::abs(s / d);
    // The numerator s² + 1 is zero at s = j, which makes a null exactly at the cutoff.
    case MultimodeSvfStage::kNotch: return std::abs((s * s + 1.0) / d);
    case MultimodeSvfStage::kHighPass: return std::abs(s * s / d);
    }
    return 0.0;
}

struct SvfCase {
    const char* name;
    MultimodeSvfStage::Response response;
    int poles;
    float cutoff;
    float q;
    // The expected Q per section. It differs from q when four poles split it across two sections,
    // or when q exceeds 100.
    double sectionQ;  // the quality each section runs at
};

void PrintTo(const SvfCase& c, std::ostream* os)
{
    *os << c.name;
}

class SvfStageResponse : public ::testing::TestWithParam<SvfCase> {};

TEST_P(SvfStageResponse, MatchesTheBilinearPrototypeFromDcToNyquist)
{
    const SvfCase& c = GetParam();
    constexpr std::size_t kN = 8192;
    // The stage is used directly, with no module around it, so no control chunks or glides are
    // involved.
    MultimodeSvfStage stage;
    stage.setShape(c.response, c.poles);
    stage.init(kRate);
    // setTarget sets the value the stage reads at its next process call.
    stage.cutoff.setTarget(c.cutoff);
    stage.q.setTarget(c.q);
    std::vector<float> in(kN, 0.0f);
    in[0] = 1.0f;
    std::vector<float> impulse;
    // The impulse runs through in the stage's fixed buffer length, and each pass reads from the
    // next slice of `in`.
    for (std::size_t start = 0; start < kN; start += kStageBufferLength) {
        stage.input = in.data() + start;
        stage.process(kStageBufferLength);
        impulse.insert(impulse.end(), stage.output, stage.output + kStageBufferLength);
    }
    const std::vector<double> measured = test_support::magnitudes(impulse, kN);
    // The expected curve uses the held cutoff, 0.49 × 44100 = 21609 Hz, which matters for the
    // 30000 Hz case.
    const double fc = std::min(c.cutoff, 0.49f * kRate);
    int compared = 0;
    // Steps of 7 bins up to bin 400 (about 2150 Hz at 5.38 Hz per bin), then steps of 61.
    for (std::size_t bin = 0; bin <= kN / 2; bin += (bin < 400 ? 7 : 61)) {
        const double at = static_cast<double>(bin) * kRate / kN;
        double expected = svfMagnitude(c.response, fc, 1.0 / c.sectionQ, kRate, at);
        // Four poles are two identical sections, so the magnitude is squared.
        if (c.poles == 4)
            expected *= expected;
        // 1e-3 is -60 dB.
        if (expected < 1e-3)
            continue;  // deep in a stop band single precision sets the floor
        ++compared;
        EXPECT_NEAR(test_support::decibels(measured[bin]), test_support::decibels(expected), 0.05) << at << " Hz";
    }
    EXPECT_GT(compared, 60);
}

// Two-pole cases use Q 0.7071 as written. Four-pole low-pass and high-pass split Q as a square
// root (4 gives 2 and 9 gives 3), while band-pass keeps it. Q 1e6 acts as 100.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SvfStageResponse,
    ::testing::Values(SvfCase{"LowPass2", MultimodeSvfStage::kLowPass, 2, 1000.0f, 0.70710677f, 0.70710677},
                      SvfCase{"BandPass2PeaksAtQ", MultimodeSvfStage::kBandPass, 2, 1000.0f, 3.0f, 3.0},
                      SvfCase{"Notch2", MultimodeSvfStage::kNotch, 2, 1000.0f, 0.70710677f, 0.70710677},
                      SvfCase{"HighPass2", MultimodeSvfStage::kHighPass, 2, 1000.0f, 0.70710677f, 0.70710677},
                      SvfCase{"LowPass4Q4RunsEachSectionAtQ2", MultimodeSvfStage::kLowPass, 4, 2000.0f, 4.0f, 2.0},
                      SvfCase{"HighPass4Q9", MultimodeSvfStage::kHighPass, 4, 500.0f, 9.0f, 3.0},
                      SvfCase{"BandPass4KeepsQ", MultimodeSvfStage::kBandPass, 4, 3000.0f, 2.0f, 2.0},
                      SvfCase{"QAbove100ActsAs100", MultimodeSvfStage::kBandPass, 2, 5000.0f, 1e6f, 100.0},
                      SvfCase{"CutoffAboveTheLimitIsHeld", MultimodeSvfStage::kLowPass, 2, 30000.0f, 0.70710677f,
                              0.70710677}),
    [](const ::testing::TestParamInfo<SvfCase>& info) { return std::string(info.param.name); });

TEST(SvfStage, KeepsItsCoefficientsUntilAControlMovesAndThenRecomputesAll)
{
    MultimodeSvfStage stage;
    stage.setShape(MultimodeSvfStage::kLowPass, 2);
    stage.init(kRate);
    // A zero input, so process() only updates coefficients and memory stays at zero.
    const float zero[4] = {};
    stage.input = zero;
    // A copy of the first section's coefficients, taken before any control moves.
    const SvfSection before = stage.first;
    stage.cutoff.setTarget(1000.0f);  // the value it holds: nothing moves
    stage.process(4);
    // All nine coefficients are unchanged, so an unchanged target triggers no recomputation.
    EXPECT_EQ(std::vector<float>(stage.first.c, stage.first.c + 9), std::vector<float>(before.c, before.c + 9));
    stage.q.setTarget(4.0f);  // only Q moves: the whole set is new
    stage.process(4);
    EXPECT_NE(stage.first.c[0], before.c[0]);
    // k = 1/Q = 1/4.
    EXPECT_FLOAT_EQ(stage.first.k, 0.25f);
    stage.q.setTarget(kNaN);  // held at the largest float, which damps as Q 100
    stage.process(4);
    // k = 0.01 = 1/100.
    EXPECT_FLOAT_EQ(stage.first.k, 0.01f);
}

TEST(MultimodeFilter, DefaultsAreATwoPoleLowPassAt1000HzWithQ1)
{
    constexpr int kN = 8192;
    Rig<Bx3> rig(44100, 512);
    // The module with no load and no events.
    const std::vector<double> measured = test_support::magnitudes(impulseResponse(rig, kN, 512), kN);
    // The low-pass passes DC at exactly 1.
    EXPECT_NEAR(measured[0], 1.0, 1e-4);
    EXPECT_LT(measured[kN / 2], 1e-4);
    for (std::size_t bin = 1; bin < kN / 2; bin += 53) {
        const double at = static_cast<double>(bin) * kRate / kN;
        // Q 1 means k = 1.
        const double expected = svfMagnitude(MultimodeSvfStage::kLowPass, 1000.0, 1.0, kRate, at);
        if (expected > 1e-3) {
            EXPECT_NEAR(test_support::decibels(measured[bin]), test_support::decibels(expected), 0.05) << at << " Hz";
        }
    }
}

TEST(MultimodeFilter, ControlChunksCutTheBlockIntoMilliseconds)
{
    Rig<Bx3> at44(44100, 64);
    // At 44100 Hz a millisecond is 44.1 frames. These values pin how blocks of each length are
    // split.
    EXPECT_EQ(at44.module().chunkLength(64), 33);  // 33 + 31
    EXPECT_EQ(at44.module().chunkLength(1024), 44);  // 23 of 44 and one of 12
    EXPECT_EQ(at44.module().chunkLength(1), 2);
    EXPECT_EQ(at44.module().chunkLength(0), 0);
    Rig<Bx3> at96(96000, 64);
    // At 96000 Hz, 10 chunks of 95 cover 950 frames, and an eleventh covers the remaining 74.
    EXPECT_EQ(at96.module().chunkLength(1024), 95);  // 11 chunks
}

struct RoutineCase {
    const char* name;
    bool fv3;
    float type;
    float resp;
    // The routine the module must pick after both events.
    MultimodeFilter::Routine routine;
    bool fourPoles;
};

void PrintTo(const RoutineCase& c, std::ostream* os)
{
    *os << c.name;
}

class MultimodeRoutine : public ::testing::TestWithParam<RoutineCase> {};

TEST_P(MultimodeRoutine, FollowsTypeAndRespTruncatedTowardZero)
{
    const RoutineCase& c = GetParam();
    // The check is shared between the two module types; `auto& rig` lets it accept either Rig.
    auto check = [&](MultimodeFilter& m, auto& rig) {
        rig.event(MultimodeFilter::kTypeId, c.type);
        rig.event(MultimodeFilter::kRespId, c.resp);
        // The choice is read back right after the events, with no frames run.
        EXPECT_EQ(m.routine(), c.routine);
        EXPECT_EQ(m.fourPoles(), c.fourPoles);
    };
    if (c.fv3) {
        // A default Rig, since the routine choice does not depend on rate or block size.
        Rig<Fv3> rig;
        check(rig.module(), rig);
    } else {
        Rig<Bx3> rig;
        check(rig.module(), rig);
    }
}

// Type and resp are truncated toward zero: 2.9 acts as 2 (notch) and resp 0.5 as 0 (two poles).
// Out-of-range types and NaN fall back to the low-pass. Type 6 is the ladder on FV3 only.
INSTANTIATE_TEST_SUITE_P(
    Values, MultimodeRoutine,
    ::testing::Values(RoutineCase{"Type2Point9IsTheNotch", false, 2.9f, 0.0f, MultimodeFilter::kNotch, false},
                      RoutineCase{"NegativeTypeIsTheLowPass", false, -1.0f, 0.0f, MultimodeFilter::kLowPass, false},
                      RoutineCase{"Bx3Type6IsTheLowPass", false, 6.0f, 0.0f, MultimodeFilter::kLowPass, false},
                      RoutineCase{"Type7IsTheLowPass", true, 7.0f, 0.0f, MultimodeFilter::kLowPass, false},
                      RoutineCase{"TypeNaNIsTheLowPass", false, kNaN, 0.0f, MultimodeFilter::kLowPass, false},
                      RoutineCase{"Fv3Type6IsTheLadder", true, 6.0f, 0.0f, MultimodeFilter::kLadder, false},
                      RoutineCase{"Type5IsFormantWithHighPass", false, 5.0f, 1.0f, MultimodeFilter::kFormantHighPass,
                                  true},
                      RoutineCase{"Resp0Point5IsTwoPoles", false, 3.0f, 0.5f, MultimodeFilter::kHighPass, false},
                      RoutineCase{"RespMinus1IsFourPoles", false, 1.0f, -1.0f, MultimodeFilter::kBandPass, true}),
    [](const ::testing::TestParamInfo<RoutineCase>& info) { return std::string(info.param.name); });

TEST(MultimodeFilter, OnOffBelowOneHalfPassesTheInputAndAtOneHalfFilters)
{
    Rig<Fv3> rig(44100, 256);
    // Drive is set so that a filtered block would be shaped. A bypassed block must come out
    // untouched regardless.
    rig.event(MultimodeFilter::kDriveId, 3.0f);  // the shaper stays out of a bypassed filter
    for (int i = 0; i < 256; ++i)
        rig.input(1)[i] = 3.0f * noise(i);
    rig.event(MultimodeFilter::kOnOffId, 0.0f);
    rig.run(256);
    // Bitwise: off copies the input.
    EXPECT_EQ(rig.output(1), rig.input(1));
    // 0.5 already counts as on.
    rig.event(MultimodeFilter::kOnOffId, 0.5f);
    rig.run(256);
    EXPECT_NE(rig.output(1), rig.input(1));
}

TEST(MultimodeFilter, ACutoffBelow20HzIsRaisedTo20)
{
    Rig<Bx3> rig(44100, 44);
    rig.event(MultimodeFilter::kCutoffId, 10.0f);
    // With kbd_cutoff at 1 and the second input held at -1, the cutoff is pushed further below 10.
    // It still lands at 20.
    rig.event(MultimodeFilter::kKbdCutoffId, 1.0f);
    rig.reset();  // the glides land at once
    // fill() sets one constant per input, in order: here input 1 is 0 and input 2 is -1.
    rig.fill({0.0f, -1.0f});
    rig.run(44);
    EXPECT_EQ(rig.module().svf[0].cutoff.current, 20.0f);
}

TEST(MultimodeFilter, ALiveCutoffChangeGlidesOverFiftyChunksAndStandsStillWhileOff)
{
    // 44 frames are a single control chunk, so each run() advances the glide by one step.
    Rig<Bx3> rig(44100, 44);  // one chunk per block
    rig.run(44);
    rig.event(MultimodeFilter::kCutoffId, 2000.0f);
    // A reference into the stage, so each check reads its current cutoff.
    const float& cutoff = rig.module().svf[0].cutoff.current;
    rig.run(44);
    // The stage reads the smoother before the smoother steps, so it lags the smoother by one
    // chunk.
    EXPECT_EQ(cutoff, 1000.0f);  // the first chunk still reads the old value
    for (int i = 0; i < 25; ++i)
        rig.run(44);
    // 1000 Hz spread over 50 chunks is 20 Hz per chunk, so after 25 steps the cutoff is halfway,
    // at 1500.
    EXPECT_FLOAT_EQ(cutoff, 1500.0f);
    rig.event(MultimodeFilter::kOnOffId, 0.0f);
    for (int i = 0; i < 100; ++i)
        rig.run(44);
    // The smoother has taken 26 steps (1000 + 26 × 20 = 1520) and does not move while off.
    EXPECT_FLOAT_EQ(rig.module().cutoff.smoother.current, 1520.0f);
    rig.event(MultimodeFilter::kOnOffId, 1.0f);
    for (int i = 0; i < 25; ++i)
        rig.run(44);
    // The remaining 24 steps, plus the one-chunk lag, take 25 blocks to reach 2000.
    EXPECT_FLOAT_EQ(cutoff, 2000.0f);
}

TEST(MultimodeFilter, ALoadedCutoffAppliesAtOnce)
{
    Rig<Bx3> rig(44100, 44);
    // A loaded value skips the glide.
    rig.load("cutoff 3000 }");
    rig.run(44);
    EXPECT_EQ(rig.module().svf[0].cutoff.current, 3000.0f);
}

TEST(MultimodeFilter, AChangeOfTypeOrRespStartsTheNextBlockFromSilence)
{
    Rig<Bx3> played(44100, 64);
    Rig<Bx3> fresh(44100, 64);
    played.fill({1.0f});
    fresh.fill({1.0f});
    // Ten blocks of a constant input leave the filter memories far from zero.
    for (int i = 0; i < 10; ++i)
        played.run(64);
    played.event(MultimodeFilter::kTypeId, 3.0f);
    // Switching to type 3 and back to 0 changes the routine twice, yet the net routine is
    // unchanged.
    played.event(MultimodeFilter::kTypeId, 0.0f);
    played.run(64);
    fresh.run(64);
    // The output matches a fresh module: the change alone is enough to clear the memories.
    EXPECT_EQ(played.output(1), fresh.output(1));
}

TEST(MultimodeFilter, FormantModeMapsCutoffAndResonanceOntoScaleAndVowel)
{
    Rig<Bx3> rig(44100, 64);
    // Type 4 is the formant routine.
    rig.event(MultimodeFilter::kTypeId, 4.0f);
    rig.run(64);
    // A reference, so checks after later runs see the updated stage.
    const FormantStage& formant = rig.module().formant;
    EXPECT_FLOAT_EQ(formant.vowelIndex.current, 3.2f);  // resonance 1: scale position 41
    // cutoff 1000: scale position 67, F = 270 * 2^(67 * 2 / 127 - 1)
    EXPECT_NEAR(formant.cutoff.current, 270.0 * std::pow(2.0, 67.0 * 2.0 / 127.0 - 1.0), 0.5);
    // Q 20 with two poles.
    EXPECT_EQ(formant.q.current, 20.0f);
    rig.event(MultimodeFilter::kRespId, 1.0f);
    rig.run(64);
    // Resp 1, four poles, raises the formant Q to 45.
    EXPECT_EQ(formant.q.current, 45.0f);
    // Five octaves of resonance control move the vowel to the end of the table.
    rig.event(MultimodeFilter::kEnvQId, 5.0f);
    rig.reset();
    // Input 7 is held at 1 so the envelope control acts. Reset lands the glides, so the vowel
    // index is read at its target.
    rig.fill({0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f});
    rig.run(64);
    // Index 9 is the last vowel.
    EXPECT_EQ(formant.vowelIndex.current, 9.0f);
}

TEST(FormantStage, BlendsNeighbouringVowelsAndGlidesGainsOnlyAfterTheFirstUpdate)
{
    FormantStage stage;
    stage.init(kRate);
    const float zero[64] = {};
    stage.input = zero;
    // Clearing makes the next update set the gains without gliding.
    stage.clear();
    stage.q.setTarget(4.0f);
    stage.vowelIndex.setTarget(3.2f);
    stage.process(64);
    EXPECT_FALSE(stage.gliding);  // after a clear the gains are set at once
    // Index 3.2 blends vowel 3 at weight 0.8 and vowel 4 at 0.2. Here 0.89 × 16 = 14.24.
    EXPECT_NEAR(stage.gains[0], (0.8 * 0.89 + 0.2 * 0.89) * 2.0 * 8.0, 1e-5);
    // The second gain is negative: -(0.2 + 0.112) × 16 = -4.992.
    EXPECT_NEAR(stage.gains[1], -(0.8 * 0.25 + 0.2 * 0.56) * 2.0 * 8.0, 1e-5);
    EXPECT_NEAR(stage.gains[2], (0.8 * 0.089 + 0.2 * 0.04) * 2.0 * 8.0, 1e-5);
    stage.vowelIndex.setTarget(9.0f);
    // A second update after a clear glides the gains.
    stage.process(64);
    EXPECT_TRUE(stage.gliding);
    EXPECT_NEAR(stage.gains[0], 0.583571 * 16.0, 1e-4);  // reached at the chunk's end
    EXPECT_NEAR(stage.gains[1], -0.230714 * 16.0, 1e-4);
    // The glide lasts one process call, so it is over after the next.
    stage.process(64);
    EXPECT_FALSE(stage.gliding);
}

TEST(MultimodeFilter, TheFormantHighPassRemovesDc)
{
    Rig<Bx3> rig(44100, 512);
    rig.event(MultimodeFilter::kTypeId, 5.0f);
    // A DC input of 1 for 40 × 512 = 20480 frames, about 0.46 s.
    rig.fill({1.0f});
    for (int i = 0; i < 40; ++i)
        rig.run(512);
    for (float v : rig.output(1))
        EXPECT_NEAR(v, 0.0f, 1e-4f);
}

TEST(MultimodeFilter, TheLadderIgnoresResonanceAndLimitsItsEmphasisAtFour)
{
    Rig<Fv3> a(44100, 256);
    Rig<Fv3> b(44100, 256);
    for (auto* rig : {&a, &b}) {
        rig->event(MultimodeFilter::kTypeId, 6.0f);
        // Emphasis 1 is the baseline ladder feedback.
        rig->event(MultimodeFilter::kLadderEmphasisId, 1.0f);
        for (int i = 0; i < 256; ++i)
            rig->input(1)[i] = noise(i);
    }
    // A resonance of 50 on one copy only.
    b.event(MultimodeFilter::kResonanceId, 50.0f);
    a.run(256);
    b.run(256);
    // The outputs are identical, so the ladder does not read resonance.
    EXPECT_EQ(a.output(1), b.output(1));
    EXPECT_EQ(a.module().ladder.k, 1.0f);

    a.event(MultimodeFilter::kEnvQId, 10.0f);
    a.reset();
    // Input 7 carries the envelope control that envQ scales.
    a.input(7).assign(256, 1.0f);
    a.run(256);
    EXPECT_FLOAT_EQ(a.module().ladder.k, 3.0f);  // 1 + 0.2 * 10
    a.event(MultimodeFilter::kLadderEmphasisId, 4.0f);
    a.run(256);
    // Emphasis 4 plus the envelope's 2 would be 6, but the feedback stops at 4.
    EXPECT_EQ(a.module().ladder.k, 4.0f);
}

TEST(MultimodeFilter, TheLadderIsALowPassAndStaysFiniteUpToNyquist)
{
    constexpr int kN = 8192;
    Rig<Fv3> rig(44100, 512);
    rig.event(MultimodeFilter::kTypeId, 6.0f);
    const std::vector<double> m = test_support::magnitudes(impulseResponse(rig, kN, 512), kN);
    const double dc = m[0];
    // The ladder does not need unity DC gain here, only a clear passband.
    EXPECT_GT(dc, 0.1);
    // Bin kN / 4 is 11025 Hz, required to be 60 dB below DC.
    EXPECT_LT(m[kN / 4] / dc, 1e-3);  // 11 kHz, more than three octaves above 1000 Hz
    // An absurd cutoff, together with the largest emphasis, must still give finite output.
    rig.event(MultimodeFilter::kCutoffId, 1e9f);
    rig.event(MultimodeFilter::kLadderEmphasisId, 4.0f);
    for (int block = 0; block < 50; ++block) {
        for (int i = 0; i < 512; ++i)
            rig.input(1)[i] = noise(block * 512 + i);
        rig.run(512);
        for (float v : rig.output(1))
            ASSERT_TRUE(std::isfinite(v));
    }
}

struct DriveCase {
    const char* name;
    int kind;
    float in;
    float out;
};

void PrintTo(const DriveCase& c, std::ostream* os)
{
    *os << c.name;
}

class DriveShape : public ::testing::TestWithParam<DriveCase> {};

TEST_P(DriveShape, ShapesOneSample)
{
    float x = GetParam().in;
    // Shapes one sample in place.
    multimodeDriveShape(GetParam().kind, &x, 1);
    EXPECT_NEAR(x, GetParam().out, 1e-4f);
}

// Kind 3: 0.25 doubles to 0.5, and 1 gives 2 - 27/64 ≈ 1.578. Kind 4 limits at +4 and -8. Kinds
// outside those that shape leave the value unchanged.
INSTANTIATE_TEST_SUITE_P(
    Curves, DriveShape,
    ::testing::Values(DriveCase{"Kind3DoublesSmallValues", 3, 0.25f, 0.5f},
                      DriveCase{"Kind3BendsAboveOne", 3, 1.0f, 2.0f - 1.0f / (64.0f / 27.0f)},
                      DriveCase{"Kind1ApproachesEight", 1, 100.0f, 8.0f - 7.0f / std::pow(99.0f / 21.0f + 1.0f, 3.0f)},
                      DriveCase{"Kind4LimitsPositivePeaksAtFour", 4, 1e6f, 4.0f},
                      DriveCase{"Kind4LimitsNegativePeaksAtMinusEight", 4, -1e6f, -8.0f},
                      DriveCase{"Kind6ContinuousAtMinusOne", 6, -0.5f, -1.0f},
                      DriveCase{"Kind0LeavesIt", 0, 3.0f, 3.0f}, DriveCase{"Kind7LeavesIt", 7, 3.0f, 3.0f},
                      DriveCase{"NegativeKindLeavesIt", -1, 3.0f, 3.0f}),
    [](const ::testing::TestParamInfo<DriveCase>& info) { return std::string(info.param.name); });

TEST(MultimodeFilter, DriveUsesTheWholePartOfItsValue)
{
    Rig<Fv3> shaped(44100, 64);
    Rig<Fv3> plain(44100, 64);
    // A drive of 3.5 must select kind 3.
    shaped.event(MultimodeFilter::kDriveId, 3.5f);
    for (auto* rig : {&shaped, &plain})
        for (int i = 0; i < 64; ++i)
            rig->input(1)[i] = 4.0f * noise(i);
    shaped.run(64);
    plain.run(64);
    std::vector<float> expected = plain.output(1);
    // The expected output is the unshaped filter output run through shape 3, so the shaper acts
    // after the filter.
    multimodeDriveShape(3, expected.data(), 64);
    // Bitwise equality, so the order filter-then-shape is exact.
    EXPECT_EQ(shaped.output(1), expected);
}

// --- Follower mode ---

int dispatchMaster(module_record* follower, module_record* master)
{
    // Hands the follower the master's state under the multimode-filter capability code. A return
    // of 1 means the link was accepted.
    return follower->dispatch(follower, kCapabilityMultimodeFilter, module_state(master));
}

TEST(Fv3Follower, RunsAtTwiceItsMastersCutoffWithRatioOneAndSoundsLikeAFilterThere)
{
    Rig<Fv3> master(44100, 256);
    Rig<Fv3> follower(44100, 256);
    Rig<Fv3> reference(44100, 256);
    // The follower answers 1 for this capability code and 0 for the next code.
    EXPECT_EQ(follower.canDo(kCapabilityMultimodeFilter), 1);
    EXPECT_EQ(master.canDo(kCapabilityMultimodeFilter + 1), 0);
    // The link is made before the loads, and the loads must not break it.
    ASSERT_EQ(dispatchMaster(follower.record(), master.record()), 1);
    master.load("cutoff 700 }");
    reference.load("cutoff 1400 }");
    // Its own cutoff of 5000 is ignored while following.
    follower.load("cutoff 5000 slave_mode 1 slave_ratio 1 }");
    for (int block = 0; block < 8; ++block) {
        for (auto* rig : {&master, &follower, &reference})
            for (int i = 0; i < 256; ++i)
                rig->input(1)[i] = noise(block * 256 + i);
        master.run(256);
        follower.run(256);
        reference.run(256);
        // With ratio 1 the cutoff is twice the master's: 700 gives 1400.
        EXPECT_EQ(follower.module().svf[0].cutoff.current, 2.0f * master.module().svf[0].cutoff.current);
        // Bitwise equal to a plain filter at 1400, so following changes only where the cutoff
        // comes from.
        EXPECT_EQ(follower.output(1), reference.output(1)) << "block " << block;
    }
    // Leaving follower mode returns to the module's own 5000.
    follower.event(MultimodeFilter::kSlaveModeId, 0.0f);
    follower.run(256);
    EXPECT_EQ(follower.module().svf[0].cutoff.current, 5000.0f);
}

TEST(Fv3Follower, InFormantModeTakesTheMastersBaseAndAddsItsOwnExponent)
{
    Rig<Fv3> master(44100, 64);
    Rig<Fv3> follower(44100, 64);
    ASSERT_EQ(dispatchMaster(follower.record(), master.record()), 1);
    master.load("cutoff 500 }");
    follower.load("type 4 slave_mode 1 slave_ratio 1 }");
    master.run(64);
    follower.run(64);
    // The formant scale takes the master's cutoff value, 500.
    EXPECT_EQ(follower.module().formantCutoffScale.value(), 500.0f);
    const int position = follower.module().formantCutoffScale.midiValueInt();
    EXPECT_NEAR(follower.module().formant.cutoff.current, 270.0 * std::pow(2.0, position * 2.0 / 127.0), 0.5);
}

TEST(Fv3Follower, WithoutAMasterSlaveModeChangesNothing)
{
    Rig<Fv3> follower(44100, 64);
    // Follower mode and ratio are set but no master was linked.
    follower.load("cutoff 3000 slave_mode 1 slave_ratio 2 }");
    follower.run(64);
    EXPECT_EQ(follower.module().svf[0].cutoff.current, 3000.0f);
}

TEST(Fv3Follower, AMasterOfAnotherTypeIsRefusedWithAReason)
{
    Rig<Fv3> follower(44100, 64);
    Rig<Bx3> other(44100, 64);
    module_record* otherRecord = other.record();
    module_set_instance_name(otherRecord, "b");
    // The master's type differs from the follower's, so the link is refused with 0.
    EXPECT_EQ(dispatchMaster(follower.record(), otherRecord), 0);
    EXPECT_EQ(follower.module().master, nullptr);
    // The reason names the follower's type, the master's instance name and both type names.
    EXPECT_STREQ(engine_message(),
                 "fv3_multimode_filter: the master filter b is a bx3_multimode_filter, not a fv3_multimode_filter");
    // A null master state is refused too.
    EXPECT_EQ(follower.record()->dispatch(follower.record(), kCapabilityMultimodeFilter, static_cast<void*>(nullptr)),
              0);
}

class FollowerGraph : public graph_script_test::GraphScript {
protected:
    void SetUp() override
    {
        // The base fixture is set up first; then the interface repository is installed.
        GraphScript::SetUp();
        owner.repository = &graph_script_test::interfaceRepository();
    }
};

TEST_F(FollowerGraph, AFollowerInATwoModuleGraphRunsAtTwiceItsMastersCutoff)
{
    build("g.add('master', 'fv3_multimode_filter')\n"
          "g.add('follower', 'fv3_multimode_filter')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('master', 1, 'follower', 1)\n"
          "g.connect('follower', 1, 'out', 1)\n"
          "g.setCapability('follower', 'master_filter', 'master')\n");
    ASSERT_EQ(buildError(), "nil");
    auto& master = *module_state_as<Fv3>(module("master"));
    auto& follower = *module_state_as<Fv3>(module("follower"));
    // The script's capability call pointed the follower at the master's state.
    EXPECT_EQ(follower.master, &master);
    follower.slaveMode.setValue(1.0f);
    follower.slaveRatio.setValue(1.0f);
    // Set from text, so 1234 applies without gliding.
    master.cutoff.setValueFromText("1234");
    render(256);
    EXPECT_EQ(master.svf[0].cutoff.current, 1234.0f);
    // Twice 1234 with ratio 1.
    EXPECT_EQ(follower.svf[0].cutoff.current, 2468.0f);
}

TEST_F(FollowerGraph, AMasterOfTheWrongTypeIsRefusedWithAnError)
{
    build("g.add('b', 'bx3_multimode_filter')\n"
          "g.add('f', 'fv3_multimode_filter')\n");
    ASSERT_EQ(buildError(), "nil");
    // The graph prefixes the module's own refusal text with "Module f cannot follow b: ".
    EXPECT_EQ(errorOf("GRAPH.setCapability('f', 'master_filter', 'b')"),
              "Module f cannot follow b: fv3_multimode_filter: the master filter b is a bx3_multimode_filter, "
              "not a fv3_multimode_filter");
    // A refused link leaves no master behind.
    EXPECT_EQ(module_state_as<Fv3>(module("f"))->master, nullptr);
    // A bx3 filter takes no master; the graph answers as for any module that ignores the code.
    EXPECT_EQ(eval("GRAPH.setCapability('b', 'master_filter', 'f')"), "true");
}

} // namespace
