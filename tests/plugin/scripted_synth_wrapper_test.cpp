// The synth wrapper between the plug-in's flat parameter list and the graph: the converter script's
// calls, the parameter-access functions it receives, the reported output values, the rate and
// terminate rules and the dspController table, and the access functions kept past the graph.

#include "lua/graph/synth_graph_owner.h"
#include "lua/lua_state.h"
#include "lua/script_objects.h"
#include "engine/module.h"
#include "plugin/parameter_controllers.h"
#include "plugin/scripted_synth_wrapper.h"
#include "tests/support/hostile_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A graph of named modules whose parameters are plain numbers; it reports the values queued in
// `reports` after each block.
class FakeGraph : public OrvDSPInterface {
public:
    int initialize(float rate) override
    {
        initialized.push_back(rate);
        return 1;
    }
    void terminate() override { ++terminated; }
    void setSampleRate(float rate) override { rates.push_back(rate); }
    int process(CMidiEventBuffer*, CMidiEventBuffer*, float**, float**, int, int, int, const TransportInfo*) override
    {
        ++blocks;
        return 7;
    }
    int specialRequest(int code, void* data, void* extra) override
    {
        requests.push_back(code);
        switch (code) {
        case 0:
            loaded = static_cast<const char*>(data);
            return 0;
        case 1:
            if (saveFails)
                return -1;
            std::strcpy(static_cast<char*>(data), "graph text");
            return 0;
        case 2: {
            auto* event = static_cast<parameter_event*>(data);
            set[{event->module_id, event->parameter_id}] = {event->kind, event->value};
            return 0;
        }
        case 3: {
            auto* event = static_cast<parameter_event*>(data);
            event->value = 0.25f * static_cast<float>(event->parameter_id);
            return 0;
        }
        case 5: {
            const std::string name = static_cast<const char*>(data);
            return name == "meter" ? 3 : name == "env" ? 4 : -1;
        }
        case 6: {
            const auto* request = static_cast<ModuleParameterName*>(data);
            return std::string(request->name) == "level" ? 10 + request->module : -1;
        }
        case 9:
            *static_cast<GuiReport**>(data) = reports.data();
            return static_cast<int>(reports.size());
        default:
            return 0;
        }
    }

    std::vector<float> initialized;
    std::vector<float> rates;
    int terminated = 0;
    int blocks = 0;
    std::vector<int> requests;
    std::string loaded;
    bool saveFails = false;
    std::map<std::pair<int, int>, std::pair<int, float>> set;
    std::vector<GuiReport> reports;
};

constexpr const char* kConverter = R"lua(
multiParameterConverter = {}
local c = multiParameterConverter
values = {}
calls = {}
function c.getParameterCountForObject(o) return 5 end
function c.getExportedParameterCountForObject(o) return 3 end
function c.getOldSchoolParameterForObject(o, i) return values[i] or 0 end
function c.setOldSchoolParameterForObject(o, i, v)
  values[i] = v
  calls[#calls + 1] = i
  access.setDirectParameter(1, i, v)
end
function c.initOldSchoolParametersForObject(o, a)
  access = a
  inits = (inits or 0) + 1
  found = { a.getModuleIdFromName('env'), a.getModuleIdFromName('nothing'),
            a.getParameterIdFromName(2, 'level'), a.getParameter(1, 2), a.getDirectParameter(1, 4) }
  a.setParameter(6, 7, 100)
  a.setParameter(-1, 7, 100)
end
function c.getRequiredOldSchoolOutputFloatForObject(o)
  return { { 'meter', 'level', 0.5 }, 'not a table', { 3, 13, 'x' }, { 'nothing', 1 }, { 3, 13 } }
end
)lua";

struct Wrapper : ::testing::Test {
    Wrapper()
    {
        state = createLuaState(nullptr);
        setupLuaState(state, nullptr, nullptr);
        runLuaString(state, kConverter, 0);
        wrapper = std::make_unique<ScriptedSynthWrapper>(&graph, state, "Tinewood");
    }
    ~Wrapper() override
    {
        wrapper.reset();
        closeLuaState(state);
    }
    std::string eval(const std::string& code)
    {
        const int top = lua_gettop(state);
        std::string result = "error";
        if (luaL_loadstring(state, code.c_str()) == 0 && lua_pcall(state, 0, 1, 0) == 0)
            result = lua_tostring(state, -1) ? lua_tostring(state, -1) : "nil";
        lua_settop(state, top);
        return result;
    }

    FakeGraph graph;
    lua_State* state = nullptr;
    std::unique_ptr<ScriptedSynthWrapper> wrapper;
};

TEST_F(Wrapper, ConstructionInitialisesAt44100AndHandsTheScriptItsAccessFunctions)
{
    EXPECT_EQ(graph.initialized, (std::vector<float>{44100.0f}));
    EXPECT_EQ(eval("return tostring(inits)"), "1");
    EXPECT_EQ(eval("return table.concat({ found[1], tostring(found[2]), found[3], found[4], found[5] }, ' ')"),
              "4 nil 12 0.5 1");
    const auto written = graph.set.find({6, 7});
    ASSERT_NE(written, graph.set.end());
    EXPECT_EQ(written->second, (std::pair<int, float>{2, 100.0f}));
    EXPECT_EQ(graph.set.size(), 1u); // the negative module id did nothing
}

TEST_F(Wrapper, CountsAndValuesComeFromTheConverterAndLeaveTheStackAlone)
{
    const int top = lua_gettop(state);
    EXPECT_EQ(wrapper->getParameterCount(), 5u);
    EXPECT_EQ(wrapper->getAutomatableParameterCount(), 3u);
    wrapper->setParameter(1, 0.75f);
    EXPECT_EQ(wrapper->getParameter(1), 0.75f);
    EXPECT_EQ(eval("return tostring(calls[1])"), "2");
    EXPECT_EQ(lua_gettop(state), top);
}

TEST_F(Wrapper, RequiredOutputsResolveNamesAndOnlyTheFirstMatchIsUpdated)
{
    ASSERT_EQ(wrapper->getOutputFloatCount(), 5u);
    EXPECT_EQ(wrapper->outputModule(0), 3);
    EXPECT_EQ(wrapper->outputId(0), 13);
    EXPECT_EQ(wrapper->getOutputFloat(0), 0.5f);
    EXPECT_EQ(wrapper->outputModule(1), 0);       // not a table
    EXPECT_EQ(wrapper->getOutputFloat(2), 0.0f);  // value not a number
    EXPECT_EQ(wrapper->outputModule(3), -1);      // unknown module name resolves to its answer
    graph.reports = {{3, 13, 0.9f}, {8, 8, 1.0f}};
    EXPECT_EQ(wrapper->process(nullptr, nullptr, nullptr, nullptr, 16, 0, 2, nullptr), 7);
    EXPECT_EQ(wrapper->getOutputFloat(0), 0.9f);
    EXPECT_EQ(wrapper->getOutputFloat(2), 0.0f);
    EXPECT_EQ(wrapper->getOutputFloat(4), 0.0f); // same module and output: only the first moves
    EXPECT_EQ(wrapper->getOutputFloat(99), 0.0f);
}

TEST_F(Wrapper, RateChangesRebuildAndTheSameRateOnlyResets)
{
    wrapper->setSampleRate(44100.0f);
    EXPECT_TRUE(graph.rates.empty());
    EXPECT_EQ(graph.requests.back(), 4);
    wrapper->setSampleRate(48000.0f);
    EXPECT_EQ(graph.rates, (std::vector<float>{48000.0f}));
    EXPECT_EQ(wrapper->initialize(48000.0f), 1);
    EXPECT_EQ(graph.initialized.size(), 1u);
    wrapper->initialize(96000.0f);
    EXPECT_EQ(graph.initialized.back(), 96000.0f);
    EXPECT_EQ(eval("return tostring(inits)"), "2");
}

TEST_F(Wrapper, TerminateRunsOnce)
{
    wrapper->terminate();
    wrapper->terminate();
    wrapper.reset();
    EXPECT_EQ(graph.terminated, 1);
}

TEST_F(Wrapper, BulkPushesSendOnlyChangedValues)
{
    SimpleParameterStorage storage;
    storage.resize(3);
    storage.setValue(0, 1.0f);
    storage.setValue(2, 3.0f);
    OrvVSTParameterController controller(nullptr, &storage, false);
    float last[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    wrapper->setParametersFromController(0, 3, &controller, last);
    EXPECT_EQ(eval("return table.concat(calls, ',')"), "3");
    EXPECT_EQ(last[2], 3.0f);

    float values[5] = {0, 0, 0, 4.0f, 5.0f};
    std::uint8_t changed[5] = {0, 0, 0, 1, 0};
    wrapper->setChangedParameters(3, 2, values, changed);
    EXPECT_EQ(eval("return table.concat(calls, ',')"), "3,4");
    EXPECT_EQ(changed[3], 0);
    EXPECT_EQ(eval("return tostring(values[4])"), "4");
}

TEST_F(Wrapper, TheDspControllerTableReachesTheGraph)
{
    lua_State* script = createLuaState(nullptr);
    setupLuaState(script, nullptr, nullptr);
    EXPECT_EQ(wrapper->specialRequest(10, script, nullptr), 0);
    runLuaString(script,
                 "kind = dspController.type() dspController.loadInternalPreset('preset text')"
                 " saved = dspController.saveInternalPreset() dspController.softReset()",
                 0);
    lua_getglobal(script, "kind");
    lua_getglobal(script, "saved");
    EXPECT_STREQ(lua_tostring(script, -2), "OldSchoolSynth");
    EXPECT_STREQ(lua_tostring(script, -1), "graph text");
    lua_pop(script, 2);
    EXPECT_EQ(graph.loaded, "preset text");
    EXPECT_EQ(graph.requests.back(), 4);

    graph.saveFails = true;
    runLuaString(script, "count = select('#', dspController.saveInternalPreset())", 0);
    lua_getglobal(script, "count");
    EXPECT_EQ(lua_tointeger(script, -1), 0);
    lua_pop(script, 1);

    // A script cannot make the wrapper take its pointer for a Lua state.
    {
        ScriptRequestArguments arguments;
        arguments.data = ScriptValueKind::LightUserdata;
        ScriptRequestScope fromScript(arguments);
        int notAState = 0;
        EXPECT_EQ(wrapper->specialRequest(10, &notAState, nullptr), 0);
        EXPECT_EQ(notAState, 0);
    }

    // Other requests go to the graph.
    EXPECT_EQ(wrapper->specialRequest(5, const_cast<char*>("env"), nullptr), 4);
    closeLuaState(script);
}

} // namespace

namespace {

// A collection frees the converter's garbage and leaves its collector stopped, as the audio
// thread's calls need it.
TEST_F(Wrapper, CollectingFreesGarbageAndLeavesTheCollectorStopped)
{
    lua_gc(state, LUA_GCSTOP, 0);
    eval("local t = {} for i = 1, 20000 do t[i] = { i } end t = nil return 'made'");
    const int withGarbage = lua_gc(state, LUA_GCCOUNT, 0);
    wrapper->collectGarbage();
    const int collected = lua_gc(state, LUA_GCCOUNT, 0);
    EXPECT_LT(collected, withGarbage - 500);
    // More garbage is not collected on its own.
    eval("local t = {} for i = 1, 20000 do t[i] = { i } end t = nil return 'made'");
    EXPECT_GT(lua_gc(state, LUA_GCCOUNT, 0), collected + 500);
}

} // namespace

namespace {

// A graph whose block runs the converter state's global function `block(frames)` (as a Lua-defined
// module runs in that state), recording the budget it found open and whether the call failed.
class ScriptedGraph final : public OrvDSPInterface {
public:
    int process(CMidiEventBuffer*, CMidiEventBuffer*, float**, float**, int frames, int, int,
                const TransportInfo*) override
    {
        budgets.push_back(LuaInstructionBudget::remaining());
        const int top = lua_gettop(state);
        lua_getglobal(state, "block");
        lua_pushinteger(state, frames);
        if (lua_pcall(state, 1, 0, 0) != 0)
            failures.push_back(lua_tostring(state, -1) ? lua_tostring(state, -1) : "?");
        lua_settop(state, top);
        return 1;
    }
    int specialRequest(int, void*, void*) override { return 0; }

    lua_State* state = nullptr;
    std::vector<std::int64_t> budgets;
    std::vector<std::string> failures;
};

struct ScriptedBlocks : ::testing::Test {
    ScriptedBlocks()
    {
        state = createLuaState(nullptr);
        setupLuaState(state, nullptr, nullptr);
        graph.state = state;
        wrapper = std::make_unique<ScriptedSynthWrapper>(&graph, state, "Tinewood");
        // As the instrument's graph state runs: collection stopped.
        runLuaString(state, "collectgarbage('collect') collectgarbage('stop')", 0);
    }
    ~ScriptedBlocks() override
    {
        wrapper.reset();
        closeLuaState(state);
    }
    void define(const std::string& code) { ASSERT_TRUE(runLuaString(state, code.c_str(), 0)) << code; }
    void play(int frames, int blocks)
    {
        for (int i = 0; i < blocks; ++i)
            wrapper->process(nullptr, nullptr, nullptr, nullptr, frames, 0, 0, nullptr);
    }
    double heapMegabytes() const { return lua_gc(state, LUA_GCCOUNT, 0) / 1024.0; }

    ScriptedGraph graph;
    lua_State* state = nullptr;
    std::unique_ptr<ScriptedSynthWrapper> wrapper;
};

// The scripts of a block may spend as much per frame at short blocks as at long ones: the budget
// scales with the block's length, so a script whose work grows with the frames plays at both, and
// one that spends a long block's budget on a short block stops.
TEST_F(ScriptedBlocks, TheBudgetIsPerFrameAtBlocksOf64And512)
{
    play(512, 1);
    play(64, 1);
    ASSERT_EQ(graph.budgets.size(), 2u);
    EXPECT_EQ(graph.budgets[0], LuaInstructionBudget::kAudio);
    EXPECT_EQ(graph.budgets[1], LuaInstructionBudget::kAudio / 8);
    graph.failures.clear();  // no block function yet

    // About a third of the budget per frame, in loops of about 40 instructions.
    const std::string loops = std::to_string(LuaInstructionBudget::kAudio / (3 * 512 * 42));
    define("function block(frames) local n = 0 for i = 1, frames * " + loops + " do for j = 1, 20 do n = n + j end end end");
    play(512, 20);
    play(64, 20);
    EXPECT_TRUE(graph.failures.empty()) << graph.failures.front();

    // What a block of 512 frames may spend, spent whatever the block's length.
    define("function block(frames) local n = 0 for i = 1, 512 * " + loops + " do for j = 1, 20 do n = n + j end end end");
    play(512, 1);
    EXPECT_TRUE(graph.failures.empty());
    play(64, 1);
    ASSERT_EQ(graph.failures.size(), 1u);
    EXPECT_NE(graph.failures[0].find("instruction budget"), std::string::npos) << graph.failures[0];
}

// A block's scripts that leave about 80 kB of garbage each block: over a minute of audio the heap stays
// bounded (what the blocks leave is collected after them), the scripts keep running, and the
// collector stays stopped between blocks.
TEST_F(ScriptedBlocks, GarbageMadeByTheBlocksIsCollectedAfterThemAndTheHeapStaysBounded)
{
    define("kept = {} for i = 1, 2e4 do kept[i] = { i } end "
           "function block(frames) local t = {} for i = 1, 400 do t[i] = { i, i, i, i, i, i, i, i } end end");
    const double live = heapMegabytes();
    double highest = live;
    const int blocks = 44100 * 60 / 512;
    for (int block = 0; block < blocks; ++block) {
        play(512, 1);
        highest = std::max(highest, heapMegabytes());
    }
    EXPECT_TRUE(graph.failures.empty()) << graph.failures.front();
    EXPECT_LT(highest, live + 64.0) << "the heap grew from " << live << " MB";

    // Between blocks nothing is collected: garbage made outside them stays until suspend.
    const double before = heapMegabytes();
    runLuaString(state, "local t = {} for i = 1, 20000 do t[i] = { i } end", 0);
    EXPECT_GT(heapMegabytes(), before + 0.5);
}

// What the blocks' collection and the suspend's full one meet: finalizers that fail or never end.
// Neither reaches the panic handler nor hangs, and the blocks go on.
TEST_F(ScriptedBlocks, FailingAndEndlessFinalizersNeitherEndNorHangTheHost)
{
    for (const char* body : {"error('finalizer failed')", "while true do end"}) {
        define(std::string("function block(frames) for i = 1, 200 do local p = newproxy(true) "
                           "getmetatable(p).__gc = function() ") +
               body + " end local s = ('x'):rep(1000) .. i end end");
        const double start = hostile_scripts::threadCpuSeconds();
        play(512, 200);
        wrapper->collectGarbage();  // the plug-in's suspend
        EXPECT_LT(hostile_scripts::threadCpuSeconds() - start, 10.0) << body;
        define("function block(frames) played = (played or 0) + 1 end");
        play(512, 1);
        lua_getglobal(state, "played");
        EXPECT_GE(lua_tonumber(state, -1), 1.0) << body;
        lua_pop(state, 1);
        runLuaString(state, "played = nil", 0);
    }
}

} // namespace

namespace {

// A graph that is a synth-graph owner, as every Lua synth interface is.
class OwnerGraph final : public FakeGraph, public SynthGraphOwner {
public:
    LuaSynth* scriptedGraph() override { return nullptr; }
    CTypeRepository* typeRepository() override { return nullptr; }
    const SubSynthFactory* findSubSynthFactory(const std::string&) override { return nullptr; }
};

// note(text): appends the text to the lines that the upvalue points to.
int noteLine(lua_State* state)
{
    static_cast<std::vector<std::string>*>(lua_touserdata(state, lua_upvalueindex(1)))->push_back(luaL_checkstring(state, 1));
    return 0;
}

// Calls each access function kept in `kept`, protected, and notes its error (or "returned").
constexpr const char* kCallKept = R"lua(
function callKept()
  for _, name in ipairs({ 'getParameter', 'setParameter', 'getDirectParameter', 'setDirectParameter',
                          'getModuleIdFromName', 'getParameterIdFromName' }) do
    local ok, e = pcall(access[name], 1, 2, 0.5)
    note(name .. ': ' .. (ok and 'returned' or tostring(e)))
  end
end
keeper = newproxy(true)
getmetatable(keeper).__gc = callKept
)lua";

// As the plug-in closes the instrument's synth: the wrapper goes, then the graph, then the state
// the converter shares with it, whose finalizers run last. The access functions a script kept work
// while the graph lives and raise an error from then on, called directly or from a finalizer.
TEST(WrapperOfAnOwnerGraph, AccessFunctionsKeptPastTheGraphRaiseAnErrorAndReachNothing)
{
    constexpr const char* kGone = "The synth this function belongs to no longer exists.";
    std::vector<std::string> lines;
    lua_State* state = createLuaState(nullptr);
    setupLuaState(state, nullptr, nullptr);
    lua_pushlightuserdata(state, &lines);
    lua_pushcclosure(state, noteLine, 1);
    lua_setglobal(state, "note");
    ASSERT_TRUE(runLuaString(state, kConverter, 0));
    ASSERT_TRUE(runLuaString(state, kCallKept, 0));
    auto graph = std::make_unique<OwnerGraph>();
    auto wrapper = std::make_unique<ScriptedSynthWrapper>(graph.get(), state, "Tinewood");

    ASSERT_TRUE(runLuaString(state, "callKept()", 0));
    ASSERT_EQ(lines.size(), 6u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.substr(line.find(": ") + 2), "returned") << line;
    EXPECT_EQ((graph->set[{1, 2}]), (std::pair<int, float>{kParameterEventValue, 0.5f})) << "the direct setter, called last, reached the graph";
    runLuaString(state, "found = { access.getModuleIdFromName('env'), access.getParameter(1, 2) }", 0);
    lua_getglobal(state, "found");
    lua_rawgeti(state, -1, 1);
    lua_rawgeti(state, -2, 2);
    EXPECT_EQ(lua_tonumber(state, -2), 4.0);
    EXPECT_EQ(lua_tonumber(state, -1), 0.5);
    lua_pop(state, 3);

    wrapper.reset();
    graph.reset();
    lines.clear();
    ASSERT_TRUE(runLuaString(state, "callKept()", 0));
    closeLuaState(state);
    ASSERT_EQ(lines.size(), 12u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.substr(line.find(": ") + 2), kGone) << line;
}

} // namespace
