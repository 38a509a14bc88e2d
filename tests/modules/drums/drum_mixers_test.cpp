// The drum engine's mixers: the channel mixer with its sends, mute, solo and meters, and the
// resonator mixer of a drum voice.

#include "tests/modules/drums/drum_module_rig.h"

#include "engine/modulatable_parameter.h"
#include "modules/drums/drum_mixers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using drum_test::Rig;
using Mixer = pellavin::Mixer;
using ResonatorMixer = pellavin::ResonatorMixer;

// Turns a channel number and one of its per-channel parameters into the mixer's parameter id; it
// is constexpr so the case table below can build ids at compile time.
constexpr int id(int channel, Mixer::ChannelParameter which)
{
    return Mixer::parameterId(channel, which);
}

struct Setting {
    int id;
    float value;
};

// Every setting is written through the rig before any audio runs. With channel 1 at 1.0 and
// channel 2 at 0.5, the expected outputs show the layout: outputs 1 and 2 are the main pair, then
// each channel owns two send outputs, 3–4 for channel 1 and 5–6 for channel 2.
struct MixCase {
    const char* name;
    std::vector<Setting> settings;
    // Outputs 1..6 once every glide has ended, with 1.0 on input 1 and 0.5 on input 2.
    std::vector<float> outputs;
};

// Lets gtest print a failing parameter by its case name instead of as raw bytes.
void PrintTo(const MixCase& c, std::ostream* os)
{
    *os << c.name;
}

// Worked numbers: by default each channel is halved onto both sides, 0.5 + 0.25 = 0.75. Pan 0.5 on
// channel 2 gives 0.5·0.25 = 0.125 left and 0.5·0.75 = 0.375 right, hence 0.625 and 0.875. Gain 2
// with send 1 at 0.5 puts 2·1·0.5 = 1.0 on output 3, so sends follow the gain but not the pan. A
// solo state of 2 silences channel 1 and its send, while the muted channel 2 still sounds.
const MixCase kMixCases[] = {
    {"DefaultsSplitEachChannelInHalves", {}, {0.75f, 0.75f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {"PanLeftSendsAllToOutputOne", {{id(1, Mixer::kPan), -1.0f}}, {1.25f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {"PanRightSendsAllToOutputTwo", {{id(1, Mixer::kPan), 1.0f}}, {0.25f, 1.25f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {"PanIsALinearLaw", {{id(2, Mixer::kPan), 0.5f}}, {0.625f, 0.875f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {"GainScalesTheChannelAndItsSends",
     {{id(1, Mixer::kGain), 2.0f}, {id(1, Mixer::kSend1), 0.5f}, {id(1, Mixer::kSend2), 0.25f}},
     {1.25f, 1.25f, 1.0f, 0.5f, 0.0f, 0.0f}},
    {"EachChannelHasItsOwnSends",
     {{id(2, Mixer::kSend1), 1.0f}, {id(2, Mixer::kSend2), 0.5f}},
     {0.75f, 0.75f, 0.0f, 0.0f, 0.5f, 0.25f}},
    {"MuteSilencesTheChannelAndItsSends",
     {{id(1, Mixer::kMute), 1.0f}, {id(1, Mixer::kSend1), 1.0f}},
     {0.25f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {"SoloSoundsTheSoloedChannelEvenWhenMuted",
     {{id(2, Mixer::kMute), 1.0f}, {Mixer::soloBusStateId(2), 2.0f}, {id(1, Mixer::kSend1), 1.0f}},
     {0.25f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {"ASoloAboveTheChannelCountIsHeldToTheLast",
     {{Mixer::soloBusStateId(2), 7.0f}},
     {0.25f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {"GainThatIsNotANumberIsIgnored",
     {{id(1, Mixer::kGain), std::numeric_limits<float>::quiet_NaN()}},
     {0.75f, 0.75f, 0.0f, 0.0f, 0.0f, 0.0f}},
};

class DrumMixerTable : public ::testing::TestWithParam<MixCase> {};

TEST_P(DrumMixerTable, MixesGainPanSendsMuteAndSolo)
{
    Rig rig("pellavin_mixer", "2 6", 512);
    ASSERT_TRUE(rig);
    for (const Setting& s : GetParam().settings)
        rig.set(s.id, s.value);
    // Six blocks of 512 frames are 3072 frames, past the 441-frame gain glide and the 2205-frame
    // mute fade, so frame 511 of the last block holds settled values; the inputs are refilled
    // before every block.
    for (int block = 0; block < 6; ++block) {
        std::fill(rig.in(1).begin(), rig.in(1).end(), 1.0f);
        std::fill(rig.in(2).begin(), rig.in(2).end(), 0.5f);
        rig.run(512);
    }
    for (int k = 1; k <= 6; ++k)
        EXPECT_FLOAT_EQ(rig.out(k)[511], GetParam().outputs[static_cast<std::size_t>(k - 1)]) << "output " << k;
}

// Each case's name becomes its test name, so the names must be unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, DrumMixerTable, ::testing::ValuesIn(kMixCases),
                         [](const ::testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

// At 44.1 kHz, 441 frames are 10 ms and 2205 frames are 50 ms. Output 1 starts at 0.5 (gain 1
// times the centre pan's half), falls linearly and is exactly 0 from frame 441.
TEST(DrumMixer, GainsGlideOverTenMillisecondsAndMutesFadeOverFifty)
{
    Rig rig("pellavin_mixer", "1 4", 4096);
    rig.set(id(1, Mixer::kGain), 0.0f);
    rig.set(id(1, Mixer::kSend1), 1.0f);
    const std::vector<float> gain = rig.render(600, 600, {}, [](long, int) { return 1.0f; }).audio[0];
    EXPECT_FLOAT_EQ(gain[0], 0.5f);
    EXPECT_NEAR(gain[220], 0.5f * (1.0f - 220.0f / 441.0f), 1e-5f);
    EXPECT_GT(gain[440], 0.0f);
    EXPECT_EQ(gain[441], 0.0f);

    Rig muted("pellavin_mixer", "1 4", 4096);
    muted.set(id(1, Mixer::kSend1), 1.0f);
    // The first render lets the send settle at full level, so the mute's fade is measured from
    // there.
    muted.render(1000, 1000, {}, [](long, int) { return 1.0f; });
    muted.set(id(1, Mixer::kMute), 1.0f);
    const auto r = muted.render(3000, 3000, {}, [](long, int) { return 1.0f; });
    // Frame 1102 is about halfway through the 2205-frame fade, so both the main output and send 1
    // are near half their level.
    EXPECT_NEAR(r.audio[0][1102], 0.5f * (1.0f - 1102.0f / 2205.0f), 1e-4f);
    EXPECT_NEAR(r.audio[2][1102], 1.0f - 1102.0f / 2205.0f, 1e-4f);  // the send falls with it
    EXPECT_EQ(r.audio[0][2205], 0.0f);
    EXPECT_EQ(r.audio[2][2205], 0.0f);
}

TEST(DrumMixer, MissingOutputsAndNoChannelsAreHarmless)
{
    Rig two("pellavin_mixer", "2 2", 64);  // no send outputs
    two.set(id(2, Mixer::kSend1), 1.0f);
    // With two channels these ids land on the solo state, which is held to 2, so channel 2 is
    // soloed. Its 1.0 input halved by the centre pan gives the 0.5 on output 1, and its send has
    // no output to write to.
    two.set(id(3, Mixer::kGain), 5.0f);  // no third channel: the id of "SoloBusState" and beyond
    two.set(id(4, Mixer::kGain), 5.0f);
    EXPECT_EQ(two.value(Mixer::soloBusStateId(2)), 2.0f);  // held to the channel count
    two.render(3200, 64, {}, [](long, int) { return 1.0f; });
    EXPECT_FLOAT_EQ(two.out(1)[63], 0.5f);  // channel 2 alone, soloed

    // With no channels the mixer still overwrites its outputs: the 7.0 placed there becomes 0, and
    // resting does not fail.
    Rig none("pellavin_mixer", "0 2", 64);
    std::fill(none.out(1).begin(), none.out(1).end(), 7.0f);
    none.run(64);
    EXPECT_EQ(none.out(1)[10], 0.0f);
    EXPECT_EQ(none.parameters().size(), 1u);  // "SoloBusState" alone
    none.rest(64);
}

// In 32-frame blocks, two blocks of 1.5 are 64 frames (1.45 ms) and leave the meter dark; four
// blocks are 128 frames (2.9 ms) and light it. Channel 2 stays dark throughout.
TEST(DrumMixer, TheClipMeterLightsAfterAboutTwoMillisecondsOfOverloadAndClearsSlowly)
{
    Rig rig("pellavin_mixer", "2 6", 32);
    const int clip = id(1, Mixer::kClipMeter);
    auto run = [&](int blocks, float level) {
        for (int b = 0; b < blocks; ++b) {
            std::fill(rig.in(1).begin(), rig.in(1).end(), level);
            rig.run(32);
        }
    };
    run(2, 1.5f);
    EXPECT_EQ(rig.value(clip), 0.0f);
    run(2, 1.5f);
    EXPECT_EQ(rig.value(clip), 1.0f);
    EXPECT_EQ(rig.value(id(2, Mixer::kClipMeter)), 0.0f);
    run(100, 0.0f);  // 73 ms: the level has fallen by a twentieth
    EXPECT_EQ(rig.value(clip), 1.0f);
    // 4000 blocks are 128000 frames, about 2.9 s, after which the meter has cleared.
    run(4000, 0.0f);
    EXPECT_EQ(rig.value(clip), 0.0f);

    // Alternating full-scale blocks of ±1.0 never light the meter: a magnitude of exactly 1.0 does
    // not count as overload.
    Rig quiet("pellavin_mixer", "1 4", 32);
    for (int b = 0; b < 200; ++b) {
        std::fill(quiet.in(1).begin(), quiet.in(1).end(), b % 2 ? 1.0f : -1.0f);
        quiet.run(32);
    }
    EXPECT_EQ(quiet.value(id(1, Mixer::kClipMeter)), 0.0f);
}

TEST(DrumMixer, MetersAreReportedEveryBlockAndFallWhileTheEngineRests)
{
    Rig rig("pellavin_mixer", "2 6", 1024);
    const int rms1 = id(1, Mixer::kRmsMeter);
    const int rms2 = id(2, Mixer::kRmsMeter);
    // Each processed block reports every meter once, so 90 blocks give 90 reports per meter.
    for (int b = 0; b < 90; ++b) {
        std::fill(rig.in(1).begin(), rig.in(1).end(), 1.0f);
        std::fill(rig.in(2).begin(), rig.in(2).end(), 0.0f);
        rig.run(1024);
    }
    EXPECT_NEAR(rig.value(rms1), 20.0f, 0.01f);
    EXPECT_NEAR(rig.value(rms2), -173.1f, 0.5f);  // silence holds the mean square near 1e-23 / kR
    const auto reported = [&](int parameter) { return rig.listener.count(parameter); };
    EXPECT_EQ(reported(rms1), 90);
    EXPECT_EQ(reported(id(2, Mixer::kClipMeter)), 90);
    float last = rig.value(rms1);
    // Resting still reports the level meter once per block, and the level keeps falling: five
    // rests bring the count to 95.
    for (int b = 0; b < 5; ++b) {
        rig.rest(1024);
        EXPECT_LT(rig.value(rms1), last) << b;
        last = rig.value(rms1);
    }
    EXPECT_EQ(reported(rms1), 95);
}

TEST(DrumMixer, RestingWithEveryMeterAtTheFloorSetsThemToMinusEightyOnce)
{
    Rig rig("pellavin_mixer", "2 6", 1024);
    // These four blocks write no input, which is enough to take the level meter below -80.
    for (int b = 0; b < 4; ++b)
        rig.run(1024);
    EXPECT_LT(rig.value(id(1, Mixer::kRmsMeter)), -80.0f);
    rig.listener.reports.clear();
    // The first rest snaps the meters to the floor and makes four reports; the rests after it
    // report nothing, since the meters are already there.
    rig.rest(1024);
    EXPECT_EQ(rig.value(id(1, Mixer::kRmsMeter)), -80.0f);
    EXPECT_EQ(rig.value(id(2, Mixer::kRmsMeter)), -80.0f);
    EXPECT_EQ(rig.value(id(1, Mixer::kClipMeter)), 0.0f);
    EXPECT_EQ(rig.listener.reports.size(), 4u);
    rig.rest(1024);
    rig.rest(1024);
    EXPECT_EQ(rig.listener.reports.size(), 4u);
}

// --- The resonator mixer ---

TEST(DrumResonatorMixer, ByDefaultItPassesTheResonatorAlone)
{
    // With no arguments and default gains, input 1 passes unchanged, while inputs 2 and 3 held at
    // 1.0 add nothing.
    Rig rig("pellavin_resonator_mixer", "", 64);
    const std::vector<float> out =
        rig.render(64, 64, {}, [](long n, int inlet) { return inlet == 1 ? 0.01f * static_cast<float>(n) : 1.0f; })
            .audio[0];
    for (int n = 0; n < 64; ++n)
        EXPECT_EQ(out[static_cast<std::size_t>(n)], 0.01f * static_cast<float>(n));
}

TEST(DrumResonatorMixer, GainsGlideOverTenMillisecondsAndModulationScalesByOctaves)
{
    Rig rig("pellavin_resonator_mixer", "", 1024);
    rig.set(ResonatorMixer::kMalletGainId, 0.5f);
    // Builds an input generator that puts 1.0 on one inlet and 0 on the others.
    const auto only = [](int port) {
        return [port](long, int inlet) { return inlet == port ? 1.0f : 0.0f; };
    };
    std::vector<float> out = rig.render(1000, 1000, {}, only(2)).audio[0];
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[220], 0.5f * 220.0f / 441.0f, 1e-6f);
    EXPECT_EQ(out[441], 0.5f);
    // A modulation amount on a gain's id plus the offset scales it by octaves: +1 doubles it and
    // -2 quarters it.
    rig.set(ResonatorMixer::kMalletGainId + kAutoModulatorIdOffset, 1.0f);
    out = rig.render(1000, 1000, {}, only(2)).audio[0];
    EXPECT_EQ(out[999], 1.0f);  // 0.5 · 2^1
    rig.set(ResonatorMixer::kNoiseGainId, 0.25f);
    rig.set(ResonatorMixer::kNoiseGainId + kAutoModulatorIdOffset, -2.0f);
    rig.set(ResonatorMixer::kResonatorGainId, 0.0f);
    // With every input at 1.0, the result is mallet 1.0 (0.5 raised an octave) plus noise 0.25/4,
    // because the resonator gain has glided to 0 by frame 999.
    out = rig.render(1000, 1000, {}, [](long, int) { return 1.0f; }).audio[0];
    EXPECT_FLOAT_EQ(out[999], 1.0f + 0.25f / 4.0f);
}

// Every gain at the top of its range with full-scale inputs: the three products each fit the float
// range, their sum would not; the mix stays finite at the gains' bound.
TEST(DrumResonatorMixer, GainsAtTheTopOfTheirRangeKeepTheMixFinite)
{
    Rig rig("pellavin_resonator_mixer", "", 64);
    for (int id : {ResonatorMixer::kResonatorGainId, ResonatorMixer::kMalletGainId, ResonatorMixer::kNoiseGainId})
        rig.set(id, 1.7e38f);  // the top of the range (an infinite value would change nothing)
    rig.record()->reset(rig.record());  // the gains jump to their targets
    // Each product, 1.7e38, fits below the float maximum of about 3.4e38, but the three together
    // (5.1e38) would not. The expected output for ±1 on every input is a single product of
    // ±1.7e38.
    for (float level : {1.0f, -1.0f}) {
        const std::vector<float> out = rig.render(64, 64, {}, [level](long, int) { return level; }).audio[0];
        EXPECT_EQ(out[63], level * 1.7e38f);
    }
    // With input 2 negated, two products cancel, and the expected mix is the one product left,
    // 1.7e38.
    const std::vector<float> mixed =
        rig.render(64, 64, {}, [](long, int inlet) { return inlet == 2 ? -1.0f : 1.0f; }).audio[0];
    EXPECT_FLOAT_EQ(mixed[63], 1.7e38f);
}

} // namespace
