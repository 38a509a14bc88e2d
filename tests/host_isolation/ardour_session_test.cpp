// Tinewood in Ardour, headless: Debian's ardour runs a session script (ardour_session.lua) with
// ardour7-lua on its Dummy backend. Ardour's executables export a Lua 5.3 of their own under Lua's
// names, so this is the host that crashed a plug-in importing Lua. The session gets a MIDI track with
// Tinewood, an audio track records it while A4 is played, a parameter is changed and the session is
// saved; a second run loads the session and reads the parameter back.

#include "tests/host_isolation/host_checks.h"
#include "tests/host_isolation/run_command.h"
#include "tools/wav_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using host_isolation::CommandResult;
using host_isolation::runCommand;

const fs::path kArdourLibraries = "/usr/lib/ardour7";
const char* const kSessionName = "tinewood";
constexpr int kToneDecay = 3; // the plug-in's parameter index that the session changes
constexpr double kChangedValue = 0.25;

// "TW_RESULT key value" lines of the script's output; "fail" holds a "TW_FAIL reason" line.
std::map<std::string, std::string> results(const std::string& output)
{
    std::map<std::string, std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("TW_FAIL ", 0) == 0)
            found["fail"] = line.substr(8);
        if (line.rfind("TW_RESULT ", 0) != 0)
            continue;
        const std::size_t space = line.find(' ', 10);
        found[line.substr(10, space - 10)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return found;
}

class ArdourSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!host_isolation::onPath("ardour7-lua") || !fs::exists(kArdourLibraries / "ardour-vst-scanner"))
            GTEST_SKIP() << "Ardour is not installed (Debian's ardour package, which scripts/setup --tests installs): "
                            "the headless Ardour session was not played";
        static int count = 0;
        folder = fs::temp_directory_path() / ("tw_ardour_" + std::to_string(getpid()) + "_" + std::to_string(++count));
        fs::remove_all(folder);
        fs::create_directories(folder / "home" / ".config" / "ardour7");
        // The Dummy backend is hidden unless asked for; the plug-in is found in the build's folder.
        std::ofstream(folder / "home" / ".config" / "ardour7" / "config")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n  <Config>\n"
               "    <Option name=\"hide-dummy-backend\" value=\"0\"/>\n"
               "    <Option name=\"plugin-path-lxvst\" value=\""
            << fs::path(TW_PLUGIN_PATH).parent_path().string() << "\"/>\n  </Config>\n</Ardour>\n";
        const fs::path home = folder / "home";
        environment = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                       "XDG_CACHE_HOME=" + (home / ".cache").string(),
                       "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                       "LD_LIBRARY_PATH=" + kArdourLibraries.string()};
    }

    void TearDown() override
    {
        if (!folder.empty())
            fs::remove_all(folder);
    }

    // Ardour's own scanner loads the library in a process of its own and writes the cache that
    // sessions read.
    CommandResult scan()
    {
        return runCommand({(kArdourLibraries / "ardour-vst-scanner").string(), "-f", TW_PLUGIN_PATH}, environment);
    }

    CommandResult session(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {"ardour7-lua", TW_ARDOUR_SCRIPT};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runCommand(argv, environment);
    }

    // The recorded take: the audio track's left and right files, somewhere below interchange/.
    vsthost::AudioBuffer take(const fs::path& sessionFolder)
    {
        vsthost::AudioBuffer audio;
        const fs::path files = sessionFolder / "interchange";
        if (!fs::is_directory(files))
            return audio;
        for (const char* side : {"%L.wav", "%R.wav"}) {
            std::string error;
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(files)) {
                const std::string name = entry.path().filename().string();
                if (name.size() < 6 || name.compare(name.size() - 6, 6, side) != 0)
                    continue;
                const auto channel = vsthost::readWav(entry.path().string(), &error);
                EXPECT_TRUE(channel && channel->channels.size() == 1) << entry.path() << ": " << error;
                if (channel && !channel->channels.empty()) {
                    audio.sampleRate = channel->sampleRate;
                    audio.channels.push_back(channel->channels[0]);
                }
            }
        }
        return audio;
    }

    fs::path folder;
    std::vector<std::string> environment;
};

TEST_F(ArdourSession, PlaysRecordsSavesAndRestoresTinewood)
{
    const CommandResult scanned = scan();
    ASSERT_EQ(scanned.exitStatus, 0) << scanned.output;
    ASSERT_NE(scanned.output.find("Tinewood"), std::string::npos) << scanned.output;

    const fs::path sessionFolder = folder / "session";
    const CommandResult recorded = session({"record", sessionFolder.string(), kSessionName,
                                            std::to_string(kToneDecay), std::to_string(kChangedValue)});
    // 139: the plug-in crashed Ardour (signal 11), as one that binds its Lua calls to Ardour's does.
    ASSERT_EQ(recorded.exitStatus, 0) << recorded.output;
    std::map<std::string, std::string> found = results(recorded.output);
    ASSERT_EQ(found["fail"], "") << recorded.output;
    ASSERT_EQ(found["done"], "record") << recorded.output;
    EXPECT_EQ(found["plugin"], "Tinewood");
    EXPECT_NEAR(std::stod(found["set"]), kChangedValue, 1e-6);
    EXPECT_TRUE(fs::exists(sessionFolder / (std::string(kSessionName) + ".ardour")));

    const vsthost::AudioBuffer audio = take(sessionFolder);
    ASSERT_EQ(audio.channels.size(), 2u) << "the take's files are missing";
    EXPECT_EQ(audio.sampleRate, 48000);
    host_isolation::expectA4InTune(audio);

    const CommandResult reloaded = session({"reload", sessionFolder.string(), kSessionName, std::to_string(kToneDecay)});
    ASSERT_EQ(reloaded.exitStatus, 0) << reloaded.output;
    found = results(reloaded.output);
    ASSERT_EQ(found["fail"], "") << reloaded.output;
    ASSERT_EQ(found["done"], "reload") << reloaded.output;
    EXPECT_EQ(found["plugin"], "Tinewood");
    EXPECT_NEAR(std::stod(found["restored"]), kChangedValue, 1e-6) << "the changed parameter was not restored";
}

} // namespace
