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

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using host_isolation::DynamicSymbol;
using host_isolation::dynamicSymbols;

// A library that hosts load and the version script that says what it exports.
struct HostLibraryFile {
    std::string path;
    std::string exportsMap;
};

void PrintTo(const HostLibraryFile& library, std::ostream* out)
{
    *out << library.path;
}

// TW_HOST_LIBRARIES: "file|version script" items separated by commas.
std::vector<HostLibraryFile> hostLibraries()
{
    std::vector<HostLibraryFile> libraries;
    std::istringstream list(TW_HOST_LIBRARIES);
    for (std::string item; std::getline(list, item, ',');) {
        const std::size_t bar = item.find('|');
        if (bar != std::string::npos)
            libraries.push_back({item.substr(0, bar), item.substr(bar + 1)});
    }
    return libraries;
}

std::string libraryName(const ::testing::TestParamInfo<HostLibraryFile>& info)
{
    std::string name = std::filesystem::path(info.param.path).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// The names a version script lists under "global:".
std::set<std::string> globalNames(const std::string& exportsMap)
{
    std::ifstream file(exportsMap);
    std::set<std::string> names;
    bool global = false;
    for (std::string word; file >> word;) {
        if (word == "global:" || word == "local:") {
            global = word == "global:";
            continue;
        }
        while (!word.empty() && (word.back() == ';' || word.back() == '}'))
            word.pop_back();
        if (global && !word.empty() && word != "{")
            names.insert(word);
    }
    return names;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

class HostLibrary : public ::testing::TestWithParam<HostLibraryFile> {
protected:
    const std::string& library() const { return GetParam().path; }
};

TEST_P(HostLibrary, ImportsNoLuaAndNoZlibSymbol)
{
    const std::vector<DynamicSymbol> imports = dynamicSymbols(library(), true);
    ASSERT_FALSE(imports.empty());
    // Lua's API and libraries, and zlib's functions, which hosts often build into themselves.
    const char* prefixes[] = {"lua_", "luaL_", "luaopen_", "deflate", "inflate", "compress", "uncompress",
                              "crc32", "adler32", "zlibVersion", "gz"};
    for (const DynamicSymbol& symbol : imports)
        for (const char* prefix : prefixes)
            EXPECT_FALSE(startsWith(symbol.name, prefix))
                << library() << " imports " << symbol.name << ": a host that defines it captures the call";
}

TEST_P(HostLibrary, ImportsOnlyVersionedSymbols)
{
#ifdef TW_SANITIZED_BUILD
    GTEST_SKIP() << "sanitizer build: the sanitizer runtime defines the C library's functions without "
                    "versions, so the library imports them unversioned; the plain build checks this";
#endif
    // A versioned import binds to the definition of that version; an unversioned one to whatever the
    // host defines under the name. Left out: the weak hooks every shared library's start files refer to.
    const std::set<std::string> startFileHooks = {"__gmon_start__", "_ITM_deregisterTMCloneTable",
                                                  "_ITM_registerTMCloneTable"};
    // Also left out: FreeType, which the editor's text drawing needs and which Debian builds without
    // symbol versions; its interface has been stable for decades, and a host with a window loads the
    // same system copy.
    for (const DynamicSymbol& symbol : dynamicSymbols(library(), true))
        if (symbol.version.empty() && !startFileHooks.count(symbol.name) && !startsWith(symbol.name, "FT_"))
            ADD_FAILURE() << library() << " imports " << symbol.name << " without a version";
}

TEST_P(HostLibrary, NeedsNoSharedLuaOrZlib)
{
    const host_isolation::CommandResult readelf = host_isolation::runCommand({"readelf", "-d", "-W", library()});
    ASSERT_EQ(readelf.exitStatus, 0) << readelf.output;
    EXPECT_NE(readelf.output.find("(NEEDED)"), std::string::npos);
    EXPECT_EQ(readelf.output.find("liblua"), std::string::npos) << readelf.output;
    EXPECT_EQ(readelf.output.find("libz.so"), std::string::npos) << readelf.output;
}

TEST_P(HostLibrary, ExportsWhatItsVersionScriptNamesAndNothingElse)
{
    const std::set<std::string> expected = globalNames(GetParam().exportsMap);
    ASSERT_FALSE(expected.empty()) << "no global names in " << GetParam().exportsMap;
    std::set<std::string> exported;
    for (const DynamicSymbol& symbol : dynamicSymbols(library(), false))
        exported.insert(symbol.name);
    EXPECT_EQ(exported, expected);
}

TEST(HostLibraries, IncludeTheVst2PlugIn)
{
    const std::vector<HostLibraryFile> libraries = hostLibraries();
    EXPECT_TRUE(std::any_of(libraries.begin(), libraries.end(),
                            [](const HostLibraryFile& library) { return library.path == TW_PLUGIN_PATH; }));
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
