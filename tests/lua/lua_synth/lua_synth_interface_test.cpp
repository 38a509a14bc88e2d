// The Lua synth interface over the fixture graph script: initialisation, host blocks with MIDI,
// transport and audio, the special requests, sample-rate changes, and the refusal of script
// pointers it cannot check.

#include "tests/lua/lua_synth/host_probe.h"

#include "lua/binding/lua_ref.h"
#include "lua/graph/lua_synth.h"
#include "lua/lua_state.h"
#include "lua/lua_synth_interface.h"
#include "lua/script_objects.h"
#include "engine/midi_event_buffer.h"
#include "engine/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lua_synth_test;

// An interface with the fixture graph registered through requests 10 and 1001, over a registry
// that knows host_probe (or its own registry).
struct GraphOptions {
    // Copied into the graph table's withProbe field before the creation function is registered.
    // The tests that call probe() leave it true.
    bool withProbe = true;
    // When true, no test registry is made and the interface receives a null registry.
    // RegistersSubSynthFactories shows that the interface then owns a registry with the catalogue
    // types.
    bool ownRegistry = false;
    // Copied into the graph table's throughInput field. HandsTheHostInputToTheGraph sets it and
    // expects a module named "in".
    bool throughInput = false;
};

// Builds one interface per test around a fresh Lua state. The graph table stays reachable as the
// global fixtureGraph, so helpers can read its buildCount and later builds can reuse its
// createLuaSynth.
class InterfaceFixture {
public:
    // The order matters. The registry exists before the interface that keeps its raw pointer, and
    // request 10 hands over the state before request 1001 registers a creation function. If
    // graph.lua fails, the stack is cleared and no creation function is registered.
    explicit InterfaceFixture(GraphOptions options = {})
    {
        if (!options.ownRegistry) {
            registry_ = std::make_unique<CTypeRepository>();
            fillTestRegistry(*registry_);
        }
        // registry_.get() is null when ownRegistry is set, which makes the interface use a
        // registry of its own.
        synth = std::make_unique<LuaSynthInterface>(registry_.get());
        state = createLuaState(nullptr);
        setupLuaState(state, nullptr, nullptr);
        // Request 10 stores the interface in the state's registry under kRegistryKey, as the first
        // test checks.
        EXPECT_EQ(synth->specialRequest(10, state, nullptr), 0);
        // On success the chunk's returned table is left on top of the stack. On failure the error
        // text is there instead.
        if (luaL_dofile(state, fixturePath("graph.lua").c_str()) != 0) {
            ADD_FAILURE() << lua_tostring(state, -1);
            lua_settop(state, 0);
            return;
        }
        // The copy is consumed by lua_setglobal, so the table itself stays on top for the field
        // writes below.
        lua_pushvalue(state, -1);
        lua_setglobal(state, "fixtureGraph");
        // After the push the table sits at -2, so lua_setfield stores the flag in it and pops the
        // boolean.
        lua_pushboolean(state, options.withProbe);
        lua_setfield(state, -2, "withProbe");
        lua_pushboolean(state, options.throughInput);
        lua_setfield(state, -2, "throughInput");
        // Leaves createLuaSynth on top of the stack, which is where request 1001 takes the
        // creation function from.
        lua_getfield(state, -1, "createLuaSynth");
        EXPECT_EQ(synth->specialRequest(1001, state, nullptr), 0);
        lua_settop(state, 0);
    }
    // The interface is terminated and destroyed while the state it was given is still open. The
    // state is closed last.
    ~InterfaceFixture()
    {
        synth->terminate();
        synth.reset();
        closeLuaState(state);
    }

    // Answers null before initialize and after terminate, when there is no graph to search.
    module_record* module(const char* name) const { return synth->graph() ? synth->graph()->moduleNamed(name) : nullptr; }
    // Needs an initialised graph built withProbe, because probeOf dereferences the record it gets.
    Probe& probe() const { return probeOf(module("probe")); }
    // lua_tointeger turns a missing buildCount into 0, so a graph that was never built reads as
    // zero builds.
    int builds()
    {
        lua_getglobal(state, "fixtureGraph");
        lua_getfield(state, -1, "buildCount");
        const int count = static_cast<int>(lua_tointeger(state, -1));
        lua_settop(state, 0);
        return count;
    }
    // A 64 KiB buffer is used. A save that does not fit fails the EXPECT, and the text is read up
    // to its terminating zero.
    std::string savedText()
    {
        std::vector<char> buffer(1 << 16);
        EXPECT_EQ(synth->saveState(buffer.data(), buffer.size()), 0);
        return buffer.data();
    }
    // Request 2 with a value event for parameter 1 of the probe's module, which is its "level".
    void setLevel(float value)
    {
        parameter_event event{};
        event.kind = kParameterEventValue;
        event.parameter_id = 1;
        event.module_id = static_cast<std::int32_t>(module("probe")->module_id);
        event.value = value;
        EXPECT_EQ(synth->specialRequest(2, &event, nullptr), 0);
    }

    std::unique_ptr<LuaSynthInterface> synth;
    lua_State* state = nullptr;

private:
    // The destructor body resets synth before members are destroyed, so the interface is gone
    // before this registry it points at.
    std::unique_ptr<CTypeRepository> registry_;
};

TEST(LuaSynthInterface, InitialisesTheScriptsGraph)
{
    InterfaceFixture f;
    // No graph exists until initialize runs the creation function.
    EXPECT_EQ(f.synth->graph(), nullptr);
    EXPECT_EQ(f.synth->initialize(44100.0f), 1);
    ASSERT_NE(f.synth->graph(), nullptr);
    EXPECT_EQ(f.synth->graph()->sampleRate(), 44100);
    EXPECT_EQ(f.builds(), 1);
    for (const char* name : {"source", "out", "probe"})
        EXPECT_NE(f.module(name), nullptr) << name;
    EXPECT_NE(f.synth->midiState(), nullptr);
    EXPECT_NE(f.synth->guiWriter(), nullptr);
    // Request 10 left the interface in the state's registry.
    lua_getfield(f.state, LUA_REGISTRYINDEX, LuaSynthInterface::kRegistryKey);
    EXPECT_EQ(lua_touserdata(f.state, -1), f.synth.get());
    lua_pop(f.state, 1);

    // Terminating drops both the graph and the MIDI state.
    f.synth->terminate();
    EXPECT_EQ(f.synth->graph(), nullptr);
    EXPECT_EQ(f.synth->midiState(), nullptr);
    // The creation function stays registered: a new initialize builds again.
    f.synth->initialize(48000.0f);
    EXPECT_EQ(f.builds(), 2);
    EXPECT_EQ(f.synth->graph()->sampleRate(), 48000);
}

TEST(LuaSynthInterface, ALuaModuleFeedsBothHostChannelsAcrossALongBlock)
{
    // The interface's own registry: the whole catalogue and the extra types.
    InterfaceFixture f({.withProbe = false, .ownRegistry = true});
    f.synth->initialize(44100.0f);
    ASSERT_NE(f.module("out"), nullptr);
    CMidiEventBuffer events;
    StereoBlock block(1300);
    // The arguments are no MIDI output, no host inputs, two outputs of 1300 frames and no
    // transport. A return of 1 is the normal answer for a processed call.
    EXPECT_EQ(f.synth->process(&events, nullptr, nullptr, block.channels(), 1300, 0, 2, nullptr), 1);
    // Every frame of both channels must carry 0.25, which includes frames past the first 1024.
    for (int i = 0; i < 1300; ++i) {
        ASSERT_FLOAT_EQ(block.left[i], 0.25f) << "frame " << i;
        ASSERT_FLOAT_EQ(block.right[i], 0.25f) << "frame " << i;
    }
}

TEST(LuaSynthInterface, HandsTheHostInputToTheGraph)
{
    InterfaceFixture f({.withProbe = false, .throughInput = true});
    f.synth->initialize(44100.0f);
    ASSERT_NE(f.module("in"), nullptr);
    CMidiEventBuffer events;
    // The left input is a ramp (frame 100 holds 0.1). The right input is all 9.0, so a copy from
    // the wrong side shows at once.
    std::vector<float> left(600), right(600, 9.0f);
    for (int i = 0; i < 600; ++i)
        left[i] = 0.001f * static_cast<float>(i);
    // Two host channels whose second is missing: the first feeds both sides.
    float* inputs[2] = {left.data(), nullptr};
    StereoBlock block(600);
    // Two input channels are declared, but the second pointer is null.
    EXPECT_EQ(f.synth->process(&events, nullptr, inputs, block.channels(), 600, 2, 2, nullptr), 1);
    EXPECT_EQ(block.left, left);
    EXPECT_EQ(block.right, left);

    // With both inputs present, the right output follows the right input rather than the left.
    float* both[2] = {left.data(), right.data()};
    f.synth->process(&events, nullptr, both, block.channels(), 600, 2, 2, nullptr);
    EXPECT_EQ(block.right, right);
}

TEST(LuaSynthInterface, HandsTheBlocksMidiAndTransportToTheGraph)
{
    InterfaceFixture f;
    f.synth->initialize(44100.0f);
    CMidiEventBuffer events;
    // The first two events lie inside the 64-frame block, whose times run 0 to 63.
    events.addEvent(3, 0x90, 60, 100, 7, 1.5f);
    events.addEvent(10, 0xB0, 1, 64);
    events.addEvent(64, 0x80, 60, 0);  // at the block's end: not this block's
    // The assertions below read these fields as playing 1, position 8.0 and tempo 90.0.
    const TransportInfo transport{1, 8.0, 90.0};
    StereoBlock block(64);
    EXPECT_EQ(f.synth->process(&events, nullptr, nullptr, block.channels(), 64, 0, 2, &transport), 1);

    Probe& probe = f.probe();
    ASSERT_EQ(probe.frames, std::vector<int>{64});
    const std::vector<SeenEvent> expected = {{3, 0x90, 60, 100}, {10, 0xB0, 1, 64}};
    EXPECT_EQ(probe.events.at(0), expected);
    ASSERT_EQ(probe.timing.size(), 1u);
    EXPECT_EQ(probe.timing[0].playing, 1);
    EXPECT_FLOAT_EQ(probe.timing[0].tempo, 90.0f);
    // The position the graph sees must have moved past the host's 8.0. The exact amount is not
    // checked.
    EXPECT_GT(probe.timing[0].position, 8.0);
    // The sync input keeps a pointer to the host's transport itself.
    EXPECT_EQ(f.synth->syncInput()->transport, &transport);

    // The next block starts with a cleared MIDI state.
    CMidiEventBuffer none;
    // This second block carries no events, so anything the probe sees here would be left over from
    // the first block.
    f.synth->process(&none, nullptr, nullptr, block.channels(), 64, 0, 2, &transport);
    EXPECT_TRUE(probe.events.at(1).empty());
}

TEST(LuaSynthInterface, SkipsBlocksItCannotWrite)
{
    InterfaceFixture f;
    f.synth->initialize(44100.0f);
    CMidiEventBuffer events;
    StereoBlock block(32);
    // A null right channel makes the block unwritable.
    float* halfOpen[2] = {block.left.data(), nullptr};
    EXPECT_EQ(f.synth->process(&events, nullptr, nullptr, halfOpen, 32, 0, 2, nullptr), 1);
    // A null event buffer also skips the block.
    EXPECT_EQ(f.synth->process(nullptr, nullptr, nullptr, block.channels(), 32, 0, 2, nullptr), 1);
    EXPECT_EQ(f.synth->process(&events, nullptr, nullptr, nullptr, 32, 0, 2, nullptr), 1);
    // None of the three calls reached the graph, and the -1 fill of the left channel is untouched.
    EXPECT_TRUE(f.probe().frames.empty());
    EXPECT_FLOAT_EQ(block.left[0], -1.0f);

    // Without a graph nothing runs either.
    f.synth->terminate();
    // Still answers 1 with no graph, rather than an error code.
    EXPECT_EQ(f.synth->process(&events, nullptr, nullptr, block.channels(), 32, 0, 2, nullptr), 1);
}

TEST(LuaSynthInterface, WithoutAGraphEveryOutputGetsSilence)
{
    InterfaceFixture f;
    CMidiEventBuffer events;
    // The 1234.5 fill shows that every output sample is overwritten with zero.
    StereoBlock block(64, 1234.5f);
    EXPECT_EQ(f.synth->process(&events, nullptr, nullptr, block.channels(), 64, 0, 2, nullptr), 1);
    EXPECT_EQ(block.left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(block.right, std::vector<float>(64, 0.0f));
}

// Sets the creation function to what `code` returns and builds the graph.
std::string problemAfterBuildingWith(InterfaceFixture& f, const char* code)
{
    // The chunk's result stays on top of the stack for request 1001. A chunk error comes back as
    // the returned text, so a mismatch shows up in the caller's assertion.
    if (luaL_dostring(f.state, code) != 0)
        return std::string("error in the test's code: ") + lua_tostring(f.state, -1);
    EXPECT_EQ(f.synth->specialRequest(1001, f.state, nullptr), 0);
    lua_settop(f.state, 0);
    f.synth->initialize(44100.0f);
    // problem() reports on this latest build.
    return f.synth->problem();
}

TEST(LuaSynthInterface, ProblemSaysWhyTheLastBuildMadeNoGraphTheScriptsMeant)
{
    InterfaceFixture f;
    f.synth->initialize(44100.0f);
    EXPECT_EQ(f.synth->problem(), "");

    // Error level 0 adds no position to the message. The interface prefixes "building the graph:
    // ".
    EXPECT_EQ(problemAfterBuildingWith(f, "return function(lib) error('no piano today', 0) end"),
              "building the graph: no piano today");
    // Only checks that the unknown type's name appears, not the full wording.
    EXPECT_NE(problemAfterBuildingWith(f, "return function(lib) lib.add('x', 'no_such_type') end")
                  .find("no_such_type"),
              std::string::npos);
    // Request 1001 accepted the string, and the build reports that no creation function is
    // registered.
    EXPECT_EQ(problemAfterBuildingWith(f, "return 'not a function'"),
              "building the graph: the graph script registered no creation function");
    // A build that runs to its end clears the problem of the one before.
    EXPECT_EQ(problemAfterBuildingWith(f, "return fixtureGraph.createLuaSynth"), "");

    // The set-up's first script failure stays, whatever builds after it.
    f.synth->noteScriptProblem("the parameter script: first");
    f.synth->noteScriptProblem("the graph script: second");
    f.synth->initialize(48000.0f);
    EXPECT_EQ(f.synth->problem(), "the parameter script: first");
}

TEST(LuaSynthInterface, ARateChangeRebuildsAndKeepsTheStateTextAFractionOnlyResets)
{
    InterfaceFixture f;
    f.synth->initialize(44100.0f);
    f.setLevel(0.5f);
    const std::string before = f.savedText();
    EXPECT_NE(before.find("level"), std::string::npos);

    module_record* probe = f.module("probe");
    const int resets = f.probe().resets;
    // 44100.5 and 44100 give the same whole rate. The graph is kept (same probe record, no new
    // build) and only reset.
    f.synth->setSampleRate(44100.5f);
    EXPECT_EQ(f.builds(), 1);
    EXPECT_EQ(f.module("probe"), probe);
    EXPECT_GT(f.probe().resets, resets);
    EXPECT_EQ(f.synth->graph()->sampleRate(), 44100);

    // A different whole rate rebuilds the graph. The level set earlier comes back and the saved
    // text is byte-for-byte the same.
    f.synth->setSampleRate(48000.0f);
    EXPECT_EQ(f.builds(), 2);
    EXPECT_EQ(f.synth->graph()->sampleRate(), 48000);
    EXPECT_FLOAT_EQ(f.probe().level.getValue(), 0.5f);
    EXPECT_EQ(f.savedText(), before);
}

TEST(LuaSynthInterface, AnswersParameterAndNameRequests)
{
    InterfaceFixture f;
    f.synth->initialize(44100.0f);
    const auto probeId = static_cast<std::int32_t>(f.module("probe")->module_id);

    // Request 5 maps a module name to its id. It answers -1 for an unknown name and 0 for a null
    // name.
    EXPECT_EQ(f.synth->specialRequest(5, const_cast<char*>("probe"), nullptr), probeId);
    EXPECT_EQ(f.synth->specialRequest(5, const_cast<char*>("nothing"), nullptr), -1);
    EXPECT_EQ(f.synth->specialRequest(5, nullptr, nullptr), 0);

    ModuleParameterName level{probeId, "level"};
    ModuleParameterName unknown{probeId, "volume"};
    // Request 6 answers 1 when the module has a parameter with that name and 0 otherwise.
    EXPECT_EQ(f.synth->specialRequest(6, &level, nullptr), 1);
    EXPECT_EQ(f.synth->specialRequest(6, &unknown, nullptr), 0);

    f.setLevel(0.25f);
    parameter_event read{};
    read.kind = kParameterEventValue;
    read.parameter_id = 1;
    read.module_id = probeId;
    // Request 3 reads a parameter into the event. The value kind is kept and the value 0.25
    // written back.
    EXPECT_EQ(f.synth->specialRequest(3, &read, nullptr), 0);
    EXPECT_EQ(read.kind, kParameterEventValue);
    EXPECT_FLOAT_EQ(read.value, 0.25f);

    parameter_event missing{};
    missing.kind = kParameterEventMidiFloat;
    missing.parameter_id = 1;
    // No module has id 4000 in this graph.
    missing.module_id = 4000;
    missing.midi_float = 3.0f;
    // The failed read still rewrites the event as a MIDI value of 0.
    EXPECT_EQ(f.synth->specialRequest(3, &missing, nullptr), -1);
    EXPECT_EQ(missing.kind, kParameterEventMidiValue);
    EXPECT_EQ(missing.midi_value, 0);

    // Request 9: the reports of the current block only; the probe reports its level (float) and
    // the block's frame count (integer) every block.
    CMidiEventBuffer events;
    StereoBlock block(16);
    // Two blocks run, but request 9 returns only the second block's two reports, not four.
    f.synth->process(&events, nullptr, nullptr, block.channels(), 16, 0, 2, nullptr);
    f.synth->process(&events, nullptr, nullptr, block.channels(), 16, 0, 2, nullptr);
    GuiReport* reports = nullptr;
    ASSERT_EQ(f.synth->specialRequest(9, &reports, nullptr), 2);
    EXPECT_EQ(reports[0].module, probeId);
    EXPECT_EQ(reports[0].parameter, 1);
    EXPECT_FLOAT_EQ(reports[0].value, 0.25f);
    EXPECT_EQ(reports[1].parameter, 2);
    // The probe's integer report of 16 frames arrives as the float 16.0.
    EXPECT_FLOAT_EQ(reports[1].value, 16.0f);
    // A null destination for request 9 yields 0 reports.
    EXPECT_EQ(f.synth->specialRequest(9, nullptr, nullptr), 0);

    EXPECT_EQ(f.synth->specialRequest(4, nullptr, nullptr), 0);
    // An unknown request code answers 0.
    EXPECT_EQ(f.synth->specialRequest(12345, nullptr, nullptr), 0);
}

TEST(LuaSynthInterface, SavesAndLoadsItsStateText)
{
    InterfaceFixture f;
    f.synth->initialize(44100.0f);
    f.setLevel(0.75f);
    const std::string text = f.savedText();

    // The text must be strictly shorter than the buffer; the rest is filled with zeros.
    std::vector<char> exact(text.size(), 'x');
    std::size_t size = exact.size();
    EXPECT_EQ(f.synth->specialRequest(1, exact.data(), &size), -1);
    std::vector<char> roomy(text.size() + 8, 'x');
    size = roomy.size();
    EXPECT_EQ(f.synth->specialRequest(1, roomy.data(), &size), 0);
    EXPECT_EQ(std::string(roomy.data()), text);
    for (std::size_t i = text.size(); i < roomy.size(); ++i)
        ASSERT_EQ(roomy[i], '\0');
    // A size of zero, or no size pointer at all, is also refused with -1.
    size = 0;
    EXPECT_EQ(f.synth->specialRequest(1, roomy.data(), &size), -1);
    EXPECT_EQ(f.synth->specialRequest(1, roomy.data(), nullptr), -1);

    f.setLevel(0.125f);
    const int resets = f.probe().resets;
    // Request 0 loads the earlier text. The level goes back from 0.125 to 0.75 and the probe is
    // reset.
    EXPECT_EQ(f.synth->specialRequest(0, const_cast<char*>(text.c_str()), nullptr), 0);
    EXPECT_FLOAT_EQ(f.probe().level.getValue(), 0.75f);
    EXPECT_GT(f.probe().resets, resets);
    EXPECT_EQ(f.synth->specialRequest(0, nullptr, nullptr), -1);
}

TEST(LuaSynthInterface, SendsDataBuffersToNamedModules)
{
    InterfaceFixture f;
    f.synth->initialize(44100.0f);
    struct Case {
        std::string text;
        std::int64_t length;
        int expected;
    };
    // Each text is "name\npayload", and the length counts both parts. For example, length 11 of
    // "probe\nab\0cd" puts the newline at index 5, so the payload is indices 6 to 10: five bytes,
    // zero included.
    const Case cases[] = {
        {std::string("probe\nab\0cd", 11), 11, 1},  // the payload keeps its zero byte
        {"probe\npayload", 6, 1},     // the newline within the length, an empty payload
        {"probe payload", 13, -1},    // no newline
        {"probe\npayload", 5, -1},    // the newline lies beyond the length
        {"nothing\nxyz", 11, -1},     // no such module
        {"\nxyz", 4, -1},             // the empty name: no module has it
        {"probe\nxyz", 0, 0},
    };
    // Only the first two cases reach the probe. The error cases answer -1, and a zero length
    // answers 0 without delivering anything.
    for (const Case& c : cases) {
        std::int64_t length = c.length;
        EXPECT_EQ(f.synth->specialRequest(1002, const_cast<char*>(c.text.data()), &length), c.expected) << c.text;
    }
    const std::vector<std::string> seen = {std::string("ab\0cd", 5), ""};
    EXPECT_EQ(f.probe().dataBuffers, seen);

    // The probe's dispatch answers 0 when refusing, and request 1002 reports that as -2.
    f.probe().refuseData = true;
    std::int64_t length = 9;
    EXPECT_EQ(f.synth->specialRequest(1002, const_cast<char*>("probe\nxyz"), &length), -2);
    // A missing length pointer answers 0.
    EXPECT_EQ(f.synth->specialRequest(1002, const_cast<char*>("probe\nxyz"), nullptr), 0);
}

// Runs request `code` with the table the chunk returns, inside a protected call, as a script's
// synth.specialRequest would; answers the result, or the Lua error's text through `error`.
int tableRequest(InterfaceFixture& f, int code, const char* chunk, std::string* error = nullptr)
{
    // The captureless lambda below cannot capture anything, so the interface, the code and the
    // result travel through a light userdata argument.
    struct Call {
        LuaSynthInterface* synth;
        int code;
        int result;
    } call{f.synth.get(), code, 0};
    lua_State* L = f.state;
    // The chunk's table is left on top of the stack.
    if (luaL_dostring(L, chunk) != 0) {
        ADD_FAILURE() << lua_tostring(L, -1);
        lua_settop(L, 0);
        return 0;
    }
    // The table is wrapped as a LuaRef, and the ScriptRequestScope marks the data argument as a
    // Lua table for this call only, as a script's request would be.
    lua_pushcfunction(L, [](lua_State* state) -> int {
        auto* c = static_cast<Call*>(lua_touserdata(state, 2));
        LuaIntf::LuaRef table = LuaIntf::LuaRef::fromStack(state, 1);
        ScriptRequestArguments arguments;
        arguments.data = ScriptValueKind::Table;
        ScriptRequestScope scope(arguments);
        c->result = c->synth->specialRequest(c->code, &table, nullptr);
        return 0;
    });
    // Moves the function below the table, so the call's arguments are the table (1) and then the
    // Call pointer (2).
    lua_insert(L, -2);
    lua_pushlightuserdata(L, &call);
    // A protected call turns luaL_error raised inside the request into returned text instead of
    // unwinding through the test.
    if (lua_pcall(L, 2, 0, 0) != 0) {
        if (error)
            *error = lua_tostring(L, -1);
        else
            ADD_FAILURE() << lua_tostring(L, -1);
    }
    lua_settop(L, 0);
    // The result stays 0 when the request raised an error before returning.
    return call.result;
}

TEST(LuaSynthInterface, SendsGenericDataAndWritesTheModulesErrorBack)
{
    InterfaceFixture f;
    f.synth->initialize(44100.0f);
    // Request 1004 delivers path data to the named module. The probe records the path and sets
    // errorMessage, which the interface copies back into request.data.
    EXPECT_EQ(tableRequest(f, 1004, "request = {module = 'probe', data = {type = 'path', path = '/tmp/a.wav'}} "
                                    "return request"),
              1);
    EXPECT_EQ(f.probe().paths, std::vector<std::string>{"/tmp/a.wav"});
    lua_getglobal(f.state, "request");
    lua_getfield(f.state, -1, "data");
    lua_getfield(f.state, -1, "errorMessage");
    EXPECT_STREQ(lua_tostring(f.state, -1), "seen /tmp/a.wav");
    lua_settop(f.state, 0);

    struct Case {
        const char* chunk;
        int expected;
    };
    // A list holding one name acts as that name. An empty list, a number or an unknown data type
    // answers -2. An unknown module answers -1, and so does descending through the probe, which
    // hosts no synth here.
    const Case cases[] = {
        {"return {module = {'probe'}, data = {type = 'path', path = 'b'}}", 1},  // one name acts as a string
        {"return {module = {}, data = {type = 'path', path = 'c'}}", -2},
        {"return {module = 7, data = {type = 'path', path = 'd'}}", -2},
        {"return {module = 'probe', data = {type = 'file', path = 'e'}}", -2},
        {"return {module = 'nothing', data = {type = 'path', path = 'f'}}", -1},
        {"return {module = {'nothing', 'probe'}, data = {type = 'path', path = 'g'}}", -1},
        {"return {module = {'probe', 'inner'}, data = {type = 'path', path = 'h'}}", -1},  // hosts no synth
    };
    for (const Case& c : cases)
        EXPECT_EQ(tableRequest(f, 1004, c.chunk), c.expected) << c.chunk;
    // Only the first valid call and case 'b' reached the probe.
    EXPECT_EQ((std::vector<std::string>{"/tmp/a.wav", "b"}), f.probe().paths);
}

TEST(LuaSynthInterface, DisplayBuffersMustBeSharedBuffers)
{
    InterfaceFixture f;
    f.synth->initialize(44100.0f);
    std::string error;
    // An unknown module answers -1 before the buffer is looked at.
    EXPECT_EQ(tableRequest(f, 1003, "return {module = 'nothing', buffer = 1}"), -1);
    // A missing buffer raises "expect userdata, got nil" as a Lua error, which tableRequest
    // captures.
    tableRequest(f, 1003, "return {module = 'probe', index = 2}", &error);
    EXPECT_EQ(error, "expect userdata, got nil");
    error.clear();
    // io.stdout is userdata but of no class registered with LuaIntf, so the default check raises
    // the library's own error.
    tableRequest(f, 1003, "return {module = 'probe', buffer = io.stdout}", &error);
    EXPECT_EQ(error, "unknown class, you need to register this class with lua-intf first by using LuaBinding");
    // A sub-module needs a hosted Lua synth, which the probe is not.
    EXPECT_EQ(tableRequest(f, 1003, "return {module = 'probe', subModule = 'x', buffer = io.stdout}"), -1);
}

// A module that hosts a synth: the probe of the outer graph hosts a wrapper around the inner
// interface (the hooks stand in for the DSP-interface module and the plug-in's wrapper).
struct Hosting {
    // These are static so that the captureless lambdas installed as hooks can read them.
    static inline module_record* host = nullptr;
    static inline OrvDSPInterface* hosted = nullptr;
    // Its address is what the test's checkSharedBuffer hands back for any userdata.
    static inline int sharedBuffer = 0;
};

TEST(LuaSynthInterface, RequestsDescendIntoHostedLuaSynths)
{
    InterfaceFixture outer;
    outer.synth->initialize(44100.0f);
    InterfaceFixture inner;
    // The wrapper's constructor initialises the inner interface at 44100 Hz, and its destructor
    // terminates it.
    TestWrapper wrapper(inner.synth.get(), inner.state, "LuaSynthModule");  // initialises inner
    LuaSynthHooks hooks = testWrapperHooks();
    // Only the outer probe hosts a synth, namely the wrapper around the inner interface.
    hooks.hostedSynth = [](module_record* module) { return module == Hosting::host ? Hosting::hosted : nullptr; };
    // Any userdata passes this check, including io.stdout. Other values raise the same message as
    // the default check.
    hooks.checkSharedBuffer = [](lua_State* state, int index) -> void* {
        if (!lua_isuserdata(state, index))
            luaL_error(state, "expect userdata, got %s", luaL_typename(state, index));
        return &Hosting::sharedBuffer;
    };
    // Restores the previous hooks when the test ends.
    HooksGuard guard(hooks);
    Hosting::host = outer.module("probe");
    Hosting::hosted = &wrapper;

    // subModule names a module of the hosted graph. The buffer and index 3 reach the inner probe,
    // and the outer probe sees nothing.
    EXPECT_EQ(tableRequest(outer, 1003, "return {module = 'probe', subModule = 'probe', index = 3, buffer = io.stdout}"),
              1);
    ASSERT_EQ(inner.probe().displayBuffers.size(), 1u);
    EXPECT_EQ(inner.probe().displayBuffers[0].first, &Hosting::sharedBuffer);
    EXPECT_EQ(inner.probe().displayBuffers[0].second, 3);
    EXPECT_TRUE(outer.probe().displayBuffers.empty());
    EXPECT_EQ(tableRequest(outer, 1003, "return {module = 'probe', subModule = 'nothing', buffer = io.stdout}"), -1);
    // Without subModule the buffer goes to the outer probe itself, with index 0.
    EXPECT_EQ(tableRequest(outer, 1003, "return {module = 'probe', buffer = io.stdout}"), 1);
    EXPECT_EQ(outer.probe().displayBuffers.at(0).second, 0);  // index defaults to 0

    // The first name is looked up in the outer graph, and the second in the synth that module
    // hosts.
    EXPECT_EQ(tableRequest(outer, 1004, "return {module = {'probe', 'probe'}, data = {type = 'path', path = 'in'}}"),
              1);
    EXPECT_EQ(inner.probe().paths, std::vector<std::string>{"in"});
    EXPECT_TRUE(outer.probe().paths.empty());
    EXPECT_EQ(tableRequest(outer, 1004, "return {module = {'probe', 'nothing'}, data = {type = 'path', path = 'x'}}"),
              -1);
    // Cleared because the wrapper they point at is destroyed when the test ends.
    Hosting::host = nullptr;
    Hosting::hosted = nullptr;
}

TEST(LuaSynthInterface, RegistersSubSynthFactories)
{
    // A null registry makes the interface own one that holds the catalogue's types and the
    // custom-module category.
    LuaSynthInterface synth(nullptr);
    EXPECT_TRUE(synth.ownsRegistry());
    ASSERT_NE(synth.typeRepository(), nullptr);
    EXPECT_NE(synth.typeRepository()->findModuleType("stereo_audio_out"), nullptr);
    EXPECT_NE(synth.typeRepository()->findCategory("Lua Synth Custom Modules"), nullptr);

    auto create = [](const char*, lua_State*, CTypeRepository*) -> OrvDSPInterface* { return nullptr; };
    auto destroy = [](OrvDSPInterface*) {};
    SubSynthRegistration registration{"Other", create, destroy};
    // Request 1000 registers a sub-synth factory under its name, and findSubSynthFactory finds it
    // by that name.
    EXPECT_EQ(synth.specialRequest(1000, &registration, nullptr), 0);
    const SubSynthFactory* factory = synth.findSubSynthFactory("Other");
    ASSERT_NE(factory, nullptr);
    // Unary plus turns the lambda into a plain function pointer, so it can be compared with the
    // stored one.
    EXPECT_EQ(factory->create, +create);
    EXPECT_EQ(synth.findSubSynthFactory("Missing"), nullptr);
    // Null arguments are refused with -1 for both registration requests.
    EXPECT_EQ(synth.specialRequest(1000, nullptr, nullptr), -1);
    EXPECT_EQ(synth.specialRequest(1001, nullptr, nullptr), -1);
}

// Only numeric reports are kept. The text message, the idle call and the parameter text are
// dropped, and the integer message keeps its code as the parameter and its value as a float.
TEST(BufferedGuiQueueWriter, KeepsAtMost1024NumericReportsPerBlock)
{
    BufferedGuiQueueWriter writer;
    OrvGuiMessage integer{};
    integer.kind = kGuiMessageInt;
    integer.code = 3;
    integer.module_id = 601;
    integer.int_value = 5;
    writer.postMessage(integer);
    OrvGuiMessage text{};
    text.kind = kGuiMessageText;
    text.text = static_cast<char*>(std::malloc(4));  // owned by the receiver, freed when dropped
    writer.postMessage(text);
    OrvGuiMessage call{};
    call.kind = kGuiMessageIdleCall;
    writer.postMessage(call);
    writer.parameterTextChanged(nullptr, 1, "not kept");
    ASSERT_EQ(writer.count(), 1);
    EXPECT_EQ(writer.reports()[0].module, 601);
    EXPECT_EQ(writer.reports()[0].parameter, 3);
    EXPECT_FLOAT_EQ(writer.reports()[0].value, 5.0f);

    // One slot is already taken, so 1023 of the 2000 reports fit: parameters 0 to 1022. The rest
    // are dropped, leaving the count at kCapacity.
    for (int i = 0; i < 2000; ++i)
        writer.parameterValueChanged(nullptr, i, 1.0f);
    EXPECT_EQ(writer.count(), BufferedGuiQueueWriter::kCapacity);
    EXPECT_EQ(writer.reports()[BufferedGuiQueueWriter::kCapacity - 1].parameter, 1022);
    // After clear() the count is zero again.
    writer.clear();
    EXPECT_EQ(writer.count(), 0);
}

// ---- Pointers from scripts ----

// Script requests whose pointers the interface cannot check are served as if they carried none;
// the objects behind the pointers (real ones here) stay untouched.
TEST(LuaSynthInterface, RefusesScriptPointersItCannotCheck)
{
    InterfaceFixture f;
    f.synth->initialize(44100.0f);
    f.setLevel(0.5f);
    const auto probeId = static_cast<std::int32_t>(f.module("probe")->module_id);

    // A light userdata data argument with an integer extra. The interface cannot check such
    // pointers.
    ScriptRequestArguments userdata;
    userdata.data = ScriptValueKind::LightUserdata;
    userdata.extra = ScriptValueKind::Integer;
    ScriptRequestArguments text;
    text.data = ScriptValueKind::Text;

    std::vector<char> buffer(4096, 'x');
    std::int64_t bufferSize = static_cast<std::int64_t>(buffer.size());
    parameter_event event{};
    event.kind = kParameterEventValue;
    event.parameter_id = 1;
    event.module_id = probeId;
    event.value = 0.125f;
    GuiReport* reports = nullptr;
    // Offered to requests 10 and 1001 as another state. It must not replace the interface's own
    // state, and it is closed after the scope.
    lua_State* other = createLuaState(nullptr);
    // A registration with null functions that must not get registered.
    SubSynthRegistration registration{"Forged", nullptr, nullptr};
    ModuleParameterName name{probeId, "level"};
    {
        ScriptRequestScope scope(userdata);
        // Under the userdata scope, each request answers as if it carried no pointer. No state
        // text is written, no parameter is set or read, and no state or factory is installed.
        EXPECT_EQ(f.synth->specialRequest(1, buffer.data(), &bufferSize), -1);
        EXPECT_EQ(f.synth->specialRequest(2, &event, nullptr), 0);
        EXPECT_EQ(f.synth->specialRequest(3, &event, nullptr), -1);
        EXPECT_EQ(f.synth->specialRequest(6, &name, nullptr), 0);
        EXPECT_EQ(f.synth->specialRequest(9, &reports, nullptr), 0);
        EXPECT_EQ(f.synth->specialRequest(10, other, nullptr), 0);
        EXPECT_EQ(f.synth->specialRequest(1000, &registration, nullptr), -1);
        EXPECT_EQ(f.synth->specialRequest(1001, other, nullptr), -1);
        // Even a well-formed state text is refused when the scope says the argument is not text.
        EXPECT_EQ(f.synth->specialRequest(0, const_cast<char*>("main_synth ls\n{\n}\n"), nullptr), -1);
        EXPECT_EQ(f.synth->specialRequest(5, const_cast<char*>("probe"), nullptr), 0);
        EXPECT_EQ(f.synth->specialRequest(1003, &event, nullptr), -1);
        EXPECT_EQ(f.synth->specialRequest(1004, &event, nullptr), -2);
        EXPECT_EQ(f.synth->specialRequest(4, nullptr, nullptr), 0);  // carries no pointer
    }
    // The checks below show that nothing was written through the pointers.
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_FLOAT_EQ(f.probe().level.getValue(), 0.5f);
    EXPECT_EQ(event.kind, kParameterEventValue);  // nothing written through the pointer
    EXPECT_FLOAT_EQ(event.value, 0.125f);
    EXPECT_EQ(reports, nullptr);
    EXPECT_EQ(f.synth->luaState(), f.state);
    EXPECT_EQ(f.synth->findSubSynthFactory("Forged"), nullptr);
    closeLuaState(other);

    // Texts are what scripts hold: names and state texts work.
    {
        // Under a text scope, name lookups work again.
        ScriptRequestScope scope(text);
        EXPECT_EQ(f.synth->specialRequest(5, const_cast<char*>("probe"), nullptr), probeId);
    }

    // A data buffer's length must lie within the script's text.
    ScriptRequestArguments dataText;
    dataText.data = ScriptValueKind::Text;
    // The script's text is 9 bytes long, so a claimed length of 4096 lies outside it. That request
    // answers 0 and delivers nothing, and only "xyz" reaches the probe.
    dataText.dataLength = 9;  // "probe\nxyz"
    dataText.extra = ScriptValueKind::Integer;
    {
        ScriptRequestScope scope(dataText);
        std::int64_t length = 9;
        EXPECT_EQ(f.synth->specialRequest(1002, const_cast<char*>("probe\nxyz"), &length), 1);
        length = 4096;
        EXPECT_EQ(f.synth->specialRequest(1002, const_cast<char*>("probe\nxyz"), &length), 0);
    }
    EXPECT_EQ(f.probe().dataBuffers, std::vector<std::string>{"xyz"});
}

} // namespace
