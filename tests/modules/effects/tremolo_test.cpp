// The tremolo family (`tremolo`, `tinewood_tremolo`, `tremolo_with_wave_mix`): creation and its
// parameter list, the gain it applies, free and clock-synced LFO rates, on/off fades, the square
// wave, indicator reports, reset and sample-rate changes, its parameter text (versions and round
// trips), and its behaviour under a stopped clock and under events it cannot use.

#include "tremolo_rig.h"

#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/vocabulary.h"

#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace tremolo;
using namespace tremolo_test;

// Each auto-modulator id is its parameter's id plus kAutoModulatorIdOffset; speed 9 gives 2752 and
// depth 2 gives 2745, as the creation test's list expects.
constexpr int kSpeedModulator = kSpeed + kAutoModulatorIdOffset;
constexpr int kDepthModulator = kDepth + kAutoModulatorIdOffset;
constexpr int kWaveMixModulator = kWaveMix + kAutoModulatorIdOffset;

// Fed as event and text values to show that they never reach the audio.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// At 8 kHz the level and depth ramps are 160 steps long; 120 cycles per minute is 1/4000 cycle
// per sample.
constexpr float kRate = 8000.0f;
// The level ramps by 1/160 per sample, so after a reset the output is 1/160, then 81/160 eighty
// samples later, and exactly 1 at sample 160.
constexpr long kFade = 160;
// 120 per minute is 2 cycles per second, and 2 / 8000 = 1/4000 of a cycle per sample: a triangle
// period of 4000 samples.
constexpr float kFreeStep = 1.0f / 4000.0f;

// A creator, the kind it builds (also the version it reports and the version its text is loaded
// with), and its input count.
struct KindCase {
    Creator create;
    int kind;
    int inputs;
};

// Kind 1 has only the audio input; kind 2 adds the clock at input 1 with audio at input 3; kind 3
// adds input 4 for the right side. kTremoloShape indexes this table by kind - 1, so it must stay
// in kind order.
const KindCase kKinds[] = {{create_tremolo, 1, 1}, {create_tinewood_tremolo, 2, 3}, {create_tremolo_with_wave_mix, 3, 4}};

// The LFO step seen around sample k, within the precision of the measurement.
void expectStep(const TremoloRig& rig, long k, float expected)
{
    // The tolerance is relative: for kFreeStep it is about 7.5e-7 per sample.
    EXPECT_NEAR(rig.stepAround(k), expected, expected * 3e-3f) << "around sample " << k;
}

// --- Creation ---

class TremoloKinds : public ::testing::TestWithParam<KindCase> {};

// One entry of a parameter list (name, id, node flags), compared by the text of the name.
struct ListEntry {
    const char* name;
    int id;
    int flags;
    bool operator==(const ListEntry& other) const
    {
        // The name is compared as text because the list's pointers need not be the literals in the
        // expectation.
        return std::string(name) == other.name && id == other.id && flags == other.flags;
    }
};

// Lets gtest print an entry on failure as name/id/flags.
void PrintTo(const ListEntry& e, std::ostream* out)
{
    *out << e.name << "/" << e.id << "/" << e.flags;
}

TEST_P(TremoloKinds, CreationGivesPortsVersionNamesAndTheParameterListInOrder)
{
    const KindCase& c = GetParam();
    TremoloRig rig(c.create);
    module_record* r = rig.record();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->input_count, c.inputs);
    EXPECT_EQ(r->output_count, 2);
    EXPECT_STREQ(r->type_name, "tremolo");
    EXPECT_STREQ(r->instance_name, "trem");
    EXPECT_EQ(module_get_version(r), c.kind);
    EXPECT_EQ(module_get_loaded_version(r), c.kind);

    // The control a kind does not use carries different flags: wave_type has 4 in kind 3, and
    // wave_mix and its modulator have 21 in kinds 1 and 2.
    const int waveType = c.kind == 3 ? 4 : 0;
    const int waveMix = c.kind == 3 ? 0 : 21;
    const std::vector<ListEntry> expected = {
        {"on_off", 65535, 0},     {"sync_index", 10, 0},
        {"speed", 9, 0},          {"speed_auto_modulator", 2752, 0},
        {"depth", 2, 0},          {"depth_auto_modulator", 2745, 0},
        {"mono_stereo", 5, 0},    {"wave_type", 3, waveType},
        {"wave_mix", 4, waveMix}, {"wave_mix_auto_modulator", 2747, waveMix},
        {"frequency", 11, 28},
    };
    std::vector<ListEntry> list;
    // Walks the record's parameter list from first through next, in the order the module keeps it.
    for (parameter_node* node = r->parameters->first; node; node = node->next)
        list.push_back({node->parameter->getName(), node->parameter->getId(), node->flags});
    EXPECT_EQ(list, expected);
}

TEST_P(TremoloKinds, DepthZeroOrSwitchedOffPassesTheInputExactlyOnceTheLevelHasFadedIn)
{
    // Small blocks: the level's fade-in must still land exactly on its target.
    for (const char* body : {"depth 0 }", "on_off 0 }"}) {
        TremoloRig rig(GetParam().create, kRate, 16);
        rig.left = [](long k) { return 0.8f * std::sin(0.01f * static_cast<float>(k)); };
        rig.right = [](long k) { return 0.3f * std::cos(0.02f * static_cast<float>(k)); };
        // The block is loaded under the kind's own version, so no older-version rules apply.
        rig.load(GetParam().kind, body);
        rig.run(4000);
        // From kFade on, the 160-step level fade-in is complete, so the output must equal the
        // input bit for bit.
        for (long k = kFade; k < 4000; ++k) {
            ASSERT_EQ(rig.outLeft[static_cast<std::size_t>(k)], rig.left(k)) << body << " at " << k;
            // The right output is checked against the left input: kind 3's input 4 is not
            // connected here, and as the wave-mix test below shows, both sides then take the left
            // audio.
            ASSERT_EQ(rig.outRight[static_cast<std::size_t>(k)], rig.left(k)) << body << " at " << k;
        }
    }
}

TEST_P(TremoloKinds, OutputsStayFiniteForInitLinesWithoutAUsableSampleRate)
{
    // A sample rate of zero, a negative rate, nan, an empty line and a non-numeric line. Each must
    // still create a record whose outputs stay finite.
    for (const char* line : {"0 1024 t", "-8000 1024 t", "nan 1024 t", "", "abc"}) {
        TremoloRig rig(GetParam().create, kRate, 64, line);
        ASSERT_NE(rig.record(), nullptr) << line;
        rig.run(1000);
        for (float v : rig.outLeft)
            ASSERT_TRUE(std::isfinite(v)) << line;
        for (float v : rig.outRight)
            ASSERT_TRUE(std::isfinite(v)) << line;
    }
}

// Cases are named from the kind number and their index.
INSTANTIATE_TEST_SUITE_P(Kinds, TremoloKinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return case_names::fromText("kind " + case_names::number(info.param.kind), info.index); });

TEST(Tremolo, ConstructorRefusesUnknownKinds)
{
    // Only kinds 1 to 3 exist, so 0 and 4 give no module.
    EXPECT_EQ(newTremoloModule("8000 1024 t", 0), nullptr);
    EXPECT_EQ(newTremoloModule("8000 1024 t", 4), nullptr);
}

// --- The gain ---

struct ShapeCase {
    int kind;
    float depth;
    int stereo;
};

class TremoloShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(TremoloShape, GainFollowsTheTriangleScaledByDepthAndOppositeOnTheRightInStereo)
{
    const ShapeCase& c = GetParam();
    // Picks the creator by kind, which relies on kKinds listing kinds 1, 2, 3 in order.
    TremoloRig rig(kKinds[c.kind - 1].create);
    rig.load(c.kind, "depth " + std::to_string(c.depth) + " mono_stereo " + std::to_string(c.stereo) + " }");
    // Checks start at sample 8000, after the level fade and two whole LFO periods.
    rig.run(12000);
    // Level 1, or 2^(-depth/2) in wave-mix mode.
    const float level = c.kind == 3 ? fast_exp2(-0.5f * c.depth) : 1.0f;
    const float sign = c.stereo ? -1.0f : 1.0f;
    for (long k : {8000L, 9000L, 10000L, 11000L, 9500L, 10700L}) {
        // The phase assumes the LFO starts at 0 and advances 1/4000 per sample. For example, k =
        // 9500 gives b = 0.375, and the kind-2 triangle is 4·0.375 − 1 = 0.5, so depth 1 gives a
        // left gain of 1.5.
        const float b = static_cast<float>(k % 4000) / 4000.0f;
        const float j = c.depth * triangleAt(b, c.kind);
        const float left = rig.outLeft[static_cast<std::size_t>(k)];
        const float right = rig.outRight[static_cast<std::size_t>(k)];
        EXPECT_NEAR(left, level * (1.0f + j), 2e-3f) << "phase " << b;
        EXPECT_NEAR(right, level * (1.0f + sign * j), 2e-3f) << "phase " << b;
        // In stereo the right side mirrors the left around the level, so the two sum to 2·level.
        if (c.stereo)
            EXPECT_NEAR(right, 2.0f * level - left, 1e-6f);
        else
            EXPECT_EQ(right, left);
    }
}

INSTANTIATE_TEST_SUITE_P(DepthsAndSides, TremoloShape,
                         ::testing::Values(ShapeCase{1, 1.0f, 0}, ShapeCase{1, 1.0f, 1}, ShapeCase{2, 1.0f, 0},
                                           ShapeCase{2, 0.5f, 1}, ShapeCase{2, 0.25f, 0}, ShapeCase{3, 1.0f, 0},
                                           ShapeCase{3, 0.5f, 1}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return case_names::fromText("kind " + case_names::number(info.param.kind) + " depth " + case_names::number(info.param.depth) + (info.param.stereo ? " stereo" : " mono"), info.index); });

TEST(TremoloWaveMix, SteadyLevelIsTwoToMinusHalfTheDepthWhereTheWaveIsZero)
{
    TremoloRig rig(create_tremolo_with_wave_mix);
    rig.run(8001);
    // The defaults are depth 1 and wave_mix 0. At sample 8000 the phase is 0, where the kind-3
    // triangle is 0, so the gain is the bare level 2^(-0.5).
    EXPECT_NEAR(rig.outLeft[8000], fast_exp2(-0.5f), 2e-3f);
    EXPECT_NEAR(rig.outLeft[8000], 0.7071f, 2e-3f);
}

TEST(TremoloWaveMix, RightAudioComesFromInputFourOnlyWhenItIsConnected)
{
    for (bool connected : {false, true}) {
        TremoloRig rig(create_tremolo_with_wave_mix);
        // A separate module whose output 1 is wired to input 4; connect_output_to_input must
        // report 1.
        module_record* source = create_module_from_line("0 1 source");
        if (connected) {
            ASSERT_EQ(connect_output_to_input(source, 1, rig.record(), 4), 1);
        }
        // The rig writes 0.5 into input 4's buffer in both cases; only the connection decides
        // whether the module reads it.
        rig.right = [](long) { return 0.5f; };
        rig.load(3, "depth 0 }");
        rig.run(400);
        // With depth 0 and the level fade done by sample 300, the left output is the constant
        // input 1.
        EXPECT_EQ(rig.outLeft[300], 1.0f);
        EXPECT_EQ(rig.outRight[300], connected ? 0.5f : 1.0f);
        // The source was created outside the rig, so the test frees it itself.
        module_free_tree(source);
    }
}

// --- LFO rate ---

TEST(TremoloRate, SpeedInCyclesPerMinuteAndTheAutoModulatorInOctaves)
{
    TremoloRig rig(create_tinewood_tremolo);
    rig.run(2000);
    // The gain is 4b on the rise, so the median step of |Δgain| / 4 is the phase increment.
    expectStep(rig, 1000, kFreeStep);  // 120 per minute: a period of rate / 2

    // An octave on the modulator doubles the rate: 2/4000 per sample.
    rig.set(kSpeedModulator, 1.0f);  // one octave up halves the period
    rig.run(2000);
    expectStep(rig, 3000, 2.0f * kFreeStep);

    // The modulator is cleared first so that speed 480 alone gives 4×. Otherwise the two would
    // compound to 8×.
    rig.set(kSpeedModulator, 0.0f);
    rig.set(kSpeed, 480.0f);
    rig.run(2000);
    expectStep(rig, 5000, 4.0f * kFreeStep);
}

TEST(TremoloRate, SyncIndexFollowsTheTransportClockAtTheDivision)
{
    // 48 kHz at 120 beats per minute: the transport's clock toggles every 50 samples, a period of
    // 100. Division 20 (one beat) runs one LFO cycle per 60 periods: 1/6000 per sample.
    TremoloRig rig(create_tinewood_tremolo, 48000.0f);
    TransportClock clock(48000.0f, 120.0f);
    rig.clock = &clock;
    // The clock runs for these 2000 samples while the LFO is still free.
    rig.run(2000);
    rig.set(kSyncIndex, 20.0f);
    rig.run(60);
    // Right after sync is set, the step is still the free rate, 2 / 48000 = 1/24000.
    expectStep(rig, 2030, 1.0f / 24000.0f);  // the first edge only starts the count
    rig.run(2000);
    expectStep(rig, 3500, 1.0f / 6000.0f);

    // Tempo 60 makes the half period 100 samples, so a cycle is 60 × 200 = 12000 samples.
    clock.setTempo(60.0f);  // half the tempo: the LFO follows at the edges
    rig.run(2000);
    expectStep(rig, 5500, 1.0f / 12000.0f);

    rig.set(kSyncIndex, 0.0f);  // back to the free speed
    rig.run(500);
    // The free speed, 120 per minute at 48 kHz, gives 1/24000 again.
    expectStep(rig, 6300, 1.0f / 24000.0f);
}

TEST(TremoloRate, ClockStoppedByTempoZeroKeepsTheLastRateAndRecoversWhenItRuns)
{
    TremoloRig rig(create_tinewood_tremolo, 48000.0f);
    TransportClock clock(48000.0f, 120.0f);
    rig.clock = &clock;
    rig.set(kSyncIndex, 20.0f);
    rig.run(2000);
    expectStep(rig, 1900, 1.0f / 6000.0f);

    // An infinite half period freezes the clock's value, so no more edges arrive.
    clock.setTempo(0.0f);
    rig.run(200000);
    expectStep(rig, 150000, 1.0f / 6000.0f);
    // Over the whole run, including the 200000 samples with no edges, the gain stays within 0 to
    // 2.
    for (float g : rig.outLeft)
        ASSERT_TRUE(g >= 0.0f && g <= 2.0f);

    // A transport started again (its clock from the start of a period).
    TransportClock restarted(48000.0f, 120.0f);
    rig.clock = &restarted;
    rig.run(2000);
    expectStep(rig, 203500, 1.0f / 6000.0f);
}

TEST(TremoloRate, SyncOnATremoloWithoutClockKeepsTheRateInForce)
{
    TremoloRig rig(create_tremolo);
    rig.set(kSpeed, 240.0f);
    rig.run(1000);
    rig.set(kSyncIndex, 5.0f);
    // Kind 1 has no clock input. While sync_index is non-zero the new speed is held, and the
    // 240-per-minute rate stays: 2/4000 per sample.
    rig.set(kSpeed, 120.0f);  // waits while synced
    rig.run(1000);
    expectStep(rig, 1500, 2.0f * kFreeStep);
    rig.set(kSyncIndex, 0.0f);
    rig.run(1000);
    // Once sync is off, the held speed of 120 applies.
    expectStep(rig, 2500, kFreeStep);
}

TEST(TremoloRate, SampleRateChangeRestartsTheLfoAtTwoCyclesPerSecond)
{
    TremoloRig rig(create_tinewood_tremolo);
    rig.set(kSpeed, 240.0f);
    rig.run(1000);
    // The rig's buffers do not depend on the rate, so only the module is told.
    rig.record()->set_sample_rate(rig.record(), 16000);
    rig.run(1000);
    // 1/8000 per sample at 16 kHz is two cycles per second, although speed still reads 240.
    expectStep(rig, 1500, 1.0f / 8000.0f);
    EXPECT_EQ(rig.value("speed"), 240.0f);
}

// --- Square wave ---

TEST(TremoloSquare, SlidesFiftyThreeMillisecondsBetweenSidesWithoutAFinalSnap)
{
    TremoloRig rig(create_tinewood_tremolo);
    // 9 per minute at 8 kHz is a period of 8000 · 60 / 9 ≈ 53333 samples.
    rig.set(kSpeed, 9.0f);     // half a cycle lasts 26667 samples
    rig.set(kWaveType, 1.0f);  // wave_mix follows: all square
    EXPECT_EQ(rig.value("wave_mix"), 1.0f);
    rig.run(56000);
    const std::vector<float>& g = rig.outLeft;
    // Where the phase, summed in single precision as the clock sums it, crosses 0.5 and wraps.
    const float increment = (9.0f / 60.0f) / kRate;
    long half = -1;
    long wrap = -1;
    float b = 0.0f;
    // Finds the first sample whose phase reaches 0.5 (half) and the first one after it that wraps
    // below 0.5 (wrap).
    for (long k = 1; wrap < 0; ++k) {
        b += increment;
        if (b > 1.0f)
            b -= 1.0f;
        if (half < 0 && b >= 0.5f)
            half = k;
        if (half > 0 && b < 0.5f)
            wrap = k;
    }
    // The square starts at 0 on the high side; at phase 0.5 it slides to -1 over 424 samples.
    EXPECT_EQ(g[20000], 1.0f);
    long start = 20000;
    while (g[static_cast<std::size_t>(start)] == 1.0f)
        ++start;
    EXPECT_EQ(start, half);
    // The 424-sample slide (53 ms at 8 kHz) is linear, so it is halfway, at 0.5, after 211 samples
    // and at 0 after 423.
    EXPECT_NEAR(g[static_cast<std::size_t>(start + 211)], 0.5f, 1e-3f);
    EXPECT_NEAR(g[static_cast<std::size_t>(start + 423)], 0.0f, 1e-4f);
    // After the slide the gain stays exactly where it ended, with no later jump.
    EXPECT_EQ(g[static_cast<std::size_t>(start + 1000)], g[static_cast<std::size_t>(start + 423)]);
    // At the new cycle it slides from there to +1.
    long rise = start + 1000;
    // Walks the flat stretch to the first change, which must fall on the wrap.
    while (g[static_cast<std::size_t>(rise)] == g[static_cast<std::size_t>(start + 1000)])
        ++rise;
    EXPECT_EQ(rise, wrap);
    // The rise goes from 0 to 2 in the same 424 samples.
    EXPECT_NEAR(g[static_cast<std::size_t>(rise + 423)], 2.0f, 1e-4f);
}

TEST(TremoloSquare, NeverReachesEitherSideWhenHalfAPeriodIsShorterThanTheSlide)
{
    TremoloRig rig(create_tinewood_tremolo);
    // 1150 per minute gives a period of 8000 · 60 / 1150 ≈ 417 samples, so each half of about 209
    // samples is shorter than the 424-sample slide.
    rig.set(kSpeed, 1150.0f);  // half a period: 209 samples
    rig.set(kWaveType, 1.0f);
    rig.run(8000);
    // The first 4000 samples are skipped so the slides have settled into their back-and-forth.
    const auto [low, high] = std::minmax_element(rig.outLeft.begin() + 4000, rig.outLeft.end());
    EXPECT_GT(*low, 0.3f);
    EXPECT_LT(*high, 1.7f);
    EXPECT_GT(*high - *low, 0.5f);
}

// --- On / off ---

TEST(TremoloOnOff, SwitchingByEventFadesTheModulationOutThenBypassesAndFadesItBackIn)
{
    TremoloRig rig(create_tinewood_tremolo);
    rig.run(3600);
    rig.set(kOnOff, 0.0f);
    rig.run(2400);  // to sample 6000
    // Depth halfway down 400 samples later, at phase 0 (triangle -1).
    EXPECT_NEAR(rig.outLeft[4000], 0.5f, 0.02f);
    // From about 810 samples after switching off, the modulation is gone and the output is the
    // bare input.
    for (long k = 3600 + 810; k < 6000; ++k)
        ASSERT_EQ(rig.outLeft[static_cast<std::size_t>(k)], 1.0f) << k;

    rig.set(kOnOff, 1.0f);
    rig.run(2100);
    // Phase 0.6 (triangle 0.6) at 6400, depth about half; full depth from 6800 on.
    EXPECT_NEAR(rig.outLeft[6400], 1.0f + 0.5f * 0.6f, 0.02f);
    // At 8000 the phase is 0 again and full depth gives gain 0.
    EXPECT_NEAR(rig.outLeft[8000], 0.0f, 2e-3f);
}

// Switching the mode or the shape while a tone plays glides over the 20 ms ramp instead of jumping:
// the largest second difference of the outputs around the switch stays at the size the tone and
// the modulation give anyway. A loaded value applies at once.
TEST(TremoloSwitches, ModeAndShapeSwitchWithoutAJump)
{
    struct Case {
        const char* name;
        int id;
        float value;
    };
    for (const Case& c : {Case{"mono to stereo", kMonoStereo, 1.0f}, Case{"triangle to square", kWaveType, 1.0f}}) {
        TremoloRig rig(create_tinewood_tremolo, 44100.0f, 64);
        // 0.0627 rad per sample at 44.1 kHz is about 440 cycles per second.
        rig.left = [](long k) { return std::sin(0.0627f * static_cast<float>(k)); };  // 440 Hz
        rig.set(kSpeed, 600.0f);  // 10 cycles per second
        rig.run(22050);
        // The sample at which the switch takes effect.
        const long at = rig.now();
        rig.set(c.id, c.value);
        rig.run(4410);
        // The largest absolute second difference over [from, to), a measure of the sharpest bend.
        const auto largestBend = [&](const std::vector<float>& out, long from, long to) {
            float largest = 0.0f;
            for (long k = from; k < to; ++k) {
                const std::size_t i = static_cast<std::size_t>(k);
                largest = std::max(largest, std::fabs(out[i + 1] - 2.0f * out[i] + out[i - 1]));
            }
            return largest;
        };
        for (const std::vector<float>* out : {&rig.outLeft, &rig.outRight}) {
            // The reference is the tenth of a second before the switch.
            const float before = largestBend(*out, at - 4410, at - 1);
            const float across = largestBend(*out, at - 1, at + 4000);
            EXPECT_LT(across, 1.5f * before) << c.name;
        }
    }
    // Loaded, the stereo mode is there from the first sample.
    TremoloRig loaded(create_tinewood_tremolo, 44100.0f, 64);
    loaded.load(2, "mono_stereo 1 }");
    loaded.run(8820);
    // With level 1 the stereo sides sum to 2; this holds at sample 8000 only if the mode was in
    // force from the start.
    EXPECT_NEAR(loaded.outLeft[8000] + loaded.outRight[8000], 2.0f, 1e-4f);
}

// --- Indicator ---

TEST(TremoloIndicator, ReportsTheLfoPositionEvery2502SamplesWhenItChangesAlsoWhenOff)
{
    for (const char* body : {"}", "on_off 0 }"}) {
        TremoloRig rig(create_tinewood_tremolo);
        IndicatorListener listener;
        rig.load(2, body);
        // The listener is attached after loading, so only reports made while running reach it.
        rig.record()->listener = &listener;
        rig.run(8000);
        // Phase 0.625 at 2501, 0.251 at 5003, 0.876 at 7505.
        EXPECT_EQ(listener.reports, (std::vector<std::pair<int, int>>{{6, 20}, {6, 16}, {6, 4}})) << body;
        // The listener is detached before it goes out of scope.
        rig.record()->listener = nullptr;
    }
}

// --- Reset ---

TEST(TremoloReset, FadesTheLevelInAgainAndRestsTheDepthWithinItsRange)
{
    TremoloRig rig(create_tinewood_tremolo);
    // With depth 0 the output is the level alone, so the fade-in can be read directly.
    rig.load(2, "depth 0 }");
    rig.run(1000);
    rig.record()->reset(rig.record());
    rig.run(1000);
    EXPECT_FLOAT_EQ(rig.outLeft[1000], 1.0f / 160.0f);
    EXPECT_NEAR(rig.outLeft[1080], 81.0f / 160.0f, 1e-6f);
    EXPECT_EQ(rig.outLeft[1000 + kFade], 1.0f);

    // A depth set out of range by a plain-value event is used as 1 after a reset.
    rig.set(kDepth, 5.0f);
    rig.record()->reset(rig.record());
    rig.run(8000);
    for (long k = 2000; k < 10000; ++k) {
        const float g = rig.outLeft[static_cast<std::size_t>(k)];
        ASSERT_TRUE(g >= 0.0f && g <= 2.0f + 1e-6f) << k << ": " << g;
    }
}

// --- Parameter text ---

TEST(TremoloText, DefaultBlocksWriteTheKindsParametersInListOrder)
{
    // Each line starts with a space after the empty prefix. Frequency is never written.
    const std::string common = " on_off 1\n sync_index 0\n speed 120\n speed_auto_modulator 0\n depth 1\n"
                               " depth_auto_modulator 0\n mono_stereo 0\n";
    EXPECT_EQ(TremoloRig(create_tremolo).text(), common + " wave_type 0\n");
    EXPECT_EQ(TremoloRig(create_tinewood_tremolo).text(), common + " wave_type 0\n");
    EXPECT_EQ(TremoloRig(create_tremolo_with_wave_mix).text(), common + " wave_mix 0\n wave_mix_auto_modulator 0\n");
}

TEST(TremoloText, StateHeaderNamesTypeInstanceAndKind)
{
    TremoloRig rig(create_tremolo_with_wave_mix);
    rig.record()->listed = 1;
    std::ostringstream out;
    printModuleState(rig.record(), out, "");
    // Only the header line of the state is compared.
    EXPECT_EQ(out.str().substr(0, out.str().find('\n')), "tremolo trem version 3");
}

TEST_P(TremoloKinds, WrittenBlockReadsBackToTheSameParameters)
{
    const KindCase& c = GetParam();
    TremoloRig original(c.create);
    // Every parameter is moved off its default, with on_off set last.
    original.set(kSyncIndex, 7.0f);
    original.set(kSpeed, 333.0f);
    original.set(kDepth, 0.35f);
    original.set(kMonoStereo, 1.0f);
    original.set(kSpeedModulator, 0.5f);
    original.set(kDepthModulator, 0.125f);
    if (c.kind == 3) {
        original.set(kWaveMix, 0.4f);
        original.set(kWaveMixModulator, 0.25f);
    } else {
        original.set(kWaveType, 1.0f);
    }
    original.set(kOnOff, 0.0f);
    const std::string text = original.text();

    TremoloRig copy(c.create);
    // text() stops before the closing "}", which load needs, so it is appended here.
    copy.load(c.kind, text + "}");
    EXPECT_EQ(copy.text(), text);
    // Each parameter is compared by name as well as the text, so values that print alike but
    // differ are caught.
    for (parameter_node* node = original.record()->parameters->first; node; node = node->next)
        EXPECT_EQ(copy.value(node->parameter->getName()), node->parameter->getValue()) << node->parameter->getName();
}

TEST(TremoloVersions, AVersionOneFrequencyLineSetsSpeedAndSyncOffAVersionTwoOneIsIgnored)
{
    TremoloRig fromVersion1(create_tinewood_tremolo);
    fromVersion1.set(kSpeed, 240.0f);
    fromVersion1.set(kSyncIndex, 5.0f);
    // In version 1 a frequency of 2 per second becomes speed 2 × 60 = 120 and turns sync off.
    fromVersion1.load(1, "frequency 2 }");
    EXPECT_EQ(fromVersion1.value("speed"), 120.0f);
    EXPECT_EQ(fromVersion1.value("sync_index"), 0.0f);
    fromVersion1.run(2000);  // free running at the new speed
    expectStep(fromVersion1, 1500, kFreeStep);

    TremoloRig fromVersion2(create_tinewood_tremolo);
    fromVersion2.set(kSpeed, 240.0f);
    fromVersion2.set(kSyncIndex, 5.0f);
    // Under version 2 the same frequency line leaves speed and sync as they were.
    fromVersion2.load(2, "frequency 2 }");
    EXPECT_EQ(fromVersion2.value("speed"), 240.0f);
    EXPECT_EQ(fromVersion2.value("sync_index"), 5.0f);
}

TEST(TremoloVersions, AVersionOneTremoloTakesTheFrequencyOfOlderTextsOverTheirSpeed)
{
    TremoloRig rig(create_tremolo);
    // In version 1, frequency 3 outranks speed 300 and gives 180; the second load, with no
    // frequency, keeps the 300.
    rig.load(1, "speed 300 frequency 3 }");
    EXPECT_EQ(rig.value("speed"), 180.0f);
    rig.load(1, "speed 300 }");
    EXPECT_EQ(rig.value("speed"), 300.0f);
}

TEST(TremoloVersions, TheMultiEffectPresetLoadsIntoAWaveMixTremolo)
{
    TremoloRig rig(create_tremolo_with_wave_mix);
    rig.load(3, "on_off 1 speed 240.0 depth 0.5 mono_stereo 1 wave_mix 0.5 }");
    EXPECT_EQ(rig.value("speed"), 240.0f);
    EXPECT_EQ(rig.value("depth"), 0.5f);
    EXPECT_EQ(rig.value("mono_stereo"), 1.0f);
    EXPECT_EQ(rig.value("wave_mix"), 0.5f);
    rig.run(4000);
    // Loaded depth applies at once; the level settles at 2^(-0.25).
    const float level = fast_exp2(-0.25f);
    // Past the level fade, the stereo sides mirror around the level, so each pair sums to 2·level
    // at every sample.
    for (long k = 200; k < 4000; ++k) {
        const float sum = rig.outLeft[static_cast<std::size_t>(k)] + rig.outRight[static_cast<std::size_t>(k)];
        ASSERT_NEAR(sum, 2.0f * level, 1e-5f) << k;
    }
}

// --- Events the tremolo cannot use, and values that are not numbers ---

TEST(TremoloEvents, UnsupportedKindsChangeNothing)
{
    // Both rigs run identically, so any difference can only come from the events.
    TremoloRig touched(create_tinewood_tremolo);
    TremoloRig untouched(create_tinewood_tremolo);
    touched.run(1000);
    untouched.run(1000);
    const int ids[] = {kOnOff, kSyncIndex, kSpeed, kDepth, kMonoStereo, kWaveType,
                       kWaveMix, kFrequency, kSpeedModulator, kDepthModulator, kWaveMixModulator};
    // A writable buffer for the text event's payload.
    char digits[] = "7";
    for (int id : ids) {
        // A list of event kinds the other tests never send, including negative and out-of-range
        // ones.
        for (int kind : {0, 3, 5, 6, 8, -1, 99})
            touched.event(id, kind, 0.0f);
        parameter_event text{};
        text.kind = kParameterEventText;
        text.parameter_id = id;
        text.text = digits;
        touched.record()->apply_parameter_event(touched.record(), &text);
    }
    touched.run(5000);
    untouched.run(5000);
    EXPECT_EQ(touched.text(), untouched.text());
    // The outputs must match sample for sample, not just the parameter text.
    EXPECT_EQ(touched.outLeft, untouched.outLeft);
    EXPECT_EQ(touched.outRight, untouched.outRight);
}

TEST(TremoloEvents, ValuesThatAreNotFiniteNeverReachTheAudioAndTheLfoRecovers)
{
    for (Creator create : {create_tinewood_tremolo, create_tremolo_with_wave_mix}) {
        TremoloRig rig(create);
        rig.run(500);
        rig.set(kSpeed, kNaN);
        rig.set(kDepth, kNaN);
        rig.set(kWaveMix, kNaN);
        rig.event(kSpeed, kParameterEventMidiFloat, kNaN);
        rig.run(500);
        rig.set(kSpeed, kInfinity);
        rig.set(kDepthModulator, kInfinity);
        // A negative division and later one of 1000, given as MIDI values.
        rig.event(kSyncIndex, kParameterEventMidiValue, -5.0f);
        rig.event(kDepth, kParameterEventMidiFloat, 1e30f);
        rig.run(500);
        rig.set(kSpeed, -kInfinity);
        rig.event(kSpeed, kParameterEventMidiFloat, 1e30f);
        rig.event(kSyncIndex, kParameterEventMidiValue, 1000.0f);
        rig.run(500);
        // The same non-finite values given through a loaded text block.
        rig.load(rig.kind(), "speed nan depth nan speed_auto_modulator nan depth_auto_modulator nan "
                             "wave_mix_auto_modulator inf sync_index nan }");
        rig.run(500);
        for (std::size_t k = 0; k < rig.outLeft.size(); ++k) {
            // The gain may not leave 0 to 2 beyond a small margin, and NaN fails both comparisons.
            ASSERT_TRUE(rig.outLeft[k] >= -1e-3f && rig.outLeft[k] <= 2.01f) << k << ": " << rig.outLeft[k];
            ASSERT_TRUE(rig.outRight[k] >= -1e-3f && rig.outRight[k] <= 2.01f) << k << ": " << rig.outRight[k];
        }

        // Sane values again: the modulation is back at full swing.
        rig.load(rig.kind(), "speed 120 depth 1 speed_auto_modulator 0 depth_auto_modulator 0 "
                             "wave_mix 0 wave_mix_auto_modulator 0 sync_index 0 }");
        const long from = rig.now();
        rig.run(8000);
        // Half a second is skipped so the new depth and rate have settled.
        const auto [low, high] = std::minmax_element(rig.outLeft.begin() + from + 4000, rig.outLeft.end());
        // The full swing is 2 for kind 2 and 2 · 2^(-0.5) ≈ 1.414 for kind 3 at depth 1.
        EXPECT_GT(*high - *low, 0.9f * (create == create_tremolo_with_wave_mix ? 1.414f : 2.0f));
    }
}

} // namespace
