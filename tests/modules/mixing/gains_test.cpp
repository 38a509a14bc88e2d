// The gain modules: modulation sums held at 0, the controller-driven volume, the creation-text scaler
// and the octave gain.

#include "tests/support/class_module_rig.h"

#include "modules/mixing/gains.h"
#include "engine/midi_event_buffer.h"
#include "engine/ports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using class_module_test::Rig;

// --- StereoGain ---

TEST(StereoGain, TheModulatedGainIsHeldAtZeroAndNeverInverts)
{
    struct Case {
        float gain;
        float modulation;
        float factor;
    };
    // Gain plus modulation is held at zero: 0 - 0.5 gives 0, 2 - 0.5 gives 1.5, 1 + 0.25 gives
    // 1.25.
    for (const Case& c : {Case{0.0f, -0.5f, 0.0f}, Case{2.0f, -0.5f, 1.5f}, Case{1.0f, 0.25f, 1.25f}}) {
        Rig<StereoGain> rig(44100, 64);
        // std::to_string writes six decimals, for example "0.250000", in the loaded text.
        rig.load("Gain " + std::to_string(c.gain) + " Gain_auto_modulator " + std::to_string(c.modulation) + " }");
        rig.fill({1.0f, -2.0f});
        rig.run(64);
        EXPECT_EQ(rig.output(1)[10], c.factor) << c.gain << " " << c.modulation;
        // The right channel, fed -2, scales by the same factor, so no sign is flipped.
        EXPECT_EQ(rig.output(2)[10], -2.0f * c.factor) << c.gain << " " << c.modulation;
    }
}

TEST(StereoGain, AGainChangeFadesLinearlyOverATenthOfASecond)
{
    Rig<StereoGain> rig(44100, 441);
    rig.event(1, 0.0f);
    // Parameter 1 goes to 0; 44100 / 10 = 4410 samples of glide, plus one 441-frame block.
    const std::vector<float> g = rig.run(44100 / 10 + 441, {1.0f, 1.0f});
    EXPECT_EQ(g[0], 1.0f);
    EXPECT_NEAR(g[2205], 0.5f, 1e-4f);
    EXPECT_GT(g[4409], 0.0f);
    // Sample 4409 is the last one still above 0; sample 4410 is the first at the target.
    EXPECT_EQ(g[4410], 0.0f);
}

// --- MonoGainVolumeCC7 ---

class MonoVolumeCC7 : public ::testing::Test {
protected:
    MonoVolumeCC7() : rig(44100, 64)
    {
        // The second input port gets input 2's samples joined with the MIDI buffer.
        pair.samples = rig.input(2).data();
        pair.events = &midi;
        rig.record()->inputs[1]->buffer = &pair;
        rig.fill({1.0f});
    }
    ~MonoVolumeCC7() override { rig.record()->inputs[1]->buffer = nullptr; }

    void controller(std::uint32_t time, std::uint8_t number, std::uint8_t value, std::uint8_t channel = 0)
    {
        midi.addEvent(time, static_cast<std::uint8_t>(0xB0 | channel), number, value);
    }

    float after(int frames)
    {
        rig.run(frames);
        // The events are cleared after each run so they are not played again in the next block.
        midi.clear();
        return rig.output(1)[static_cast<std::size_t>(frames - 1)];
    }

    Rig<MonoGainVolumeCC7> rig;
    CMidiEventBuffer midi;
    buffer_pair pair{};
};

TEST_F(MonoVolumeCC7, InactiveItPassesTheInputWhateverArrives)
{
    EXPECT_EQ(rig.record()->inputs[1]->is_event_port, 1);
    controller(0, 7, 0);
    EXPECT_EQ(after(64), 1.0f);
}

TEST_F(MonoVolumeCC7, ActiveItFollowsItsControllerSquaredOverOneMillisecond)
{
    rig.event(1, 1.0f);  // Active
    struct Step {
        std::uint8_t number;
        std::uint8_t value;
        std::uint8_t channel;
        float volume;
    };
    const float half = (64.0f * 0.007874016f) * (64.0f * 0.007874016f);
    // Controller 11 is ignored and keeps the half volume, while controller 7 counts on channels 5
    // and 15 as well as 0.
    for (const Step& s : {Step{7, 64, 0, half}, Step{11, 0, 0, half}, Step{7, 127, 5, 1.0f}, Step{7, 0, 15, 0.0f}}) {
        controller(0, s.number, s.value, s.channel);
        EXPECT_EQ(after(64), s.volume) << int(s.number) << " = " << int(s.value);
    }
    // The glide takes int(0.001 · rate) = 44 frames.
    controller(0, 7, 127);
    rig.run(64);
    // Frame 42 is still inside the 44-frame glide.
    EXPECT_LT(rig.output(1)[42], 1.0f);
    EXPECT_EQ(rig.output(1)[44], 1.0f);
}

TEST_F(MonoVolumeCC7, AnEventAtOrBeyondTheBlockEndsTheScan)
{
    rig.event(1, 1.0f);
    controller(10, 7, 0);
    controller(64, 7, 127);
    controller(70, 7, 64);
    // The frame-10 value 0 applies; the frame-64 event ends the scan, so neither 127 nor the
    // frame-70 64 is used.
    EXPECT_EQ(after(64), 0.0f);
}

// --- ScalerModule, Res2InputModModule ---

TEST(ScalerModule, OffsetAndFactorComeFromTheCreationText)
{
    struct Case {
        const char* text;
        float output;
        const char* name;
    };
    // With two numbers, (0.25 + 0.5) × 2 = 1.5; with fewer, the output is 0, and the last word is
    // the instance name in every case.
    for (const Case& c : {Case{"44100 1024 0.5 2 s", 1.5f, "s"}, Case{"44100 1024 s", 0.0f, "s"},
                          Case{"44100 1024 0.5 s", 0.0f, "s"}}) {
        Rig<ScalerModule> rig(c.text, 8);
        rig.fill({0.25f});
        rig.run(8);
        EXPECT_EQ(rig.output(1)[3], c.output) << c.text;
        EXPECT_STREQ(rig.record()->instance_name, c.name) << c.text;
    }
}

TEST(Res2InputModModule, TheControlIsAGainInOctaves)
{
    struct Case {
        float control;
        float factor;
    };
    // The output is input 1 × 2^control, checked to within 2e-3.
    for (const Case& c : {Case{1.0f, 2.0f}, Case{-1.0f, 0.5f}, Case{0.0f, 1.0f}, Case{0.5f, 1.41421f}}) {
        Rig<Res2InputModModule> rig(44100, 16);
        rig.fill({1.0f, c.control});
        rig.run(16);
        EXPECT_NEAR(rig.output(1)[7], c.factor, 2e-3f) << c.control;
    }
    Rig<Res2InputModModule> rig(44100, 4);
    rig.input(1) = {1.0f, 1.0f, 1.0f, 1.0f};
    rig.input(2) = {0.0f, 0.0f, 1.0f, 2.0f};
    rig.run(4);
    // The control is applied per sample: 0, 0, 1, 2 give 1, 1, 2, 4 exactly.
    EXPECT_EQ(rig.output(1), (std::vector<float>{1.0f, 1.0f, 2.0f, 4.0f}));
}

} // namespace
