// The standalone program on a real audio server: a private JACK server with a dummy clock, a
// settings file that selects it, MIDI notes played into the program's MIDI input, and jack_capture
// recording what the program plays. Every process this test starts is stopped by its own id.
//
// JUCE's JACK device carries no MIDI and this machine may have no ALSA sequencer, so the notes go
// into the program's MIDI input callback in-process; the same run of the real program checks that it
// joins the server on its own.

#include "standalone/application.h"
#include "tests/host_isolation/child_process.h"
#include "tests/host_isolation/host_checks.h"
#include "tests/host_isolation/run_command.h"
#include "tools/wav_file.h"

#include "x_errors.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

using host_isolation::ChildProcess;

class JackServer : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("tw_jack_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        jackd_ = std::make_unique<host_isolation::PrivateJackServer>(
            folder_, "tw_standalone_test_" + std::to_string(::getpid()));
        if (!jackd_->problem().empty()) {
            const std::string problem = jackd_->problem();
            jackd_.reset();
            GTEST_SKIP() << problem;
        }
    }

    void TearDown() override
    {
        jackd_.reset();
        std::filesystem::remove_all(folder_);
    }

    // A settings file that selects the server's playback ports, under `configHome`.
    void writeSettings(const std::filesystem::path& configHome, const std::string& program)
    {
        const auto folder = configHome / "Quillory" / program / "Settings";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "Standalone Settings.json")
            << R"({"version": "0.0.1", "audio": {"audio_device": "JACK", "audio_output": "system",)"
            << R"( "sampling_rate": 48000.0, "buffer_size": 512, "output_channel_index": 0}, "midi": {}})";
    }

    // The server's ports (and their connections); a listing that does not come within five seconds
    // is given up, so a stalled server fails the test's own deadline instead of hanging it.
    static std::string ports(bool connections = false)
    {
        std::vector<std::string> argv = {"timeout", "-k", "1", "5", "jack_lsp"};
        if (connections)
            argv.push_back("-c");
        return host_isolation::runCommand(argv).output;
    }

    std::filesystem::path folder_;
    std::unique_ptr<host_isolation::PrivateJackServer> jackd_;
};

TEST_F(JackServer, TheProgramPlaysNotesFromItsMidiInputIntoJack)
{
    if (!host_isolation::onPath("jack_capture"))
        GTEST_SKIP() << "jack_capture is not installed (scripts/setup --tests installs it)";
    const auto configHome = folder_ / "config";
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    writeSettings(configHome, orv::getExecutableBaseName());

    juce::ScopedJuceInitialiser_GUI gui;
    standalone_test::ignoreXErrors();
    auto pump = [](int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); };
    auto window = std::make_unique<orv::AudioAppExampleApplication::MainWindow>("Standalone on JACK");
    window->setContent(std::make_unique<orv::MainContentComponent>());
    orv::MainContentComponent& content = *window->content();
    ASSERT_TRUE(content.settings().settingsLoaded);
    content.initialisePlugin();
    window->setVisible(true);

    // The stored device replaces the default one at the first change message.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline &&
           !(content.settings().getDeviceTypeName() == "JACK" && content.settings().getDeviceName() == "system" &&
             content.deviceManager.getCurrentAudioDevice() && content.deviceManager.getCurrentAudioDevice()->isPlaying()))
        pump(50);
    ASSERT_EQ(content.settings().getDeviceTypeName(), "JACK");
    ASSERT_EQ(content.settings().getDeviceName(), "system");
    // One client, named for the program, has the audio outputs and the MIDI input.
    const std::string client = orv::getExecutableBaseName();
    ASSERT_NE(ports().find(client + ":out_1"), std::string::npos) << ports();
    EXPECT_NE(ports().find(client + ":midi_in"), std::string::npos) << ports();

    const std::string wav = (folder_ / "capture.wav").string();
    // Four seconds: on a loaded machine the note can start well after the recorder does.
    ChildProcess capture({"jack_capture", "--daemon", "-d", "4", "-b", "16", "-c", "2", "-p", client + ":out_1", "-p",
                          client + ":out_2", wav},
                         (folder_ / "capture.log").string());
    pump(600); // the recorder connects before the note starts
    content.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, host_isolation::kKeyA4, 0.8f));
    const auto recorded = Clock::now() + std::chrono::seconds(8);
    while (capture.running() && Clock::now() < recorded)
        pump(50);
    ASSERT_TRUE(capture.waitForExit(1.0)) << standalone_test::readFile(folder_ / "capture.log");

    window.reset();
    std::string error;
    const auto audio = vsthost::readWav(wav, &error);
    ASSERT_TRUE(audio) << error << standalone_test::readFile(folder_ / "capture.log");
    ASSERT_EQ(audio->channels.size(), 2u);
    EXPECT_EQ(audio->sampleRate, 48000);
    host_isolation::expectA4InTune(*audio);
}

TEST_F(JackServer, TheProgramJoinsTheServerItsSettingsSelect)
{
    const std::filesystem::path program = TW_STANDALONE_PATH;
    const auto configHome = folder_ / "config";
    writeSettings(configHome, program.stem().string());
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    ChildProcess standalone({program.string()}, (folder_ / "standalone.log").string());

    // Generous: a loaded machine starts the program and its audio device slowly.
    const std::string client = program.stem().string();
    const std::string playing = client + ":out_1\n   system:playback_1";
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    std::string connections;
    while (standalone.running() && Clock::now() < deadline) {
        connections = ports(true);
        if (connections.find(playing) != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_NE(connections.find(playing), std::string::npos)
        << connections << standalone_test::readFile(folder_ / "standalone.log");
    // One client, named for the program: the audio ports and the MIDI input, nothing else of ours.
    const std::string all = ports();
    EXPECT_NE(all.find(client + ":out_2"), std::string::npos) << all;
    EXPECT_NE(all.find(client + ":midi_in"), std::string::npos) << all;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.rfind("system:", 0) == 0 || line.rfind(client + ":", 0) == 0) << "a port of another client: " << line;
    EXPECT_TRUE(standalone.running()) << standalone_test::readFile(folder_ / "standalone.log");
    standalone.stop();
}

} // namespace
