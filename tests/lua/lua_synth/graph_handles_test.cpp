// The synth-building functions that scripts keep past the synth they belong to: called from a
// finalizer when the synth's state closes, or through a sub-synth's table after its graph was
// rebuilt, dropped or released, each raises a Lua error that says so and touches nothing of the
// freed synth (the sanitizer build checks the last part); the synths that live go on playing.

#include "tests/lua/lua_synth/host_probe.h"

#include "lua/graph/lua_synth.h"
#include "lua/graph/synth_graph_lib.h"
#include "lua/lua_state.h"
#include "lua/lua_synth_interface.h"
#include "lua/lua_synth_module_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace lua_synth_test;

constexpr const char* kGone = "The synth this function belongs to no longer exists.";

// What the scripts noted with noteResult(text), which outlives any state.
std::vector<std::string>& noted()
{
    static std::vector<std::string> texts;
    return texts;
}

int noteResult(lua_State* state)
{
    noted().emplace_back(luaL_checkstring(state, 1));
    return 0;
}

std::string eval(lua_State* state, const std::string& expression)
{
    const int top = lua_gettop(state);
    std::string result = "<error>";
    if (luaL_dostring(state, ("return tostring(" + expression + ")").c_str()) == 0 && lua_isstring(state, -1))
        result = lua_tostring(state, -1);
    else if (lua_isstring(state, -1))
        result = std::string("<error> ") + lua_tostring(state, -1);
    lua_settop(state, top);
    return result;
}

LuaSynthInterface* interfaceOf(OrvDSPInterface* wrapper)
{
    auto* test = dynamic_cast<TestWrapper*>(wrapper);
    return test ? dynamic_cast<LuaSynthInterface*>(test->synth()) : nullptr;
}

// The left and right value of the last frame of one block.
std::pair<float, float> playBlock(OrvDSPInterface* synth)
{
    CMidiEventBuffer events;
    StereoBlock block(64);
    synth->process(&events, nullptr, nullptr, block.channels(), 64, 0, 2, nullptr);
    return {block.left[63], block.right[63]};
}

// ---- A finalizer at close ----

// Calls every building function of keptLib protected and notes "<name>: <error>" or
// "<name>: returned" for each.
constexpr const char* kCallEveryFunction = R"lua(
function callEveryFunction()
  local names = {}
  for name in pairs(keptLib) do names[#names + 1] = name end
  table.sort(names)
  for _, name in ipairs(names) do
    local ok, e = pcall(keptLib[name], 'x', 'host_probe', 1, 'out', 1)
    noteResult(name .. ': ' .. (ok and 'returned' or tostring(e)))
  end
end
)lua";

struct FinalizerCase {
    const char* name;
    // Lua, run when the init text runs (before the synth's building table exists) and in the
    // creation function (after), to make the finalizer.
    const char* beforeTheTable;
    const char* afterTheTable;
};

constexpr const char* kKeeper = "keeper = newproxy(true) getmetatable(keeper).__gc = function() callEveryFunction() end ";

// Lua 5.1 finalizes what was made last first: a finalizer made before the building table runs after
// the table's own handle was finalized, one made after it runs before.
const FinalizerCase kFinalizerCases[] = {
    {"MadeBeforeTheBuildingTable", kKeeper, ""},
    {"MadeAfterTheBuildingTable", "", kKeeper},
};

class FinalizerAtClose : public ::testing::TestWithParam<FinalizerCase> {};

// The plug-in's closing order: the synth (wrapper, then interface) goes, then its own state closes
// and runs what the scripts left to finalize.
TEST_P(FinalizerAtClose, EveryGraphFunctionAnswersThatItsSynthIsGone)
{
    DevelopmentTree tree;
    HooksGuard hooks(testWrapperHooks());
    CTypeRepository registry;
    fillTestRegistry(registry);
    const FinalizerCase& c = GetParam();
    const std::string initText = std::string(kCallEveryFunction) + c.beforeTheTable +
                                 "return 'own', function(lib) require('tinewood_graph').createLuaSynth(lib) "
                                 "keptLib = lib " +
                                 c.afterTheTable + " end";
    OrvDSPInterface* wrapper = createLuaSynthModule(initText.c_str(), nullptr, &registry);
    ASSERT_NE(wrapper, nullptr);
    lua_State* state = dynamic_cast<TestWrapper*>(wrapper)->state();
    lua_register(state, "noteResult", noteResult);
    EXPECT_EQ(eval(state, "keptLib.getSamplingRate()"), "44100") << "the synth lives: its functions work";
    EXPECT_EQ(playBlock(wrapper), std::make_pair(0.25f, 0.25f));

    noted().clear();
    releaseLuaStateOwner(wrapper);
    ASSERT_EQ(noted().size(), static_cast<std::size_t>(synthGraphFunctionCount()));
    for (const std::string& text : noted())
        EXPECT_EQ(text.substr(text.find(": ") + 2), kGone) << text;
}

INSTANTIATE_TEST_SUITE_P(Orders, FinalizerAtClose, ::testing::ValuesIn(kFinalizerCases),
                         [](const ::testing::TestParamInfo<FinalizerCase>& info) { return std::string(info.param.name); });

// ---- A sub-synth's table kept past its sub-synth ----

// The outer synth holds a sub-synth whose creation function keeps its first building table in
// subLib (and the latest in latestSubLib), and a Lua-defined module that calls subLib every block
// and plays 0.25 on both channels. Without the sub-synth when dropSub is set.
constexpr const char* kOuterSynth = R"lua(
return 'outer', function(g)
  outerLib = g
  if not dropSub then
    g.addSubSynth('sub', 'LuaSynthModule',
      "return 'inner', function(lib) subLib = subLib or lib latestSubLib = lib lib.add('out', 'stereo_audio_out') end")
  end
  g.addLua('caller', 0, 2, function(n, inputs, outputs)
    local ok, e = pcall(subLib.getSamplingRate)
    audioAnswer = ok and ('rate ' .. tostring(e)) or tostring(e)
    outputs[1]:Init(0.25)
    outputs[2]:Init(0.25)
  end)
  g.add('out', 'stereo_audio_out')
  g.connect('caller', 1, 'out', 1)
  g.connect('caller', 2, 'out', 2)
end
)lua";

class SubSynthTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        state_ = createLuaState(nullptr);
        setupLuaState(state_, nullptr, nullptr);
        fillTestRegistry(registry_);
        {
            // The instrument's synth interface installs the module that hosts sub-synths.
            LuaSynthInterface instrument;
        }
        outer_ = createLuaSynthModule(kOuterSynth, state_, &registry_);
        ASSERT_NE(outer_, nullptr);
        ASSERT_NE(interfaceOf(outer_)->graph()->moduleNamed("sub"), nullptr);
        EXPECT_EQ(playBlock(outer_), std::make_pair(0.25f, 0.25f));
        EXPECT_EQ(eval(state_, "audioAnswer"), "rate 44100");
        EXPECT_EQ(eval(state_, "subLib.getSamplingRate()"), "44100");
    }
    void TearDown() override
    {
        releaseLuaStateOwner(outer_);
        closeLuaState(state_);
    }

    // Each building function of subLib called protected on the control side answers kGone.
    void expectSubLibGone()
    {
        for (const char* call : {"getSamplingRate", "add, 'x', 'host_probe'", "connect, 'out', 1, 'out', 2",
                                 "setInternalValue, 'out', 1, 0.5", "getTypes", "addSubSynth, 's', 'LuaSynthModule', ''"})
            EXPECT_EQ(eval(state_, std::string("select(2, pcall(subLib.") + call + "))"), kGone) << call;
    }

    // The registry entries that hold a graph's creation function, one per synth in the state.
    std::string creationEntries()
    {
        return eval(state_, "(function() local n = 0 for _, v in pairs(debug.getregistry()) do "
                            "if type(v) == 'table' and v.synthCreationFunction then n = n + 1 end end return n end)()");
    }

    lua_State* state_ = nullptr;
    CTypeRepository registry_;
    HooksGuard hooks_{testWrapperHooks()};
    OrvDSPInterface* outer_ = nullptr;
};

TEST_F(SubSynthTable, AfterARateChangeRebuiltTheGraphItAnswersThatItsSynthIsGone)
{
    interfaceOf(outer_)->setSampleRate(48000.0f);
    EXPECT_EQ(playBlock(outer_), std::make_pair(0.25f, 0.25f)) << "the synth plays on";
    EXPECT_EQ(eval(state_, "audioAnswer"), kGone) << "called on the audio thread";
    expectSubLibGone();
    // The outer synth lives and keeps its table; the new sub-synth's table is its own.
    EXPECT_EQ(eval(state_, "outerLib.getSamplingRate()"), "48000");
    // (The tests' stand-in wrapper runs every sub-synth at 44100 Hz.)
    EXPECT_EQ(eval(state_, "rawequal(latestSubLib, subLib)"), "false");
    EXPECT_EQ(eval(state_, "latestSubLib.getSamplingRate()"), "44100");
    EXPECT_EQ(playBlock(outer_), std::make_pair(0.25f, 0.25f));
    EXPECT_EQ(creationEntries(), "2") << "the outer synth's and the new sub-synth's";
}

TEST_F(SubSynthTable, AfterItsSynthWasDroppedFromTheGraphItAnswersThatItsSynthIsGone)
{
    ASSERT_EQ(luaL_dostring(state_, "dropSub = true"), 0);
    interfaceOf(outer_)->initialize(44100.0f);
    ASSERT_EQ(interfaceOf(outer_)->graph()->moduleNamed("sub"), nullptr);
    EXPECT_EQ(playBlock(outer_), std::make_pair(0.25f, 0.25f)) << "the synth plays on";
    EXPECT_EQ(eval(state_, "audioAnswer"), kGone) << "called on the audio thread";
    expectSubLibGone();
    EXPECT_EQ(eval(state_, "outerLib.getSamplingRate()"), "44100");
}

TEST_F(SubSynthTable, AfterTheWholeSynthWasReleasedEveryTableKeptAnswersThatItsSynthIsGone)
{
    releaseLuaStateOwner(outer_);
    outer_ = nullptr;
    expectSubLibGone();
    EXPECT_EQ(eval(state_, "select(2, pcall(outerLib.getSamplingRate))"), kGone);
    // The state lives on for its other users, without the released synths' entries.
    EXPECT_EQ(creationEntries(), "0");
}

} // namespace
