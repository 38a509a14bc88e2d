#pragma once
// MainContentComponent: the standalone program's window content and a small VST 2 host for exactly
// one plug-in instance living in the same process. It creates the instance through the program's own
// VSTPluginMain, opens the instance's editor inside the main window, feeds it from the device
// manager's audio callback with MIDI collected from the enabled MIDI inputs, and shows a 25-pixel bar
// below the editor with a "Setup" button and the audio CPU load.
//
// Threads: the message thread builds, paints, times and destroys it; the audio device thread calls
// prepareToPlay, getNextAudioBlock and releaseResources; the MIDI input thread calls
// handleIncomingMidiMessage; JACK's process thread fills the JACK MIDI port's ring. The audio and
// MIDI paths take no lock and allocate nothing.
//
// On JACK the program also has a MIDI input port of its own (jack_midi_input.h), open while the
// current audio device is JACK's; its messages follow the ALSA inputs' in each block, at their frames.

#include "editor/button_style.h"
#include "editor/standalone_interface.h"
#include "sdk/vst2/abi.h"
#include "standalone/audio_midi_setup.h"
#include "standalone/jack_midi_input.h"
#include "standalone/midi_ring.h"
#include "standalone/plugin_host.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <string>
#include <vector>

namespace orv {

class MainContentComponent : public juce::MidiInputCallback,
                             public juce::AudioAppComponent,
                             public juce::Button::Listener,
                             public juce::Timer,
                             public vst::AudioMasterListener,
                             public StandaloneInterface::Standalone {
public:
    static constexpr bool kShowStandaloneBar = true;
    static constexpr int kBarHeight = 25;

    // settingsPath: the settings file to read and write; empty for the user's own.
    explicit MainContentComponent(std::string settingsPath = {});
    ~MainContentComponent() override;

    // Once the component is the main window's content: creates the plug-in, sizes the window to its
    // editor plus the bar, opens the editor and starts audio.
    void initialisePlugin();

    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill) override;
    void releaseResources() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void showAudioAndMidiSetup() override;
    vst2::VstIntPtr handleAudioMasterCall(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                          vst2::VstIntPtr value, void* ptr, float opt) override;
    void buttonClicked(juce::Button* button) override;
    void timerCallback() override;

    AudioMidiSetup& settings() { return audioMidiSetup; }
    vst2::AEffect* effect() const { return plugin; }
    int barHeight() const { return barHeight_; }
    const juce::Label& cpuLoadLabel() const { return cpuLabel; }
    const juce::TextButton& setupButtonInBar() const { return setupButton; }
    bool cpuLoadShownAsOverloaded() const { return cpuOverloaded; }
    // Messages waiting for the next audio block.
    int pendingMidiMessages() const { return midiRing.pending(); }
    const JackMidiInput& jackMidiInput() const { return jackMidi; }
    // The label's text and colour for a load in percent (0 to 100); used by the timer.
    void showCpuLoad(int percent);

private:
    // Opens the JACK MIDI port while the current audio device is JACK's and closes it otherwise.
    struct DeviceWatch : juce::ChangeListener {
        explicit DeviceWatch(MainContentComponent& owner) : owner(owner) {}
        void changeListenerCallback(juce::ChangeBroadcaster*) override { owner.followAudioDevice(); }
        MainContentComponent& owner;
    };
    void followAudioDevice();

    vst2::AEffect* plugin = nullptr;
    MidiRing midiRing;
    MidiRing jackMidiRing;
    MidiEventBlock midiEvents{2 * MidiRing::kEntries};
    JackMidiInput jackMidi{jackMidiRing};
    DeviceWatch deviceWatch{*this};
    ButtonStyle buttonStyle;
    juce::TextButton setupButton;
    juce::Label cpuLabel;
    bool cpuOverloaded = false;
    AudioMidiSetup audioMidiSetup;
    // The Setup dialogs this component opened and that are still open. JUCE's modal manager owns
    // them and would delete them at the program's end, after this component and the settings object
    // their panels listen to; the component closes them first.
    std::vector<juce::Component::SafePointer<juce::DialogWindow>> setupDialogs;
    bool firstTick = true;
    bool showBar = kShowStandaloneBar;
    int barHeight_ = 0;
};

} // namespace orv
