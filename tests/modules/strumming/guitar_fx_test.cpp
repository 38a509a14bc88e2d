// The guitar chain's spring reverb and the small strum-graph modules: string mapper, side-chain
// mixer and tone modulation scaler.

#include "modules/strumming/spring_reverb_gtr.h"
#include "modules/strumming/string_mapper.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Sample rate of every rig here.
constexpr int kRate = 44100;

// --- Spring reverb ---

using Reverb = MidiRig<GuitarSpringReverbModule>;

// Runs `samples` samples of the signal given by `in(n)` through the reverb in blocks of `block`.
template <typename Signal>
std::vector<float> renderReverb(Reverb& rig, int samples, Signal in, int block = 64)
{
    std::vector<float> out;
    for (int done = 0; done < samples; done += block) {
        // The last block takes whatever samples remain, which may be fewer than block.
        const int n = samples - done < block ? samples - done : block;
        for (int i = 0; i < n; ++i)
            rig.audioIn(1)[static_cast<std::size_t>(i)] = in(done + i);
        rig.run(n);
        out.insert(out.end(), rig.audioOut(1).begin(), rig.audioOut(1).begin() + n);
    }
    return out;
}

// A unit impulse at sample 0.
auto impulse = [](int n) { return n == 0 ? 1.0f : 0.0f; };

// The wet level at full mix, ramps settled.
void fullMix(Reverb& rig)
{
    rig.set(GuitarSpringReverbModule::kMixId, 0.5f);
    // Resetting after the mix change puts the wet and dry gains on their targets, so no glide is
    // in the output.
    rig.module().reset();
}

TEST(GuitarSpringReverb, LinesHaveTheirLengthsAndTheAllPassDelay)
{
    Reverb rig("", kRate, 64);
    const GuitarSpringReverbModule& m = rig.module();
    // Expected delay length of each line.
    const int lengths[] = {1543, 1675, 1808};
    for (int i = 0; i < GuitarSpringReverbModule::kLines; ++i) {
        EXPECT_EQ(m.lines[i].D, lengths[i]) << "line " << i + 1;
        EXPECT_EQ(m.lines[i].t, 90);
        // The product is truncated. For example, 1543 · 0.453 = 698.979 gives 698.
        EXPECT_EQ(m.lines[i].w, static_cast<int>(lengths[i] * 0.453f));
        EXPECT_NEAR(m.lines[i].k, -0.10680687f, 1e-7f);
    }
}

TEST(GuitarSpringReverb, AnImpulseReachesEachLineAfterItsTravelTimeInverted)
{
    Reverb rig("", kRate, 64);
    fullMix(rig);
    const std::vector<float> out = renderReverb(rig, 1900, impulse);
    EXPECT_NE(out[0], 0.0f);  // the dry impulse
    for (int n = 1; n < 1542; ++n)
        ASSERT_EQ(out[static_cast<std::size_t>(n)], 0.0f) << "sample " << n;
    EXPECT_LT(out[1542], 0.0f);  // the all-pass's direct term turns it over
    // Lines 2 and 3 add their own first arrivals.
    for (int n : {1674, 1807}) {
        const float before = out[static_cast<std::size_t>(n - 1)];
        const float at = out[static_cast<std::size_t>(n)];
        EXPECT_LT(at - before, -0.01f) << "sample " << n;
    }
}

TEST(GuitarSpringReverb, OffAndZeroMixPassTheInputExactly)
{
    auto sine = [](int n) { return 0.7f * std::sin(0.05f * static_cast<float>(n)); };
    {
        // The default mix is 0, so the input must come out bit for bit.
        Reverb rig("", kRate, 64);  // the mix starts at 0
        const std::vector<float> out = renderReverb(rig, 500, sine);
        for (int n = 0; n < 500; ++n)
            ASSERT_EQ(out[static_cast<std::size_t>(n)], sine(n));
    }
    Reverb rig("", kRate, 64);
    fullMix(rig);
    // Off must pass the input exactly even at full mix.
    rig.set(GuitarSpringReverbModule::kOnOffId, 0.0f);
    const std::vector<float> out = renderReverb(rig, 500, sine);
    for (int n = 0; n < 500; ++n)
        ASSERT_EQ(out[static_cast<std::size_t>(n)], sine(n));
}

TEST(GuitarSpringReverb, SwitchingOffEmptiesTheSprings)
{
    Reverb rig("", kRate, 64);
    fullMix(rig);
    renderReverb(rig, 1000, [](int n) { return n < 500 ? 0.5f * std::sin(0.3f * static_cast<float>(n)) : 0.0f; });
    // Off then on, with no samples between, must empty the delay lines.
    rig.set(GuitarSpringReverbModule::kOnOffId, 0.0f);
    rig.set(GuitarSpringReverbModule::kOnOffId, 1.0f);
    // Only the high-pass's anti-denormal offset remains, far below any audible level.
    const std::vector<float> out = renderReverb(rig, 3000, [](int) { return 0.0f; });
    for (float v : out)
        ASSERT_LT(std::fabs(v), 1e-20f);
}

TEST(GuitarSpringReverb, ConstantInputLeavesNoWetSignalAndTheTailDecays)
{
    Reverb rig("", kRate, 256);
    fullMix(rig);
    // The current dry gain, after fullMix has left it settled.
    const float dry = rig.module().mix.dryGain.current;
    const std::vector<float> out = renderReverb(rig, 4 * kRate, [](int) { return 0.5f; }, 256);
    // After four seconds of constant 0.5, only the dry part remains, showing the wet path passes
    // no DC.
    EXPECT_NEAR(out.back() - 0.5f * dry, 0.0f, 1e-3f);
    Reverb tail("", kRate, 256);
    fullMix(tail);
    const std::vector<float> ring = renderReverb(tail, 4 * kRate, impulse, 256);
    float early = 0.0f;
    float late = 0.0f;
    // This window covers the first arrivals from all three lines.
    for (int n = 1500; n < 20000; ++n)
        early = std::max(early, std::fabs(ring[static_cast<std::size_t>(n)]));
    for (int n = 3 * kRate; n < 4 * kRate; ++n)
        late = std::max(late, std::fabs(ring[static_cast<std::size_t>(n)]));
    EXPECT_GT(early, 1e-3f);
    // The last second must be 60 dB (a factor of 1e-3) below the early peak.
    EXPECT_LT(late, early * 1e-3f);
}

TEST(GuitarSpringReverb, MixChangesGlideOverAMillisecond)
{
    Reverb rig("", kRate, 64);
    rig.set(GuitarSpringReverbModule::kMixId, 0.5f);
    ParameterSmoothValue& wet = rig.module().mix.wetGain;
    EXPECT_TRUE(wet.isGliding());
    // Mix glides over fs/1000 = 44 samples: still gliding after 43, at rest after the 44th.
    renderReverb(rig, 43, [](int) { return 0.0f; });
    EXPECT_TRUE(wet.isGliding());
    renderReverb(rig, 1, [](int) { return 0.0f; });
    EXPECT_FALSE(wet.isGliding());
}

// --- String mapper ---

TEST(PluckettStringMapper, EmitsNoMidiWhateverItReceives)
{
    MidiRig<PluckettStringMapperModule> rig("", kRate, 64);
    // addEvent(frame, status, data1, data2): a note-on, a controller and a note-on on channel 8.
    rig.in().addEvent(0, 0x90, 60, 100);
    rig.in().addEvent(5, 0xB6, 30, 64);
    rig.in().addEvent(9, 0x97, 3, 90);
    rig.run(64);
    EXPECT_TRUE(rig.outEvents().empty());
}

// --- Side-chain mixer ---

using SideChain = MidiRig<PluckettStereoSideChainMixer>;

void fillSideChain(SideChain& rig)
{
    // Ports 1 and 2 get 0.1 and 0.2 (the main pair), ports 3 and 4 get 0.3 and 0.4 (the side
    // pair).
    for (int port = 1; port <= 4; ++port)
        for (float& v : rig.audioIn(port))
            v = 0.1f * static_cast<float>(port);
}

TEST(PluckettSideChainMixer, ZeroGainCopiesTheMainPair)
{
    SideChain rig("", kRate, 64);
    fillSideChain(rig);
    rig.run(64);
    for (int i = 0; i < 64; ++i) {
        // At the default gain of 0, the outputs equal the main pair exactly.
        EXPECT_EQ(rig.audioOut(1)[static_cast<std::size_t>(i)], 0.1f);
        EXPECT_EQ(rig.audioOut(2)[static_cast<std::size_t>(i)], 0.2f);
    }
}

// Test name, creation text and the largest side-chain gain that text allows.
struct MaximumCase {
    const char* name;
    const char* arguments;
    float maximum;
};

class SideChainMaximum : public ::testing::TestWithParam<MaximumCase> {};

TEST_P(SideChainMaximum, TheCreationTextSetsTheLargestGain)
{
    SideChain rig(GetParam().arguments, kRate, 64);
    fillSideChain(rig);
    // 100 is far above every maximum, so the gain ends clamped. With "2.5", output 1 becomes 0.1 +
    // 2.5 · 0.3 = 0.85.
    rig.set(PluckettStereoSideChainMixer::kSideChainGainId, 100.0f);
    rig.run(64);  // 44 samples of glide, then the limit
    const float g = GetParam().maximum;
    EXPECT_NEAR(rig.audioOut(1)[63], 0.1f + g * 0.3f, 1e-5f);
    EXPECT_NEAR(rig.audioOut(2)[63], 0.2f + g * 0.4f, 1e-5f);
}

// An empty creation text allows a maximum of 1, and "0" disables the side chain.
INSTANTIATE_TEST_SUITE_P(Texts, SideChainMaximum,
                         ::testing::Values(MaximumCase{"NoNumber", "", 1.0f}, MaximumCase{"TwoAndAHalf", "2.5", 2.5f},
                                           MaximumCase{"Zero", "0", 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PluckettSideChainMixer, GainGlidesOverAMillisecond)
{
    SideChain rig("", kRate, 64);
    fillSideChain(rig);
    rig.set(PluckettStereoSideChainMixer::kSideChainGainId, 1.0f);
    rig.run(64);
    const std::vector<float>& out = rig.audioOut(1);
    EXPECT_EQ(out[0], 0.1f);               // the glide starts from the old value
    EXPECT_LT(out[20], 0.1f + 0.3f * 0.9f);
    // 0.1 + 1 · 0.3 = 0.4.
    EXPECT_NEAR(out[44], 0.4f, 1e-6f);     // landed after 44 steps
}

// --- Tone modulation amount ---

using Scaler = MidiRig<PluckettPMToneModulationAmount>;

void centredInputs(Scaler& rig, float value)
{
    // The six inputs are ports 2 to 7, feeding outputs 1 to 6.
    for (int port = 2; port <= 7; ++port)
        for (float& v : rig.audioIn(port))
            v = value;
}

TEST(PluckettToneModulationAmount, MapsCentredSignalsToSignedAmounts)
{
    Scaler rig("", kRate, 64);
    rig.set(PluckettPMToneModulationAmount::kModulationAmountId, 0.5f);
    // Output is (input - 0.5) · 2 · amount. With amount 0.5, input 1 gives 0.5, 0 gives -0.5 and
    // 0.5 gives 0.
    for (auto [in, expected] : {std::pair{1.0f, 0.5f}, {0.0f, -0.5f}, {0.5f, 0.0f}}) {
        centredInputs(rig, in);
        rig.run(64);
        for (int k = 1; k <= 6; ++k)
            EXPECT_FLOAT_EQ(rig.audioOut(k)[10], expected) << "input " << in << " output " << k;
    }
}

TEST(PluckettToneModulationAmount, KeyThreeFixesTheScaleFromItsFrame)
{
    Scaler rig("", kRate, 64);
    rig.set(PluckettPMToneModulationAmount::kModulationAmountId, 0.25f);  // scale 0.5
    centredInputs(rig, 1.0f);
    // A note-on for key 3 on channel 8 at frame 10 and its note-off at frame 30. From input 1, the
    // output is 0.3 in place of 0.25 only between those frames.
    rig.in().addEvent(10, 0x97, 3, 100);
    rig.in().addEvent(30, 0x87, 3, 0);
    rig.run(64);
    const std::vector<float>& out = rig.audioOut(1);
    EXPECT_FLOAT_EQ(out[9], 0.25f);
    EXPECT_FLOAT_EQ(out[10], 0.3f);
    EXPECT_FLOAT_EQ(out[29], 0.3f);
    EXPECT_FLOAT_EQ(out[30], 0.25f);

    // While held, the parameter does not move the scale; releasing applies it.
    rig.in().addEvent(0, 0x97, 3, 100);
    rig.run(64);
    rig.set(PluckettPMToneModulationAmount::kModulationAmountId, -1.0f);
    rig.run(64);
    EXPECT_FLOAT_EQ(rig.audioOut(1)[0], 0.3f);
    rig.in().addEvent(0, 0x87, 3, 0);
    rig.run(64);
    // Releasing applies amount -1: (1 - 0.5) · 2 · (-1) = -1.
    EXPECT_FLOAT_EQ(rig.audioOut(1)[0], -1.0f);
}

TEST(PluckettToneModulationAmount, AResetOfSeveralKeysLeavesTheHeldScale)
{
    Scaler rig("", kRate, 64);
    rig.set(PluckettPMToneModulationAmount::kModulationAmountId, 0.25f);
    centredInputs(rig, 1.0f);
    rig.in().addEvent(0, 0x97, 3, 100);
    rig.in().addEvent(0, 0x97, 5, 100);
    // Controller 123 (all notes off) comes after keys 3 and 5 are held. Key 3's count drops to 0,
    // yet the output keeps 0.3.
    rig.in().addEvent(5, 0xB7, 123, 0);  // all notes off on channel 8
    rig.run(64);
    EXPECT_FLOAT_EQ(rig.audioOut(1)[63], 0.3f);
    EXPECT_EQ(rig.module().keys[3], 0);
}

TEST(PluckettToneModulationAmount, EventsBeyondTheBlockWaitForTheirFrame)
{
    Scaler rig("", kRate, 64);
    rig.set(PluckettPMToneModulationAmount::kModulationAmountId, 0.25f);
    centredInputs(rig, 1.0f);
    // Frame 40 lies beyond a 32-sample run, so the event waits: the output stays 0.25 and key 3 is
    // not yet counted.
    rig.in().addEvent(40, 0x97, 3, 100);
    rig.run(32);
    for (int i = 0; i < 32; ++i)
        EXPECT_FLOAT_EQ(rig.audioOut(1)[static_cast<std::size_t>(i)], 0.25f);
    EXPECT_EQ(rig.module().keys[3], 0);
}

} // namespace
