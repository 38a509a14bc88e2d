/*
 * Tests LuaRef, a handle on a Lua value, and the protected-call helpers that turn Lua errors into
 * LuaException. Each test works on the fixture's state. LuaRef operations that can raise a Lua
 * error run inside runProtected through failureOf, so a raised error becomes a message string to
 * compare. The tests also check that the helpers leave the Lua stack as they found it, and that a
 * reference keeps its value from being collected while any copy of it lives.
 */
#include "lua/binding/lua_exception.h"
#include "lua/binding/lua_ref.h"

#include "binding_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using binding_test::LuaFixture;
using LuaIntf::LuaException;
using LuaIntf::LuaRef;

// Adds two helpers to LuaFixture's state: one runs code protected and yields its error text, the
// other reads a global as a LuaRef.
class LuaRefTest : public LuaFixture {
protected:
    // Runs body protected and answers the error message, or "" when it succeeded.
    std::string failureOf(const std::function<void(lua_State*)>& body)
    {
        try {
            // Both Lua errors and C++ exceptions thrown in body come out of runProtected as
            // LuaException, as the last test shows, so neither escapes failureOf.
            LuaIntf::runProtected(state, body);
        } catch (const LuaException& error) {
            return error.what();
        }
        // An empty string means success, so callers compare the result with "".
        return "";
    }

    // Indexing through LuaRef can raise a Lua error (indexing a number does, below), so the tests
    // call this from inside failureOf.
    LuaRef global(const char* name) { return LuaRef::globals(state).get(name); }
};

TEST_F(LuaRefTest, ReadsAndWritesScriptTables)
{
    // proxy's __index appends '!' to the key, and __newindex doubles the value before storing it
    // raw. The checks below can therefore tell whether LuaRef reads and writes go through
    // metamethods.
    ASSERT_EQ(run("info = {name = 'cutoff', min = 20, max = '20000', labels = {'low', 'mid', 'high'}}\n"
                  "proxy = setmetatable({}, {__index = function(t, k) return k .. '!' end,\n"
                  "                         __newindex = function(t, k, v) rawset(t, k, v * 2) end})"),
              "");
    EXPECT_EQ(failureOf([&](lua_State*) {
                  const LuaRef info = global("info");
                  EXPECT_EQ(info.type(), LUA_TTABLE);
                  EXPECT_EQ(info.toString("name"), "cutoff");
                  EXPECT_EQ(info.get("min").toNumber(), 20.0);
                  // max holds the string '20000', and toInteger accepts it because Lua converts
                  // numeric strings.
                  EXPECT_EQ(info.get("max").toInteger(), 20000) << "numeric strings convert";
                  EXPECT_EQ(info.get("missing").type(), LUA_TNIL);
                  const LuaRef labels = info.get("labels");
                  EXPECT_EQ(labels.length(), 3);
                  EXPECT_EQ(labels.element(2).toString(), "mid");
                  // element(4) is past the length of 3; it yields a nil value, not an error.
                  EXPECT_EQ(labels.element(4).value().type(), LUA_TNIL);
                  // The stored value is the same Lua number, so eval reads info.seen as 20
                  // afterwards.
                  info.set("seen", info.get("min"));
                  // Setting an empty LuaRef stores nil, which removes the field, so
                  // eval("info.name") gives "nil".
                  info.set("name", LuaRef());

                  const LuaRef proxy = global("proxy");
                  EXPECT_EQ(proxy.toString("key"), "key!") << "reads use metamethods";
                  const LuaRef twenty = LuaRef::globals(state).get("info").get("min");
                  // proxy has no raw 'written' field, so __newindex runs and stores 20 * 2 = 40,
                  // which rawget confirms below.
                  proxy.set("written", twenty);
              }),
              "");
    EXPECT_EQ(eval("info.seen"), "20");
    EXPECT_EQ(eval("info.name"), "nil");
    EXPECT_EQ(eval("rawget(proxy, 'written')"), "40") << "writes use metamethods";
}

TEST_F(LuaRefTest, EmptyAndNilReferences)
{
    const LuaRef empty;
    // A default LuaRef refers to nothing. Its type is -1, which is distinct from LUA_TNIL, and it
    // tests false.
    EXPECT_EQ(empty.type(), -1);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.toBoolean());
    EXPECT_EQ(LuaRef::empty(state).type(), -1);
    lua_pushnil(state);
    // popFromStack removes the pushed nil, which returns the top to 0, and yields a non-empty
    // reference whose type is nil.
    const LuaRef nil = LuaRef::popFromStack(state);
    EXPECT_EQ(nil.type(), LUA_TNIL);
    EXPECT_FALSE(nil.isEmpty());
    EXPECT_EQ(lua_gettop(state), 0);
    EXPECT_TRUE(global("math").toBoolean());
}

TEST_F(LuaRefTest, ConversionsRaiseTheArgumentErrors)
{
    // sized's __len answers 7, badly's answers a string, and plain has no metatable; each one
    // feeds a length case below.
    ASSERT_EQ(run("t = {}; n = 5; s = 'abc'\n"
                  "sized = newproxy(true); getmetatable(sized).__len = function() return 7 end\n"
                  "badly = newproxy(true); getmetatable(badly).__len = function() return 'many' end\n"
                  "plain = newproxy(false)"),
              "");
    struct Case {
        const char* name;
        std::function<void(const LuaRef&)> use;
        // Matched as a substring, because Lua prefixes messages with a location such as "test:1:".
        const char* error; // a part of the message
    };
    const Case cases[] = {
        {"n", [](const LuaRef& v) { v.length(); }, "attempt to get length of a number value"},
        {"plain", [](const LuaRef& v) { v.length(); }, "attempt to get length of a userdata value"},
        {"badly", [](const LuaRef& v) { v.length(); }, "object length is not a number"},
        {"t", [](const LuaRef& v) { v.toString(); }, "string expected, got table"},
        {"s", [](const LuaRef& v) { v.toInteger(); }, "number expected, got string"},
        {"t", [](const LuaRef& v) { v.toNumber(); }, "number expected, got table"},
        {"n", [](const LuaRef& v) { v.get("x"); }, "attempt to index"},
    };
    for (const Case& c : cases) {
        // Each use runs protected, so the Lua error it raises becomes the text searched for
        // c.error.
        const std::string error = failureOf([&](lua_State*) { c.use(global(c.name)); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_EQ(failureOf([&](lua_State*) {
                  EXPECT_EQ(global("sized").length(), 7);
                  EXPECT_EQ(global("s").length(), 3);
                  // A number converts to a string ("5"), unlike the table that failed above.
                  EXPECT_EQ(global("n").toString(), "5");
              }),
              "");
    // Failed conversions must leave nothing behind on the stack.
    EXPECT_EQ(lua_gettop(state), 0);
}

TEST_F(LuaRefTest, ReferencesPinValuesUntilTheLastCopyGoes)
{
    // __gc sets collected when the userdata is finalized, which lets the test see whether any
    // LuaRef still pins it.
    ASSERT_EQ(run("collected = false\n"
                  "pinned = newproxy(true)\n"
                  "getmetatable(pinned).__gc = function() collected = true end"),
              "");
    auto collect = [this] { ASSERT_EQ(run("collectgarbage(); collectgarbage()"), ""); };
    {
        LuaRef first = global("pinned");
        // From here on, only LuaRefs hold the userdata.
        ASSERT_EQ(run("pinned = nil"), "");
        LuaRef second;
        {
            const LuaRef copy = first;
            second = copy;
        }
        // Releasing first leaves second, assigned from copy before copy's scope ended, as the only
        // holder.
        first = LuaRef();
        collect();
        EXPECT_EQ(eval("collected"), "false") << "the copy still pins it";
        // Moving keeps exactly one holder, so the value stays pinned until moved is destroyed at
        // the closing brace.
        LuaRef moved = std::move(second);
        collect();
        EXPECT_EQ(eval("collected"), "false");
    }
    collect();
    EXPECT_EQ(eval("collected"), "true");
}

class ProtectedCallTest : public LuaFixture {};

TEST_F(ProtectedCallTest, FailedCallThrowsTheMessageWithItsTraceback)
{
    ASSERT_EQ(run("function fails(x) error('boom ' .. x) end\n"
                  "function adds(a, b) return a + b, 'done' end"),
              "");
    // 99 sits below the function so the test can show that callProtected removes only the
    // function, its argument and the error message.
    lua_pushinteger(state, 99);
    lua_getglobal(state, "fails");
    lua_pushstring(state, "now");
    try {
        LuaIntf::callProtected(state, 1, 0);
        ADD_FAILURE() << "no exception";
    } catch (const LuaException& error) {
        const std::string message = error.what();
        // The message begins with the chunk name and line from error(), and a traceback follows
        // it.
        EXPECT_EQ(message.rfind("test:1: boom now", 0), 0u) << message;
        EXPECT_NE(message.find("stack traceback:"), std::string::npos) << message;
    }
    ASSERT_EQ(lua_gettop(state), 1) << "the function, its arguments and the message are gone";
    lua_pop(state, 1);

    lua_getglobal(state, "adds");
    lua_pushnumber(state, 2);
    lua_pushnumber(state, 3);
    // Two results are requested, so the sum 5 and 'done' remain at indices 1 and 2.
    LuaIntf::callProtected(state, 2, 2);
    ASSERT_EQ(lua_gettop(state), 2);
    EXPECT_EQ(lua_tonumber(state, 1), 5.0);
    EXPECT_STREQ(lua_tostring(state, 2), "done");
}

TEST_F(ProtectedCallTest, RaiseLeavesTheMessageOnTheStack)
{
    // The traceback handler sits at index 1 and is passed as the message handler to lua_pcall.
    lua_pushcfunction(state, LuaIntf::luaErrorTraceback);
    ASSERT_EQ(luaL_loadstring(state, "error('plain', 0)"), 0);
    ASSERT_NE(lua_pcall(state, 0, 0, 1), 0);
    try {
        // The handler lies under the message; raiseLuaException removes it and leaves the message
        // at index 1.
        LuaIntf::raiseLuaException(state);
        ADD_FAILURE() << "no exception";
    } catch (const LuaException& error) {
        EXPECT_EQ(std::string(error.what()).rfind("plain\nstack traceback:", 0), 0u) << error.what();
    }
    ASSERT_EQ(lua_gettop(state), 1) << "the handler is removed, the message stays";
    EXPECT_EQ(std::string(lua_tostring(state, 1)).rfind("plain", 0), 0u);
    // With an empty stack, raiseLuaCallException has no message to read and reports "unknown
    // error".
    lua_settop(state, 0);
    EXPECT_THROW(
        {
            try {
                LuaIntf::raiseLuaCallException(state);
            } catch (const LuaException& error) {
                EXPECT_STREQ(error.what(), "unknown error");
                throw;
            }
        },
        LuaException);
}

TEST_F(ProtectedCallTest, TracebackHandlerKeepsOtherValuesAndWorksWithoutDebug)
{
    ASSERT_EQ(run("marker = {}\n"
                  "function throwsTable() error(marker) end"),
              "");
    lua_pushcfunction(state, LuaIntf::luaErrorTraceback);
    lua_getglobal(state, "throwsTable");
    ASSERT_NE(lua_pcall(state, 0, 0, 1), 0);
    lua_getglobal(state, "marker");
    // A non-string error value passes through the handler as the same table, with no traceback
    // attached.
    EXPECT_TRUE(lua_rawequal(state, -1, -2)) << "a table error is returned unchanged";
    lua_settop(state, 0);

    // Without the debug table the handler still works; the message is then just "bare" with no
    // traceback.
    ASSERT_EQ(run("debug = nil"), "");
    ASSERT_EQ(luaL_loadstring(state, "error('bare', 0)"), 0);
    try {
        LuaIntf::callProtected(state, 0, 0);
    } catch (const LuaException& error) {
        EXPECT_STREQ(error.what(), "bare");
    }
    EXPECT_EQ(lua_gettop(state), 0);
}

TEST_F(ProtectedCallTest, ProtectedSystemCodeReportsLuaErrorsAndExceptions)
{
    struct Case {
        std::function<void(lua_State*)> body;
        const char* message;
    };
    // The three ways body fails here are luaL_error, a C++ exception, and a Lua runtime error from
    // indexing nil.
    const Case cases[] = {
        {[](lua_State* L) { luaL_error(L, "bad %d", 7); }, "bad 7"},
        {[](lua_State*) { throw std::runtime_error("thrown"); }, "thrown"},
        {[](lua_State* L) {
             lua_pushnil(L);
             lua_gettable(L, -1);
         },
         "attempt to index a nil value"},
    };
    for (const Case& c : cases) {
        // A marker at the base of the stack checks that runProtected restores the stack height
        // after each failure.
        lua_pushinteger(state, 1);
        try {
            LuaIntf::runProtected(state, c.body);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const LuaException& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(lua_gettop(state), 1) << "the stack is as it was";
        lua_settop(state, 0);
    }
    bool ran = false;
    // On success, values pushed by body are discarded as well, so the top stays 0.
    LuaIntf::runProtected(state, [&](lua_State* L) {
        lua_pushinteger(L, 5);
        ran = true;
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(lua_gettop(state), 0);
}

} // namespace
