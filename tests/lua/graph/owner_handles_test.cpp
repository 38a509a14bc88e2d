// The building functions reach their owner only while it lives. Once it is gone they raise an
// error, even when a new owner now lives at the same address, and the new owner's build does not
// run the creation function of the old owner's registry entry.

#include "tests/support/graph_script_fixture.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace {

using namespace graph_script_test;

constexpr const char* kGone = "The synth this function belongs to no longer exists.";

TEST_F(GraphScript, FunctionsOfAnOwnerGoneFromItsAddressNeverReachTheOwnerNowThere)
{
    build("CREATIONS = (CREATIONS or 0) + 1 g.add('a', 'probe')");
    ASSERT_EQ(buildError(), "nil");
    ASSERT_EQ(eval("GRAPH.getSamplingRate()"), "44100");
    destroyGraph();
    owner.~TestOwner();
    new (&owner) TestOwner();
    owner.repository = &sharedRepository();
    graph = std::make_unique<LuaSynth>(&owner, L, owner.repository);
    owner.graph = graph.get();
    ASSERT_TRUE(graph->init(nullptr, nullptr, nullptr, nullptr, 48000, nullptr, nullptr, 32, 1));

    EXPECT_EQ(graph->buildError(), "the graph script registered no creation function");
    EXPECT_EQ(eval("CREATIONS"), "1");
    for (int i = 0; i < synthGraphFunctionCount(); ++i) {
        const std::string name = synthGraphFunctionName(i);
        EXPECT_EQ(errorOf("GRAPH." + name + "('x', 'probe', 1, 'a', 1)"), kGone) << name;
    }
    EXPECT_EQ(module("x"), nullptr);
    EXPECT_EQ(graph->moduleList().size(), 1u) << "the new owner's graph holds its root alone";

    // The new owner's own table reaches it.
    run("NEW_CREATION = function(g) NEW_GRAPH = g end");
    lua_getglobal(L, "NEW_CREATION");
    storeSynthCreation(L, &owner, -1);
    lua_pop(L, 1);
    ASSERT_TRUE(graph->build());
    EXPECT_EQ(eval("NEW_GRAPH.getSamplingRate()"), "48000");
    EXPECT_EQ(errorOf("GRAPH.getSamplingRate()"), kGone);
}

} // namespace
