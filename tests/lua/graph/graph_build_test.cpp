// The synth-building functions as a graph script uses them: a whole instrument-shaped graph built
// by type name and rendered, then each function's forms, errors and fall-backs.

#include "tests/support/graph_script_fixture.h"

#include "engine/module_tree.h"

#include <gmock/gmock.h>

namespace graph_script_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Two Lua-defined voices (made one polyphonic module) feed a catalogue gain and the stereo output;
// a parameter set by the script drives the voices' level, a capability reaches a probe.
constexpr const char* kFixtureGraph = R"lua(
    levels = {}
    local function voice(name, sign)
        g.addLua(name, 0, 1,
            function(n, inputs, outputs) outputs[1]:Init(sign * (levels[name] or 0)) end,
            function(id, value) if id == 1 then levels[name] = value / 127 end end)
    end
    voice("left", 1)
    voice("right", -1)
    g.makePolyphonicModule({"left", "right"})
    g.add("amp", "gain2")
    g.connectPolyToMono("left", 1, "amp", 1, 1)
    g.loadModulePreset("amp", "gain2 amp version 1\n{\n amplitude 0.5\n amplitude2 0.5\n}\n")
    g.add("out", "stereo_audio_out")
    g.connect("amp", 1, "out", 1)
    g.connect("amp", 2, "out", 2)
    g.setOldSchoolValue("left", 1, 127)
    g.add("probe", "probe")
    POINTER_ANSWER = g.setCapability("probe", "pointer", "left")
)lua";

TEST_F(GraphScript, FixtureGraphRendersLuaVoicesThroughCatalogueModules)
{
    // Everything after this reads modules by name, so the build must have finished without a
    // script error; buildError() gives the text "nil" when the creation function raised nothing.
    build(kFixtureGraph);
    ASSERT_EQ(buildError(), "nil");

    // The voices are one polyphonic module; the parameter reached both through the graph.
    EXPECT_EQ(module_count_voices(module("left")), 2);
    // makePolyphonicModule({"left", "right"}) makes the first listed module the master, so "right"
    // becomes the second voice of "left".
    EXPECT_EQ(module("right")->master, module("left"));
    // setOldSchoolValue('left', 1, 127) reached both voices' set functions, and each stored 127 /
    // 127 = 1 under its own name.
    EXPECT_EQ(eval("levels.left"), "1");
    EXPECT_EQ(eval("levels.right"), "1");
    // The capability went to the probe with the voice's record.
    EXPECT_EQ(eval("POINTER_ANSWER"), "true");
    // The probe saw exactly one dispatch, and it carried the record of "left", the module named in
    // setCapability.
    ASSERT_EQ(probeOf(module("probe")).dispatches.size(), 1u);
    EXPECT_EQ(probeOf(module("probe")).dispatches[0].pointer, module("left"));

    // Worked numbers: each voice outputs sign times level, so +1 and -1; gain2 scales each by its
    // amplitude of 0.5, giving 0.5 on the left channel and -0.5 on the right for every one of the
    // 64 frames.
    render(64);
    for (int i = 0; i < 64; ++i) {
        ASSERT_NEAR(left[static_cast<std::size_t>(i)], 0.5f, 1e-6f) << i;
        ASSERT_NEAR(right[static_cast<std::size_t>(i)], -0.5f, 1e-6f) << i;
    }
    // A new level from the script is heard in the next block.
    run("GRAPH.setOldSchoolValue('left', 1, 63.5)");
    render(16);
    // The first left sample and the last right sample of the 16-frame block are checked, so the
    // new level holds for the whole block.
    EXPECT_NEAR(left[0], 0.25f, 1e-6f);
    EXPECT_NEAR(right[15], -0.25f, 1e-6f);
}

TEST_F(GraphScript, ModulesGetIdsNamesAndInitLinesFromTheGraph)
{
    build(R"lua(
        g.add("a", "probe")
        g.add("b", "probe", "3 1")
        g.setPolyphony(3)
        g.addPoly("p", "probe")
    )lua");
    ASSERT_EQ(buildError(), "nil");
    // The first module added to this graph gets id 600.
    EXPECT_EQ(module("a")->module_id, 600u);
    // A probe's init line is the sampling rate 44100 and block size 1024, then any init text, then
    // the instance name; "b" has "3 1" and so gets 3 inputs.
    EXPECT_EQ(probeOf(module("a")).line, "44100 1024 a");
    EXPECT_EQ(probeOf(module("b")).line, "44100 1024 3 1 b");
    EXPECT_EQ(module("b")->input_count, 3);
    // setPolyphony(3) before addPoly gives "p" three voices; each voice after the first is named
    // with a suffix, so "p_3" is the third.
    EXPECT_EQ(module_count_voices(module("p")), 3);
    ASSERT_NE(module("p_3"), nullptr);
    // getLastModuleName reports the base name "p" of the polyphonic module, not the name of a
    // voice.
    EXPECT_EQ(eval("GRAPH.getLastModuleName()"), "p");
    EXPECT_EQ(eval("GRAPH.getModuleType('p_2')"), "probe");
    EXPECT_EQ(eval("GRAPH.getPolyphony()"), "3");
    EXPECT_EQ(eval("GRAPH.getSamplingRate()"), "44100");
}

TEST_F(GraphScript, EmptyInitTextTakesTheCatalogueDefaults)
{
    build(R"lua(
        g.add("x", "probe", "")
        g.add("defaults", "probe_defaults")
        g.add("given", "probe_defaults", "2 2")
    )lua");
    ASSERT_EQ(buildError(), "nil");
    // Empty init text is treated like no text for "probe", so only the rate, block size and name
    // appear.
    EXPECT_EQ(probeOf(module("x")).line, "44100 1024 x");
    // With no text, "probe_defaults" gets its catalogue defaults "1 3 " inserted before the name;
    // that accounts for the double space, and the 3 becomes the output count.
    EXPECT_EQ(probeOf(module("defaults")).line, "44100 1024 1 3  defaults");
    EXPECT_EQ(module("defaults")->output_count, 3);
    // Given text replaces the defaults entirely.
    EXPECT_EQ(probeOf(module("given")).line, "44100 1024 2 2 given");
}

TEST(WriteParameterList, WritesDefaultsFromTheThirdParameterOn)
{
    CTypeRepository repository;
    CModuleType* type = repository.addLuaCustomModuleType("defaults_probe", nullptr);
    ASSERT_NE(type, nullptr);
    type->addIntParameter("rate", 44100, 0, 0, 0);
    type->addIntParameter("block", 1024, 0, 0, 0);
    // The first two parameters, rate and block, are never written, so a type with only those gives
    // an empty list.
    EXPECT_EQ(LuaSynth::writeParameterList(type), "");
    type->addIntParameter("voices", 4, 1, 8, 0);
    type->addFloatParameter("level", 0.5f, 0.0f, 1.0f, 0);
    type->addIntParameter("odd", 9, 0, 9, 0)->setKind(5);
    // Each later default is followed by one space: 4, then 0.5, then 0 for the parameter set to
    // kind 5 instead of its default of 9.
    EXPECT_EQ(LuaSynth::writeParameterList(type), "4 0.5 0 ");
    // A null type gives an empty string.
    EXPECT_EQ(LuaSynth::writeParameterList(nullptr), "");
}

TEST_F(GraphScript, AddRefusesUnknownTypesAndTypesWithoutCreator)
{
    // An empty script leaves an empty graph, so each error below comes from the GRAPH call itself.
    build("");
    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"GRAPH.add('x', 'no_such_type')", "Unknown module type: no_such_type"},
        {"GRAPH.addPoly('x', 'no_such_type')", "Unknown module type: no_such_type"},
        {"GRAPH.add('x', 'no_creator')", "Module type has no creator: no_creator"},
        {"GRAPH.addPoly('x', 'no_creator')", "Module type has no creator: no_creator"},
        {"GRAPH.addLua('x', 1, 1, 'not a function')", "Expected 'process', function for module x"},
        {"GRAPH.addSubSynth('x', 'nothing', '')", "Unknown sub-synth type: nothing"},
    };
    for (const Case& c : cases) {
        // errorOf returns the text of the error raised by the call.
        EXPECT_EQ(errorOf(c.call), c.message) << c.call;
        // No refused call leaves a module named "x" behind.
        EXPECT_EQ(module("x"), nullptr) << c.call;
    }
    // Since no add succeeded, lastAdded stays null and getLastModuleName raises its own message.
    EXPECT_EQ(graph->lastAdded(), nullptr);
    EXPECT_EQ(errorOf("GRAPH.getLastModuleName()"), "No module has been added to the graph yet.");
}

TEST_F(GraphScript, MakePolyphonicModuleChecksItsList)
{
    build(R"lua(g.add("a", "probe") g.add("b", "probe") g.add("c", "probe"))lua");
    struct Case {
        const char* call;
        const char* message;
    };
    // A single name and a non-table both fail the count check, a non-string element is reported by
    // its 1-based index, and an unknown name is named in the message.
    const Case cases[] = {
        {"GRAPH.makePolyphonicModule({'a'})", "Expected table with more than one array elements"},
        {"GRAPH.makePolyphonicModule('a')", "Expected table with more than one array elements"},
        {"GRAPH.makePolyphonicModule({'a', {}})", "Expected string at index 2"},
        {"GRAPH.makePolyphonicModule({'a', 'zz'})", "Module zz does not exist"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.call), c.message) << c.call;
    // None of the refused calls linked any voices, so "a" still has one voice.
    EXPECT_EQ(module_count_voices(module("a")), 1);

    run("GRAPH.makePolyphonicModule({'a', 'b', 'c'})");
    // After a valid list, the master "a" keeps the later names as its voices in order: index 1 is
    // "b" and index 2 is "c".
    EXPECT_EQ(module_get_voice(module("a"), 1), module("b"));
    EXPECT_EQ(module_get_voice(module("a"), 2), module("c"));
}

TEST_F(GraphScript, ConnectFormsByArgumentCount)
{
    // Connections are checked through buffer pointers: a connected input points at the source's
    // output buffer.
    build(R"lua(
        g.add("src", "probe", "0 3")
        g.add("dst", "probe", "3 0")
        g.connect("src")                 -- src 1 -> last (dst) 1
        g.connect("src", 2, 2)           -- src 2 -> last 2
        g.add("other", "probe", "3 0")
        g.connect("src", "other")        -- src 1 -> other 1
        g.connect("src", 3, "dst", 3)
    )lua");
    ASSERT_EQ(buildError(), "nil");
    module_record* src = module("src");
    const float* out1 = module_get_output_buffer(src, 1);
    const float* out2 = module_get_output_buffer(src, 2);
    const float* out3 = module_get_output_buffer(src, 3);
    EXPECT_EQ(module_get_input_buffer(module("dst"), 1), out1);
    EXPECT_EQ(module_get_input_buffer(module("dst"), 2), out2);
    EXPECT_EQ(module_get_input_buffer(module("dst"), 3), out3);
    EXPECT_EQ(module_get_input_buffer(module("other"), 1), out1);
    // The two-name form only connects output 1 to input 1, so input 2 of "other" stays
    // unconnected.
    EXPECT_FALSE(module_is_input_connected(module("other"), 2));
}

TEST_F(GraphScript, MonoToPolyAndPolyToMonoStepThroughTheVoices)
{
    // The poly-to-mono calls take poly name, output, mono name, first input and step; voice k
    // reaches input first + step * (k - 1), so for sum2 voice 1 lands on 2 + 2 * 0 = 2 and voice 2
    // on 2 + 2 * 1 = 4.
    build(R"lua(
        g.add("stereo", "probe", "0 2")
        g.setPolyphony(2)
        g.addPoly("voice", "probe", "1 1")
        g.connectMonoToPoly("stereo", 1, 1, 1)        -- four arguments: the last added is the target
        g.add("sum", "probe", "2 0")
        g.connectPolyToMono("voice", 1, 1, 1)          -- no mono name: the last added
        g.add("sum2", "probe", "4 0")
        g.connectPolyToMono("voice", 1, "sum2", 2, 2)
    )lua");
    ASSERT_EQ(buildError(), "nil");
    module_record* stereo = module("stereo");
    EXPECT_EQ(module_get_input_buffer(module("voice"), 1), module_get_output_buffer(stereo, 1));
    // connectMonoToPoly steps through the source's outputs, one per voice: stereo output 1 feeds
    // voice 1, and output 2 feeds voice 2.
    EXPECT_EQ(module_get_input_buffer(module("voice_2"), 1), module_get_output_buffer(stereo, 2));
    EXPECT_EQ(module_get_input_buffer(module("sum"), 1), module_get_output_buffer(module("voice"), 1));
    EXPECT_EQ(module_get_input_buffer(module("sum"), 2), module_get_output_buffer(module("voice_2"), 1));
    EXPECT_EQ(module_get_input_buffer(module("sum2"), 2), module_get_output_buffer(module("voice"), 1));
    EXPECT_EQ(module_get_input_buffer(module("sum2"), 4), module_get_output_buffer(module("voice_2"), 1));
}

TEST_F(GraphScript, ValueSettersFindModuleAndParameter)
{
    build(R"lua(
        g.add("out", "stereo_audio_out")
        g.setOldSchoolValue("on", 0)                   -- two arguments: the last added module
        g.add("p", "probe")
        g.setInternalValue("p", 5, 0.25)
        g.add("q", "probe")
    )lua");
    ASSERT_EQ(buildError(), "nil");
    parameter_event event{};
    // The value set by the name "on" on "out" is read back as parameter 1 of that module; a return
    // of 0 means the read succeeded.
    ASSERT_EQ(module_default_get_parameter(module("out"), 1, &event), 0);
    EXPECT_FLOAT_EQ(event.midi_float, 0.0f);
    // setInternalValue reaches the probe, which records 0.25 under id 5.
    EXPECT_FLOAT_EQ(probeOf(module("p")).values.at(5), 0.25f);

    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"GRAPH.setOldSchoolValue('nobody', 1, 1)", "No module on which to set a parameter value."},
        {"GRAPH.setInternalValue('nobody', 1, 1)", "No module on which to set a parameter value."},
        {"GRAPH.setOldSchoolValue('out', 'volume', 1)", "Could not find parameter volume in module out."},
        {"GRAPH.setProcessable('nobody', true)", "Module nobody doesn't exist."},
        {"GRAPH.setProcessable(nil, 1)", "Processable argument must be a bool."},
        {"GRAPH.getModuleType('nobody')", "Module nobody doesn't exist."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.call), c.message) << c.call;

    // With nil as the name, setProcessable applies to the last added module "q"; false stores 0
    // and true stores 1.
    run("GRAPH.setProcessable(nil, false)");
    EXPECT_EQ(module("q")->processable, 0);
    run("GRAPH.setProcessable('q', true)");
    EXPECT_EQ(module("q")->processable, 1);
}

TEST_F(GraphScript, FunctionsWithoutAGraphDoNothing)
{
    build("");
    // registerSynthGraphTable installs the synthGraph table, which has no graph to act on, so its
    // calls return no values at all (select('#') is 0) and add creates nothing.
    registerSynthGraphTable(L);
    EXPECT_EQ(eval("select('#', synthGraph.add('x', 'probe'))"), "0");
    EXPECT_EQ(eval("select('#', synthGraph.getTypes())"), "0");
    EXPECT_EQ(module("x"), nullptr);
    // The owner's table without a published graph: nothing either.
    owner.graph = nullptr;
    EXPECT_EQ(eval("select('#', GRAPH.add('x', 'probe'))"), "0");
    // Restored so the remaining calls in this test reach the graph again.
    owner.graph = graph.get();
    // The function table holds 34 entries, from "add" at index 0 to "setProcessable" at index 33,
    // and an index past the end gives null.
    EXPECT_EQ(synthGraphFunctionCount(), 34);
    EXPECT_STREQ(synthGraphFunctionName(0), "add");
    EXPECT_STREQ(synthGraphFunctionName(33), "setProcessable");
    EXPECT_EQ(synthGraphFunctionName(34), nullptr);
}

TEST_F(GraphScript, TimeSaverSettings)
{
    build(R"lua(
        g.setTimeSaverDelay(0)
        g.setPolyTimeSaverDelay(0)
        g.setTimeSaverThreshold(0.5)
        g.setPolyTimeSaverThreshold(0.25)
        g.add("p", "probe")
        g.add("q", "probe")
        g.attachTimeSaver("p")
        g.attachPolyTimeSaver()
    )lua");
    ASSERT_EQ(buildError(), "nil");
    // attachTimeSaver on the named module "p" sends dispatch code 7; attachPolyTimeSaver with no
    // name sends code 6 to the last added module "q".
    ASSERT_EQ(probeOf(module("p")).dispatches.size(), 1u);
    EXPECT_EQ(probeOf(module("p")).dispatches[0].code, 7);
    ASSERT_EQ(probeOf(module("q")).dispatches.size(), 1u);
    EXPECT_EQ(probeOf(module("q")).dispatches[0].code, 6);
    // After a delay of 0, the mono record and voice record 5 read 4000 samples of hold while the
    // voice group's default_hold reads 0.
    EXPECT_EQ(graph->monoRecord().hold, 4000);
    EXPECT_EQ(graph->voiceGroup().default_hold, 0);
    EXPECT_EQ(graph->voiceGroup().records[5].hold, 4000);
    EXPECT_FLOAT_EQ(graph->monoRecord().threshold, 0.5f);
    EXPECT_FLOAT_EQ(graph->voiceGroup().records[0].threshold, 0.25f);
    run("GRAPH.setTimeSaverDelay(0.5)");
    // A delay of 0.5 is scaled by the sampling rate: 0.5 * 44100 = 22050 samples of hold.
    EXPECT_EQ(graph->monoRecord().hold, 22050);
}

TEST_F(GraphScript, PresetsLoadAndSaveAsText)
{
    build(R"lua(g.add("amp", "gain") g.add("p", "probe"))lua");
    // Three arguments are refused with the count named in the message.
    EXPECT_EQ(errorOf("GRAPH.loadModulePreset('a', 'b', 'c')"),
              "Expected one or two arguments (preset or module name and preset). Got 3.");
    EXPECT_EQ(errorOf("GRAPH.loadModulePreset('zz', 'x')"), "LuaSynth - LoadModulePreset: module zz does not exist.");
    EXPECT_EQ(errorOf("GRAPH.saveModulePreset('zz')"), "LuaSynth - SaveModulePreset: module zz does not exist.");

    // With one argument, the module is found by the name in the preset's header line "probe p
    // version 1", and each key/value line is handed to the probe as a pair of strings.
    run("GRAPH.loadModulePreset('probe p version 1\\n{\\n alpha 1\\n beta two\\n}\\n')");
    EXPECT_EQ(probeOf(module("p")).loaded,
              (std::vector<std::pair<std::string, std::string>>{{"alpha", "1"}, {"beta", "two"}}));
    // With no argument the preset of module id 1 is saved; a name or a number picks the module,
    // and a number is used as its id.
    EXPECT_EQ(eval("GRAPH.saveModulePreset()"), moduleText(1));
    EXPECT_EQ(eval("GRAPH.saveModulePreset('amp')"), moduleText(module("amp")->module_id));
    EXPECT_EQ(eval("GRAPH.saveModulePreset(600)"), moduleText(600));
    EXPECT_THAT(moduleText(1), HasSubstr("gain amp version"));
}

TEST_F(GraphScript, GetTypesListsTheRegistryByCategory)
{
    build("");
    run(R"lua(
        TYPES = GRAPH.getTypes()
        for _, category in ipairs(TYPES) do
            for _, t in ipairs(category) do
                if t.type == "probe" then PROBE = t; PROBE_CATEGORY = category.name end
                if t.type == "gain" then GAIN = t end
            end
        end
    )lua");
    // getTypes returns an array of categories; each has a name and an array of type tables with
    // type, name, help, inputs, init and parameters fields.
    EXPECT_EQ(eval("TYPES[1].name"), "Default");
    EXPECT_EQ(eval("PROBE_CATEGORY"), "Lua Synth Custom Modules");
    EXPECT_EQ(eval("PROBE.name"), "probe");
    EXPECT_EQ(eval("PROBE.help"), "Extra module");
    EXPECT_EQ(eval("#PROBE.inputs"), "0");
    // The init defaults of "gain" come back as a table, and its parameters are listed as strings.
    EXPECT_EQ(eval("type(GAIN.init)"), "table");
    EXPECT_EQ(eval("type(GAIN.parameters[1])"), "string");
}

TEST_F(GraphScript, BuildDropsTheScriptErrorAndKeepsWhatWasAdded)
{
    // An error outside the fixture's own pcall: the build drops it and the graph keeps "a".
    destroyGraph();
    ASSERT_EQ(luaL_loadstring(L, "return function(g) g.add('a', 'probe') error('boom') end"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    // storeSynthCreation takes the function left on top of the stack by the pcall, and it is then
    // popped.
    storeSynthCreation(L, &owner, -1);
    lua_pop(L, 1);
    graph = std::make_unique<LuaSynth>(&owner, L, owner.repository);
    owner.graph = graph.get();
    const int top = lua_gettop(L);
    // init still returns true although the script raised, and it leaves the Lua stack exactly as
    // deep as it found it.
    ASSERT_TRUE(graph->init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 32, 1));
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_NE(module("a"), nullptr);
    // The module list holds two entries, although the script only added "a".
    EXPECT_EQ(graph->moduleList().size(), 2u);
}

// What the sub-synth host stand-in received with code 17, copied during the call.
struct ReceivedSetUp {
    int calls = 0;
    SubSynthCreateFn create = nullptr;
    std::string initText;
    lua_State* state = nullptr;
    CTypeRepository* registry = nullptr;
};
ReceivedSetUp received;

// Only code 17 is handled: a single SubSynthSetup pointer is read from the variable arguments, the
// call is counted and its fields are copied, and 1 is returned; every other code returns 0.
int subSynthHostDispatch(module_record*, int code, ...)
{
    if (code != 17)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    const auto* setup = va_arg(arguments, const SubSynthSetup*);
    va_end(arguments);
    ++received.calls;
    received.create = setup->create;
    received.initText = setup->initText;
    received.state = setup->state;
    received.registry = setup->registry;
    return 1;
}

// Wraps the probe creator so the init line is still recorded, swapping only the dispatch function.
module_record* createSubSynthHost(const char* line)
{
    module_record* record = createProbe(line);
    if (record)
        record->dispatch = subSynthHostDispatch;
    return record;
}

// A creator that makes nothing; it is only compared by address against what the host received.
OrvDSPInterface* createNothing(const char*, lua_State*, CTypeRepository*)
{
    return nullptr;
}

TEST_F(GraphScript, SubSynthsGetTheirSetUpThroughTypedDispatch)
{
    // The process-wide creator may have been installed by a synth interface of another test.
    const SubSynthModuleCreator installed = subSynthModuleCreator();
    // With no creator installed, addSubSynth can only fail, so the creator in use is saved first
    // and restored later.
    setSubSynthModuleCreator(nullptr);
    owner.subSynths["fake"] = SubSynthFactory{createNothing, nullptr};
    // A factory without a create function is treated as an unknown sub-synth type.
    owner.subSynths["no_create"] = SubSynthFactory{};
    build("g.setPolyphony(2)");
    EXPECT_EQ(errorOf("GRAPH.addSubSynth('s', 'no_create', '')"), "Unknown sub-synth type: no_create");
    EXPECT_EQ(errorOf("GRAPH.addSubSynth('s', 'fake', 'text')"), "Module type has no creator: OrvDSPInterfaceModule");
    EXPECT_EQ(module("s"), nullptr);

    received = ReceivedSetUp{};
    setSubSynthModuleCreator(createSubSynthHost);
    const std::string error = errorOf("GRAPH.addSubSynth('s', 'fake', 'the text')");
    // Restored straight after the single call, so a failing assertion below cannot leave the test
    // creator installed.
    setSubSynthModuleCreator(installed);
    EXPECT_EQ(error, "");
    module_record* sub = module("s");
    ASSERT_NE(sub, nullptr);
    // Created without init text, set up through the typed record, never through text.
    EXPECT_EQ(probeOf(sub).line, "44100 1024 s");
    // Exactly one code-17 dispatch carried the factory's create function, the init text, the Lua
    // state and the type repository.
    EXPECT_EQ(received.calls, 1);
    EXPECT_EQ(received.create, &createNothing);
    EXPECT_EQ(received.initText, "the text");
    EXPECT_EQ(received.state, L);
    EXPECT_EQ(received.registry, owner.repository);
    EXPECT_EQ(graph->lastAdded(), sub);
}

} // namespace
} // namespace graph_script_test
