#pragma once
// The standalone program's JUCE application: one main window whose content is the in-process plug-in
// host, quitting when the window's close button is pressed. Its name, which also names the settings
// folder, is the executable's file name. Message thread.

#include "standalone/main_content_component.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace orv {

class AudioAppExampleApplication : public juce::JUCEApplication {
public:
    class MainWindow : public juce::DocumentWindow {
    public:
        explicit MainWindow(const juce::String& name);
        ~MainWindow() override;
        void closeButtonPressed() override;

        MainContentComponent* content() const { return content_.get(); }
        void setContent(std::unique_ptr<MainContentComponent> content);

    private:
        std::unique_ptr<MainContentComponent> content_;
    };

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    MainWindow* mainWindow() const { return mainWindow_.get(); }

private:
    std::unique_ptr<MainWindow> mainWindow_;
};

// The application factory that main installs before running JUCE's application main.
juce::JUCEApplicationBase* createApplication();

} // namespace orv
