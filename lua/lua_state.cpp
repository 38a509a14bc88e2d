#include "lua/lua_state.h"

#include "lua/liborv.h"
#include "lua/script_limits.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifndef TW_DEV_ROOT
#define TW_DEV_ROOT ""
#endif

namespace {

// Its address is the registry key of the state owner, one key for the whole program.
const char kStateOwnerKey = 0;

std::atomic<std::int32_t> standalone{0};

std::mutex settingsMutex;
LuaStateHooks hooks;
std::string& developmentRootSetting()
{
    static std::string root = TW_DEV_ROOT;
    return root;
}

LuaStateHooks currentHooks()
{
    std::lock_guard<std::mutex> guard(settingsMutex);
    return hooks;
}

// Selects the development tree (ORV_LOAD_FROM_BUILD_DIRECTORY). Called with the development root as
// its one argument; returns true when the tree is complete and package.path now reaches it, and the
// installation's start-up script is then not run.
constexpr const char* kDevelopmentTreeScript = R"lua(
local devRoot = ...
if not PRODUCT_DIRECTORY then return false end
local unixStyle = devRoot:find('/', 1, true) ~= nil
devRoot = devRoot:gsub('\\', '/')
if devRoot == '' then return false end
local productRoot = devRoot .. '/products/' .. PRODUCT_DIRECTORY
local appInfoPath = productRoot .. '/lua/shared/app_info.lua'
local platformPath = devRoot .. '/src/lua/shared/platform.lua'
local prodRoot = productRoot .. '/lua'
local templates = {
  prodRoot .. '/?.lua', prodRoot .. '/gui/?.lua', prodRoot .. '/synth/?.lua', prodRoot .. '/shared/?.lua',
  devRoot .. '/src/lua/gui/?.lua', devRoot .. '/src/lua/synth/?.lua', devRoot .. '/src/lua/shared/?.lua',
}
-- On a system whose separator is a backslash, a Unix tree is seen through the Z: drive.
local backslashSystem = package.config:sub(1, 1) == '\\'
local function native(path)
  if not backslashSystem then return path end
  path = path:gsub('/', '\\')
  if unixStyle then path = 'Z:' .. path end
  return path
end
appInfoPath = native(appInfoPath)
platformPath = native(platformPath)
local newPackagePaths = ''
for _, template in ipairs(templates) do newPackagePaths = newPackagePaths .. native(template) .. ';' end
for _, path in ipairs({appInfoPath, platformPath}) do
  local f = io.open(path, 'r')
  if not f then return false end
  f:close()
end
package.path = newPackagePaths .. package.path
DEV_ROOT = native(devRoot)
PRODUCT_ROOT = native(productRoot)
return true
)lua";

// Runs the installation's start-up script. Called with the script path as its one argument: the
// path is data, never part of the source text. "$(NAME)" groups resolve through os.getenv (the
// scripts' extended getenv after start-up); a ".lbin" file (source or precompiled chunk) made by
// replacing every ".lua" in the path takes precedence over the script itself.
// A path that is not absolute once resolved (a group left as it was, when no installation was
// found) is never opened: it would name a file in the host's current folder.
constexpr const char* kSupportScriptLoader = R"lua(
local x = (...):gsub('$%b()', function(s) return os.getenv(s:sub(3, -2)) end)
if x:sub(1, 1) ~= '/' or x:find('$(', 1, true) then return end
loadstring((io.open(x:gsub('%.lua', '.lbin'), 'rb') or io.open(x, 'r')):read('*a'))()
)lua";

// Runs a loaded chunk with one text argument and keeps its first result; true when it ran.
bool runWithArgument(lua_State* state, const char* chunk, const char* name, const char* argument, bool& result)
{
    const int top = lua_gettop(state);
    bool ran = false;
    if (luaL_loadbuffer(state, chunk, std::strlen(chunk), name) == 0) {
        lua_pushstring(state, argument);
        ran = lua_pcall(state, 1, 1, 0) == 0;
        result = ran && lua_toboolean(state, -1);
    }
    lua_settop(state, top);
    return ran;
}

int openStandardLibraries(lua_State* state)
{
    static const luaL_Reg libraries[] = {
        {"", luaopen_base},
        {LUA_LOADLIBNAME, luaopen_package},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_IOLIBNAME, luaopen_io},
        {LUA_OSLIBNAME, luaopen_os},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math},
        {LUA_DBLIBNAME, luaopen_debug},
        {"liborv", luaopen_liborv},
    };
    for (const luaL_Reg& library : libraries) {
        lua_pushcfunction(state, library.func);
        lua_pushstring(state, library.name);
        lua_call(state, 1, 0);
    }
    return 0;
}

int runStartUpSet(lua_State* state)
{
    registerLuaHelpers(state);
    return 0;
}

// require searches only what the installation's start-up script (or the development tree) adds.
int boundLibrary(lua_State* state)
{
    script_limits::installBoundedLibrary(state);
    lua_getglobal(state, LUA_LOADLIBNAME);
    if (lua_istable(state, -1)) {
        lua_pushliteral(state, "");
        lua_setfield(state, -2, "path");
        lua_pushliteral(state, "");
        lua_setfield(state, -2, "cpath");
    }
    return 0;
}

// Lua's own panic handler, as luaL_newstate installs it: an error outside any protected call.
int panic(lua_State* state)
{
    const char* message = lua_tostring(state, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message ? message : "");
    return 0;
}

// Library opening runs protected so that a failure (out of memory) cannot end the host process
// through Lua's panic handler; the state then lacks what did not open.
void runProtected(lua_State* state, lua_CFunction step)
{
    if (lua_cpcall(state, step, nullptr) != 0)
        lua_pop(state, 1);
}

} // namespace

// ---- LuaValue ----

LuaValue LuaValue::fromStack(lua_State* state, int index)
{
    LuaValue value;
    switch (lua_type(state, index)) {
    case LUA_TBOOLEAN:
        value.kind = kBoolean;
        value.flag = lua_toboolean(state, index) ? 1 : 0;
        break;
    case LUA_TNUMBER:
        value.kind = kNumber;
        value.number = lua_tonumber(state, index);
        break;
    case LUA_TSTRING:
        value.kind = kString;
        value.text = lua_tostring(state, index);
        break;
    default:
        break;
    }
    return value;
}

void LuaValue::push(lua_State* state) const
{
    switch (kind) {
    case kBoolean:
        lua_pushboolean(state, flag);
        break;
    case kNumber:
        lua_pushnumber(state, number);
        break;
    case kString:
        lua_pushstring(state, text.c_str());
        break;
    default:
        lua_pushnil(state);
        break;
    }
}

// ---- State lifetime ----

lua_State* createLuaState(void* owner)
{
    static const bool coreGuarded = (script_limits::installCoreGuards(), true);
    (void)coreGuarded;
    lua_State* state = lua_newstate(script_limits::allocate, nullptr);
    if (!state)
        return nullptr;
    // From here on the allocator holds the state's heap to its limit.
    lua_setallocf(state, script_limits::allocate, state);
    lua_atpanic(state, panic);
    // Coroutines inherit the hook from the state that makes them; scripts cannot remove it.
    lua_sethook(state, script_limits::countInstructions, LUA_MASKCOUNT, script_limits::kHookInterval);
    lua_pushlightuserdata(state, const_cast<char*>(&kStateOwnerKey));
    lua_pushlightuserdata(state, owner);
    lua_rawset(state, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(state, state);
    lua_setglobal(state, "luaStatePointer");
    // The os library is not open yet in a new state, so this changes nothing (and the process-wide
    // locale of the host stays as it is); its error is dropped rather than left on the stack.
    runLuaString(state, "os.setlocale('C')", 0);
    return state;
}

void setupLuaState(lua_State* state, const char* scriptPath, const char* prologue)
{
    if (!state)
        return;
    runProtected(state, openStandardLibraries);
    runProtected(state, runStartUpSet);
    runProtected(state, boundLibrary);
    runLuaString(state, "print = debugPrint or print", 0);
    if (prologue)
        runLuaString(state, prologue, 0);
    runLuaString(state, standaloneFlag() == 1 ? "ORV_IS_STANDALONE=true" : "ORV_IS_STANDALONE=false", 0);

    bool skipSupportScript = false;
    const char* buildDirectory = std::getenv("ORV_LOAD_FROM_BUILD_DIRECTORY");
    if (buildDirectory && *buildDirectory) {
        bool selected = false;
        skipSupportScript = runWithArgument(state, kDevelopmentTreeScript, "=development tree",
                                            developmentRoot().c_str(), selected) && selected;
    }
    if (!skipSupportScript && scriptPath) {
        bool unused = false;
        runWithArgument(state, kSupportScriptLoader, "=support script", scriptPath, unused);
    }
}

void closeLuaState(lua_State* state)
{
    if (!state)
        return;
    // Closing runs the finalizers that scripts left: they end within a budget like any script.
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    lua_close(state);
}

void* lua_getRegistryObject(lua_State* state)
{
    lua_pushlightuserdata(state, const_cast<char*>(&kStateOwnerKey));
    lua_rawget(state, LUA_REGISTRYINDEX);
    void* owner = lua_islightuserdata(state, -1) ? lua_touserdata(state, -1) : nullptr;
    lua_pop(state, 1);
    return owner;
}

// ---- Editor state set-up ----

void setLuaStateHooks(const LuaStateHooks& newHooks)
{
    std::lock_guard<std::mutex> guard(settingsMutex);
    hooks = newHooks;
}

void initParameters(lua_State* state, void* gui, void* parameterController, void* guiChannel)
{
    if (!state)
        return;
    const LuaStateHooks services = currentHooks();
    struct EditorLock {
        void* gui;
        void (*leave)(void*);
        ~EditorLock()
        {
            if (gui)
                leave(gui);
        }
    } lock{(gui && services.enterEditorLock && services.leaveEditorLock) ? gui : nullptr, services.leaveEditorLock};
    if (lock.gui)
        services.enterEditorLock(lock.gui);

    const int top = lua_gettop(state);
    lua_pushlightuserdata(state, parameterController);
    lua_setfield(state, LUA_REGISTRYINDEX, "OrvParameterControllerInterfaceInstance");
    lua_pushlightuserdata(state, guiChannel);
    lua_setfield(state, LUA_REGISTRYINDEX, "OrvGUICommunicationInterfaceInstance");
    if (services.registerControllerTable)
        services.registerControllerTable(state);
    lua_settop(state, top);
    callNamedLuaFunction(state, "initParameters", "callbacks", 0);
    lua_settop(state, top);
}

// ---- Process-wide settings ----

void markRunningStandalone()
{
    standalone.store(1, std::memory_order_release);
}

std::int32_t standaloneFlag()
{
    return standalone.load(std::memory_order_acquire);
}

std::string developmentRoot()
{
    std::lock_guard<std::mutex> guard(settingsMutex);
    return developmentRootSetting();
}

void setDevelopmentRoot(std::string root)
{
    std::lock_guard<std::mutex> guard(settingsMutex);
    developmentRootSetting() = std::move(root);
}

// ---- Runners ----

bool runLuaString(lua_State* state, const char* code, int n)
{
    const int top = lua_gettop(state);
    bool ok = false;
    if (code && luaL_loadstring(state, code) == 0)
        ok = lua_pcall(state, 0, LUA_MULTRET, 0) == 0;
    lua_settop(state, top + n);
    return ok;
}

void runLuaStatement(lua_State* state, const char* code)
{
    if (code && luaL_loadstring(state, code) == 0)
        lua_pcall(state, 0, LUA_MULTRET, 0);
}

bool getLuaFunction(lua_State* state, const char* name, const char* tableName)
{
    if (!tableName) {
        lua_getglobal(state, name);
    } else {
        lua_getglobal(state, tableName);
        if (lua_istable(state, -1)) {
            lua_getfield(state, -1, name);
            lua_remove(state, -2);
        }
    }
    return lua_isfunction(state, -1);
}

bool callLuaFunction(lua_State* state, int argumentCount, int resultCount)
{
    if (lua_pcall(state, argumentCount, resultCount, 0) != 0) {
        lua_pop(state, 1);
        return false;
    }
    return true;
}

bool callNamedLuaFunction(lua_State* state, const char* name, const char* tableName, int resultCount)
{
    if (!getLuaFunction(state, name, tableName))
        return false;
    return callLuaFunction(state, 0, resultCount);
}

bool compileLuaChunk(lua_State* state, const char* code)
{
    if (!code)
        return false;
    const std::string chunk = std::string("local arg = {...};\n") + code;
    if (luaL_loadstring(state, chunk.c_str()) != 0) {
        lua_pop(state, 1);
        return false;
    }
    return true;
}

std::vector<LuaValue> callLuaChunk(lua_State* state, int argumentCount, bool& failed)
{
    std::vector<LuaValue> values;
    failed = false;
    const int base = lua_gettop(state) - argumentCount - 1;
    if (lua_pcall(state, argumentCount, LUA_MULTRET, 0) != 0) {
        const char* message = lua_tostring(state, -1);
        std::printf("Error: %s\n", message ? message : "(error object is not a string)");
        std::fflush(stdout);
        lua_pop(state, 1);
        failed = true;
        return values;
    }
    const int top = lua_gettop(state);
    values.reserve(static_cast<std::size_t>(top - base));
    for (int index = base + 1; index <= top; ++index)
        values.push_back(LuaValue::fromStack(state, index));
    lua_settop(state, base);
    return values;
}

// ---- Argument checks ----

bool lua_checkboolean(lua_State* state, int index)
{
    if (!lua_isboolean(state, index))
        luaL_typerror(state, index, lua_typename(state, LUA_TBOOLEAN));
    return lua_toboolean(state, index) != 0;
}

void* checkLuaUserdata(lua_State* state, const char* typeName, int index)
{
    void* userdata = lua_touserdata(state, index);
    if (userdata && lua_type(state, index) == LUA_TUSERDATA && lua_getmetatable(state, index)) {
        lua_getfield(state, LUA_REGISTRYINDEX, typeName);
        const bool matches = lua_rawequal(state, -1, -2) != 0;
        lua_pop(state, 2);
        if (matches)
            return userdata;
    }
    luaL_typerror(state, index, typeName);
    return nullptr;
}
