#include "lua/liborv.h"

#include "lua/script_limits.h"

#include "lua/liborv_tables.h"
#include "lua/lua_state.h"
#include "platform/clock.h"
#include "platform/convert.h"
#include "platform/debug.h"
#include "platform/text.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

// LuaSocket's static cores (their header needs a file that the distribution does not ship).
extern "C" int luaopen_socket_core(lua_State* state);
extern "C" int luaopen_mime_core(lua_State* state);

namespace {

// ---- Global functions ----

// The control budget is about a second of script.
constexpr std::int64_t kStepsPerMillisecond = LuaInstructionBudget::kControl / 1000;

int luatraceback(lua_State* state)
{
    runLuaString(state, "print(debug.traceback())", 0);
    return 0;
}

// Blocks the calling thread; negative times sleep 0 ms (a wrapped value would sleep for weeks).
// The time is charged to the budget open on the thread before it sleeps, as the instructions that
// would run that long: a sleep longer than the budget has left ends the script instead.
int msleep(lua_State* state)
{
    const double milliseconds = luaL_checknumber(state, 1);
    const long long whole = std::clamp<long long>(platform::saturatingCast<long long>(milliseconds), 0, UINT_MAX);
    script_limits::chargeSteps(state, whole * kStepsPerMillisecond);
    sleep_ms(static_cast<unsigned>(whole));
    return 0;
}

int timestamp(lua_State* state)
{
    lua_pushnumber(state, secondsNow());
    return 1;
}

int c_traceback(lua_State* state)
{
    lua_pushstring(state, "traceback not supported on Windows");
    return 1;
}

int stringToPtr(lua_State* state)
{
    const char* text = luaL_checkstring(state, 1);
    void* pointer = nullptr;
    if (platform::scanC(text, "%p", &pointer) != 1)
        pointer = nullptr;
    lua_pushlightuserdata(state, pointer);
    return 1;
}

int ptrToString(lua_State* state)
{
    luaL_checktype(state, 1, LUA_TLIGHTUSERDATA);
    lua_pushfstring(state, "%p", lua_touserdata(state, 1));
    return 1;
}

// pcall behind a lock handle: the handle is checked for its type only; no lock is taken.
int pcallLocked(lua_State* state)
{
    luaL_checktype(state, 1, LUA_TLIGHTUSERDATA);
    luaL_checkany(state, 2);
    lua_remove(state, 1);
    return script_limits::boundedPcall(state);
}

// Turns the arguments into one line: each tostring'ed and followed by a tab, then a line break.
constexpr const char* kDebugPrintConversion = R"lua(
local arguments = {...}
local text = ''
for i = 1, select('#', ...) do text = text .. tostring(arguments[i]) .. '\t' end
return text .. '\n'
)lua";

// Upvalue 1: the compiled conversion chunk. Writes to standard output and the debugger channel.
int debugPrint(lua_State* state)
{
    const int count = lua_gettop(state);
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1);
    // Either the line or the error object of a failed tostring ends up on top.
    lua_pcall(state, count, 1, 0);
    std::string line = "error in debug_print";
    if (lua_type(state, -1) == LUA_TSTRING || lua_type(state, -1) == LUA_TNUMBER) {
        std::size_t length = 0;
        const char* text = lua_tolstring(state, -1, &length);
        line.assign(text, length);
    }
    lua_pop(state, 1);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    platform::debugOutput(line);
    return 0;
}

int isDebugBuild(lua_State* state)
{
    lua_pushboolean(state, 0);
    return 1;
}

int getBitness(lua_State* state)
{
    lua_pushinteger(state, static_cast<lua_Integer>(sizeof(void*) * CHAR_BIT));
    return 1;
}

// ---- Table orv ----

int createTable(lua_State* state)
{
    // Negative sizes would make Lua allocate a wrapped size; they count as 0.
    const auto clampSize = [](lua_Integer size) { return static_cast<int>(std::clamp<lua_Integer>(size, 0, INT_MAX)); };
    lua_createtable(state, clampSize(luaL_optinteger(state, 1, 0)), clampSize(luaL_optinteger(state, 2, 0)));
    return 1;
}

void setVersion(lua_State* state, const char* version)
{
    if (!lua_istable(state, -1))
        return;
    lua_pushstring(state, version);
    lua_setfield(state, -2, "_VERSION");
}

// Calls a library opener the way Lua's own registration does: with its name, one result.
void callOpener(lua_State* state, lua_CFunction opener, const char* name)
{
    lua_pushcfunction(state, opener);
    lua_pushstring(state, name);
    lua_call(state, 1, 1);
}

constexpr const char* kLiborvTable = "liborv = { utf8 = utf8, zlib = zlib, uuid = uuid, socket = socket, mime = mime }";

// Requiring the liborv names returns the tables without searching files; requiring socket or mime
// searches package.path for the Lua halves of LuaSocket.
constexpr const char* kPackageEntries =
    "package.loaded['liborv.utf8'] = utf8\n"
    "package.loaded['liborv.zlib'] = zlib\n"
    "package.loaded['liborv.uuid'] = uuid\n"
    "package.loaded['liborv.socket.core'] = socket\n"
    "package.loaded['liborv.mime.core'] = mime\n"
    "package.loaded.socket = nil\n"
    "package.loaded.mime = nil\n";

} // namespace

namespace liborv {

void publishTable(lua_State* state, const char* name)
{
    lua_pushvalue(state, -1);
    lua_setglobal(state, name);
    luaL_findtable(state, LUA_REGISTRYINDEX, "_LOADED", 1);
    lua_pushvalue(state, -2);
    lua_setfield(state, -2, name);
    lua_pop(state, 1);
}

void registerOrvTable(lua_State* state)
{
    static const luaL_Reg functions[] = {{"createTable", createTable}, {nullptr, nullptr}};
    luaL_register(state, "orv", functions);
    lua_pop(state, 1);
}

void openSocketCore(lua_State* state)
{
    callOpener(state, luaopen_socket_core, "socket.core");
    setVersion(state, "LuaSocket 2.0.2");
    publishTable(state, "socket");
    lua_pop(state, 1);
}

} // namespace liborv

extern "C" int luaopen_liborv_mime_core(lua_State* state)
{
    callOpener(state, luaopen_mime_core, "mime.core");
    setVersion(state, "MIME 1.0.2");
    liborv::publishTable(state, "mime");
    return 1;
}

void registerLuaHelpers(lua_State* state)
{
    const int top = lua_gettop(state);
    lua_register(state, "luatraceback", luatraceback);
    runLuaStatement(state, "luatraceback = nil");

    static const luaL_Reg globals[] = {
        {"msleep", msleep},
        {"timestamp", timestamp},
        {"c_traceback", c_traceback},
        {"stringToPtr", stringToPtr},
        {"ptrToString", ptrToString},
        {"pcallLocked", pcallLocked},
    };
    for (const luaL_Reg& global : globals)
        lua_register(state, global.name, global.func);

    callOpener(state, luaopen_liborv_utf8, "utf8");
    lua_pop(state, 1);
    runLuaStatement(state, "utf8.replaceBuiltIns()");

    liborv::registerZlibTable(state);
    liborv::registerOrvTable(state);

    callOpener(state, luaopen_liborv_uuid, "uuid");
    lua_pop(state, 1);

    liborv::openSocketCore(state);
    callOpener(state, luaopen_liborv_mime_core, "liborv.mime.core");
    lua_pop(state, 1);

    if (luaL_loadbuffer(state, kDebugPrintConversion, std::strlen(kDebugPrintConversion), "=debugPrint") != 0)
        lua_pushnil(state);  // cannot happen: the text is fixed; debugPrint then reports the failed call
    lua_pushcclosure(state, debugPrint, 1);
    lua_setglobal(state, "debugPrint");
    lua_register(state, "isDebugBuild", isDebugBuild);
    lua_register(state, "getBitness", getBitness);

    runLuaStatement(state, kLiborvTable);
    runLuaStatement(state, kPackageEntries);
    lua_settop(state, top);
}

int luaopen_liborv(lua_State* state)
{
    registerLuaHelpers(state);
    return 0;
}
