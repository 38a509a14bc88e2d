// The guitar pickup and the guitar soundboards: the pickup's position puts a node into the
// spectrum and its switch and coil type pick the taps; the soundboards' delay lengths follow the
// size, their compensation inputs subtract, and their knobs and offset message follow their rules.

#include "tests/support/module_harness.h"
#include "tests/support/signals.h"

#include "modules/guitar/guitar_pickup.h"
#include "modules/guitar/guitar_soundboard.h"
#include "parameters/parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace guitar_pickup;
using namespace guitar_soundboard;

// Level of the pickup's output for a sine of `frequency` Hz fed as both travelling waves, after
// the glides and the filters have settled.
double pickupLevel(double frequency, float position, int type)
{
    ModuleHarness h(create_guitar_pickup("44100 1024 0 p"), 441);
    h.applyValue(kPosition1Id, position);
    h.applyMidi(kPickupTypeId, type);
    const long total = 44100;
    const auto signal = [&](long n, int k) {
        return k == 3 ? 0.0f
                      : static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n) / 44100.0));
    };
    return test_support::rms(h.renderInBlocks(total, signal), total / 2, total);
}

TEST(GuitarPickup, ItsPositionPutsANodeIntoTheSpectrum)
{
    // Half a period of 261.625 Hz is X = 84.29 samples; a single coil at 0.125 reads the A wave
    // trunc(0.25 X) = 21 samples late, so the two waves cancel at 44100 / 42 = 1050 Hz.
    const double node = pickupLevel(1050.0, 0.125f, 0);
    const double beside = pickupLevel(525.0, 0.125f, 0);
    EXPECT_LT(node, 0.02 * beside);
    // Moved to 0.25, the node moves down an octave and 1050 Hz comes back.
    EXPECT_GT(pickupLevel(1050.0, 0.25f, 0), 0.5 * beside);
    EXPECT_LT(pickupLevel(525.0, 0.25f, 0), 0.05 * beside);
}

TEST(GuitarPickup, SwitchedOffItPassesItsThirdInputThrough)
{
    ModuleHarness h(create_guitar_pickup("44100 1024 0 p"), 64);
    h.applyMidi(kOnOffId, 0);
    const std::vector<float> out =
        h.renderInBlocks(640, [](long n, int k) { return static_cast<float>(k * 1000 + n); });
    for (long i = 0; i < 640; ++i)
        ASSERT_EQ(out[static_cast<std::size_t>(i)], static_cast<float>(3000 + i));
}

TEST(GuitarPickup, TheNeckPickupIgnoresTheBridgeTrim)
{
    const auto render = [](float trim) {
        ModuleHarness h(create_guitar_pickup("44100 1024 0 p"), 256);
        h.applyValue(kTrim2Id, trim);
        return h.renderInBlocks(4096, [](long n, int k) { return k == 1 ? std::sin(0.05f * n) : 0.3f; });
    };
    EXPECT_EQ(render(-10.0f), render(10.0f));
}

TEST(GuitarSoundboard, DelayLengthsFollowTheSizeAndTheEdition)
{
    const auto lengths = [](int edition, int size, float rate) {
        const SoundboardLineLengths l = guitar_soundboard_lengths(edition, size, rate);
        return std::vector<int>(l.length, l.length + 4);
    };
    EXPECT_EQ(lengths(0, 2, 44100.0f), (std::vector<int>{121, 141, 189, 218}));
    EXPECT_EQ(lengths(1, 2, 44100.0f), (std::vector<int>{89, 97, 113, 127}));
    EXPECT_EQ(lengths(0, 4, 44100.0f), (std::vector<int>{110, 128, 171, 198}));
    EXPECT_EQ(lengths(0, 0, 44100.0f), (std::vector<int>{151, 176, 236, 272}));
    EXPECT_EQ(lengths(0, 9, 48000.0f), lengths(0, 2, 48000.0f));
}

TEST(GuitarSoundboard, AnImpulseReturnsThroughEachLineAfterItsLength)
{
    ModuleHarness h(create_guitar_soundboard("44100 1024 b"), 512);
    h.applyValue(kBodyAmp1Id, 0.0f);
    h.applyValue(kBodyAmp2Id, 0.0f);
    const std::vector<float> out = h.renderInBlocks(512, [](long n, int k) { return k == 1 && n == 0 ? 1.0f : 0.0f; });
    // Between the echoes the high-pass only decays: each line's return is a step against it.
    for (int length : {121, 141, 189, 218}) {
        const float jump = out[static_cast<std::size_t>(length)] - out[static_cast<std::size_t>(length - 1)];
        const float drift = out[static_cast<std::size_t>(length - 1)] - out[static_cast<std::size_t>(length - 2)];
        EXPECT_GT(std::fabs(jump), 10.0f * std::fabs(drift)) << "line of " << length;
    }
}

TEST(GuitarSoundboard, CompensationInputsAreSubtracted)
{
    for (auto create : {create_guitar_soundboard, create_guitar_soundboard_qx1}) {
        ModuleHarness h(create("44100 1024 b"), 64);
        const std::vector<float> out = h.renderInBlocks(64, [](long, int k) { return k == 2 ? 0.8f : 0.0f; });
        for (float x : out)
            EXPECT_FLOAT_EQ(x, -0.1f);
    }
}

TEST(GuitarSoundboard, KnobsRunAgainstTheirParameterAndTheOffsetFoldsIn)
{
    ModuleHarness h(create_guitar_soundboard("44100 1024 b"), 64);
    Parameter* bodyDecay = module_find_parameter_by_id(h.record(), kBodyDecayId)->parameter;
    h.applyMidiFloat(kBodyDecayId, 100.0f);
    EXPECT_EQ(bodyDecay->getMidiValue(), 27);
    const float before = bodyDecay->getValue();
    h.applyMidiFloat(kBodyDecayId, 100.5f);
    EXPECT_EQ(bodyDecay->getValue(), before);
    parameter_event e{};
    EXPECT_EQ(h.get(kBodyDecayId, e), 0);
    EXPECT_EQ(e.kind, kParameterEventMidiFloat);
    EXPECT_EQ(e.midi_float, 100.0f);
    EXPECT_EQ(h.get(kBodyToneId, e), 1);
    // Message 30 keeps the sound and zeroes the offset.
    h.applyMidiFloat(kDecayOffsetId, 117.0f);  // decay offset 127 - 117 = MIDI 10
    const auto render = [&] { return h.renderInBlocks(2048, [](long n, int k) { return k == 1 && n % 300 == 0 ? 1.0f : 0.0f; }); };
    h.record()->reset(h.record());
    const std::vector<float> withOffset = render();
    h.listener.reports.clear();
    h.applyMidi(kApplyDecayOffsetId, 0);
    EXPECT_EQ(module_find_parameter_by_id(h.record(), kDecayOffsetId)->parameter->getValue(), 0.0f);
    EXPECT_EQ(h.listener.reports, (std::vector<RecordingListener::Report>{
                                      {'p', kBodyDecayId, 0}, {'p', kPlateDecayId, 0}, {'p', kDecayOffsetId, 0}}));
    h.record()->reset(h.record());
    const std::vector<float> folded = render();
    for (std::size_t i = 0; i < folded.size(); ++i)
        ASSERT_NEAR(folded[i], withOffset[i], 1e-5f) << i;
}

TEST(GuitarSoundboard, StoredTextHoldsThePlateToneToTheQx1Range)
{
    ModuleHarness h(create_guitar_soundboard("44100 1024 b"));
    h.read("decay_plate 0.5\nsize 4\ndecay_body0_real 3\n}");
    EXPECT_FLOAT_EQ(module_find_parameter_by_id(h.record(), kPlateToneId)->parameter->getValue(), 0.2f);
    EXPECT_EQ(module_find_parameter_by_id(h.record(), kSoundboardSizeId)->parameter->getValue(), 4.0f);
    ModuleHarness qx1(create_guitar_soundboard_qx1("44100 1024 q"));
    qx1.read(h.write() + "}");
    EXPECT_EQ(qx1.write(), h.write());
}

} // namespace
