#pragma once
// orv::AudioMidiSetup: the standalone program's model of its audio and MIDI devices. It sits between
// the content component's juce::AudioDeviceManager and the setup panel: reads the settings file once,
// applies the stored device choice once the device manager has opened its default device, keeps the
// MIDI inputs enabled or disabled as stored (new inputs on), offers the panel getters and setters in
// device terms, forwards every device change to its own listeners, and writes the file at the end.
// Message thread only; MIDI data never passes through it.

#include "standalone/settings_file.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <string>
#include <utility>
#include <vector>

namespace orv {

class AudioMidiSetup : public juce::ChangeBroadcaster, public juce::ChangeListener, public juce::Timer {
public:
    // Reads the settings file at `settingsPath` (by default the user's, see settings_file.h) and
    // enables the MIDI inputs, with `midiCallback` as their callback.
    AudioMidiSetup(juce::AudioDeviceManager& deviceManager, juce::MidiInputCallback* midiCallback,
                   std::string settingsPath = {});
    ~AudioMidiSetup() override;

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    // Reads the file into the record and sets settingsLoaded.
    StandaloneSettings loadStandaloneSettings();
    // Writes the current devices and MIDI inputs to the file. A file that was read and rejected is
    // kept aside first (settings_file.h).
    void saveSettings();
    // What saveSettings writes.
    StandaloneSettings currentSettings() const;

    void setDeviceType(const std::string& name);
    void setOutputDevice(const std::string& name);
    void setSampleRate(double rate);
    void setBufferSize(int samples);
    void setOutputChannelPair(int pair);
    void enableMidiInput(const std::string& name, bool enabled);
    void setMidiInputEnabled(const std::string& name, bool enabled);

    std::vector<std::string> getDeviceTypeNames() const;
    std::string getDeviceTypeName() const; // "" without a current device type
    std::vector<std::string> getOutputDeviceNames() const;
    std::string getDeviceName() const;
    double getSampleRate() const;
    int getBufferSize() const;
    std::vector<double> getSampleRates() const;
    std::vector<int> getBufferSizes() const;
    std::vector<std::string> getOutputChannelPairNames() const;
    int getOutputPairIndex() const;
    bool isOutputPairActive(int pair) const;
    std::vector<std::string> getMidiInputNames() const;
    bool isMidiInputEnabled(const std::string& name) const;
    // The program's own MIDI input port on the audio server ("client:port"), "" when there is none;
    // the content component sets it, the panel shows it. Setting it notifies the listeners.
    void setClockedMidiPort(const std::string& name);
    const std::string& clockedMidiPort() const { return clockedMidiPort_; }
    // Why no audio device is open ("" when one is): the device manager's last error, or a word
    // when it gave none.
    std::string audioDeviceProblem() const;

    // The open device and its own control panel, when it has one.
    bool hasControlPanel() const;
    void showControlPanel();

    juce::AudioDeviceManager& deviceManager() { return *deviceManager_; }
    const std::string& settingsPath() const { return settingsPath_; }

    // The file was read without a rejecting error (decided during construction).
    bool settingsLoaded = false;

private:
    bool updateKnownMidiInputs(std::vector<std::string>& newNames);
    const std::pair<std::string, bool>* storedMidiInput(const std::string& name) const;
    juce::String midiIdentifier(const std::string& name) const;
    // With a current device type: takes the current setup, lets `change` edit it and applies it as
    // the chosen one.
    template <typename Change>
    void changeSetup(Change&& change);

    juce::AudioDeviceManager* deviceManager_;
    juce::MidiInputCallback* midiCallback_;
    std::string settingsPath_;
    std::vector<std::string> knownMidiInputs_;
    bool storedSettingsApplied_ = false;
    bool fileRejected_ = false;
    StandaloneSettings stored_;
    std::string clockedMidiPort_;
    std::string lastDeviceError_; // of the last device choice made through this object
};

} // namespace orv
