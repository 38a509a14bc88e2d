// The plug-in libraries against hosts that define symbols of their own. A host's process binds a
// library's imported symbols by name, the host's definitions first: Ardour exports Lua 5.3 under Lua
// 5.1's names, so a library importing Lua would run the host's Lua on its own states and crash. Each
// library that hosts load carries its Lua (and zlib) inside, hidden, and imports nothing that a host
// could define differently.

#include "tests/host_isolation/host_checks.h"
#include "tests/host_isolation/run_command.h"
#include "tools/render.h"
#include "tools/vst_host.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using host_isolation::DynamicSymbol;
using host_isolation::dynamicSymbols;

// The libraries a host loads, separated by ';'.
std::vector<std::string> hostLibraries()
{
    std::vector<std::string> paths;
    std::istringstream list(TW_HOST_LIBRARIES);
    for (std::string path; std::getline(list, path, ';');)
        if (!path.empty())
            paths.push_back(path);
    return paths;
}

std::string libraryName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = std::filesystem::path(info.param).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

class HostLibrary : public ::testing::TestWithParam<std::string> {};

TEST_P(HostLibrary, ImportsNoLuaAndNoZlibSymbol)
{
    const std::vector<DynamicSymbol> imports = dynamicSymbols(GetParam(), true);
    ASSERT_FALSE(imports.empty());
    // Lua's API and libraries, and zlib's functions, which hosts often build into themselves.
    const char* prefixes[] = {"lua_", "luaL_", "luaopen_", "deflate", "inflate", "compress", "uncompress",
                              "crc32", "adler32", "zlibVersion", "gz"};
    for (const DynamicSymbol& symbol : imports)
        for (const char* prefix : prefixes)
            EXPECT_FALSE(startsWith(symbol.name, prefix))
                << GetParam() << " imports " << symbol.name << ": a host that defines it captures the call";
}

TEST_P(HostLibrary, ImportsOnlyVersionedSymbols)
{
    // A versioned import binds to the definition of that version; an unversioned one to whatever the
    // host defines under the name. Left out: the weak hooks every shared library's start files refer to,
    // and the sanitizer runtimes' entry points in sanitizer builds.
    const std::set<std::string> startFileHooks = {"__gmon_start__", "_ITM_deregisterTMCloneTable",
                                                  "_ITM_registerTMCloneTable"};
    for (const DynamicSymbol& symbol : dynamicSymbols(GetParam(), true)) {
        if (!symbol.version.empty() || startFileHooks.count(symbol.name))
            continue;
#ifdef TW_SANITIZED_BUILD
        if (startsWith(symbol.name, "__asan") || startsWith(symbol.name, "__ubsan") ||
            startsWith(symbol.name, "__sanitizer") || startsWith(symbol.name, "__lsan"))
            continue;
#endif
        ADD_FAILURE() << GetParam() << " imports " << symbol.name << " without a version";
    }
}

TEST_P(HostLibrary, NeedsNoSharedLuaOrZlib)
{
    const host_isolation::CommandResult readelf = host_isolation::runCommand({"readelf", "-d", "-W", GetParam()});
    ASSERT_EQ(readelf.exitStatus, 0) << readelf.output;
    EXPECT_NE(readelf.output.find("(NEEDED)"), std::string::npos);
    EXPECT_EQ(readelf.output.find("liblua"), std::string::npos) << readelf.output;
    EXPECT_EQ(readelf.output.find("libz.so"), std::string::npos) << readelf.output;
}

TEST_P(HostLibrary, ExportsItsEntryPointsAndTheMimeCoreOnly)
{
    std::set<std::string> exported;
    for (const DynamicSymbol& symbol : dynamicSymbols(GetParam(), false))
        exported.insert(symbol.name);
    EXPECT_EQ(exported, (std::set<std::string>{"VSTPluginMain", "main", "luaopen_liborv_mime_core"}));
}

INSTANTIATE_TEST_SUITE_P(Built, HostLibrary, ::testing::ValuesIn(hostLibraries()), libraryName);

} // namespace

// ---- A host with a Lua of its own ----
// This program exports functions under Lua's names, as Ardour does. A plug-in library that bound its
// Lua calls to them ends here and the test program stops with the name it called.

namespace {

[[noreturn]] void hostLuaCalled(const char* name)
{
    std::fprintf(stderr, "\nThe plug-in called the host's %s instead of its own Lua\n", name);
    std::fflush(stderr);
    std::_Exit(3);
}

} // namespace

#define TW_HOST_LUA(name) \
    extern "C" __attribute__((visibility("default"), used)) void name() { hostLuaCalled(#name); }
TW_HOST_LUA(luaL_newstate)
TW_HOST_LUA(lua_newstate)
TW_HOST_LUA(lua_close)
TW_HOST_LUA(luaL_openlibs)
TW_HOST_LUA(luaopen_base)
TW_HOST_LUA(luaopen_package)
TW_HOST_LUA(luaopen_string)
TW_HOST_LUA(luaopen_table)
TW_HOST_LUA(luaL_loadbuffer)
TW_HOST_LUA(luaL_register)
TW_HOST_LUA(lua_pcall)
TW_HOST_LUA(lua_call)
TW_HOST_LUA(lua_gettop)
TW_HOST_LUA(lua_settop)
TW_HOST_LUA(lua_pushstring)
TW_HOST_LUA(lua_pushnumber)
TW_HOST_LUA(lua_pushcclosure)
TW_HOST_LUA(lua_getfield)
TW_HOST_LUA(lua_setfield)
TW_HOST_LUA(lua_rawget)
TW_HOST_LUA(lua_rawset)
TW_HOST_LUA(lua_createtable)
TW_HOST_LUA(lua_tolstring)
TW_HOST_LUA(lua_type)
#undef TW_HOST_LUA

namespace {

TEST(HostWithItsOwnLua, PlaysTheNoteInTune)
{
    vsthost::PluginHost host;
    ASSERT_TRUE(host.load(TW_PLUGIN_PATH)) << host.error();
    host.open();
    host.setSampleRate(48000.0);
    host.setBlockSize(512);
    host.resume();
    const std::int64_t second = 48000;
    const vsthost::AudioBuffer audio =
        vsthost::render(host, {{0, {0x90, host_isolation::kKeyA4, 100}}, {second, {0x80, host_isolation::kKeyA4, 0}}},
                        second + second / 4);
    host_isolation::expectA4InTune(audio);
}

} // namespace
