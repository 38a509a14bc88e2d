/*
 * ScriptedSynthWrapper places a Lua converter script between the plug-in's flat, 0-based parameter
 * list and a script-built graph (luaSynth_). Counts, gets and sets call functions of the global
 * converter table in converterState_, passing the graph pointer and the index plus 1. At
 * construction the graph is initialized, the converter gets access functions bound to the graph,
 * and the output floats it asks for are resolved to module and parameter ids. process then runs
 * the graph under an instruction budget and copies matching graph reports into those floats. The
 * dspController functions find their wrapper through the state's registry and the live-object
 * list.
 */
#include "plugin/scripted_synth_wrapper.h"

#include "lua/graph/synth_graph_lib.h"
#include "lua/graph/synth_graph_owner.h"
#include "lua/lua_state.h"
#include "lua/script_objects.h"
#include "engine/module.h"
#include "engine/vocabulary.h"
#include "plugin/live_objects.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// Looked up anew on every converter call by pushConverterFunction, so a script that replaces the
// table or its functions is used from the next call on.
constexpr const char* kConverterTable = "multiParameterConverter";
// The registry key under which specialRequest(kRequestAttachLuaState) stores this wrapper's
// pointer in a script state. registeredWrapper reads it back.
constexpr const char* kWrapperKey = "OldSchoolSynthWrapperInstance";

// The converter's parameter setter for one block's pass over the parameters. Most blocks change
// nothing, so the setter is looked up (under the audio budget) only when the first changed value
// needs it; the stack is restored when the pass ends.
class LazySetter {
public:
    // Nothing is opened here. A pass that meets no changed value never touches the Lua state.
    LazySetter(lua_State* state, OrvDSPInterface* graph) : state_(state), graph_(graph) {}

    // Opens the pass once; false when the converter has no setter. `pushSetter` pushes it.
    template <typename PushSetter>
    bool open(PushSetter pushSetter)
    {
        // setter_ 0 means the pass is not open yet, since a real stack index is at least 1. Later
        // calls in the same pass reuse the setter pushed the first time.
        if (setter_)
            return true;
        // From the first changed value on, the audio budget is in force for every setter call of
        // the pass, until the LazySetter goes out of scope.
        budget_.emplace(LuaInstructionBudget::kAudio);
        guard_.emplace(state_);
        // On false, setter_ stays 0 and both callers end the pass. The guard still restores the
        // stack when the LazySetter is destroyed.
        if (!pushSetter())
            return false;
        // The absolute index lets call() copy the setter and cut the stack back to it after each
        // call.
        setter_ = lua_gettop(state_);
        return true;
    }

    // Hands parameter `index` (from 0) and its value to the setter; errors are dropped.
    void call(std::uint64_t index, float value)
    {
        // lua_pcall consumes the function it calls, so a copy is called and the original at
        // setter_ serves the rest of the pass.
        lua_pushvalue(state_, setter_);
        lua_pushlightuserdata(state_, graph_);
        // The converter counts from 1: parameter 0 is passed as 1.
        lua_pushnumber(state_, static_cast<double>(index) + 1.0);
        lua_pushnumber(state_, value);
        lua_pcall(state_, 3, 0, 0);
        // On an error the error object sits above the setter. This cut drops it, so every call
        // starts from the same stack.
        lua_settop(state_, setter_);
    }

private:
    lua_State* state_;
    OrvDSPInterface* graph_;
    std::optional<LuaInstructionBudget> budget_;  // declared before the guard: closed after it
    std::optional<LuaStackGuard> guard_;
    int setter_ = 0;
};

// ---- The parameter-access functions handed to the converter script ----

// The graph the calling function is bound to (its one upvalue): a handle of a graph that is a
// synth-graph owner, the pointer itself for any other graph. Raises "The synth this function
// belongs to no longer exists." once the owner is gone: scripts may keep the functions past the
// graph (a finalizer that runs when the state closes, after the graph was freed). Neither locks nor
// allocates up to the error (the setter runs on the audio thread).
OrvDSPInterface* graphOf(lua_State* state)
{
    const int upvalue = lua_upvalueindex(1);
    // A plain graph was bound as light userdata by pushGraphBinding and is used as it is.
    // Otherwise the upvalue is an owner handle.
    if (lua_islightuserdata(state, upvalue))
        return static_cast<OrvDSPInterface*>(lua_touserdata(state, upvalue));
    // The cast gives null when the owner is not also an OrvDSPInterface. The access functions then
    // behave as if no graph were bound: a getter answers 0, a setter does nothing, a name lookup
    // gives no result.
    return dynamic_cast<OrvDSPInterface*>(synthGraphOwnerAt(state, upvalue));
}

// Pushes what the access functions are bound to: see graphOf.
void pushGraphBinding(lua_State* state, OrvDSPInterface* graph)
{
    // An owner is bound through a handle rather than its address, so functions kept past the graph
    // can tell it is gone. A plain graph's pointer gets no such check.
    if (auto* owner = dynamic_cast<SynthGraphOwner*>(graph))
        pushSynthGraphOwnerHandle(state, owner);
    else
        lua_pushlightuserdata(state, graph);
}

// Arguments are a module id and a parameter id. A null graph, a negative id, or an answer of any
// other kind gives 0.
int accessGetParameter(lua_State* state, std::int32_t kind)
{
    OrvDSPInterface* graph = graphOf(state);
    const auto module = static_cast<std::int32_t>(luaL_checkinteger(state, 1));
    const auto parameter = static_cast<std::int32_t>(luaL_checkinteger(state, 2));
    double value = 0.0;
    if (graph && module >= 0 && parameter >= 0) {
        // event.kind is both request and answer. The graph may rewrite it, and the branches below
        // read the field that matches the kind it left, midi_value for a MIDI value and value for
        // either float kind.
        parameter_event event{};
        event.kind = kind;
        event.parameter_id = parameter;
        event.module_id = module;
        event.value = 0.0f;
        graph->specialRequest(kRequestGetParameter, &event, nullptr);
        if (event.kind == kParameterEventMidiValue)
            value = event.midi_value;
        else if (event.kind == kParameterEventMidiFloat || event.kind == kParameterEventValue)
            value = event.value;
    }
    lua_pushnumber(state, value);
    return 1;
}

// Unlike the getter, nothing is returned to Lua, even when the graph or an id is rejected. The
// value is narrowed to float before it is sent.
int accessSetParameter(lua_State* state, std::int32_t kind)
{
    OrvDSPInterface* graph = graphOf(state);
    const auto module = static_cast<std::int32_t>(luaL_checkinteger(state, 1));
    const auto parameter = static_cast<std::int32_t>(luaL_checkinteger(state, 2));
    const auto value = static_cast<float>(luaL_checknumber(state, 3));
    if (graph && module >= 0 && parameter >= 0) {
        parameter_event event{};
        event.kind = kind;
        event.parameter_id = parameter;
        event.module_id = module;
        event.value = value;
        graph->specialRequest(kRequestSetParameter, &event, nullptr);
    }
    return 0;
}

// The plain pair works in the MIDI-float kind and the Direct pair in the value kind. Otherwise the
// two pairs behave the same.
int getParameterAccess(lua_State* state) { return accessGetParameter(state, kParameterEventMidiFloat); }
int setParameterAccess(lua_State* state) { return accessSetParameter(state, kParameterEventMidiFloat); }
int getDirectParameterAccess(lua_State* state) { return accessGetParameter(state, kParameterEventValue); }
int setDirectParameterAccess(lua_State* state) { return accessSetParameter(state, kParameterEventValue); }

// An unknown name, or a missing graph, returns no value to Lua. The const_cast is there because
// specialRequest takes a void*.
int getModuleIdFromNameAccess(lua_State* state)
{
    OrvDSPInterface* graph = graphOf(state);
    const char* name = luaL_checkstring(state, 1);
    const int id = graph ? graph->specialRequest(kRequestModuleId,
                                                 const_cast<char*>(name), nullptr)
                         : -1;
    if (id < 0)
        return 0;
    lua_pushinteger(state, id);
    return 1;
}

// Takes a module id, for example one from getModuleIdFromName, and a parameter name. A negative
// answer returns no value.
int getParameterIdFromNameAccess(lua_State* state)
{
    OrvDSPInterface* graph = graphOf(state);
    ModuleParameterName request{static_cast<std::int32_t>(luaL_checkinteger(state, 1)), luaL_checkstring(state, 2)};
    const int id = graph ? graph->specialRequest(kRequestParameterId, &request, nullptr) : -1;
    if (id < 0)
        return 0;
    lua_pushinteger(state, id);
    return 1;
}

// There is no terminating entry: the table is walked with a range-for and sized with std::size,
// and it is never handed to luaL_register.
const luaL_Reg kAccessFunctions[] = {
    {"getParameter", getParameterAccess},
    {"setParameter", setParameterAccess},
    {"getDirectParameter", getDirectParameterAccess},
    {"setDirectParameter", setDirectParameterAccess},
    {"getModuleIdFromName", getModuleIdFromNameAccess},
    {"getParameterIdFromName", getParameterIdFromNameAccess},
};

// Null-terminated, as luaL_register requires. It becomes the global dspController table in each
// state attached through specialRequest.
const luaL_Reg kDspControllerFunctions[] = {
    {"type", ScriptedSynthWrapper::type},
    {"loadInternalPreset", ScriptedSynthWrapper::loadInternalPreset},
    {"saveInternalPreset", ScriptedSynthWrapper::saveInternalPreset},
    {"softReset", ScriptedSynthWrapper::softReset},
    {nullptr, nullptr},
};

// The wrapper registered in the calling state, when it still exists.
ScriptedSynthWrapper* registeredWrapper(lua_State* state)
{
    // A state that was never attached has nil here, and lua_touserdata gives null for it.
    lua_getfield(state, LUA_REGISTRYINDEX, kWrapperKey);
    void* pointer = lua_touserdata(state, -1);
    lua_pop(state, 1);
    // The pointer is used only when LiveObjects still lists a wrapper at it. A state that outlives
    // its wrapper therefore gets null instead of a freed object.
    return LiveObjects<ScriptedSynthWrapper>::find(pointer);
}

} // namespace

ScriptedSynthWrapper::ScriptedSynthWrapper(OrvDSPInterface* luaSynth, lua_State* converterState,
                                           std::string productName)
    : luaSynth_(luaSynth), converterState_(converterState), productName_(std::move(productName)),
      collector_(converterState)
{
    LiveObjects<ScriptedSynthWrapper>::add(this);
    // The graph is initialized before the converter gets its access functions and its output list,
    // because both setups send requests to it.
    if (luaSynth_)
        luaSynth_->initialize(sampleRate_);
    initOldSchoolParameters();
    collectOutputFloats();
}

ScriptedSynthWrapper::~ScriptedSynthWrapper()
{
    // Terminates while the wrapper is still listed. terminate acts only when sampleRate_ is
    // non-zero, so a graph already terminated is not terminated twice.
    terminate();
    LiveObjects<ScriptedSynthWrapper>::remove(this);
}

// On true, exactly the function is left on the stack. On false nothing is left: no state, no
// table, or a field that is not a function. Callers push their arguments above the function.
bool ScriptedSynthWrapper::pushConverterFunction(const char* name)
{
    if (!converterState_)
        return false;
    lua_getglobal(converterState_, kConverterTable);
    if (!lua_istable(converterState_, -1)) {
        lua_pop(converterState_, 1);
        return false;
    }
    lua_getfield(converterState_, -1, name);
    // Removes the table below the field, so only the function remains.
    lua_remove(converterState_, -2);
    if (!lua_isfunction(converterState_, -1)) {
        lua_pop(converterState_, 1);
        return false;
    }
    return true;
}

// Calls the converter function with the graph pointer first, then extraArguments numbers. fallback
// is returned when the function is missing, raises an error, or returns a non-number. The budget
// and the guard close on every return path.
double ScriptedSynthWrapper::callConverterForNumber(const char* name, int extraArguments, const double* arguments,
                                                    double fallback)
{
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    LuaStackGuard guard(converterState_);
    if (!pushConverterFunction(name))
        return fallback;
    lua_pushlightuserdata(converterState_, luaSynth_);
    for (int i = 0; i < extraArguments; ++i)
        lua_pushnumber(converterState_, arguments[i]);
    if (lua_pcall(converterState_, extraArguments + 1, 1, 0) != 0 || !lua_isnumber(converterState_, -1))
        return fallback;
    return lua_tonumber(converterState_, -1);
}

// Runs again from initialize at each sample-rate change. Errors raised by the script are dropped.
void ScriptedSynthWrapper::initOldSchoolParameters()
{
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    LuaStackGuard guard(converterState_);
    if (!pushConverterFunction("initOldSchoolParametersForObject"))
        return;
    lua_pushlightuserdata(converterState_, luaSynth_);
    pushGraphBinding(converterState_, luaSynth_);
    // The stack now holds the function, the graph pointer, the binding and the new table.
    lua_createtable(converterState_, 0, static_cast<int>(std::size(kAccessFunctions)));
    for (const luaL_Reg& function : kAccessFunctions) {
        // -2 is the binding. Each closure takes its own copy as upvalue 1, which graphOf reads.
        lua_pushvalue(converterState_, -2);
        lua_pushcclosure(converterState_, function.func, 1);
        lua_setfield(converterState_, -2, function.name);
    }
    // The binding below the table is removed, so the call gets exactly the graph pointer and the
    // table.
    lua_remove(converterState_, -2);
    lua_pcall(converterState_, 2, 0, 0);
}

// The converter answers a list of entries {module, parameter, initial value}, where module and
// parameter are ids or names. An entry whose module and parameter do not both end up numbers keeps
// module 0, id 0 and value 0. For example, {3, 7} gives module 3, id 7 and value 0.
void ScriptedSynthWrapper::collectOutputFloats()
{
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    LuaStackGuard guard(converterState_);
    if (!pushConverterFunction("getRequiredOldSchoolOutputFloatForObject"))
        return;
    lua_pushlightuserdata(converterState_, luaSynth_);
    if (lua_pcall(converterState_, 1, 1, 0) != 0 || !lua_istable(converterState_, -1))
        return;
    const int list = lua_gettop(converterState_);
    const std::size_t count = lua_objlen(converterState_, list);
    // Every slot is zeroed first, so nothing from an earlier collection remains.
    outputValues_.assign(count, 0.0f);
    outputModules_.assign(count, 0);
    outputIds_.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        lua_rawgeti(converterState_, list, static_cast<int>(i + 1));
        const int entry = lua_gettop(converterState_);
        if (lua_istable(converterState_, entry)) {
            lua_rawgeti(converterState_, entry, 1);
            if (lua_type(converterState_, -1) == LUA_TSTRING && luaSynth_) {
                // The name is replaced by the graph's answer in the script's own entry, whatever
                // that answer is.
                const int id = luaSynth_->specialRequest(kRequestModuleId,
                                                         const_cast<char*>(lua_tostring(converterState_, -1)), nullptr);
                lua_pushinteger(converterState_, id);
                lua_rawseti(converterState_, entry, 1);
            }
            lua_pop(converterState_, 1);
            lua_rawgeti(converterState_, entry, 2);
            if (lua_type(converterState_, -1) == LUA_TSTRING && luaSynth_) {
                // The parameter lookup needs the module id, read from slot 1 after the step above.
                // The parameter name now sits at -2, under that id.
                lua_rawgeti(converterState_, entry, 1);
                ModuleParameterName request{static_cast<std::int32_t>(lua_tointeger(converterState_, -1)),
                                             lua_tostring(converterState_, -2)};
                const int id = luaSynth_->specialRequest(kRequestParameterId, &request, nullptr);
                lua_pop(converterState_, 1);
                lua_pushinteger(converterState_, id);
                lua_rawseti(converterState_, entry, 2);
            }
            lua_pop(converterState_, 1);
            lua_rawgeti(converterState_, entry, 1);
            lua_rawgeti(converterState_, entry, 2);
            lua_rawgeti(converterState_, entry, 3);
            // Only entries whose module and parameter are now both numbers are taken. The initial
            // value is optional and stays 0 when it is not a number.
            if (lua_type(converterState_, -3) == LUA_TNUMBER && lua_type(converterState_, -2) == LUA_TNUMBER) {
                outputModules_[i] = static_cast<std::int32_t>(lua_tointeger(converterState_, -3));
                outputIds_[i] = static_cast<std::int32_t>(lua_tointeger(converterState_, -2));
                if (lua_type(converterState_, -1) == LUA_TNUMBER)
                    outputValues_[i] = static_cast<float>(lua_tonumber(converterState_, -1));
            }
        }
        // Cuts the stack back to the list, dropping the entry and whatever its reads left.
        lua_settop(converterState_, list);
    }
}

int ScriptedSynthWrapper::initialize(float sampleRate)
{
    // Only a rate that differs from the stored one re-initializes the graph and reruns the
    // converter setup. Output floats are not collected again, and the answer is 1 in every case.
    if (luaSynth_ && sampleRate != sampleRate_) {
        luaSynth_->initialize(sampleRate);
        initOldSchoolParameters();
        sampleRate_ = sampleRate;
    }
    return 1;
}

void ScriptedSynthWrapper::terminate()
{
    // A sampleRate_ of 0 marks a terminated graph. A second terminate does nothing, and initialize
    // with any non-zero rate starts the graph again.
    if (luaSynth_ && sampleRate_ != 0.0f) {
        luaSynth_->terminate();
        sampleRate_ = 0.0f;
    }
}

std::uint64_t ScriptedSynthWrapper::getParameterCount()
{
    const double count = callConverterForNumber("getParameterCountForObject", 0, nullptr, 0.0);
    // A zero, negative or missing count gives 0. A fractional count is truncated, for example 12.7
    // gives 12.
    return count > 0.0 ? static_cast<std::uint64_t>(count) : 0;
}

std::uint64_t ScriptedSynthWrapper::getAutomatableParameterCount()
{
    const double count = callConverterForNumber("getExportedParameterCountForObject", 0, nullptr, 0.0);
    return count > 0.0 ? static_cast<std::uint64_t>(count) : 0;
}

float ScriptedSynthWrapper::getParameter(std::uint64_t index)
{
    // Index 0 is asked for as 1. A missing function or an error gives 0.
    const double argument = static_cast<double>(index) + 1.0;
    return static_cast<float>(callConverterForNumber("getOldSchoolParameterForObject", 1, &argument, 0.0));
}

void ScriptedSynthWrapper::setParameter(std::uint64_t index, float value)
{
    // The same call as LazySetter::call, but each call opens its own control budget. Errors are
    // dropped.
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    LuaStackGuard guard(converterState_);
    if (!pushConverterFunction("setOldSchoolParameterForObject"))
        return;
    lua_pushlightuserdata(converterState_, luaSynth_);
    lua_pushnumber(converterState_, static_cast<double>(index) + 1.0);
    lua_pushnumber(converterState_, value);
    lua_pcall(converterState_, 3, 0, 0);
}

float ScriptedSynthWrapper::getOutputFloat(std::uint64_t index)
{
    // Holds the value the last process copied from a report, or the initial value from
    // collectOutputFloats. An index out of range gives 0.
    return index < outputValues_.size() ? outputValues_[index] : 0.0f;
}

void ScriptedSynthWrapper::setSampleRate(float sampleRate)
{
    if (!luaSynth_)
        return;
    // A changed rate goes to the graph and is remembered, without rerunning the converter setup.
    // Setting the rate already in use resets the graph instead, so two calls with 48000 reset it
    // at the second.
    if (sampleRate != sampleRate_) {
        luaSynth_->setSampleRate(sampleRate);
        sampleRate_ = sampleRate;
    } else {
        luaSynth_->specialRequest(kRequestResetGraph, nullptr, nullptr);
    }
}

int ScriptedSynthWrapper::process(CMidiEventBuffer* events, CMidiEventBuffer* midiOutput, float** inputs,
                                  float** outputs, int frames, int inputCount, int outputCount,
                                  const TransportInfo* transport)
{
    // Without a graph, answers 1 and leaves the outputs untouched.
    if (!luaSynth_)
        return 1;
    // Scripts the graph runs for a block (Lua-defined modules) may not hang the audio thread, nor
    // take more of it at short blocks than at long ones.
    LuaInstructionBudget budget(LuaInstructionBudget::forAudioBlock(frames));
    collector_.blockStarts();
    const int result = luaSynth_->process(events, midiOutput, inputs, outputs, frames, inputCount, outputCount, transport);
    // The block is done: what its scripts left behind is collected in a step of its size.
    collector_.blockEnded();
    GuiReport* reports = nullptr;
    // reports may stay null, in which case the count is ignored.
    const int reported = luaSynth_->specialRequest(kRequestReports, &reports, nullptr);
    for (int r = 0; reports && r < reported; ++r) {
        for (std::size_t i = 0; i < outputValues_.size(); ++i) {
            // Each report updates only the first output float with its module and parameter, so a
            // pair listed twice updates just its first slot.
            if (outputModules_[i] == reports[r].module && outputIds_[i] == reports[r].parameter) {
                outputValues_[i] = reports[r].value;
                break;
            }
        }
    }
    return result;
}

int ScriptedSynthWrapper::specialRequest(int code, void* data, void* extra)
{
    // Only this code is handled here. Every other code goes to the graph, and the answer is 0
    // without one.
    if (code == kRequestAttachLuaState) {
        // Only native callers hand over a state: a script's request could carry any address.
        if (!data || currentScriptRequest())
            return 0;
        auto* state = static_cast<lua_State*>(data);
        // luaL_register leaves the table on the stack, and the guard removes it, so the caller's
        // stack is as it was.
        LuaStackGuard guard(state);
        lua_pushlightuserdata(state, this);
        lua_setfield(state, LUA_REGISTRYINDEX, kWrapperKey);
        luaL_register(state, "dspController", kDspControllerFunctions);
        return 0;
    }
    return luaSynth_ ? luaSynth_->specialRequest(code, data, extra) : 0;
}

// Sends the converter every parameter in [first, first + count) whose controller value differs
// from lastValues, updating lastValues as it goes. lastValues is indexed by absolute parameter
// number, so it must cover first + count entries. For example, first 4 and count 2 read indexes 4
// and 5 and pass them as 5 and 6.
void ScriptedSynthWrapper::setParametersFromController(std::uint64_t first, std::uint64_t count,
                                                       OrvParameterControllerInterface* controller,
                                                       float* lastValues)
{
    if (!controller || !converterState_)
        return;
    LazySetter setter(converterState_, luaSynth_);
    for (std::uint64_t i = first; i < first + count; ++i) {
        const float value = controller->getParameter(static_cast<int>(i));
        // A float compare: a NaN on both sides counts as changed in every block.
        if (value == lastValues[i])
            continue;
        if (!setter.open([this] { return pushConverterFunction("setOldSchoolParameterForObject"); }))
            return;
        lastValues[i] = value;
        setter.call(i, value);
    }
}

// values and changed are indexed by absolute parameter number, like lastValues above.
void ScriptedSynthWrapper::setChangedParameters(std::uint64_t first, std::uint64_t count, float* values,
                                                std::uint8_t* changed)
{
    if (!converterState_)
        return;
    LazySetter setter(converterState_, luaSynth_);
    // The control thread stores values[i] and then raises changed[i] while the audio thread runs:
    // both are read atomically, and the flag is cleared before the value is read so that a store
    // arriving in between raises it again for the next block.
    for (std::uint64_t i = first; i < first + count; ++i) {
        if (!std::atomic_ref<std::uint8_t>(changed[i]).load(std::memory_order_relaxed))
            continue;
        if (!setter.open([this] { return pushConverterFunction("setOldSchoolParameterForObject"); }))
            return;
        // exchange clears the flag and tells whether it was still raised. A flag cleared in the
        // meantime skips the index.
        if (!std::atomic_ref<std::uint8_t>(changed[i]).exchange(0))
            continue;
        setter.call(i, std::atomic_ref<float>(values[i]).load());
    }
}

namespace {

// A full collection, stopped again afterwards. Runs protected: the finalizers that scripts left may
// fail or run long.
int collectFully(lua_State* state)
{
    // Runs under lua_cpcall, so an error raised by a finalizer returns to collectGarbage as an
    // error code.
    lua_gc(state, LUA_GCCOLLECT, 0);
    lua_gc(state, LUA_GCSTOP, 0);
    return 0;
}

} // namespace

void ScriptedSynthWrapper::collectGarbage()
{
    if (!converterState_)
        return;
    // A full collection restarts the collector; the audio thread's calls must never run it.
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    // On failure lua_cpcall leaves the error object, which is popped.
    if (lua_cpcall(converterState_, collectFully, nullptr) != 0)
        lua_pop(converterState_, 1);
    // Stopped again on both paths: a failed collection ends before collectFully's own stop is
    // reached.
    lua_gc(converterState_, LUA_GCSTOP, 0);
}

// ---- dspController ----

int ScriptedSynthWrapper::type(lua_State* state)
{
    // Every wrapper gives the same name, so no registry lookup is needed.
    lua_pushstring(state, "OldSchoolSynth");
    return 1;
}

int ScriptedSynthWrapper::loadInternalPreset(lua_State* state)
{
    ScriptedSynthWrapper* wrapper = registeredWrapper(state);
    // The argument is checked even when the wrapper is gone, so a non-string still raises an
    // error. The graph's answer is dropped.
    const char* text = luaL_checkstring(state, 1);
    if (wrapper && wrapper->luaSynth_)
        wrapper->luaSynth_->specialRequest(kRequestLoadState, const_cast<char*>(text), nullptr);
    return 0;
}

int ScriptedSynthWrapper::saveInternalPreset(lua_State* state)
{
    ScriptedSynthWrapper* wrapper = registeredWrapper(state);
    if (!wrapper || !wrapper->luaSynth_)
        return 0;
    // The trailing () value-initializes the buffer, so it is all zero bytes even where the graph
    // writes nothing. size tells the graph how much room it has.
    std::unique_ptr<char[]> buffer(new char[kPresetBufferSize]());
    std::size_t size = kPresetBufferSize;
    // Any non-zero answer is a failure, and nothing is returned to Lua.
    if (wrapper->luaSynth_->specialRequest(kRequestSaveState, buffer.get(), &size) != 0)
        return 0;
    // The graph fills the rest of the buffer with zero bytes; the text ends at the first one.
    lua_pushlstring(state, buffer.get(), strnlen(buffer.get(), kPresetBufferSize));
    return 1;
}

int ScriptedSynthWrapper::softReset(lua_State* state)
{
    ScriptedSynthWrapper* wrapper = registeredWrapper(state);
    // The same reset request that setSampleRate sends for an unchanged rate.
    if (wrapper && wrapper->luaSynth_)
        wrapper->luaSynth_->specialRequest(kRequestResetGraph, nullptr, nullptr);
    return 0;
}
