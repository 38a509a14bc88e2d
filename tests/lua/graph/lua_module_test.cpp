// The Lua-defined module: its buffers, its process, set and get protocols and its parameter text.

#include "tests/support/graph_script_fixture.h"

#include "lua/graph/lua_defined_module.h"
#include "lua/graph/synth_buffer.h"

#include <gmock/gmock.h>

namespace graph_script_test {
namespace {

using ::testing::HasSubstr;

// `src` writes sample i = i into output 1 and 2 everywhere into output 2; `m` gets both and runs
// the global OPERATION(n, inputs, outputs) (errors kept in LAST_ERROR) on each block.
constexpr const char* kBufferGraph = R"lua(
    g.addLua("src", 0, 2, function(n, inputs, outputs)
        for i = 1, 512 do outputs[1][i] = i end
        outputs[2]:Init(2)
    end)
    g.addLua("m", 2, 1, function(n, inputs, outputs)
        FRAMES = n
        local ok, e = pcall(OPERATION, n, inputs, outputs)
        LAST_ERROR = (not ok) and tostring(e) or nil
    end)
    g.connect("src", 1, "m", 1)
    g.connect("src", 2, "m", 2)
    g.addLua("third", 0, 0, function()
        if THIRD then
            local ok, e = pcall(THIRD)
            THIRD_ERROR = (not ok) and tostring(e) or nil
        end
    end)
)lua";

// Adds helpers that swap the body of m's process without rebuilding the graph.
class LuaModule : public GraphScript {
protected:
    // Runs `body` (with n, inputs, outputs) as m's process for one 32-frame block; the first
    // samples of m's output and the error of the body.
    std::vector<float> process(const std::string& body)
    {
        // m's process calls the global OPERATION under pcall, so redefining it changes the next
        // block and any error lands in LAST_ERROR.
        run("OPERATION = function(n, inputs, outputs)\n" + body + "\nend");
        render(32);
        const float* out = module_get_output_buffer(module("m"), 1);
        // Only the first four samples of m's output are returned.
        return std::vector<float>(out, out + 4);
    }

    // LAST_ERROR reads "nil" when the last body raised nothing.
    std::string lastError() { return eval("LAST_ERROR"); }
};

TEST_F(LuaModule, BufferArithmetic)
{
    build(kBufferGraph);
    ASSERT_EQ(buildError(), "nil");
    struct Case {
        const char* body;
        std::vector<float> expected;
    };
    // Worked numbers: input 1 carries i at sample i and input 2 carries 2 everywhere, so
    // Add(inputs[2], 0.5) gives 1 + 1 = 2 at the first sample, and the last case stores 3 + 2 = 5
    // at index 2.
    const Case cases[] = {
        {"outputs[1]:Init(3)", {3, 3, 3, 3}},
        {"outputs[1]:Init(3) outputs[1]:Init()", {0, 0, 0, 0}},
        {"outputs[1]:Copy(inputs[1])", {1, 2, 3, 4}},
        {"outputs[1]:Copy(inputs[1]) outputs[1]:Add(0.5)", {1.5, 2.5, 3.5, 4.5}},
        {"outputs[1]:Copy(inputs[1]) outputs[1]:Add(inputs[2])", {3, 4, 5, 6}},
        {"outputs[1]:Copy(inputs[1]) outputs[1]:Add(inputs[2], 1)", {3, 4, 5, 6}},
        {"outputs[1]:Copy(inputs[1]) outputs[1]:Add(inputs[2], 0.5)", {2, 3, 4, 5}},
        {"outputs[1]:Copy(inputs[1]) outputs[1]:Multiply(3)", {3, 6, 9, 12}},
        {"outputs[1]:Copy(inputs[1]) outputs[1]:Multiply(inputs[2])", {2, 4, 6, 8}},
        {"outputs[1]:Init(0) outputs[1][2] = inputs[1][3] + inputs[2][512]", {0, 5, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(process(c.body), c.expected) << c.body;
        EXPECT_EQ(lastError(), "nil") << c.body;
    }
    // n is the block length passed to render, here 32.
    EXPECT_EQ(eval("FRAMES"), "32");
}

TEST_F(LuaModule, BufferMisuseRaisesErrors)
{
    build(kBufferGraph);
    // The module's record pushed as light userdata gives a non-buffer pointer for the type checks
    // below.
    lua_pushlightuserdata(L, module("m"));
    lua_setglobal(L, "SOME_ADDRESS");
    struct Case {
        const char* body;
        const char* message;
    };
    // Indices are checked against 1 to 512 even though the block is 32 frames long.
    const Case cases[] = {
        {"outputs[1]:Foo()", "Unknown buffer method: Foo"},
        {"outputs[1][0] = 1", "Synth buffer index 0 is outside 1 to 512"},
        {"outputs[1][513] = 1", "Synth buffer index 513 is outside 1 to 512"},
        {"return inputs[1][-1]", "Synth buffer index -1 is outside 1 to 512"},
        {"return inputs[2][100000]", "Synth buffer index 100000 is outside 1 to 512"},
        {"outputs[1]:Copy(SOME_ADDRESS)", "LUA_SYNTH_BUFFER_TYPE expected"},
        {"outputs[1]:Add({})", "LUA_SYNTH_BUFFER_TYPE expected"},
    };
    for (const Case& c : cases) {
        process(c.body);
        EXPECT_THAT(lastError(), HasSubstr(c.message)) << c.body;
    }
    // Another light userdata does not index as a buffer.
    EXPECT_THAT(errorOf("return SOME_ADDRESS[1]"), HasSubstr("attempt to index"));
}

TEST_F(LuaModule, BuffersReachTheirBlocksOnlyWhileTheirModuleRuns)
{
    build(kBufferGraph);
    // Storing buffers in globals lets them escape the process call that created them.
    process("KEPT = outputs[1] KEPT_INPUT = inputs[1]");
    EXPECT_EQ(lastError(), "nil");
    const char* outside = "Synth buffer used outside its module's process function";
    EXPECT_EQ(errorOf("KEPT[1] = 5"), outside);
    EXPECT_EQ(errorOf("return KEPT_INPUT[1]"), outside);
    EXPECT_EQ(errorOf("KEPT:Init(1)"), outside);
    // Used from another module's process, a kept buffer is refused there too.
    run("THIRD = function() KEPT[1] = 5 end");
    render(32);
    EXPECT_THAT(eval("THIRD_ERROR"), HasSubstr(outside));
    // Even after the graph is gone, the kept buffer still raises the same message.
    destroyGraph();
    EXPECT_EQ(errorOf("KEPT[1] = 5"), outside);
}

TEST_F(LuaModule, AModuleWithoutEntriesIsNotCalled)
{
    build(kBufferGraph);
    process("outputs[1]:Init(1)");
    const int top = lua_gettop(L);
    // After the tables are reset, m has no entries, so its process is no longer called: FRAMES
    // stays nil and the stack depth is unchanged.
    lua_module_reset_tables(L);
    run("FRAMES = nil");
    render(32);
    EXPECT_EQ(eval("FRAMES"), "nil");
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(LuaModule, AScriptReplacingItsBuffersGetsThemBack)
{
    build(kBufferGraph);
    // Overwriting inputs[1] and outputs[1] lasts only for this call; the next call gets working
    // buffers again and copies 1, 2, 3, 4.
    process("inputs[1] = 'gone' outputs[1] = nil");
    EXPECT_EQ(process("outputs[1]:Copy(inputs[1])"), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(LuaModule, KeepsTheGraphStateWhenAddedFromACoroutine)
{
    build(R"lua(
        local co = coroutine.create(function()
            g.addLua("c", 0, 1, function(n, inputs, outputs) outputs[1]:Init(1) end)
        end)
        assert(coroutine.resume(co))
    )lua");
    ASSERT_EQ(buildError(), "nil");
    // A full collection runs after the coroutine has ended, and the module must still hold the
    // main state L rather than the coroutine's thread.
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(module_state_as<lua_module_state>(module("c"))->state, L);
    render(8);
    EXPECT_FLOAT_EQ(module_get_output_buffer(module("c"), 1)[0], 1.0f);
}

constexpr const char* kValueGraph = R"lua(
    g.addLua("v", 0, 0, function() end,
        function(id, value) SET_CALLS = (SET_CALLS or "") .. id .. "=" .. tostring(value) .. ";" end,
        function(id)
            if id == 9 then error("broken") end
            return VALUES and VALUES[id]
        end)
    g.addLua("bare", 0, 0, function() end)
)lua";

TEST_F(LuaModule, SetProtocolCallsTheScriptAndRecordsValues)
{
    build(kValueGraph);
    module_record* v = module("v");
    parameter_event event{};
    event.kind = kParameterEventMidiValue;
    event.parameter_id = 3;
    event.midi_value = 5;
    // A midi value reaches the set function as 5, and a midi float as 0.5; each handled event
    // returns 1.
    EXPECT_EQ(v->apply_parameter_event(v, &event), 1);
    event.kind = kParameterEventMidiFloat;
    event.parameter_id = 1;
    event.midi_float = 0.5f;
    EXPECT_EQ(v->apply_parameter_event(v, &event), 1);
    // Other kinds are not passed on.
    event.kind = kParameterEventValue;
    event.parameter_id = 2;
    v->apply_parameter_event(v, &event);
    EXPECT_EQ(eval("SET_CALLS"), "3=5;1=0.5;");

    std::ostringstream text;
    lua_module_write_parameters(v, text, "  ");
    // The recorded values are written in id order, 1 before 3, although they were set in the
    // opposite order; each line is the given indent followed by " id value".
    EXPECT_EQ(text.str(), "   1 0.5\n   3 5\n");

    // Without a set function nothing is handled.
    module_record* bare = module("bare");
    // A module without a set function returns 0 for every event.
    EXPECT_EQ(bare->apply_parameter_event(bare, &event), 0);
}

TEST_F(LuaModule, GetProtocolAnswersLikeEveryModule)
{
    build(kValueGraph);
    run("VALUES = {[4] = 42.5, [5] = 'text'}");
    module_record* v = module("v");
    const int top = lua_gettop(L);
    parameter_event event{};
    // A numeric answer is returned as a midi float event, and the call returns 0.
    EXPECT_EQ(v->get_parameter_event(v, 4, &event), 0);
    EXPECT_EQ(event.kind, kParameterEventMidiFloat);
    EXPECT_FLOAT_EQ(event.midi_float, 42.5f);
    // A string answer (5), a missing one (6) and a raised error (9) each return 1 and leave the
    // event kind at 0, without leaving anything on the stack.
    for (int id : {5, 6, 9}) {
        parameter_event none{};
        EXPECT_EQ(v->get_parameter_event(v, id, &none), 1) << id;
        EXPECT_EQ(none.kind, 0) << id;
    }
    EXPECT_EQ(lua_gettop(L), top);
    // The graph reads the value the same way it reads every module's.
    EXPECT_FLOAT_EQ(graph->getModuleParameterValue(v->module_id, 4), 42.5f);
    module_record* bare = module("bare");
    EXPECT_EQ(bare->get_parameter_event(bare, 4, &event), 1);
}

TEST_F(LuaModule, ParameterTextLoadsAsFloatEvents)
{
    build(kValueGraph);
    module_record* v = module("v");
    struct Case {
        const char* text;
        const char* calls;
    };
    // The text is read as id/value pairs until "}" or the end of input, each pair becoming one
    // float set call; a lone id with no value makes no call, and the read returns 0 each time.
    const Case cases[] = {
        {"}\n", "nil"},
        {" 2 0.5\n}\n", "2=0.5;"},
        {" 7 3\n 1 -1.25 }", "7=3;1=-1.25;"},
        {" 2", "nil"},  // truncated: an id without its value
    };
    for (const Case& c : cases) {
        run("SET_CALLS = nil");
        std::istringstream input(c.text);
        EXPECT_EQ(lua_module_read_parameters(v, input), 0);
        EXPECT_EQ(eval("SET_CALLS"), c.calls) << c.text;
    }
}

TEST_F(LuaModule, ValuesSurviveTheGraphText)
{
    build(kValueGraph);
    run("GRAPH.setOldSchoolValue('v', 3, 64)");
    const std::string saved = eval("GRAPH.saveModulePreset('v')");
    // The saved preset names the type "lua_module" and the instance, and holds the value 64
    // recorded for id 3.
    EXPECT_THAT(saved, HasSubstr("lua_module v"));
    EXPECT_THAT(saved, HasSubstr(" 3 64\n"));
    run("SET_CALLS = nil");
    // Loading the saved text replays the recorded value through the set function.
    run("GRAPH.loadModulePreset('v', [[" + saved + "]])");
    EXPECT_EQ(eval("SET_CALLS"), "3=64;");
}

TEST(LuaModuleCreator, ReadsItsInitLineWithoutAnyAddress)
{
    lua_State* L = luaL_newstate();
    // The line is read as rate, block size, input count, output count and name; no address is part
    // of it.
    module_record* record = create_lua_module("48000 1024 3 2 voice", L);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "lua_module");
    EXPECT_STREQ(record->instance_name, "voice");
    EXPECT_EQ(record->input_count, 3);
    EXPECT_EQ(record->output_count, 2);
    EXPECT_FLOAT_EQ(module_state_as<lua_module_state>(record)->sample_rate, 48000.0f);
    EXPECT_EQ(module_state_as<lua_module_state>(record)->state, L);
    module_free_tree(record);
    // Refused lines: an empty one, one missing a count, a negative input count and 5000 outputs.
    for (const char* line : {"", "44100 1024 1 voice", "44100 1024 -1 1 voice", "44100 1024 1 5000 voice"})
        EXPECT_EQ(create_lua_module(line, L), nullptr) << line;
    lua_close(L);
}

} // namespace
} // namespace graph_script_test
