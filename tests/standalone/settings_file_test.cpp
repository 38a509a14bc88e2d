// "Standalone Settings.json": which texts are accepted, what a rejected one says, and the exact form
// the program writes.

#include "standalone/settings_file.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <unistd.h>

namespace {

using orv::parseStandaloneSettings;

// A complete audio object with all four required keys and no output_channel_index. It is reused by
// every case that varies some other part of the file.
const std::string kAudio =
    R"("audio": {"audio_device": "JACK", "audio_output": "system", "sampling_rate": 48000, "buffer_size": 512})";

// Builds a settings text from raw JSON fragments, so the version can be null, a number or an
// object. An empty version or midi string leaves that key out. Example: file(kAudio, "{}") gives
// {"version": "0.0.1","audio": {...}, "midi": {}}, where the comma after the version comes from
// the version step.
std::string file(const std::string& audio, const std::string& midi, const std::string& version = R"("0.0.1")")
{
    std::string text = "{";
    if (!version.empty())
        text += R"("version": )" + version + ",";
    text += audio;
    if (!midi.empty())
        text += R"(, "midi": )" + midi;
    return text + "}";
}

// One rejected input. name becomes the test-name suffix through the lambda at the end of the
// instantiation, and message is the text expected after the fixed prefix.
struct RejectedCase {
    const char* name;
    std::string text;
    const char* message;
};

class RejectedSettings : public testing::TestWithParam<RejectedCase> {};

// Any rejection must leave the record at its defaults (empty strings, zero numbers, no MIDI
// inputs) with loaded false and exactly one message.
TEST_P(RejectedSettings, GiveTheDefaultsAndOneMessage)
{
    const auto reading = parseStandaloneSettings(GetParam().text);
    EXPECT_FALSE(reading.loaded);
    ASSERT_EQ(reading.messages.size(), 1u);
    EXPECT_EQ(reading.messages[0], std::string("Error in standalone settings : ") + GetParam().message);
    const orv::StandaloneSettings& s = reading.settings;
    EXPECT_EQ(s.deviceType, "");
    EXPECT_EQ(s.outputDevice, "");
    EXPECT_EQ(s.outputPairIndex, 0);
    EXPECT_EQ(s.sampleRate, 0.0);
    EXPECT_EQ(s.bufferSize, 0);
    EXPECT_TRUE(s.midiInputs.empty());
}

// Each case breaks one stage while the earlier stages pass. Trailing text is a parsing error. A
// missing, null or object version, or a non-object top level, counts as no version, while a number
// is a wrong version. A non-object audio, or a missing or null audio key, is wrong audio settings;
// a wrong value type is a wrong value. Missing or null midi is no midi; a number or list is wrong
// midi.
INSTANTIATE_TEST_SUITE_P(
    Texts, RejectedSettings,
    testing::Values(
        RejectedCase{"InvalidJson", "{\"version\": ", "Parsing error."},
        RejectedCase{"EmptyText", "", "Parsing error."},
        RejectedCase{"TextAfterTheValue", file(kAudio, "{}") + " x", "Parsing error."},
        RejectedCase{"NoVersion", file(kAudio, "{}", ""), "No version."},
        RejectedCase{"NullVersion", file(kAudio, "{}", "null"), "No version."},
        RejectedCase{"EmptyObjectVersion", file(kAudio, "{}", "{}"), "No version."},
        RejectedCase{"NotAnObject", "[1, 2]", "No version."},
        RejectedCase{"OtherVersion", file(kAudio, "{}", R"("0.0.2")"), "Wrong settings version."},
        RejectedCase{"NumberVersion", file(kAudio, "{}", "1"), "Wrong settings version."},
        RejectedCase{"NoAudio", R"({"version": "0.0.1", "midi": {}})", "No audio settings."},
        RejectedCase{"EmptyAudio", file(R"("audio": {})", "{}"), "No audio settings."},
        RejectedCase{"AudioNotAnObject", file(R"("audio": 5)", "{}"), "Wrong audio settings."},
        RejectedCase{"MissingBufferSize",
                     file(R"("audio": {"audio_device": "JACK", "audio_output": "system", "sampling_rate": 48000})",
                          "{}"),
                     "Wrong audio settings."},
        RejectedCase{"NullOutput",
                     file(R"("audio": {"audio_device": "JACK", "audio_output": null, "sampling_rate": 1, "buffer_size": 1})",
                          "{}"),
                     "Wrong audio settings."},
        RejectedCase{"DeviceNotText",
                     file(R"("audio": {"audio_device": 5, "audio_output": "x", "sampling_rate": 1, "buffer_size": 1})",
                          "{}"),
                     "Wrong audio setting value."},
        RejectedCase{"RateAsText",
                     file(R"("audio": {"audio_device": "a", "audio_output": "x", "sampling_rate": "44100", "buffer_size": 1})",
                          "{}"),
                     "Wrong audio setting value."},
        RejectedCase{"NoMidi", file(kAudio, ""), "No midi settings."},
        RejectedCase{"NullMidi", file(kAudio, "null"), "No midi settings."},
        RejectedCase{"MidiIsOneValue", file(kAudio, "5"), "Wrong midi settings."},
        RejectedCase{"MidiIsAList", file(kAudio, "[true]"), "Wrong midi settings."}),
    [](const testing::TestParamInfo<RejectedCase>& info) { return std::string(info.param.name); });

// A fractional rate is kept as is, and output_channel_index is read when present.
TEST(AcceptedSettings, FillTheRecord)
{
    const auto reading = parseStandaloneSettings(
        R"({"version": "0.0.1", "audio": {"audio_device": "ALSA", "audio_output": "Out", "sampling_rate": 44100.5,
            "buffer_size": 256, "output_channel_index": 2}, "midi": {"b": false, "a": true}})");
    ASSERT_TRUE(reading.loaded);
    EXPECT_TRUE(reading.messages.empty());
    EXPECT_EQ(reading.settings.deviceType, "ALSA");
    EXPECT_EQ(reading.settings.outputDevice, "Out");
    EXPECT_EQ(reading.settings.sampleRate, 44100.5);
    EXPECT_EQ(reading.settings.bufferSize, 256);
    EXPECT_EQ(reading.settings.outputPairIndex, 2);
    // Key order, not file order.
    const std::vector<std::pair<std::string, bool>> midi = {{"a", true}, {"b", false}};
    EXPECT_EQ(reading.settings.midiInputs, midi);
}

// A byte order mark before the text must not cause a parsing error, and an empty midi object still
// loads with no inputs.
TEST(AcceptedSettings, SkipAByteOrderMarkAndAllowEmptyMidi)
{
    const auto reading = parseStandaloneSettings("\xEF\xBB\xBF" + file(kAudio, "{}"));
    ASSERT_TRUE(reading.loaded);
    EXPECT_TRUE(reading.settings.midiInputs.empty());
}

// A non-boolean midi value does not reject the file. loaded stays true and one message is
// reported. The walk goes in key order: "a" is kept, "b" stops it, and "c" is dropped even though
// it is a boolean.
TEST(AcceptedSettings, StopTheMidiWalkAtTheFirstValueThatIsNotABoolean)
{
    const auto reading = parseStandaloneSettings(file(kAudio, R"({"a": true, "b": 1, "c": false})"));
    EXPECT_TRUE(reading.loaded);
    const std::vector<std::pair<std::string, bool>> midi = {{"a", true}};
    EXPECT_EQ(reading.settings.midiInputs, midi);
    ASSERT_EQ(reading.messages.size(), 1u);
    EXPECT_EQ(reading.messages[0], "Error in standalone settings : Wrong midi settings.");
}

TEST(AcceptedSettings, ReadTheOutputPairAndNumbersAsTheirTypes)
{
    struct Case {
        std::string extra;
        std::int32_t pair;
    };
    // A missing, negative or text output_channel_index reads as pair 0; only a non-negative
    // number, here 3, is taken. A sampling rate of 0 is also accepted.
    for (const Case& c : {Case{"", 0}, Case{R"(, "output_channel_index": -1)", 0},
                          Case{R"(, "output_channel_index": "2")", 0}, Case{R"(, "output_channel_index": 3)", 3}}) {
        // buffer_size is written as 1e12, a floating-point literal, and is still accepted for the
        // integer field.
        const auto reading = parseStandaloneSettings(
            file(R"("audio": {"audio_device": "a", "audio_output": "b", "sampling_rate": 0, "buffer_size": 1e12)" +
                     c.extra + "}",
                 "{}"));
        ASSERT_TRUE(reading.loaded) << c.extra;
        EXPECT_EQ(reading.settings.outputPairIndex, c.pair) << c.extra;
        // A size beyond 32 bits saturates rather than wrapping.
        EXPECT_EQ(reading.settings.bufferSize, std::numeric_limits<std::int32_t>::max());
    }
}

// The writer sorts keys at every level, indents by four spaces and ends with a newline. It writes
// a whole rate with ".0", and writes MIDI names with their bytes unescaped, in key order (A before
// the other name).
TEST(SavedSettings, HaveTheFileFormat)
{
    orv::StandaloneSettings settings;
    settings.deviceType = "JACK";
    settings.outputDevice = "system";
    settings.sampleRate = 44100.0;
    settings.bufferSize = 512;
    // -1 is written out unchanged, even though reading it back gives pair 0.
    settings.outputPairIndex = -1;
    settings.midiInputs = {{"Z\xC3\xA4hler", true}, {"A", false}};
    const std::string expected = "{\n"
                                 "    \"audio\": {\n"
                                 "        \"audio_device\": \"JACK\",\n"
                                 "        \"audio_output\": \"system\",\n"
                                 "        \"buffer_size\": 512,\n"
                                 "        \"output_channel_index\": -1,\n"
                                 "        \"sampling_rate\": 44100.0\n"
                                 "    },\n"
                                 "    \"midi\": {\n"
                                 "        \"A\": false,\n"
                                 "        \"Z\xC3\xA4hler\": true\n"
                                 "    },\n"
                                 "    \"version\": \"0.0.1\"\n"
                                 "}\n";
    EXPECT_EQ(orv::standaloneSettingsText(settings), expected);
    // The written text must be accepted again by the parser, and must keep the rate exactly.
    const auto back = parseStandaloneSettings(expected);
    ASSERT_TRUE(back.loaded);
    EXPECT_EQ(back.settings.sampleRate, 44100.0);
    EXPECT_EQ(back.settings.outputPairIndex, 0); // -1 reads as pair 0
}

// Each test gets its own temporary folder, named by process id and test name, so reruns and
// concurrent runs do not collide. SetUp removes any leftovers first.
class SettingsFolder : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("tw_settings_" + std::to_string(::getpid()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        // Only the path is formed and the Settings folder is not created, so tests can cover a
        // missing file and the writer creating the folder.
        path_ = (folder_ / "Settings" / "Standalone Settings.json").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Writes the text byte for byte, creating the parent folders first.
    void put(const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        std::ofstream(path_, std::ios::binary) << text;
    }

    std::filesystem::path folder_;
    std::string path_;
};

TEST_F(SettingsFolder, AMissingFileGivesTheDefaultsSilently)
{
    // Starts true, so the test proves the reader clears the flag when the file is missing, and
    // says nothing on stdout.
    bool rejected = true;
    testing::internal::CaptureStdout();
    const auto reading = orv::readStandaloneSettingsFile(path_, &rejected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(reading.loaded);
    EXPECT_FALSE(rejected);
}

TEST_F(SettingsFolder, ARejectedFileIsReportedAndKeptAsideBeforeTheNextSave)
{
    const std::string bad = "{\"version\": \"0.0.1\", oops";
    put(bad);
    bool rejected = false;
    testing::internal::CaptureStdout();
    const auto reading = orv::readStandaloneSettingsFile(path_, &rejected);
    // Rejection messages go to standard output, one per line, with the same prefix the parser
    // uses.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in standalone settings : Parsing error.\n");
    EXPECT_FALSE(reading.loaded);
    EXPECT_TRUE(rejected);

    // The defaults serialized; any accepted text would serve as the new content.
    const std::string good = orv::standaloneSettingsText({});
    testing::internal::CaptureStdout();
    // With rejected true, the writer keeps the bad text in a .rejected file beside the path, names
    // that file on stdout, and still writes the new text to the path.
    ASSERT_TRUE(orv::writeStandaloneSettingsFile(path_, good, rejected));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("Standalone Settings.json.rejected"), std::string::npos) << said;
    EXPECT_EQ(standalone_test::readFile(path_ + ".rejected"), bad);
    EXPECT_EQ(standalone_test::readFile(path_), good);
}

TEST_F(SettingsFolder, SavingCreatesTheFolderAndReplacesAnAcceptedFile)
{
    orv::StandaloneSettings settings;
    settings.deviceType = "ALSA";
    // The Settings folder does not exist yet, so this first write has to create it.
    ASSERT_TRUE(orv::writeStandaloneSettingsFile(path_, orv::standaloneSettingsText(settings), false));
    settings.deviceType = "JACK";
    ASSERT_TRUE(orv::writeStandaloneSettingsFile(path_, orv::standaloneSettingsText(settings), false));
    EXPECT_EQ(standalone_test::readFile(path_), orv::standaloneSettingsText(settings));
    // With rejected false, replacing an accepted file leaves no .rejected copy.
    EXPECT_FALSE(std::filesystem::exists(path_ + ".rejected"));
}

TEST(SettingsPath, LivesUnderTheXdgConfigHome)
{
    // The original value, or its absence, is restored at the end, so later tests in this process
    // see the environment unchanged.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/tw-config-home", 1);
    const std::string folder = orv::getAppDataFolder();
    // The folder is the configured home, then a fixed folder name, then the executable's base
    // name.
    EXPECT_EQ(folder, "/tmp/tw-config-home/Quillory/" + orv::getExecutableBaseName());
    EXPECT_EQ(orv::standaloneSettingsPath(folder), folder + "/Settings/Standalone Settings.json");
    // The base name is this test binary's own file name, so this expectation holds only when run
    // from it.
    EXPECT_EQ(orv::getExecutableBaseName(), "test_standalone_core");
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
