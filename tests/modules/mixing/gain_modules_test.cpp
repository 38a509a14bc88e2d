// The gain and volume modules, driven through their StandardModule record as the engine drives
// them, and the SmoothVar ramp they (and their neighbours) glide with.

#include "modules/mixing/gain_modules.h"
#include "tests/support/class_module_rig.h"
#include "engine/dsp/smooth_var.h"
#include "engine/fast_math.h"
#include "engine/midi_event_buffer.h"
#include "engine/module.h"
#include "engine/ports.h"

#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// --- SmoothVar ---

TEST(SmoothVar, GlidesInEqualStepsAndLandsExactlyOnTheTarget)
{
    SmoothVar ramp;
    // With 3 steps from 1.0 to 0.1, each step is -0.3, giving 1.0, 0.7, 0.4, 0.1.
    ramp.init(1.0f, 3);
    EXPECT_TRUE(ramp.isSteady());
    ramp.setTarget(0.1f);
    EXPECT_FALSE(ramp.isSteady());
    std::vector<float> values;
    for (int i = 0; i < 5; ++i) {
        values.push_back(ramp.current());
        ramp.advance();
    }
    EXPECT_FLOAT_EQ(values[1], 0.7f);
    EXPECT_FLOAT_EQ(values[2], 0.4f);
    // The final step is checked with exact equality, so the ramp must land on the target itself
    // rather than on an accumulated sum.
    EXPECT_EQ(values[3], 0.1f);  // the last step lands exactly
    EXPECT_EQ(values[4], 0.1f);
    EXPECT_TRUE(ramp.isSteady());
}

TEST(SmoothVar, EqualTargetStopsZeroLengthJumpsSnapEnds)
{
    SmoothVar ramp;
    // After one of ten steps from 0.5 towards 1.0, the ramp is part way along the glide.
    ramp.init(0.5f, 10);
    ramp.setTarget(1.0f);
    ramp.advance();
    const float midway = ramp.current();
    ramp.setTarget(midway);  // aiming at where it is stops the glide
    EXPECT_TRUE(ramp.isSteady());
    ramp.advance();
    EXPECT_EQ(ramp.current(), midway);

    ramp.setTarget(0.0f);
    // snap jumps to the pending target at once and ends the glide.
    ramp.snap();
    EXPECT_EQ(ramp.current(), 0.0f);
    EXPECT_TRUE(ramp.isSteady());

    SmoothVar jump;
    // With zero steps there is no glide: setTarget takes effect immediately.
    jump.init(0.0f, 0);
    jump.setTarget(0.75f);
    EXPECT_EQ(jump.current(), 0.75f);
    EXPECT_TRUE(jump.isSteady());
}

TEST(SmoothVar, GetStateHandsOutItsGlideRecord)
{
    SmoothVar ramp;
    ramp.init(2.0f, 4);
    ParameterSmoothValue* state = ramp.getState();
    // The pointer is to the SmoothVar's own state member, so snapping through it changes what
    // ramp.current() returns.
    EXPECT_EQ(state, &ramp.state);
    EXPECT_EQ(state->current, 2.0f);
    EXPECT_EQ(state->steps, 4);
    ramp.setTarget(4.0f);
    state->snap();  // a module's reset snapping the glides it collected
    EXPECT_EQ(ramp.current(), 4.0f);
}

using class_module_test::Rig;

// The test checks that the registered Gain_auto_modulator carries exactly this id.
constexpr int kGainModulator = MonoGain::kGainId + 2743;

// --- MonoGain ---

TEST(MonoGain, RegistersAModulatableGainAtOneThatPassesTheSignal)
{
    Rig<MonoGain> rig;
    EXPECT_STREQ(rig.record()->type_name, "mono_gain");
    EXPECT_EQ(rig.record()->input_count, 1);
    EXPECT_EQ(rig.record()->output_count, 1);
    ASSERT_NE(module_find_parameter_by_name(rig.record(), "Gain"), nullptr);
    parameter_node* modulator = module_find_parameter_by_name(rig.record(), "Gain_auto_modulator");
    ASSERT_NE(modulator, nullptr);
    EXPECT_EQ(modulator->parameter->getId(), kGainModulator);
    // The gain's upper limit is 1.7e38; PlainGain's overflow test below meets the same value.
    EXPECT_EQ(rig.module().gain.max, 1.7e38f);
    rig.fill({0.3f});
    rig.run(64);
    // At the default gain a constant 0.3 comes out unchanged at the block's last sample.
    EXPECT_EQ(rig.output(1)[63], 0.3f);
}

TEST(MonoGain, NewGainGlidesOverOneHundredMillisecondsAndLandsExactly)
{
    Rig<MonoGain> rig(48000);
    rig.fill({1.0f});
    rig.event(MonoGain::kGainId, 0.5f);
    const std::vector<float> g = rig.gains(6000);
    // 4800 steps: the sample k uses the value after k steps.
    EXPECT_EQ(g[0], 1.0f);
    // Halfway through the 4800 steps from 1.0 to 0.5 comes 0.75.
    EXPECT_NEAR(g[2400], 0.75f, 2e-4f);
    EXPECT_NE(g[4799], 0.5f);
    EXPECT_EQ(g[4800], 0.5f);
    EXPECT_EQ(g[5999], 0.5f);
}

TEST(MonoGain, NegativeSumOfGainAndModulationIsSilenceNotInversion)
{
    Rig<MonoGain> rig(48000);
    rig.fill({0.8f});
    // Gain 0.5 plus modulation -0.75 gives -0.25, which must come out as 0 on every sample rather
    // than a scaled, inverted input.
    rig.load("Gain 0.5 Gain_auto_modulator -0.75 }");
    rig.run(64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(rig.output(1)[static_cast<std::size_t>(i)], 0.0f);
    rig.load("Gain_auto_modulator 0.25 }");
    rig.run(64);
    // Loaded values take effect without a glide, since sample 0 already shows 0.8 × (0.5 + 0.25).
    EXPECT_FLOAT_EQ(rig.output(1)[0], 0.8f * 0.75f);
}

TEST(MonoGain, ModulationGlidesWithTheGainsRampLength)
{
    Rig<MonoGain> rig(48000);
    rig.fill({1.0f});
    rig.event(kGainModulator, 1.0f);
    // 4864 is 76 blocks of 64, enough to pass the 4800-step glide.
    const std::vector<float> g = rig.gains(4864);
    // The sum glides from 1 + 0 to 1 + 1, so halfway is 1.5.
    EXPECT_NEAR(g[2400], 1.5f, 2e-4f);
    EXPECT_EQ(g[4800], 2.0f);
}

TEST(MonoGain, ResetSnapsGainAndModulation)
{
    Rig<MonoGain> rig(48000);
    rig.fill({1.0f});
    rig.event(MonoGain::kGainId, 0.25f);
    rig.event(kGainModulator, 0.5f);
    rig.run(64);
    rig.record()->reset(rig.record());
    rig.run(64);
    // Reset makes both the first and the last sample of the next block equal the final 0.25 + 0.5.
    EXPECT_EQ(rig.output(1)[0], 0.75f);
    EXPECT_EQ(rig.output(1)[63], 0.75f);
}

// --- PlainGain ---

struct OctaveCase {
    const char* modulation;
    float factor;
};

// Each case loads gain 0.6 with the modulation given as text and expects 0.6 × factor.
class PlainGainModulation : public ::testing::TestWithParam<OctaveCase> {};

TEST_P(PlainGainModulation, ScalesTheGainByTwoToTheModulation)
{
    Rig<PlainGain> rig(48000);
    rig.fill({1.0f});
    rig.load(std::string("Gain 0.6 Gain_auto_modulator ") + GetParam().modulation + " }");
    rig.run(64);
    EXPECT_FLOAT_EQ(rig.output(1)[10], 0.6f * GetParam().factor);
}

// Test names come from the text "modulation " plus the value, with the case index passed
// alongside.
INSTANTIATE_TEST_SUITE_P(Octaves, PlainGainModulation,
                         ::testing::Values(OctaveCase{"0", 1.0f}, OctaveCase{"1", 2.0f}, OctaveCase{"-1", 0.5f},
                                           OctaveCase{"2", 4.0f}),
                         [](const ::testing::TestParamInfo<OctaveCase>& info) { return case_names::fromText(std::string("modulation ") + info.param.modulation, info.index); });

TEST(PlainGain, HalfAnOctaveDownUsesTheFastPowerOfTwo)
{
    Rig<PlainGain> rig(48000);
    rig.fill({1.0f});
    rig.load("Gain_auto_modulator -0.5 }");
    rig.run(64);
    const float k = rig.output(1)[0];
    // Exact equality with fast_exp2 shows the module uses that approximation rather than the
    // standard exp2.
    EXPECT_EQ(k, fast_exp2(-0.5f));
    EXPECT_NEAR(k, 0.70748f, 1e-5f);  // the approximation, not 0.70711
}

TEST(PlainGain, GlidesOverTenMillisecondsAndStaysFiniteAtTheTop)
{
    Rig<PlainGain> rig(48000);
    rig.fill({1.0f});
    rig.event(PlainGain::kGainId, 0.0f);
    const std::vector<float> g = rig.gains(512);
    // 10 ms at 48 kHz is 480 steps, so sample 240 is halfway from 1 to 0.
    EXPECT_NEAR(g[240], 0.5f, 1e-5f);
    EXPECT_EQ(g[480], 0.0f);

    rig.load("Gain 1e38 Gain_auto_modulator 10 }");
    rig.run(64);
    // Gain 1e38 × 2^10 would overflow a float, but the output is held at 1.7e38.
    EXPECT_EQ(rig.output(1)[0], 1.7e38f);
}

// --- StereoGainVolumeCC7 ---

class VolumeCC7 : public ::testing::Test {
protected:
    explicit VolumeCC7(unsigned rate = 48000) : rig(rate)
    {
        pair.samples = rig.input(3).data();
        pair.events = &midi;
        // The third input port gets a buffer_pair joining input 3's samples and the MIDI buffer,
        // which makes it the controller input.
        rig.record()->inputs[2]->buffer = &pair;
        rig.fill({1.0f, 0.5f});
    }
    // Members are destroyed in reverse order, so pair goes before rig; the port pointer is cleared
    // first.
    ~VolumeCC7() override { rig.record()->inputs[2]->buffer = nullptr; }

    void controller(std::uint32_t time, std::uint8_t number, std::uint8_t value, std::uint8_t channel = 0)
    {
        // Controller status 0xB0 is combined with the channel, 0 to 15.
        midi.addEvent(time, static_cast<std::uint8_t>(0xB0 | channel), number, value);
    }

    Rig<StereoGainVolumeCC7> rig;
    CMidiEventBuffer midi;
    buffer_pair pair{};
};

TEST_F(VolumeCC7, InactiveByDefaultPassesBothChannelsAndForgetsControllers)
{
    EXPECT_EQ(rig.record()->inputs[2]->is_event_port, 1);
    controller(0, 7, 0);
    rig.run(64);
    EXPECT_EQ(rig.output(1)[5], 1.0f);
    EXPECT_EQ(rig.output(2)[5], 0.5f);
    midi.clear();
    // The next block has no events, and full level shows the earlier controller 7 = 0 was not kept
    // while inactive.
    rig.event(StereoGainVolumeCC7::kActiveId, 1.0f);
    rig.run(64);
    EXPECT_EQ(rig.output(1)[5], 1.0f);
    EXPECT_EQ(rig.output(2)[5], 0.5f);
}

TEST_F(VolumeCC7, ControllerValueSquaredGlidesOverOneMillisecondFromTheBlockStart)
{
    rig.event(StereoGainVolumeCC7::kActiveId, 1.0f);
    controller(40, 7, 64, 3);  // any channel
    rig.run(64);
    // The controller value is scaled by 0.007874016 and squared: 64 gives about 0.254.
    const float target = (64.0f * 0.007874016f) * (64.0f * 0.007874016f);
    EXPECT_NEAR(target, 0.254f, 1e-3f);
    EXPECT_EQ(rig.output(1)[0], 1.0f);
    // Although the event sits at frame 40, the glide starts at frame 0, and sample 24 is halfway.
    EXPECT_NEAR(rig.output(1)[24], 1.0f + (target - 1.0f) * 0.5f, 1e-5f);
    EXPECT_EQ(rig.output(1)[48], target);  // 48 steps at 48 kHz
    // The right channel, fed 0.5, ends at 0.5 × target.
    EXPECT_EQ(rig.output(2)[63], 0.5f * target);
    midi.clear();
    controller(0, 7, 127);
    rig.run(64);
    EXPECT_EQ(rig.output(1)[63], 1.0f);
}

TEST_F(VolumeCC7, OtherControllersNotesAndLateEventsLeaveTheVolume)
{
    rig.event(StereoGainVolumeCC7::kActiveId, 1.0f);
    controller(0, 8, 0);
    midi.addEvent(1, 0x90, 60, 100);
    // An event at frame 64 in a 64-frame block stops the scan, so its value 0 is never applied.
    controller(64, 7, 0);  // at time n: ends the scan
    rig.run(64);
    for (float v : rig.output(1))
        EXPECT_EQ(v, 1.0f);
    rig.event(StereoGainVolumeCC7::kMidiCcId, 8.0f);  // controller 8: now controller 8 counts, 7 does not
    midi.clear();
    controller(0, 7, 0);
    controller(0, 8, 0);
    rig.run(64);
    // Both controllers arrive at frame 0, and the volume reaches 0 within the 48-frame glide.
    EXPECT_EQ(rig.output(1)[63], 0.0f);
}

TEST_F(VolumeCC7, ResetSnapsTheVolumeToItsTarget)
{
    rig.event(StereoGainVolumeCC7::kActiveId, 1.0f);
    controller(0, 7, 0);
    rig.run(10);
    midi.clear();
    rig.record()->reset(rig.record());
    rig.run(10);
    // After reset, the next block starts at the target of 0 instead of continuing the glide.
    EXPECT_EQ(rig.output(1)[0], 0.0f);
}

class VolumeCC7SlowRate : public VolumeCC7 {
protected:
    // At 800 Hz one millisecond is under one frame, so there are no glide steps.
    VolumeCC7SlowRate() : VolumeCC7(800) {}
};

TEST_F(VolumeCC7SlowRate, BelowOneKilohertzTheVolumeJumps)
{
    rig.event(StereoGainVolumeCC7::kActiveId, 1.0f);
    controller(0, 7, 0);
    rig.run(8);
    EXPECT_EQ(rig.output(1)[0], 0.0f);
}

// --- BrakkaStereoVolumeModule ---

TEST(BrakkaStereoVolume, GainIsReadOncePerBlockWhileItsGlideRunsPerSample)
{
    Rig<BrakkaStereoVolumeModule> rig(48000, 32);
    rig.fill({1.0f, -1.0f});
    EXPECT_EQ(rig.module().gain.unit, UnitGainDecibelOff);
    // 64 under the square law gives 0.25 of the 0 .. 2 range, so the target is 0.5.
    rig.midiEvent(1, 64);  // square law: 0.25 of 0 .. 2
    EXPECT_EQ(rig.module().gain.store.target, 0.5f);
    rig.run(32);
    // The whole first block stays at 1.0 because the gain used was read at the block start, before
    // any step.
    EXPECT_EQ(rig.output(1)[0], 1.0f);
    EXPECT_EQ(rig.output(1)[31], 1.0f);
    EXPECT_EQ(rig.output(2)[31], -1.0f);
    rig.run(32);  // 32 of 48 steps done at the block start
    EXPECT_NEAR(rig.output(1)[0], 1.0f - 0.5f * 32.0f / 48.0f, 1e-5f);
    // Within a block the gain is constant: it was read once at the start, after 32 of the 48
    // steps.
    EXPECT_EQ(rig.output(1)[0], rig.output(1)[31]);
    rig.run(32);
    // By the third block start the 64 steps done exceed 48, so the gain is the target.
    EXPECT_EQ(rig.output(1)[0], 0.5f);
}

TEST(BrakkaStereoVolume, BelowOneKilohertzTheGainJumps)
{
    Rig<BrakkaStereoVolumeModule> rig(900, 8);
    rig.fill({1.0f, 1.0f});
    // 127 is the top of the range, giving the full 2.0 at once at 900 Hz.
    rig.midiEvent(1, 127);
    rig.run(8);
    EXPECT_FLOAT_EQ(rig.output(1)[0], 2.0f);
}

// --- StereoVolumeWithSideChain ---

TEST(StereoVolumeWithSideChain, MixesTheSideChainInBeforeTheGain)
{
    Rig<StereoVolumeWithSideChain> rig(48000);
    rig.fill({1.0f, 0.5f, 0.25f, -1.0f});
    rig.run(64);
    // With both gains at their start of 1, left is 1 + 0.25 and right is 0.5 + (-1).
    EXPECT_EQ(rig.output(1)[0], 1.25f);
    EXPECT_EQ(rig.output(2)[0], -0.5f);

    rig.event(StereoVolumeWithSideChain::kGainId, 2.0f);
    rig.event(StereoVolumeWithSideChain::kSideChainGainId, 0.5f);
    const std::vector<float> g = rig.gains(512);
    // Both glide over 480 samples.
    EXPECT_NEAR(g[240], (0.25f * 0.75f + 1.0f) * 1.5f, 1e-5f);
    EXPECT_EQ(g[480], (0.25f * 0.5f + 1.0f) * 2.0f);
    // Index 42 of the last block is sample 490, past the end of the glide.
    EXPECT_EQ(rig.output(2)[(480 % 64) + 10], (-1.0f * 0.5f + 0.5f) * 2.0f);

    // Gain 2 plus modulation -3 is below zero, so both channels go silent.
    rig.load("Gain_auto_modulator -3 }");
    rig.run(64);
    EXPECT_EQ(rig.output(1)[0], 0.0f);
    EXPECT_EQ(rig.output(2)[0], 0.0f);
}

} // namespace
