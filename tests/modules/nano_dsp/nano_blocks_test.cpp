// The nano-DSP controls and small blocks: how a control glides and reports changes, the switch's
// crossfade, the dry/wet mixer's gains, the value functions and the level meter; then the stereo
// limiter and the resonator's mode tables.

#include "modules/nano_dsp/nano_blocks.h"
#include "modules/nano_dsp/nano_limiter.h"
#include "modules/nano_dsp/nano_mode_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace nano;

namespace {

// Initialises a control named kTest at start, then overrides its mode, so each test sets only the
// glide or rounding rule it checks; the control is returned by value, so no two tests share one.
NanoControl control(std::int32_t mode, float start = 0.0f)
{
    NanoControl c;
    nanoInitControl(c, "kTest", start);
    c.mode = mode;
    return c;
}

} // namespace

// --- controls ---

TEST(NanoControl, TimedGlideReachesItsTargetInRampLengthUpdates)
{
    NanoControl c = control(6);
    c.time = 4.0f;
    nanoLink(c, 1.0f);
    // Linking in the timed mode sets rate to 1 / time, so time 4 gives 0.25 per update; from 0 the
    // value reads 0.25, 0.5, 0.75, lands on 1 at the fourth update, and the fifth holds there.
    EXPECT_FLOAT_EQ(c.rate, 0.25f);
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
    for (float e : expected)
        EXPECT_FLOAT_EQ(nanoUpdate(c).value, e);
}

TEST(NanoControl, ExponentialGlideStartsAtTheFloorAndMultiplies)
{
    NanoControl c = control(4);
    c.threshold = 0.001f;
    c.rate = 2.0f;
    nanoLink(c, 1.0f);
    // The first update jumps from 0 to the threshold rather than multiplying, since 0 times any
    // rate stays 0; after that each update doubles, 0.001 to 0.002 to 0.004.
    EXPECT_FLOAT_EQ(nanoUpdate(c).value, 0.001f);
    EXPECT_FLOAT_EQ(nanoUpdate(c).value, 0.002f);
    EXPECT_FLOAT_EQ(nanoUpdate(c).value, 0.004f);
    // Downward towards 0 it ends once below the floor.
    nanoLink(c, 0.0f);
    // Going down, each update divides by the rate: 0.004 to 0.002 to 0.001, and the next step,
    // 0.0005, falls under the 0.001 floor and so becomes exactly 0.
    EXPECT_FLOAT_EQ(nanoUpdate(c).value, 0.002f);
    EXPECT_FLOAT_EQ(nanoUpdate(c).value, 0.001f);
    EXPECT_FLOAT_EQ(nanoUpdate(c).value, 0.0f);
}

TEST(NanoControl, IntegerModeRoundsDownAtUpdateButASnapKeepsTheFraction)
{
    NanoControl updated = control(1);
    nanoLink(updated, 1.7f);
    // In integer mode the update floors 1.7 to 1 and writes the rounded value back into target as
    // well, so the fraction is lost from both.
    EXPECT_FLOAT_EQ(nanoUpdate(updated).value, 1.0f);
    EXPECT_FLOAT_EQ(updated.target, 1.0f);

    NanoControl snapped = control(1);
    nanoLink(snapped, 1.7f);
    // A snap copies target into current without rounding and sets dirty, leaving 1.7 in both.
    nanoSnap(snapped);
    EXPECT_FLOAT_EQ(snapped.current, 1.7f);
    EXPECT_FLOAT_EQ(snapped.target, 1.7f);
    EXPECT_TRUE(snapped.dirty);
}

TEST(NanoControl, ReportsAChangeOnceAfterInitAndSnapThenOnlyWhenItMoves)
{
    NanoControl c = control(0, 3.0f);
    // Initialisation leaves a change pending, so the first update reports one even though the
    // value never moved; the second finds nothing new.
    EXPECT_TRUE(nanoUpdate(c).changed);
    EXPECT_FALSE(nanoUpdate(c).changed);
    nanoLink(c, 4.0f);
    EXPECT_TRUE(nanoUpdate(c).changed);
    EXPECT_FALSE(nanoUpdate(c).changed);
    nanoSnap(c);
    // A snap marks the control changed again, even with value and target already equal at 4.
    EXPECT_TRUE(nanoUpdate(c).changed);
}

TEST(NanoControl, ReadsItsSourceAndClampsNanAndInfinities)
{
    NanoControl c = control(0);
    c.minimum = -2.0f;
    c.maximum = 5.0f;
    float source = 3.0f;
    // The control reads through source on every update, so writing source between updates is
    // enough to feed it a new value.
    c.source = &source;
    EXPECT_FLOAT_EQ(nanoUpdate(c).value, 3.0f);
    struct Case {
        float in, out;
    };
    // NaN and negative infinity both go to the minimum, positive infinity and 9 go to the maximum,
    // and -1 lies inside the range and passes unchanged.
    const Case cases[] = {{std::nanf(""), -2.0f},
                          {std::numeric_limits<float>::infinity(), 5.0f},
                          {-std::numeric_limits<float>::infinity(), -2.0f},
                          {9.0f, 5.0f},
                          {-1.0f, -1.0f}};
    for (const Case& k : cases) {
        source = k.in;
        EXPECT_FLOAT_EQ(nanoUpdate(c).value, k.out) << "source " << k.in;
    }
}

// --- value blocks ---

TEST(NanoValue, PowerOfTwoIsTheFastApproximation)
{
    struct Case {
        float x, y;
    };
    const Case cases[] = {{0.0f, 1.0f}, {1.0f, 2.0f}, {-1.0f, 0.5f}, {6.0f, 64.0f}};
    for (const Case& k : cases)
        EXPECT_EQ(nanoPow2(k.x), k.y) << k.x;
    // Integer exponents come out exact, but at 0.5 the result is about 1.41496 against the square
    // root of two's 1.41421, and the next check keeps the two from being taken for each other.
    EXPECT_NEAR(nanoPow2(0.5f), 1.41496f, 2e-5f);
    EXPECT_NE(nanoPow2(0.5f), std::sqrt(2.0f));
}

TEST(NanoValue, TakesTheTargetOfItsSourceAtOnce)
{
    NanoValue v;
    nanoInitControl(v.value, "kValue", 1.0f);
    float source = 8.0f;
    v.value.source = &source;
    // Run takes the target straight from source instead of stepping the control, so current stays
    // at its initial 1; the default function turns 8 into 3, and Pow2 then turns 6 into 64.
    v.run();
    EXPECT_FLOAT_EQ(v.out.value, 3.0f);
    EXPECT_FLOAT_EQ(v.value.current, 1.0f);  // never stepped
    v.function = NanoValue::Function::Pow2;
    source = 6.0f;
    v.run();
    EXPECT_FLOAT_EQ(v.out.value, 64.0f);
}

TEST(NanoInputSelector, UpdatesOnlyThePickedInput)
{
    NanoInputSelector s;
    // The selector ranges from 0 to 2 in integer mode, and its value picks in1, in2 or in3 for the
    // output.
    nanoSetup(s.selector, "kSelector", 0.0f, 2.0f, 1, 0.0f);
    nanoInitControl(s.in1, "kIn1");
    nanoInitControl(s.in2, "kIn2");
    nanoInitControl(s.in3, "kIn3");
    nanoLink(s.in1, 1.0f);
    nanoLink(s.in2, 3.0f);
    nanoLink(s.in3, 5.0f);
    const float expected[] = {1.0f, 3.0f, 5.0f};
    for (int type = 0; type < 3; ++type) {
        nanoLink(s.selector, static_cast<float>(type));
        s.run();
        EXPECT_FLOAT_EQ(s.out.value, expected[type]) << "type " << type;
    }
    EXPECT_FLOAT_EQ(s.in1.current, 1.0f);
    // The copy starts from the loop's end state, where in3 already holds 5; with selector 0 only
    // in1 is updated, so in3 never takes its new target 7.
    NanoInputSelector fresh = s;
    nanoLink(fresh.selector, 0.0f);
    nanoLink(fresh.in3, 7.0f);
    fresh.run();
    EXPECT_FLOAT_EQ(fresh.in3.current, 5.0f);  // unselected input keeps its state
}

TEST(NanoProducts, MultiplyTheirCurrentValues)
{
    NanoTwoInputOp two;
    nanoInitControl(two.in1, "kIn1", 1.0f);
    nanoInitControl(two.in2, "kIn2", 1.0f);
    nanoLink(two.in1, 261.62558f);
    nanoLink(two.in2, 0.003822f);
    // One run steps both inputs to their targets and multiplies the current values: 261.62558
    // times 0.003822 is about 0.999933, whose log2 is about -0.0001.
    two.run();
    EXPECT_NEAR(std::log2(two.out.value), -0.0001f, 2e-5f);
    NanoThreeInputOp three;
    nanoInitControl(three.in1, "kIn1", 1.0f);
    nanoInitControl(three.in2, "kIn2", 1.0f);
    nanoInitControl(three.in3, "kIn3", 0.5f);
    nanoLink(three.in1, 440.0f);
    three.run();
    // in2 and in3 keep their initial 1 and 0.5, so 440 × 1 × 0.5 gives 220.
    EXPECT_FLOAT_EQ(three.out.value, 220.0f);
}

// --- signal blocks ---

TEST(NanoSelector, CrossfadesOverOneCallThenClearsTheOldChannel)
{
    NanoSelector s;
    nanoSetup(s.selector, "kSelector", 0.0f, 1.0f, 1, 0.0f);
    const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    s.input = ones;
    s.run(4);  // reset run: steady on channel 0
    EXPECT_FLOAT_EQ(s.channel[0][3], 1.0f);
    EXPECT_FLOAT_EQ(s.channel[1][3], 0.0f);
    nanoLink(s.selector, 1.0f);
    // Over the call after the switch, the new channel's gain rises by i / n from 0, here 0, 0.25,
    // 0.5, 0.75, while the old channel takes the rest; the following call is steady, with the new
    // channel at 1 and the old at 0.
    s.run(4);
    const float in[] = {0.0f, 0.25f, 0.5f, 0.75f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(s.channel[1][i], in[i]) << i;
        EXPECT_FLOAT_EQ(s.channel[0][i], 1.0f - in[i]) << i;
    }
    s.run(4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(s.channel[1][i], 1.0f);
        EXPECT_FLOAT_EQ(s.channel[0][i], 0.0f);
    }
}

TEST(NanoConstantSource, MixesDryAndWetByItsValue)
{
    struct Case {
        float m, dry, wet;
    };
    // Each case gives the dry and wet gains for a mix value m; the output is dry plus 10 times
    // wet, so m 0.5 gives 0.25 + 10 = 10.25.
    const Case cases[] = {{0.0f, 1.0f, 1.0f}, {-1.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f}, {0.5f, 0.25f, 1.0f}};
    const float dry[3] = {1.0f, 1.0f, 1.0f};
    const float wet[3] = {10.0f, 10.0f, 10.0f};
    for (const Case& k : cases) {
        NanoConstantSource mix;
        nanoSetup(mix.value, "kValue", -1.0f, 1.0f, 0, k.m);
        mix.input1 = dry;
        mix.input2 = wet;
        mix.run(3);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(mix.output[i], k.dry + 10.0f * k.wet) << "m " << k.m;
    }
}

TEST(NanoConstantSource, SpreadsAGainChangeOverTheCall)
{
    NanoConstantSource mix;
    nanoSetup(mix.value, "kValue", -1.0f, 1.0f, 0, 0.0f);
    const float dry[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    mix.input1 = dry;
    mix.input2 = nanoDefaultBuffer();
    nanoLink(mix.value, 1.0f);
    mix.run(4);
    // The expected values carry only the dry part, so the default buffer adds nothing on the wet
    // side; the dry gain falls from 1 to 0 in equal steps that end on the new gain at the last
    // sample, whereas the switch's ramp starts at its old value.
    const float expected[] = {0.75f, 0.5f, 0.25f, 0.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(mix.output[i], expected[i], 1e-6f) << i;
}

TEST(NanoRmsMeter, ApproachesTheLevelOfASteadySignal)
{
    NanoRmsMeter meter;
    nanoSetup(meter.integrationTime, "kIntegrationTime", 1e-6f, std::numeric_limits<float>::max(), 0, 0.1f);
    meter.sampleRate = 44100.0f;
    std::vector<float> ones(256, 1.0f);
    meter.input = ones.data();
    // 200 calls of 256 samples make 51200 samples, about 1.16 s, or nearly twelve times the 0.1 s
    // integration time, which is enough for the readings to come within 1e-3 of 1.
    for (int call = 0; call < 200; ++call)
        meter.run(256);
    EXPECT_NEAR(meter.last.value, 1.0f, 1e-3f);
    EXPECT_NEAR(meter.average.value, 1.0f, 1e-3f);
    EXPECT_NEAR(meter.maximum.value, 1.0f, 1e-3f);
    // Reset clears both the accumulated mean square and the last reading.
    meter.reset();
    EXPECT_EQ(meter.meanSquare, 0.0f);
    EXPECT_EQ(meter.last.value, 0.0f);
}

TEST(NanoSignalAdder, SumsItsInputs)
{
    const float a[2] = {1.0f, -2.0f};
    const float b[2] = {0.5f, 4.0f};
    NanoSignalAdder adder;
    adder.input1 = a;
    adder.input2 = b;
    adder.run(2);
    EXPECT_FLOAT_EQ(adder.output[0], 1.5f);
    EXPECT_FLOAT_EQ(adder.output[1], 2.0f);
}

// --- limiter ---

namespace {

struct LimiterRig {
    NanoLimiter limiter;
    std::vector<float> left = std::vector<float>(256, 0.0f);
    std::vector<float> right = std::vector<float>(256, 0.0f);

    // Each rig runs init for 44100 Hz and then reset before linking threshold, attack and release;
    // it feeds the limiter from two 256-sample buffers of silence that tests overwrite before
    // processing, and results are read from the limiter's own output1 and output2.
    LimiterRig()
    {
        limiter.init(44100.0f);
        limiter.reset();
        nanoLink(limiter.threshold, 0.891251f);
        nanoLink(limiter.attack, 0.0001f);
        nanoLink(limiter.release, 0.4f);
        limiter.input1 = left.data();
        limiter.input2 = right.data();
    }
};

} // namespace

TEST(NanoLimiter, SilenceGivesSilenceAndNoIndicators)
{
    LimiterRig rig;
    rig.limiter.process(64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(rig.limiter.output1[i], 0.0f);
    EXPECT_EQ(rig.limiter.limiterActive.value, 0.0f);
    EXPECT_EQ(rig.limiter.clip.value, 0.0f);
}

TEST(NanoLimiter, ASinglePeakComesOutOneSampleLaterClipped)
{
    LimiterRig rig;
    rig.left[0] = 2.0f;
    rig.limiter.process(4);
    EXPECT_EQ(rig.limiter.output1[0], 0.0f);
    // The output lags the input by one sample, so the 2.0 peak at index 0 appears at index 1, cut
    // to 1.0, and raises clip.
    EXPECT_EQ(rig.limiter.output1[1], 1.0f);
    EXPECT_EQ(rig.limiter.clip.value, 1.0f);
}

TEST(NanoLimiter, ASteadyLevelSettlesAtTheThreshold)
{
    LimiterRig rig;
    std::fill(rig.left.begin(), rig.left.end(), 1.5f);
    for (int call = 0; call < 4; ++call)
        rig.limiter.process(256);
    EXPECT_NEAR(rig.limiter.output1[255], 0.891251f, 2e-3f);
    EXPECT_EQ(rig.limiter.limiterActive.value, 1.0f);
    EXPECT_EQ(rig.limiter.clip.value, 0.0f);
}

TEST(NanoLimiter, DetectsOnTheLouderInputAndTheSecondOnATie)
{
    LimiterRig rig;
    std::fill(rig.left.begin(), rig.left.end(), 1.5f);
    std::fill(rig.right.begin(), rig.right.end(), -1.5f);
    // With both inputs at equal magnitude and opposite sign, each output settles at the threshold
    // with its own input's sign.
    for (int call = 0; call < 4; ++call)
        rig.limiter.process(256);
    EXPECT_NEAR(rig.limiter.output1[255], 0.891251f, 2e-3f);
    EXPECT_NEAR(rig.limiter.output2[255], -0.891251f, 2e-3f);
}

TEST(NanoLimiter, AnEmptyBlockClearsTheIndicators)
{
    LimiterRig rig;
    rig.left[0] = 2.0f;
    rig.limiter.process(4);
    // A zero-sample call still resets clip and limiterActive to 0, even though no new audio
    // passes.
    rig.limiter.process(0);
    EXPECT_EQ(rig.limiter.clip.value, 0.0f);
    EXPECT_EQ(rig.limiter.limiterActive.value, 0.0f);
}

// --- mode tables ---

TEST(NanoModeTables, RatiosStartAtOneAndRise)
{
    // nanoEnsureModeTables has to build the tables before any nanoModeTable read; types 1 to 5
    // have ratio tables, and type 0 has none.
    nanoEnsureModeTables();
    for (std::int32_t type = 1; type <= 5; ++type) {
        const NanoModeTable t = nanoModeTable(type);
        ASSERT_NE(t.ratios, nullptr);
        EXPECT_FLOAT_EQ(t.ratios[0], 1.0f) << "type " << type;
        for (std::int32_t k = 1; k < kNanoModes; ++k)
            EXPECT_GE(t.ratios[k], t.ratios[k - 1]) << "type " << type << " mode " << k;
    }
    EXPECT_EQ(nanoModeTable(0).ratios, nullptr);
}

TEST(NanoModeTables, FirstRatiosOfEachObject)
{
    nanoEnsureModeTables();
    // Row type - 1 lists the first ratios of that type; the rows differ in length, and each entry
    // has to match within 2e-3.
    const std::vector<std::vector<float>> expected = {
        {1.0f, 2.7564f, 5.4044f, 8.9331f, 13.3445f},
        {1.0f, 3.9604f, 10.6693f, 19.1707f, 27.0048f, 37.2757f},
        {1.0f, 1.5933f, 2.1355f, 2.2954f},
        {1.0f, 1.4544f, 1.6985f, 1.9935f, 2.0f},
        {1.0f, 2.1152f, 2.8848f, 3.974f, 4.0f},
    };
    for (std::size_t type = 1; type <= 5; ++type) {
        const NanoModeTable t = nanoModeTable(static_cast<std::int32_t>(type));
        for (std::size_t k = 0; k < expected[type - 1].size(); ++k)
            EXPECT_NEAR(t.ratios[k], expected[type - 1][k], 2e-3f) << "type " << type << " mode " << k;
    }
}

TEST(NanoModeTables, ShapesVanishAtTheEdges)
{
    nanoEnsureModeTables();
    for (std::int32_t type : {1, 2}) {
        const NanoModeTable t = nanoModeTable(type);
        // Line shapes for types 1 and 2 store width samples per mode, and the first sample of each
        // mode is exactly 0.
        for (std::int32_t m = 0; m < kNanoModes; ++m)
            EXPECT_EQ(t.shapes[m * t.width], 0.0f);
    }
    for (std::int32_t type : {4, 5}) {
        const NanoModeTable t = nanoModeTable(type);
        ASSERT_TRUE(t.surface);
        const std::int32_t w = t.width;
        for (std::int32_t m = 0; m < kNanoModes; ++m) {
            // Surface shapes for types 4 and 5 store a w by w grid per mode; the first row and
            // column must be exactly 0, while the last row and column need only be within 1e-5.
            const float* shape = t.shapes + m * w * w;
            for (std::int32_t i = 0; i < w; ++i) {
                EXPECT_EQ(shape[i], 0.0f);                     // a = 0
                EXPECT_EQ(shape[i * w], 0.0f);                 // b = 0
                EXPECT_NEAR(shape[(w - 1) * w + i], 0.0f, 1e-5f);
                EXPECT_NEAR(shape[i * w + w - 1], 0.0f, 1e-5f);
            }
        }
    }
    // The circular membrane's lowest mode is J0 across a diameter: 0 at both edges, 1 in the middle.
    const NanoModeTable circle = nanoModeTable(3);
    // As read here, samples 0 and 91 are the two ends of the diameter and sample 45 is its middle.
    EXPECT_NEAR(circle.shapes[0], 0.0f, 1e-4f);
    EXPECT_NEAR(circle.shapes[91], 0.0f, 1e-4f);
    EXPECT_NEAR(circle.shapes[45], 1.0f, 2e-3f);
}
