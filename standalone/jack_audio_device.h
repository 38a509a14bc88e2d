#pragma once
// The program's JACK audio device type ("JACK"), used in place of JUCE's own: one JACK client named
// for the program carries the audio output ports ("out_1", "out_2", ...) and, beside them, the MIDI
// input port (JackMidiInput), so that a patchbay shows the program as one client under its own name.
// The devices are the clients that have audio input ports ("system" for the sound card); the device
// connects the enabled outputs to that client's ports in order, and plays at the server's rate and
// period.
//
// Threads: the type and the device on the message thread; the JACK process callback runs the MIDI
// port and the audio callback without lock, allocation or wait.

#include "standalone/jack_midi_input.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <string>

namespace orv {

class JackAudioDeviceType : public juce::AudioIODeviceType {
public:
    // `clientName` names the program's client; `midi` (may be null) gets its port on it.
    JackAudioDeviceType(std::string clientName, JackMidiInput* midi);

    void scanForDevices() override;
    juce::StringArray getDeviceNames(bool wantInputNames) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

private:
    std::string clientName_;
    JackMidiInput* midi_;
    juce::StringArray outputNames_, inputNames_;
};

} // namespace orv
