#pragma once
// A scripted graph the way the Lua synth interface builds one: a Lua state, a type registry filled
// with the catalogue plus test types, an owner that publishes its graph, and a LuaSynth built from
// a creation function written in Lua. The creation function's table stays reachable as the global
// GRAPH, so tests call the building functions after the build too (pcall'd through errorOf).
//
// Test types (category "Lua Synth Custom Modules"):
//   probe        records what reaches it: init line, process frames, resets, dispatches (with
//                their arguments), parameter events, preset lines; answers dispatches with
//                `answer` (1 by default). Init "<rate> <block> [<inputs> <outputs>] <name>"
//                (2 and 2 by default); outputs copy the inputs.
//   probe_defaults  a probe whose catalogue arguments default to 1 input and 3 outputs.
//   no_creator   a registered type without a creator.

#include "catalogue/catalogue.h"
#include "catalogue/registry.h"
#include "engine/capability_records.h"
#include "lua/graph/lua_synth.h"
#include "lua/graph/synth_graph_lib.h"
#include "lua/graph/synth_graph_owner.h"
#include "lua/lua_state.h"
#include "lua/lua_synth_interface.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "engine/text_blocks.h"
#include "engine/type_registry.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace graph_script_test {

// --- The probe module ---

struct Dispatch {
    int code = 0;
    void* pointer = nullptr;              // codes 10, 17; the module of 16 and 20
    std::int32_t id = 0;                  // codes 16, 20, 21
    double number = 0.0;                  // codes 20, 21
    std::string text;                     // codes 18, 19
    std::vector<module_record*> modules;  // codes 21, 22, 24; 23 flattened
    std::vector<std::int32_t> ids;        // codes 22, 23 (per entry / group)
    std::vector<float> ranges;            // codes 22, 23
    std::vector<std::size_t> groupSizes;  // code 23
};

struct Probe {
    std::string line;
    std::vector<int> frames;
    int resets = 0;
    int answer = 1;
    std::vector<Dispatch> dispatches;
    std::map<int, float> values;  // by parameter id, from kind-2 / kind-1 events
    std::vector<std::pair<std::string, std::string>> loaded;
};

inline Probe& probeOf(module_record* record)
{
    return *module_state_as<Probe>(record);
}

inline int probeDispatch(module_record* record, int code, ...)
{
    Probe& probe = probeOf(record);
    Dispatch d;
    d.code = code;
    va_list arguments;
    va_start(arguments, code);
    switch (code) {
    case 10:
    case 17:
        d.pointer = va_arg(arguments, void*);
        break;
    case 16:
        d.pointer = va_arg(arguments, module_record*);
        d.id = va_arg(arguments, std::int32_t);
        break;
    case 18:
        d.text = va_arg(arguments, const char*);
        break;
    case 19: {
        const char* bytes = va_arg(arguments, const char*);
        const std::uint32_t length = va_arg(arguments, std::uint32_t);
        d.text.assign(bytes, length);
        break;
    }
    case 20:
        d.pointer = va_arg(arguments, module_record*);
        d.id = va_arg(arguments, std::int32_t);
        d.number = va_arg(arguments, double);
        break;
    case 21: {
        auto* targets = va_arg(arguments, PolyTargetSpec*);
        d.number = va_arg(arguments, double);
        d.modules = targets->modules;
        d.id = targets->parameterId;
        if (probe.answer)
            delete targets;
        break;
    }
    case 22: {
        auto* targets = va_arg(arguments, MultiTargetSpec*);
        d.modules = targets->modules;
        d.ids = targets->parameterIds;
        d.ranges = targets->ranges;
        if (probe.answer)
            delete targets;
        break;
    }
    case 23: {
        auto* groups = va_arg(arguments, MixedTargetList*);
        for (const MixedTargetGroup& group : *groups) {
            d.modules.insert(d.modules.end(), group.modules.begin(), group.modules.end());
            d.ids.push_back(group.parameterId);
            d.ranges.push_back(group.range);
            d.groupSizes.push_back(group.modules.size());
        }
        if (probe.answer)
            delete groups;
        break;
    }
    case 24: {
        auto* list = va_arg(arguments, ModulePointerList*);
        d.modules = *list;
        if (probe.answer)
            delete list;
        break;
    }
    default:
        break;
    }
    va_end(arguments);
    probe.dispatches.push_back(std::move(d));
    return probe.answer;
}

inline void probeProcess(module_record* record, int frames)
{
    probeOf(record).frames.push_back(frames);
    for (int i = 1; i <= record->input_count && i <= record->output_count; ++i) {
        const float* in = module_get_input_buffer(record, i);
        float* out = module_get_output_buffer(record, i);
        if (in && out)
            for (int k = 0; k < frames; ++k)
                out[k] = in[k];
    }
}

inline int probeApply(module_record* record, parameter_event* event)
{
    if (event->kind == kParameterEventMidiFloat || event->kind == kParameterEventValue)
        probeOf(record).values[event->parameter_id] = event->midi_float;
    else if (event->kind == kParameterEventMidiValue)
        probeOf(record).values[event->parameter_id] = static_cast<float>(event->midi_value);
    return 0;
}

inline int probeGet(module_record* record, int id, parameter_event* out)
{
    const auto found = probeOf(record).values.find(id);
    if (found == probeOf(record).values.end())
        return 1;
    out->kind = kParameterEventMidiFloat;
    out->parameter_id = id;
    out->midi_float = found->second;
    return 0;
}

inline int probeRead(module_record* record, std::istream& input)
{
    std::string name;
    std::string value;
    while (!param_block_end(input) && input >> name >> value)
        probeOf(record).loaded.emplace_back(name, value);
    return 0;
}

inline void probeReset(module_record* record)
{
    ++probeOf(record).resets;
}

inline void probeDestroy(module_record* record)
{
    probeOf(record).~Probe();
}

// A probe with the given port counts, named by the last word of the line.
inline module_record* createProbeWithPorts(const char* line, int inputs, int outputs)
{
    std::istringstream words(line ? line : "");
    std::string name;
    for (std::string word; words >> word;)
        name = word;
    module_record* record = module_allocate(sizeof(Probe));
    if (!record)
        return nullptr;
    if (!module_init(record, inputs, outputs)) {
        module_free_tree(record);
        return nullptr;
    }
    new (module_state(record)) Probe{};
    probeOf(record).line = line ? line : "";
    module_set_type_name(record, "probe");
    module_set_instance_name(record, name.c_str());
    record->destroy = probeDestroy;
    record->process = probeProcess;
    record->dispatch = probeDispatch;
    record->apply_parameter_event = probeApply;
    record->get_parameter_event = probeGet;
    record->read_parameters = probeRead;
    record->reset = probeReset;
    return record;
}

inline module_record* createProbe(const char* line)
{
    std::istringstream words(line ? line : "");
    std::vector<std::string> all;
    for (std::string word; words >> word;)
        all.push_back(word);
    if (all.size() < 3)
        return nullptr;
    if (all.size() >= 5)
        return createProbeWithPorts(line, std::stoi(all[2]), std::stoi(all[3]));
    return createProbeWithPorts(line, 2, 2);
}

// --- The owner and the graph ---

class TestOwner : public SynthGraphOwner {
public:
    LuaSynth* scriptedGraph() override { return graph; }
    CTypeRepository* typeRepository() override { return repository; }
    const SubSynthFactory* findSubSynthFactory(const std::string& type) override
    {
        const auto found = subSynths.find(type);
        return found == subSynths.end() ? nullptr : &found->second;
    }

    LuaSynth* graph = nullptr;
    CTypeRepository* repository = nullptr;
    std::map<std::string, SubSynthFactory> subSynths;
};

inline CTypeRepository& sharedRepository()
{
    static CTypeRepository* repository = [] {
        catalogue::install();
        auto* made = new CTypeRepository();
        made->registerBuiltInTypes();
        made->addLuaCustomModuleType("probe", createProbe);
        made->addLuaCustomModuleType("no_creator", nullptr);
        CModuleType* defaults = made->addLuaCustomModuleType("probe_defaults", createProbe);
        defaults->addIntParameter("rate", 44100, 0, 0, 0);
        defaults->addIntParameter("block", 1024, 0, 0, 0);
        defaults->addIntParameter("inputs", 1, 0, 8, 0);
        defaults->addIntParameter("outputs", 3, 0, 8, 0);
        return made;
    }();
    return *repository;
}

// The shared repository with the types registered by name in the factory table added, once per
// test program.
inline CTypeRepository& sharedRepositoryWithFactories()
{
    static const bool registered = [] {
        catalogue::registerCustomRows(sharedRepository());
        return true;
    }();
    (void)registered;
    return sharedRepository();
}

// The registry a Lua synth interface fills: the catalogue and the interface's extra module types.
inline CTypeRepository& interfaceRepository()
{
    static CTypeRepository* repository = catalogue::makeRegistry().release();
    return *repository;
}

class GraphScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        owner.repository = &sharedRepository();
    }

    void TearDown() override
    {
        destroyGraph();
        lua_close(L);
    }

    void destroyGraph()
    {
        if (!graph)
            return;
        graph->shutdown();
        graph.reset();
        owner.graph = nullptr;
    }

    // Runs `body` as the creation function (its parameter is `g`, also kept as the global GRAPH)
    // and builds the graph at `rate` Hz. The body's error, if any, is kept in BUILD_ERROR.
    void build(const std::string& body, int rate = 44100)
    {
        makeGraph("return function(g) GRAPH = g; local ok, e = pcall(function()\n" + body +
                  "\nend); BUILD_ERROR = (not ok) and tostring(e) or nil end");
        ASSERT_TRUE(graph->init(nullptr, nullptr, nullptr, nullptr, rate, nullptr, nullptr, 32, 1));
    }

    // Makes a new graph, not yet built, whose creation function is what `chunk` returns.
    void makeGraph(const std::string& chunk)
    {
        destroyGraph();
        ASSERT_EQ(luaL_loadstring(L, chunk.c_str()), 0) << lua_tostring(L, -1);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        storeSynthCreation(L, &owner, -1);
        lua_pop(L, 1);
        graph = std::make_unique<LuaSynth>(&owner, L, owner.repository);
        owner.graph = graph.get();
    }

    // Runs Lua code (GRAPH is the building table); fails the test on an error.
    void run(const std::string& code)
    {
        ASSERT_EQ(luaL_dostring(L, code.c_str()), 0) << lua_tostring(L, -1);
    }

    // The error message of `code` run protected ("" when it succeeds), without the position of the
    // calling line that Lua puts in front of it.
    std::string errorOf(const std::string& code)
    {
        const std::string chunk = "local ok, e = pcall(function()\n" + code +
                                  "\nend) return ok and '' or (tostring(e):gsub('^%[string \"[^\"]*\"%]:%d+: ', ''))";
        if (luaL_dostring(L, chunk.c_str()) != 0) {
            const std::string message = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "chunk failed: " + message;
        }
        std::string message = lua_tostring(L, -1);
        lua_pop(L, 1);
        return message;
    }

    // The value of a Lua expression as text (tostring).
    std::string eval(const std::string& expression)
    {
        const std::string chunk = "return tostring(" + expression + ")";
        if (luaL_dostring(L, chunk.c_str()) != 0) {
            const std::string message = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + message;
        }
        std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }

    std::string buildError() { return eval("BUILD_ERROR"); }

    module_record* module(const char* name) { return graph ? graph->moduleNamed(name) : nullptr; }

    // Builds a graph of one module "m" of type `id` with the script's argument text `arguments`,
    // checks its type name and port counts, and renders four blocks of 256 frames.
    void expectAddedByTypeIdAndRunning(const std::string& id, const std::string& arguments, const char* typeName,
                                       int inputs, int outputs)
    {
        build("g.add('m', '" + id + "', '" + arguments + "')");
        ASSERT_EQ(buildError(), "nil");
        module_record* m = module("m");
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->type_name, typeName);
        EXPECT_EQ(m->input_count, inputs);
        EXPECT_EQ(m->output_count, outputs);
        for (int i = 0; i < 4; ++i)
            render(256);
    }

    // One host block of `frames` frames into left and right.
    void render(int frames)
    {
        left.assign(static_cast<std::size_t>(frames), 7.0f);
        right.assign(static_cast<std::size_t>(frames), 7.0f);
        float* outputs[2] = {left.data(), right.data()};
        graph->processBlock(nullptr, outputs, frames, nullptr, 2);
    }

    std::string moduleText(std::uint32_t id)
    {
        std::ostringstream text;
        graph->printModuleText(id, text);
        return text.str();
    }

    lua_State* L = nullptr;
    TestOwner owner;
    std::unique_ptr<LuaSynth> graph;
    std::vector<float> left;
    std::vector<float> right;
};

// The graph fixture on a state made and set up as the system makes every state (no installation
// script: the state's libraries, the bounded functions and the budget's hook and allocator).
class SystemStateGraphScript : public GraphScript {
protected:
    void SetUp() override
    {
        L = createLuaState(nullptr);
        ASSERT_NE(L, nullptr);
        setupLuaState(L, nullptr, nullptr);
        owner.repository = &sharedRepository();
    }
};

} // namespace graph_script_test
