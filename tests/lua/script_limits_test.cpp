// What a state's scripts can do to the thread that runs them beyond running long: finalizers that
// fail or never end wherever the collector runs them, library functions that do much work in C,
// strings made to collide in the string table, and a heap grown without end.

#include "lua/lua_state.h"
#include "lua/script_limits.h"
#include "lua_test_support.h"
#include "tests/support/case_names.h"
#include "tests/support/hostile_scripts.h"
#include "tests/support/scratch_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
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

// ---- Work in Lua's core ----

// Work that takes Lua a single instruction however large it is, and allocates nothing: a loop of it
// runs until its budget is spent, and ends within about the time that the budget's worth of plain
// instructions takes (here within four times that, and a quarter of a second; past that the loop
// ends itself, so that a fault fails the test instead of hanging it).
struct CoreWork {
    const char* name;
    const char* setup;  // run under a control budget of its own, statement by statement (';;')
    const char* body;   // of the loop
    const char* locale = nullptr;  // the collation the loop runs under, when not the C locale's
};

// A table whose length Lua finds by a linear scan: 2^21 slots of its array part in use, and the
// keys (2^21 + 1) * 2^m in its hash part up past 2^31.
constexpr const char* kScannedTable =
    "scanned = {} for m = 0, 9 do scanned[(2^21 + 1) * 2^m] = true end;; for i = 1, 2^21 do scanned[i] = true end";
// An 8 MB string and another that differs from it in the last byte.
constexpr const char* kLongStrings = "big = ('a'):rep(2^23);; other = big:sub(1, -2) .. 'b'";

const CoreWork kCoreWork[] = {
    {"length of a table scanned linearly", kScannedTable, "local _ = #scanned"},
    // The key inserted is taken out again, so that the table keeps its shape.
    {"table.insert at its end", kScannedTable, "table.insert(scanned, true) scanned[2^21 + 2] = nil"},
    {"table.getn of it", kScannedTable, "local _ = table.getn(scanned)"},
    {"unpack of it", kScannedTable, "pcall(unpack, scanned)"},
    {"a copy of a string that exists", kLongStrings, "local _ = big:sub(1)"},
    {"a concatenation equal to a string that exists", "big = ('a'):rep(2^23);; first, second = big:sub(1, 2^22), big:sub(2^22 + 1)",
     "local _ = first .. second"},
    {"strings that differ in the last byte compared", kLongStrings, "local _ = big < other"},
    {"lower case of a lower-case string", kLongStrings, "local _ = big:lower()"},
    {"upper case of an upper-case string", "big = ('A'):rep(2^23)", "local _ = big:upper()"},
    {"a string reversed into itself", kLongStrings, "local _ = big:reverse()"},
    {"a string quoted", kLongStrings, "local _ = string.format('%q', big)"},
    {"a number read from a long string", "digits = ('1'):rep(2^23)", "local _ = digits + 0"},
    {"a number read in base 16", kLongStrings, "local _ = tonumber(big, 16)"},
    {"strings compared in a collating locale", kLongStrings, "local _ = big < other", "de_DE.UTF-8"},
    // A number written as a string that already exists: its few bytes are all Lua sees of sprintf.
    {"a number written by tostring", "number = 1.5", "local _ = tostring(number)"},
    {"a number written by a concatenation", "number = 1e308", "local _ = number .. ''"},
    {"a long number written by string.format", "number = 1e308", "local _ = string.format('%.99f', number)"},
    {"texts compared in natural order", kLongStrings, "local _ = utf8.less(big, other)"},
    {"a long run of digits compared in natural order", "digits = ('1'):rep(2^23)", "local _ = utf8.less(digits, '2')"},
    // System calls and the C library's time zone, which take microseconds a call. `folder` is the
    // test's own scratch folder.
    {"the processor time read", "", "local _ = os.clock()"},
    {"a date turned into a time", "date = {year = 2020, month = 7, day = 1, hour = 3}", "local _ = os.time(date)"},
    {"the date written", "", "local _ = os.date()"},
    {"the date written in a long format", "format = ('%s'):rep(1000)", "local _ = os.date(format)"},
    {"an environment variable read", "", "local _ = os.getenv('MODULEPATH')"},
    {"the locale changed", "", "os.setlocale('C.UTF-8', 'time') os.setlocale('C', 'time')"},
    {"a missing file removed", "missing = folder .. '/missing'", "os.remove(missing)"},
    {"a missing file renamed", "missing = folder .. '/missing'", "os.rename(missing, missing .. '2')"},
    {"a missing file opened", "missing = folder .. '/missing'", "io.open(missing)"},
    {"a file's status read", "", "local _ = utf8.stat(folder)"},
    {"the current folder read", "", "local _ = utf8.pwd()"},
    {"a file read at its end", "file = io.open(folder .. '/file', 'w+')", "file:seek('end') file:read(1)"},
    {"a file written unbuffered", "file = io.open(folder .. '/file', 'w') file:setvbuf('no')", "file:write('x')"},
    {"a file flushed", "file = io.open(folder .. '/file', 'w')", "file:write('x') file:flush()"},
    {"a process started", "", "os.execute('true')"},
};

// The thread's CPU time that a control budget of plain instructions takes.
double plainBudgetSeconds()
{
    static const double seconds = [] {
        ScopedState state;
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        const double start = threadCpuSeconds();
        errorOf(state, "while true do end");
        return threadCpuSeconds() - start;
    }();
    return seconds;
}

class CoreWorkLoops : public ::testing::TestWithParam<CoreWork> {};

TEST_P(CoreWorkLoops, StopWithinTheBudgetsTime)
{
    const CoreWork& work = GetParam();
    const double plain = plainBudgetSeconds();
    const test_support::ScratchTree scratch("script-limits");
    ASSERT_FALSE(scratch.root().empty());
    ScopedState state;
    lua_pushstring(state, scratch.root().c_str());
    lua_setglobal(state, "folder");
    std::string setup = work.setup;
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t end = setup.find(";;", at);
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        ASSERT_EQ(errorOf(state, setup.substr(at, end == std::string::npos ? end : end - at)), "");
        at = end == std::string::npos ? end : end + 2;
    }
    struct Collation {
        explicit Collation(const char* locale) : set(locale && std::setlocale(LC_COLLATE, locale)) {}
        ~Collation()
        {
            if (set)
                std::setlocale(LC_COLLATE, "C");
        }
        bool set;
    } collation(work.locale);
    if (work.locale && !collation.set)
        GTEST_SKIP() << "the locale " << work.locale << " is not installed";

    const double bound = 4 * plain + 0.25;
    const std::string loop = "local deadline = os.clock() + " + std::to_string(bound) + " while true do " + work.body +
                             " if os.clock() > deadline then error('still running', 0) end end";
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    const double start = threadCpuSeconds();
    EXPECT_NE(errorOf(state, loop), "still running");
    const double seconds = threadCpuSeconds() - start;
    ASSERT_NE(LuaInstructionBudget::spentReason(), nullptr);
    EXPECT_THAT(LuaInstructionBudget::spentReason(), HasSubstr(hostile_scripts::kBudget));
    EXPECT_LT(seconds, bound) << "a control budget of plain instructions takes " << plain << " s";
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreWorkLoops, ::testing::ValuesIn(kCoreWork),
                         [](const ::testing::TestParamInfo<CoreWork>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

// The charge never raises inside Lua's core, where the host may have called without protection: a
// host's call that spends the budget gets its result, the script stops at its next instruction, and
// the count hook goes back to its interval, so later calls run at full speed.
TEST(CoreWork, SpendsTheBudgetWithoutRaisingAndTheScriptStopsAtItsNextInstruction)
{
    ScopedState state;
    {
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        run(state, "big = ('a'):rep(2^20)");
    }
    auto copyBig = [&] {
        lua_getglobal(state, "big");
        std::size_t length = 0;
        const char* text = lua_tolstring(state, -1, &length);
        lua_pushlstring(state, text, length);  // as the host would, outside any protected call
        const bool same = lua_rawequal(state, -1, -2) != 0;
        lua_pop(state, 2);
        return same;
    };
    {
        LuaInstructionBudget budget(1000);
        EXPECT_TRUE(copyBig());
        EXPECT_THAT(LuaInstructionBudget::spentReason(), HasSubstr(hostile_scripts::kBudget));
        EXPECT_THAT(errorOf(state, "stopped = false"), HasSubstr(hostile_scripts::kBudget));
        EXPECT_EQ(lua_gethookcount(state), script_limits::kHookInterval);
    }
    {
        // Spent by the host, and closed before a script ran.
        LuaInstructionBudget budget(1000);
        EXPECT_TRUE(copyBig());
    }
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    EXPECT_EQ(eval(state, "stopped"), "nil");
    EXPECT_EQ(eval(state, "1 + 1"), "2");
    EXPECT_EQ(lua_gethookcount(state), script_limits::kHookInterval);
}

// Strings compared, tables whose length is found, and numbers written give Lua's results.
TEST(CoreWork, ChargedOperationsGiveLuasResults)
{
    ScopedState state;
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"'abc' < 'abd'", "true"},
        {"'abd' < 'abc'", "false"},
        {"'ab' < 'abc'", "true"},
        {"'abc' <= 'abc'", "true"},
        {"'' < 'a'", "true"},
        {"'a\\0b' < 'a\\0c'", "true"},
        {"'a\\0' < 'a'", "false"},
        {"(('x'):rep(100) .. 'a') < (('x'):rep(100) .. 'b')", "true"},
        {"#({1, 2, 3, nil, 5})", "5"},
        {"#({n = 1})", "0"},
        {"(function() local t = {} for m = 0, 31 do t[2^m] = true end t[3] = true return #t end)()", "4"},
        {"'10' + 1", "11"},
        {"tonumber('  0x10  ')", "16"},
        {"tonumber('ff', 16)", "255"},
        {"tonumber('z', 36)", "35"},
        {"('AbC'):lower() .. ('AbC'):upper() .. ('AbC'):reverse()", "abcABCCbA"},
        {"string.lower == utf8.lower and string.upper == utf8.upper", "true"},
        {"string.format('%q|%s|%d', 'a\\nb', 'x', 3)", "\"a\\\nb\"|x|3"},
        {"string.format('%5.1f|%-4d|%x|%c|%.3e|%g|%%', 2.25, 7, 255, 65, 1234.5, 0.5)", "  2.2|7   |ff|A|1.234e+03|0.5|%"},
        {"#string.format('%.99f', -1e308)", "410"},
        {"string.format('%s %d', 1.5, '12')", "1.5 12"},
        {"select(2, pcall(string.format, '%d'))", "bad argument #2 to '?' (no value)"},
        {"tostring(1e308) .. '|' .. 2^53 .. '|' .. -0.1", "1e+308|9.007199254741e+15|-0.1"},
        {"tostring(utf8.less('file2', 'file10')) .. tostring(utf8.less('B', 'a'))", "truefalse"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(state, c.expression), c.expected) << c.expression;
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
