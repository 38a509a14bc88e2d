#pragma once
// LuaSynthInterface: the synth interface over a module graph built by Lua scripts. It owns the
// module type registry (the catalogue plus every extra module type, by name), the graph host
// (LuaSynth) with its host listener, synth queue and MIDI input state, and the sub-synth factories
// registered by type name. initialize builds the graph by running the graph script's creation
// function (registered with request 1001); process feeds MIDI, transport and audio to the graph
// block by block; a change of the integer sample rate rebuilds the graph and carries the state text
// of its module 1 over; numbered special requests query and steer the graph.
//
// Special requests (data / extra per code; results as listed):
//   0    NUL-terminated state text -> loaded into module 1, then reset       loader's result; -1
//   1    buffer / size_t* size     -> state text of module 1, zero-filled    0; -1 (must fit strictly)
//   2    parameter_event*          -> applied (kinds 1, 2, 7; others to the controller map)     0
//   3    parameter_event*          -> answered in place                      0; -1 (kind 1, value 0)
//   4    -                         -> graph reset                            0
//   5    module name               -> module id                              id; -1; 0 for null
//   6    ModuleParameterName*      -> parameter id                           id; 0
//   9    GuiReport** out           -> this block's reports                   count; 0
//   10   lua_State*                -> attach state, synthGraph table         0
//   1000 SubSynthRegistration*     -> sub-synth factory by name              0; -1
//   1001 lua_State*, top = creation function -> graph creation registered    0; -1
//   1002 "name\npayload" / int64_t* length -> data buffer (code 19) to module  1; -2; -1; 0
//   1003 LuaIntf::LuaRef* {module, index, subModule, buffer} -> display buffer (code 25)  1; -2; -1
//   1004 LuaIntf::LuaRef* {module, data} -> generic data (code 26)           module's answer; -2; -1
// A request that a script makes (see lua/script_objects.h) may hand over only what a script can
// hold: texts for 0, 5 and 1002 (whose length must lie within the text), a table for 1003 and 1004;
// any other pointer counts as absent, and the request answers as it does for null data.
//
// Threads: process runs on the audio thread and neither allocates nor locks. initialize,
// terminate, setSampleRate and the requests that rebuild or reset the graph (0, 4, 1001) must not
// run beside process; the synth controller keeps them apart. Request 2 applies its event at once on
// the calling thread. Everything else runs on the control side.

#include "lua/binding/lua_ref.h"
#include "lua/graph/synth_graph_owner.h"
#include "engine/host_listener.h"
#include "engine/sync_port.h"
#include "engine/vocabulary.h"
#include "synth/orv_dsp_interface.h"

#include <lua.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CTypeRepository;
class DummySynthQueue;
class LuaSynth;
struct midi_input_state;
struct parameter_event;
struct module_record;

// The host listener of the Lua synth interface: keeps the integer and float parameter reports of
// one block, at most 1024; further reports and every other kind of message are dropped. Audio
// thread (parameter events) or control thread (text loads); allocation-free.
class BufferedGuiQueueWriter final : public OrvGuiQueueWriter {
public:
    static constexpr int kCapacity = 1024;

    void postMessage(const OrvGuiMessage& message) override;
    void parameterIntChanged(module_record* module, std::int32_t parameterId, std::int32_t value) override;
    void parameterValueChanged(module_record* module, std::int32_t parameterId, float value) override;
    // Text reports are not kept; nothing is copied.
    void parameterTextChanged(module_record* module, std::int32_t parameterId, const char* text) override;

    void clear() { count_ = 0; }
    int count() const { return count_; }
    GuiReport* reports() { return reports_; }

private:
    void keep(std::int32_t moduleId, std::int32_t parameterId, float value);

    GuiReport reports_[kCapacity] = {};
    int count_ = 0;
};

// The data of request 1000.
struct SubSynthRegistration {
    const char* typeName;
    SubSynthCreateFn create;
    SubSynthDestroyFn destroy;
};

class LuaSynthInterface;

// Services of the layers above that requests 1003 and 1004 and the Lua synth module factory use.
// Filled once at start-up (before the first interface exists); an empty hook makes its step fail as
// when the object it asks for is missing.
struct LuaSynthHooks {
    // The synth interface that a module hosts (a DSP-interface module's sub-synth); null for any
    // other module or while it hosts none.
    OrvDSPInterface* (*hostedSynth)(module_record* module) = nullptr;
    // A new synth wrapper over the interface and the converter's Lua state, named `productName`;
    // constructing it initialises the interface at 44100 Hz. Owned by the caller.
    OrvDSPInterface* (*createWrapper)(OrvDSPInterface* luaSynth, lua_State* state, const char* productName) = nullptr;
    // The interface / Lua state a wrapper made by createWrapper holds; null for any other object.
    OrvDSPInterface* (*wrappedSynth)(OrvDSPInterface* wrapper) = nullptr;
    lua_State* (*wrapperState)(OrvDSPInterface* wrapper) = nullptr;
    // The SharedBuffer object of the editor bindings at the stack index; raises the binding layer's
    // errors for another value. Unset (no editor in this build): any value raises.
    void* (*checkSharedBuffer)(lua_State* state, int index) = nullptr;
};
void setLuaSynthHooks(const LuaSynthHooks& hooks);
const LuaSynthHooks& luaSynthHooks();

class LuaSynthInterface final : public OrvDSPInterface, public SynthGraphOwner {
public:
    // Registry key of request 10.
    static constexpr const char* kRegistryKey = "LUA_SYNTH_INTERFACE_POINTER";
    static constexpr const char* kInitialState = "main_synth ls\n{\n}\n";

    // With a null registry the interface makes its own (catalogue::makeRegistry: the catalogue and
    // every family's custom rows). Control thread.
    explicit LuaSynthInterface(CTypeRepository* registry = nullptr);
    // Frees the sync input and an owned registry; the owner calls terminate first. The building
    // functions bound to this interface raise an error from then on.
    ~LuaSynthInterface() override;
    LuaSynthInterface(const LuaSynthInterface&) = delete;
    LuaSynthInterface& operator=(const LuaSynthInterface&) = delete;

    // --- OrvDSPInterface (control thread unless said) ---

    // Builds the graph at the rate (truncated to an integer) and loads the empty state of module
    // 1; problem() then says why the graph is missing or incomplete. Always 1.
    int initialize(float sampleRate) override;
    // Shuts the graph down and frees it with its listener, queue and MIDI state.
    void terminate() override;
    // A different integer rate rebuilds the graph, keeping module 1's state text; in every case the
    // graph is then reset. Nothing without a graph.
    void setSampleRate(float sampleRate) override;
    // One host block; always 1, doing nothing without events, outputs or either of the first two
    // output channels, and writing silence when there is no graph. At most 16 input channels are read. Audio thread, real-time safe.
    int process(CMidiEventBuffer* events, CMidiEventBuffer* midiOutput, float** inputs, float** outputs, int frames,
                int inputCount, int outputCount, const TransportInfo* transport) override;
    int specialRequest(int code, void* data, void* extra) override;

    // --- The requests as typed calls, for native callers ---

    int loadState(const char* text);                         // 0
    int saveState(char* buffer, std::size_t size);           // 1
    int applyParameterEvent(parameter_event& event);         // 2
    int readParameterEvent(parameter_event& event);          // 3
    void resetGraph();                                       // 4
    int moduleIdFromName(const char* name);                  // 5
    int parameterIdFromName(std::int32_t moduleId, const char* name);  // 6
    int reports(GuiReport** out);                            // 9
    void attachLuaState(lua_State* state);                   // 10
    void registerSubSynthFactory(const char* typeName, SubSynthFactory factory);  // 1000
    // Request 1001: the caller's top value becomes the graph's creation function.
    void setSynthCreation(lua_State* state);
    int sendDataBuffer(const char* text, std::int64_t length);  // 1002
    // 1003 and 1004 with the table at the stack index of its own state; raise Lua errors as the
    // requests do.
    int sendDisplayBuffer(const LuaIntf::LuaRef& request);
    int sendGenericData(const LuaIntf::LuaRef& request);

    // --- SynthGraphOwner ---

    LuaSynth* scriptedGraph() override { return graph_; }
    CTypeRepository* typeRepository() override { return registry_; }
    const SubSynthFactory* findSubSynthFactory(const std::string& type) override;

    // --- State ---

    lua_State* luaState() const { return luaState_; }
    LuaSynth* graph() const { return graph_; }
    // Why this synth cannot play as its scripts mean it to: the first script failure noted while it
    // was set up (noteScriptProblem), else why the last initialize made no complete graph. Empty
    // when it can play. Control thread.
    std::string problem() const { return scriptProblem_.empty() ? buildProblem_ : scriptProblem_; }
    // Keeps the first failure of the scripts that set this synth up; later ones are dropped.
    void noteScriptProblem(const std::string& text)
    {
        if (scriptProblem_.empty())
            scriptProblem_ = text;
    }
    BufferedGuiQueueWriter* guiWriter() const { return guiWriter_.get(); }
    midi_input_state* midiState() const { return midiState_; }
    OrvSyncInputPort* syncInput() const { return syncInput_.get(); }
    bool ownsRegistry() const { return ownedRegistry_ != nullptr; }

private:
    // The module of this graph with that name / id; null when none.
    module_record* findModule(const char* name) const;
    module_record* findModule(std::int32_t id) const;

    LuaSynth* graph_ = nullptr;
    std::unique_ptr<BufferedGuiQueueWriter> guiWriter_;
    std::unique_ptr<DummySynthQueue> synthQueue_;
    midi_input_state* midiState_ = nullptr;
    std::unique_ptr<OrvSyncInputPort> syncInput_;
    lua_State* luaState_ = nullptr;
    std::unique_ptr<CTypeRepository> ownedRegistry_;  // when the interface made its registry
    CTypeRepository* registry_ = nullptr;
    std::map<std::string, SubSynthFactory> subSynths_;
    std::string scriptProblem_;
    std::string buildProblem_;
};

// The instrument's synth as the plug-in gets it (the plug-in's createParameterConverter): a Lua
// synth interface with its own registry and the "LuaSynthModule" factory, a Lua state owned by it
// and set up with the installation's start-up script and the product prologue, the parameter
// converter script loaded for "tinewood_params", the graph script's creation function
// (tinewood_graph.createLuaSynth) registered, all wrapped by LuaSynthHooks::createWrapper under the
// name "Tinewood" (which builds the graph at 44100 Hz). Lua failures are dropped. Null when no Lua
// state can be made or no wrapper hook is installed. Control thread.
OrvDSPInterface* createInstrumentSynth();
// Nothing for null; otherwise deletes the wrapper (which terminates the graph), then the interface
// it holds, then closes the Lua state it holds. Control thread.
void destroyInstrumentSynth(OrvDSPInterface* wrapper);
// Why the instrument's synth made by createInstrumentSynth cannot play (LuaSynthInterface::problem);
// empty when it can, and for null. Control thread.
std::string instrumentSynthProblem(OrvDSPInterface* wrapper);
