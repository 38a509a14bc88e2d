// The audio output modules and passthrough.

#include "modules/generic/audio_out.h"
#include "modules/generic/passthrough.h"
#include "tests/support/module_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Hands over two channel pointers with a count; code 3 is the stereo output's hand-over and code 4
// the mono module's, and a count of 1 stands for a host with one channel.
int handOver(ModuleHarness& m, int code, std::vector<float>& left, std::vector<float>& right, int count = 2)
{
    float* channels[] = {left.data(), right.data()};
    return m.record()->dispatch(m.record(), code, channels, count);
}

TEST(StereoAudioOut, SubBlocksFillTheHostBuffersInOrder)
{
    // A block of 4 against 8-sample host buffers: each process writes 4 samples and advances, so
    // the second block lands in samples 4 to 7.
    ModuleHarness m(create_stereo_audio_out("44100 1024 out"), 4);
    std::vector<float> left(8, -1.0f), right(8, -1.0f);
    EXPECT_EQ(handOver(m, 3, left, right), 1);
    m.in(1) = {1, 2, 3, 4};
    m.in(2) = {5, 6, 7, 8};
    m.process();
    m.in(1) = {9, 10, 11, 12};
    m.in(2) = {13, 14, 15, 16};
    m.process();
    EXPECT_EQ(left, (std::vector<float>{1, 2, 3, 4, 9, 10, 11, 12}));
    EXPECT_EQ(right, (std::vector<float>{5, 6, 7, 8, 13, 14, 15, 16}));
}

TEST(StereoAudioOut, OffWritesZerosAndStillAdvances)
{
    ModuleHarness m(create_stereo_audio_out("44100 1024 out"), 2);
    m.setIn(1, 0.5f);
    m.setIn(2, 0.5f);
    // Switching off with MIDI value 0 produces exactly one report, an 'i' event for id 2 with
    // value 0.
    m.applyMidi(stereo_audio_out::kOnId, 0);
    EXPECT_EQ(m.listener.reports, (std::vector<RecordingListener::Report>{{'i', 2, 0}}));
    std::vector<float> left(4, -1.0f), right(4, -1.0f);
    handOver(m, 3, left, right);
    // While off the module writes zeros to samples 0-1 but still advances, so once switched back
    // on it writes 0.5 into samples 2-3.
    m.process();
    m.applyMidiFloat(stereo_audio_out::kOnId, 1.7f);  // truncated: 1 switches on
    m.process();
    EXPECT_EQ(left, (std::vector<float>{0, 0, 0.5f, 0.5f}));
    EXPECT_EQ(right, (std::vector<float>{0, 0, 0.5f, 0.5f}));
    parameter_event e{};
    for (int id : {stereo_audio_out::kOnId, stereo_audio_out::kOnLightId}) {
        // Both the switch and its lamp read back 1 with a return of 0; the unknown id 3 returns 1.
        EXPECT_EQ(m.get(id, e), 0);
        EXPECT_EQ(e.kind, kParameterEventMidiValue);
        EXPECT_EQ(e.midi_value, 1);
    }
    EXPECT_EQ(m.get(3, e), 1);
}

TEST(StereoAudioOut, WritesNothingWithoutBothDestinations)
{
    ModuleHarness m(create_stereo_audio_out("44100 1024 out"), 4);
    m.setIn(1, 0.5f);
    m.setIn(2, 0.5f);
    // A process before any hand-over has nowhere to write and must touch nothing.
    m.process();  // no hand-over yet
    std::vector<float> left(4, -1.0f), right(4, -1.0f);
    handOver(m, 3, left, right, 1);  // a host with one channel: no right destination
    m.process();
    // Even the left buffer stays at -1: output needs both destinations, not just the one present.
    EXPECT_EQ(left, std::vector<float>(4, -1.0f));
    EXPECT_EQ(right, std::vector<float>(4, -1.0f));
}

TEST(StereoAudioOut, TickLowPassesAndSoftClips)
{
    ModuleHarness m(create_stereo_audio_out("44100 1024 out"), 1);
    std::vector<float> left(200), right(200);
    handOver(m, 3, left, right);
    for (int i = 0; i < 200; ++i) {
        // Alternating ±1000 is a huge input at the highest frequency; 0.625 times pi/2 bounds
        // 0.625 atan of anything, so no sample may exceed it.
        m.in(1)[0] = i % 2 ? 1000.0f : -1000.0f;
        // A 1e-12 input is far below the 1e-9 flush threshold, so the right output must be exact
        // zeros.
        m.in(2)[0] = i < 100 ? 1e-12f : 0.0f;
        m.record()->tick(m.record());
    }
    for (float y : left)
        EXPECT_LE(std::fabs(y), 0.625f * 1.5707964f);
    EXPECT_EQ(right, std::vector<float>(200, 0.0f)) << "magnitudes of 1e-9 or less are flushed";
}

TEST(StereoAudioOut, SettlesOnADcInputThroughTheTick)
{
    ModuleHarness m(create_stereo_audio_out("44100 1024 out"), 1);
    std::vector<float> left(2000), right(2000);
    handOver(m, 3, left, right);
    m.in(1)[0] = 0.5f;
    m.in(2)[0] = -0.5f;
    for (int i = 0; i < 2000; ++i)
        m.record()->tick(m.record());
    // At DC the low-pass at 22 kHz passes K/(K+2) of the input (K = 2 pi 22000 / 44100) and the
    // clipped output feeds back: y = 0.625 atan(K/(K+2) x - (K-2)/(K+2) y).
    const double k = 2.0 * M_PI * 22000.0 / 44100.0;
    double y = 0.0;
    // Iterating the fixed point 200 times converges to the steady state that 2000 ticks of the
    // module should have reached.
    for (int i = 0; i < 200; ++i)
        y = 0.625 * std::atan(k / (k + 2.0) * 0.5 - (k - 2.0) / (k + 2.0) * y);
    EXPECT_NEAR(left.back(), y, 1e-5);
    // The right input is the negated left one, and the odd atan makes the settled right output the
    // exact negative.
    EXPECT_FLOAT_EQ(right.back(), -left.back());
}

TEST(StereoAudioOut, AMissingSampleRateTakesTheDefault)
{
    ModuleHarness plain(create_stereo_audio_out("44100 1024 out"), 1);
    // An empty init string leaves the sample rate at its default; matching outputs bit for bit
    // show it filters like 44100 for this input.
    ModuleHarness missing(create_stereo_audio_out(""), 1);
    std::vector<float> a(8), b(8), c(8), d(8);
    handOver(plain, 3, a, b);
    handOver(missing, 3, c, d);
    for (int i = 0; i < 8; ++i) {
        // Both modules get the same input cycling -1, 0, 1.
        plain.in(1)[0] = missing.in(1)[0] = static_cast<float>(i % 3) - 1.0f;
        plain.record()->tick(plain.record());
        missing.record()->tick(missing.record());
    }
    EXPECT_EQ(a, c);
}

TEST(StereoAudioOut, KeepsOnAsARegisteredParameter)
{
    ModuleHarness m(create_stereo_audio_out("44100 1024 out"), 1);
    // Only the on switch is saved, written after the indent with its value 1.
    EXPECT_EQ(m.write(" "), "  on 1\n");
}

TEST(MonoAudioOut, AudioOutSendsItsInletToBothSides)
{
    ModuleHarness m(create_audio_out("44100 1024 mono"), 3);
    ASSERT_EQ(m.record()->input_count, 1);
    // The mono module built by create_audio_out has one inlet and reports the type name
    // "audio_send".
    EXPECT_STREQ(m.record()->type_name, "audio_send");
    std::vector<float> left(3, -1.0f), right(3, -1.0f);
    EXPECT_EQ(handOver(m, 4, left, right), 1);
    // This module takes its destinations only through code 4; code 3 is refused with 0.
    EXPECT_EQ(m.record()->dispatch(m.record(), 3, nullptr, 0), 0);
    m.in(1) = {1, 2, 3};
    m.process();
    // The mono module does not advance through the host buffers, so the second block overwrites
    // samples 0-2 with the same values.
    m.process();  // not advanced: the same samples again
    EXPECT_EQ(left, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(right, (std::vector<float>{1, 2, 3}));
}

TEST(MonoAudioOut, AudioSendKeepsLeftAndRightApartAndOffLeavesTheDestinations)
{
    ModuleHarness m(create_audio_send("44100 1024 send"), 2);
    ASSERT_EQ(m.record()->input_count, 2);
    std::vector<float> left(2, -1.0f), right(2, -1.0f);
    handOver(m, 4, left, right);
    m.in(1) = {1, 2};
    m.in(2) = {3, 4};
    m.applyMidi(stereo_audio_out::kOnId, 0);
    m.process();
    // Unlike the stereo output, switching off leaves the destinations as they were, still -1.
    EXPECT_EQ(left, (std::vector<float>{-1, -1}));
    // Here 0.25 switches the module on, as the second report {'i', 2, 1} and the written samples
    // show.
    m.applyMidiFloat(stereo_audio_out::kOnId, 0.25f);
    m.process();
    EXPECT_EQ(left, (std::vector<float>{1, 2}));
    EXPECT_EQ(right, (std::vector<float>{3, 4}));
    EXPECT_EQ(m.listener.reports, (std::vector<RecordingListener::Report>{{'i', 2, 0}, {'i', 2, 1}}));
}

TEST(MonoAudioOut, SavesAndLoadsOn)
{
    ModuleHarness m(create_audio_out("44100 1024 mono"), 1);
    EXPECT_EQ(m.write("\t"), "\t on     1\n");
    // Reading consumes "on 0" and the closing brace and returns the text after it; the loaded
    // value turns the module off.
    EXPECT_EQ(m.read("on 0\n}\nrest"), "\nrest");
    parameter_event e{};
    EXPECT_EQ(m.get(stereo_audio_out::kOnId, e), 0);
    EXPECT_EQ(e.midi_value, 0);
    // Loading reports 'p' events for ids 1 and 2, both 0, rather than the 'i' events that MIDI
    // changes produce.
    EXPECT_EQ(m.listener.reports, (std::vector<RecordingListener::Report>{{'p', 1, 0}, {'p', 2, 0}}));
}

TEST(MonoAudioOut, RefusesOtherInletCounts)
{
    EXPECT_EQ(create_mono_audio_out("44100 1024 x", 0), nullptr);
    // Inlet counts of 0 and 3 both give null.
    EXPECT_EQ(create_mono_audio_out("44100 1024 x", 3), nullptr);
}

TEST(Passthrough, CopiesEachInletToItsOutlet)
{
    // The channel count 3 in the init string sets both the inlet and outlet counts.
    ModuleHarness m(create_passthrough("44100 1024 3 pass"), 2);
    ASSERT_EQ(m.record()->input_count, 3);
    ASSERT_EQ(m.record()->output_count, 3);
    m.in(1) = {1, 2};
    m.in(2) = {3, 4};
    m.in(3) = {5, 6};
    m.process();
    EXPECT_EQ(m.out(1), m.in(1));
    EXPECT_EQ(m.out(2), m.in(2));
    EXPECT_EQ(m.out(3), m.in(3));
    // Passthrough has no tick function and works only block by block.
    EXPECT_EQ(m.record()->tick, nullptr);
}

TEST(Passthrough, ChannelCountZeroAndNegative)
{
    ModuleHarness empty(create_passthrough("44100 1024 0 pass"), 2);
    // A count of zero still creates a module, and processing it with no channels succeeds; a
    // negative count is refused with null.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.record()->input_count, 0);
    empty.process();
    EXPECT_EQ(create_passthrough("44100 1024 -1 pass"), nullptr);
}

} // namespace
