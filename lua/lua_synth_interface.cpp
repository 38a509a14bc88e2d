/*
 * Runs a module graph built by Lua scripts as a synth. It owns a LuaSynth graph with a buffered
 * GUI listener, a dummy synth queue and a MIDI input state, all made in initialize and freed in
 * terminate; the sync input port lives as long as the interface. process copies each block's MIDI
 * into the preallocated state, advances the sync port and runs the graph. specialRequest routes
 * numbered requests to typed methods after nulling pointers a script may not pass. A process-wide
 * hook table reaches wrappers and hosted synths in other layers; createInstrumentSynth assembles
 * interface, Lua state, scripts and wrapper, and destroyInstrumentSynth frees wrapper, interface
 * and state in that order.
 */
#include "lua/lua_synth_interface.h"

#include "catalogue/registry.h"
#include "lua/graph/lua_synth.h"
#include "modules/generic/dsp_interface_module.h"
#include "lua/graph/synth_graph_lib.h"
#include "lua/lua_state.h"
#include "lua/lua_synth_module_factory.h"
#include "lua/script_objects.h"
#include "engine/controller_map.h"
#include "engine/generic_data.h"
#include "engine/midi_event_buffer.h"
#include "engine/midi_input_state.h"
#include "engine/module.h"
#include "engine/type_registry.h"
#include "engine/audio_in_source.h"
#include "engine/vocabulary.h"
#include "modules/module_types.h"
#include "parameters/parameter.h"
#include "platform/convert.h"
#include "synth/host_support.h"
#include "synth/synth_queue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>

namespace {

// A function-local static is built on first use, whatever the order of static initialisation
// across files; setLuaSynthHooks overwrites this one instance and every reader sees it.
LuaSynthHooks& hookStore()
{
    static LuaSynthHooks hooks;
    return hooks;
}

// Whether a script may hand these arguments to the request `code`; when not, the request runs as
// if it had been given no pointers.
bool scriptMayPass(int code, const ScriptRequestArguments& script, const void* extra)
{
    // The decision rests on the value kinds the script recorded for its arguments, checked case by
    // case per code, not on the pointers themselves.
    switch (code) {
    case kRequestLoadState:
    case kRequestModuleId:
        return script.data == ScriptValueKind::Text;
    // Reset takes no pointers, so there is nothing to strip.
    case kRequestResetGraph:
        return true;
    case kRequestDataBuffer: {
        if (script.data != ScriptValueKind::Text || script.extra != ScriptValueKind::Integer || !extra)
            return false;
        // extra is read only after the kinds check; with a script text of dataLength 10, a claimed
        // length of 10 passes, while 11 or -1 makes both pointers null, so sendDataBuffer never
        // reads past the text.
        const std::int64_t length = *static_cast<const std::int64_t*>(extra);
        return length >= 0 && static_cast<std::uint64_t>(length) <= script.dataLength;
    }
    case kRequestDisplayBuffer:
    case kRequestGenericData:
        return script.data == ScriptValueKind::Table;
    default:
        // Every other request carries native records (buffers, events, states, factories) or
        // writes through its pointers: nothing a script holds is one.
        return false;
    }
}

// The field `name` of a request table into `out` when it is a string.
bool stringField(const LuaIntf::LuaRef& table, const char* name, std::string& out)
{
    // Only a real Lua string is accepted, so a number is not coerced; on failure out keeps what it
    // held, which callers rely on for empty defaults.
    const LuaIntf::LuaRef value = table.get(name);
    if (value.type() != LUA_TSTRING)
        return false;
    out = value.toString();
    return true;
}

// A module's answer to a dispatched request: 1 accepted, -2 refused.
int dispatchAnswer(int accepted)
{
    // Any non-zero answer counts as accepted; 0, including a module without a dispatch function,
    // becomes -2 so callers can tell a refusal from the -1 of a missing module.
    return accepted ? 1 : -2;
}

} // namespace

// ---- BufferedGuiQueueWriter ----

void BufferedGuiQueueWriter::keep(std::int32_t moduleId, std::int32_t parameterId, float value)
{
    // The array is fixed at 1024 entries so nothing allocates on the audio thread; reports past
    // that in one block are dropped.
    if (count_ >= kCapacity)
        return;
    reports_[count_++] = GuiReport{moduleId, parameterId, value};
}

void BufferedGuiQueueWriter::postMessage(const OrvGuiMessage& message)
{
    // Integer messages are widened to float for the report, and the message code becomes the
    // report's parameter id.
    switch (message.kind) {
    case kGuiMessageInt:
        keep(message.module_id, message.code, static_cast<float>(message.int_value));
        break;
    case kGuiMessageFloat:
        keep(message.module_id, message.code, message.float_value);
        break;
    case kGuiMessageText:
        // The receiver owns the text; it is not kept.
        std::free(message.text);
        break;
    default:
        break;
    }
}

void BufferedGuiQueueWriter::parameterIntChanged(module_record* module, std::int32_t parameterId, std::int32_t value)
{
    // A null module is reported under module id 0.
    keep(module ? static_cast<std::int32_t>(module->module_id) : 0, parameterId, static_cast<float>(value));
}

void BufferedGuiQueueWriter::parameterValueChanged(module_record* module, std::int32_t parameterId, float value)
{
    keep(module ? static_cast<std::int32_t>(module->module_id) : 0, parameterId, value);
}

void BufferedGuiQueueWriter::parameterTextChanged(module_record*, std::int32_t, const char*) {}

// ---- Hooks ----

void setLuaSynthHooks(const LuaSynthHooks& hooks)
{
    // The whole table is copied; readers take no lock, so this belongs before any interface
    // exists.
    hookStore() = hooks;
}

const LuaSynthHooks& luaSynthHooks()
{
    return hookStore();
}

// ---- Construction ----

LuaSynthInterface::LuaSynthInterface(CTypeRepository* registry)
    : ownedRegistry_(registry ? nullptr : catalogue::makeRegistry()), registry_(registry ? registry : ownedRegistry_.get())
{
    // The sync port is made once here, not in initialize, so every graph built by a later
    // initialize receives the same port and terminate leaves it alone.
    syncInput_ = std::make_unique<OrvSyncInputPort>();
}

LuaSynthInterface::~LuaSynthInterface()
{
    // Scripts may keep the building functions past this synth (a finalizer, another synth's
    // module): from here on they raise an error instead of reaching what is being freed.
    revokeHandles();
    // The graph is not freed here; ownedRegistry_ and the sub-synth map go with the members after
    // this body.
    syncInput_.reset();
}

// ---- Lifecycle ----

namespace {
// The largest block the synth controller hands over at once (the plug-in splits host blocks).
constexpr int kLargestChunkFrames = 512;
} // namespace

// A graph left by an earlier initialize is shut down through terminate before anything new is
// made.
int LuaSynthInterface::initialize(float sampleRate)
{
    // A second initialize without terminate would lose the running graph: it goes first.
    if (graph_)
        terminate();
    // The graph gets whatever Lua state request 10 or 1001 stored; it is null if neither has run
    // yet.
    graph_ = new LuaSynth(this, luaState_, registry_);
    guiWriter_ = std::make_unique<BufferedGuiQueueWriter>();
    synthQueue_ = std::make_unique<DummySynthQueue>();
    midiState_ = midi_state_new();
    // If the MIDI state cannot be made, the graph is still initialised with null and process skips
    // the MIDI copy.
    if (midiState_) {
        midi_state_set_channel(midiState_, 0);
        midi_state_set_omni(midiState_, true);
        // Room for every event of the largest chunk the synth controller passes; never grown on the
        // audio thread.
        midiState_->events.init(CMidiEventBuffer::capacityForBlock(kLargestChunkFrames));
        midiState_->events.setBounded(true);
    }
    // The rate is handled as an integer here and in setSampleRate, so both compare the same value.
    const int rate = platform::saturatingCast<int>(sampleRate);
    const bool built = graph_->init(nullptr, nullptr, guiWriter_.get(), synthQueue_.get(), rate, midiState_,
                                    syncInput_.get(), 32, 1);
    // A build error is kept even when init succeeds, so problem() can report an incomplete graph;
    // with none it is cleared, so a later good initialize forgets an earlier failure.
    buildProblem_ = graph_->buildError().empty() ? std::string() : "building the graph: " + graph_->buildError();
    if (!built) {
        if (buildProblem_.empty())
            buildProblem_ = "the graph could not be built at " + std::to_string(rate) + " Hz";
        // A graph whose build failed has no buffers to run: keep none, so process passes over.
        graph_->shutdown();
        delete graph_;
        graph_ = nullptr;
        // The answer is 1 even on failure; callers learn of it only through problem() and a null
        // graph().
        return 1;
    }
    // The minimal initial state is loaded into the root module; the loader's result is not
    // checked.
    std::istringstream initial(kInitialState);
    graph_->loadModuleText(Synth::kRootModuleId, initial, true);
    return 1;
}

void LuaSynthInterface::terminate()
{
    // graph_ and midiState_ are nulled after being freed, so a later terminate or initialize never
    // reaches freed objects; the sync port and Lua state are untouched.
    if (graph_) {
        graph_->shutdown();
        delete graph_;
        graph_ = nullptr;
    }
    guiWriter_.reset();
    synthQueue_.reset();
    midi_state_free(midiState_);
    midiState_ = nullptr;
}

void LuaSynthInterface::setSampleRate(float sampleRate)
{
    if (!graph_)
        return;
    // Only a change of the integer rate rebuilds: 44100.0 to 44100.9 does not. Module 1's state
    // text is printed before terminate and reloaded after initialize, which would otherwise leave
    // only the empty initial state.
    if (platform::saturatingCast<int>(sampleRate) != graph_->sampleRate()) {
        std::ostringstream saved;
        graph_->printModuleText(Synth::kRootModuleId, saved);
        terminate();
        initialize(sampleRate);
        // initialize may leave graph_ null after a failed build; the saved text is then dropped.
        if (graph_) {
            std::istringstream text(saved.str());
            graph_->loadModuleText(Synth::kRootModuleId, text, true);
        }
    }
    // The reset runs both after a rebuild and when the rate is unchanged.
    if (graph_)
        graph_->reset();
}

// ---- Block processing ----

int LuaSynthInterface::process(CMidiEventBuffer* events, CMidiEventBuffer*, float** inputs, float** outputs,
                               int frames, int inputCount, int outputCount, const TransportInfo* transport)
{
    // When the event buffer or either of the first two output channels is missing, the block
    // returns without touching the outputs, not even with silence.
    if (!outputs || !outputs[0] || !outputs[1] || !events)
        return 1;
    if (frames <= 0)
        return 1;
    if (!graph_) {
        // Nothing to run: the host's buffers still get silence rather than what they held.
        for (int c = 0; c < outputCount; ++c)
            if (outputs[c])
                std::fill(outputs[c], outputs[c] + frames, 0.0f);
        return 1;
    }

    // The writer is emptied before the graph runs, so request 9 afterwards sees only this block's
    // reports.
    guiWriter_->clear();

    if (midiState_) {
        midi_state_reset(midiState_);
        // The state's buffer is never grown here: events beyond its capacity are dropped and counted.
        const std::uint64_t capacity = midiState_->events.capacity();
        for (std::uint64_t i = 0; i < events->count(); ++i) {
            const MidiEvent& event = events->getEvent(i);
            // The copy stops at the first event timed at or past frames, so events are taken in
            // buffer order and any after that one are skipped.
            if (event.time >= static_cast<std::uint32_t>(frames))
                break;
            // Once the state is full, the rest of this block's events are counted as overflow:
            // capacity 3 with events at 0, 1, 2, 5, 9, 600 in a 512-frame block copies three,
            // counts two (5 and 9) and stops before 600.
            if (midiState_->events.count() >= capacity) {
                std::uint64_t rest = i;
                while (rest < events->count() && events->getEvent(rest).time < static_cast<std::uint32_t>(frames))
                    ++rest;
                midiState_->events.countOverflow(rest - i);
                break;
            }
            // Only time, status and both data bytes are carried over; the last two fields are
            // zeroed.
            midi_state_add_event(midiState_, MidiEvent{event.time, event.status, event.data1, event.data2, 0, 0.0f});
        }
    }

    // The port gets this block's transport, possibly null, before it advances by frames at the
    // graph's integer rate.
    syncInput_->transport = transport;
    syncInput_->advance(frames, static_cast<float>(graph_->sampleRate()));

    // Null inputs give the graph no audio source at all rather than an empty one.
    if (!inputs) {
        graph_->processBlock(midiState_, outputs, frames, nullptr, outputCount);
        return 1;
    }
    // The channel count is clamped to 0..kMaxChannels: -1 becomes 0, and 20 becomes kMaxChannels,
    // so no more input pointers than that are read.
    const int channels = inputCount < 0 ? 0
                         : inputCount > FloatBufferAudioInSource::kMaxChannels ? FloatBufferAudioInSource::kMaxChannels
                                                                               : inputCount;
    // The source lives on the stack for this block only, so no allocation happens here.
    FloatBufferAudioInSource source(inputs, channels, frames);
    graph_->processBlock(midiState_, outputs, frames, &source, outputCount);
    return 1;
}

// ---- Special requests ----

int LuaSynthInterface::specialRequest(int code, void* data, void* extra)
{
    // For a script's request, disallowed pointers become null before the switch, so each case then
    // answers as for null data; request 1 from a script, for example, gets -1.
    if (const ScriptRequestArguments* script = currentScriptRequest()) {
        if (!scriptMayPass(code, *script, extra)) {
            data = nullptr;
            extra = nullptr;
        }
    }
    switch (code) {
    case kRequestLoadState:
        return loadState(static_cast<const char*>(data));
    case kRequestSaveState:
        // The size comes through extra; without it the request fails before data is looked at,
        // while a null buffer fails inside saveState.
        if (!extra)
            return -1;
        return saveState(static_cast<char*>(data), *static_cast<const std::size_t*>(extra));
    case kRequestSetParameter:
        // Null answers differ per code: 0 for setting, -1 for reading, -2 for generic data.
        return data ? applyParameterEvent(*static_cast<parameter_event*>(data)) : 0;
    case kRequestGetParameter:
        return data ? readParameterEvent(*static_cast<parameter_event*>(data)) : -1;
    case kRequestResetGraph:
        resetGraph();
        return 0;
    case kRequestModuleId:
        return data ? moduleIdFromName(static_cast<const char*>(data)) : 0;
    case kRequestParameterId: {
        if (!data)
            return 0;
        const auto* request = static_cast<const ModuleParameterName*>(data);
        return parameterIdFromName(request->module, request->name);
    }
    case kRequestReports:
        return reports(static_cast<GuiReport**>(data));
    case kRequestAttachLuaState:
        if (data)
            attachLuaState(static_cast<lua_State*>(data));
        return 0;
    case kRequestRegisterSubSynth: {
        if (!data)
            return -1;
        const auto* registration = static_cast<const SubSynthRegistration*>(data);
        if (!registration->typeName)
            return -1;
        // A later registration under the same name replaces the earlier factory.
        registerSubSynthFactory(registration->typeName, SubSynthFactory{registration->create, registration->destroy});
        return 0;
    }
    case kRequestSetGraphCreation:
        if (!data)
            return -1;
        setSynthCreation(static_cast<lua_State*>(data));
        return 0;
    case kRequestDataBuffer:
        if (!data || !extra)
            return 0;
        return sendDataBuffer(static_cast<const char*>(data), *static_cast<const std::int64_t*>(extra));
    case kRequestDisplayBuffer:
        return data ? sendDisplayBuffer(*static_cast<const LuaIntf::LuaRef*>(data)) : -1;
    case kRequestGenericData:
        return data ? sendGenericData(*static_cast<const LuaIntf::LuaRef*>(data)) : -2;
    default:
        return 0;
    }
}

module_record* LuaSynthInterface::findModule(const char* name) const
{
    return graph_ && name ? graph_->moduleNamed(name) : nullptr;
}

module_record* LuaSynthInterface::findModule(std::int32_t id) const
{
    if (!graph_)
        return nullptr;
    // The id is reinterpreted as unsigned, so -1 looks up 4294967295.
    const auto key = static_cast<std::uint32_t>(id);
    if (module_record* module = graph_->moduleWithId(key))
        return module;
    // When the id lookup misses, the root module is still found through its fixed id.
    return key == Synth::kRootModuleId ? graph_->rootModule() : nullptr;
}

int LuaSynthInterface::loadState(const char* text)
{
    if (!text)
        return -1;
    if (!graph_)
        return -1;
    // The text is copied into a stream and loaded into the root; the graph is reset afterwards
    // whatever the loader returns.
    std::istringstream input{std::string(text)};
    const int result = graph_->loadModuleText(Synth::kRootModuleId, input, true);
    resetGraph();
    return result;
}

int LuaSynthInterface::saveState(char* buffer, std::size_t size)
{
    if (!buffer || size == 0 || !graph_)
        return -1;
    std::ostringstream output;
    // Any non-zero answer from the printer fails the request.
    if (graph_->printModuleText(Synth::kRootModuleId, output) != 0)
        return -1;
    const std::string text = output.str();
    // The text and at least one terminating zero must fit.
    if (text.size() >= size)
        return -1;
    std::memcpy(buffer, text.data(), text.size());
    // The rest of the buffer is zero-filled, not only one terminator: a 5-byte text in a 16-byte
    // buffer writes 5 bytes and 11 zeros, and a 16-byte text needs 17 bytes.
    std::memset(buffer + text.size(), 0, size - text.size());
    return 0;
}

int LuaSynthInterface::applyParameterEvent(parameter_event& event)
{
    if (!graph_)
        return 0;
    // Three kinds go straight to the graph's setters; every other kind is broadcast through the
    // controller map. The answer is 0 in all cases, even without a graph.
    switch (event.kind) {
    case kParameterEventMidiValue:
        graph_->setParameterMidiValue(event.module_id, event.parameter_id, event.midi_value);
        break;
    case kParameterEventMidiFloat:
        graph_->setParameterMidiFloat(event.module_id, event.parameter_id, event.midi_float);
        break;
    case kParameterEventValue:
        graph_->setParameterValue(event.module_id, event.parameter_id, event.value);
        break;
    default:
        module_slot_broadcast(graph_->controllerMap(), &event);
        break;
    }
    return 0;
}

int LuaSynthInterface::readParameterEvent(parameter_event& event)
{
    module_record* module = findModule(event.module_id);
    // result starts at 1, so a missing module, or a non-value kind whose module has no
    // get_parameter_event, falls through to the failure path.
    int result = 1;
    if (module) {
        if (event.kind == kParameterEventValue)
            result = module_get_parameter_value(module, event.parameter_id, &event);
        else if (module->get_parameter_event)
            result = module->get_parameter_event(module, event.parameter_id, &event);
    }
    if (result == 0)
        return 0;
    // On failure the event is overwritten as a MIDI value of 0, so a caller reading it still finds
    // a defined answer.
    event.kind = kParameterEventMidiValue;
    event.midi_value = 0;
    return -1;
}

void LuaSynthInterface::resetGraph()
{
    if (graph_)
        graph_->reset();
}

int LuaSynthInterface::moduleIdFromName(const char* name)
{
    if (!name)
        return 0;
    module_record* module = findModule(name);
    // A name no module carries gives -1, unlike the 0 for a null name.
    return module ? static_cast<int>(module->module_id) : -1;
}

int LuaSynthInterface::parameterIdFromName(std::int32_t moduleId, const char* name)
{
    module_record* module = findModule(moduleId);
    if (!module || !name)
        return 0;
    parameter_node* node = module_find_parameter_by_name(module, name);
    // 0 also covers a missing module, a missing parameter and a node without a parameter object.
    return node && node->parameter ? node->parameter->getId() : 0;
}

int LuaSynthInterface::reports(GuiReport** out)
{
    if (!out || !guiWriter_)
        return 0;
    *out = guiWriter_->reports();
    // The pointer stays valid until the next process clears the writer or terminate frees it; the
    // count is what was kept, at most 1024.
    return guiWriter_->count();
}

void LuaSynthInterface::attachLuaState(lua_State* state)
{
    if (!state)
        return;
    // The interface is stored as light userdata in the Lua registry under kRegistryKey, so code
    // holding only the state can find it, then the synthGraph table is installed.
    luaState_ = state;
    lua_pushlightuserdata(state, this);
    lua_setfield(state, LUA_REGISTRYINDEX, kRegistryKey);
    registerSynthGraphTable(state);
}

void LuaSynthInterface::registerSubSynthFactory(const char* typeName, SubSynthFactory factory)
{
    if (!typeName)
        return;
    subSynths_[typeName] = factory;
}

void LuaSynthInterface::setSynthCreation(lua_State* state)
{
    if (!state)
        return;
    luaState_ = state;
    const int top = lua_gettop(state);
    // With a non-empty stack the top value becomes the creation function; otherwise a nil is
    // pushed so storeSynthCreation always gets a valid index, and the stack is then cut back to
    // its empty height.
    if (top > 0) {
        storeSynthCreation(state, this, top);
        return;
    }
    lua_pushnil(state);
    storeSynthCreation(state, this, lua_gettop(state));
    lua_settop(state, top);
}

const SubSynthFactory* LuaSynthInterface::findSubSynthFactory(const std::string& type)
{
    const auto found = subSynths_.find(type);
    return found == subSynths_.end() ? nullptr : &found->second;
}

int LuaSynthInterface::sendDataBuffer(const char* text, std::int64_t length)
{
    if (!text || length <= 0)
        return 0;
    // The text is "name\npayload": the first newline within length bytes ends the name.
    // "osc\nabcd" with length 8 gives name "osc" and a payload of 8 - 3 - 1 = 4 bytes after the
    // newline; without a newline the answer is -1.
    const auto* newline = static_cast<const char*>(std::memchr(text, '\n', static_cast<std::size_t>(length)));
    if (!newline)
        return -1;
    const std::string name(text, static_cast<std::size_t>(newline - text));
    module_record* module = findModule(name.c_str());
    if (!module)
        return -1;
    const std::int64_t payload = length - static_cast<std::int64_t>(name.size()) - 1;
    // The payload length must fit the 32-bit size the dispatch takes.
    if (payload > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        return -1;
    const int accepted = module->dispatch ? module->dispatch(module, kCapabilityDataBuffer, newline + 1,
                                                             static_cast<std::uint32_t>(payload))
                                          : 0;
    return dispatchAnswer(accepted);
}

int LuaSynthInterface::sendDisplayBuffer(const LuaIntf::LuaRef& request)
{
    lua_State* L = request.state();
    if (!L || request.type() != LUA_TTABLE)
        return -1;
    std::string name;
    if (!stringField(request, "module", name))
        return -1;
    module_record* module = findModule(name.c_str());
    if (!module)
        return -1;

    const LuaIntf::LuaRef subModule = request.get("subModule");
    // Any type above nil counts as given, so an absent or nil field keeps the outer module.
    if (subModule.type() > LUA_TNIL) {
        // The module must host a synth wrapper around a Lua synth interface; the sub-module is a
        // module of that interface's graph.
        const LuaSynthHooks& hooks = luaSynthHooks();
        OrvDSPInterface* wrapper = hooks.hostedSynth ? hooks.hostedSynth(module) : nullptr;
        OrvDSPInterface* wrapped = wrapper && hooks.wrappedSynth ? hooks.wrappedSynth(wrapper) : nullptr;
        // dynamic_cast keeps only a wrapped LuaSynthInterface; any other synth, or a sub-module
        // that is not a string, answers -1.
        auto* inner = dynamic_cast<LuaSynthInterface*>(wrapped);
        if (!inner || subModule.type() != LUA_TSTRING)
            return -1;
        module = inner->findModule(subModule.toString().c_str());
        if (!module)
            return -1;
    }

    const int top = lua_gettop(L);
    // The buffer is pushed so the check can read it at index -1; the stack is restored afterwards.
    request.get("buffer").push();
    void* buffer = nullptr;
    // Without the hook every value raises a Lua error, since luaL_error does not return; a
    // non-userdata value gets the type message first.
    if (const auto check = luaSynthHooks().checkSharedBuffer) {
        buffer = check(L, -1);
    } else {
        const int type = lua_type(L, -1);
        if (type != LUA_TUSERDATA)
            luaL_error(L, "expect userdata, got %s", lua_typename(L, type));
        luaL_error(L, "unknown class, you need to register this class with lua-intf first by using LuaBinding");
    }
    lua_settop(L, top);

    const LuaIntf::LuaRef indexValue = request.get("index");
    // index defaults to 0 when the field is absent.
    const std::int32_t index =
        indexValue.type() > LUA_TNIL ? static_cast<std::int32_t>(indexValue.toInteger()) : 0;
    const int accepted = module->dispatch ? module->dispatch(module, kCapabilityDisplayBuffer, buffer, index) : 0;
    return dispatchAnswer(accepted);
}

int LuaSynthInterface::sendGenericData(const LuaIntf::LuaRef& request)
{
    lua_State* L = request.state();
    if (!L || request.type() != LUA_TTABLE)
        return -2;
    const LuaIntf::LuaRef target = request.get("module");
    const LuaIntf::LuaRef data = request.get("data");

    std::string name;
    // module may be one name or an array of names forming a path; an array of one name acts like
    // the plain string.
    if (target.type() == LUA_TSTRING) {
        name = target.toString();
    } else if (target.type() == LUA_TTABLE) {
        const int count = target.length();
        if (count <= 0)
            return -2;
        // An empty array answers -2, but a first entry that is not a string answers -1.
        const LuaIntf::LuaRef first = target.element(1).value();
        if (first.type() != LUA_TSTRING)
            return -1;
        name = first.toString();
        if (count > 1) {
            // The first name is a module of this graph that hosts a synth; the request goes on there
            // with the remaining names.
            module_record* module = findModule(name.c_str());
            OrvDSPInterface* hosted =
                module && luaSynthHooks().hostedSynth ? luaSynthHooks().hostedSynth(module) : nullptr;
            if (!hosted)
                return -1;
            // Names 2..count go into a new array numbered from 1: {"a","b","c"} forwards {"b","c"}
            // to the synth that "a" hosts, and the stack is restored before the forward table is
            // built.
            const int top = lua_gettop(L);
            LuaIntf::LuaRef rest = LuaIntf::LuaRef::newTable(L);
            rest.push();
            for (int i = 2; i <= count; ++i) {
                target.element(i).value().push();
                lua_rawseti(L, -2, i - 1);
            }
            lua_settop(L, top);
            LuaIntf::LuaRef forwarded = LuaIntf::LuaRef::newTable(L);
            forwarded.set("module", rest);
            forwarded.set("data", data);
            NativeRequestScope native;
            // The hosted synth's answer is returned unchanged.
            return hosted->specialRequest(kRequestGenericData, &forwarded, nullptr);
        }
    } else {
        return -2;
    }

    module_record* module = findModule(name.c_str());
    if (!module)
        return -1;
    // The module is looked up before data is checked, so an unknown module answers -1 even when
    // data is not a table.
    if (data.type() != LUA_TTABLE)
        return -2;
    std::string type;
    std::string path;
    // Missing type or path fields stay empty strings.
    stringField(data, "type", type);
    stringField(data, "path", path);
    std::string errorMessage;
    const int result = module_path_request(module, type.c_str(), path.c_str(), &errorMessage);
    // Only for type "path" is the error text written back into the caller's data table as
    // errorMessage.
    if (type == "path") {
        lua_State* state = data.state();
        const int top = lua_gettop(state);
        data.push();
        lua_pushlstring(state, errorMessage.data(), errorMessage.size());
        lua_setfield(state, -2, "errorMessage");
        lua_settop(state, top);
    }
    return result;
}

// ---- The instrument's synth ----

namespace {

// Runs the code protected, leaving exactly `results` values above the stack height it found (nils
// when it fails); a failure is noted as the synth's problem under `what`.
void runNotingProblem(LuaSynthInterface& synth, lua_State* state, const char* code, int results, const char* what)
{
    const int top = lua_gettop(state);
    if (luaL_loadbuffer(state, code, std::strlen(code), "=set-up") != 0 || lua_pcall(state, 0, results, 0) != 0) {
        const char* message = lua_tostring(state, -1);
        std::string text = message ? message : "failed";
        // The position in the set-up code itself says nothing to a reader: "set-up:1: " goes.
        if (text.rfind("set-up:", 0) == 0) {
            // The search starts at 7, just past "set-up:", so the first ": " after the line number
            // is the cut: "set-up:1: boom" becomes "boom".
            const std::size_t end = text.find(": ", 7);
            if (end != std::string::npos)
                text.erase(0, end + 2);
        }
        synth.noteScriptProblem(std::string(what) + ": " + text);
        lua_settop(state, top);
    }
    // After a failure the stack was cut to its start, so this settop pushes the promised nils;
    // after success it changes nothing.
    lua_settop(state, top + results);
}

} // namespace

OrvDSPInterface* createInstrumentSynth()
{
    const LuaSynthHooks& hooks = luaSynthHooks();
    if (!hooks.createWrapper)
        return nullptr;
    // An endless graph or converter script fails the build instead of hanging the host.
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    auto* synthInterface = new LuaSynthInterface();
    // The factory is registered before any script runs in this interface's Lua state.
    registerLuaSynthModuleFactory(*synthInterface);
    OrvDSPInterface* asSynth = synthInterface;
    lua_State* state = createLuaState(asSynth);
    // No graph exists yet, so deleting without terminate leaves nothing behind.
    if (!state) {
        delete synthInterface;
        return nullptr;
    }
    setupLuaState(state, kSupportScriptPath, kProductPrologue);
    // top marks the base height; each step below returns to it, so leftovers from one script never
    // shift the stack for the next.
    const int top = lua_gettop(state);
    // Failures are dropped as far as the synth goes; the first one is kept for the plug-in to report.
    runNotingProblem(*synthInterface, state, "multiParameterConverter = require 'multi_parameter_converter'", 0,
                     "the parameter converter script");
    lua_settop(state, top);
    // When the function is found it is called with the interface as light userdata and the
    // parameter set's name; a failure is noted, not raised.
    if (getLuaFunction(state, "createConverterForObject", "multiParameterConverter")) {
        lua_pushlightuserdata(state, asSynth);
        lua_pushstring(state, "tinewood_params");
        if (lua_pcall(state, 2, 0, 0) != 0) {
            const char* message = lua_tostring(state, -1);
            synthInterface->noteScriptProblem(std::string("the instrument's parameter script: ") +
                                              (message ? message : "failed"));
        }
    }
    lua_settop(state, top);
    // The chunk leaves createLuaSynth on top, or nil on failure, and setSynthCreation registers
    // that value, so a failed graph script registers nil.
    runNotingProblem(*synthInterface, state,
                     "local graph = require('tinewood_graph')\n"
                     "if type(graph) ~= 'table' or type(graph.createLuaSynth) ~= 'function' then\n"
                     "  error('tinewood_graph gives no createLuaSynth function', 0)\n"
                     "end\n"
                     "return graph.createLuaSynth\n",
                     1, "the graph script");
    synthInterface->setSynthCreation(state);
    lua_settop(state, top);

    // The wrapper comes last; per the hook, making it initialises the interface, building the
    // graph with the creation function registered above.
    OrvDSPInterface* wrapper = hooks.createWrapper(asSynth, state, "Tinewood");
    if (!wrapper) {
        // The interface may already have been initialised by the hook, so it is terminated before
        // deletion.
        synthInterface->terminate();
        delete synthInterface;
        closeLuaState(state);
        return nullptr;
    }
    // One full collection clears the garbage left by set-up, then the collector is stopped again.
    runLuaString(state, "collectgarbage'restart'; collectgarbage'collect'; collectgarbage'stop';", 0);
    lua_settop(state, top);
    return wrapper;
}

std::string instrumentSynthProblem(OrvDSPInterface* wrapper)
{
    const LuaSynthHooks& hooks = luaSynthHooks();
    // dynamic_cast yields null for a wrapped object that is not a LuaSynthInterface, and the
    // answer is then empty.
    auto* synthInterface = dynamic_cast<LuaSynthInterface*>(hooks.wrappedSynth ? hooks.wrappedSynth(wrapper) : nullptr);
    return synthInterface ? synthInterface->problem() : std::string();
}

void destroyInstrumentSynth(OrvDSPInterface* wrapper)
{
    if (!wrapper)
        return;
    const LuaSynthHooks& hooks = luaSynthHooks();
    // The interface and state are fetched before the wrapper is deleted, as they cannot be asked
    // of it afterwards; the state is closed only after both objects are gone.
    OrvDSPInterface* synthInterface = hooks.wrappedSynth ? hooks.wrappedSynth(wrapper) : nullptr;
    lua_State* state = hooks.wrapperState ? hooks.wrapperState(wrapper) : nullptr;
    delete wrapper;
    delete synthInterface;
    if (state)
        closeLuaState(state);
}
