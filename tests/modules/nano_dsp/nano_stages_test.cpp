// The nano-DSP block library: the control rules of its blocks, the gate and the expander, the
// effect stages (volume crossfade, CPU time saver, biquad, envelope matcher) and the modal
// resonator, each against the numbers that define it.

#include "modules/nano_dsp/nano_resonator.h"
#include "modules/nano_dsp/nano_stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace nano;

namespace {

constexpr float kRate = 44100.0f;

// A control named "kTest", set up with the given range, mode and start.
NanoControl control(float minimum, float maximum, std::int32_t mode, float start)
{
    NanoControl c;
    nanoSetup(c, "kTest", minimum, maximum, mode, start);
    return c;
}

// Defaults to the full block capacity, so any block length used here fits.
std::vector<float> constant(float value, std::uint32_t n = kBlockCapacity)
{
    return std::vector<float>(n, value);
}

} // namespace

// --- Control rules ---

TEST(NanoBlockControls, RefreshClampsASourceAndANanNeverReachesTheTarget)
{
    NanoControl c = control(-1.0f, 1.0f, 0, 0.5f);
    float source = -5.0f;
    // nanoRefresh reads the source: −5 clamps to −1, and in mode 0 current takes the new target at
    // once.
    c.source = &source;
    nanoRefresh(c);
    EXPECT_EQ(c.target, -1.0f);
    EXPECT_EQ(c.current, -1.0f);
    // NaN is refused: the target stays at −1 and the control is not marked dirty.
    source = std::numeric_limits<float>::quiet_NaN();
    nanoRefresh(c);
    EXPECT_EQ(c.target, -1.0f);
    EXPECT_FALSE(c.dirty);
}

TEST(NanoBlockControls, GlideModesMoveAsDefined)
{
    // Mode 1 floors: 2.7 gives 2, and −0.5 gives −1, not 0.
    NanoControl integer = control(-10.0f, 10.0f, 1, 0.0f);
    integer.target = 2.7f;
    nanoRefresh(integer);
    EXPECT_EQ(integer.current, 2.0f);
    EXPECT_EQ(integer.target, 2.0f);
    integer.target = -0.5f;
    nanoRefresh(integer);
    EXPECT_EQ(integer.current, -1.0f);

    // Mode 4 divides current by rate on each refresh toward a lower target. It snaps to the target
    // once it falls below the threshold.
    NanoControl falling = control(0.0f, 10.0f, 4, 1.0f);
    falling.rate = 2.0f;
    falling.threshold = 0.001f;
    falling.target = 0.0f;
    int calls = 0;
    while (falling.current > 0.0f && calls < 100) {
        const float before = falling.current;
        nanoRefresh(falling);
        ++calls;
        if (falling.current > 0.0f) {
            EXPECT_EQ(falling.current, before / 2.0f);
        }
    }
    EXPECT_EQ(calls, 10);  // 1 / 2^10 is the first half below 0.001

    // From 0 a geometric rise cannot start, so the first refresh jumps to the threshold, 0.001.
    NanoControl rising = control(0.0f, 10.0f, 4, 0.0f);
    rising.rate = 2.0f;
    rising.threshold = 0.001f;
    rising.target = 1.0f;
    nanoRefresh(rising);
    EXPECT_EQ(rising.current, 0.001f);

    // Mode 6 covers the distance in exactly time refreshes: still below 37 after 63, exactly 37
    // after 64.
    NanoControl timed = control(0.0f, 100.0f, 6, 0.0f);
    timed.time = 64.0f;
    float goal = 37.0f;
    timed.source = &goal;
    for (int i = 0; i < 63; ++i)
        nanoRefresh(timed);
    EXPECT_LT(timed.current, 37.0f);
    nanoRefresh(timed);
    EXPECT_EQ(timed.current, 37.0f);

    // Mode 5 moves by a fixed step of rate per refresh: 0 to 0.25 here.
    NanoControl fixed = control(0.0f, 100.0f, 5, 0.0f);
    fixed.rate = 0.25f;
    fixed.target = 1.0f;
    nanoRefresh(fixed);
    EXPECT_EQ(fixed.current, 0.25f);
}

TEST(NanoBlockControls, PortNamesAndTheFastPower)
{
    // Port indices count from 0 and names from 1. Input and output names stop after 100.
    EXPECT_STREQ(nanoInputPortName(0), "kIn1");
    EXPECT_STREQ(nanoInputPortName(99), "kIn100");
    EXPECT_STREQ(nanoInputPortName(100), "kUnknownIn");
    EXPECT_STREQ(nanoOutputPortName(99), "kOut100");
    EXPECT_STREQ(nanoOutputPortName(100), "kUnknownOut");
    // Modulation names alternate input and depth, so index 63 is the 32nd depth and there are 64
    // names in all.
    EXPECT_STREQ(nanoModulationPortName(0), "kModInput1");
    EXPECT_STREQ(nanoModulationPortName(63), "kModDepth32");
    EXPECT_EQ(nanoModulationPortName(64), nullptr);
    // These values pin the approximation: 6 for 2^2.5, whose true value is about 5.66. Powers of
    // −1 are exact, and infinity stays infinite.
    EXPECT_EQ(nanoFastPow(2.0f, 2.5f), 6.0f);
    EXPECT_EQ(nanoFastPow(2.0f, -1.0f), 0.5f);
    EXPECT_TRUE(std::isinf(nanoFastPow(std::numeric_limits<float>::infinity(), 2.0f)));
}

// --- Gate and expander ---

struct GateRig {
    std::unique_ptr<NanoTimeSaver> gate = std::make_unique<NanoTimeSaver>();
    std::vector<float> in = constant(0.5f);
    GateRig()
    {
        // The gate is initialized first, then its input is pointed at the constant 0.5 buffer.
        gate->init(kRate);
        gate->input = in.data();
    }
};

TEST(NanoTimeSaver, StartsOpenAndAPeakAtTheWakeLevelOpensIt)
{
    GateRig rig;
    rig.gate->process(256);
    for (std::uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(rig.gate->output[i], rig.in[i]);

    nanoLink(rig.gate->gateLevel, 1.0f);      // the level no longer opens it
    nanoLink(rig.gate->peakWakeLevel, 0.5f);  // the peak does, exactly
    // Opening ramps the gain linearly from 0.3 to 1 across the call. Over 4 samples, sample 0 gets
    // 0.3 + 0.7/4 and sample 3 reaches 1.
    rig.gate->gain = 0.3f;
    rig.gate->process(4);
    EXPECT_FLOAT_EQ(rig.gate->output[0], 0.5f * (0.3f + 0.7f / 4.0f));
    EXPECT_FLOAT_EQ(rig.gate->output[3], 0.5f);
    EXPECT_EQ(rig.gate->gain, 1.0f);
}

TEST(NanoTimeSaver, HoldsAboutOnePointFourSecondsThenWritesZerosOnlyWhereNeeded)
{
    GateRig rig;
    nanoLink(rig.gate->gateLevel, 1.0f);
    nanoLink(rig.gate->peakWakeLevel, 1.0f);
    int calls = 0;
    // The loop runs until the gate mutes, capped at 1000 calls.
    do {
        rig.gate->process(256);
        ++calls;
        if (rig.gate->output[0] != 0.0f) {
            ASSERT_EQ(rig.gate->output[255], 0.5f) << "a holding gate passes its input unscaled";
        }
    } while (rig.gate->output[0] != 0.0f && calls < 1000);
    // 1.4 s is about 241 calls of 256 samples.
    EXPECT_NEAR(calls * 256.0f / kRate, 1.4f, 0.02f);

    // Muted: 128 samples zeroed, 64 write nothing, 256 zero only 128 .. 255.
    GateRig muted;
    nanoLink(muted.gate->gateLevel, 1.0f);
    nanoLink(muted.gate->peakWakeLevel, 1.0f);
    // Gain 0 starts the gate muted.
    muted.gate->gain = 0.0f;
    muted.gate->process(128);
    EXPECT_EQ(muted.gate->zeroedPrefix, 128u);
    // 9 marks any sample that is not written.
    for (float& x : muted.gate->output)
        x = 9.0f;
    // All 64 samples lie inside the zeroed prefix of 128, so nothing is written.
    muted.gate->process(64);
    EXPECT_EQ(muted.gate->output[0], 9.0f);
    muted.gate->process(256);
    EXPECT_EQ(muted.gate->output[127], 9.0f);
    EXPECT_EQ(muted.gate->output[128], 0.0f);
    EXPECT_EQ(muted.gate->output[255], 0.0f);
}

TEST(NanoExpander, GainFollowsTheSquareOfTheLevelBelowTheKnee)
{
    auto expander = std::make_unique<NanoExpander>();
    expander->init(kRate);
    std::vector<float> in = constant(1.0f);
    expander->input = in.data();
    nanoLink(expander->kneeLevel, 0.2f);
    nanoLink(expander->rmsInput, 0.1f);
    // Gain is (0.1/0.2)² = 0.25. It ramps from 1 over the 4 samples, so sample 1 is 1 − 0.75/4.
    expander->process(4);
    EXPECT_FLOAT_EQ(expander->output[0], 1.0f);
    EXPECT_FLOAT_EQ(expander->output[1], 1.0f - 0.75f / 4.0f);
    EXPECT_FLOAT_EQ(expander->gain, 0.25f);

    // (5e-8/0.2)² is about 6e-14, yet the gain is expected to be exactly 0.
    nanoLink(expander->rmsInput, 0.00000005f);
    expander->process(4);
    EXPECT_EQ(expander->gain, 0.0f);
    for (float& x : expander->output)
        x = 9.0f;
    // At gain 0 the expander writes zeros over the 9s.
    expander->process(4);
    EXPECT_EQ(expander->output[0], 0.0f);
    EXPECT_EQ(expander->output[3], 0.0f);

    // Above the knee the target gain is 1. It ramps from 0 over 4 samples (0, 0.25, 0.5, 0.75),
    // and the next call holds 1.
    nanoLink(expander->rmsInput, 0.5f);
    expander->process(4);
    EXPECT_FLOAT_EQ(expander->output[0], 0.0f);
    EXPECT_FLOAT_EQ(expander->output[2], 0.5f);
    expander->process(4);
    EXPECT_EQ(expander->output[1], 1.0f);
}

// --- Stages ---

TEST(NanoStages, AVolumeCourseCrossfadesOverSixtyFourCallsAndZeroPassesTheInputExactly)
{
    auto stage = std::make_unique<NanoLowPassStage>();
    stage->init(kRate);
    std::vector<float> in(64);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(0.3f * static_cast<float>(i));
    stage->input = in.data();
    // The volume steps 0.5/64 per call from 1, so it reaches 0.5 on the 64th call.
    nanoLink(stage->volume, 0.5f);
    int calls = 0;
    while (stage->volume.current > 0.5f && calls < 200) {
        stage->process(64);
        ++calls;
    }
    EXPECT_EQ(calls, 64);

    // After 70 calls, more than 64, the volume is 0. The output is then the input exactly, and the
    // inner filter's x1 is cleared.
    nanoLink(stage->volume, 0.0f);
    for (int i = 0; i < 70; ++i)
        stage->process(64);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(stage->output[i], in[i]) << i;
    EXPECT_EQ(stage->inner.x1, 0.0f);
}

TEST(NanoStages, WithinACallTheInnerBlockReadsUSquaredInputAndTheMixWeighsUSquaredAndOneMinusUSquared)
{
    auto stage = std::make_unique<NanoLowPassStage>();
    stage->init(kRate);
    std::vector<float> in(32);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(0.7f * static_cast<float>(i));
    stage->input = in.data();
    // Five warm-up calls, so the inner filter carries state into the checked call.
    for (int i = 0; i < 5; ++i)
        stage->process(32);
    nanoLink(stage->volume, 0.5f);
    // A copy of the inner filter, advanced by hand from the same state.
    NanoBiquadFilter reference = stage->inner;  // the same state, run by hand
    const float vs = stage->volume.current;
    stage->process(32);
    const float ve = stage->volume.current;
    EXPECT_FLOAT_EQ(ve, 1.0f - 0.5f / 64.0f);
    std::vector<float> scaled(32), wet(32);
    for (std::size_t i = 0; i < in.size(); ++i) {
        // u runs from vs toward ve as i/32, so it only reaches ve one step past the last sample.
        const float u = vs + static_cast<float>(i) * (ve - vs) / 32.0f;
        scaled[i] = u * u * in[i];
    }
    reference.process(scaled.data(), wet.data(), 32);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float u = vs + static_cast<float>(i) * (ve - vs) / 32.0f;
        // The wet part is weighted by u², the dry part by (1 − u)².
        EXPECT_FLOAT_EQ(stage->output[i], u * u * wet[i] + (1.0f - u) * (1.0f - u) * in[i]) << i;
    }
}

TEST(NanoStages, ABiquadBlownUpByACoefficientChangeIsClearedAndFadedOut)
{
    NanoBiquadFilter f;
    f.init(kRate);
    std::vector<float> in = constant(0.1f, 16);
    std::vector<float> out(16);
    // A huge state plus a cutoff change: the state is cleared and the output fades within the
    // call. out[0] is non-zero and out[15] is 0.
    f.y1 = 1.0e7f;
    f.y2 = 1.0e7f;
    f.controls[NanoBiquadFilter::kCutoff].target = 2000.0f;
    f.process(in.data(), out.data(), 16);
    EXPECT_EQ(f.y1, 0.0f);
    EXPECT_EQ(f.x1, 0.0f);
    EXPECT_EQ(out[15], 0.0f);
    EXPECT_NE(out[0], 0.0f);

    // Without a coefficient change the same state is left alone.
    NanoBiquadFilter g;
    g.init(kRate);
    g.y1 = 1.0e7f;
    g.process(in.data(), out.data(), 16);
    // Without a coefficient change the same state is left alone.
    EXPECT_NE(g.y1, 0.0f);
}

TEST(NanoStages, TheTimeSaverSleepsAfterHalfASecondOfQuietAndOneLoudSampleWakesIt)
{
    auto stage = std::make_unique<NanoHighPassStage>();
    stage->init(kRate);
    std::vector<float> in = constant(0.0f);
    stage->input = in.data();
    nanoLink(stage->outputThreshold, 0.001f);
    nanoLink(stage->outputTime, 0.5f);
    nanoLink(stage->inputThreshold, 0.001f);
    int calls = 0;
    while (stage->running && calls < 1000) {
        stage->process(256);
        ++calls;
    }
    // 0.5 s is 86.13 calls of 256 samples: quiet for more than that after call 87.
    EXPECT_EQ(calls, 88);
    // One sample exactly at the 0.001 threshold is enough to wake the stage.
    in[100] = 0.001f;
    stage->process(256);
    EXPECT_TRUE(stage->running);
}

TEST(NanoStages, BiquadCoefficientsFollowTheClampedCutoffAndQ)
{
    NanoBiquadFilter low;
    low.init(kRate);
    // 0.49·rate with Q 500 gives the same coefficients as 0.475·rate with Q 100. Cutoff and Q are
    // clamped to those values.
    low.controls[NanoBiquadFilter::kCutoff].current = 0.49f * kRate;
    low.controls[NanoBiquadFilter::kQ].current = 500.0f;
    low.computeCoefficients();
    NanoBiquadFilter edge;
    edge.init(kRate);
    edge.controls[NanoBiquadFilter::kCutoff].current = 0.475f * kRate;
    edge.controls[NanoBiquadFilter::kQ].current = 100.0f;
    edge.computeCoefficients();
    EXPECT_FLOAT_EQ(low.b0, edge.b0);
    EXPECT_FLOAT_EQ(low.a1, edge.a1);
    EXPECT_FLOAT_EQ(low.a2, edge.a2);

    // The initial low-pass at 1 kHz, Q 1/√2.
    NanoBiquadFilter f;
    f.init(kRate);
    const double w = 2.0 * M_PI * 1000.0 / 44100.0;
    // Coefficients are normalized by 1 + alpha. b1 is (1 − cos w)/(1 + alpha), and b0 is half of
    // that.
    const double alpha = std::sin(w) / (2.0 * 0.7071068);
    const double g = 1.0 / (1.0 + alpha);
    EXPECT_NEAR(f.b1, (1.0 - std::cos(w)) * g, 1e-6);
    EXPECT_NEAR(f.b0, (1.0 - std::cos(w)) * g / 2.0, 1e-6);
    EXPECT_NEAR(f.a1, -2.0 * std::cos(w) * g, 1e-6);
    EXPECT_NEAR(f.a2, (1.0 - alpha) * g, 1e-6);
    NanoBiquadFilter h;
    // Set before init, so init computes the high-pass coefficients, where b1 = −(1 + cos w)/(1 +
    // alpha).
    h.highPass = true;
    h.init(kRate);
    EXPECT_NEAR(h.b1, -(1.0 + std::cos(w)) * g, 1e-6);
}

TEST(NanoStages, TheEnvelopeMatcherSettlesAtItsMaximumGain)
{
    auto stage = std::make_unique<NanoEnvelopeMatcherStage>();
    stage->init(kRate);
    std::vector<float> in(256);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = (i % 2 == 0 ? 0.01f : -0.01f);  // RMS 0.01
    stage->input = in.data();
    // The reference 0.1 over the input RMS 0.01 asks for a gain of 10. The default maximum caps it
    // at 2.
    nanoLink(stage->control(NanoEnvelopeMatcher::kReferenceEnvelope), 0.1f);
    for (int i = 0; i < 400; ++i)
        stage->process(256);
    EXPECT_NEAR(stage->inner.gain, 2.0f, 1e-3f);
    // Raising the cap to 50 lets the gain settle at the full ratio of 10.
    nanoLink(stage->control(NanoEnvelopeMatcher::kMaxGain), 50.0f);
    for (int i = 0; i < 400; ++i)
        stage->process(256);
    EXPECT_NEAR(stage->inner.gain, 10.0f, 0.05f);
}

// --- Modal resonator ---

struct ResonatorRig {
    std::unique_ptr<NanoResonator> r = std::make_unique<NanoResonator>();
    std::vector<float> force = constant(0.0f);
    std::vector<float> out = constant(0.0f);
    ResonatorRig() { r->init(kRate); }
    // Writes the target directly; the next process call picks it up.
    void set(NanoResonator::Control c, float value) { r->controls[c].target = value; }
    void run(std::uint32_t n = 64) { r->process(force.data(), out.data(), n); }
};

TEST(NanoResonator, TheStrikePositionAndTheLowCutShapeTheModeAmplitudes)
{
    ResonatorRig rig;
    // A strike at the middle gives odd-numbered modes 0.5 × 3000 = 1500. Even-numbered modes sit
    // at the 1e-5 × 3000 = 0.03 floor.
    rig.set(NanoResonator::kExciX, 0.5f);
    rig.run();
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(rig.r->amplitude[i], i % 2 == 0 ? 1500.0f : 0.03f, 1e-3f) << "mode " << i + 1;

    ResonatorRig plain;
    plain.run();
    ResonatorRig cut;
    // Below mode 4, amplitudes scale by (n/4)²: 1/16, 4/16, 9/16. From mode 4 up they are
    // unchanged.
    cut.set(NanoResonator::kLowCutMode, 3.0f);
    cut.run();
    const float factors[] = {1.0f / 16.0f, 4.0f / 16.0f, 9.0f / 16.0f, 1.0f, 1.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(cut.r->amplitude[i], plain.r->amplitude[i] * factors[i]) << "ratio " << i + 1;
}

TEST(NanoResonator, SurfaceBodiesReadTheirShapeAtXAndPoint9X)
{
    ResonatorRig rig;
    rig.set(NanoResonator::kType, 5.0f);
    rig.set(NanoResonator::kExciX, 0.3f);
    rig.run();
    const NanoModeTable t = nanoModeTable(5);
    ASSERT_TRUE(t.surface);
    // A bilinear read of each mode's width × width shape: along x at 0.3 and across at 0.9 × 0.3 =
    // 0.27. The amplitude is 3000 × max(0.5·|value|, 1e-5).
    const float u = 0.3f * static_cast<float>(t.width - 1);
    const int k = static_cast<int>(u);
    const float ft = u - static_cast<float>(k);
    const float w = 0.27f * static_cast<float>(t.width - 1);
    const int r = static_cast<int>(w);
    const float q = w - static_cast<float>(r);
    for (int i = 0; i < 8; ++i) {
        const float* S = t.shapes + i * t.width * t.width;
        const float upper = S[(r + 1) * t.width + k] * (1.0f - ft) + S[(r + 1) * t.width + k + 1] * ft;
        const float lower = S[r * t.width + k] * (1.0f - ft) + S[r * t.width + k + 1] * ft;
        float v = 0.5f * std::fabs(upper * q + lower * (1.0f - q));
        if (v < 0.00001f)
            v = 0.00001f;
        EXPECT_NEAR(rig.r->amplitude[i], v * 3000.0f, 1e-2f) << "mode " << i;
    }
}

TEST(NanoResonator, InharmonicityStretchesOrCompressesTheUpperModes)
{
    const float w0 = 1643.807f / kRate;
    for (float eta : {0.5f, -0.5f}) {
        ResonatorRig rig;
        rig.set(NanoResonator::kInharmonicity, eta);
        rig.run();
        for (int i = 0; i < 6; ++i) {
            const float V = static_cast<float>(i + 1);
            float angle = w0 * V;
            // For η > 0, mode i is stretched by 1 + i·η²: with η = 0.5, mode 2 gets ×1.25. For η <
            // 0, the angle is divided by 1 + (V − 1)·η².
            if (i > 0)
                angle = eta > 0.0f ? w0 * V * (1.0f + static_cast<float>(i) * eta * eta)
                                   : w0 * V / (1.0f - (1.0f - V) * eta * eta);
            // Damping: g = 1/(1 + 6.9/(T·rate)), where T = V^−1 from the fast power. The angle is
            // capped at 0.99.
            const float g = 1.0f / (1.0f + 6.9f / (nanoFastPow(V, -1.0f) * kRate));
            EXPECT_FLOAT_EQ(rig.r->c1[i], -2.0f * std::cos(std::min(angle, 0.99f)) * g) << eta << " mode " << i;
        }
    }
}

TEST(NanoResonator, ImpFreqTiltsTheModeGains)
{
    for (float tilt : {-2.0f, -1.0f, 1.0f, 2.0f}) {
        ResonatorRig plain;
        plain.run();
        ResonatorRig tilted;
        tilted.set(NanoResonator::kImpFreq, tilt);
        tilted.run();
        for (int i = 0; i < 8; ++i) {
            const float V = static_cast<float>(i + 1);
            // A negative tilt scales by V^tilt; a positive tilt by (0.05·V)^tilt. For example,
            // tilt −1 gives mode 2 a factor of 0.5, and tilt 1 gives mode 1 a factor of 0.05.
            const float factor = std::pow(tilt < 0.0f ? V : 0.05f * V, tilt);
            EXPECT_NEAR(tilted.r->c4[i] / plain.r->c4[i], factor, factor * 1e-5f) << tilt << " mode " << i + 1;
            EXPECT_NEAR(tilted.r->c5[i] / plain.r->c5[i], factor, factor * 1e-5f) << tilt << " mode " << i + 1;
        }
    }
}

TEST(NanoResonator, CoefficientsFollowTheDecayLawAndTheAngleStopsAt099)
{
    ResonatorRig rig;
    rig.set(NanoResonator::kPitch, 3.0f);
    rig.run();
    // Pitch 3 multiplies the base angle by 2³. At about 0.298·V, modes from V = 4 upward hit the
    // 0.99 cap.
    const float w0 = 1643.807f * 8.0f / kRate;
    for (int i = 0; i < 64; ++i) {
        const float V = static_cast<float>(i + 1);
        const float theta = std::min(w0 * V, 0.99f);
        // T = (8V)^−1, so z = 6.9/(T·rate) grows with both pitch and mode number, and the decay
        // shortens.
        const float T = nanoFastPow(8.0f * V, -1.0f);
        const float z = 6.9f / (T * 1.0f * kRate);
        const float g = 1.0f / (1.0f + z);
        EXPECT_FLOAT_EQ(rig.r->c1[i], -2.0f * std::cos(theta) * g) << i;
        EXPECT_FLOAT_EQ(rig.r->c2[i], g * (1.0f - z)) << i;
        EXPECT_FLOAT_EQ(rig.r->c4[i], -g * g / kRate) << i;
    }
}

TEST(NanoResonator, KResetHeldKeepsTheModesClearedAndItsLastCallStillClears)
{
    // Cleared modes only carry the anti-denormal offset's trace.
    constexpr float kTrace = 1e-12f;
    ResonatorRig rig;
    rig.force[0] = 1.0f;
    rig.run();
    rig.force[0] = 0.0f;
    // One more call with no force. The state is still ringing well above 1.
    rig.run();
    EXPECT_GT(std::fabs(rig.r->s1[0]), 1.0f);
    rig.set(NanoResonator::kReset, 1.0f);
    // While the reset is held, state and output stay at trace level on every call.
    for (int i = 0; i < 3; ++i) {
        rig.run();
        EXPECT_LT(std::fabs(rig.r->s1[0]), kTrace);
        EXPECT_LT(std::fabs(rig.out[10]), kTrace);
    }
    rig.set(NanoResonator::kReset, 0.0f);
    // The first call after the reset is released still clears.
    rig.run();
    EXPECT_LT(std::fabs(rig.r->s1[0]), kTrace);
    rig.force[0] = 1.0f;
    // A new impulse rings again once the reset is released.
    rig.run();
    EXPECT_GT(std::fabs(rig.r->s1[0]), 1.0f);
}

TEST(NanoResonator, APitchChangeRaisesTheExcitationGeometricallyWithinTheCall)
{
    ResonatorRig rig;
    rig.set(NanoResonator::kQuality, 4.0f);
    rig.run();
    const float c1Before = rig.r->c1[0];
    // A constant force, so the excitation runs through the whole pitch sweep.
    rig.force = constant(1.0f);
    rig.set(NanoResonator::kPitch, 1.0f);
    rig.run(64);
    // The first mode's angle doubles by the end of the call.
    const float w0 = 1643.807f / kRate;
    // The angle is recovered from the old c1 by dividing out g at T = 1, giving w0.
    EXPECT_NEAR(std::acos(-c1Before / 2.0f / (1.0f / (1.0f + 6.9f / (1.0f / 1.0f * kRate)))), w0, 1e-3f);
    const float g = 1.0f / (1.0f + 6.9f / (nanoFastPow(2.0f, -1.0f) * kRate));
    // With T = 2^−1, g is recomputed, and c1 must equal −2·cos(2·w0)·g at the end of the call.
    EXPECT_NEAR(-rig.r->c1[0] / (2.0f * g), std::cos(2.0f * w0), 1e-6f);
    // Records pitch 1 as the start of the next call's sweep.
    EXPECT_EQ(rig.r->previousPitch, 1.0f);
}
