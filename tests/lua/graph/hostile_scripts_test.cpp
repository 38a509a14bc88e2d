// Scripts that try to take the host (tests/support/hostile_scripts.h): each hostile script runs as a
// graph script (the creation function, under the control budget) and as a Lua module's process
// function (under the audio budget of one block), in a state set up as the system sets up every
// state. Each call must come back within a few seconds of CPU with a message that names the cause;
// a stopped Lua module stays silent, and the state goes on serving later calls.

#include "tests/support/case_names.h"
#include "tests/support/graph_script_fixture.h"
#include "tests/support/hostile_scripts.h"

#include "lua/graph/lua_defined_module.h"
#include "lua/lua_state.h"

#include <gmock/gmock.h>

#include <cstdio>

namespace graph_script_test {
namespace {

using ::testing::HasSubstr;
using hostile_scripts::HostileScript;
using hostile_scripts::kBudget;
using hostile_scripts::kHostileScripts;
using hostile_scripts::kMaxCpuSeconds;
using hostile_scripts::kMemory;
using hostile_scripts::threadCpuSeconds;

// Each hostile script is a test parameter; the base fixture supplies a state set up the way the
// system sets up every state.
class HostileScripts : public SystemStateGraphScript, public ::testing::WithParamInterface<HostileScript> {
protected:
    // The state still serves a call once the budget that stopped the script has closed.
    void expectStateGoesOn()
    {
        // A fresh control budget shows that the state still works with a budget of its own, not
        // just that the earlier one ran out.
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        EXPECT_EQ(eval("1 + 1"), "2");
    }
};

TEST_P(HostileScripts, AsAGraphScriptTheBuildEndsWithTheCause)
{
    // The script's code becomes the body of the creation function that init calls with the graph
    // table.
    makeGraph(std::string("return function(g)\n") + GetParam().code + "\nend");
    // Thread CPU time is measured rather than wall time, so the bound tracks the work the script
    // forced on the host.
    const double start = threadCpuSeconds();
    {
        // The budget is scoped to init alone, and its destructor closes it before
        // expectStateGoesOn opens a new one.
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        graph->init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 32, 1);
    }
    EXPECT_LT(threadCpuSeconds() - start, kMaxCpuSeconds);
    // The build records the error text, and that text must name the cause listed for this script.
    EXPECT_THAT(graph->buildError(), HasSubstr(GetParam().cause));
    expectStateGoesOn();
}

TEST_P(HostileScripts, AsALuaModulesProcessTheModuleStopsAndStaysSilent)
{
    // The module writes 1 on every block and only runs the hostile code once HOSTILE is set, so
    // the first render shows it playing normally.
    build(std::string("g.addLua('m', 0, 1, function(n, inputs, outputs)\n"
                      "  outputs[1]:Init(1)\n"
                      "  if HOSTILE then\n") +
          GetParam().code +
          "\n  end\n"
          "end)");
    ASSERT_EQ(buildError(), "nil");
    {
        LuaInstructionBudget budget(LuaInstructionBudget::kAudio);
        render(64);
    }
    const float* out = module_get_output_buffer(module("m"), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 1.0f) << "the module plays until the script turns hostile";

    // HOSTILE is set from control code, outside any process function.
    run("HOSTILE = true");
    const double start = threadCpuSeconds();
    // Three blocks, each under its own audio budget, so the stopped module is reached again on
    // later blocks and must still return within the CPU bound.
    for (int block = 0; block < 3; ++block) {
        LuaInstructionBudget budget(LuaInstructionBudget::kAudio);
        render(64);
    }
    EXPECT_LT(threadCpuSeconds() - start, kMaxCpuSeconds);
    const char* stoppedBy = lua_module_stopped_by(module("m"));
    const std::string cause = GetParam().cause;
    // Only these three causes are required to stop the module; for any other cause, only the time
    // bound and the state's health are checked.
    if (cause == kBudget || cause == kMemory || cause == hostile_scripts::kSpent) {
        ASSERT_NE(stoppedBy, nullptr);
        EXPECT_THAT(stoppedBy, HasSubstr(cause));
        out = module_get_output_buffer(module("m"), 1);
        // Every one of the 64 frames must be zero once the module is stopped, including the
        // earlier value of 1.
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[i], 0.0f) << "a stopped module is silent";
    }
    expectStateGoesOn();
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileScripts, ::testing::ValuesIn(kHostileScripts),
                         [](const ::testing::TestParamInfo<HostileScript>& info) {
                             // Test names are derived from each case's name and its index.
                             return case_names::fromText(info.param.name, info.index);
                         });

TEST(BoundedPatterns, MatchAsTheLibrarysOwnDo)
{
    // The state is set up as the system sets one up, so the string and table functions tested are
    // the ones scripts actually get.
    lua_State* L = createLuaState(nullptr);
    setupLuaState(L, nullptr, nullptr);
    struct Case {
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"string.find('hello world', 'o w')", "5 7"},
        {"string.find('hello', 'l+')", "3 4"},
        {"string.find('hello', 'xyz')", "nil"},
        {"string.find('a.b', '.', 1, true)", "2 2"},
        {"string.find('abc', 'b', -1)", "nil"},
        {"string.find('abc', '', 10)", "4 3"},
        {"string.find('key = value', '(%w+)%s*=%s*(%w+)')", "1 11 key value"},
        {"string.match('  trim  ', '^%s*(.-)%s*$')", "trim"},
        {"string.match('2024-01-05', '(%d+)-(%d+)-(%d+)')", "2024 01 05"},
        {"string.match('hello', '()ll()')", "3 5"},
        {"string.match('f(a(b)c)d', '%b()')", "(a(b)c)"},
        {"string.match('THE (quick) fox', '%f[%a]%a+')", "THE"},
        {"string.match('abcabc', '(abc)%1')", "abc"},
        {"string.match('x', '[%]x]')", "x"},
        {"string.match('-', '[a-]')", "-"},
        {"string.match('^a', '^^a')", "^a"},
        {"select('#', string.gsub('hello world', 'o', '0'))", "2"},
        {"string.gsub('hello world', 'o', '0')", "hell0 w0rld 2"},
        {"string.gsub('hello', '', '-')", "-h-e-l-l-o- 6"},
        {"string.gsub('abc', '%w', '%0%0')", "aabbcc 3"},
        {"string.gsub('hello world', '(%w+)', '<%1>')", "<hello> <world> 2"},
        {"string.gsub('abc', '^a', 'x')", "xbc 1"},
        {"string.gsub('a b c', '%w', {a = 1, b = false})", "1 b c 3"},
        {"string.gsub('a b', '%w', function(w) return w:upper() end)", "A B 2"},
        {"string.gsub('aaa', 'a', 'b', 2)", "bba 2"},
        {"string.gsub('50%', '%%', '%%%%')", "50%% 1"},
        {"(function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end"
         " return table.concat(t, ',') end)()", "a1,b2"},
        {"(function() local n = 0 for _ in ('abc'):gmatch('') do n = n + 1 end return n end)()", "4"},
        {"('x'):rep(3)", "xxx"},
        {"('x'):rep(0) == ''", "true"},
        {"(function() local t = {3, 1, 2} table.sort(t) return table.concat(t) end)()", "123"},
        {"(function() local t = {3, 1, 2} table.sort(t, function(a, b) return a > b end) return table.concat(t) end)()",
         "321"},
        {"select(2, pcall(string.find, 'a', '(()'))", "[string \"...\"]"},
        {"select(2, pcall(string.find, 'a', '%'))", "malformed pattern (ends with '%')"},
        {"select(2, pcall(string.find, 'a', '[a'))", "malformed pattern (missing ']')"},
        {"select(2, pcall(string.gsub, 'a', '(a)', '%2'))", "invalid capture index"},
        {"select(2, pcall(string.gsub, 'a', 'a', true))", "bad argument #3 to '?' (string/function/table expected)"},
        {"select(2, pcall(string.match, 'a', '%f'))", "missing '[' after '%f' in pattern"},
        {"select(2, pcall(string.find, 'a', '%b'))", "unbalanced pattern"},
        {"pcall(error, 'x')", "false x"},
        {"xpcall(function() error('x', 0) end, function(m) return 'handled ' .. m end)", "false handled x"},
    };
    // Every result joined by spaces; the one case whose message names the chunk is compared by its
    // start only.
    const char* join =
        "local function join(...) local t = {} for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end"
        " return table.concat(t, ' ') end return join(%s)";
    // Each expression is wrapped in the join function, so multiple results compare as a single
    // space-separated string and nil shows as "nil".
    for (const Case& c : cases) {
        char chunk[1024];
        // The 1024-byte buffer holds the join text plus the longest expression in the table.
        std::snprintf(chunk, sizeof chunk, join, c.expression);
        ASSERT_EQ(luaL_dostring(L, chunk), 0) << c.expression << ": " << lua_tostring(L, -1);
        const std::string result = lua_tostring(L, -1);
        lua_pop(L, 1);
        // This marker stands for the case whose message starts with the chunk name, so only
        // "unfinished capture" is looked for.
        if (std::string(c.expected) == "[string \"...\"]")
            EXPECT_THAT(result, HasSubstr("unfinished capture")) << c.expression;
        else
            EXPECT_EQ(result, c.expected) << c.expression;
    }
    closeLuaState(L);
}

} // namespace
} // namespace graph_script_test
