#pragma once
// A small VST 2 host for tests and for the renderer: loads a plug-in library with dlopen, creates one
// instance through VSTPluginMain with a host callback of its own, and drives it through the dispatcher,
// the parameter entries and processReplacing. The callback answers the version, vendor and product
// strings, time information from a simulated transport, the process level and can-do texts, and records
// every request the plug-in makes (automation, begin and end of edits, window sizes ...) for tests.
//
// One PluginHost drives one instance from one thread; the plug-in may call back from any thread.

#include "platform/lock.h"
#include "sdk/vst2/abi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vsthost {

// What the host callback answers.
struct HostSettings {
    vst2::VstIntPtr version = vst2::kVstVersion; // audioMasterVersion; 0 makes plug-ins decline
    std::string vendor = "Tinewood"; // empty: the request is not answered
    std::string product = "Tinewood Test Host";
    vst2::VstInt32 processLevel = vst2::kVstProcessLevelOffline;
    std::vector<std::string> canDo = {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "sizeWindow"};
    bool acceptSizeWindow = true;
    // Keep a record of every request (requests()). A host that measures the plug-in's audio thread
    // turns it off: the record locks and allocates inside the plug-in's calls.
    bool recordRequests = true;
};

// The simulated song position. It advances by every processed block while playing.
struct Transport {
    bool answersTime = true; // false: audioMasterGetTime answers 0
    bool playing = true;
    double tempo = 120.0; // beats per minute
    double samplePos = 0.0; // frames since the song start
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
};

// One request the plug-in made through the host callback.
struct HostRequest {
    vst2::VstInt32 opcode;
    vst2::VstInt32 index;
    vst2::VstIntPtr value;
    float opt;
    std::string text; // the can-do text asked, or the name answered
};

// A short MIDI message at a frame offset in the next processed block.
struct MidiMessage {
    int offset;
    unsigned char bytes[3];
};

class PluginHost {
public:
    explicit PluginHost(HostSettings settings = {});
    ~PluginHost(); // closes the instance and unloads the library

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads the library and creates the instance (not yet opened). false, with error(), when the
    // library, its entry or an instance is missing.
    bool load(const std::string& path);
    const std::string& error() const { return lastError; }
    // effClose, then the library is unloaded. Harmless without an instance.
    void unload();
    bool loaded() const { return effect != nullptr; }
    vst2::AEffect* aeffect() const { return effect; }

    // Any dispatcher call; 0 without an instance.
    vst2::VstIntPtr dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index = 0, vst2::VstIntPtr value = 0,
                             void* ptr = nullptr, float opt = 0.0f);

    // The usual conversation, in the usual order: open, rate, block size, resume ... suspend.
    void open();
    void setSampleRate(double rate);
    void setBlockSize(int frames); // also the largest block process() accepts
    void resume();
    void suspend();
    double sampleRate() const { return rate; }
    int blockSize() const { return maxBlock; }

    // Sends the messages as VstMidiEvents for the next block (effProcessEvents). The records stay valid
    // until the next call.
    void sendMidi(const std::vector<MidiMessage>& messages);
    // processReplacing with zeroed inputs; the first two outputs go to left and right (either may be
    // null), further outputs to scratch. frames is at most blockSize(). Advances the transport.
    void process(float* left, float* right, int frames);

    // ---- Parameters, state and names ----
    int numParams() const;
    int numInputs() const;
    int numOutputs() const;
    vst2::VstInt32 flags() const;
    vst2::VstInt32 uniqueID() const;
    float getParameter(int index);
    void setParameter(int index, float value);
    std::string parameterName(int index);
    std::string parameterLabel(int index);
    std::string parameterDisplay(int index);
    std::vector<unsigned char> getChunk(bool program = false);
    vst2::VstIntPtr setChunk(const std::vector<unsigned char>& data, bool program = false);
    vst2::VstIntPtr canDo(const std::string& text);
    std::string effectName();
    std::string vendorString();
    std::string productString();
    vst2::VstInt32 vendorVersion();

    // ---- The host side ----
    HostSettings& settings() { return hostSettings; }
    Transport& transport() { return songPosition; }
    std::vector<HostRequest> requests() const;
    std::size_t countRequests(vst2::VstInt32 opcode) const;
    void clearRequests();

private:
    static vst2::VstIntPtr hostCallback(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                        vst2::VstIntPtr value, void* ptr, float opt);
    vst2::VstIntPtr answer(vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr,
                           float opt);
    std::string textCall(vst2::VstInt32 opcode, vst2::VstInt32 index = 0);
    void record(HostRequest request);

    HostSettings hostSettings;
    Transport songPosition;
    void* library = nullptr;
    vst2::AEffect* effect = nullptr;
    std::string lastError;
    double rate = 44100.0;
    int maxBlock = 512;

    // The time record handed to the plug-in, with room behind it for plug-ins built against a
    // description of the record that is longer than ours.
    struct {
        vst2::VstTimeInfo info;
        char slack[64];
    } time{};

    std::vector<vst2::VstMidiEvent> midiRecords;
    std::vector<std::uintptr_t> eventList; // a VstEvents header followed by the event pointers
    std::vector<std::vector<float>> inputBuffers;
    std::vector<std::vector<float>> outputScratch;
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;

    orv_mutex requestLock; // the plug-in may call back from its own threads
    std::vector<HostRequest> hostRequests;
};

} // namespace vsthost
