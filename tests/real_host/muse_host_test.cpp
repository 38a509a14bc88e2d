// The panel in a second, independent host: MusE (Debian's `muse`), a Qt sequencer that embeds Linux
// VST 2 editors in windows of its own. MusE runs as its own program, on a private JACK server with a
// dummy clock and on this program's private X server. It loads a song whose synth track holds our
// plug-in with its editor shown, as MusE saves a song whose editor was left open; the test finds the
// editor's window, reads the panel back from the screen (kept as build/artefacts/editor_in_muse.png),
// turns a knob through XTest, and closes the window as a window manager's close button does, with
// MusE still running afterwards.

#include "panel_screen.h"
#include "tests/host_isolation/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#ifdef TW_PLUGIN_PATH

namespace {

namespace fs = std::filesystem;
using host_isolation::ChildProcess;
using Clock = std::chrono::steady_clock;

// MusE titles a plug-in's editor "<track>:<plug-in name>".
const char* const kEditorTitle = "Tinewood-1:Tinewood";

void sleepFor(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A MusE song at the server's rate: one synth track with Tinewood (found by MusE in LXVST_PATH by its
// file name and effect name), its editor shown, fed by one MIDI track, playing into the output.
std::string song()
{
    return R"(<?xml version="1.0"?>
<muse version="3.3">
  <song>
    <info></info>
    <showinfo>0</showinfo>
    <master>1</master>
    <len>230400</len>
    <sampleRate>48000</sampleRate>
    <AudioOutput>
      <name>Out 1</name>
      <channels>2</channels>
    </AudioOutput>
    <SynthI>
      <name>Tinewood-1</name>
      <channels>2</channels>
      <synthType>VST (synths)</synthType>
      <class>tinewood_vst</class>
      <label>Tinewood</label>
      <port>198</port>
      <nativeGuiVisible>1</nativeGuiVisible>
      <nativeGeometry x="0" y="0" w="960" h="540"></nativeGeometry>
    </SynthI>
    <miditrack>
      <name>Track 1</name>
      <device>198</device>
      <channel>0</channel>
    </miditrack>
    <Route channel="0">
      <source name="Out 1"/>
      <dest type="1" name="system:playback_1"/>
    </Route>
    <Route channel="1">
      <source name="Out 1"/>
      <dest type="1" name="system:playback_2"/>
    </Route>
    <Route channel="0" channels="2">
      <source name="Tinewood-1"/>
      <dest name="Out 1"/>
    </Route>
    <siglist>
      <sig at="21474836">
        <tick>0</tick>
        <nom>4</nom>
        <denom>4</denom>
      </sig>
    </siglist>
  </song>
</muse>
)";
}

class PanelInMuse : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.available()) << "no X display";
        if (!host_isolation::onPath("muse"))
            GTEST_SKIP() << "MusE is not installed (scripts/setup --tests installs muse)";
        folder_ = fs::temp_directory_path() / ("tw_muse_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "vst");
        jack_ = std::make_unique<host_isolation::PrivateJackServer>(folder_, "tw_muse_" + std::to_string(::getpid()));
        if (!jack_->problem().empty()) {
            const std::string problem = jack_->problem();
            jack_.reset();
            GTEST_SKIP() << problem;
        }
        // An installed plug-in: the library with its installation folder beside it.
        fs::copy_file(TW_PLUGIN_PATH, folder_ / "vst" / "tinewood_vst.so");
        fs::create_directory_symlink(fs::path(TW_SOURCE_DIR) / "installation", folder_ / "vst" / "tinewood");
        std::ofstream(folder_ / "tinewood.med") << song();
        // MusE's settings: no instrument start-up sequences (and no modal question that they are
        // due, which would hold back every other window's close request), no tips at start.
        fs::create_directories(folder_ / "home" / ".config" / "MusE" / "MusE");
        std::ofstream(folder_ / "home" / ".config" / "MusE" / "MusE" / "MusE-seq.cfg")
            << "<?xml version=\"1.0\"?>\n<muse version=\"3.3\">\n  <configuration>\n"
               "    <midiSendInit>0</midiSendInit>\n    <warnInitPending>0</warnInitPending>\n"
               "    <showDidYouKnow>0</showDidYouKnow>\n    <showSplashScreen>0</showSplashScreen>\n"
               "  </configuration>\n</muse>\n";
    }

    void TearDown() override
    {
        muse_.reset();
        jack_.reset();
        if (!folder_.empty())
            fs::remove_all(folder_);
    }

    void startMuse()
    {
        const fs::path home = folder_ / "home";
        // -j: JACK's audio driver; -J: the server is there already.
        muse_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"muse", "-j", "-J", (folder_ / "tinewood.med").string()},
            (folder_ / "muse.log").string(),
            std::vector<std::string>{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                     "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                                     "XDG_RUNTIME_DIR=" + home.string(),
                                     "LXVST_PATH=" + (folder_ / "vst").string()});
    }

    std::string log() const { return host_isolation::readTextFile(folder_ / "muse.log"); }

    // Waits for the editor's window and for the panel to be drawn in it (the title band's colour at
    // its right end); its area on the screen, empty when it did not come.
    juce::Rectangle<int> waitForPanel()
    {
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        while (Clock::now() < deadline && muse_->running()) {
            window_ = screen.findWindow(kEditorTitle);
            int x = 0, y = 0, width = 0, height = 0;
            if (window_ && screen.windowArea(window_, x, y, width, height) && width > 10) {
                const juce::Rectangle<int> area(x, y, width, height);
                if (near(screens.grab({x + width - 10, y + 4, 1, 1}).getPixelAt(0, 0), band))
                    return area;
            }
            sleepFor(100);
        }
        return {};
    }

    // Waits for the colour at the point; the colour last seen there.
    juce::Colour waitForColour(juce::Point<int> point, juce::Colour wanted)
    {
        juce::Colour seen;
        for (int waited = 0; waited < 10000; waited += 50) {
            seen = screens.grab({point.x, point.y, 1, 1}).getPixelAt(0, 0);
            if (near(seen, wanted))
                break;
            sleepFor(50);
        }
        return seen;
    }

    XScreen screen;  // finds windows, moves the pointer
    Screen screens;  // reads pixels back
    fs::path folder_;
    std::unique_ptr<host_isolation::PrivateJackServer> jack_;
    std::unique_ptr<ChildProcess> muse_;
    unsigned long window_ = 0;
};

TEST_F(PanelInMuse, ShowsThePanelTakesADragAndClosesItsWindow)
{
    startMuse();
    const juce::Rectangle<int> area = waitForPanel();
    ASSERT_FALSE(area.isEmpty()) << "no editor window titled " << kEditorTitle << "\n" << log();
    EXPECT_EQ(area.getWidth(), 960);
    EXPECT_EQ(area.getHeight(), 540);
    sleepFor(500); // the first paint of the whole panel
    const juce::Image shot = screens.grab(area);
    saveArtefact(shot, "editor_in_muse.png");
    expectPanelAtDefaults(shot);

    // Volume turned down by a player's drag: the knob's arc no longer reaches one radian right of
    // the top.
    const juce::Point<int> start = area.getPosition() + volumeKnob;
    screen.movePointer(start.x, start.y);
    sleepFor(100);
    screen.button(1, true);
    sleepFor(100);
    for (int step = 1; step <= 10; ++step) {
        screen.movePointer(start.x, start.y + step * 10);
        sleepFor(50);
    }
    screen.button(1, false);
    const juce::Colour arc = waitForColour(area.getPosition() + volumeArcAtOne, arcTrack);
    EXPECT_TRUE(near(arc, arcTrack)) << arc.toString();

    // Closed by the window's close request: the window goes, MusE goes on.
    ASSERT_TRUE(screen.requestClose(window_));
    int x = 0, y = 0, width = 0, height = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && screen.windowArea(window_, x, y, width, height))
        sleepFor(50);
    EXPECT_FALSE(screen.windowArea(window_, x, y, width, height)) << "the editor's window is still shown";
    sleepFor(1000);
    EXPECT_TRUE(muse_->running()) << "MusE ended with status " << muse_->status() << "\n" << log();
}

} // namespace

#endif
