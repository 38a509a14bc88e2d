// setCapability: the capability names, what each sends to the module, its error texts, and the
// check that a pointer from a script is one of the graph's modules.

#include "tests/support/graph_script_fixture.h"

#include "engine/module_tree.h"
#include "parameters/parameter.h"

#include <gmock/gmock.h>

namespace graph_script_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Capabilities : public GraphScript {
protected:
    void SetUp() override
    {
        GraphScript::SetUp();
        build(R"lua(
            g.add("target", "probe")
            g.add("out", "stereo_audio_out")
            g.setPolyphony(3)
            g.addPoly("osc", "stereo_audio_out")
            g.setPolyphony(2)
            g.addPoly("p", "probe")
            g.addPoly("f", "probe")
        )lua");
        // A failed build here fails every test in the suite before its body runs, because each
        // test relies on these modules.
        ASSERT_EQ(buildError(), "nil");
    }

    // Returns the live list that the named probe module records, so each call sees dispatches made
    // after it was fetched. The default is the "target" probe.
    std::vector<Dispatch>& received(const char* name = "target") { return probeOf(module(name)).dispatches; }

    // The id of the "on" parameter of "out". Tests expect it wherever a capability names that
    // parameter by text instead of by number.
    int onId() { return module_find_parameter_by_name(module("out"), "on")->parameter->getId(); }
};

// Bad names and modules must raise a Lua error and never reach the probe. Four known-looking names
// are rejected with "Unknown capability", while a made-up name fails earlier with a different
// message.
TEST_F(Capabilities, RefusesNamesItDoesNotSend)
{
    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"GRAPH.setCapability('target', 'midi_in')", "Unknown capability: midi_in"},
        {"GRAPH.setCapability('target', 'audio_out')", "Unknown capability: audio_out"},
        {"GRAPH.setCapability('target', 'cpu_time_saver')", "Unknown capability: cpu_time_saver"},
        {"GRAPH.setCapability('target', 'wrap_preset')", "Unknown capability: wrap_preset"},
        {"GRAPH.setCapability('nobody', 'pointer', 'out')", "Module nobody does not exist."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.call), c.message) << c.call;
    EXPECT_THAT(errorOf("GRAPH.setCapability('target', 'bogus')"), HasSubstr("invalid option 'bogus'"));
    // Only the ending of the message is checked, because a table given as the module has no fixed
    // name to appear at its start.
    EXPECT_THAT(errorOf("GRAPH.setCapability({}, 'pointer', 'out')"), HasSubstr("does not exist."));
    // None of the refused calls above may have dispatched anything to the probe.
    EXPECT_TRUE(received().empty());
}

TEST_F(Capabilities, SimpleCapabilitiesPassTheirArguments)
{
    // "true" is the probe's answer passed back. Setting answer to 0 turns the same call into
    // "false".
    EXPECT_EQ(eval("GRAPH.setCapability('target', 'module_mode', 'silent_bypass')"), "true");
    // The C++ escape gives Lua the text a\0b, so the module must get all three bytes, NUL
    // included, as the later check on the length-3 string shows.
    EXPECT_EQ(eval("GRAPH.setCapability('target', 'data_buffer', 'a\\0b')"), "true");
    // The module name is resolved to the module itself and the parameter name "on" to its numeric
    // id.
    EXPECT_EQ(eval("GRAPH.setCapability('target', 'module_proxy_declaration', 'out', 'on')"), "true");
    // A numeric parameter is passed through as the id unchanged, and the last argument arrives as
    // the dispatch's number.
    EXPECT_EQ(eval("GRAPH.setCapability('target', 'proxy_modulator', 'out', 7, 0.25)"), "true");
    ASSERT_EQ(received().size(), 4u);
    EXPECT_EQ(received()[0].code, 18);
    EXPECT_EQ(received()[0].text, "silent_bypass");
    EXPECT_EQ(received()[1].code, 19);
    EXPECT_EQ(received()[1].text, std::string("a\0b", 3));
    EXPECT_EQ(received()[2].code, 16);
    EXPECT_EQ(received()[2].pointer, module("out"));
    EXPECT_EQ(received()[2].id, onId());
    EXPECT_EQ(received()[3].code, 20);
    EXPECT_EQ(received()[3].id, 7);
    EXPECT_DOUBLE_EQ(received()[3].number, 0.25);

    // The probe now refuses, which shows that setCapability returns the module's answer rather
    // than its own success.
    probeOf(module("target")).answer = 0;
    EXPECT_EQ(eval("GRAPH.setCapability('target', 'module_mode', 'x')"), "false");

    // Lookups that fail raise errors that name the missing module or parameter.
    EXPECT_EQ(errorOf("GRAPH.setCapability('target', 'module_proxy_declaration', 'zz', 1)"),
              "Could not find module zz");
    EXPECT_EQ(errorOf("GRAPH.setCapability('target', 'proxy_modulator', 'out', 'level', 1)"),
              "Could not find parameter level in module out.");
}

// An unknown filter module makes the call return false without an error and without a dispatch. A
// known one pairs the voices by position, so p gets f's state and p_2 gets f_2's state.
TEST_F(Capabilities, MasterFilterPairsTheVoices)
{
    EXPECT_EQ(eval("GRAPH.setCapability('p', 'master_filter', 'nobody')"), "false");
    EXPECT_TRUE(received("p").empty());
    EXPECT_EQ(eval("GRAPH.setCapability('p', 'master_filter', 'f')"), "true");
    ASSERT_EQ(received("p").size(), 1u);
    EXPECT_EQ(received("p")[0].code, 10);
    EXPECT_EQ(received("p")[0].pointer, module_state(module("f")));
    ASSERT_EQ(received("p_2").size(), 1u);
    EXPECT_EQ(received("p_2")[0].pointer, module_state(module("f_2")));
}

TEST_F(Capabilities, PointerOnlyHandsOnModulesOfTheGraph)
{
    lua_pushlightuserdata(L, module("out"));
    lua_setglobal(L, "OUT_ADDRESS");
    // The variable is static so its address stays valid for as long as the Lua global holds it.
    static int notAModule = 0;
    lua_pushlightuserdata(L, &notAModule);
    lua_setglobal(L, "OTHER_ADDRESS");

    EXPECT_EQ(eval("GRAPH.setCapability('target', 'pointer', 'out')"), "true");
    EXPECT_EQ(eval("GRAPH.setCapability('target', 'pointer', OUT_ADDRESS)"), "true");
    ASSERT_EQ(received().size(), 2u);
    EXPECT_EQ(received()[0].pointer, module("out"));
    EXPECT_EQ(received()[1].pointer, module("out"));

    // A name that is not in the graph, an address that is no module of it, a full userdata, nil.
    for (const char* argument : {"'nobody'", "OTHER_ADDRESS", "io.stdout", "nil"}) {
        // Each rejected argument returns false rather than raising an error.
        EXPECT_EQ(eval(std::string("GRAPH.setCapability('target', 'pointer', ") + argument + ")"), "false")
            << argument;
    }
    // The count is still two, so none of the rejected pointers was handed to the probe.
    EXPECT_EQ(received().size(), 2u);
}

TEST_F(Capabilities, ProxyPolyModulatorNamesTheVoices)
{
    // With nPoly 3 the base name "osc" expands to osc, osc_2 and osc_3, all sent in a single
    // dispatch with the id of "on" and 0.5.
    EXPECT_EQ(eval("GRAPH.setCapability('target', 'proxy_poly_modulator', 3, 'osc', 'on', 0.5)"), "true");
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].code, 21);
    EXPECT_THAT(received()[0].modules, ElementsAre(module("osc"), module("osc_2"), module("osc_3")));
    EXPECT_EQ(received()[0].id, onId());
    EXPECT_DOUBLE_EQ(received()[0].number, 0.5);

    struct Case {
        const char* call;
        const char* message;
    };
    // Three cases: a string "3" is not accepted as nPoly, a number is not accepted as a module
    // name, and nPoly 4 asks for a fourth voice that osc does not have.
    const Case cases[] = {
        {"GRAPH.setCapability('target', 'proxy_poly_modulator', '3', 'osc', 1, 0.5)", "Wrong nPoly parameter"},
        {"GRAPH.setCapability('target', 'proxy_poly_modulator', 3, 5, 1, 0.5)", "Wrong module name parameter"},
        {"GRAPH.setCapability('target', 'proxy_poly_modulator', 4, 'osc', 1, 0.5)", "Could not find all modules"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.call), c.message) << c.call;
    // Still one dispatch, so every failing case stopped before reaching the probe.
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(Capabilities, ProxyMultiAndMixedModulatorsBuildTheirLists)
{
    // Each statement stores its result in a global, which is read back at the eval calls below.
    run(R"lua(MULTI = GRAPH.setCapability('target', 'proxy_multi_modulator', {
        {moduleName = 'out', paramRange = 0.5, paramIndexOrName = 'on'},
        {moduleName = 'osc_2', paramRange = 2, paramIndexOrName = 9},
    }))lua");
    // Each entry's nPoly becomes a group size. Modules are flattened in order, so groups of 1 and
    // 3 give 4 modules but only 2 ids and 2 ranges.
    run(R"lua(MIXED = GRAPH.setCapability('target', 'proxy_mixed_modulator', {
        {nPoly = 1, moduleName = 'out', paramRange = 1, paramIndexOrName = 4},
        {nPoly = 3, moduleName = 'osc', paramRange = 0.25, paramIndexOrName = 'on'},
    }))lua");
    EXPECT_EQ(eval("MULTI"), "true");
    EXPECT_EQ(eval("MIXED"), "true");
    ASSERT_EQ(received().size(), 2u);
    const Dispatch& multi = received()[0];
    EXPECT_EQ(multi.code, 22);
    EXPECT_THAT(multi.modules, ElementsAre(module("out"), module("osc_2")));
    EXPECT_THAT(multi.ids, ElementsAre(onId(), 9));
    EXPECT_THAT(multi.ranges, ElementsAre(0.5f, 2.0f));
    const Dispatch& mixed = received()[1];
    EXPECT_EQ(mixed.code, 23);
    EXPECT_THAT(mixed.groupSizes, ElementsAre(1u, 3u));
    EXPECT_THAT(mixed.modules, ElementsAre(module("out"), module("osc"), module("osc_2"), module("osc_3")));
    EXPECT_THAT(mixed.ids, ElementsAre(4, onId()));
    EXPECT_THAT(mixed.ranges, ElementsAre(1.0f, 0.25f));
}

TEST_F(Capabilities, TableFormsReportBadEntries)
{
    struct Case {
        const char* arguments;
        const char* message;
    };
    // The checks apply in this order: the argument is a table, the table is not empty, each entry
    // is a table, then the module and parameter lookups.
    const Case cases[] = {
        {"'proxy_multi_modulator', 5", "proxy_multi_modulator wrong modules info table parameter."},
        {"'proxy_mixed_modulator', nil", "proxy_mixed_modulator wrong modules info table parameter."},
        {"'proxy_multi_modulator', {}", "proxy_multi_modulator empty table."},
        {"'proxy_mixed_modulator', {}", "proxy_mixed_modulator empty table."},
        {"'proxy_multi_modulator', {'out'}", "proxy_multi_modulator module info is not a table."},
        {"'proxy_mixed_modulator', {1}", "proxy_mixed_modulator module info is not a table."},
        {"'proxy_multi_modulator', {{moduleName = 'zz', paramIndexOrName = 1}}", "Could not find module zz"},
        {"'proxy_multi_modulator', {{moduleName = 'out', paramIndexOrName = true}}",
         "Error paramIndexOrName wrong type."},
        {"'proxy_multi_modulator', {{moduleName = 'out', paramIndexOrName = 'level'}}",
         "Could not find parameter level in module out."},
        {"'proxy_mixed_modulator', {{nPoly = 4, moduleName = 'osc', paramIndexOrName = 1}}",
         "Could not find all modules"},
        {"'multi_pointer', 'out'", "multi_pointer first argument should be a table."},
        {"'multi_pointer', {}", "multi_pointer empty table."},
        {"'multi_pointer', {'out', 3}", "Error module name should be string."},
        {"'multi_pointer', {'out', 'zz'}", "Error module zz doesn't exist."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(std::string("GRAPH.setCapability('target', ") + c.arguments + ")"), c.message)
            << c.arguments;
    }
    // Even a list whose first entry is valid, such as {'out', 'zz'}, sends nothing when a later
    // entry fails.
    EXPECT_TRUE(received().empty());
}

TEST_F(Capabilities, MultiPointerHandsOverTheNamedModules)
{
    // Names are kept in the order given, and p_2 refers to the second voice of p.
    EXPECT_EQ(eval("GRAPH.setCapability('target', 'multi_pointer', {'out', 'p_2'})"), "true");
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].code, 24);
    EXPECT_THAT(received()[0].modules, ElementsAre(module("out"), module("p_2")));
}

TEST_F(Capabilities, ARefusedListStaysWithTheSender)
{
    // The probe refuses and leaves the lists alone; the sender frees them (the sanitizer build
    // reports a leak or a double free otherwise).
    probeOf(module("target")).answer = 0;
    // The table and poly forms return the probe's refusal as false, the same way the simple forms
    // do.
    EXPECT_EQ(eval("GRAPH.setCapability('target', 'multi_pointer', {'out'})"), "false");
    EXPECT_EQ(eval("GRAPH.setCapability('target', 'proxy_poly_modulator', 2, 'p', 1, 1)"), "false");
    run(R"lua(GRAPH.setCapability('target', 'proxy_multi_modulator', {{moduleName = 'out', paramIndexOrName = 1}}))lua");
    run(R"lua(GRAPH.setCapability('target', 'proxy_mixed_modulator', {{moduleName = 'out', paramIndexOrName = 1}}))lua");
    // Refused calls are still recorded by the probe, so all four dispatches appear.
    EXPECT_EQ(received().size(), 4u);
}

} // namespace
} // namespace graph_script_test
