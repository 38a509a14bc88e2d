// What a state's scripts can do to the thread that runs them beyond running long: finalizers that
// fail or never end wherever the collector runs them, library functions that do much work in C,
// strings made to collide in the string table, and a heap grown without end.

#include "lua/lua_state.h"
#include "lua/script_limits.h"
#include "lua_test_support.h"
#include "tests/support/hostile_scripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::HasSubstr;
using hostile_scripts::kMaxCpuSeconds;
using hostile_scripts::threadCpuSeconds;
using luatest::errorOf;
using luatest::eval;
using luatest::run;
using luatest::ScopedState;

// Leaves `count` unreachable proxies whose finalizer runs `body` (kept alive in the global `kept`
// instead when `keep` is true).
std::string proxiesWithFinalizer(const std::string& body, int count, bool keep)
{
    return "kept = kept or {} for i = 1, " + std::to_string(count) +
           " do local p = newproxy(true) getmetatable(p).__gc = function() " + body + " end " +
           (keep ? "kept[#kept + 1] = p " : "") + "end";
}

constexpr const char* kEndless = "while true do end";
constexpr const char* kFailing = "error('finalizer failed')";

// ---- Finalizers ----

// A collection that the host starts outside any protected call and any budget (as the plug-in's
// suspend and a host's allocating call do) runs failing and endless finalizers and comes back with
// the state still usable.
TEST(Finalizers, AHostsUnprotectedCollectionSurvivesFailingAndEndlessOnes)
{
    for (const char* body : {kFailing, kEndless}) {
        ScopedState state;
        run(state, proxiesWithFinalizer(body, 3, false));
        const double start = threadCpuSeconds();
        lua_gc(state, LUA_GCCOLLECT, 0);
        EXPECT_LT(threadCpuSeconds() - start, kMaxCpuSeconds) << body;
        EXPECT_EQ(eval(state, "1 + 1"), "2") << body;
        EXPECT_EQ(LuaInstructionBudget::remaining(), -1) << "the finalizers' own budget is closed again";
    }
}

// The collector also runs in steps inside a host's allocating call: a failing finalizer there must
// not reach the panic handler.
TEST(Finalizers, StepsInsideTheHostsOwnCallsSurviveFailingOnes)
{
    ScopedState state;
    run(state, proxiesWithFinalizer(kFailing, 100, false));
    for (int i = 0; i < 20000; ++i) {
        lua_newtable(state);
        lua_pop(state, 1);
    }
    EXPECT_EQ(eval(state, "1 + 1"), "2");
}

// Inside a script's call the finalizer is held by the call's budget like the script itself, and a
// failing one leaves the script going.
TEST(Finalizers, InsideAScriptsCallTheyShareItsBudget)
{
    ScopedState state;
    {
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        const double start = threadCpuSeconds();
        EXPECT_THAT(errorOf(state, proxiesWithFinalizer(kEndless, 5, false) + " collectgarbage() while true do end"),
                    HasSubstr(hostile_scripts::kBudget));
        EXPECT_LT(threadCpuSeconds() - start, kMaxCpuSeconds);
    }
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    EXPECT_EQ(errorOf(state, proxiesWithFinalizer(kFailing, 1, false) + " collectgarbage() went = true"), "");
    EXPECT_EQ(eval(state, "went"), "true");
}

// Closing a state runs every finalizer its scripts left: all of them together within a budget.
TEST(Finalizers, ClosingAStateWithEndlessOnesComesBack)
{
    lua_State* state = createLuaState(nullptr);
    setupLuaState(state, nullptr, nullptr);
    run(state, proxiesWithFinalizer(kEndless, 5, true));
    run(state, proxiesWithFinalizer(kFailing, 5, true));
    run(state, "closed = 0");
    const double start = threadCpuSeconds();
    closeLuaState(state);
    EXPECT_LT(threadCpuSeconds() - start, kMaxCpuSeconds);
}

// ---- Library functions that work in C ----

// The charged functions still give the library's results.
TEST(ChargedLibrary, GivesTheLibrarysResults)
{
    ScopedState state;
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    struct Case {
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"(function() local t = {1, 2, 3} table.insert(t, 1, 0) return table.concat(t, ',') end)()", "0,1,2,3"},
        {"(function() local t = {1, 2, 3} table.insert(t, 4) return table.concat(t, ',') end)()", "1,2,3,4"},
        {"(function() local t = {1, 2, 3} table.insert(t, 2, 'x') return table.concat(t, ',') end)()", "1,x,2,3"},
        {"select(2, pcall(table.insert, {}, 1, 2, 3))", "wrong number of arguments to 'insert'"},
        {"(function() local t = {1, 2, 3} return table.remove(t, 1) .. table.concat(t, ',') end)()", "12,3"},
        {"(function() local t = {1, 2, 3} return table.remove(t) .. table.concat(t, ',') end)()", "31,2"},
        {"table.remove({})", "nil"},
        {"table.concat({1, 2, 3}, '-', 2)", "2-3"},
        {"table.concat({1, 2, 3}, '-', 2, 2)", "2"},
        {"table.concat({}, '-')", ""},
        {"table.concat({1, 2, 3}, '', 3, 1)", ""},
        {"select(2, pcall(table.concat, {1, {}, 3}))", "invalid value (table) at index 2 in table for 'concat'"},
        {"table.maxn({1, 2, [10] = 1, [7.5] = 1, x = 1})", "10"},
        {"table.maxn({})", "0"},
        {"table.maxn({[-3] = 1})", "0"},
        {"select(2, pcall(table.maxn, 1))", "bad argument #1 to '?' (table expected, got number)"},
        {"collectgarbage('count') > 0", "true"},
        {"collectgarbage()", "0"},
        {"(function() msleep(1) return 'slept' end)()", "slept"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(state, c.expression), c.expected) << c.expression;
}

// ---- The string table ----

// Lines that Lua 5.1's own string hash cannot tell apart (it reads at most 32 bytes of a long
// string): a megabyte of them, kept as strings, takes about as long as a megabyte of ordinary lines
// (as a state chunk's lines are when the scripts read it).
TEST(StringTable, CollidingLinesTakeAboutAsLongAsOrdinaryOnes)
{
    constexpr int kLength = 40;  // Lua's hash reads every 2nd byte from the last: the odd ones
    constexpr int kLines = (1 << 20) / (kLength + 1);
    auto text = [&](bool colliding) {
        std::string all;
        for (int n = 0; n < kLines; ++n) {
            std::string line(kLength, 'x');
            const std::string number = std::to_string(n);
            for (std::size_t d = 0; d < number.size(); ++d) {
                // Colliding: the digits only at bytes the hash skips, near the end, so that telling
                // two lines apart compares most of them.
                const std::size_t at = kLength - 1 - 2 * d - (colliding ? 1 : 0);
                line[at] = number[d];
            }
            all += line;
            all += '\n';
        }
        return all;
    };
    auto secondsToKeep = [](const std::string& chunk) {
        ScopedState state;
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        lua_pushlstring(state, chunk.data(), chunk.size());
        lua_setglobal(state, "chunk");
        const double start = threadCpuSeconds();
        EXPECT_EQ(eval(state, "(function() local t = {} for l in chunk:gmatch('[^\\n]+') do t[#t + 1] = l end "
                              "return #t end)()"),
                  std::to_string(kLines));
        return threadCpuSeconds() - start;
    };
    const double ordinary = secondsToKeep(text(false));
    const double colliding = secondsToKeep(text(true));
    EXPECT_LT(colliding, 4 * ordinary + 0.05) << "ordinary " << ordinary << " s";
}

// ---- The heap ----

// A state whose heap reaches the limit stops the script that grows it, with a message that says so,
// and goes on serving calls that need little.
TEST(HeapLimit, AScriptGrowingTheHeapPastTheLimitStopsWithTheCause)
{
    struct Restore {
        ~Restore() { script_limits::setHeapLimit(script_limits::kHeapLimit); }
    } restore;
    script_limits::setHeapLimit(std::size_t{32} << 20);
    ScopedState state;
    for (int call = 0; call < 3; ++call) {
        // Each call alone stays within its budget: together they would grow the heap past 32 MB.
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        const std::string error = errorOf(state, "kept = kept or {} for i = 1, 2e5 do kept[#kept + 1] = {i} end");
        if (!error.empty()) {
            EXPECT_THAT(error, HasSubstr("its Lua state holds as much as it may"));
            break;
        }
        ASSERT_LT(call, 2) << "the heap grew past its limit";
    }
    EXPECT_LT(lua_gc(state, LUA_GCCOUNT, 0), 40 * 1024);
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    EXPECT_EQ(eval(state, "1 + 1"), "2");
}

} // namespace
