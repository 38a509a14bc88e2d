// The electric piano under what hosts do to it: any block size, parameters automated while notes
// sound, and dense note traffic. Damper noise is off throughout (it draws on the process-wide
// random generator, so renders in one process repeat sample for sample only without it).

#include "tests/instrument/instrument_rig.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace instrument_test;
using namespace test_support;

// An instance at 44.1 kHz with host blocks of `block` frames, damper noise off.
class Host {
public:
    explicit Host(int block)
    {
        if (!host.load(TW_PLUGIN_PATH)) {
            ADD_FAILURE() << host.error();
            return;
        }
        host.open();
        host.setSampleRate(44100.0);
        host.setBlockSize(block);
        host.resume();
        set("Piano: Damper Noise", 0.0f);
    }

    int index(const std::string& name)
    {
        for (int i = 0; i < host.numParams(); ++i)
            if (host.parameterName(i) == name)
                return i;
        ADD_FAILURE() << "no parameter " << name;
        return -1;
    }
    void set(const std::string& name, float value) { host.setParameter(index(name), value); }

    vsthost::PluginHost host;
};

struct Level {
    double peak = 0.0;
    long invalid = 0;  // samples that are not finite
};

Level levelOf(const AudioBuffer& audio, std::size_t begin, std::size_t end)
{
    Level level;
    for (const std::vector<float>& channel : audio.channels)
        for (std::size_t i = begin; i < std::min(end, channel.size()); ++i) {
            if (!std::isfinite(channel[i]))
                ++level.invalid;
            else
                level.peak = std::max(level.peak, static_cast<double>(std::fabs(channel[i])));
        }
    return level;
}

// --- Host block sizes ---

// The same notes at any host block size give the same sound. Two differences stay, both from
// rules of the host chunking: the first block the plug-in processes fades in over its own length
// (so the notes start after it), and a voice that falls asleep stops at the end of the chunk in
// which it fell silent, so the last few samples of its tail, below the time saver's threshold,
// reach the output or not: the tolerance is 1e-6 (-120 dBFS).
class HostBlockSize : public ::testing::TestWithParam<int> {};

std::vector<TimedMidi> blockSizeNotes()
{
    // Three voices: the third chord is played by voices that fell asleep after the first, the
    // second chord's notes reuse voices while the first chord still rings.
    std::vector<TimedMidi> events = {{600, {0xB0, 64, 0}}};
    return events + chord({60, 64, 67}, 90, 700, 20000) + chord({72, 79}, 60, 9000, 9000) +
           chord({48, 55, 84}, 110, 70000, 5000);
}

AudioBuffer renderNotes(int block)
{
    Host piano(block);
    piano.set("Keyboard: Polyphony", 1.0f / 62.0f);
    return vsthost::render(piano.host, blockSizeNotes(), 80000);
}

TEST_P(HostBlockSize, PlaysTheSameNotesAsFiveHundredTwelveFrameBlocks)
{
    static const AudioBuffer reference = renderNotes(512);
    const AudioBuffer audio = renderNotes(GetParam());
    double largest = 0.0;
    std::size_t at = 0;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < audio.channels[c].size(); ++i) {
            const double d = std::fabs(static_cast<double>(audio.channels[c][i]) - reference.channels[c][i]);
            if (d > largest) {
                largest = d;
                at = i;
            }
        }
    EXPECT_LE(largest, 1e-6) << "at frame " << at;
    EXPECT_GT(levelOf(reference, 70000, 80000).peak, 0.05) << "the third chord sounds";
}

INSTANTIATE_TEST_SUITE_P(Instrument, HostBlockSize, ::testing::Values(1, 7, 64, 512, 4096),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "blocks_of_" + std::to_string(info.param);
                         });

// --- Automation while notes sound ---

// A4 held while Transpose flips between -12 and +12 semitones: the tine's resonators are
// re-pitched by two octaves at every flip. They carry their swing over, so the sound stays as loud
// as the held note without flips (bound: 1.5 times its peak).
TEST(TransposeAutomation, FlippingOctavesUnderAHeldNoteStaysBounded)
{
    const auto playFlipping = [](int period) {
        Host piano(64);
        const int transpose = piano.index("Keyboard: Transpose");
        std::vector<float> left(64), right(64);
        Level level;
        for (int block = 0; block < 44100 * 6 / 64; ++block) {
            piano.host.sendMidi(block == 0 ? std::vector<vsthost::MidiMessage>{{0, {0x90, 69, 100}}}
                                           : std::vector<vsthost::MidiMessage>{});
            if (period > 0 && block * 64 % period == 0)
                piano.host.setParameter(transpose, (block * 64 / period) % 2 ? 0.0f : 1.0f);
            piano.host.process(left.data(), right.data(), 64);
            for (int i = 0; i < 64; ++i)
                for (float x : {left[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(i)]}) {
                    if (!std::isfinite(x))
                        ++level.invalid;
                    else
                        level.peak = std::max(level.peak, static_cast<double>(std::fabs(x)));
                }
        }
        return level;
    };
    const Level steady = playFlipping(0);
    ASSERT_GT(steady.peak, 0.05);
    for (int period : {512, 8192}) {
        const Level flipping = playFlipping(period);
        EXPECT_EQ(flipping.invalid, 0) << "flips every " << period;
        EXPECT_LT(flipping.peak, 1.5 * steady.peak) << "flips every " << period;
    }
}

// --- Dense note traffic ---

// Key 36 + k mod 61 pressed every `spacing` frames, each released 31 notes later, for 4 s; then
// every key released. The output stays finite throughout, and a note played a second later sounds
// as it does on a fresh instance.
class NoteStorm : public ::testing::TestWithParam<int> {};

TEST_P(NoteStorm, StaysFiniteAndTheVoicesPlayOnAfterIt)
{
    const int spacing = GetParam();
    const int stormEnd = 44100 * 4;
    std::vector<TimedMidi> storm;
    int k = 0;
    for (int frame = 0; frame < stormEnd; frame += spacing, ++k) {
        storm.push_back({frame, {0x90, static_cast<unsigned char>(36 + k % 61), 100}});
        if (k >= 31)
            storm.push_back({frame, {0x80, static_cast<unsigned char>(36 + (k - 31) % 61), 0}});
    }
    for (int key = 36; key < 97; ++key)
        storm.push_back({stormEnd, {0x80, static_cast<unsigned char>(key), 0}});
    const int probeAt = stormEnd + 44100;
    const int total = probeAt + 22050;
    const std::vector<TimedMidi> probe = chord({69}, 100, probeAt, 11025);

    Host stormed(512);
    const AudioBuffer audio = vsthost::render(stormed.host, storm + probe, total);
    const Level during = levelOf(audio, 0, static_cast<std::size_t>(probeAt));
    EXPECT_EQ(during.invalid, 0) << k << " notes, one every " << spacing << " frames";

    Host fresh(512);
    const AudioBuffer reference = vsthost::render(fresh.host, probe, total);
    const double after = levelOf(audio, static_cast<std::size_t>(probeAt), static_cast<std::size_t>(total)).peak;
    const double expected = levelOf(reference, static_cast<std::size_t>(probeAt), static_cast<std::size_t>(total)).peak;
    EXPECT_NEAR(levelDecibels(after), levelDecibels(expected), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Instrument, NoteStorm, ::testing::Values(64, 16, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "a_note_every_" + std::to_string(info.param) + "_frames";
                         });

} // namespace
