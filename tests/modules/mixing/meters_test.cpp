// The console mixers and the meters: the solo and mute table, the balance law, metering before the
// switches, how readings fall while processing and while the graph sleeps, and when they come to
// rest; the level module's whole-decibel items.

#include "tests/support/class_module_rig.h"

#include "modules/mixing/console_mixers.h"
#include "modules/mixing/meters.h"
#include "engine/host_listener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using class_module_test::Rig;

// The values a module reports to the graph's listener, in order.
class ReportLog : public OrvGuiQueueWriter {
public:
    // Messages are ignored; only parameter reports are kept.
    void postMessage(const OrvGuiMessage&) override {}
    // Each report is appended as it arrives, so the vector keeps the order in which the module
    // reported.
    void parameterValueChanged(module_record*, std::int32_t id, float value) override { reports.emplace_back(id, value); }

    std::vector<int> ids() const
    {
        std::vector<int> result;
        for (const auto& [id, value] : reports)
            result.push_back(id);
        return result;
    }

    std::vector<std::pair<int, float>> reports;
};

// Calls the record's idle hook directly, the path the graph takes while it sleeps, rather than
// running a processed block.
template <typename Module>
void sleep(Rig<Module>& rig, int frames)
{
    rig.record()->idle_process(rig.record(), frames);
}

// Runs `blocks` blocks of `frames` frames with every input holding `value`.
template <typename Module>
void runConstant(Rig<Module>& rig, int blocks, int frames, float value)
{
    // Input ports are numbered from 1 to input_count.
    for (int port = 1; port <= rig.record()->input_count; ++port)
        std::fill(rig.input(port).begin(), rig.input(port).end(), value);
    for (int b = 0; b < blocks; ++b)
        rig.run(frames);
}

// --- Consoles ---

template <typename Console>
class Consoles : public ::testing::Test {};

using ConsoleTypes = ::testing::Types<DoubleStereoMixer, DoubleStereoMixerWithVuMeter>;

// Gives each typed-test instance the name of its console type instead of an index.
class ConsoleNames {
public:
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, DoubleStereoMixer> ? "DoubleStereoMixer" : "DoubleStereoMixerWithVuMeter";
    }
};

TYPED_TEST_SUITE(Consoles, ConsoleTypes, ConsoleNames);

// Events 7, 5 and 6 set solo, Mute1 and Mute2, and the inputs are channel 1 (1, 10) and channel 2
// (100, 1000), so each output shows which channels pass; for example, 101 on output 1 means both
// do. With solo 0, any nonzero mute silences its channel, even 0.3. Solo 1 or 1.5 passes channel 1
// whatever the mutes are, and solo 2 passes only channel 2. Each case builds a fresh rig so that
// no fade carries over, and five 512-frame blocks (2560 frames) outlast the 2205-frame fade.
TYPED_TEST(Consoles, SoloAndMuteTable)
{
    struct Case {
        float solo;
        float mute1;
        float mute2;
        bool on1;
        bool on2;
    };
    const Case cases[] = {
        {0, 0, 0, true, true},   {0, 1, 0, false, true},  {0, 0, 1, true, false}, {0, 1, 1, false, false},
        {0, 0.3f, 0, false, true}, {1, 1, 0, true, false}, {1, 0, 0, true, false}, {1.5f, 1, 1, true, false},
        {2, 1, 1, false, true},  {2, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        Rig<TypeParam> rig(44100, 512);
        rig.event(7, c.solo);
        rig.event(5, c.mute1);
        rig.event(6, c.mute2);
        rig.fill({1.0f, 10.0f, 100.0f, 1000.0f});
        for (int b = 0; b < 5; ++b)  // the 50 ms fade: 2205 frames
            rig.run(512);
        const float s1 = c.on1 ? 1.0f : 0.0f;
        const float s2 = c.on2 ? 1.0f : 0.0f;
        const std::string name = "solo " + std::to_string(c.solo) + " mutes " + std::to_string(c.mute1) + " " +
                                 std::to_string(c.mute2);
        EXPECT_EQ(rig.output(1)[511], 1.0f * s1 + 100.0f * s2) << name;
        EXPECT_EQ(rig.output(2)[511], 10.0f * s1 + 1000.0f * s2) << name;
    }
}

// One block is exactly the 2205-frame fade. The sample right after the event is still 1, so the
// fade starts from the current gain. Sample 1102 reads 1 − 1102/2205 ≈ 0.5002, and the last sample
// is still above zero. Only the first sample of the next block reaches 0.
TYPED_TEST(Consoles, AMuteFadesOverFiftyMilliseconds)
{
    Rig<TypeParam> rig(44100, 2205);
    rig.fill({1.0f, 1.0f, 0.0f, 0.0f});
    rig.run(2205);
    rig.event(5, 1.0f);
    rig.run(2205);
    EXPECT_EQ(rig.output(1)[0], 1.0f);
    EXPECT_NEAR(rig.output(1)[1102], 1.0f - 1102.0f / 2205.0f, 1e-4f);
    EXPECT_GT(rig.output(1)[2204], 0.0f);
    rig.run(1);
    EXPECT_EQ(rig.output(1)[0], 0.0f);
}

// Gain1 2 makes channel 1 (2, 20). At pan 0.5, half of the left moves into the right, giving left
// 1 and right 20 + 1 = 21. At pan −0.5, half of the right folds into the left, giving left 2 + 10
// = 12 and right 10. At the ends the whole of one side lands on the other, for example 2 + 20 =
// 22.
TYPED_TEST(Consoles, TheBalanceFoldsTheFarSideIntoTheNearOne)
{
    struct Case {
        float pan;
        float left;
        float right;
    };
    // Channel 1 inputs (1, 10), channel 2 silent; Gain1 2.
    for (const Case& c : {Case{-1.0f, 22.0f, 0.0f}, Case{1.0f, 0.0f, 22.0f}, Case{0.5f, 1.0f, 21.0f},
                          Case{-0.5f, 12.0f, 10.0f}, Case{0.0f, 2.0f, 20.0f}}) {
        Rig<TypeParam> rig(44100, 64);
        rig.load("Gain1 2 Pan1 " + std::to_string(c.pan) + " }");
        rig.fill({1.0f, 10.0f, 0.0f, 0.0f});
        rig.run(64);
        EXPECT_EQ(rig.output(1)[63], c.left) << c.pan;
        EXPECT_EQ(rig.output(2)[63], c.right) << c.pan;
    }
}

// Mute1 and Master 0 silence the output, yet the channel 1 left RMS meter still reads full scale
// after 1000 blocks. The two console types number that meter differently, 9 and 8.
TYPED_TEST(Consoles, MetersMeasureBeforeMuteAndMaster)
{
    Rig<TypeParam> rig(44100, 512);
    rig.event(5, 1.0f);  // Mute1
    rig.event(4, 0.0f);  // Master
    runConstant(rig, 1000, 512, 1.0f);
    EXPECT_EQ(rig.output(1)[511], 0.0f);
    // Channel 1 left, RMS: full scale reads 20.
    const int rmsId = std::is_same_v<TypeParam, DoubleStereoMixer> ? 9 : 8;
    const auto* rms = dynamic_cast<DirectParameter*>(rig.module().getParameter(rmsId));
    ASSERT_NE(rms, nullptr);
    EXPECT_NEAR(rms->value, 20.0f, 5e-3f);  // the float follower settles just below full power
}

TEST(DoubleStereoMixer, PeaksHoldForATenthOfASecondThenFallAndTheRmsFallsAtItsRate)
{
    // A full second of silence is 100 blocks of 441 frames. Over it the RMS falls 4.3333335, and
    // the peak holds for 0.1 s and then falls for 0.9 s at 8.666667 per second, so it lands near
    // 20 − 7.8 = 12.2.
    Rig<DoubleStereoMixer> rig(44100, 441);
    ReportLog log;
    rig.record()->listener = &log;
    runConstant(rig, 1000, 441, 1.0f);
    FallingMeterBank<4>& m = rig.module().meters;
    EXPECT_EQ(m.peak[0].value, 20.0f);
    EXPECT_NEAR(m.rms[0].value, 20.0f, 5e-3f);  // the float follower settles just below full power
    const float loudRms = m.rms[0].value;
    // Every block reports the eight meters in table order.
    const std::vector<int> ids = log.ids();
    const std::vector<int> lastEight(ids.end() - 8, ids.end());
    EXPECT_EQ(lastEight, (std::vector<int>{9, 10, 11, 12, 13, 14, 15, 16}));

    runConstant(rig, 100, 441, 0.0f);  // one second of silence
    EXPECT_NEAR(m.rms[0].value, loudRms - 4.3333335f, 1e-3f);
    EXPECT_NEAR(m.peak[0].value, 20.0f - 8.666667f * 0.9f, 0.1f);

    // A peak of 0.1 reads 0; a louder one restarts the hold.
    Rig<DoubleStereoMixer> quiet(44100, 441);
    runConstant(quiet, 2, 441, 0.1f);
    EXPECT_NEAR(quiet.module().meters.peak[0].value, 0.0f, 1e-5f);
    // The log is declared after the rig and is destroyed first, so the listener pointer is cleared
    // before the log goes.
    rig.record()->listener = nullptr;
}

TEST(DoubleStereoMixer, IdleMetersFallAfterSoundAndComeToRestAfterSilence)
{
    // One idle block of 441 frames lowers the RMS by 441 × 4.3333335 / 44100 ≈ 0.0433 and sends
    // the peak straight to −80. The loop is capped at 100000 blocks, and exact equality shows the
    // fall stops at −210 rather than passing it.
    Rig<DoubleStereoMixer> loud(44100, 441);
    ASSERT_NE(loud.record()->idle_process, nullptr);
    runConstant(loud, 10, 441, 1.0f);
    FallingMeterBank<4>& m = loud.module().meters;
    const float before = m.rms[0].value;
    sleep(loud, 441);
    EXPECT_NEAR(m.rms[0].value, before - 441.0f * 4.3333335f / 44100.0f, 1e-4f);
    EXPECT_EQ(m.peak[0].value, -80.0f);
    for (int b = 0; b < 100000 && m.rms[0].value > -210.0f; ++b)
        sleep(loud, 441);
    EXPECT_EQ(m.rms[0].value, -210.0f);

    // After silence, the first idle block moves every RMS reading to −80 and reports all eight
    // meters. The second idle block reports nothing, which shows the bank has come to rest.
    Rig<DoubleStereoMixer> silent(44100, 441);
    runConstant(silent, 10, 441, 0.0f);
    ReportLog log;
    silent.record()->listener = &log;
    sleep(silent, 441);
    for (const DirectParameter& p : silent.module().meters.rms)
        EXPECT_EQ(p.value, -80.0f);
    EXPECT_EQ(log.reports.size(), 8u);
    sleep(silent, 441);  // at rest: nothing more
    EXPECT_EQ(log.reports.size(), 8u);
    silent.record()->listener = nullptr;
}

TEST(DoubleStereoMixerWithVuMeter, ClipLightsOnLoudChannelsAndIdleRestsAtMinus80AndZero)
{
    // Every input holds 1.5, so channel 1 clips, and output 1 sums both channels' left inputs: 1.5
    // + 1.5 = 3. A silent rig that then sleeps parks each RMS at −80 and each clip at 0, and
    // clears active.
    Rig<DoubleStereoMixerWithVuMeter> rig(44100, 1024);  // blocks beyond the 512-frame buses
    runConstant(rig, 4, 1024, 1.5f);
    ClipMeterBank<4>& m = rig.module().meters;
    EXPECT_EQ(m.clip[0].value, 1.0f);
    EXPECT_EQ(rig.output(1)[1023], 3.0f);

    Rig<DoubleStereoMixerWithVuMeter> silent(44100, 512);
    runConstant(silent, 2, 512, 0.0f);
    sleep(silent, 512);
    ClipMeterBank<4>& s = silent.module().meters;
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(s.rms[c].value, -80.0f);
        EXPECT_EQ(s.clip[c].value, 0.0f);
    }
    EXPECT_FALSE(s.active);
}

// --- VU meters ---

// Alternating ±amplitude, n samples through `rig` one sample at a time; the first sample count at
// which Clip lit, or 0.
int squareWave(Rig<MonoVuMeter>& rig, float amplitude, int n)
{
    int lit = 0;
    for (int i = 0; i < n; ++i) {
        rig.input(1)[0] = (i & 1) ? -amplitude : amplitude;
        rig.run(1);
        if (!lit && rig.module().bank.clip[0].value == 1.0f)
            lit = i + 1;
    }
    return lit;
}

TEST(MonoVuMeter, FullScaleReadsTwentyWithoutClipAndALouderSquareClipsAfterAbout125Samples)
{
    // Two seconds (88200 samples) at amplitude 1 never light Clip and read 20. Amplitude 1.2 must
    // light it after 110 to 140 samples. Amplitude 5 still reads no more than 20.
    Rig<MonoVuMeter> full(44100, 1);
    EXPECT_EQ(squareWave(full, 1.0f, 88200), 0);
    EXPECT_NEAR(full.module().bank.rms[0].value, 20.0f, 1e-3f);

    Rig<MonoVuMeter> loud(44100, 1);
    const int lit = squareWave(loud, 1.2f, 1000);
    EXPECT_GT(lit, 110);
    EXPECT_LT(lit, 140);

    Rig<MonoVuMeter> beyond(44100, 1);
    squareWave(beyond, 5.0f, 88200);
    EXPECT_NEAR(beyond.module().bank.rms[0].value, 20.0f, 1e-3f);  // measured as ±3, at most 20
}

TEST(MonoVuMeter, SilenceReadsNear192AfterABlockSettlesNear173AndOnlyIdleDecayReaches210)
{
    // A fresh meter reads −80. Processing silence drops it to about −192 after one block and lets
    // it settle near −173 after 2000 more, so processing never reaches −210. Only idle decay does,
    // as the stereo part shows, where the loop is capped at 20000 blocks and watches channel index
    // 1.
    Rig<MonoVuMeter> rig(44100, 64);
    EXPECT_EQ(rig.module().bank.rms[0].value, -80.0f);
    rig.run(64);
    EXPECT_NEAR(rig.module().bank.rms[0].value, -192.0f, 0.5f);
    runConstant(rig, 2000, 64, 0.0f);
    EXPECT_NEAR(rig.module().bank.rms[0].value, -173.0f, 0.5f);

    // Rest at the first idle block, when the reading is at -80 or below.
    sleep(rig, 64);
    EXPECT_EQ(rig.module().bank.rms[0].value, -80.0f);
    EXPECT_FALSE(rig.module().bank.active);

    Rig<StereoVuMeter> loud(44100, 64);
    runConstant(loud, 10, 64, 0.5f);
    for (int b = 0; b < 20000 && loud.module().bank.rms[1].value > -210.0f; ++b)
        sleep(loud, 64);
    EXPECT_EQ(loud.module().bank.rms[0].value, -210.0f);
    EXPECT_EQ(loud.module().bank.rms[1].value, -210.0f);
}

TEST(MiniVuMeter, PeaksHoldATenthOfASecondAndFallTwiceAsFastAsTheRms)
{
    // The 5 silent blocks are 0.05 s, inside the 0.1 s hold, so the peak stays at 20. After 95
    // more blocks (1 s of silence in all), the peak has fallen for 0.9 s at 8.666667 per second,
    // twice the RMS rate of 4.3333335.
    Rig<MiniVuMeter> rig(44100, 441);
    runConstant(rig, 100, 441, 1.0f);
    FallingMeterBank<2>& m = rig.module().bank;
    EXPECT_EQ(m.peak[0].value, 20.0f);
    const float loudRms = m.rms[0].value;
    runConstant(rig, 5, 441, 0.0f);  // within the hold
    EXPECT_EQ(m.peak[0].value, 20.0f);
    runConstant(rig, 95, 441, 0.0f);
    EXPECT_NEAR(m.peak[0].value, 20.0f - 8.666667f * 0.9f, 0.1f);
    EXPECT_NEAR(m.rms[0].value, loudRms - 4.3333335f, 1e-3f);

    // Idle: the RMS keeps falling, the peaks park at -80.
    const float rms = m.rms[0].value;
    sleep(rig, 441);
    EXPECT_NEAR(m.rms[0].value, rms - 441.0f * 4.3333335f / 44100.0f, 1e-4f);
    EXPECT_EQ(m.peak[1].value, -80.0f);
}

TEST(FastVuMeter, WritesBothLevelsIntoTheDisplayBufferAndNothingWithoutOne)
{
    // canDo(25) returning 1 says the meter takes a display buffer through command 25. Slot 3 is
    // preset to 9 so the test can show that only slots 0 and 1 are written and slot 2 stays 0. The
    // 600 blocks (6 s) let both levels settle at 20. A two-slot buffer gets nothing written.
    Rig<FastVuMeter> rig(44100, 441);
    EXPECT_EQ(rig.canDo(25), 1);
    runConstant(rig, 10, 441, 1.0f);  // no buffer: computes only
    SharedBuffer buffer = SharedBuffer::make(4);
    buffer.set(3, 9.0f);
    ASSERT_EQ(rig.record()->dispatch(rig.record(), 25, &buffer), 1);
    runConstant(rig, 600, 441, 1.0f);
    EXPECT_NEAR(buffer.get(0), 20.0f, 1e-2f);
    EXPECT_NEAR(buffer.get(1), 20.0f, 1e-2f);
    EXPECT_EQ(buffer.get(2), 0.0f);
    EXPECT_EQ(buffer.get(3), 9.0f);

    SharedBuffer tiny = SharedBuffer::make(2);
    rig.record()->dispatch(rig.record(), 25, &tiny);
    rig.run(441);
    EXPECT_EQ(tiny.get(0), 0.0f);
}

// --- LevelModule ---

TEST(LevelModule, ItemZeroReadsMinusInfinityAndSilenceStaysAtMinus100)
{
    // Item i reads i − 127 dB, so silence puts the peak at item 27, which reads −100 dB. Item 0
    // reads −inf dB before any block has run.
    Rig<LevelModule> rig(44100, 512);
    EXPECT_EQ(rig.module().rmsLevel.getDisplayText(), "-inf dB");
    EXPECT_EQ(rig.module().peakLevel.getDisplayText(), "-inf dB");
    runConstant(rig, 20, 512, 0.0f);
    EXPECT_EQ(rig.module().peakLevel.getValue(), 27.0f);
    EXPECT_EQ(rig.module().rmsLevel.getValue(), 30.0f);
    EXPECT_EQ(rig.module().peakLevel.getDisplayText(), "-100 dB");
    EXPECT_EQ(rig.module().clipIndicator.getDisplayText(), "Good");
}

TEST(LevelModule, FullScaleReadsZeroAndASampleAboveOneClipsForTwoHundredUpdates)
{
    // An integration time of 0.01 lets the RMS reach item 127 (0 dB) within 20 blocks. Five blocks
    // of 1.5 (2560 samples) are enough to pass one 2206-sample update, which lights the clip
    // indicator.
    Rig<LevelModule> rig(44100, 512);
    rig.event(LevelModule::kIntegrationTimeId, 0.01f);  // settles quickly
    runConstant(rig, 20, 512, 1.0f);
    EXPECT_EQ(rig.module().peakLevel.getValue(), 127.0f);
    EXPECT_EQ(rig.module().rmsLevel.getValue(), 127.0f);
    EXPECT_EQ(rig.module().peakLevel.getDisplayText(), "0 dB");
    EXPECT_EQ(rig.module().clipIndicator.getValue(), 0.0f);

    runConstant(rig, 5, 512, 1.5f);  // past the next update
    EXPECT_EQ(rig.module().clipIndicator.getDisplayText(), "Clipped");
    // 200 updates of 2206 samples each: still lit after 9 s, dark after 11.
    runConstant(rig, 9 * 44100 / 512, 512, 0.5f);
    EXPECT_EQ(rig.module().clipIndicator.getValue(), 1.0f);
    runConstant(rig, 2 * 44100 / 512, 512, 0.5f);
    EXPECT_EQ(rig.module().clipIndicator.getValue(), 0.0f);
}

TEST(LevelModule, AnIntegrationTimeChangeRestartsTheRmsFromSilence)
{
    // Changing the integration time clears the accumulated power at once, so five full-scale
    // blocks afterwards no longer reach item 127.
    Rig<LevelModule> rig(44100, 512);
    rig.event(LevelModule::kIntegrationTimeId, 0.01f);
    runConstant(rig, 20, 512, 1.0f);
    EXPECT_EQ(rig.module().rmsLevel.getValue(), 127.0f);
    rig.event(LevelModule::kIntegrationTimeId, 5.0f);
    EXPECT_EQ(rig.module().power, 0.0f);
    runConstant(rig, 5, 512, 1.0f);
    EXPECT_LT(rig.module().rmsLevel.getValue(), 127.0f);
}

TEST(LevelModule, TheOffsetFromTheCreationTextShiftsTheItems)
{
    // The creation text is rate, block size, offset and name. An offset of 6 shifts every item
    // down by 6 dB: item 1 reads 1 − 127 − 6 = −132 and item 127 reads −6, while item 0 stays
    // −inf.
    Rig<LevelModule> rig("44100 1024 6 lvl", 64);
    EXPECT_STREQ(rig.record()->instance_name, "lvl");
    const std::vector<std::string>& items = rig.module().rmsLevel.items;
    ASSERT_EQ(items.size(), 128u);
    EXPECT_EQ(items[0], "-inf dB");
    EXPECT_EQ(items[1], "-132 dB");
    EXPECT_EQ(items[127], "-6 dB");
}

} // namespace
