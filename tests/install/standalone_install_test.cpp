// The installed program as a musician meets it on a fresh machine: scripts/install into a temporary
// prefix or home folder, the standalone program started by name from PATH in another folder, on a
// private JACK server with a dummy clock, notes played into its JACK MIDI port by a small JACK client,
// what it plays recorded with jack_capture; then scripts/uninstall. Also the installed size, the
// program without a display and an uninstall that refuses a manifest naming files elsewhere.
// Everything is written inside the test's temporary folder; every process is stopped by its own id.

#include "tests/host_isolation/child_process.h"
#include "tests/host_isolation/host_checks.h"
#include "tests/host_isolation/run_command.h"
#include "tools/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using host_isolation::ChildProcess;
using host_isolation::CommandResult;
using host_isolation::runCommand;

constexpr const char* kProgram = "tinewood_standalone";
constexpr std::uintmax_t kMaxInstalledBytes = 30u * 1000u * 1000u;

std::string readText(const fs::path& path)
{
    return host_isolation::readTextFile(path);
}

// scripts/install or scripts/uninstall of this source tree, on this build, with HOME at `home`.
CommandResult runScript(const char* script, const fs::path& home, const std::vector<std::string>& arguments = {})
{
    std::vector<std::string> argv = {(fs::path(TW_SOURCE_DIR) / "scripts" / script).string()};
    if (std::string(script) == "install")
        argv.push_back("--no-build");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv, {"HOME=" + home.string(), std::string("TW_BUILD_DIR=") + TW_BINARY_DIR});
}

// Everything below `folder` that is not a folder (files and links), relative to it.
std::vector<std::string> entriesBelow(const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_directory() || it->is_symlink())
            found.push_back(it->path().lexically_relative(folder).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

class InstalledProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        scratch_ = fs::temp_directory_path() / ("tw_installed_program_" + std::to_string(random()));
        fs::create_directories(scratch_);
        home_ = scratch_ / "home";
        fs::create_directories(home_);
        if (!fs::exists(fs::path(TW_BINARY_DIR) / "standalone" / kProgram))
            GTEST_SKIP() << "the standalone program is not built";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    fs::path scratch_;
    fs::path home_;
};

// ---- the home install ----

TEST_F(InstalledProgram, TheHomeInstallIsSmallStrippedAndHoldsTheLibraryOnce)
{
    const CommandResult install = runScript("install", home_);
    ASSERT_EQ(install.exitStatus, 0) << install.output;

    const fs::path library = home_ / ".local/share/tinewood/bin64/Tinewood Shared.bin";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(library)));
    for (const char* link : {".vst/tinewood_vst.so", ".vst3/tinewood_vst.so"}) {
        EXPECT_TRUE(fs::is_symlink(home_ / link)) << link;
        EXPECT_EQ(fs::canonical(home_ / link), fs::canonical(library)) << link;
    }
    EXPECT_TRUE(fs::is_regular_file(home_ / ".vst3/Tinewood.vst3/Contents/x86_64-linux/Tinewood.so"));
    EXPECT_TRUE(fs::is_regular_file(home_ / ".local/bin" / kProgram));
    EXPECT_TRUE(fs::is_regular_file(home_ / ".local/share/tinewood/support.lua"));

    std::uintmax_t bytes = 0;
    for (const std::string& entry : entriesBelow(home_)) {
        const fs::path path = home_ / entry;
        if (fs::is_symlink(path))
            continue;
        bytes += fs::file_size(path);
        const CommandResult sections = runCommand({"readelf", "-S", "-W", path.string()}, {"LC_ALL=C"});
        if (sections.exitStatus == 0) {
            EXPECT_EQ(sections.output.find(".symtab"), std::string::npos) << entry << " is not stripped";
            EXPECT_EQ(sections.output.find(".debug_info"), std::string::npos) << entry << " holds debug information";
        }
    }
    EXPECT_LT(bytes, kMaxInstalledBytes) << "installed into the home folder";

    // The manifest lists every file and link, and uninstall leaves the home folder as it was.
    const std::string manifest = readText(home_ / ".local/share/tinewood/install-manifest");
    for (const std::string& entry : entriesBelow(home_)) {
        if (entry != ".local/share/tinewood/install-manifest")
            EXPECT_NE(manifest.find(" " + (home_ / entry).string() + "\n"), std::string::npos) << entry;
    }
    const CommandResult uninstall = runScript("uninstall", home_);
    ASSERT_EQ(uninstall.exitStatus, 0) << uninstall.output;
    EXPECT_TRUE(fs::is_empty(home_)) << ::testing::PrintToString(entriesBelow(home_));
}

TEST_F(InstalledProgram, UninstallRefusesAManifestThatNamesFilesElsewhere)
{
    ASSERT_EQ(runScript("install", home_).exitStatus, 0);
    const fs::path elsewhere = scratch_ / "not installed";
    std::ofstream(elsewhere) << "keep me\n";
    const fs::path manifest = home_ / ".local/share/tinewood/install-manifest";
    for (const std::string& line : {"file " + elsewhere.string(), "file " + (home_ / "../not installed").string()}) {
        const std::string original = readText(manifest);
        std::ofstream(manifest, std::ios::app) << line << "\n";
        const CommandResult uninstall = runScript("uninstall", home_);
        EXPECT_NE(uninstall.exitStatus, 0) << line;
        EXPECT_NE(uninstall.output.find("nothing removed"), std::string::npos) << uninstall.output;
        EXPECT_TRUE(fs::exists(elsewhere)) << line;
        EXPECT_TRUE(fs::exists(home_ / ".local/bin" / kProgram)) << line;
        std::ofstream(manifest, std::ios::trunc) << original;
    }
    EXPECT_EQ(runScript("uninstall", home_).exitStatus, 0);
    EXPECT_TRUE(fs::exists(elsewhere));
}

// ---- the program without a display ----

// Without DISPLAY the window system falls back to display :0, which an X server of another test
// (started at any moment, as tests run in parallel) may hold: the program is given a display that
// does not exist instead.
TEST_F(InstalledProgram, WithoutADisplayTheProgramSaysWhyInOneLineAndFails)
{
    int unused = 4000;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused)))
        ++unused;
    const CommandResult run = runCommand({"env", "-u", "WAYLAND_DISPLAY", "DISPLAY=:" + std::to_string(unused),
                                          (fs::path(TW_BINARY_DIR) / "standalone" / kProgram).string()},
                                         {"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / ".config").string()});
    ASSERT_TRUE(run.started);
    EXPECT_NE(run.exitStatus, 0) << run.output;
    EXPECT_LT(run.exitStatus, 128) << "ended by a signal: " << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_NE(run.output.find("no display"), std::string::npos) << run.output;
}

// ---- the installed program on JACK ----

// An X display for the program: the one this test runs under, or a private Xvfb.
class Display {
public:
    explicit Display(const fs::path& folder)
    {
        const char* current = std::getenv("DISPLAY");
        if (current && *current) {
            name_ = current;
            return;
        }
        if (!host_isolation::onPath("Xvfb"))
            return;
        const fs::path log = folder / "xvfb.log";
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp"},
                                                 log.string());
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (name_.empty() && server_->running() && Clock::now() < deadline) {
            const std::string text = readText(log);
            const std::size_t end = text.find('\n');
            if (end != std::string::npos && end > 0 && std::isdigit(static_cast<unsigned char>(text[0])))
                name_ = ":" + text.substr(0, end);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::unique_ptr<ChildProcess> server_;
};

std::string jackPorts(bool connections)
{
    std::vector<std::string> argv = {"jack_lsp"};
    if (connections)
        argv.push_back("-c");
    return runCommand(argv).output;
}

// Frames of the note onsets in a mono signal: where the level of a 64-frame window rises above
// -60 dBFS and ten times the loudest of the 20 windows before it; a rise within a quarter of a
// second of an onset belongs to that note's attack.
std::vector<std::size_t> onsets(const std::vector<float>& mono)
{
    constexpr std::size_t kWindow = 64;
    std::vector<float> peaks;
    for (std::size_t at = 0; at + kWindow <= mono.size(); at += kWindow) {
        float peak = 0.0f;
        for (std::size_t i = at; i < at + kWindow; ++i)
            peak = std::max(peak, std::fabs(mono[i]));
        peaks.push_back(peak);
    }
    std::vector<std::size_t> found;
    for (std::size_t w = 0; w < peaks.size(); ++w) {
        float before = 0.0f;
        for (std::size_t b = w >= 20 ? w - 20 : 0; b < w; ++b)
            before = std::max(before, peaks[b]);
        if (peaks[w] > 1e-3f && peaks[w] > 10.0f * before) {
            std::size_t frame = w * kWindow;
            while (frame < (w + 1) * kWindow && std::fabs(mono[frame]) <= 1e-3f)
                ++frame;
            found.push_back(frame);
            w += 12000 / kWindow;
        }
    }
    return found;
}

TEST_F(InstalledProgram, StartedFromPathItPlaysTheNotesOfItsJackMidiPortAndUninstallsWithoutATrace)
{
    for (const char* tool : {"jackd", "jack_capture", "jack_lsp"})
        if (!host_isolation::onPath(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup --tests installs jackd2 and jack-capture)";
    const Display display(scratch_);
    if (display.name().empty())
        GTEST_SKIP() << "no X display and no Xvfb";
    host_isolation::PrivateJackServer jackd(scratch_, "tw_installed_" + std::to_string(::getpid()));
    if (!jackd.problem().empty())
        GTEST_SKIP() << jackd.problem();

    const fs::path prefix = scratch_ / "prefix";
    const CommandResult install = runScript("install", home_, {prefix.string()});
    ASSERT_EQ(install.exitStatus, 0) << install.output;

    // The user chose JACK in Setup once.
    const fs::path settings = home_ / ".config/Quillory" / kProgram / "Settings";
    fs::create_directories(settings);
    std::ofstream(settings / "Standalone Settings.json")
        << R"({"version": "0.0.1", "audio": {"audio_device": "JACK", "audio_output": "system",)"
        << R"( "sampling_rate": 48000.0, "buffer_size": 512, "output_channel_index": 0}, "midi": {}})";

    // Started by its name, from a folder that has nothing to do with the installation.
    const fs::path elsewhere = scratch_ / "somewhere else";
    fs::create_directories(elsewhere);
    const char* path = std::getenv("PATH");
    ChildProcess program({"sh", "-c", "cd \"$1\" && exec " + std::string(kProgram), "sh", elsewhere.string()},
                         (scratch_ / "program.log").string(),
                         {"PATH=" + (prefix / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
                          "HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
                          "DISPLAY=" + display.name()});
    // One client, named for the program, has the MIDI input and the audio outputs.
    const std::string midiPort = std::string(kProgram) + ":midi_in";
    const std::string out1 = std::string(kProgram) + ":out_1", out2 = std::string(kProgram) + ":out_2";
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    std::string connections;
    while (program.running() && Clock::now() < deadline) {
        connections = jackPorts(true);
        if (connections.find(out1 + "\n   system:playback_1") != std::string::npos &&
            connections.find(midiPort) != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_NE(connections.find(midiPort), std::string::npos) << connections << readText(scratch_ / "program.log");
    ASSERT_NE(connections.find(out1 + "\n   system:playback_1"), std::string::npos) << connections;
    EXPECT_EQ(readText(scratch_ / "program.log").find("cannot play"), std::string::npos)
        << readText(scratch_ / "program.log");

    const fs::path wav = scratch_ / "capture.wav";
    ChildProcess capture({"jack_capture", "--daemon", "-d", "5", "-b", "16", "-c", "2", "-p", out1, "-p", out2,
                          wav.string()},
                         (scratch_ / "capture.log").string());
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the recorder connects first
    const CommandResult sent = runCommand({TW_NOTE_SENDER_PATH, midiPort});
    EXPECT_EQ(sent.exitStatus, 0) << sent.output;
    ASSERT_TRUE(capture.waitForExit(15.0)) << readText(scratch_ / "capture.log");
    program.stop();

    std::string error;
    const auto audio = vsthost::readWav(wav.string(), &error);
    ASSERT_TRUE(audio) << error << readText(scratch_ / "capture.log");
    ASSERT_EQ(audio->channels.size(), 2u);
    ASSERT_EQ(audio->sampleRate, 48000);
    host_isolation::expectA4InTune(*audio);

    // Silence before the first note, and the second note 96,000 frames (2 s) after the first. The
    // dummy server's clock skips periods when the machine is busy, which the recording does not
    // hold: the distance can come out shorter, by up to a quarter of it on a heavily loaded machine,
    // never longer than a tenth of a second over; frame offsets within a period are checked without
    // a server (MidiEventBlockFill).
    std::vector<float> mono(audio->frames());
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = audio->channels[0][i] + audio->channels[1][i];
    const std::vector<std::size_t> found = onsets(mono);
    ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
    EXPECT_GT(found[0], 4800u) << "sound before the first note";
    const long apart = static_cast<long>(found[1]) - static_cast<long>(found[0]);
    EXPECT_GE(apart, 96000 - 24000) << "onsets at " << found[0] << " and " << found[1];
    EXPECT_LE(apart, 96000 + 4800) << "onsets at " << found[0] << " and " << found[1];

    const CommandResult uninstall = runScript("uninstall", home_, {prefix.string()});
    ASSERT_EQ(uninstall.exitStatus, 0) << uninstall.output;
    EXPECT_TRUE(entriesBelow(prefix).empty()) << ::testing::PrintToString(entriesBelow(prefix));
    EXPECT_TRUE(fs::is_empty(prefix)) << "folders left in the prefix";
}

} // namespace
