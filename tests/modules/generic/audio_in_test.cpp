// The audio input modules: silence without a source, successive stretches of one host block, a
// missing second channel, and letting go of the host's block once it has been read.

#include "modules/generic/audio_in.h"
#include "engine/audio_in_source.h"
#include "tests/support/module_harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Builds n floats counting up by one from start, so ramp(3, 5.0f) gives {5, 6, 7}; each sample's
// value then shows which host frame (and, through the start, which channel) it came from.
std::vector<float> ramp(int n, float start)
{
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = start + static_cast<float>(i);
    return v;
}

// Passes the source in through dispatch with code 2, the only code AnswersOnlyItsOwnCapability
// finds can_do accepting, and returns dispatch's result, which the tests expect to be 1 on
// acceptance.
int handOver(ModuleHarness& m, AudioInSource* source)
{
    return m.record()->dispatch(m.record(), 2, source);
}

TEST(AudioIn, OutputsSilenceBeforeAnySource)
{
    ModuleHarness mono(create_audio_in("44100 1024 anonymous"), 16);
    ModuleHarness stereo(create_stereo_audio_in("44100 1024 anonymous"), 16);
    // Prefilling outlets with 7 means a module that left its buffers untouched would fail; the
    // zeros show it actively writes silence while no source is set.
    mono.fillOut(1, 7.0f);
    stereo.fillOut(1, 7.0f);
    stereo.fillOut(2, 7.0f);
    mono.process();
    stereo.process();
    EXPECT_EQ(mono.out(1), std::vector<float>(16, 0.0f));
    EXPECT_EQ(stereo.out(1), std::vector<float>(16, 0.0f));
    EXPECT_EQ(stereo.out(2), std::vector<float>(16, 0.0f));
}

TEST(AudioIn, SubBlocksReadSuccessiveStretchesOfTheHostBlock)
{
    std::vector<float> left = ramp(8, 0.0f);
    // The right channel starts at 100 so a swapped or repeated channel shows up at once in the
    // values.
    std::vector<float> right = ramp(8, 100.0f);
    float* channels[] = {left.data(), right.data()};
    FloatBufferAudioInSource source(channels, 2, 8);

    // A block of 4 against an 8-frame host block: the first process reads frames 0-3 and the
    // second frames 4-7, as the expected 0..3 and then 4..7 confirm.
    ModuleHarness m(create_stereo_audio_in("44100 1024 in"), 4);
    EXPECT_EQ(handOver(m, &source), 1);
    m.process();
    EXPECT_EQ(m.out(1), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(m.out(2), (std::vector<float>{100, 101, 102, 103}));
    m.process();
    EXPECT_EQ(m.out(1), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_EQ(m.out(2), (std::vector<float>{104, 105, 106, 107}));
}

TEST(AudioIn, StereoInputWithoutSecondChannelRepeatsTheFirst)
{
    std::vector<float> only = ramp(4, 1.0f);
    struct Case {
        const char* name;
        std::vector<float*> channels;
    };
    // Both cases leave the stereo module without a usable second pointer, and either way outlet 2
    // must carry the first channel's 1, 2, 3, 4.
    const Case cases[] = {
        {"one host channel", {only.data()}},
        {"second pointer null", {only.data(), nullptr}},
    };
    for (const Case& c : cases) {
        // The channel count comes from the vector, so the second case claims two channels while
        // the second pointer is null.
        FloatBufferAudioInSource source(c.channels.data(), static_cast<int>(c.channels.size()), 4);
        ModuleHarness m(create_stereo_audio_in("44100 1024 in"), 4);
        handOver(m, &source);
        m.process();
        EXPECT_EQ(m.out(1), only) << c.name;
        EXPECT_EQ(m.out(2), only) << c.name;
    }
}

TEST(AudioIn, TickReadsOneSampleAtATime)
{
    std::vector<float> input = ramp(3, 5.0f);
    float* channels[] = {input.data()};
    FloatBufferAudioInSource source(channels, 1, 3);
    // With a block size of 1 each tick reads one frame and moves on, giving 5, 6, 7 in turn.
    ModuleHarness m(create_audio_in("44100 1024 in"), 1);
    handOver(m, &source);
    for (float expected : input) {
        m.record()->tick(m.record());
        EXPECT_EQ(m.out(1)[0], expected);
    }
}

// The host's channels and the source live for one host block only. Once a module has read the
// whole block it must not touch them again: a later block without input (no hand-over) reads
// silence. Under the sanitizers a module that kept the source would read freed memory here.
TEST(AudioIn, DropsTheSourceOnceItsBlockHasBeenRead)
{
    for (bool stereo : {false, true}) {
        ModuleHarness m(stereo ? create_stereo_audio_in("44100 1024 in") : create_audio_in("44100 1024 in"), 4);
        {
            auto left = std::make_unique<std::vector<float>>(ramp(8, 1.0f));
            auto right = std::make_unique<std::vector<float>>(ramp(8, 11.0f));
            float* channels[] = {left->data(), right->data()};
            auto source = std::make_unique<FloatBufferAudioInSource>(channels, 2, 8);
            handOver(m, source.get());
            m.process();
            m.process();
            // The second process reads frames 4-7 of ramp(8, 1.0f), which hold 5 to 8, so the
            // whole host block has now been read.
            EXPECT_EQ(m.out(1), (std::vector<float>{5, 6, 7, 8}));
        }
        // The vectors and the source were freed at the closing brace; the 9s show the next process
        // overwrites the outlet with zeros instead of leaving it alone.
        m.fillOut(1, 9.0f);
        m.process();
        EXPECT_EQ(m.out(1), std::vector<float>(4, 0.0f)) << (stereo ? "stereo" : "mono");
    }
}

TEST(AudioIn, NeverReadsPastTheHostBlock)
{
    std::vector<float> input = ramp(3, 1.0f);
    float* channels[] = {input.data()};
    FloatBufferAudioInSource source(channels, 1, 3);
    // A 6-frame block against a 3-frame source: after 1, 2, 3 the rest of the block is zero rather
    // than the prefilled 9.
    ModuleHarness m(create_audio_in("44100 1024 in"), 6);
    handOver(m, &source);
    m.fillOut(1, 9.0f);
    m.process();
    EXPECT_EQ(m.out(1), (std::vector<float>{1, 2, 3, 0, 0, 0}));
}

TEST(AudioIn, NullHandOverMeansNoSource)
{
    std::vector<float> input = ramp(4, 1.0f);
    float* channels[] = {input.data()};
    FloatBufferAudioInSource source(channels, 1, 4);
    ModuleHarness m(create_audio_in("44100 1024 in"), 4);
    handOver(m, &source);
    // A null hand-over is still accepted with 1 and replaces the earlier source, so the next block
    // reads silence.
    EXPECT_EQ(handOver(m, nullptr), 1);
    m.fillOut(1, 9.0f);
    m.process();
    EXPECT_EQ(m.out(1), std::vector<float>(4, 0.0f));
}

TEST(AudioIn, AnswersOnlyItsOwnCapability)
{
    ModuleHarness m(create_audio_in("44100 1024 in"), 4);
    // Codes on both sides of 2, including 3 and 4 used by the output modules, are each refused
    // with 0 by both can_do and dispatch.
    for (int code : {0, 1, 3, 4, 8}) {
        EXPECT_EQ(m.record()->can_do(m.record(), code), 0) << code;
        EXPECT_EQ(m.record()->dispatch(m.record(), code, nullptr), 0) << code;
    }
    EXPECT_NE(m.record()->can_do(m.record(), 2), 0);
}

TEST(AudioIn, HasNoParameters)
{
    ModuleHarness m(create_stereo_audio_in("44100 1024 in"), 4);
    parameter_event e{};
    // Id 3 is unknown, so get returns 1, yet it still fills the event as a MIDI value of 0 for
    // that id.
    EXPECT_EQ(m.get(3, e), 1);
    EXPECT_EQ(e.kind, kParameterEventMidiValue);
    EXPECT_EQ(e.parameter_id, 3);
    EXPECT_EQ(e.midi_value, 0);
    EXPECT_EQ(m.write("  "), "");
    // With no parameters nothing is written, and read skips everything up to and including the
    // closing brace, returning what follows.
    EXPECT_EQ(m.read(" gain 1 other 2 } next"), " next");
}

TEST(FloatBufferAudioInSource, MapsPositionsAcrossChannels)
{
    std::vector<float> a(4), b(4), c(4);
    float* three[] = {a.data(), b.data(), c.data()};
    FloatBufferAudioInSource source(three, 3, 4);
    // The maximum stays 16 even though only 3 channels were given; channel 3 and channel 16 both
    // map to null.
    EXPECT_EQ(source.getMaxChannels(), 16);
    EXPECT_EQ(source.getStart(), a.data());
    // A position at offset 3 in the first channel maps to the same offset in channel 2.
    EXPECT_EQ(source.getChannelPointer(2, a.data() + 3), c.data() + 3);
    EXPECT_EQ(source.getChannelPointer(3, a.data()), nullptr);
    EXPECT_EQ(source.getChannelPointer(16, a.data()), nullptr);
    float* cursor = source.getStart();
    source.advance(cursor, 3);
    EXPECT_EQ(source.framesLeft(cursor), 1);
    // Advancing 5 more frames when 1 is left stops at 0 frames left rather than going below.
    source.advance(cursor, 5);
    EXPECT_EQ(source.framesLeft(cursor), 0);
}

} // namespace
