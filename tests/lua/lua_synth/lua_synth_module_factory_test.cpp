// The "LuaSynthModule" sub-synth factory and the instrument's synth: which Lua state they use and
// own, what the converter script is handed, and the graph they build from the init text.

#include "tests/lua/lua_synth/host_probe.h"

#include "modules/generic/dsp_interface_module.h"
#include "lua/graph/lua_synth.h"
#include "lua/graph/synth_graph_lib.h"
#include "lua/lua_state.h"
#include "lua/lua_synth_interface.h"
#include "lua/lua_synth_module_factory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace lua_synth_test;

// Runs the expression in the state and answers tostring of its value.
std::string eval(lua_State* state, const std::string& expression)
{
    // The stack top is saved and restored with lua_settop, so the returned value or any error
    // message is popped and the state is left as it was. A chunk that fails, or a result that is
    // not a string, gives "<error>".
    const int top = lua_gettop(state);
    std::string result = "<error>";
    if (luaL_dostring(state, ("return tostring(" + expression + ")").c_str()) == 0 && lua_isstring(state, -1))
        result = lua_tostring(state, -1);
    lua_settop(state, top);
    return result;
}

// Formats a pointer with the same "userdata: " prefix tostring gives a userdata, so a test can
// compare it with what the recording converter stored as its object.
std::string pointerText(const void* pointer)
{
    char text[64];
    std::snprintf(text, sizeof text, "userdata: %p", pointer);
    return text;
}

LuaSynthInterface* interfaceOf(OrvDSPInterface* wrapper)
{
    // Both casts must succeed. A wrapper that is not a TestWrapper, or whose synth is not a
    // LuaSynthInterface, gives nullptr.
    auto* test = dynamic_cast<TestWrapper*>(wrapper);
    return test ? dynamic_cast<LuaSynthInterface*>(test->synth()) : nullptr;
}

// 0.25 on both channels of one block, as the fixture graph plays.
bool playsTheFixtureGraph(OrvDSPInterface* synth)
{
    // An empty MIDI buffer and one 64-frame stereo block. Only the last left sample and the first
    // right sample are checked, so a graph that fills one channel or part of the block fails.
    CMidiEventBuffer events;
    StereoBlock block(64);
    synth->process(&events, nullptr, nullptr, block.channels(), 64, 0, 2, nullptr);
    return block.left[63] == 0.25f && block.right[0] == 0.25f;
}

// A caller's state: the fixture graph as the global fixtureGraph, a recording converter unless
// told otherwise, and a preloaded module that must survive.
class SharedState : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The state is made the way the system makes its states, with no owner, so the factory
        // sees it as a caller's shared state.
        state_ = createLuaState(nullptr);
        setupLuaState(state_, nullptr, nullptr);
        // Because require looks in package.loaded first, setting multi_parameter_converter there
        // hands the factory the recording converter. Each createConverterForObject call appends
        // its object and argument to converterCalls. package.preload.marker lets a test check that
        // preloads survive.
        const std::string setUp = "fixtureGraph = dofile([[" + fixturePath("graph.lua") +
                                  "]]) "
                                  "converterCalls = {} "
                                  "recordingConverter = { createConverterForObject = "
                                  "  function(object, argument) converterCalls[#converterCalls + 1] = "
                                  "    {object = object, argument = argument} end } "
                                  "package.loaded.multi_parameter_converter = recordingConverter "
                                  "package.preload.marker = function() return 1 end";
        // When the set-up chunk fails, its error message is on top of the stack and is printed
        // with the assertion.
        ASSERT_EQ(luaL_dostring(state_, setUp.c_str()), 0) << lua_tostring(state_, -1);
        // registry_ is the repository the tests pass to createLuaSynthModule. They check it is
        // used and not owned.
        fillTestRegistry(registry_);
    }
    void TearDown() override { closeLuaState(state_); }

    lua_State* state_ = nullptr;
    CTypeRepository registry_;
    // Installs the test wrapper hooks for the fixture's lifetime. Without them the factories make
    // nothing, as WithoutTheWrapperHookNothingIsMade shows.
    HooksGuard hooks_{testWrapperHooks()};
};

TEST_F(SharedState, BuildsTheGraphInTheCallersStateAndLeavesTheStateToIt)
{
    const int top = lua_gettop(state_);
    // The init text returns two values: the converter's argument, then the graph builder.
    OrvDSPInterface* wrapper =
        createLuaSynthModule("return 'the object', fixtureGraph.createLuaSynth", state_, &registry_);
    ASSERT_NE(wrapper, nullptr);
    // The factory must leave the caller's stack exactly as deep as it found it.
    EXPECT_EQ(lua_gettop(state_), top);
    auto* test = dynamic_cast<TestWrapper*>(wrapper);
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->state(), state_);
    EXPECT_EQ(test->name(), "LuaSynthModule");
    LuaSynthInterface* synth = interfaceOf(wrapper);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->typeRepository(), &registry_);
    EXPECT_FALSE(synth->ownsRegistry());

    // The converter got the interface and the first result; the graph the second.
    EXPECT_EQ(eval(state_, "#converterCalls"), "1");
    // The cast picks the OrvDSPInterface base address, and that is the pointer the converter
    // received as its object.
    EXPECT_EQ(eval(state_, "converterCalls[1].object"), pointerText(static_cast<OrvDSPInterface*>(synth)));
    EXPECT_EQ(eval(state_, "converterCalls[1].argument"), "the object");
    ASSERT_NE(synth->graph(), nullptr);
    EXPECT_NE(synth->graph()->moduleNamed("source"), nullptr);
    EXPECT_TRUE(playsTheFixtureGraph(wrapper));
    // Sub-synths nest: the new interface knows the factory too.
    ASSERT_NE(synth->findSubSynthFactory(kLuaSynthModuleType), nullptr);
    EXPECT_EQ(synth->findSubSynthFactory(kLuaSynthModuleType)->create, &createLuaSynthModule);

    // A shared state gets no owner entry and keeps its preloads.
    EXPECT_EQ(eval(state_, "debug.getregistry().ORV_LUA_STATE_OWNER"), "nil");
    EXPECT_EQ(eval(state_, "type(package.preload.marker)"), "function");

    // Releasing a wrapper on a shared state must not close the state, which the next line proves
    // by still running code in it.
    releaseLuaStateOwner(wrapper);
    EXPECT_EQ(eval(state_, "1 + 1"), "2");  // still open
}

TEST_F(SharedState, TheInitTextDecidesTheGraph)
{
    // built says whether the fixture's "source" module should exist. converterCalls is the
    // expected count as the text eval returns.
    struct Case {
        const char* name;
        const char* setUp;
        const char* initText;
        bool built;
        const char* converterCalls;
    };
    // Traces: with no createConverterForObject the graph is still built and nothing is recorded. A
    // single result reaches the converter once but builds nothing. A runtime error or a compile
    // error does neither.
    const Case cases[] = {
        {"no converter function", "package.loaded.multi_parameter_converter = {}",
         "return 'object', fixtureGraph.createLuaSynth", true, "0"},
        {"one result only", "", "return fixtureGraph.createLuaSynth", false, "1"},
        {"a failing text", "", "error('broken')", false, "0"},
        {"a text that does not compile", "", "return (", false, "0"},
    };
    for (const Case& c : cases) {
        // Each case first resets converterCalls and restores the recording converter, so a case's
        // own setUp, such as the empty converter table, does not leak into the next case.
        const std::string setUp =
            std::string("converterCalls = {} package.loaded.multi_parameter_converter = recordingConverter ") +
            c.setUp;
        ASSERT_EQ(luaL_dostring(state_, setUp.c_str()), 0);
        OrvDSPInterface* wrapper = createLuaSynthModule(c.initText, state_, &registry_);
        ASSERT_NE(wrapper, nullptr) << c.name;
        LuaSynthInterface* synth = interfaceOf(wrapper);
        // Even when the init text fails, the interface still has a graph. It just lacks "source".
        ASSERT_NE(synth->graph(), nullptr) << c.name;
        EXPECT_EQ(synth->graph()->moduleNamed("source") != nullptr, c.built) << c.name;
        EXPECT_EQ(eval(state_, "#converterCalls"), c.converterCalls) << c.name;
        // The stack must be empty after every case, error cases included.
        EXPECT_EQ(lua_gettop(state_), 0) << c.name;
        releaseLuaStateOwner(wrapper);
    }
    // A null wrapper must be accepted without effect.
    releaseLuaStateOwner(nullptr);
}

TEST_F(SharedState, AGraphNestingTheSubSynthRendersWhatTheSubSynthRendersAlone)
{
    {
        // The instrument's synth interface installs the module that hosts sub-synths.
        LuaSynthInterface instrument;
    }
    ASSERT_NE(subSynthModuleCreator(), nullptr);
    // The outer graph nests a LuaSynthModule sub-synth built from the fixture graph and wires its
    // two outputs into a stereo output.
    const char* nesting = "return 'outer', function(g) "
                          "  g.addSubSynth('sub', 'LuaSynthModule', \"return 'inner', fixtureGraph.createLuaSynth\") "
                          "  g.add('out', 'stereo_audio_out') "
                          "  g.connect('sub', 1, 'out', 1) g.connect('sub', 2, 'out', 2) "
                          "end";
    // The fixture graph alone serves as the reference the nested graph must match.
    OrvDSPInterface* alone = createLuaSynthModule("return 'inner', fixtureGraph.createLuaSynth", state_, &registry_);
    OrvDSPInterface* outer = createLuaSynthModule(nesting, state_, &registry_);
    ASSERT_NE(alone, nullptr);
    ASSERT_NE(outer, nullptr);
    module_record* sub = interfaceOf(outer)->graph()->moduleNamed("sub");
    ASSERT_NE(sub, nullptr);
    // The sub-synth sits in the graph as an OrvDSPInterfaceModule, the host module type.
    EXPECT_STREQ(sub->type_name, OrvDSPInterfaceModule::typeId);
    EXPECT_TRUE(playsTheFixtureGraph(alone));
    EXPECT_TRUE(playsTheFixtureGraph(outer));

    // At volume 0 the sub-synth is bypassed: silence by default, the inputs with pass-through.
    parameter_event e{};
    // Parameter 0 set to 0.0 is the volume change the comment above describes.
    e.kind = kParameterEventValue;
    e.parameter_id = 0;
    e.value = 0.0f;
    sub->apply_parameter_event(sub, &e);
    auto& host = *static_cast<OrvDSPInterfaceModule*>(standard_module_of(sub));
    // The smoother is snapped before processing, so the next block already runs with volume 0.
    host.volume.smoother.snap();
    EXPECT_FALSE(playsTheFixtureGraph(outer));
    StereoBlock block(64);
    CMidiEventBuffer events;
    outer->process(&events, nullptr, nullptr, block.channels(), 64, 0, 2, nullptr);
    // With the default bypass the output is silent, so a sample in the middle of the block is
    // exactly 0.
    EXPECT_EQ(block.left[10], 0.0f);
    // Dispatch code 18 answers 0 for "bypass" and 1 for "passthrough_bypass". The second call also
    // clears silentBypass.
    EXPECT_EQ(sub->dispatch(sub, 18, "bypass"), 0);
    EXPECT_EQ(sub->dispatch(sub, 18, "passthrough_bypass"), 1);
    EXPECT_FALSE(host.silentBypass);
    releaseLuaStateOwner(outer);
    releaseLuaStateOwner(alone);
}

TEST(LuaSynthModuleFactory, AStateOfItsOwnIsOwnedByTheInterfaceAndClosedWithIt)
{
    DevelopmentTree tree;
    HooksGuard hooks(testWrapperHooks());
    CTypeRepository registry;
    fillTestRegistry(registry);
    OrvDSPInterface* wrapper =
        createLuaSynthModule("return 'own', require('tinewood_graph').createLuaSynth", nullptr, &registry);
    ASSERT_NE(wrapper, nullptr);
    lua_State* state = dynamic_cast<TestWrapper*>(wrapper)->state();
    ASSERT_NE(state, nullptr);
    LuaSynthInterface* synth = interfaceOf(wrapper);
    const void* asSynth = static_cast<OrvDSPInterface*>(synth);
    // The owning interface is recorded in two places: as the state's registry object and as the
    // ORV_LUA_STATE_OWNER registry entry.
    EXPECT_EQ(lua_getRegistryObject(state), asSynth);
    EXPECT_EQ(eval(state, "debug.getregistry().ORV_LUA_STATE_OWNER"), pointerText(asSynth));
    EXPECT_EQ(eval(state, "converterCalls[1].argument"), "own");
    // Preloads are dropped, collection stays stopped.
    EXPECT_EQ(eval(state, "next(package.preload)"), "nil");
    EXPECT_TRUE(playsTheFixtureGraph(wrapper));
    // Closing the state goes with the wrapper: a leak or a second close shows in the sanitizer build.
    releaseLuaStateOwner(wrapper);
}

TEST(LuaSynthModuleFactory, WithoutTheWrapperHookNothingIsMade)
{
    // With empty hooks, both factories return nullptr instead of a wrapper.
    HooksGuard hooks(LuaSynthHooks{});
    CTypeRepository registry;
    EXPECT_EQ(createLuaSynthModule("return 1, 2", nullptr, &registry), nullptr);
    EXPECT_EQ(createInstrumentSynth(), nullptr);
}

TEST(InstrumentSynth, LoadsTheConverterAndTheInstrumentGraph)
{
    DevelopmentTree tree;
    HooksGuard hooks(testWrapperHooks());
    OrvDSPInterface* wrapper = createInstrumentSynth();
    ASSERT_NE(wrapper, nullptr);
    auto* test = dynamic_cast<TestWrapper*>(wrapper);
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->name(), "Tinewood");
    LuaSynthInterface* synth = interfaceOf(wrapper);
    ASSERT_NE(synth, nullptr);
    // Unlike a LuaSynthModule on a caller's registry, the instrument synth owns its registry.
    EXPECT_TRUE(synth->ownsRegistry());
    const void* asSynth = static_cast<OrvDSPInterface*>(synth);
    lua_State* state = test->state();
    EXPECT_EQ(lua_getRegistryObject(state), asSynth);
    EXPECT_EQ(eval(state, "#converterCalls"), "1");
    EXPECT_EQ(eval(state, "converterCalls[1].object"), pointerText(asSynth));
    // The instrument init passes "tinewood_params" to the converter, which is called exactly once.
    EXPECT_EQ(eval(state, "converterCalls[1].argument"), "tinewood_params");
    EXPECT_NE(synth->findSubSynthFactory(kLuaSynthModuleType), nullptr);
    EXPECT_EQ(lua_gettop(state), 0);
    EXPECT_TRUE(playsTheFixtureGraph(wrapper));
    destroyInstrumentSynth(wrapper);
    // destroyInstrumentSynth must accept nullptr.
    destroyInstrumentSynth(nullptr);
}

} // namespace
