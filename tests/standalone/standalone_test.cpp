// The standalone program in-process, under Xvfb: the content component hosting the plug-in with its
// editor, its audio and MIDI path driven through a test device, the settings it applies and writes,
// and the setup panel.

#include "editor/button_style.h"
#include "editor/orv_gui_imp.h"
#include "fake_audio_device.h"
#include "standalone/application.h"
#include "standalone/setup_menu.h"
#include "tests/host_isolation/child_process.h"
#include "tests/host_isolation/host_checks.h"
#include "tests/real_host/x_screen.h"

#include "x_errors.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <csignal>

#include <unistd.h>

namespace {

using orv::AudioAppExampleApplication;
using orv::MainContentComponent;
using standalone_test::FakeDevice;
using standalone_test::FakeDeviceType;

// Builds an accepted settings text for one device and pair. The midi object always lists an input
// that is never present, so a saved file can be checked for keeping it.
std::string settingsFor(const std::string& type, const std::string& output, double rate, int size, int pair)
{
    std::ostringstream text;
    text << R"({"version": "0.0.1", "audio": {"audio_device": ")" << type << R"(", "audio_output": ")" << output
         << R"(", "sampling_rate": )" << rate << R"(, "buffer_size": )" << size << R"(, "output_channel_index": )"
         << pair << R"(}, "midi": {"Unplugged Keys": false}})";
    return text.str();
}

// One JUCE GUI initialiser serves the whole suite. Each test builds a fresh main window whose
// content reads and writes its own temporary settings path.
class StandaloneProgram : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Created on the heap so it lives across all tests of the suite and is destroyed once, in
        // TearDownTestSuite.
        gui_ = new juce::ScopedJuceInitialiser_GUI();
        standalone_test::ignoreXErrors();
    }
    static void TearDownTestSuite()
    {
        delete gui_;
        gui_ = nullptr;
    }

    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("tw_standalone_" + std::to_string(::getpid()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        // The Settings folder is created only by writeSettings or by the program itself when it
        // saves.
        settingsPath_ = (folder_ / "Settings" / "Standalone Settings.json").string();
    }

    void TearDown() override
    {
        // The window is closed before the folder is removed, because closing writes the settings
        // file into that folder.
        close();
        std::filesystem::remove_all(folder_);
    }

    void writeSettings(const std::string& text)
    {
        std::filesystem::create_directories(folder_ / "Settings");
        std::ofstream(settingsPath_, std::ios::binary) << text;
    }

    // The main window with its content, on the test devices, as the application builds it.
    void open()
    {
        window_ = std::make_unique<AudioAppExampleApplication::MainWindow>("Standalone Test");
        window_->setContent(std::make_unique<MainContentComponent>(settingsPath_));
        // The test device type is added after the content exists and before initialisePlugin, so
        // the device set up from then on can be a test device; the tests expect Five Outs by
        // default.
        content().deviceManager.addAudioDeviceType(std::make_unique<FakeDeviceType>());
        content().initialisePlugin();
        window_->setVisible(true);
        pump();
    }

    void close()
    {
        if (window_) {
            // Open modal dialogs such as Setup are cancelled and given time to go before the
            // window is destroyed.
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            pump(50);
            window_.reset();
        }
    }

    // Runs the JUCE message loop for the given time, so queued and asynchronous work is done
    // before the next check.
    static void pump(int milliseconds = 200)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
    }

    MainContentComponent& content() { return *window_->content(); }
    // Null when no device is open, or when the open one is not a test device.
    FakeDevice* device() { return dynamic_cast<FakeDevice*>(content().deviceManager.getCurrentAudioDevice()); }

    static juce::ScopedJuceInitialiser_GUI* gui_;
    std::filesystem::path folder_;
    std::string settingsPath_;
    std::unique_ptr<AudioAppExampleApplication::MainWindow> window_;
};

juce::ScopedJuceInitialiser_GUI* StandaloneProgram::gui_ = nullptr;

TEST_F(StandaloneProgram, OpensThePluginsEditorAboveTheBarAndFollowsItsSize)
{
    open();
    ASSERT_NE(content().effect(), nullptr);
    EXPECT_EQ(orv::StandaloneInterface::currentStandalone,
              static_cast<orv::StandaloneInterface::Standalone*>(&content()));
    vst2::ERect* rect = nullptr;
    content().effect()->dispatcher(content().effect(), vst2::effEditGetRect, 0, 0, &rect, 0.0f);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(content().getWidth(), rect->right - rect->left);
    // The content is the editor's rectangle plus a 25-pixel bar underneath it. For example, a
    // 400-pixel-high rect gives 425.
    EXPECT_EQ(content().getHeight(), rect->bottom - rect->top + 25);

    // The editor is a child window at the top left of the main window; the bar lies below it.
    OrvGUIImp::ScalableWrapperComponent* editor = nullptr;
    // The editor is looked for among the desktop's components; if several match, the last one
    // wins.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* found = dynamic_cast<OrvGUIImp::ScalableWrapperComponent*>(juce::Desktop::getInstance().getComponent(i)))
            editor = found;
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isShowing());
    // Equal screen positions put the editor at the content's top-left corner.
    EXPECT_EQ(editor->getScreenPosition(), content().getScreenPosition());
    EXPECT_EQ(editor->getWidth(), rect->right - rect->left);
    EXPECT_EQ(editor->getHeight(), content().getHeight() - 25);

    // The plug-in resizes its editor: the content (and the window) follow, bar included.
    vst2::AEffect* effect = content().effect();
    // resvd1 holds the listener the callback forwards to; without it the resize below would not
    // reach the content.
    EXPECT_EQ(effect->resvd1 != 0, true);
    // A resize to 800 by 500 answers 1, and the content becomes 800 by 525 (editor plus bar). The
    // window's content component follows to the same height.
    EXPECT_EQ(orv::vst::standaloneHostCallback(effect, vst2::audioMasterSizeWindow, 800, 500, nullptr, 0), 1);
    EXPECT_EQ(content().getWidth(), 800);
    EXPECT_EQ(content().getHeight(), 525);
    EXPECT_EQ(window_->getContentComponent()->getHeight(), 525);

    struct CanDo {
        const char* text;
        vst2::VstIntPtr answer;
    };
    // Only the exact text "sizeWindow" gets 1. "sizeWindowX", which starts the same way, gets 0,
    // so the whole string is compared.
    for (const CanDo& c : {CanDo{"sizeWindow", 1}, CanDo{"sendVstTimeInfo", 0}, CanDo{"sizeWindowX", 0}})
        EXPECT_EQ(orv::vst::standaloneHostCallback(effect, vst2::audioMasterCanDo, 0, 0, const_cast<char*>(c.text), 0),
                  c.answer)
            << c.text;
    // A null can-do text answers 0, and so does a vendor-string request with no buffer.
    EXPECT_EQ(orv::vst::standaloneHostCallback(effect, vst2::audioMasterCanDo, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(orv::vst::standaloneHostCallback(effect, vst2::audioMasterGetVendorString, 0, 0, nullptr, 0), 0);
}

TEST_F(StandaloneProgram, PlaysMidiFromItsInputAsPitchedAudioOnBothChannels)
{
    open();
    FakeDevice* out = device();
    ASSERT_NE(out, nullptr) << "the test device was not opened";
    ASSERT_TRUE(out->isPlaying());
    // One block is rendered and thrown away, so the pitch check sees only audio produced after the
    // note.
    std::vector<float> left, right;
    out->render(left, right);
    left.clear();
    right.clear();

    // Messages the ring never carries, then a note.
    const juce::uint8 sysex[] = {0xF0, 0x7E, 0xF7};
    // Neither the system-exclusive message nor the one-byte message enters the queue, so the count
    // stays 0 until the note arrives.
    content().handleIncomingMidiMessage(nullptr, juce::MidiMessage(sysex, 3));
    content().handleIncomingMidiMessage(nullptr, juce::MidiMessage(0xFE));
    EXPECT_EQ(content().pendingMidiMessages(), 0);
    content().handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, host_isolation::kKeyA4, 0.8f));
    EXPECT_EQ(content().pendingMidiMessages(), 1);
    // Enough blocks for about 0.8 s of audio, plus one for the rounded-down rest. Example: at
    // 44100 Hz with 512-sample blocks, 35280 / 512 = 68, so 69 blocks.
    const int blocks = static_cast<int>(0.8 * out->getCurrentSampleRate()) / out->getCurrentBufferSizeSamples() + 1;
    for (int i = 0; i < blocks; ++i)
        out->render(left, right);
    // Rendering drained the queue, so the note was handed over on the audio path.
    EXPECT_EQ(content().pendingMidiMessages(), 0);

    vsthost::AudioBuffer audio;
    audio.sampleRate = static_cast<int>(out->getCurrentSampleRate());
    audio.channels = {left, right};
    // Both rendered channels, at the device's rate, go through the shared A4 pitch check.
    host_isolation::expectA4InTune(audio);
    for (float s : left)
        ASSERT_TRUE(std::isfinite(s));

    // Without a playing device, MIDI is dropped rather than queued.
    content().deviceManager.closeAudioDevice();
    // The device was closed on the previous line, so this note must not be queued.
    content().handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 60, 0.8f));
    EXPECT_EQ(content().pendingMidiMessages(), 0);
}

TEST_F(StandaloneProgram, AppliesTheStoredDeviceOnceAndWritesItBackWhenClosed)
{
    // The file stores pair -1, which is read as pair 0; the setup then reports pair 0 as current
    // and active.
    writeSettings(settingsFor("Test Devices", "Stereo Out", 48000.0, 256, -1));
    open();
    // Extra loop time lets the stored device settle after open returns.
    pump(300);
    orv::AudioMidiSetup& setup = content().settings();
    EXPECT_TRUE(setup.settingsLoaded);
    EXPECT_EQ(setup.getDeviceTypeName(), "Test Devices");
    EXPECT_EQ(setup.getDeviceName(), "Stereo Out");
    EXPECT_EQ(setup.getSampleRate(), 48000.0);
    EXPECT_EQ(setup.getBufferSize(), 256);
    EXPECT_EQ(setup.getOutputPairIndex(), 0);
    EXPECT_TRUE(setup.isOutputPairActive(0));

    // Closing the window writes the settings file that is parsed next.
    close();
    const auto saved = orv::parseStandaloneSettings(standalone_test::readFile(settingsPath_));
    ASSERT_TRUE(saved.loaded);
    EXPECT_EQ(saved.settings.deviceType, "Test Devices");
    EXPECT_EQ(saved.settings.outputDevice, "Stereo Out");
    EXPECT_EQ(saved.settings.sampleRate, 48000.0);
    EXPECT_EQ(saved.settings.bufferSize, 256);
    // An input that is not plugged in keeps what the file said about it.
    const std::vector<std::pair<std::string, bool>> midi = {{"Unplugged Keys", false}};
    EXPECT_EQ(saved.settings.midiInputs, midi);
}

TEST_F(StandaloneProgram, ARejectedFileLeavesTheDefaultDeviceAndIsKeptAside)
{
    // audio_device is a number, so the file is rejected with a wrong-value message and nothing
    // from it is applied.
    const std::string bad = R"({"version": "0.0.1", "audio": {"audio_device": 5}, "midi": {}})";
    writeSettings(bad);
    open();
    EXPECT_FALSE(content().settings().settingsLoaded);
    // Five Outs is the device the test type plays when no stored choice applies.
    EXPECT_EQ(content().settings().getDeviceName(), "Five Outs");
    close();
    // After close, the rejected text sits in .rejected and the settings path holds a freshly
    // written file that parses.
    EXPECT_EQ(standalone_test::readFile(settingsPath_ + ".rejected"), bad);
    EXPECT_TRUE(orv::parseStandaloneSettings(standalone_test::readFile(settingsPath_)).loaded);
}

TEST_F(StandaloneProgram, AStoredDeviceTheSystemLacksLeavesTheDefaultDevicePlaying)
{
    // An unknown type keeps the current one (whose outputs the stored name is then looked up in); an
    // output the type does not list is ignored.
    struct Case {
        const char* type;
        const char* output;
        const char* playing;
    };
    // Trace: the unknown type keeps Test Devices, and Stereo Out is found among its outputs and
    // played. With an unknown type and output x, Five Outs stays. With a known type but an
    // unlisted output, Five Outs stays.
    for (const Case& c : {Case{"No Such Type", "Stereo Out", "Stereo Out"}, Case{"No Such Type", "x", "Five Outs"},
                          Case{"Test Devices", "Unplugged Out", "Five Outs"}}) {
        writeSettings(settingsFor(c.type, c.output, 48000.0, 256, 0));
        open();
        pump(300);
        orv::AudioMidiSetup& setup = content().settings();
        // The file itself was accepted in every case; only its device could not be applied, and
        // the default keeps playing.
        EXPECT_TRUE(setup.settingsLoaded) << c.type;
        EXPECT_EQ(setup.getDeviceTypeName(), "Test Devices") << c.type;
        EXPECT_EQ(setup.getDeviceName(), c.playing) << c.type;
        ASSERT_NE(device(), nullptr) << c.type;
        EXPECT_TRUE(device()->isPlaying()) << c.type;
        // Closing writes the settings file, so the next iteration's writeSettings overwrites it
        // before the next open.
        close();
    }
}

TEST_F(StandaloneProgram, OffersOutputPairsOfTheDeviceAndIgnoresPairsItLacks)
{
    open();
    orv::AudioMidiSetup& setup = content().settings();
    ASSERT_EQ(setup.getDeviceName(), "Five Outs");
    // The current device offers two pairs, named by their one-based channel numbers.
    EXPECT_EQ(setup.getOutputChannelPairNames(), (std::vector<std::string>{"1/2", "3/4"}));
    setup.setOutputChannelPair(1);
    EXPECT_EQ(setup.getOutputPairIndex(), 1);
    EXPECT_TRUE(setup.isOutputPairActive(1));
    EXPECT_FALSE(setup.isOutputPairActive(0));
    // A pair index from a damaged file: nothing changes.
    for (int pair : {-3, 7, 1 << 30}) {
        // -3, 7 and 1 << 30 are all outside the two pairs, so each is ignored and pair 1 stays
        // current.
        setup.setOutputChannelPair(pair);
        EXPECT_EQ(setup.getOutputPairIndex(), 1) << pair;
    }
}

TEST_F(StandaloneProgram, SetupPanelShowsAndChangesTheDevice)
{
    open();
    orv::AudioMidiSetup& setup = content().settings();
    // The panel is built on the live setup and shows its current device type, device and rate.
    orv::SetupMenu panel(setup);
    EXPECT_EQ(panel.getWidth(), 280);
    EXPECT_EQ(panel.getHeight(), 490);
    EXPECT_EQ(panel.deviceTypes().getText(), "Test Devices");
    EXPECT_EQ(panel.outputDevices().getText(), "Five Outs");
    // The device offers two rates, 44100 first and current; item 1 is 48000.
    ASSERT_EQ(panel.sampleRates().getNumItems(), 2);
    EXPECT_EQ(panel.sampleRates().getItemText(0), "44100");
    EXPECT_EQ(panel.sampleRates().getText(), "44100");
    EXPECT_FALSE(panel.edit().isVisible()); // no control panel on this device

    // A rate chosen in the box is applied as the number it shows.
    panel.sampleRates().setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(setup.getSampleRate(), 48000.0);
    pump();
    // The box's text is checked only after the message loop has run.
    EXPECT_EQ(panel.sampleRates().getText(), "48000");

    // Clicking a second pair moves the single choice to it; clicking the chosen one keeps it.
    orv::MultiSelectionList& pairs = panel.outputPairs();
    ASSERT_EQ(pairs.getNumRows(), 2);
    EXPECT_TRUE(pairs.isRowSelected(0));
    // Row 1 is selected without clearing row 0, so both rows are selected when listeners are told.
    // The setup then keeps only the newly clicked pair.
    pairs.selectRow(1, true, false);
    pairs.notifyListeners(juce::sendNotificationSync);
    EXPECT_EQ(setup.getOutputPairIndex(), 1);
    pump();
    EXPECT_TRUE(pairs.isRowSelected(1));
    EXPECT_FALSE(pairs.isRowSelected(0));
    // An empty selection is not accepted: pair 1 stays current and its row stays selected.
    pairs.deselectAllRows();
    pairs.notifyListeners(juce::sendNotificationSync);
    EXPECT_TRUE(pairs.isRowSelected(1));
    EXPECT_EQ(setup.getOutputPairIndex(), 1);

    // Another device with a control panel of its own shows "Edit".
    panel.outputDevices().setSelectedItemIndex(1, juce::sendNotificationSync);
    pump();
    EXPECT_EQ(setup.getDeviceName(), "Stereo Out");
    EXPECT_TRUE(panel.edit().isVisible());
}

TEST_F(StandaloneProgram, TheSetupPanelSaysWhyNoDeviceIsOpenAndWhereNotesComeFrom)
{
    open();
    orv::AudioMidiSetup& setup = content().settings();
    {
        orv::SetupMenu panel(setup);
        // With a device open, the problem text is hidden and the pair list is shown in its place.
        EXPECT_FALSE(panel.deviceProblem().isVisible());
        EXPECT_TRUE(panel.outputPairs().isVisible());
        EXPECT_TRUE(panel.midiSource().getText().contains("ALSA MIDI inputs")) << panel.midiSource().getText();

        // On JACK the program's own port is named.
        setup.setClockedMidiPort("tinewood_standalone:midi_in");
        pump();
        EXPECT_TRUE(panel.midiSource().getText().contains("JACK MIDI port tinewood_standalone:midi_in"))
            << panel.midiSource().getText();
        // Cleared again so the setup has no clocked port for the rest of the test.
        setup.setClockedMidiPort("");
    }

    // No device open (no audio server, every card taken): the panel says so where the outputs are.
    content().deviceManager.closeAudioDevice();
    pump();
    // This panel is built after the device closed, so it shows the problem text instead of the
    // pair list.
    orv::SetupMenu panel(setup);
    EXPECT_TRUE(panel.deviceProblem().isVisible());
    EXPECT_FALSE(panel.outputPairs().isVisible());
    EXPECT_TRUE(panel.deviceProblem().getText().startsWith("No audio device is open")) << panel.deviceProblem().getText();
    // The problem text and the MIDI source text must both fit inside the panel, and the source
    // text must not overlap the MIDI input list.
    EXPECT_TRUE(panel.getLocalBounds().contains(panel.deviceProblem().getBounds()));
    EXPECT_TRUE(panel.getLocalBounds().contains(panel.midiSource().getBounds()));
    EXPECT_FALSE(panel.midiSource().getBounds().intersects(panel.midiInputs().getBounds()));
}

TEST_F(StandaloneProgram, TheBarsSetupButtonHasRoomForItsWholeLabel)
{
    open();
    const juce::TextButton& button = content().setupButtonInBar();
    EXPECT_TRUE(content().getLocalBounds().contains(button.getBounds()));
    // The button lies in the bar, the strip barHeight pixels high at the bottom of the content.
    EXPECT_GE(button.getY(), content().getHeight() - content().barHeight());
    auto& style = dynamic_cast<ButtonStyle&>(button.getLookAndFeel());
    const juce::Font font = style.getTextButtonFont(const_cast<juce::TextButton&>(button), button.getHeight());
    // The label area the style works out for this button size must be at least as tall as the font
    // and as wide as the button's text.
    const juce::Rectangle<int> text = ButtonStyle::textArea(button.getWidth(), button.getHeight(), font.getHeight(),
                                                            false, false);
    EXPECT_GE(static_cast<float>(text.getHeight()), font.getHeight()) << "the label's descenders are cut off";
    EXPECT_GE(static_cast<float>(text.getWidth()), font.getStringWidthFloat(button.getButtonText()));
}

TEST_F(StandaloneProgram, TheSetupDialogOpensFromTheButtonAndFromTheEditorsHook)
{
    open();
    // Counts only dialogs named Setup whose content is a SetupMenu.
    auto dialogs = [] {
        int count = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* dialog = dynamic_cast<juce::DialogWindow*>(juce::Desktop::getInstance().getComponent(i)))
                count += dialog->getName() == "Setup" && dynamic_cast<orv::SetupMenu*>(dialog->getContentComponent()) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(dialogs(), 0);
    // currentStandalone is the hook the editor uses, and it points to the content, as the first
    // test checks.
    orv::StandaloneInterface::currentStandalone->showAudioAndMidiSetup();
    pump();
    EXPECT_EQ(dialogs(), 1);
    // Every click opens one more.
    content().showAudioAndMidiSetup();
    pump();
    EXPECT_EQ(dialogs(), 2);
    // Cancelling all modal components closes every Setup dialog at once.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pump();
    EXPECT_EQ(dialogs(), 0);
}

TEST_F(StandaloneProgram, CpuLabelTurnsRedAboveEightyPercentOnly)
{
    open();
    struct Step {
        int load;
        bool red;
        const char* text;
    };
    // 80 stays grey and 81 turns red, so the limit is strictly above 80. The final step at 80
    // shows that the colour goes back once the load drops.
    for (const Step& step : {Step{42, false, "42 %"}, Step{80, false, "80 %"}, Step{81, true, "81 %"},
                             Step{95, true, "95 %"}, Step{80, false, "80 %"}}) {
        content().showCpuLoad(step.load);
        EXPECT_EQ(content().cpuLoadShownAsOverloaded(), step.red) << step.load;
        EXPECT_EQ(content().cpuLoadLabel().getText(), step.text);
        // Overload shows in pure red (255, 0, 0); normal load shows in light grey (200, 200, 200).
        EXPECT_EQ(content().cpuLoadLabel().findColour(juce::Label::textColourId),
                  step.red ? juce::Colour(255, 0, 0) : juce::Colour(200, 200, 200));
    }
}

} // namespace

namespace {

// The application object as JUCE's main runs it, without the message loop of its own.
class StandaloneApplication : public testing::Test {
protected:
    void SetUp() override
    {
        // The application's config home is pointed at a temporary folder, so it takes the
        // first-start path and writes nowhere else.
        configHome_ = std::filesystem::temp_directory_path() / ("tw_standalone_app_" + std::to_string(::getpid()));
        std::filesystem::remove_all(configHome_);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // An unset variable is remembered as nullopt, so TearDown unsets it instead of setting it
        // to an empty value.
        oldConfigHome_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    }
    void TearDown() override
    {
        if (oldConfigHome_)
            ::setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(configHome_);
    }

    // Counts every dialog named Setup, whatever its content.
    static int setupDialogs()
    {
        int count = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* dialog = dynamic_cast<juce::DialogWindow*>(juce::Desktop::getInstance().getComponent(i)))
                count += dialog->getName() == "Setup" ? 1 : 0;
        return count;
    }

    // Runs initialise, lets the message loop work, reports the window and the open dialogs, shuts down.
    void runOnce(std::string& title, int& dialogs, bool& resizable)
    {
        // Each run brings its own GUI initialiser and application object, so the two calls in a
        // test are two separate starts.
        juce::ScopedJuceInitialiser_GUI gui;
        std::unique_ptr<juce::JUCEApplicationBase> app(orv::createApplication());
        auto& application = static_cast<AudioAppExampleApplication&>(*app);
        standalone_test::ignoreXErrors();
        // initialise gets an empty command line.
        application.initialise({});
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        ASSERT_NE(application.mainWindow(), nullptr);
        title = application.mainWindow()->getName().toStdString();
        resizable = application.mainWindow()->isResizable();
        EXPECT_TRUE(application.mainWindow()->isVisible());
        EXPECT_NE(application.mainWindow()->content()->effect(), nullptr);
        dialogs = setupDialogs();
        // Open dialogs are cancelled before shutdown; shutdown must then release the main window.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        // The settings file exists after shutdown; the first test checks this right after runOnce.
        application.shutdown();
        EXPECT_EQ(application.mainWindow(), nullptr);
    }

    std::filesystem::path configHome_;
    std::optional<std::string> oldConfigHome_;
};

TEST_F(StandaloneApplication, TheFirstStartOpensTheSetupDialogAndWritesTheSettingsAtTheEnd)
{
    std::string title;
    int dialogs = -1;
    bool resizable = true;
    runOnce(title, dialogs, resizable);
    // The window title is the executable's base name.
    EXPECT_EQ(title, "test_standalone");
    EXPECT_FALSE(resizable);
    // With no settings file yet, the first start opens exactly one Setup dialog.
    EXPECT_EQ(dialogs, 1);
    const std::string path = orv::standaloneSettingsPath(orv::getAppDataFolder());
    EXPECT_EQ(path, (configHome_ / "Quillory" / "test_standalone" / "Settings" / "Standalone Settings.json").string());
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(orv::parseStandaloneSettings(standalone_test::readFile(path)).loaded);

    // The next start reads what the first wrote and opens no dialog.
    runOnce(title, dialogs, resizable);
    EXPECT_EQ(dialogs, 0);
}

} // namespace

namespace {

// The program itself, as a user starts it the first time from a terminal: its Setup dialog opens,
// and the user quits with the dialog still open (Ctrl+C; the main window takes no clicks while the
// dialog is open).
TEST(StandaloneQuit, QuittingWithTheSetupDialogOpenEndsTheProgramCleanly)
{
    // XScreen reaches the running X display; without one the test is skipped instead of failing.
    XScreen screen;
    if (!screen.available())
        GTEST_SKIP() << "no X server";
    const std::filesystem::path program = TW_STANDALONE_PATH;
    const auto folder = std::filesystem::temp_directory_path() / ("tw_standalone_quit_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto log = folder / "program.log";
    // The program runs as a child process with its output sent to the log and a fresh config home,
    // so it starts as if for the first time.
    host_isolation::ChildProcess running({program.string()}, log.string(),
                                         {"XDG_CONFIG_HOME=" + (folder / "config").string()});

    // Generous: a loaded machine starts the program slowly.
    unsigned long window = 0, dialog = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 100 ms until both the main window (titled by the program's file stem) and the
    // Setup dialog appear, the child exits, or 60 s pass.
    while (running.running() && std::chrono::steady_clock::now() < deadline && (window == 0 || dialog == 0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        window = screen.findWindow(program.stem().string());
        dialog = screen.findWindow("Setup");
    }
    ASSERT_NE(window, 0u) << standalone_test::readFile(log);
    ASSERT_NE(dialog, 0u) << "the first start opens the Setup dialog\n" << standalone_test::readFile(log);

    // SIGINT is what Ctrl+C sends. The program must exit on its own with status 0, even with the
    // modal dialog still open.
    ASSERT_EQ(::kill(running.pid(), SIGINT), 0);
    ASSERT_TRUE(running.waitForExit(30.0)) << standalone_test::readFile(log);
    const std::string output = standalone_test::readFile(log);
    // If WIFEXITED is false, a signal ended the process; its number is printed along with the log.
    ASSERT_TRUE(WIFEXITED(running.status())) << "ended by signal " << WTERMSIG(running.status()) << "\n" << output;
    EXPECT_EQ(WEXITSTATUS(running.status()), 0) << output;
    // Sanitizer reports or runtime errors in the log fail the test even when the exit status is 0.
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
    // Even when quitting by signal, the settings file is written under the temporary config home.
    EXPECT_TRUE(std::filesystem::exists(folder / "config" / "Quillory" / program.stem() / "Settings" /
                                        "Standalone Settings.json"))
        << "the settings are written at the end";
    std::filesystem::remove_all(folder);
}

} // namespace
