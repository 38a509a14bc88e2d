#pragma once
// Fixtures for the plug-in object's tests: a script tree written to a temporary folder and selected
// as the development tree, a synth that records what the synth controller hands it, and a host
// callback that answers and records like a host.

#include "lua/lua_state.h"
#include "engine/midi_event_buffer.h"
#include "engine/sync_port.h"
#include "plugin/vst_plugin.h"
#include "sdk/vst2/abi.h"
#include "synth/orv_dsp_interface.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plugintest {

// ---- Scripts ----

// path below the tree -> file content. The defaults make a working instrument of four parameters.
using ScriptFiles = std::map<std::string, std::string>;
ScriptFiles defaultScripts();

// Writes the files into a fresh temporary folder and points ORV_LOAD_FROM_BUILD_DIRECTORY and the
// development root at it; removes the folder on destruction.
class ScriptTree {
public:
    explicit ScriptTree(const ScriptFiles& files);
    ~ScriptTree();
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// ---- Synth ----

struct ProcessCall {
    int frames;
    std::vector<MidiEvent> events;
    bool hasOutputs;
    bool hasInputs;
    int inputCount;
    int outputCount;
    TransportInfo transport;
};

class FakeSynth final : public OrvDSPInterface {
public:
    explicit FakeSynth(std::uint64_t parameters) : values(parameters, 0.0f) {}
    std::uint64_t getParameterCount() override { return values.size(); }
    float getParameter(std::uint64_t index) override { return index < values.size() ? values[index] : 0.0f; }
    void setParameter(std::uint64_t index, float value) override
    {
        if (index < values.size())
            values[index] = value;
    }
    int process(CMidiEventBuffer* events, CMidiEventBuffer* midiOutput, float** inputs, float** outputs, int frames,
                int inputCount, int outputCount, const TransportInfo* transport) override;
    int specialRequest(int code, void* data, void* extra) override;

    std::vector<float> values;
    std::vector<ProcessCall> calls;
    std::vector<int> requests;
};

// Makes the plug-ins of the test get a FakeSynth with `parameters` parameters; lastFakeSynth() is
// the latest one made.
void useFakeSynth(std::uint64_t parameters);
FakeSynth* lastFakeSynth();

// ---- Host ----

struct HostCall {
    vst2::VstInt32 opcode;
    vst2::VstInt32 index;
    vst2::VstIntPtr value;
    float opt;
    std::string text;                 // can-do text
    std::vector<unsigned char> bytes; // vendor-specific record (value bytes at ptr)
    std::thread::id thread = {};      // the thread that called
    bool whileClosing = false;        // made after the host set `closing`
};

class TestHost {
public:
    TestHost();
    ~TestHost();

    // Creates the plug-in through the exported entry's work; null when it declines.
    vst2::AEffect* create();
    // effClose on the instance made by create.
    void close();
    vst2::VstIntPtr dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index = 0, vst2::VstIntPtr value = 0,
                             void* ptr = nullptr, float opt = 0.0f);
    VstPlugin* plugin() const;
    vst2::AEffect* effect = nullptr;

    std::vector<HostCall> callsOf(vst2::VstInt32 opcode) const;
    // Every call, in the order made.
    std::vector<HostCall> calls() const;
    void clearCalls();

    // What the callback answers.
    vst2::VstIntPtr version = vst2::kVstVersion;
    std::optional<std::string> vendor = std::string("Test Vendor");
    std::optional<std::string> product = std::string("Test Product");
    std::map<std::string, vst2::VstIntPtr> canDo;
    vst2::VstInt32 processLevel = vst2::kVstProcessLevelRealtime;
    std::optional<vst2::VstTimeInfo> time;
    bool acceptSizeWindow = true;
    // Set by a test as it begins to stop and close the instance; each call records it.
    std::atomic<bool> closing{false};

    vst2::VstIntPtr answer(vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr, float opt);

private:
    mutable std::mutex mutex_;
    std::vector<HostCall> calls_;
};

// The number of threads of this process.
int threadCount();

// Runs Lua code in the plug-in's synth controller state under its lock; returns the first result
// as text ("" for none).
std::string controllerEval(VstPlugin& plugin, const std::string& code);

} // namespace plugintest
