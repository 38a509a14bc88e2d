/*
 * Builds the standalone program's one window around a MainContentComponent and runs it from start
 * to quit. initialise first checks for a display, then creates the window, hands it the content,
 * starts the plug-in, shows the window and opens the audio and MIDI setup when no settings file
 * was loaded. The window owns its content through a unique_ptr but lends it to JUCE as non-owned,
 * so the window's destructor empties the slot before releasing it. The close button and a system
 * quit both end in quit().
 */
#include "standalone/application.h"

#include "standalone/settings_file.h"

#include <cstdio>

namespace orv {

AudioAppExampleApplication::MainWindow::MainWindow(const juce::String& name)
    : juce::DocumentWindow(name, juce::Colours::black,
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar(true);
    setResizable(false, false);
}

AudioAppExampleApplication::MainWindow::~MainWindow()
{
    // The content slot never owned the component; it is emptied before the component goes.
    clearContentComponent();
    content_.reset();
}

void AudioAppExampleApplication::MainWindow::setContent(std::unique_ptr<MainContentComponent> content)
{
    content_ = std::move(content);
    // The second argument makes the window follow the content's size, which initialise reads back
    // through getWidth and getHeight to centre it.
    setContentNonOwned(content_.get(), true);
}

void AudioAppExampleApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

const juce::String AudioAppExampleApplication::getApplicationName()
{
    return juce::String::fromUTF8(getExecutableBaseName().c_str());
}

const juce::String AudioAppExampleApplication::getApplicationVersion()
{
    return "1.0";
}

bool AudioAppExampleApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void AudioAppExampleApplication::initialise(const juce::String&)
{
    // The program is its window: without a display it says so and ends with an error.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
        std::fprintf(stderr, "%s: there is no display to show its window on (DISPLAY is not set or the X server "
                     "cannot be reached)\n", getApplicationName().toRawUTF8());
        std::fflush(stderr);
        // The exit status is 1, and mainWindow_ stays null, so shutdown has no window to remove.
        setApplicationReturnValue(1);
        quit();
        return;
    }
    auto window = std::make_unique<MainWindow>(getApplicationName());
    window->setContent(std::make_unique<MainContentComponent>());
    MainContentComponent* content = window->content();
    content->initialisePlugin();
    window->centreWithSize(window->getWidth(), window->getHeight());
    window->setVisible(true);
    content->repaint();
    // settingsLoaded is false when no settings file was read, so a first run opens the device
    // setup at once.
    if (!content->settings().settingsLoaded)
        content->showAudioAndMidiSetup();
    // The window is stored only after it is shown and set up; it is not kept when initialise ends
    // early.
    mainWindow_ = std::move(window);
}

void AudioAppExampleApplication::shutdown()
{
    if (mainWindow_ && mainWindow_->isOnDesktop())
        mainWindow_->removeFromDesktop();
    mainWindow_.reset();
}

void AudioAppExampleApplication::anotherInstanceStarted(const juce::String&) {}

void AudioAppExampleApplication::systemRequestedQuit()
{
    quit();
}

juce::JUCEApplicationBase* createApplication()
{
    return new AudioAppExampleApplication();
}

} // namespace orv
