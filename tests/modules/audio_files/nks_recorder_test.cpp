// The recorder module: its commands, what its files hold, the folder it writes in, and its place in
// a scripted graph.

#include "modules/audio_files/nks_recorder.h"

#include "modules/module_types.h"

#include "modules/audio_files/audio_sample_file.h"
#include "tests/modules/audio_files/audio_file_images.h"
#include "tests/modules/audio_files/scratch_folder.h"
#include "tests/support/class_module_rig.h"
#include "tests/support/graph_script_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using audio_file_test::ScratchFolder;
using class_module_test::Rig;
using audio_file_test::Bytes;
using audio_file_test::readFileBytes;

bool exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// Sends the text as a command with code 19, the one code `canDo` answers 1 for, passing its byte
// length so that an embedded NUL stays inside the text, and returns what `dispatch` answers (1
// when the command is taken).
int send(Rig<NKSRecorder>& rig, const std::string& text)
{
    return rig.record()->dispatch(rig.record(), 19, text.data(), static_cast<std::uint32_t>(text.size()));
}

// The 24-bit code a recorded sample is written with.
std::int32_t code24(float x)
{
    // Scales by 2^23 and truncates toward zero, so 0.25 gives 2097152 and 0.99999 gives 8388524
    // (8388608 − 83.886…).
    return static_cast<std::int32_t>(static_cast<double>(x) * 8388608.0);
}

std::int32_t beS24(const Bytes& b, std::size_t at)
{
    // Places three big-endian bytes in the top 24 bits of a 32-bit word and shifts right by 8 to
    // sign-extend, so FF FF FF reads as −1 and 80 00 00 reads as −8388608.
    return static_cast<std::int32_t>((std::uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8)) >> 8;
}

// Each test gets its own scratch folder and a recorder created from "44100 1024 rec"; the 44100
// reappears in the file header as the mantissa bytes AC 44.
class Recorder : public testing::Test {
protected:
    // Declared before `rig` so that XDG_DATA_HOME already points into the scratch folder when the
    // recorder is built, and is restored only after the recorder is gone.
    ScratchFolder scratch;
    Rig<NKSRecorder> rig{"44100 1024 rec", 1024};
    NKSRecorder& recorder = rig.module();

    // Where the recorder is expected to put a take started with `name`: the name joined under the
    // recordings folder.
    std::string file(const std::string& name) const { return scratch.recordings() + "/" + name; }

    // Runs one block of `frames` frames with the given inputs.
    void play(const std::vector<float>& left, const std::vector<float>& right)
    {
        // The left input sets the block length, so `right` must be at least as long; both go to
        // input ports 1 and 2 before one run.
        std::copy(left.begin(), left.end(), rig.input(1).begin());
        std::copy(right.begin(), right.end(), rig.input(2).begin());
        rig.run(static_cast<int>(left.size()));
    }
};

// Checks that the recorder answers only code 19, has two inputs and no outputs, and keeps one
// buffer per input.
TEST_F(Recorder, AnswersDataBuffersOnly)
{
    EXPECT_EQ(rig.canDo(19), 1);
    for (int code : {0, 2, 17, 18, 20, 25})
        EXPECT_EQ(rig.canDo(code), 0) << code;
    EXPECT_EQ(rig.record()->input_count, 2);
    EXPECT_EQ(rig.record()->output_count, 0);
    EXPECT_EQ(recorder.buffers.size(), 2u);
}

// Checks the 54-byte header of an empty take: a 12-byte FORM header, an 8 + 18-byte COMM chunk and
// a 16-byte SSND start. The FORM size in byte 7 is 54 − 8 = 46. The 80-bit rate has exponent
// 0x400E (2^15) and a mantissa that begins with 0xAC44, which is 44100.
TEST_F(Recorder, StopRightAfterAStartWritesAnEmptyStereo24BitAiff)
{
    EXPECT_EQ(send(rig, "take.aif"), 1);
    EXPECT_TRUE(recorder.recording);
    EXPECT_EQ(send(rig, "stop"), 1);
    EXPECT_FALSE(recorder.recording);

    const Bytes b = readFileBytes(file("take.aif"));
    ASSERT_EQ(b.size(), 54u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "FORM");
    EXPECT_EQ(b[7], 46);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "AIFFCOMM");
    EXPECT_EQ(b[21], 2);                                 // channels
    EXPECT_EQ(Bytes(b.begin() + 22, b.begin() + 26), Bytes(4, 0));  // frames
    EXPECT_EQ(b[27], 24);                                // bits
    EXPECT_EQ(Bytes(b.begin() + 28, b.begin() + 38), (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "SSND");
}

// Samples are interleaved left, right per frame, so the eight expected codes read L0 R0 L1 R1 and
// so on. 1.5, 1.0 and NaN become +0.99999, −2.0 and −1.0 become −0.99999, and the file is 54 + 4
// frames × 2 channels × 3 bytes = 78 bytes.
TEST_F(Recorder, WritesItsInputsClampedJustInsideFullScale)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    send(rig, "clamped.aif");
    play({1.5f, -2.0f, 0.25f, nan}, {-0.5f, 0.0f, 1.0f, -1.0f});
    send(rig, "stop");

    const Bytes b = readFileBytes(file("clamped.aif"));
    ASSERT_EQ(b.size(), 54u + 4 * 2 * 3);
    const std::int32_t full = code24(0.99999f);
    const std::int32_t expected[] = {full, code24(-0.5f), -full, 0, code24(0.25f), full, full, -full};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(beS24(b, 54 + 3 * i), expected[i]) << "sample " << i;
    EXPECT_EQ(code24(0.25f), 2097152);
    // The take stays in memory, clamped, until the next start.
    EXPECT_EQ(recorder.buffers[0], (std::vector<float>{0.99999f, -0.99999f, 0.25f, 0.99999f}));
}

// One 3000-frame take is fed in blocks of 1, 7, 64, 1000 and 1024 frames, and the buffers and the
// file read back must be the same each time. The read-back tolerance of 1e-6 lies above the 24-bit
// step of 2^-23 ≈ 1.19e-7.
TEST_F(Recorder, RecordsTheSameTakeAtAnyBlockLength)
{
    std::vector<float> left(3000), right(3000);
    for (int i = 0; i < 3000; ++i) {
        left[i] = std::sin(0.01f * i) * 0.5f;
        right[i] = -left[i];
    }
    for (int block : {1, 7, 64, 1000, 1024}) {
        send(rig, "blocks.aif");
        for (int done = 0; done < 3000; done += block) {
            // Shortens the last block, e.g. with 64 there are 46 full blocks (2944 frames) and a
            // last block of 56, and with 7 the last block has 4 frames.
            const int n = std::min(block, 3000 - done);
            play(std::vector<float>(left.begin() + done, left.begin() + done + n),
                 std::vector<float>(right.begin() + done, right.begin() + done + n));
        }
        send(rig, "stop");
        EXPECT_EQ(recorder.buffers[0], left) << block;
        EXPECT_EQ(recorder.buffers[1], right) << block;

        audio_files::AudioSampleFile<float> back;
        testing::internal::CaptureStdout();
        // The streamed message is built only when the load fails, so on success the capture is
        // still running here.
        ASSERT_TRUE(back.load(file("blocks.aif"))) << testing::internal::GetCapturedStdout();
        // Ends the capture on the success path so the next pass can start a new one.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(back.getNumSamplesPerChannel(), 3000) << block;
        EXPECT_EQ(back.getSampleRate(), 44100u);
        EXPECT_NEAR(back.channels[1][100], right[100], 1e-6) << block;
    }
}

// Starting a second take discards the first: "first.aif" never appears, so a file is written only
// at stop, and "second.aif" holds just the one frame played after the restart.
TEST_F(Recorder, ASecondStartBeginsANewTakeInTheNewFile)
{
    send(rig, "first.aif");
    play({0.1f, 0.1f}, {0.1f, 0.1f});
    send(rig, "second.aif");
    play({0.5f}, {-0.5f});
    send(rig, "stop");
    EXPECT_FALSE(exists(file("first.aif")));
    const Bytes b = readFileBytes(file("second.aif"));
    ASSERT_EQ(b.size(), 54u + 6);
    EXPECT_EQ(beS24(b, 54), code24(0.5f));
    EXPECT_EQ(beS24(b, 57), code24(-0.5f));
}

TEST_F(Recorder, TakesEveryTextButStopAsAFileName)
{
    // Not a command: nothing starts.
    EXPECT_EQ(recorder.command("", 0), 0);
    // A null text with a nonzero length is also refused, and the recorder stays idle.
    EXPECT_EQ(recorder.command(nullptr, 4), 0);
    EXPECT_FALSE(recorder.recording);
    // "stop" while idle: answered, nothing written.
    EXPECT_EQ(send(rig, "stop"), 1);
    // A stop while idle writes nothing, so the recordings folder is either absent or empty.
    EXPECT_TRUE(!exists(scratch.recordings()) || std::filesystem::is_empty(scratch.recordings()));
    // Only the four bytes "stop" stop; the text is compared at its given length.
    EXPECT_EQ(recorder.command("stopped", 4), 1);
    EXPECT_FALSE(recorder.recording);
    // The match with "stop" is exact and case-sensitive, so "Stop", a trailing space and "stopped"
    // at full length are file names. Each start replaces the target, and a name with folders
    // creates them at stop.
    for (const char* name : {"Stop", "stop ", "stopped", "sub/folder/take.aif"}) {
        EXPECT_EQ(send(rig, name), 1) << name;
        EXPECT_TRUE(recorder.recording) << name;
        EXPECT_EQ(recorder.targetPath, file(name));
    }
    send(rig, "stop");
    EXPECT_TRUE(exists(file("sub/folder/take.aif")));
}

// Rejects an absolute path, ".." escapes, and a name with a NUL followed by "../../x". The string
// is built with length 14 so the NUL and the text after it are sent. Each refusal is still
// answered with 1 and prints one line naming the recordings folder.
TEST_F(Recorder, RefusesPathsOutsideTheRecordingsFolder)
{
    send(rig, "kept.aif");
    for (const std::string& path : {scratch.path() + "/escaped.aif", std::string("../escaped.aif"),
                                    std::string("a/../../escaped.aif"), std::string(".."),
                                    std::string("ok.aif\0../../x", 14)}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(send(rig, path), 1);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.rfind("ERROR: refused the recording path \"", 0), 0u) << printed;
        EXPECT_NE(printed.find(scratch.recordings()), std::string::npos) << printed;
        EXPECT_EQ(printed.back(), '\n');
        // The running take goes on, into its own file.
        EXPECT_TRUE(recorder.recording);
        EXPECT_EQ(recorder.targetPath, file("kept.aif"));
    }
    send(rig, "stop");
    EXPECT_TRUE(exists(file("kept.aif")));
    EXPECT_FALSE(exists(scratch.path() + "/escaped.aif"));
    // Also checks the spot where "../escaped.aif" would land, just above the recordings folder.
    EXPECT_FALSE(exists(scratch.path() + "/Quillory/Tinewood/escaped.aif"));
}

// Symbolic links are judged by where they lead. A folder link and a dangling file link that point
// outside are refused, and the message quotes the path as given. A link to a folder inside the
// recordings folder is accepted, and the take lands in the link's target.
TEST_F(Recorder, RefusesSymbolicLinksThatLeadOutOfTheRecordingsFolder)
{
    namespace fs = std::filesystem;
    const std::string outside = scratch.path() + "/outside";
    fs::create_directories(outside);
    fs::create_directories(scratch.recordings() + "/takes");
    fs::create_directory_symlink(outside, scratch.recordings() + "/away");
    fs::create_symlink(outside + "/dangling.aif", scratch.recordings() + "/dangling.aif");
    fs::create_directory_symlink(scratch.recordings() + "/takes", scratch.recordings() + "/alias");
    send(rig, "kept.aif");
    for (const std::string& path : {std::string("away/escaped.aif"), std::string("away/deeper/escaped.aif"),
                                    std::string("dangling.aif")}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(send(rig, path), 1);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.rfind("ERROR: refused the recording path \"" + path + "\"", 0), 0u) << printed;
        EXPECT_TRUE(recorder.recording);
        EXPECT_EQ(recorder.targetPath, file("kept.aif"));
    }
    // A link that stays inside the folder is a path inside it.
    send(rig, "alias/take.aif");
    send(rig, "stop");
    EXPECT_TRUE(exists(file("takes/take.aif")));
    EXPECT_TRUE(fs::is_empty(outside));
}

// With a rate of 22000 the take starts and runs, but the save at stop fails. Stop is still
// answered with 1, prints the full path it could not write, and leaves no file.
TEST(RecorderRates, AnAiffRateOutsideTheTableWritesNothingAndSaysSo)
{
    ScratchFolder scratch;
    Rig<NKSRecorder> rig("22000 1024 rec", 64);
    EXPECT_EQ(send(rig, "odd.aif"), 1);
    rig.run(64);
    testing::internal::CaptureStdout();
    EXPECT_EQ(send(rig, "stop"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: couldn't save file to " + scratch.recordings() + "/odd.aif\n");
    EXPECT_FALSE(exists(scratch.recordings() + "/odd.aif"));
}

// Creation never fails on its text; each record is freed with `module_free_tree`. A rate that
// cannot be recorded shows up only when a take is started: the start is answered, an error names
// the rate, and no take begins.
TEST(RecorderCreation, AnyCreationTextGivesARecorderThatRecordsOnlyAtARealRate)
{
    ScratchFolder scratch;
    const ModuleTypeRow* recorder = module_types::findById("nks_recorder");
    ASSERT_NE(recorder, nullptr);
    for (const char* text : {"", "garbage", "48000", "-5 1024 rec"}) {
        module_record* record = recorder->create(text);
        ASSERT_NE(record, nullptr) << text;
        module_free_tree(record);
    }
    Rig<NKSRecorder> absurd("4000000000 1024 rec", 64);
    testing::internal::CaptureStdout();
    EXPECT_EQ(send(absurd, "huge.aif"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: cannot record at 4000000000 Hz\n");
    EXPECT_FALSE(absurd.module().recording);
}

// Destroying the rig mid-take does not save it, in line with files being written only at stop.
TEST(RecorderLifetime, DestroyedWhileRecordingLeavesNoFile)
{
    ScratchFolder scratch;
    {
        Rig<NKSRecorder> rig("48000 1024 rec", 64);
        send(rig, "gone.aif");
        rig.run(64);
    }
    EXPECT_FALSE(exists(scratch.recordings() + "/gone.aif"));
}

// --- In a scripted graph ---

class RecorderInGraph : public graph_script_test::GraphScript {
protected:
    // The base setup runs first, and the interface repository is then attached to `owner` before
    // any script is built.
    void SetUp() override
    {
        GraphScript::SetUp();
        owner.repository = &graph_script_test::interfaceRepository();
    }
    // As a member it is constructed before `SetUp`, so the data folder is redirected before the
    // graph exists.
    ScratchFolder scratch;
};

TEST_F(RecorderInGraph, IsCreatedByItsTypeIdAndTakesItsCommandsFromScripts)
{
    // The empty creation text leaves the rate to the graph, which is built at 48000 Hz.
    build("g.add('rec', 'nks_recorder', '')", 48000);
    ASSERT_EQ(buildError(), "nil");
    module_record* rec = module("rec");
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->type_name, "nks_recorder");
    EXPECT_EQ(eval("GRAPH.setCapability('rec', 'data_buffer', 'graph.aif')"), "true");
    for (int i = 0; i < 3; ++i)
        render(256);
    // `setCapability` mirrors the command's answer: "true" for 1 and "false" for 0, which is what
    // the empty text gets.
    EXPECT_EQ(eval("GRAPH.setCapability('rec', 'data_buffer', '')"), "false");
    EXPECT_EQ(eval("GRAPH.setCapability('rec', 'data_buffer', 'stop')"), "true");
    const Bytes b = readFileBytes(scratch.recordings() + "/graph.aif");
    // Three renders of 256 frames give 768 stereo frames at 6 bytes each after the 54-byte header.
    ASSERT_EQ(b.size(), 54u + 768 * 6);
    EXPECT_EQ(Bytes(b.begin() + 28, b.begin() + 30), (Bytes{0x40, 0x0E}));  // 48000 Hz: 2^15 .. 2^16
}

} // namespace
