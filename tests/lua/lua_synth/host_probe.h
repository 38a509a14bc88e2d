#pragma once
// Shared pieces of the Lua synth interface tests: the "host_probe" module type (records what the
// interface hands a graph per block: frames, the MIDI input state's events, the sync input's
// timing, dispatched data), a stand-in for the plug-in's synth wrapper behind LuaSynthHooks, the
// fixture paths and the fixtures' development tree.

#include "lua/lua_state.h"
#include "catalogue/registry.h"
#include "lua/lua_synth_interface.h"
#include "engine/generic_data.h"
#include "engine/host_listener.h"
#include "engine/midi_input_state.h"
#include "engine/module.h"
#include "engine/module_tree.h"
#include "engine/ports.h"
#include "engine/sync_port.h"
#include "engine/type_registry.h"
#include "parameters/parameter_t.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lua_synth_test {

inline std::string fixturePath(const std::string& relative)
{
    return std::string(TW_SOURCE_DIR) + "/tests/lua/lua_synth/fixtures/" + relative;
}

struct SeenEvent {
    std::uint32_t time;
    std::uint8_t status, data1, data2;
    bool operator==(const SeenEvent&) const = default;
};

struct Probe {
    // Parameter 1 "level", written by the default parameter text, so it travels in state text.
    Parameter_T<LinearDriver, ParameterFloatValue> level;
    midi_input_state* midi = nullptr;
    CSyncInputPort* sync = nullptr;
    std::vector<int> frames;
    std::vector<std::vector<SeenEvent>> events;  // the MIDI state's events at every call
    std::vector<SyncTimingState> timing;         // the sync input's current state at every call
    int resets = 0;
    std::vector<std::string> dataBuffers;  // code 19 payloads
    std::vector<std::string> paths;        // code 26 paths
    std::vector<std::pair<void*, std::int32_t>> displayBuffers;  // code 25: buffer, index
    bool refuseData = false;
};

inline Probe& probeOf(module_record* record)
{
    return *module_state_as<Probe>(record);
}

inline void probeProcess(module_record* record, int frames)
{
    Probe& p = probeOf(record);
    p.frames.push_back(frames);
    std::vector<SeenEvent> seen;
    if (p.midi)
        for (std::uint64_t i = 0; i < p.midi->events.count(); ++i) {
            const MidiEvent& e = p.midi->events.getEvent(i);
            seen.push_back({e.time, e.status, e.data1, e.data2});
        }
    p.events.push_back(seen);
    if (p.sync)
        p.timing.push_back(p.sync->current);
    if (record->listener) {
        record->listener->parameterValueChanged(record, 1, p.level.getValue());
        record->listener->parameterIntChanged(record, 2, frames);
    }
    if (float* out = module_get_output_buffer(record, 1))
        for (int i = 0; i < frames; ++i)
            out[i] = p.level.getValue();
}

inline int probeCanDo(module_record*, int code)
{
    if (code == 0)
        return 1;  // MIDI channel slot 0, plus one
    return code == 8 || code == 19 || code == 25 || code == 26 ? 1 : 0;
}

inline int probeDispatch(module_record* record, int code, ...)
{
    Probe& p = probeOf(record);
    va_list args;
    va_start(args, code);
    int answer = 1;
    if (code == 0) {
        p.midi = va_arg(args, midi_input_state*);
    } else if (code == 8) {
        p.sync = va_arg(args, CSyncInputPort*);
    } else if (code == 19) {
        const char* bytes = va_arg(args, const char*);
        const auto length = va_arg(args, std::uint32_t);
        p.dataBuffers.emplace_back(bytes, length);
        answer = p.refuseData ? 0 : 1;
    } else if (code == 25) {
        void* buffer = va_arg(args, void*);
        const auto index = va_arg(args, std::int32_t);
        p.displayBuffers.emplace_back(buffer, index);
    } else if (code == kCapabilityGenericData) {
        auto* data = va_arg(args, GenericData*);
        auto* path = dynamic_cast<GenericPathData*>(data);
        p.paths.push_back(path ? path->path : "?");
        if (path)
            path->errorMessage = "seen " + path->path;
    } else {
        answer = 0;
    }
    va_end(args);
    return answer;
}

inline void probeReset(module_record* record)
{
    ++probeOf(record).resets;
}

inline void probeDestroy(module_record* record)
{
    probeOf(record).~Probe();
}

// Init line "<rate> <block> <name>"; no inlets, outlet 1 holds the level.
inline module_record* host_probe_new(const char* line)
{
    module_record* record = module_allocate(sizeof(Probe));
    if (!record)
        return nullptr;
    Probe* p = new (module_state(record)) Probe();
    record->destroy = probeDestroy;
    if (!module_init(record, 0, 1)) {
        module_free_tree(record);
        return nullptr;
    }
    record->destroy = probeDestroy;  // module_init installed the default
    record->process = probeProcess;
    record->reset = probeReset;
    record->can_do = probeCanDo;
    record->dispatch = probeDispatch;
    p->level.init(1, 0.0f, 1.0f, 0.0f, "level", UnitNumber);
    module_add_parameter(record, &p->level, 0);
    module_set_type_name(record, "host_probe");
    char name[64] = {};
    float rate = 0;
    int block = 0;
    std::sscanf(line ? line : "", "%f %d %63s", &rate, &block, name);
    module_set_instance_name(record, name);
    return record;
}

// A registry with the extra module types of this build and host_probe.
inline void fillTestRegistry(CTypeRepository& registry)
{
    catalogue::registerCustomRows(registry);
    if (CModuleType* type = registry.addLuaCustomModuleType("host_probe", host_probe_new))
        type->addOutput("Out");
}

// Stand-in for the plug-in's synth wrapper: initialises the wrapped interface at 44100 Hz when it
// is made, terminates it when it goes, forwards processing and requests.
class TestWrapper final : public OrvDSPInterface {
public:
    TestWrapper(OrvDSPInterface* synth, lua_State* state, std::string name)
        : synth_(synth), state_(state), name_(std::move(name))
    {
        synth_->initialize(44100.0f);
    }
    ~TestWrapper() override { synth_->terminate(); }
    int process(CMidiEventBuffer* events, CMidiEventBuffer* midiOutput, float** inputs, float** outputs, int frames,
                int inputCount, int outputCount, const TransportInfo* transport) override
    {
        return synth_->process(events, midiOutput, inputs, outputs, frames, inputCount, outputCount, transport);
    }
    int specialRequest(int code, void* data, void* extra) override { return synth_->specialRequest(code, data, extra); }

    OrvDSPInterface* synth() const { return synth_; }
    lua_State* state() const { return state_; }
    const std::string& name() const { return name_; }

private:
    OrvDSPInterface* synth_;
    lua_State* state_;
    std::string name_;
};

inline LuaSynthHooks testWrapperHooks()
{
    LuaSynthHooks hooks;
    hooks.createWrapper = [](OrvDSPInterface* synth, lua_State* state, const char* name) -> OrvDSPInterface* {
        return new TestWrapper(synth, state, name);
    };
    hooks.wrappedSynth = [](OrvDSPInterface* wrapper) -> OrvDSPInterface* {
        auto* test = dynamic_cast<TestWrapper*>(wrapper);
        return test ? test->synth() : nullptr;
    };
    hooks.wrapperState = [](OrvDSPInterface* wrapper) -> lua_State* {
        auto* test = dynamic_cast<TestWrapper*>(wrapper);
        return test ? test->state() : nullptr;
    };
    return hooks;
}

// Installs the hooks for one test and restores the previous ones afterwards.
class HooksGuard {
public:
    explicit HooksGuard(const LuaSynthHooks& hooks) : saved_(luaSynthHooks()) { setLuaSynthHooks(hooks); }
    ~HooksGuard() { setLuaSynthHooks(saved_); }

private:
    LuaSynthHooks saved_;
};

// The development tree of the fixtures (fixtures/dev_tree), selected for the test's life.
class DevelopmentTree {
public:
    DevelopmentTree() : savedRoot_(developmentRoot())
    {
        if (const char* flag = std::getenv("ORV_LOAD_FROM_BUILD_DIRECTORY"))
            savedFlag_ = flag;
        setenv("ORV_LOAD_FROM_BUILD_DIRECTORY", "1", 1);
        setDevelopmentRoot(fixturePath("dev_tree"));
    }
    ~DevelopmentTree()
    {
        if (savedFlag_)
            setenv("ORV_LOAD_FROM_BUILD_DIRECTORY", savedFlag_->c_str(), 1);
        else
            unsetenv("ORV_LOAD_FROM_BUILD_DIRECTORY");
        setDevelopmentRoot(savedRoot_);
    }

private:
    std::string savedRoot_;
    std::optional<std::string> savedFlag_;
};

// Host buffers for one stereo block.
struct StereoBlock {
    explicit StereoBlock(int frames, float fill = -1.0f) : left(frames, fill), right(frames, fill) {}
    float** channels()
    {
        pointers[0] = left.data();
        pointers[1] = right.data();
        return pointers;
    }
    std::vector<float> left, right;
    float* pointers[2] = {};
};

} // namespace lua_synth_test
