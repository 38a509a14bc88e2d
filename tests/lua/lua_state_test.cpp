// Creating and setting up states: globals and libraries, the start-up script and the development
// tree, the runners the system calls Lua through, and the editor state set-up.

#include "lua/liborv.h"
#include "lua/lua_state.h"
#include "lua_test_support.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using luatest::DebugCapture;
using luatest::EnvGuard;
using luatest::errorOf;
using luatest::eval;
using luatest::run;
using luatest::ScopedState;
using luatest::TempDir;

// ---- State creation and the start-up set ----

TEST(LuaStateSetup, GivesEveryStateItsGlobalsAndTables)
{
    // The third argument becomes the state's registry object, which lua_getRegistryObject returns.
    // Only its address is compared.
    int owner = 0;
    ScopedState state(nullptr, nullptr, &owner);
    // Setting up a state leaves its stack empty.
    EXPECT_EQ(lua_gettop(state), 0);
    EXPECT_EQ(lua_getRegistryObject(state), &owner);

    const char* functions[] = {"print", "debugPrint", "isDebugBuild", "getBitness", "msleep", "timestamp",
                               "c_traceback", "stringToPtr", "ptrToString", "pcallLocked"};
    for (const char* name : functions)
        EXPECT_EQ(eval(state, std::string("type(") + name + ")"), "function") << name;
    const char* tables[] = {"utf8", "zlib", "orv", "uuid", "socket", "mime", "liborv"};
    for (const char* name : tables)
        EXPECT_EQ(eval(state, std::string("type(") + name + ")"), "table") << name;

    // luaStatePointer holds the state itself as light userdata, so the test pushes the same
    // pointer to compare.
    lua_pushlightuserdata(state, static_cast<lua_State*>(state));
    lua_setglobal(state, "ptr");
    EXPECT_EQ(eval(state, "luaStatePointer == ptr"), "true");
    EXPECT_EQ(eval(state, "luatraceback"), "nil");
    EXPECT_EQ(eval(state, "print == debugPrint"), "true");
    // The flag is process-wide and may already be set by an earlier test, so the expected value
    // follows standaloneFlag().
    EXPECT_EQ(eval(state, "ORV_IS_STANDALONE"), standaloneFlag() == 1 ? "true" : "false");
    EXPECT_EQ(eval(state, "isDebugBuild()"), "false");
    EXPECT_EQ(eval(state, "getBitness()"), "64");
    EXPECT_EQ(eval(state, "c_traceback()"), "traceback not supported on Windows");

    // The UTF-8 versions stand in for the standard names.
    const char* replaced[][2] = {{"io.open", "utf8.open"},       {"io.popen", "utf8.popen"},
                                 {"os.getenv", "utf8.getenv"},   {"os.execute", "utf8.execute"},
                                 {"os.remove", "utf8.remove"},   {"os.rename", "utf8.rename"},
                                 {"loadfile", "utf8.loadfile"},  {"string.upper", "utf8.upper"},
                                 {"string.lower", "utf8.lower"}};
    // Each standard name is the same function object as its utf8 counterpart, so scripts calling
    // io.open or string.upper get the utf8 behaviour.
    for (const auto& pair : replaced)
        EXPECT_EQ(eval(state, std::string(pair[0]) + " == " + pair[1]), "true") << pair[0];
    // utf8.loadfile is written in Lua, not in C.
    EXPECT_EQ(eval(state, "debug.getinfo(utf8.loadfile).what"), "Lua");
    EXPECT_EQ(eval(state, "type(uuid.generateHex)"), "function");
}

TEST(LuaStateSetup, RegistersTheLibraryTablesInPackageLoaded)
{
    ScopedState state;
    const char* entries[][2] = {{"liborv.utf8", "utf8"}, {"liborv.zlib", "zlib"}, {"liborv.uuid", "uuid"},
                                {"liborv.socket.core", "socket"}, {"liborv.mime.core", "mime"}};
    for (const auto& entry : entries) {
        // Each liborv module name resolves through require to the same table as the global and as
        // liborv's field.
        EXPECT_EQ(eval(state, std::string("require('") + entry[0] + "') == " + entry[1]), "true") << entry[0];
        EXPECT_EQ(eval(state, std::string("liborv.") + entry[1] + " == " + entry[1]), "true") << entry[1];
    }
    // The plain socket and mime names are not registered, so require('socket') searches the
    // package paths.
    EXPECT_EQ(eval(state, "package.loaded.socket"), "nil");
    EXPECT_EQ(eval(state, "package.loaded.mime"), "nil");
    // Without LuaSocket's Lua halves on the path, requiring socket finds nothing rather than the core.
    EXPECT_EQ(eval(state, "(function() package.path = ''; package.cpath = ''; return pcall(require, 'socket') end)()"), "false");

    EXPECT_EQ(eval(state, "socket._VERSION"), "LuaSocket 2.0.2");
    EXPECT_EQ(eval(state, "mime._VERSION"), "MIME 1.0.2");
    EXPECT_EQ(eval(state, "type(socket.gettime())"), "number");
    // b64 returns the encoded text and a remainder; the parentheses keep only the text.
    EXPECT_EQ(eval(state, "(mime.b64('Tinewood'))"), "VGluZXdvb2Q=");
}

TEST(LuaStateSetup, ExportedMimeOpenerRegistersTheMimeTable)
{
    lua_State* state = luaL_newstate();
    luaL_openlibs(state);
    // The exported opener works on a state without the start-up set. It returns the table and also
    // registers the global mime and package.loaded.mime.
    ASSERT_EQ(luaopen_liborv_mime_core(state), 1);
    EXPECT_TRUE(lua_istable(state, -1));
    lua_pop(state, 1);
    EXPECT_EQ(eval(state, "mime._VERSION"), "MIME 1.0.2");
    EXPECT_EQ(eval(state, "package.loaded.mime == mime"), "true");
    EXPECT_EQ(eval(state, "(mime.unb64('VGluZXdvb2Q='))"), "Tinewood");
    // This state was made by hand, so it is closed by hand.
    lua_close(state);
}

TEST(LuaStateSetup, StartUpSetRunsAgainWithoutHarm)
{
    ScopedState state;
    const int top = lua_gettop(state);
    // Running the start-up set again on a state already set up keeps the stack height and the
    // replacements, and files opened afterwards still close.
    registerLuaHelpers(state);
    EXPECT_EQ(lua_gettop(state), top);
    EXPECT_EQ(eval(state, "io.open == utf8.open and debug.getinfo(utf8.loadfile).what == 'Lua'"), "true");
    EXPECT_EQ(eval(state, "(utf8.open('/dev/null')):close()"), "true");
}

TEST(LuaStateSetup, OwnerIsNullForStatesMadeOtherwise)
{
    lua_State* state = luaL_newstate();
    // A state not made through the set-up has no owner, so null comes back.
    EXPECT_EQ(lua_getRegistryObject(state), nullptr);
    EXPECT_EQ(lua_gettop(state), 0);
    lua_close(state);
}

TEST(LuaStateSetup, PrologueRunsBeforeTheStandaloneFlagAndItsErrorsAreDropped)
{
    // The prologue already sees print replaced by debugPrint. Its ORV_IS_STANDALONE is overwritten
    // with a boolean, so the standalone flag is set after the prologue runs.
    ScopedState state(nullptr, "PROLOGUE_SAW_PRINT = (print == debugPrint); ORV_IS_STANDALONE = 'prologue'");
    EXPECT_EQ(eval(state, "PROLOGUE_SAW_PRINT"), "true");
    EXPECT_EQ(eval(state, "type(ORV_IS_STANDALONE)"), "boolean");

    // A failing prologue stops at its error, so FIRST is set and SECOND is not. The error is
    // neither raised nor left on the stack, and a prologue that does not compile still leaves the
    // libraries in place.
    ScopedState broken(nullptr, "FIRST = 1; error('prologue fails'); SECOND = 2");
    EXPECT_EQ(lua_gettop(broken), 0);
    EXPECT_EQ(eval(broken, "FIRST"), "1");
    EXPECT_EQ(eval(broken, "SECOND"), "nil");
    ScopedState uncompilable(nullptr, "this is not Lua");
    EXPECT_EQ(lua_gettop(uncompilable), 0);
    EXPECT_EQ(eval(uncompilable, "type(utf8)"), "table");
}

TEST(LuaStateSetup, StandaloneFlagReachesNewStates)
{
    // markRunningStandalone cannot be undone in the process, so the "before" check runs only while
    // no earlier test has set the flag.
    if (standaloneFlag() == 0) {
        ScopedState before;
        EXPECT_EQ(eval(before, "ORV_IS_STANDALONE"), "false");
    }
    markRunningStandalone();
    EXPECT_EQ(standaloneFlag(), 1);
    ScopedState state;
    EXPECT_EQ(eval(state, "ORV_IS_STANDALONE"), "true");
}

// ---- Global functions ----

TEST(DebugPrint, WritesEachValueFollowedByATabThenALineBreak)
{
    ScopedState state;
    DebugCapture capture;
    // Each value is written through tostring, so __tostring is used, and each is followed by a
    // tab. A string raised by __tostring replaces the whole output, with no tab or line break. A
    // non-string error gives a fixed message. In both cases the call itself does not fail.
    const struct {
        const char* call;
        const char* line;
    } cases[] = {
        {"debugPrint()", "\n"},
        {"debugPrint(1, nil)", "1\tnil\t\n"},
        {"debugPrint('a', true, 2.5, nil, nil)", "a\ttrue\t2.5\tnil\tnil\t\n"},
        {"print('through print')", "through print\t\n"},
        {"debugPrint(setmetatable({}, {__tostring = function() return 'custom' end}))", "custom\t\n"},
        {"debugPrint(setmetatable({}, {__tostring = function() error('no text', 0) end}))", "no text"},
        {"debugPrint(setmetatable({}, {__tostring = function() error({}) end}))", "error in debug_print"},
    };
    for (const auto& c : cases) {
        // The capture is cleared for each case, so each one compares only its own output.
        capture.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(errorOf(state, c.call), "") << c.call;
        const std::string written = testing::internal::GetCapturedStdout();
        EXPECT_EQ(capture.text(), c.line) << c.call;
        // The same text goes to the debug output and to standard output.
        EXPECT_EQ(written, c.line) << c.call;
    }
    testing::internal::CaptureStdout();
    // debugPrint returns no values.
    EXPECT_EQ(run(state, "return debugPrint('x')").size(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x\t\n");
}

TEST(GlobalFunctions, PointerTextRoundTrips)
{
    ScopedState state;
    int object = 0;
    lua_pushlightuserdata(state, &object);
    lua_setglobal(state, "object");
    EXPECT_EQ(eval(state, "stringToPtr(ptrToString(object)) == object"), "true");
    // Text that is not a pointer gives a null light userdata, so both sides here are null and
    // compare equal.
    EXPECT_EQ(eval(state, "stringToPtr(ptrToString(stringToPtr('not a pointer'))) == stringToPtr('')"), "true");
    EXPECT_EQ(eval(state, "type(stringToPtr('not a pointer'))"), "userdata");

    lua_getglobal(state, "stringToPtr");
    lua_pushstring(state, "garbage");
    lua_call(state, 1, 1);
    EXPECT_TRUE(lua_islightuserdata(state, -1));
    EXPECT_EQ(lua_touserdata(state, -1), nullptr);
    lua_pop(state, 1);

    // ptrToString accepts only userdata: a table or a string that looks like an address is
    // rejected.
    EXPECT_NE(errorOf(state, "ptrToString({})").find("bad argument #1"), std::string::npos);
    EXPECT_NE(errorOf(state, "ptrToString('0x1234')").find("userdata expected"), std::string::npos);
    EXPECT_NE(errorOf(state, "stringToPtr()").find("bad argument #1"), std::string::npos);
}

TEST(GlobalFunctions, PcallLockedBehavesLikePcallBehindALockHandle)
{
    ScopedState state;
    // A null light userdata is accepted as the lock handle.
    lua_pushlightuserdata(state, nullptr);
    lua_setglobal(state, "lock");
    // On success the status is followed by every result of the function, so 2 + 3 gives three
    // values: true, 5 and 'sum'.
    const std::vector<LuaValue> ok = run(state, "return pcallLocked(lock, function(a, b) return a + b, 'sum' end, 2, 3)");
    ASSERT_EQ(ok.size(), 3u);
    EXPECT_EQ(ok[0].flag, 1);
    EXPECT_EQ(ok[1].number, 5.0);
    EXPECT_EQ(ok[2].text, "sum");

    // On failure the results are false and the error value, as with pcall.
    const std::vector<LuaValue> failed = run(state, "return pcallLocked(lock, function() error('boom', 0) end)");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].kind, LuaValue::kBoolean);
    EXPECT_EQ(failed[0].flag, 0);
    EXPECT_EQ(failed[1].text, "boom");

    EXPECT_NE(errorOf(state, "pcallLocked({}, print)").find("bad argument #1"), std::string::npos);
    // A function that returns nothing leaves only the status.
    EXPECT_EQ(eval(state, "select('#', pcallLocked(lock, function() end))"), "1");
}

TEST(GlobalFunctions, ClockAndSleep)
{
    ScopedState state;
    // timestamp is positive and never goes back between two reads.
    EXPECT_EQ(eval(state, "(function() local a = timestamp(); local b = timestamp(); return b >= a and a > 0 end)()"), "true");
    // Zero and negative times return at once; a negative time must not turn into a huge wait.
    EXPECT_EQ(errorOf(state, "msleep(0); msleep(-1); msleep(-1e300); msleep(1)"), "");
    // msleep requires its argument.
    EXPECT_NE(errorOf(state, "msleep()").find("bad argument #1"), std::string::npos);
}

TEST(GlobalFunctions, CreateTableMakesEmptyTablesOfAnySizeHint)
{
    ScopedState state;
    EXPECT_EQ(eval(state, "next(orv.createTable())"), "nil");
    // The size hints only reserve space. The table starts empty, # counts only the array entry,
    // and negative hints are accepted.
    EXPECT_EQ(eval(state, "(function() local t = orv.createTable(100, 10); t[1] = 'x'; t.k = 1; return #t end)()"), "1");
    EXPECT_EQ(eval(state, "type(orv.createTable(-5, -1))"), "table");
}

// ---- Start-up script ----

// The support script tests run without a development tree selected, whatever the caller's environment.
TEST(SupportScript, RunsFromAPathWhoseVariablesResolveThroughGetenv)
{
    EnvGuard noTree("ORV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    // $(NAME) in the script path is replaced by the value of NAME, so the path points into the
    // fixture folder. SUPPORT_SAW_PRODUCT shows that the prologue ran before the support script.
    EnvGuard root("TW_TEST_INSTALL_ROOT", luatest::fixturePath("install"));
    ScopedState state("$(TW_TEST_INSTALL_ROOT)/support.lua", kProductPrologue);
    EXPECT_EQ(lua_gettop(state), 0);
    EXPECT_EQ(eval(state, "SUPPORT_SCRIPT"), "install");
    EXPECT_EQ(eval(state, "SUPPORT_SAW_PRODUCT"), "tinewood");
    EXPECT_EQ(eval(state, "supportAnswer()"), "42");
    // An and-chain yields its last value only when every value before it is set, so one comparison
    // checks all three globals.
    EXPECT_EQ(eval(state, "SUPPORTS_32_BIT and STANDARD_VERSION and PRESET_NUMBER_SEPARATOR"), " - ");

    // A variable that is not set stays in the path: nothing is found, nothing is reported.
    EnvGuard unset("TW_TEST_UNSET_ROOT");
    unsetenv("TW_TEST_UNSET_ROOT");
    // The unresolved path names no file, and the state is still set up normally.
    ScopedState missing("$(TW_TEST_UNSET_ROOT)/support.lua", kProductPrologue);
    EXPECT_EQ(lua_gettop(missing), 0);
    EXPECT_EQ(eval(missing, "SUPPORT_SCRIPT"), "nil");
    EXPECT_EQ(eval(missing, "type(utf8)"), "table");
}

TEST(SupportScript, InstallationPathResolvesToTheInstallRoot)
{
    ScopedState state;
    lua_pushstring(state, kSupportScriptPath);
    lua_setglobal(state, "path");
    // '$%b()' matches each $(...) and sub(3, -2) strips "$(" and ")". This expands the installed
    // path the same way as the loader, and shows that its variable names the install root, matched
    // in any case.
    EXPECT_EQ(eval(state, "path:gsub('$%b()', function(s) return os.getenv(s:sub(3, -2)) end)"),
              platform::installRoot() + "/support.lua");
    EXPECT_EQ(eval(state, "os.getenv('programfiles(x86)')"), platform::installRoot());
}

TEST(SupportScript, PrecompiledFileBesideTheScriptTakesPrecedence)
{
    EnvGuard noTree("ORV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    TempDir dir;
    EnvGuard root("TW_TEST_INSTALL_ROOT", dir.path());
    dir.write("support.lua", "SUPPORT_SCRIPT = 'source'");
    {
        // With no .lbin beside it, the source script runs.
        ScopedState state("$(TW_TEST_INSTALL_ROOT)/support.lua", nullptr);
        EXPECT_EQ(eval(state, "SUPPORT_SCRIPT"), "source");
    }
    // A .lbin file beside the script is loaded instead of it, whether it holds source text or a
    // precompiled chunk.
    dir.write("support.lbin", "SUPPORT_SCRIPT = 'lbin source'");
    {
        ScopedState state("$(TW_TEST_INSTALL_ROOT)/support.lua", nullptr);
        EXPECT_EQ(eval(state, "SUPPORT_SCRIPT"), "lbin source");
    }
    // A precompiled chunk works as well.
    {
        ScopedState compiler;
        lua_getglobal(compiler, "string");
        lua_getfield(compiler, -1, "dump");
        // string.dump gets the loaded chunk and returns its bytecode, which is written as the
        // .lbin.
        luaL_loadstring(compiler, "SUPPORT_SCRIPT = 'bytecode'");
        lua_call(compiler, 1, 1);
        std::size_t length = 0;
        const char* bytes = lua_tolstring(compiler, -1, &length);
        dir.write("support.lbin", std::string(bytes, length));
    }
    ScopedState state("$(TW_TEST_INSTALL_ROOT)/support.lua", nullptr);
    EXPECT_EQ(eval(state, "SUPPORT_SCRIPT"), "bytecode");
}

TEST(SupportScript, EveryDotLuaInThePathFormsThePrecompiledName)
{
    EnvGuard noTree("ORV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    TempDir dir;
    EnvGuard root("TW_TEST_INSTALL_ROOT", dir.path());
    // Every ".lua" in the path becomes ".lbin", folders included. So scripts.lua/support.lua is
    // looked for as scripts.lbin/support.lbin, and an .lbin beside the source is ignored.
    dir.write("scripts.lua/support.lua", "SUPPORT_SCRIPT = 'source'");
    {
        ScopedState state("$(TW_TEST_INSTALL_ROOT)/scripts.lua/support.lua", nullptr);
        EXPECT_EQ(eval(state, "SUPPORT_SCRIPT"), "source");
    }
    dir.write("scripts.lua/support.lbin", "SUPPORT_SCRIPT = 'wrong lbin'");  // not looked at
    dir.write("scripts.lbin/support.lbin", "SUPPORT_SCRIPT = 'lbin'");
    ScopedState state("$(TW_TEST_INSTALL_ROOT)/scripts.lua/support.lua", nullptr);
    EXPECT_EQ(eval(state, "SUPPORT_SCRIPT"), "lbin");
}

TEST(SupportScript, FailuresOfTheScriptAreDropped)
{
    EnvGuard noTree("ORV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    TempDir dir;
    // dir.write creates the folders in the path and returns the file's full path.
    const std::string failing = dir.write("failing/support.lua", "BEFORE = true; error('support fails'); AFTER = true");
    const std::string broken = dir.write("broken/support.lua", "this is not Lua");
    ScopedState failed(failing.c_str(), nullptr);
    EXPECT_EQ(lua_gettop(failed), 0);
    // A runtime error stops the script at the failing statement and is not raised. A syntax error
    // leaves the state usable with its libraries.
    EXPECT_EQ(eval(failed, "BEFORE"), "true");
    EXPECT_EQ(eval(failed, "AFTER"), "nil");
    ScopedState uncompiled(broken.c_str(), nullptr);
    EXPECT_EQ(lua_gettop(uncompiled), 0);
    EXPECT_EQ(eval(uncompiled, "type(zlib)"), "table");
}

// The script path is data: a folder name that would close a Lua string and add code must only ever
// name a folder.
TEST(SupportScript, PathIsNeverRunAsCode)
{
    EnvGuard noTree("ORV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    TempDir dir;
    const char* hostileFolders[] = {
        "x]]):len(); INJECTED = true; local y = ([[",
        "x]] INJECTED = true --[[",
        "x]==] INJECTED = true --[==[",
        "x') INJECTED = true --",
        "x\" INJECTED = true --",
    };
    // Each folder name holds closing brackets, quotes or comment openers. The script must still
    // load from that folder, and none of the text after them may run.
    for (const char* folder : hostileFolders) {
        const std::string path = dir.write(std::string(folder) + "/support.lua", "SUPPORT_SCRIPT = 'found'");
        ScopedState state(path.c_str(), nullptr);
        EXPECT_EQ(eval(state, "INJECTED"), "nil") << folder;
        EXPECT_EQ(eval(state, "SUPPORT_SCRIPT"), "found") << folder;
    }
}

// ---- Development tree ----

class DevelopmentTree : public testing::Test {
protected:
    // The fixture's member initializers run before SetUp, so savedRoot_ keeps the previous root
    // and TearDown restores it.
    void SetUp() override { setDevelopmentRoot(luatest::fixturePath("dev_tree")); }
    void TearDown() override { setDevelopmentRoot(savedRoot_); }

    // The script path used by these tests expands through this variable to the install fixture.
    EnvGuard install_{"TW_TEST_INSTALL_ROOT", luatest::fixturePath("install")};
    EnvGuard flag_{"ORV_LOAD_FROM_BUILD_DIRECTORY"};
    std::string savedRoot_ = developmentRoot();
    static constexpr const char* kScript = "$(TW_TEST_INSTALL_ROOT)/support.lua";
};

// With the flag set, a product prologue and a tree that has the product, the tree is used and the
// support script does not run. DEV_ROOT and PRODUCT_ROOT are set, and package.path starts with the
// product's lua folders and then the tree's shared source folders.
TEST_F(DevelopmentTree, SelectedTreeReplacesTheSupportScript)
{
    setenv("ORV_LOAD_FROM_BUILD_DIRECTORY", "1", 1);
    ScopedState state(kScript, kProductPrologue);
    const std::string root = luatest::fixturePath("dev_tree");
    EXPECT_EQ(eval(state, "SUPPORT_SCRIPT"), "nil");
    EXPECT_EQ(eval(state, "DEV_ROOT"), root);
    EXPECT_EQ(eval(state, "PRODUCT_ROOT"), root + "/products/tinewood");
    const std::string productLua = root + "/products/tinewood/lua";
    const std::string expectedPrefix = productLua + "/?.lua;" + productLua + "/gui/?.lua;" + productLua + "/synth/?.lua;" +
                                       productLua + "/shared/?.lua;" + root + "/src/lua/gui/?.lua;" + root +
                                       "/src/lua/synth/?.lua;" + root + "/src/lua/shared/?.lua;";
    // Only the prefix is compared; whatever path followed it before is kept after it.
    EXPECT_EQ(eval(state, "package.path:sub(1, " + std::to_string(expectedPrefix.size()) + ")"), expectedPrefix);
    EXPECT_EQ(eval(state, "require('app_info').origin"), "dev tree app_info");
    EXPECT_EQ(eval(state, "require('platform').origin"), "dev tree platform");
    // The tree's own scripts are reached by name.
    EXPECT_EQ(eval(state, "require('support').origin"), "dev tree support");
}

TEST_F(DevelopmentTree, SupportScriptRunsWhenTheTreeIsNotSelected)
{
    // Each case takes away one condition, so the support script runs instead. The stack stays
    // empty in every case.
    struct Case {
        const char* flag;  // null: unset
        const char* prologue;
        const char* root;  // relative to the fixtures; null: an empty root
    };
    const Case cases[] = {
        {nullptr, kProductPrologue, "dev_tree"},
        {"", kProductPrologue, "dev_tree"},                   // empty counts as unset
        {"1", nullptr, "dev_tree"},                           // no PRODUCT_DIRECTORY
        {"1", "PRODUCT_DIRECTORY = 'other'", "dev_tree"},     // no such product in the tree
        {"1", kProductPrologue, "install"},                   // a tree without platform.lua
        {"1", kProductPrologue, nullptr},
    };
    for (const Case& c : cases) {
        if (c.flag)
            setenv("ORV_LOAD_FROM_BUILD_DIRECTORY", c.flag, 1);
        else
            unsetenv("ORV_LOAD_FROM_BUILD_DIRECTORY");
        // A null case root is passed as an empty string.
        setDevelopmentRoot(c.root ? luatest::fixturePath(c.root) : std::string());
        ScopedState state(kScript, c.prologue);
        EXPECT_EQ(eval(state, "SUPPORT_SCRIPT"), "install") << (c.flag ? c.flag : "unset") << " " << (c.root ? c.root : "");
        EXPECT_EQ(eval(state, "DEV_ROOT"), "nil");
        EXPECT_EQ(lua_gettop(state), 0);
    }
}

TEST_F(DevelopmentTree, IncompleteTreeLeavesThePackagePathAlone)
{
    TempDir tree;
    tree.write("products/tinewood/lua/shared/app_info.lua", "return {}");
    setDevelopmentRoot(tree.path());
    setenv("ORV_LOAD_FROM_BUILD_DIRECTORY", "yes", 1);
    // A plain state is made first to learn the default package.path.
    ScopedState plain;
    const std::string defaultPath = eval(plain, "package.path");
    ScopedState state(kScript, kProductPrologue);
    EXPECT_EQ(eval(state, "SUPPORT_SCRIPT"), "install");
    // A tree with app_info but no platform.lua is not used, and package.path keeps its default.
    EXPECT_EQ(eval(state, "package.path"), defaultPath);
}

// ---- Runners ----

TEST(Runners, RunLuaStringLeavesExactlyTheRequestedValues)
{
    ScopedState state;
    struct Case {
        const char* code;
        int n;
        bool ok;
        const char* top;  // tostring of the value left on top, when n > 0
    };
    // runLuaString leaves exactly n values, padding with nil or dropping extras. On failure the
    // error message is the first value. For example, "return 1, 2, 3" with n = 2 leaves 1 and 2,
    // so the top is "2"; "return 1" with n = 3 leaves 1, nil, nil.
    const Case cases[] = {
        {"return 1, 2, 3", 2, true, "2"},
        {"return 1", 3, true, "nil"},
        {"return 1, 2, 3", 0, true, nullptr},
        {"error('failed', 0)", 1, false, "failed"},
        {"error('failed', 0)", 2, false, "nil"},
        {"not Lua at all", 0, false, nullptr},
    };
    for (const Case& c : cases) {
        // The value pushed below checks that the runner never disturbs what lies beneath it: the
        // height must be 1 + n.
        lua_pushliteral(state, "below");
        EXPECT_EQ(runLuaString(state, c.code, c.n), c.ok) << c.code;
        ASSERT_EQ(lua_gettop(state), 1 + c.n) << c.code;
        if (c.n > 0) {
            // tostring of the top value is pushed above it; the stack is then emptied for the next
            // case.
            lua_getglobal(state, "tostring");
            lua_pushvalue(state, -2);
            lua_call(state, 1, 1);
            EXPECT_STREQ(lua_tostring(state, -1), c.top) << c.code;
        }
        lua_settop(state, 0);
    }
}

TEST(Runners, RunLuaStatementLeavesWhatItProduces)
{
    ScopedState state;
    // runLuaStatement keeps whatever the code returns: nothing for an assignment, and two values
    // for the return.
    runLuaStatement(state, "STATEMENT_RAN = true");
    EXPECT_EQ(lua_gettop(state), 0);
    runLuaStatement(state, "return 'a', 'b'");
    EXPECT_EQ(lua_gettop(state), 2);
    lua_settop(state, 0);
    EXPECT_EQ(eval(state, "STATEMENT_RAN"), "true");
}

TEST(Runners, GetLuaFunctionLeavesExactlyOneValue)
{
    ScopedState state;
    run(state, "callbacks = { go = function() return 'went' end, value = 5 }; plain = function() end; number = 7");
    struct Case {
        const char* name;
        const char* table;
        bool function;
        int type;
    };
    // getLuaFunction always pushes one value and returns whether it is a function. When the table
    // name does not name a table, the pushed value is that global itself: 7 for "number", nil for
    // "nothing".
    const Case cases[] = {
        {"plain", nullptr, true, LUA_TFUNCTION},     {"number", nullptr, false, LUA_TNUMBER},
        {"missing", nullptr, false, LUA_TNIL},       {"go", "callbacks", true, LUA_TFUNCTION},
        {"value", "callbacks", false, LUA_TNUMBER},  {"missing", "callbacks", false, LUA_TNIL},
        {"go", "number", false, LUA_TNUMBER},        {"go", "nothing", false, LUA_TNIL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getLuaFunction(state, c.name, c.table), c.function) << c.name;
        ASSERT_EQ(lua_gettop(state), 1) << c.name;
        EXPECT_EQ(lua_type(state, -1), c.type) << c.name;
        lua_settop(state, 0);
    }
}

TEST(Runners, CallFunctionsByNameAndFromTheStack)
{
    ScopedState state;
    run(state, "callbacks = { twice = function() return 'a', 'b' end, fail = function() error('no') end }");
    // The call returns the requested number of results.
    EXPECT_TRUE(callNamedLuaFunction(state, "twice", "callbacks", 2));
    ASSERT_EQ(lua_gettop(state), 2);
    EXPECT_STREQ(lua_tostring(state, 1), "a");
    lua_settop(state, 0);

    // On error the stack is left empty. When the name is not a function, the looked-up value
    // stays.
    EXPECT_FALSE(callNamedLuaFunction(state, "fail", "callbacks", 1));
    EXPECT_EQ(lua_gettop(state), 0);
    EXPECT_FALSE(callNamedLuaFunction(state, "missing", "callbacks", 1));
    EXPECT_EQ(lua_gettop(state), 1);  // the looked-up value stays
    lua_settop(state, 0);

    lua_getglobal(state, "select");
    lua_pushliteral(state, "#");
    lua_pushnil(state);
    lua_pushnil(state);
    // callLuaFunction calls the function lying below its arguments. select('#', nil, nil) counts
    // two arguments.
    EXPECT_TRUE(callLuaFunction(state, 3, 1));
    EXPECT_EQ(lua_tonumber(state, -1), 2.0);
    lua_settop(state, 0);
    lua_getglobal(state, "error");
    lua_pushliteral(state, "oops");
    // A failing call leaves the stack empty.
    EXPECT_FALSE(callLuaFunction(state, 1, 0));
    EXPECT_EQ(lua_gettop(state), 0);
}

TEST(Runners, ChunksSeeTheirArgumentsAndReturnValues)
{
    ScopedState state;
    lua_pushliteral(state, "below");
    // The compiled chunk is pushed above "below", and its arguments are pushed after it.
    ASSERT_TRUE(compileLuaChunk(state, "return arg[1] * 2, #arg > 1 and arg[2] or 'none', {}"));
    lua_pushnumber(state, 21);
    lua_pushliteral(state, "second");
    bool failed = true;
    // The top two values become arg, so arg[1] * 2 gives 42 and #arg is 2. The chunk and its
    // arguments are consumed, the results come back as records, and "below" stays.
    const std::vector<LuaValue> values = callLuaChunk(state, 2, failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].kind, LuaValue::kNumber);
    EXPECT_EQ(values[0].number, 42.0);
    EXPECT_EQ(values[1].kind, LuaValue::kString);
    EXPECT_EQ(values[1].text, "second");
    EXPECT_EQ(values[2].kind, LuaValue::kOther);
    EXPECT_EQ(lua_gettop(state), 1);

    // A chunk that does not compile pushes nothing.
    EXPECT_FALSE(compileLuaChunk(state, "return +"));
    EXPECT_EQ(lua_gettop(state), 1);

    ASSERT_TRUE(compileLuaChunk(state, "error('chunk failed', 0)"));
    testing::internal::CaptureStdout();
    const std::vector<LuaValue> none = callLuaChunk(state, 0, failed);
    // A runtime error is printed as "Error: " plus the message; failed is set and no values come
    // back.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: chunk failed\n");
    EXPECT_TRUE(failed);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(lua_gettop(state), 1);
}

TEST(LuaValues, ReadAndPushByLuaType)
{
    ScopedState state;
    const struct {
        const char* expression;
        std::int32_t kind;
        const char* pushedBack;  // tostring of the value the record pushes
    } cases[] = {
        {"true", LuaValue::kBoolean, "true"},   {"false", LuaValue::kBoolean, "false"},
        {"2.5", LuaValue::kNumber, "2.5"},       {"'text'", LuaValue::kString, "text"},
        {"'cut\\0here'", LuaValue::kString, "cut"},  // the text ends at its first zero byte
        {"{1, 2}", LuaValue::kOther, "nil"},     {"print", LuaValue::kOther, "nil"},
        {"nil", LuaValue::kOther, "nil"},
    };
    for (const auto& c : cases) {
        run(state, std::string("VALUE = ") + c.expression);
        lua_getglobal(state, "VALUE");
        const LuaValue value = LuaValue::fromStack(state, -1);
        lua_pop(state, 1);
        EXPECT_EQ(value.kind, c.kind) << c.expression;
        value.push(state);
        lua_setglobal(state, "PUSHED");
        EXPECT_EQ(eval(state, "PUSHED"), c.pushedBack) << c.expression;
    }
}

// ---- Argument checks ----

int takesBoolean(lua_State* state)
{
    // Negates its boolean argument, so takesBoolean(false) gives true.
    lua_pushboolean(state, !lua_checkboolean(state, 1));
    return 1;
}

int takesThing(lua_State* state)
{
    // checkLuaUserdata returns a non-null pointer only for userdata carrying the named metatable.
    lua_pushboolean(state, checkLuaUserdata(state, "Test.Thing", 1) != nullptr);
    return 1;
}

TEST(ArgumentChecks, RaiseLuasArgumentTypeErrors)
{
    ScopedState state;
    lua_register(state, "takesBoolean", takesBoolean);
    lua_register(state, "takesThing", takesThing);
    luaL_newmetatable(state, "Test.Thing");
    lua_pop(state, 1);
    lua_newuserdata(state, 8);
    luaL_getmetatable(state, "Test.Thing");
    lua_setmetatable(state, -2);
    lua_setglobal(state, "thing");
    lua_newuserdata(state, 8);
    lua_setglobal(state, "plainUserdata");

    // Wrong types raise luaL-style "X expected, got Y" errors that name the function. A userdata
    // with no metatable fails like any other type.
    EXPECT_EQ(eval(state, "takesBoolean(false)"), "true");
    EXPECT_NE(errorOf(state, "takesBoolean(0)").find("bad argument #1 to 'takesBoolean' (boolean expected, got number)"),
              std::string::npos);
    EXPECT_EQ(eval(state, "takesThing(thing)"), "true");
    EXPECT_NE(errorOf(state, "takesThing(plainUserdata)").find("Test.Thing expected, got userdata"), std::string::npos);
    EXPECT_NE(errorOf(state, "takesThing({})").find("Test.Thing expected, got table"), std::string::npos);
}

// ---- Editor state set-up ----

struct HookLog {
    // Filled in the order the hooks run.
    std::vector<std::string> events;
    lua_State* controllerState = nullptr;
};
// The hook lambdas capture nothing, so they reach the log through this global.
HookLog hookLog;

TEST(EditorSetup, InitParametersStoresTheInterfacesAndCallsTheScriptUnderTheEditorLock)
{
    // The log is reset, so events from other tests do not count.
    hookLog = {};
    LuaStateHooks hooks;
    hooks.enterEditorLock = [](void* gui) { hookLog.events.push_back("enter " + std::string(static_cast<const char*>(gui))); };
    hooks.leaveEditorLock = [](void*) { hookLog.events.push_back("leave"); };
    // The hook leaves its table on the stack, yet the stack is empty after initParameters, so that
    // call clears what the hook leaves.
    hooks.registerControllerTable = [](lua_State* state) {
        hookLog.events.push_back("controller");
        lua_newtable(state);
        lua_pushvalue(state, -1);
        lua_setglobal(state, "controller");
    };
    setLuaStateHooks(hooks);

    ScopedState state;
    run(state, "callbacks = { initParameters = function(...) INIT_ARGS = select('#', ...); "
               "INIT_SAW_CONTROLLER = type(controller) end }");
    char gui[] = "editor";
    int parameterController = 0, channel = 0;
    // The editor lock is entered first, then the controller table is registered, then
    // callbacks.initParameters is called with no arguments, then the lock is left. The two
    // interface pointers are stored in the registry under fixed keys.
    initParameters(state, gui, &parameterController, &channel);
    EXPECT_EQ(lua_gettop(state), 0);
    EXPECT_EQ(hookLog.events, (std::vector<std::string>{"enter editor", "controller", "leave"}));
    EXPECT_EQ(eval(state, "INIT_ARGS"), "0");
    EXPECT_EQ(eval(state, "INIT_SAW_CONTROLLER"), "table");
    lua_getfield(state, LUA_REGISTRYINDEX, "OrvParameterControllerInterfaceInstance");
    EXPECT_EQ(lua_touserdata(state, -1), &parameterController);
    lua_getfield(state, LUA_REGISTRYINDEX, "OrvGUICommunicationInterfaceInstance");
    EXPECT_EQ(lua_touserdata(state, -1), &channel);
    lua_settop(state, 0);

    // Without an editor object nothing is locked; a failing or missing script function is dropped.
    hookLog.events.clear();
    run(state, "callbacks.initParameters = function() error('init fails') end");
    // With a null editor there is no enter and no leave, and the script's error is not raised.
    initParameters(state, nullptr, &parameterController, &channel);
    EXPECT_EQ(hookLog.events, std::vector<std::string>{"controller"});
    EXPECT_EQ(lua_gettop(state), 0);
    run(state, "callbacks = nil");
    // With no callbacks table nothing is called, and a null state returns at once.
    initParameters(state, nullptr, nullptr, nullptr);
    EXPECT_EQ(lua_gettop(state), 0);
    initParameters(nullptr, gui, nullptr, nullptr);

    // The hooks are cleared so later tests run without them.
    setLuaStateHooks({});
}

} // namespace

// ---- Instruction budget ----

namespace {

// Scripts that never end, in the ways a script can: a loop, recursion without end, a coroutine
// that loops, and a loop that keeps calling into native code.
struct EndlessScript {
    const char* name;
    const char* code;
};
// In the last script, the script's own pcall cannot end the run: the call still fails with the
// budget message.
constexpr EndlessScript kEndlessScripts[] = {
    {"loop", "while true do end"},
    {"recursion in a tail call", "local function f() return f() end f()"},
    {"coroutine", "coroutine.wrap(function() while true do end end)()"},
    {"native calls", "while true do local _ = math.floor(1.5) .. tostring(2) end"},
    {"loop under a protected call", "pcall(function() while true do end end) while true do end"},
};

} // namespace

TEST(LuaInstructionBudget, AnEndlessScriptFailsItsCallAndTheStateGoesOn)
{
    // One state serves every script, so each case also shows that the state stays usable after the
    // previous case ran out.
    ScopedState state;
    for (const EndlessScript& script : kEndlessScripts) {
        SCOPED_TRACE(script.name);
        {
            // The budget limits calls only while this object lives.
            LuaInstructionBudget budget(LuaInstructionBudget::kAudio);
            EXPECT_NE(errorOf(state, script.code).find("script ran out of its instruction budget"), std::string::npos);
            // A spent budget stays spent: nothing more runs in it.
            EXPECT_NE(errorOf(state, "for i = 1, 10000 do end"), "");
        }
        // The next budget starts afresh: the next call runs.
        LuaInstructionBudget budget(LuaInstructionBudget::kAudio);
        EXPECT_EQ(eval(state, "1 + 1"), "2");
    }
}

TEST(LuaInstructionBudget, OnlyAnOpenBudgetLimitsAndTheOutermostOneHolds)
{
    ScopedState state;
    // 300,000 iterations need well over the outer budget of 100,000 instructions.
    const char* counted = "local n = 0 for i = 1, 300000 do n = n + i end return n";
    // -1 means no budget is open.
    EXPECT_EQ(LuaInstructionBudget::remaining(), -1);
    EXPECT_EQ(errorOf(state, counted), "");  // no budget: nothing is limited
    {
        LuaInstructionBudget outer(100'000);
        {
            LuaInstructionBudget inner(LuaInstructionBudget::kControl);  // does not widen the outer one
            EXPECT_NE(errorOf(state, counted), "");
        }
        // Once the inner budget closes, the outer one is still open and reports a count of zero or
        // more.
        EXPECT_GE(LuaInstructionBudget::remaining(), 0);
    }
    EXPECT_EQ(LuaInstructionBudget::remaining(), -1);
}

// Any number a script holds, or reads from a text, can be a table key or an integer argument:
// numbers outside an int or an integer, NaN and the infinities are looked up, iterated and passed
// as values like any other (the sanitizer build stops on an undefined conversion), and numbers
// within the types keep working as array indices and integers.
TEST(LuaNumbers, AnyNumberIsATableKeyAndAnIntegerArgument)
{
    ScopedState state;
    // 2^31 is one past the largest int and -2^31 - 1 one below the lowest; both read nil from an
    // empty table. 2.5 misses a three-element array because only whole numbers index its entries.
    // 1e300 as the end of sub acts as the lowest integer, so the range is empty. -1e300 as the
    // start gives "abc", and a count of -inf gives one empty string.
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"({})[5e15]", "nil"},
        {"({})[0/0]", "nil"},
        {"({})[1/0]", "nil"},
        {"({})[-1/0]", "nil"},
        {"({})[-1e300]", "nil"},
        {"({})[2^31]", "nil"},
        {"({})[-2^31 - 1]", "nil"},
        {"({[5e15] = 'far', [2^31] = 'past an int'})[5e15]", "far"},
        {"({[1/0] = 'infinite'})[1/0]", "infinite"},
        {"({[-2^31] = 'lowest int'})[-2^31]", "lowest int"},
        {"({'a', 'b', 'c'})[3]", "c"},
        {"({'a', 'b', 'c'})[2.5]", "nil"},
        // next() finds where a key stands, in the array part or the hash part.
        {"(function() local t = {[5e15] = 1, [1/0] = 2, [-1e300] = 3, 4} local n = 0 "
         "for _ in pairs(t) do n = n + 1 end return n end)()", "4"},
        {"next({[5e15] = 1}, 5e15)", "nil"},
        // Integer arguments: values past the integer type behave as the lowest one.
        {"string.sub('abc', 2, 1e300)", ""},
        {"string.sub('abc', -1e300)", "abc"},
        {"string.byte('abc', 0/0)", "nil"},
        {"select('#', string.rep('x', -1/0))", "1"},
        {"string.sub('abcdef', 2, 4)", "bcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(eval(state, c.expression), c.expected);
    }
    // Assigning with a NaN key raises Lua's own error, while reading one only gives nil.
    EXPECT_NE(errorOf(state, "local t = {} t[0/0] = 1").find("table index is NaN"), std::string::npos);
}
