// The end of the drum engine's signal path: the limiter, the level meter, the multi-output, and the
// time-saver trigger that wakes resting voices.

#include "tests/modules/drums/drum_module_rig.h"

#include "engine/time_saver.h"
#include "engine/vocabulary.h"
#include "modules/drums/drum_output_utilities.h"
#include "modules/drums/drum_time_saver_trigger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using drum_test::Rig;
using Limiter = pellavin::MonoLimiter;

// --- The limiter ---

TEST(DrumLimiter, AQuietSignalPassesUnchangedOneFrameLate)
{
    Rig rig("pellavin_mono_limiter", "", 1000);
    const std::vector<float> out =
        rig.render(3000, 1000, {}, [](long n, int) { return 0.5f * std::sin(0.03f * static_cast<float>(n)); })
            .audio[0];
    // Below the threshold there is no gain change at all: out[n] equals in[n - 1] exactly, and
    // out[0] is the one frame of delay.
    EXPECT_EQ(out[0], 0.0f);
    for (int n = 1; n < 3000; ++n)
        ASSERT_EQ(out[static_cast<std::size_t>(n)], 0.5f * std::sin(0.03f * static_cast<float>(n - 1))) << n;
    EXPECT_EQ(rig.value(Limiter::kLimiterLedId), 0.0f);
    EXPECT_EQ(rig.value(Limiter::kClipLedId), 0.0f);
}

TEST(DrumLimiter, ASteadyFullScaleInputSettlesAtOnePointFourToTheMinusSixtyThreeSixtyFourths)
{
    Rig rig("pellavin_mono_limiter", "", 1024);
    const std::vector<float> out = rig.render(44100, 1024, {}, [](long, int) { return 1.0f; }).audio[0];
    // -0.984375 is -63/64, so the output settles near 0.718, and the gain parameter near -2.88 dB.
    EXPECT_NEAR(out.back(), std::pow(1.4, -0.984375), 1e-4);
    EXPECT_EQ(rig.value(Limiter::kLimiterLedId), 1.0f);
    EXPECT_NEAR(rig.value(Limiter::kLimiterGainId), 20.0 * std::log10(std::pow(1.4, -0.984375)), 0.01);
}

TEST(DrumLimiter, SwitchingOffCrossfadesOverOneSecondToTheDryInputThenOnlyClips)
{
    Rig rig("pellavin_mono_limiter", "", 1024);
    const auto loud = [](long n, int) { return 2.0f * std::sin(0.01f * static_cast<float>(n)); };
    // A tenth of the first second warms the limiter on a sine of amplitude 2, so it is limiting
    // when switched off.
    rig.render(4410, 1024, {}, loud);
    rig.set(Limiter::kOnId, 0.0f);
    const std::vector<float> fade = rig.render(44100, 1024, {}, loud).audio[0];
    const std::vector<float> off = rig.render(2048, 1024, {}, loud).audio[0];
    for (int n = 0; n < 2048; ++n) {
        const float x = loud(n, 1);  // each rendering counts its frames from 0
        // Once the fade is over, the output equals the input hard-clipped to [-1, 1], with no
        // delay and no gain.
        ASSERT_EQ(off[static_cast<std::size_t>(n)], std::clamp(x, -1.0f, 1.0f)) << n;
    }
    EXPECT_EQ(rig.value(Limiter::kLimiterLedId), 0.0f);
    // Halfway through the fade the output is half dry, half limited.
    EXPECT_GT(std::fabs(fade[22050]), 0.0f);
    rig.set(Limiter::kOnId, 1.0f);
    const std::vector<float> back = rig.render(44100, 1024, {}, loud).audio[0];
    // Only the upper bound is checked: over the last 4410 frames after switching back on, no
    // sample exceeds 1.
    EXPECT_LE(*std::max_element(back.end() - 4410, back.end()), 1.0f);
}

TEST(DrumLimiter, TheClipLedShowsTheLastFrameAndLightsAtOnceInsideABlock)
{
    Rig rig("pellavin_mono_limiter", "", 64);
    std::fill(rig.in(1).begin(), rig.in(1).end(), 0.0f);
    rig.in(1)[62] = rig.in(1)[63] = 5.0f;
    rig.run(64);
    // The one frame of delay carries in[62] to out[63], clipped to 1; the LED is lit because the
    // last frame clips.
    EXPECT_EQ(rig.out(1)[63], 1.0f);
    EXPECT_EQ(rig.value(Limiter::kClipLedId), 1.0f);
    std::fill(rig.in(1).begin(), rig.in(1).end(), 0.0f);
    rig.listener.reports.clear();
    rig.run(64);  // clips in its first frame only
    // In[63] comes out at frame 0 of the next block, still clipped, yet the LED goes dark because
    // that block's last frame does not clip.
    EXPECT_EQ(rig.out(1)[0], 1.0f);
    EXPECT_EQ(rig.value(Limiter::kClipLedId), 0.0f);
    std::fill(rig.in(1).begin(), rig.in(1).end(), 0.0f);
    rig.in(1)[10] = 5.0f;
    rig.listener.reports.clear();
    rig.run(64);
    // Reports were cleared before this run, so the count covers only it: the clip at frame 10
    // lights the LED within the block, and the clean last frame turns it off again.
    EXPECT_EQ(rig.listener.count(Limiter::kClipLedId), 2);  // on, then off
    EXPECT_EQ(rig.value(Limiter::kClipLedId), 0.0f);
}

// --- The level meter ---

TEST(DrumVuMeter, AFullScaleSquareReadsTwentyThenFallsAtTheDisplayRates)
{
    Rig rig("pellavin_mono_vu_meter", "", 1024);
    // Ten seconds of a ±1 square with a period of 100 frames, whose RMS equals its peak, so both
    // read 20.
    rig.render(441000, 1024, {}, [](long n, int) { return n % 100 < 50 ? 1.0f : -1.0f; });
    EXPECT_EQ(rig.value(1), 20.0f);                // "Peak"
    EXPECT_NEAR(rig.value(0), 20.0f, 0.01f);        // "RMS", as near as the float follower comes
    std::vector<float> peaks;
    for (int b = 0; b < 44; ++b) {
        std::fill(rig.in(1).begin(), rig.in(1).end(), 0.0f);
        rig.run(1024);
        peaks.push_back(rig.value(1));
    }
    // Four silent blocks of 1024 frames, about 0.093 s, are still inside the hold.
    EXPECT_EQ(peaks[3], 20.0f);  // held 0.1 s
    const float step = 8.666667f * 1024.0f / 44100.0f;
    // The peak then falls 8.666667 per second, about 0.2012 per block.
    EXPECT_NEAR(peaks[10] - peaks[11], step, 1e-4f);
    // The RMS falls 4.3333335 per second over all 44 blocks: about 4.43, leaving about 15.57.
    EXPECT_NEAR(rig.value(0), 20.0f - 4.3333335f * 44.0f * 1024.0f / 44100.0f, 0.01f);
}

TEST(DrumVuMeter, RestingDropsThePeakAndLetsTheRmsFallOrRest)
{
    Rig rig("pellavin_mono_vu_meter", "", 1024);
    rig.render(44100, 1024, {}, [](long, int) { return 0.5f; });
    const float rms = rig.value(0);
    rig.rest(1024);
    // A resting block drops the peak straight to -80, while the RMS falls only one block's worth.
    EXPECT_EQ(rig.value(1), -80.0f);
    EXPECT_NEAR(rig.value(0), rms - 4.3333335f * 1024.0f / 44100.0f, 1e-4f);
    for (int b = 0; b < 3000; ++b)
        rig.rest(1024);
    // 3000 further rests bring the RMS to exactly -210, where it stops.
    EXPECT_EQ(rig.value(0), -210.0f);

    Rig quiet("pellavin_mono_vu_meter", "", 1024);
    quiet.run(1024);  // silence reads far below -80
    quiet.listener.reports.clear();
    quiet.rest(1024);
    EXPECT_EQ(quiet.value(0), -80.0f);
    EXPECT_EQ(quiet.value(1), -80.0f);
    quiet.rest(1024);
    EXPECT_EQ(quiet.listener.reports.size(), 2u);  // reported once, then left alone
}

// --- The multi-output ---

TEST(DrumMultiOutput, CopiesEachInputIntoItsHostChannelRunAfterRun)
{
    Rig rig("pellavin_multi_output", "4 0", 32);
    EXPECT_EQ(rig.record()->can_do(rig.record(), kCapabilityAudioOutput), 1);
    std::vector<float> first(64, 9.0f), second(64, 9.0f), fourth(64, 9.0f);
    // Two 32-frame blocks fill all 64 frames, so each run writes after the frames of the one
    // before. Only the first two channels are expected to change; the null third must not stop the
    // copy, and the fourth keeps its 9.0 fill.
    float* channels[] = {first.data(), second.data(), nullptr, fourth.data()};
    EXPECT_EQ(rig.record()->dispatch(rig.record(), kCapabilityAudioOutput, channels, std::uint32_t{4}), 1);
    rig.render(64, 32, {}, [](long n, int inlet) { return static_cast<float>(inlet * 100 + n); });
    for (int n = 0; n < 64; ++n) {
        EXPECT_EQ(first[static_cast<std::size_t>(n)], static_cast<float>(100 + n));
        EXPECT_EQ(second[static_cast<std::size_t>(n)], static_cast<float>(200 + n));
        EXPECT_EQ(fourth[static_cast<std::size_t>(n)], 9.0f);
    }
}

TEST(DrumMultiOutput, ChannelsBeyondItsInputsOrTheCountAreLeftAlone)
{
    Rig rig("pellavin_multi_output", "1 0", 16);
    std::vector<float> a(16, 9.0f), b(16, 9.0f);
    float* channels[] = {a.data(), b.data()};
    rig.record()->dispatch(rig.record(), kCapabilityAudioOutput, channels, std::uint32_t{2});
    rig.render(16, 16, {}, [](long, int) { return 1.0f; });
    // With one input, only the first of the two channels is written.
    EXPECT_EQ(a[15], 1.0f);
    EXPECT_EQ(b[0], 9.0f);
    // A count of zero leaves the channels unwritten: a keeps the 1.0 of the previous render.
    rig.record()->dispatch(rig.record(), kCapabilityAudioOutput, channels, std::uint32_t{0});
    rig.render(16, 16, {}, [](long, int) { return 2.0f; });
    EXPECT_EQ(a[15], 1.0f);
    // The multi-output answers 0 when asked for the time-saver record capability.
    EXPECT_EQ(rig.record()->dispatch(rig.record(), kCapabilityTimeSaverRecord, nullptr), 0);
}

// --- The time-saver trigger ---

TEST(DrumTimeSaverTrigger, WakesTheAttachedStateWhenAnyInputReachesItsThreshold)
{
    time_saver_state top{2000, 1e-5f, 0, 0, nullptr, 0.0f, nullptr};
    wake_counter counter{0, 1, &top};
    // The state sits below counter, which sits below top; its threshold is 0.25 and attaching sets
    // its countdown to 500.
    time_saver_state state{500, 0.25f, 0, 0, &counter, 0.0f, nullptr};
    Rig rig("pellavin_mono_time_saver", "2 0", 64);
    EXPECT_EQ(rig.record()->can_do(rig.record(), kCapabilityTimeSaverRecord), 1);
    rig.render(64, 64, {}, [](long, int) { return 1.0f; });  // nothing attached: nothing to wake

    EXPECT_EQ(rig.record()->dispatch(rig.record(), kCapabilityTimeSaverRecord, &state), 1);
    EXPECT_EQ(state.awake, 1);  // attaching wakes it
    EXPECT_EQ(state.countdown, 500);
    EXPECT_EQ(top.awake, 1);

    struct Case {
        const char* name;
        float sample;  // at frame 10 of input 2; every other sample is 0.1
        bool wakes;
    };
    // The threshold counts as reached when the sample equals it, and a negative sample counts by
    // its size; the other samples, at 0.1, never wake it.
    const Case cases[] = {{"Below", 0.2f, false}, {"AtTheThreshold", 0.25f, true}, {"NegativeOfTheSameSize", -0.25f, true}};
    for (const Case& c : cases) {
        // Each case starts asleep with a countdown of 0, so only that render can wake it.
        state.awake = 0;
        state.countdown = 0;
        rig.render(64, 64, {}, [&](long n, int inlet) { return n == 10 && inlet == 2 ? c.sample : 0.1f; });
        EXPECT_EQ(state.awake, c.wakes ? 1 : 0) << c.name;
        EXPECT_EQ(state.countdown, c.wakes ? 500 : 0) << c.name;
    }
    // While awake the inputs are not watched: the countdown runs on.
    state.countdown = 7;
    rig.render(64, 64, {}, [](long, int) { return 1.0f; });
    // The render neither restarts the countdown at 500 nor lowers it.
    EXPECT_EQ(state.countdown, 7);
}

} // namespace
