// The audio input, the repeating gate and the waveform capture: which channels reach which outputs,
// the pulse at every block start, the (maximum, minimum) pairs and their scrolling, and the hand-over
// of display buffers while the audio thread writes them (run under the sanitizers).

#include "tests/support/class_module_rig.h"

#include "modules/mixing/capture.h"
#include "engine/ports.h"
#include "engine/audio_in_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using class_module_test::Rig;

// --- MultichannelAudioIn ---

class AudioIn : public ::testing::Test {
protected:
    AudioIn() : rig(44100, 8)
    {
        for (int i = 0; i < 16; ++i)
            rig.record()->outputs[i]->state = kPortConnectedOutput;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 12; ++i)
                host[c][i] = static_cast<float>(100 * (c + 1) + i);
    }

    float host[2][12] = {};
    Rig<MultichannelAudioIn> rig;
};

TEST_F(AudioIn, WithoutASourceEveryConnectedOutputIsSilent)
{
    for (int i = 1; i <= 16; ++i)
        std::fill(rig.output(i).begin(), rig.output(i).end(), 7.0f);
    rig.run(8);
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(rig.output(i)[3], 0.0f) << i;
}

TEST_F(AudioIn, ChannelsReachTheirOutputsAndSubBlocksReadOnUntilTheHostBlockEnds)
{
    float* channels[2] = {host[0], host[1]};
    FloatBufferAudioInSource source(channels, 2, 12);
    EXPECT_EQ(rig.canDo(2), 1);
    ASSERT_EQ(rig.record()->dispatch(rig.record(), 2, static_cast<AudioInSource*>(&source)), 1);
    rig.record()->outputs[5]->state = kPortFreeOutput;  // output 6 is not connected
    std::fill(rig.output(6).begin(), rig.output(6).end(), 7.0f);
    rig.run(8);
    EXPECT_EQ(rig.output(1), (std::vector<float>{100, 101, 102, 103, 104, 105, 106, 107}));
    EXPECT_EQ(rig.output(2)[7], 207.0f);
    EXPECT_EQ(rig.output(3)[0], 0.0f);
    EXPECT_EQ(rig.output(6)[0], 7.0f);
    // The rest of the host block, then silence: nothing is read past its end.
    rig.run(8);
    EXPECT_EQ(rig.output(1), (std::vector<float>{108, 109, 110, 111, 0, 0, 0, 0}));
    rig.run(8);
    EXPECT_EQ(rig.output(2)[0], 0.0f);
}

// --- RepeatingGateSignal ---

TEST(RepeatingGateSignal, EveryBlockStartsWithASinglePulseAsleepOrAwake)
{
    Rig<RepeatingGateSignal> rig(44100, 64);
    rig.run(1);
    EXPECT_EQ(rig.output(1)[0], 1.0f);
    std::fill(rig.output(1).begin(), rig.output(1).end(), 3.0f);
    for (int block = 0; block < 2; ++block) {
        rig.run(64);
        EXPECT_EQ(rig.output(1)[0], 1.0f);
        EXPECT_EQ(rig.output(1)[1], 0.0f);
        EXPECT_EQ(rig.output(1)[63], 0.0f);
    }
    ASSERT_NE(rig.record()->idle_process, nullptr);
    rig.output(1)[0] = 0.0f;
    rig.record()->idle_process(rig.record(), 64);
    EXPECT_EQ(rig.output(1)[0], 1.0f);
}

// --- Waveform ---

// A waveform at 200 Hz: 10 frames per display point.
class WaveformCapture : public ::testing::Test {
protected:
    WaveformCapture() : rig("200 1024 w", 10) {}

    // One block of 10 frames: input 1 from `low` to `high`, input 3 its negative.
    void period(float low, float high)
    {
        for (int i = 0; i < 10; ++i) {
            rig.input(1)[i] = low + (high - low) * static_cast<float>(i) / 9.0f;
            rig.input(3)[i] = -rig.input(1)[i];
        }
        rig.run(10);
    }

    bool give(SharedBuffer* buffer, int slot)
    {
        return rig.record()->dispatch(rig.record(), 25, buffer, slot) != 0;
    }

    Rig<Waveform> rig;
};

TEST_F(WaveformCapture, EachPointCoversOnePeriodNewestAtTheEnd)
{
    EXPECT_EQ(rig.module().period, 10);
    EXPECT_EQ(rig.canDo(25), 1);
    SharedBuffer first = SharedBuffer::make(6);
    SharedBuffer second = SharedBuffer::make(4);
    ASSERT_TRUE(give(&first, 0));
    ASSERT_TRUE(give(&second, 1));
    period(0.0f, 1.0f);
    period(-2.0f, 0.5f);
    period(0.25f, 0.75f);
    period(0.0f, 0.0f);
    // Points for the first three periods; the fourth is still being gathered.
    std::vector<float> values(6);
    ASSERT_TRUE(first.snapshot(values.data(), 6));
    EXPECT_EQ(values, (std::vector<float>{1.0f, 0.0f, 0.5f, -2.0f, 0.75f, 0.25f}));
    EXPECT_EQ(second.get(0), 2.0f);  // input 3, second period: -(-2), -(0.5)
    EXPECT_EQ(second.get(1), -0.5f);
    EXPECT_EQ(second.get(2), -0.25f);
    EXPECT_EQ(second.get(3), -0.75f);
}

TEST_F(WaveformCapture, ALengthOfTwoKeepsTheNewestPointAndNoBufferOrAnUnknownSlotDoesNothing)
{
    SharedBuffer two = SharedBuffer::make(2);
    SharedBuffer none = SharedBuffer::make(0);
    SharedBuffer unused = SharedBuffer::make(2);
    ASSERT_TRUE(give(&two, 0));
    ASSERT_TRUE(give(&none, 1));
    EXPECT_FALSE(give(&unused, 2));
    EXPECT_FALSE(give(&unused, -1));
    period(0.0f, 1.0f);
    period(3.0f, 4.0f);
    period(5.0f, 5.0f);
    EXPECT_EQ(two.get(0), 4.0f);
    EXPECT_EQ(two.get(1), 3.0f);
    EXPECT_EQ(unused.get(0), 0.0f);
    // Detaching (a null buffer) stops the writing.
    ASSERT_TRUE(give(nullptr, 0));
    period(9.0f, 9.0f);
    period(9.0f, 9.0f);
    EXPECT_EQ(two.get(0), 4.0f);  // the point finished after the hand-over went nowhere
}

// The audio thread captures while a control thread keeps handing over new buffers, dropping its own
// share of each soon after, and reads every buffer it handed over: no buffer is used after it is
// freed, and every snapshot is a whole frame, a run of consecutive points.
TEST(WaveformHandOver, BuffersChangeHandsWhileTheAudioThreadWritesAndReadersSeeWholeFrames)
{
    constexpr int kBlock = 64;
    constexpr int kBlocks = 6000;
    constexpr std::uint64_t kLength = 32;
    Rig<Waveform> rig("20 1024 w", kBlock);  // one frame per display point
    ASSERT_EQ(rig.module().period, 1);
    std::atomic<bool> done{false};

    std::thread audio([&] {
        float x = 1.0f;
        for (int b = 0; b < kBlocks; ++b) {
            for (int i = 0; i < kBlock; ++i) {
                rig.input(1)[i] = x;
                rig.input(3)[i] = x;
                x += 1.0f;
            }
            rig.run(kBlock);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        done = true;
    });

    int wholeFrames = 0;
    int tornFrames = 0;
    std::vector<float> frame(kLength);
    for (int round = 0; !done; ++round) {
        SharedBuffer buffer = SharedBuffer::make(kLength);
        rig.record()->dispatch(rig.record(), 25, &buffer, round & 1);
        if (round % 7 == 0)
            rig.record()->dispatch(rig.record(), 25, static_cast<SharedBuffer*>(nullptr), 1);
        for (int read = 0; read < 20 && !done; ++read) {
            if (!buffer.snapshot(frame.data(), kLength))
                continue;
            ++wholeFrames;
            // Pairs: zeros not yet filled, then (v, v), (v + 1, v + 1), ... The first point a slot
            // stores into a new buffer may be one it gathered before a detach (a slot without a
            // buffer keeps its running values), so the run is counted from the second point.
            float previous = 0.0f;
            int points = 0;
            for (std::uint64_t k = 0; k < kLength; k += 2) {
                if (frame[k] != frame[k + 1] || (points >= 2 && frame[k] != previous + 1.0f))
                    ++tornFrames;
                points += frame[k] != 0.0f ? 1 : 0;
                previous = frame[k];
            }
            std::this_thread::sleep_for(std::chrono::microseconds(5));
        }
    }
    audio.join();
    EXPECT_GT(wholeFrames, 0);
    EXPECT_EQ(tornFrames, 0);
}

} // namespace
