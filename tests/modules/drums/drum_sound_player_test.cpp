// The drum sample player: six voices taken in turn on rising gate edges; start point, pitch and
// direction; attack and release; two outputs with smoothed volumes; choke; loading on the control
// side while the audio side only tries the lock; and files and paths it must refuse, each with a
// clear error, silence and the sound loaded before kept. Every sound file is made by the test in a
// scratch user data folder.

#include "tests/modules/drums/drum_sound_files.h"
#include "tests/support/case_names.h"
#include "tests/support/class_module_rig.h"
#include "tests/support/graph_script_fixture.h"

#include "engine/generic_data.h"
#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "modules/drums/drum_sound_player.h"
#include "platform/lock.h"
#include "synth/host_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using pellavin::SoundPlayer;
using Rig = class_module_test::Rig<SoundPlayer>;
using drum_test::floatWav;
using drum_test::loadPath;
using drum_test::ScratchFolder;
using drum_test::writeSample;

// The rig runs at this rate too, so a file written at kRate plays one file frame per output frame
// unless a pitch is set.
constexpr int kRate = 44100;

// A flat sample, so any output level divided by this value reads back the gain applied to it.
std::vector<float> constant(float value, int frames)
{
    return std::vector<float>(static_cast<std::size_t>(frames), value);
}

// A sample whose value is its frame index / 1000: linear interpolation reads the position itself.
std::vector<float> ramp(int frames)
{
    // With 2000 frames the values run from 0 to 1.999, and each one tells which frame was read.
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<std::size_t>(i)] = static_cast<float>(i) / 1000.0f;
    return x;
}

// One frame with the gate up (velocity v), then `frames` - 1 with it down; output 1 over them.
std::vector<float> hit(Rig& rig, int frames, float velocity = 0.0f, int port = 1)
{
    // Inputs are gate, velocity and choke. The gate is up for this single frame only, so every
    // call to hit makes a new rising edge even when hits follow each other directly.
    rig.fill({1.0f, velocity, 0.0f});
    rig.run(1);
    // Only the first frame is kept, because rig.run(1) leaves its output buffer one frame long.
    std::vector<float> out(rig.output(port).begin(), rig.output(port).begin() + 1);
    if (frames > 1) {
        // Velocity stays at the hit's value while the gate is down, so it cannot change the level
        // of the voice afterwards.
        const std::vector<float> rest = rig.run(frames - 1, {0.0f, velocity, 0.0f}, port);
        out.insert(out.end(), rest.begin(), rest.end());
    }
    return out;
}

// Each test gets its own scratch folder, so sample names such as "sound.wav" never collide between
// tests.
class SoundPlayerTest : public ::testing::Test {
protected:
    // A player on blocks of `block` frames that has loaded `sound` (written as "sound.wav" at
    // `fileRate`) and then the parameter lines `settings`.
    std::unique_ptr<Rig> player(const std::vector<float>& sound, const std::string& settings, int block = 64,
                                std::int64_t fileRate = kRate)
    {
        // The file goes into the samples folder, and the relative name "sound.wav" is what the
        // loader is given below.
        writeSample(scratch, "sound.wav", floatWav(sound, fileRate));
        auto rig = std::make_unique<Rig>(kRate, block);
        // EXPECT rather than ASSERT, so the rig is still returned and the test shows its own
        // failures as well.
        EXPECT_EQ(loadPath(rig->record(), "sound.wav").accepted, 1);
        // The closing brace ends the block of parameter lines that rig.load reads.
        rig->load(settings + "}");
        return rig;
    }

    ScratchFolder scratch;
};

// --- Voices ---

TEST_F(SoundPlayerTest, RisingGateEdgesTakeTheVoicesInTurn)
{
    // A one-second flat sample with length and release at 1 keeps every voice sounding across the
    // six short hits.
    const std::unique_ptr<Rig> owned = player(constant(0.25f, kRate), "voice_count 6\nlength 1\nrelease 1\n", 64);
    Rig& rig = *owned;
    SoundPlayer& m = rig.module();
    // Hit h takes voice h and gets stamp h, so the stamps run from 0 to 5 in the order the voices
    // started.
    for (int h = 0; h < 6; ++h) {
        hit(rig, 8);
        EXPECT_TRUE(m.voices[h].active) << "hit " << h;
        EXPECT_EQ(m.voices[h].stamp, static_cast<std::uint32_t>(h));
    }
    // Six voices at once, each past its attack.
    EXPECT_NEAR(hit(rig, 8).back(), 6 * 0.25f, 1e-5f);
    EXPECT_EQ(m.voices[0].stamp, 6u) << "the seventh hit takes the first voice, whatever it plays";
    // After the seventh hit took voice 0, the round robin points at voice 1.
    EXPECT_EQ(m.nextVoice, 1);
}

TEST_F(SoundPlayerTest, WithTwoVoicesHitsAlternateAndAThirdCutsTheFirst)
{
    // A long ramp makes the read position visible, so a restarted voice can be told apart from one
    // that kept playing.
    const std::unique_ptr<Rig> owned = player(ramp(40000), "voice_count 2\nlength 1\nrelease 1\n", 64);
    Rig& rig = *owned;
    SoundPlayer& m = rig.module();
    hit(rig, 100);
    hit(rig, 100);
    EXPECT_TRUE(m.voices[0].active);
    EXPECT_TRUE(m.voices[1].active);
    // Voice 0 started 100 frames before voice 1, so it has read further.
    EXPECT_GT(m.voices[0].position, m.voices[1].position);
    hit(rig, 10);
    EXPECT_EQ(m.voices[0].stamp, 2u);
    // 10 frames after the restart at position 0, stepping 1 per frame.
    EXPECT_FLOAT_EQ(m.voices[0].position, 10.0f) << "started again from the start";
    // Voice 1 has run 100 frames from its own hit plus 10 frames during the third hit, which gives
    // 110.
    EXPECT_FLOAT_EQ(m.voices[1].position, 110.0f);
    // Fewer voices: the ones beyond the count stop, the playing ones kept most recent first.
    rig.load("voice_count 1\n}");
    // The new voice count takes effect during processing, so one frame is run before the voices
    // are checked.
    rig.run(1, {0.0f, 0.0f, 0.0f});
    EXPECT_EQ(m.voices[0].stamp, 2u);
    EXPECT_TRUE(m.voices[0].active);
    EXPECT_FALSE(m.voices[1].active);
}

// --- Start, pitch, direction ---

struct PlaybackCase {
    const char* name;
    std::string settings;
    std::int64_t fileRate;
    float start;      // position of the first read, before the first step
    float increment;  // frames per output frame
    bool backwards;
};

// Each PlaybackCase runs the same check with its own settings and file rate.
class SoundPlayerPlayback : public SoundPlayerTest, public ::testing::WithParamInterface<PlaybackCase> {};

TEST_P(SoundPlayerPlayback, ReadsTheSampleFromTheStartAtThePitchInItsDirection)
{
    const PlaybackCase& c = GetParam();
    // A 2000-frame ramp lasts longer than the 400 frames checked, even at double speed from the
    // middle.
    const int frames = 2000;
    const std::unique_ptr<Rig> owned = player(ramp(frames), "length 1\nrelease 1\n" + c.settings, 256, c.fileRate);
    Rig& rig = *owned;
    const std::vector<float> out = hit(rig, 400);
    // The attack takes four frames at its shortest; then the voice reads at gain 1.
    float position = c.start;
    // The position is advanced before each check, so frame i expects start + (i+1)×increment.
    // Forwards, out[3] should be 4/1000.
    for (int i = 0; i < 400; ++i) {
        position += c.increment;
        // Frames 0 to 2 still lie inside the attack. From frame 3 on the gain is 1 and the output
        // equals the ramp value.
        if (i < 3)
            continue;
        // Backwards reads are mirrored from the last frame. With start 0, frame 0 reads 1999 − 1 =
        // 1998, which is why the case is named "len minus 2".
        const float x = c.backwards ? static_cast<float>(frames - 1) - position : position;
        ASSERT_NEAR(out[static_cast<std::size_t>(i)], x / 1000.0f, 2e-5f) << c.name << " frame " << i;
    }
}

// Start offsets are fractions of frames − 1, so 0.5 gives 999.5 and 0.25 gives 499.75. Pitch is in
// semitones: 12 gives 2 and −7 gives 2^(−7/12) ≈ 0.66742. A 48 kHz file steps by 48000/44100 ≈
// 1.0884.
INSTANTIATE_TEST_SUITE_P(
    Playback, SoundPlayerPlayback,
    ::testing::Values(PlaybackCase{"forwards from frame 1", "", kRate, 0.0f, 1.0f, false},
                      PlaybackCase{"from the middle", "start 0.5\n", kRate, 999.5f, 1.0f, false},
                      PlaybackCase{"an octave up plays twice as fast", "pitch 12\n", kRate, 0.0f, 2.0f, false},
                      PlaybackCase{"a fifth down", "pitch -7\n", kRate, 0.0f, 0.6674199f, false},
                      PlaybackCase{"a 48 kHz file at its own speed", "", 48000, 0.0f, 48000.0f / 44100.0f, false},
                      PlaybackCase{"backwards from frame len minus 2", "reverse 1\n", kRate, 0.0f, 1.0f, true},
                      PlaybackCase{"backwards from the middle at double speed", "reverse 1\nstart 0.25\npitch 12\n",
                                   kRate, 499.75f, 2.0f, true}),
    [](const ::testing::TestParamInfo<PlaybackCase>& info) { return case_names::fromText(info.param.name, info.index); });

// --- Envelope ---

TEST_F(SoundPlayerTest, WithTheDefaultsAHitSoundsForOneFrameAtAbout0Point4)
{
    const std::unique_ptr<Rig> owned = player(constant(0.5f, 1000), "", 64);
    Rig& rig = *owned;
    // With default settings the first frame carries one attack step of 0.25 toward 1.582, so the
    // output is 0.5 × 0.3955. After that frame the voice has already ended.
    const std::vector<float> out = hit(rig, 64);
    EXPECT_NEAR(out[0], 0.5f * 1.582f * 0.25f, 1e-6f);
    for (std::size_t i = 1; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0.0f) << i;
    EXPECT_FALSE(rig.module().voices[0].active);
}

TEST_F(SoundPlayerTest, TheAttackRisesInItsTimeAndTheReleaseFallsFromTheEndPoint)
{
    // An attack of 0.01 s is 441 frames at 44100. A length of 0.25 puts the end point at frame
    // 11025 of the one-second sample.
    const std::unique_ptr<Rig> owned = player(constant(0.5f, kRate), "attack 0.01\nrelease 0.05\nlength 0.25\n", 1024);
    Rig& rig = *owned;
    const std::vector<float> out = hit(rig, 30000);
    // Attack: level += (1.582 - level) / (0.01 s × rate) per frame, up to 1.
    const double r = 1.0 / 441.0;
    for (int i : {0, 10, 100, 300})
        EXPECT_NEAR(out[static_cast<std::size_t>(i)], 0.5 * 1.582 * (1.0 - std::pow(1.0 - r, i + 1)), 1e-4) << i;
    // The first frame at full level comes where 1.582(1 − (1 − r)^n) reaches 1, so (1 − r)^n =
    // 0.582/1.582 ≈ 0.368 and n ≈ 440.5.
    int full = 0;
    while (out[static_cast<std::size_t>(full)] < 0.5f)
        ++full;
    EXPECT_NEAR(full, 440, 2);
    // Release from the end point (a quarter of the sample) by 1 - 4 / (0.05 s × rate) per frame.
    const int releaseStart = kRate / 4 - 1;
    // The frame before the release still holds the full 0.5, so the level was clamped at 1.
    EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(releaseStart - 1)], 0.5f);
    // 1 − 4/2205 ≈ 0.998186. Each frame of the release is that fraction of the one before.
    const double factor = 1.0 - 4.0 / (0.05 * kRate);
    for (int i = releaseStart + 1; i < releaseStart + 200; ++i)
        ASSERT_NEAR(out[static_cast<std::size_t>(i)] / out[static_cast<std::size_t>(i - 1)], factor, 1e-5) << i;
    // It ends once it falls below 2^-23.
    const int end = releaseStart + static_cast<int>(std::ceil(std::log(1.1920929e-7) / std::log(factor)));
    // Margins of a few frames on each side of the computed end absorb rounding in the float level.
    EXPECT_GT(out[static_cast<std::size_t>(end - 3)], 0.0f);
    for (int i = end + 2; i < 30000; ++i)
        ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << i;
    EXPECT_FALSE(rig.module().voices[0].active);
}

TEST_F(SoundPlayerTest, VelocityScalesTheHitInOctaves)
{
    // Gain is 2^(velocity × 2), so 0.5 gives 2 and −1 gives 0.25. A velocity of 3 is held to 1 and
    // gives 4.
    const std::unique_ptr<Rig> owned = player(constant(0.25f, kRate), "length 1\nvoice_count 1\nvelocity 2\n", 64);
    Rig& rig = *owned;
    EXPECT_NEAR(hit(rig, 16, 0.5f).back(), 0.25f * 2.0f, 1e-6f);
    EXPECT_NEAR(hit(rig, 16, -1.0f).back(), 0.25f * 0.25f, 1e-6f);
    EXPECT_NEAR(hit(rig, 16, 3.0f).back(), 0.25f * 4.0f, 1e-6f) << "velocity held to 1";
}

// --- Outputs ---

TEST_F(SoundPlayerTest, EachOutputHasItsOwnVolumeGlidingOverTenMilliseconds)
{
    const std::unique_ptr<Rig> owned = player(constant(0.5f, kRate), "length 1\n", 1024);
    Rig& rig = *owned;
    // Both volumes start at 1, as the formulas below show at step 0, and are sent before the first
    // block.
    rig.event(SoundPlayer::kVolume1, 0.5f);
    rig.event(SoundPlayer::kVolume2, 2.0f);
    // The gate is held up for all 1000 frames, so there is one rising edge and one voice.
    rig.fill({1.0f, 0.0f, 0.0f});
    rig.run(1000);
    for (int i : {3, 100, 300, 440}) {
        const float step = static_cast<float>(i) / 441.0f;
        // Output 1 glides linearly from 1 to 0.5 and output 2 from 1 to 2, each over 441 frames,
        // which is 10 ms.
        EXPECT_NEAR(rig.output(1)[static_cast<std::size_t>(i)], 0.5f * (1.0f - 0.5f * step), 1e-5f) << i;
        EXPECT_NEAR(rig.output(2)[static_cast<std::size_t>(i)], 0.5f * (1.0f + step), 1e-5f) << i;
    }
    // By frame 500 the glide is over, so the volumes are exact.
    EXPECT_EQ(rig.output(1)[500], 0.25f);
    EXPECT_EQ(rig.output(2)[500], 1.0f);
}

TEST_F(SoundPlayerTest, AChokeFrameFadesEveryPlayingVoiceOutWithinAFewFrames)
{
    // A five-second release is far too slow to explain the fade, so the fade seen below comes from
    // the choke.
    const std::unique_ptr<Rig> owned = player(constant(0.25f, kRate), "voice_count 3\nlength 1\nrelease 5\n", 64);
    Rig& rig = *owned;
    for (int h = 0; h < 3; ++h)
        hit(rig, 8);
    // Frame 6 of the last hit sums three voices of 0.25 each.
    EXPECT_NEAR(rig.output(1)[6], 0.75f, 1e-5f);
    rig.fill({0.0f, 0.0f, 0.0f});
    // Input 3 is the choke, and it is raised for frame 0 only.
    rig.input(3)[0] = 1.0f;
    rig.run(16);
    for (int k = 0; k < 3; ++k)
        EXPECT_FALSE(rig.module().voices[k].active) << k;
    // One frame later the sum is already under a tenth of its level before the choke.
    EXPECT_LT(rig.output(1)[1], 0.75f * 0.1f);
    for (int i = 10; i < 16; ++i)
        EXPECT_EQ(rig.output(1)[static_cast<std::size_t>(i)], 0.0f) << i;
}

TEST_F(SoundPlayerTest, RestingWithTheGateOnResetsSoTheNextGateOnStartsAVoice)
{
    const std::unique_ptr<Rig> owned = player(constant(0.25f, kRate), "voice_count 2\nlength 1\n", 64);
    Rig& rig = *owned;
    rig.run(64, {1.0f, 0.0f, 0.0f});
    // stampCounter counts voice starts. The first frame of gate-on is a rising edge from rest.
    EXPECT_EQ(rig.module().stampCounter, 1u);
    rig.run(64, {1.0f, 0.0f, 0.0f});
    EXPECT_EQ(rig.module().stampCounter, 1u) << "a held gate starts nothing";
    // The sleep callback resets the remembered gate state, so the gate that is still high counts
    // as a new edge.
    standard_module_sleep_callback(rig.record(), 64);
    rig.run(64, {1.0f, 0.0f, 0.0f});
    EXPECT_EQ(rig.module().stampCounter, 2u);
}

// --- Loading ---

TEST_F(SoundPlayerTest, WhileALoadHoldsTheLockABlockIsSilentAndDoesNotWait)
{
    const std::unique_ptr<Rig> owned = player(constant(0.25f, kRate), "length 1\n", 64);
    Rig& rig = *owned;
    EXPECT_NEAR(hit(rig, 64).back(), 0.25f, 1e-6f);

    // This handshake lets the main thread run blocks only while the loader thread surely holds the
    // lock, and releases that thread afterwards.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread loader([&] {
        // The loader thread takes the module's lock the way a load on the control side would.
        mutex_lock(rig.module().lock);
        held = true;
        while (!release)
            std::this_thread::yield();
        mutex_unlock(rig.module().lock);
    });
    while (!held)
        std::this_thread::yield();
    // If the audio side waited for the lock, this run would never return, because release is only
    // set after it. Every frame must be silent instead.
    for (float x : rig.run(256, {0.0f, 0.0f, 0.0f}))
        ASSERT_EQ(x, 0.0f);
    release = true;
    loader.join();
    // Once the lock is free, the voice started before the lock was taken is heard again at 0.25.
    EXPECT_NEAR(rig.run(64, {0.0f, 0.0f, 0.0f}).back(), 0.25f, 1e-6f) << "the voice plays on";
}

TEST_F(SoundPlayerTest, LoadsDuringPlaybackNeverPlayHalfLoadedSound)
{
    // Two sounds told apart by sign: each block holds one of them or silence, never a mixture.
    writeSample(scratch, "up.wav", floatWav(constant(0.25f, 20000)));
    writeSample(scratch, "down.wav", floatWav(constant(-0.5f, 30000)));
    Rig rig(kRate, 128);
    ASSERT_EQ(loadPath(rig.record(), "up.wav").accepted, 1);
    // Six voices with length 1 keep several voices sounding while the loads run.
    rig.load("length 1\nvoice_count 6\n}");
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread loader([&] {
        // Sixty loads alternating down and up; any load not accepted is counted as a failure.
        for (int k = 0; k < 60; ++k)
            failures += loadPath(rig.record(), k % 2 ? "up.wav" : "down.wav").accepted != 1;
        done = true;
    });
    int blocks = 0;
    // At least 100 blocks run, and more until the loader has finished.
    while (!done || blocks < 100) {
        // The gate is up on every odd block, so a new rising edge comes every other block.
        rig.fill({blocks % 2 ? 1.0f : 0.0f, 0.0f, 0.0f});
        rig.run(128);
        bool up = false;
        bool down = false;
        for (float x : rig.output(1)) {
            ASSERT_TRUE(std::isfinite(x));
            // Six voices of magnitude at most 0.5 bound each output frame.
            ASSERT_LE(std::fabs(x), 6 * 0.5f + 1e-5f);
            up = up || x > 0.0f;
            down = down || x < 0.0f;
        }
        ASSERT_FALSE(up && down) << "block " << blocks;
        ++blocks;
    }
    loader.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(SoundPlayerTest, AnEmptyPathClearsTheSound)
{
    const std::unique_ptr<Rig> owned = player(constant(0.25f, kRate), "length 1\n", 64);
    Rig& rig = *owned;
    EXPECT_GT(hit(rig, 16).back(), 0.0f);
    // An empty path is accepted without error and leaves no sound to play.
    const drum_test::LoadResult cleared = loadPath(rig.record(), "");
    EXPECT_EQ(cleared.accepted, 1);
    EXPECT_EQ(cleared.error, "");
    for (float x : hit(rig, 64))
        ASSERT_EQ(x, 0.0f);
}

TEST_F(SoundPlayerTest, AHugeDeclaredDataSizeLoadsTheFramesPresent)
{
    drum_test::Bytes data;
    for (std::uint32_t word : {0x3E800000u, 0x3E800000u, 0x3E800000u, 0x3E800000u})  // four frames of 0.25
        audio_file_test::putLE(data, word, 4);
    writeSample(scratch, "short.wav",
                audio_file_test::wavImage({.format = 3, .bits = 32, .samples = data, .dataSize = 0xFFFFFFF0u}));
    Rig rig(kRate, 64);
    EXPECT_EQ(loadPath(rig.record(), "short.wav").accepted, 1);
    // The frame count is taken from the bytes actually present.
    EXPECT_EQ(rig.module().soundFrames, 4.0f);
}

// --- Files and paths that are refused ---

enum class Previous { kNone, kSound };

struct BadFileCase {
    const char* name;
    const char* path;
    std::string expected;  // the error text, or the start of it
};

// Twelve bytes of plain text with no WAV header.
const drum_test::Bytes kText = {'h', 'e', 'l', 'l', 'o', ' ', 'd', 'r', 'u', 'm', 's', '\n'};

class SoundPlayerRefusal : public SoundPlayerTest,
                           public ::testing::WithParamInterface<std::tuple<BadFileCase, Previous>> {
protected:
    void SetUp() override
    {
        writeSample(scratch, "good.wav", floatWav(constant(0.25f, kRate)));
        // Cut to 30 bytes, the file ends partway through its header.
        drum_test::Bytes truncated = floatWav(constant(0.25f, 100));
        truncated.resize(30);
        writeSample(scratch, "truncated.wav", truncated);
        writeSample(scratch, "text.wav", kText);
        // A valid header with no samples, which gives zero frames.
        writeSample(scratch, "empty.wav", floatWav({}));
        writeSample(scratch, "channels.wav",
                    audio_file_test::wavImage({.channels = 65535, .samples = {0, 0, 0, 0}}));
        writeSample(scratch, "rate.wav", audio_file_test::wavImage({.rate = 0x7FFFFFFF, .samples = {0, 0}}));
        // This file lies in the scratch root, outside the samples folder, and can only be reached
        // by climbing out of that folder or by an absolute path.
        audio_file_test::writeFileBytes(scratch.path() + "/outside.wav", floatWav(constant(0.25f, 100)));
    }
};

TEST_P(SoundPlayerRefusal, GivesAClearErrorAndSilenceAndKeepsTheSoundLoadedBefore)
{
    const auto& [c, previous] = GetParam();
    // "<absolute>" stands for the full path of outside.wav, which is only known once the scratch
    // folder exists.
    const std::string path =
        std::string(c.path) == "<absolute>" ? scratch.path() + "/outside.wav" : std::string(c.path);
    Rig rig(kRate, 64);
    // The length is set first, so a sound loaded before the bad file can be heard over the whole
    // hit.
    rig.load("length 1\n}");
    if (previous == Previous::kSound)
        ASSERT_EQ(loadPath(rig.record(), "good.wav").accepted, 1);
    const drum_test::LoadResult result = loadPath(rig.record(), path);
    EXPECT_EQ(result.accepted, 0) << c.name;
    // Only the start of the error text is compared, so detail added after it does not matter.
    EXPECT_EQ(result.error.substr(0, c.expected.size()), c.expected) << c.name << ": " << result.error;
    const std::vector<float> out = hit(rig, 64);
    // With nothing loaded before, the refused file must leave silence. Otherwise good.wav must
    // still play at 0.25.
    if (previous == Previous::kNone) {
        for (float x : out)
            ASSERT_EQ(x, 0.0f) << c.name;
    } else {
        EXPECT_NEAR(out.back(), 0.25f, 1e-6f) << c.name << ": the sound loaded before plays on";
    }
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, SoundPlayerRefusal,
    ::testing::Combine(
        ::testing::Values(BadFileCase{"missing", "missing.wav", "Unable to open file"},
                          BadFileCase{"truncated", "truncated.wav", "Invalid format section"},
                          BadFileCase{"not a wav", "text.wav", "Not a wav file"},
                          BadFileCase{"zero frames", "empty.wav", "Invalid data section"},
                          BadFileCase{"huge channel count", "channels.wav", "Unsupported channel count"},
                          BadFileCase{"huge sample rate", "rate.wav", "Inconsistent header"},
                          BadFileCase{"up out of the folder", "../outside.wav", "ERROR: refused the sample path"},
                          BadFileCase{"up out through a folder", "kit/../../outside.wav",
                                      "ERROR: refused the sample path"},
                          BadFileCase{"absolute", "<absolute>", "ERROR: refused the sample path"}),
        ::testing::Values(Previous::kNone, Previous::kSound)),
    [](const ::testing::TestParamInfo<std::tuple<BadFileCase, Previous>>& info) {
        // The case name and the previous state together form a unique test name, and the index
        // keeps names distinct.
        return case_names::fromText(std::string(std::get<0>(info.param).name) +
                                        (std::get<1>(info.param) == Previous::kNone ? " alone" : " after a sound"),
                                    info.index);
    });

// Data objects that are not paths.
class BlobData : public GenericData {
public:
    std::string getKind() const override { return "blob"; }
};
class PathLookalike : public GenericData {
public:
    // This object claims the kind "path" but is not a GenericPathData, and the player refuses it
    // with a different message from the blob's.
    std::string getKind() const override { return "path"; }
};

TEST_F(SoundPlayerTest, AnswersOnlyTheDataCodeAndRefusesDataThatIsNoPath)
{
    Rig rig(kRate, 64);
    EXPECT_EQ(rig.canDo(kCapabilityGenericData), kCapabilityGenericData);
    // Only the generic data code is answered; every other code listed answers 0.
    for (int code : {0, 2, 3, 6, 7, 8, 17, 25})
        EXPECT_EQ(rig.canDo(code), 0) << code;
    module_record* record = rig.record();
    BlobData blob;
    EXPECT_EQ(record->dispatch(record, kCapabilityGenericData, static_cast<GenericData*>(&blob)), 0);
    EXPECT_EQ(blob.errorMessage, "Unsupported data type");
    PathLookalike lookalike;
    EXPECT_EQ(record->dispatch(record, kCapabilityGenericData, static_cast<GenericData*>(&lookalike)), 0);
    EXPECT_EQ(lookalike.errorMessage, "Data type error");
    // A null data object is refused with 0.
    EXPECT_EQ(record->dispatch(record, kCapabilityGenericData, static_cast<GenericData*>(nullptr)), 0);
    GenericPathData path("x.wav");
    // A path object sent under another code is refused, and its error text stays empty.
    EXPECT_EQ(record->dispatch(record, kCapabilityPointer, static_cast<GenericData*>(&path)), 0);
    EXPECT_EQ(path.errorMessage, "");
}

class SoundPlayerGraph : public graph_script_test::GraphScript {
protected:
    ScratchFolder scratch;
};

TEST_F(SoundPlayerGraph, TheScriptsDataRequestLoadsASoundAndReturnsTheError)
{
    // The sample is a one-second 441 Hz sine at amplitude 0.5, written into a kit subfolder to
    // test a relative path with a folder in it.
    writeSample(scratch, "kit/tone.wav", floatWav(drum_test::sine(441.0, kRate, kRate, 0.5f)));
    owner.repository = &graph_script_test::interfaceRepository();
    // A constant gate of 1 feeds the player's first input, and the player's two outputs go to the
    // stereo output.
    build("g.add('gate', 'constant', '1')\n"
          "g.add('p', 'pellavin_sound_player')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('gate', 1, 'p', 1)\n"
          "g.connect('p', 1, 'out', 1)\n"
          "g.connect('p', 2, 'out', 2)\n");
    ASSERT_EQ(buildError(), "nil");
    std::string error;
    // The script-side request returns −2 when the load fails and passes the module's error text
    // back through error.
    EXPECT_EQ(module_path_request(module("p"), "path", "missing.wav", &error), -2);
    EXPECT_EQ(error, "Unable to open file");
    EXPECT_EQ(module_path_request(module("p"), "path", "kit/tone.wav", &error), 1);
    EXPECT_EQ(error, "");
    // Setting the length to 1 keeps the voice sounding through the whole render.
    parameter_event length{};
    length.kind = kParameterEventValue;
    length.parameter_id = SoundPlayer::kLength;
    length.value = 1.0f;
    module("p")->apply_parameter_event(module("p"), &length);
    render(512);
    // A steady sine of amplitude 0.5 has a mean square of 0.125, so a threshold of 1 over 512
    // frames tests only that sound came through.
    double energy = 0.0;
    for (float x : left)
        energy += static_cast<double>(x) * x;
    EXPECT_GT(energy, 1.0);
}

} // namespace
