// The nano-DSP object: what its controls do to the graph within one call, the dry and bypass
// paths, the silence of the transport controls, and the "object" module that runs it.

#include "modules/nano_dsp/nano_object.h"
#include "modules/nano_dsp/nano_object_module.h"
#include "tests/support/class_module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace nano;

namespace {

constexpr float kRate = 44100.0f;
constexpr std::uint32_t kChunk = 44;  // one millisecond, as the owners cut it

struct ObjectRig {
    std::unique_ptr<NanoObject> object = std::make_unique<NanoObject>();
    std::vector<float> left, right;
    std::vector<float> outLeft, outRight;
    // A double phase that carries across calls, so the sine stays continuous from one chunk to the
    // next.
    double phase = 0.0;

    // Reset first, then prepare at 44100 Hz: the same order the wrapper tests use by hand.
    ObjectRig()
    {
        object->reset();
        tonkelPrepare(*object, kRate);
    }

    // Links a constant into the control, as the host mirror would. The tests read the effect after
    // the next run.
    void set(NanoObjectControl index, float value) { nanoLink(object->controls[index], value); }

    // `calls` chunks of a sine of `amplitude` at `frequency` on both inputs; keeps the last
    // chunk's inputs and outputs.
    void run(int calls, float amplitude = 0.3f, float frequency = 261.6f)
    {
        // The buffers are sized to one chunk and overwritten on every call, so after run they hold
        // the last chunk's input.
        left.assign(kChunk, 0.0f);
        right.assign(kChunk, 0.0f);
        for (int c = 0; c < calls; ++c) {
            for (std::uint32_t i = 0; i < kChunk; ++i) {
                left[i] = right[i] = amplitude * static_cast<float>(std::sin(phase));
                phase += 2.0 * M_PI * frequency / kRate;
            }
            // The input pointers are set before each call.
            object->input1 = left.data();
            object->input2 = right.data();
            object->process(kChunk);
        }
        // Only the last call's outputs are kept for the checks.
        outLeft.assign(object->output1, object->output1 + kChunk);
        outRight.assign(object->output2, object->output2 + kChunk);
    }
};

} // namespace

TEST(NanoObject, OutputValuesAreZeroBeforeTheFirstCallAndSilenceStaysSilent)
{
    ObjectRig rig;
    EXPECT_EQ(rig.object->limiterActiveOut.value, 0.0f);
    EXPECT_EQ(rig.object->limiterClipOut.value, 0.0f);
    // 100 calls at amplitude 0. Every output sample must stay below 1e-9.
    rig.run(100, 0.0f);
    for (float x : rig.outLeft)
        EXPECT_LT(std::fabs(x), 1e-9f);
}

TEST(NanoObject, PitchTypeAndClampsReachTheBlocksInTheSameCall)
{
    ObjectRig rig;
    rig.run(1);
    EXPECT_NEAR(rig.object->pitchOctave.out.value, -0.0001f, 3e-5f);
    const auto type = [&rig](int side) {
        return rig.object->resonator[side].inner.controls[NanoResonator::kType].current;
    };
    EXPECT_EQ(type(0), 3.0f);  // the start type: circular membrane
    // Object type index n maps to resonator type 2n + 1: index 0 gives 1, the start index 1 gives
    // 3, and index 2 gives 5 on both sides.
    rig.set(kTonkelType, 0.0f);
    rig.run(1);
    EXPECT_EQ(type(0), 1.0f);
    rig.set(kTonkelType, 2.0f);
    rig.run(1);
    EXPECT_EQ(type(0), 5.0f);
    EXPECT_EQ(type(1), 5.0f);

    // Both values are out of range. Pitch 10 clamps to 20 and decay 0 clamps to 0.005, already
    // within the same call.
    rig.set(kTonkelPitch, 10.0f);
    rig.set(kTonkelDecay, 0.0f);
    rig.run(1);
    EXPECT_EQ(rig.object->controls[kTonkelPitch].current, 20.0f);
    EXPECT_EQ(rig.object->controls[kTonkelDecay].current, 0.005f);
    // At tone 0 the low-pass sits at pitch × 64 = 1280 and the high-pass at pitch × 0.5 = 10.
    EXPECT_FLOAT_EQ(rig.object->lowPassCutoff.out.value, 20.0f * 64.0f);
    EXPECT_FLOAT_EQ(rig.object->highPassCutoff.out.value, 10.0f);
}

TEST(NanoObject, ToneMovesTheBandByFourAndSixOctaves)
{
    ObjectRig rig;
    rig.set(kTonkelPitch, 400.0f);
    rig.set(kTonkelTone, 1.0f);
    rig.run(1);
    // The high-pass moves by 2^(4·tone): at tone 1 it is 400·16·0.5 = 3200. The low-pass moves by
    // 2^(6·tone): 400·64·64.
    EXPECT_FLOAT_EQ(rig.object->highPassCutoff.out.value, 400.0f * 16.0f * 0.5f);
    EXPECT_FLOAT_EQ(rig.object->lowPassCutoff.out.value, 400.0f * 64.0f * 64.0f);
    rig.set(kTonkelTone, -1.0f);
    rig.run(1);
    EXPECT_FLOAT_EQ(rig.object->highPassCutoff.out.value, 400.0f / 16.0f * 0.5f);
}

TEST(NanoObject, FullyDryPassesTheInputDoubledOneSampleLate)
{
    ObjectRig rig;
    rig.set(kTonkelMix, -1.0f);
    // The mixer glides 0.01 per call; a quiet input keeps the limiter out of the way while the
    // wet path still sounds.
    rig.run(300, 0.1f);
    // At 0.01 per call the mixer needs 100 calls to go from 0 to −1. Three hundred calls leave a
    // margin.
    ASSERT_EQ(rig.object->mixer[0].value.current, -1.0f);
    // From i = 1 only: sample 0 depends on the previous chunk's last input.
    for (std::uint32_t i = 1; i < kChunk; ++i)
        EXPECT_NEAR(rig.outLeft[i], 2.0f * rig.left[i - 1], 1e-4f) << i;
}

TEST(NanoObject, TheWetPathRingsAndStaysWithinFullScale)
{
    ObjectRig rig;
    rig.set(kTonkelMix, 1.0f);
    rig.set(kTonkelDecay, 0.5f);
    // Four hundred calls at 0.8. The peak must be audible (above 0.01) and no higher than 1.
    rig.run(400, 0.8f);
    float peak = 0.0f;
    for (std::uint32_t i = 0; i < kChunk; ++i) {
        ASSERT_TRUE(std::isfinite(rig.outLeft[i]));
        peak = std::fmax(peak, std::fabs(rig.outLeft[i]));
    }
    EXPECT_GT(peak, 0.01f);
    EXPECT_LE(peak, 1.0f);
}

TEST(NanoObject, BypassHandsTheInputStraightThroughOnceTheTailHasDied)
{
    ObjectRig rig;
    rig.set(kTonkelMix, 1.0f);
    rig.run(100);
    rig.set(kTonkelBypass, 1.0f);
    rig.run(3000);  // three seconds: the effect path has only its decayed tail left
    for (std::uint32_t i = 0; i < kChunk; ++i)
        EXPECT_NEAR(rig.outLeft[i], rig.left[i], 1e-3f) << i;
}

TEST(NanoObject, TransportControlsAreInaudibleAndSnappingKeepsItRunning)
{
    // Two identical objects, except that b's sync controls are set. Their outputs must be
    // bit-identical.
    ObjectRig a;
    ObjectRig b;
    b.set(kSyncTempo, 90.0f);
    b.set(kSyncPlaying, 1.0f);
    b.set(kSyncPlayingPosition, 1234.0f);
    b.set(kSyncReset, 1.0f);
    a.run(50);
    b.run(50);
    EXPECT_EQ(a.outLeft, b.outLeft);
    // After snapping, every output sample must remain finite.
    b.object->snapControls();
    b.run(50);
    for (float x : b.outLeft)
        EXPECT_TRUE(std::isfinite(x));
}

// --- the "object" module ---

TEST(ObjectModule, ParametersStartAtTheObjectDefaultsCountingChoicesFromOne)
{
    class_module_test::Rig<Object> rig(44100, 256);
    const std::string text = rig.text();
    // The module text counts choices from one, so the object's type index 1 shows as 2 and bypass
    // 0 shows as 1.
    EXPECT_NE(text.find("kTonkelType 2"), std::string::npos) << text;
    EXPECT_NE(text.find("kTonkelBypass 1"), std::string::npos) << text;
    // The module text is expected to show the pitch rounded to 261.626.
    EXPECT_NE(text.find("kTonkelPitch 261.626"), std::string::npos) << text;
    rig.run(200, {0.3f, 0.3f});
    // After running, the object's type is still index 1, which maps to resonator type 3, the
    // membrane.
    EXPECT_EQ(rig.module().wrapper.object->controls[kTonkelType].current, 1.0f);  // still the membrane
    EXPECT_EQ(rig.module().wrapper.object->controls[kTonkelBypass].current, 0.0f);
}

TEST(ObjectModule, ADryMixPassesTheInputAtEveryBlockLength)
{
    for (int block : {1, 7, 44, 256, 1024}) {
        class_module_test::Rig<Object> rig(44100, block);
        // Parameter ids count from 1, so Mix is id 7.
        rig.set(7, -1.0f);  // kTonkelMix
        // Half a second of a constant 0.25. The dry path doubles it to 0.5.
        const std::vector<float> out = rig.run(44100 / 2, {0.25f, 0.25f});
        // Checked at every block length, including 1 and 7, which do not line up with the
        // 44-sample slices.
        EXPECT_NEAR(out.back(), 0.5f, 1e-4f) << "block " << block;
    }
}

TEST(ObjectModule, FullScaleNoiseWithEveryParameterAtAnExtremeStaysFiniteAndBelow24Dbfs)
{
    std::uint32_t seed = 1;
    const auto noise = [&seed] {
        // One linear congruential step on a 32-bit seed.
        seed = seed * 214013u + 2531011u;
        // Bits 16 to 30 give 0 to 32767. Dividing by 16383.5 and subtracting 1 spans −1 to +1
        // inclusive.
        return static_cast<float>((seed >> 16) & 0x7FFF) / 16383.5f - 1.0f;
    };
    for (int extreme = 0; extreme < 2; ++extreme) {
        class_module_test::Rig<Object> rig(44100, 256);
        // Every host control is pushed to ±1e30, so each control clamps at one end.
        for (int id = 1; id <= Object::kHostControls; ++id)
            rig.set(id, extreme == 0 ? -1.0e30f : 1.0e30f);
        float peak = 0.0f;
        for (int block = 0; block < 400; ++block) {
            for (int port = 1; port <= 2; ++port)
                for (float& x : rig.input(port))
                    x = noise();
            rig.run(256);
            for (int port = 1; port <= 2; ++port)
                for (float x : rig.output(port)) {
                    ASSERT_TRUE(std::isfinite(x)) << "extreme " << extreme;
                    peak = std::fmax(peak, std::fabs(x));
                }
        }
        // 10^(24/20) ≈ 15.85.
        EXPECT_LT(peak, 15.85f) << "extreme " << extreme;  // +24 dBFS
    }
}
