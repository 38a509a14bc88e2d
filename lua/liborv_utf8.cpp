// The scripts' `utf8` table: files, folders, processes, the environment, natural sorting and case
// mapping. Texts and paths are UTF-8 and this system's calls take UTF-8 as it is, so the texts go to
// the system unchanged (up to their first zero byte). Failures come back as Lua's io and os
// libraries report them: nil, "<path>: <reason>", errno.

#include "lua/liborv.h"

#include "lua/lua_state.h"
#include "lua/script_limits.h"
#include "lua/system_process.h"
#include "platform/debug.h"
#include "platform/library.h"
#include "platform/natural_compare.h"
#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int pushFailure(lua_State* state, const char* name, int error)
{
    lua_pushnil(state);
    lua_pushfstring(state, "%s: %s", name, std::strerror(error));
    lua_pushinteger(state, error);
    return 3;
}

int pushSuccess(lua_State* state, bool ok, const char* name, int error)
{
    if (!ok)
        return pushFailure(state, name, error);
    lua_pushboolean(state, 1);
    return 1;
}

// A file object of Lua's io library: it closes through the `__close` routine of the environment of
// the function that creates it (open: file close, popen: pipe close).
FILE** newFileHandle(lua_State* state)
{
    auto* handle = static_cast<FILE**>(lua_newuserdata(state, sizeof(FILE*)));
    *handle = nullptr;
    luaL_getmetatable(state, LUA_FILEHANDLE);
    lua_setmetatable(state, -2);
    return handle;
}

int utf8Open(lua_State* state)
{
    const char* path = luaL_checkstring(state, 1);
    const char* mode = luaL_optstring(state, 2, "r");
    FILE** handle = newFileHandle(state);
    *handle = std::fopen(path, mode);
    return *handle ? 1 : pushFailure(state, path, errno);
}

int utf8Less(lua_State* state)
{
    std::size_t lengthA = 0, lengthB = 0;
    const char* a = luaL_checklstring(state, 1, &lengthA);
    const char* b = luaL_checklstring(state, 2, &lengthB);
    // A run of digits is read whole, past where the texts differ: both may be gone through.
    script_limits::chargeWalkedBytes(state, lengthA + lengthB);
    lua_pushboolean(state, platform::naturalCompare(a, b) < 0);
    return 1;
}

// Case mapping as in the C locale: ASCII letters only; other bytes, and so every multibyte
// character, stay as they are.
int mapCase(lua_State* state, char from, char to)
{
    std::string text = luaL_checkstring(state, 1);
    for (char& c : text) {
        if (c >= from && c <= static_cast<char>(from + 25))
            c = static_cast<char>(c - from + to);
    }
    lua_pushlstring(state, text.data(), text.size());
    return 1;
}

int utf8Upper(lua_State* state)
{
    return mapCase(state, 'a', 'A');
}

int utf8Lower(lua_State* state)
{
    return mapCase(state, 'A', 'a');
}

void appendName(lua_State* state, int table, int& count, const char* name)
{
    lua_pushstring(state, name);
    lua_rawseti(state, table, ++count);
}

// Two tables, the names of the files and of the sub-folders, each with the field `root`; when the
// folder cannot be read, the two empty tables and errno.
int utf8Dir(lua_State* state)
{
    std::string folder = luaL_optstring(state, 1, "./");
    if (folder.empty())
        folder = "./";
    else if (folder.back() != '/')
        folder += '/';

    lua_createtable(state, 0, 1);
    const int files = lua_gettop(state);
    lua_pushstring(state, folder.c_str());
    lua_setfield(state, files, "root");
    lua_createtable(state, 0, 1);
    const int folders = lua_gettop(state);
    lua_pushstring(state, folder.c_str());
    lua_setfield(state, folders, "root");

    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
    if (!listing) {
        lua_pushinteger(state, errno);
        return 3;
    }
    int fileCount = 0, folderCount = 0;
    while (const dirent* entry = readdir(listing.get())) {
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type != DT_DIR && entry->d_type != DT_REG) {
            // Links and file systems that do not tell the type: what the name leads to decides.
            struct stat info {};
            isFolder = fstatat(dirfd(listing.get()), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        if (!isFolder)
            appendName(state, files, fileCount, entry->d_name);
        else if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            appendName(state, folders, folderCount, entry->d_name);
    }
    return 2;
}

int pushPath(lua_State* state, const std::string& path)
{
    if (path.empty())
        return 0;
    lua_pushlstring(state, path.data(), path.size());
    return 1;
}

// MODULEPATH, MODULENAME and MODULEBASENAME: the file that holds this code (the plug-in library or
// the program), split into folder, file name and file name without its extension.
int pushModulePart(lua_State* state, const std::string& which)
{
    const std::string path = platform::pathOfLibraryContaining(reinterpret_cast<const void*>(&pushModulePart));
    if (path.empty())
        return 0;
    std::string folder, name;
    const std::size_t separator = path.find_last_of("/\\");
    if (separator != std::string::npos) {
        folder = path.substr(0, separator);
        name = path.substr(separator + 1);
    }
    std::string part = folder;
    if (which == "MODULENAME") {
        part = name;
    } else if (which == "MODULEBASENAME") {
        // Programs here usually have no extension: then the base name is the whole name.
        const std::size_t dot = name.rfind('.');
        part = dot == std::string::npos ? name : name.substr(0, dot);
    }
    lua_pushlstring(state, part.data(), part.size());
    return 1;
}

// The extended environment lookup: the module names and the shell folders by name, in any case;
// every other name from the process environment, in the case the script gave.
int utf8Getenv(lua_State* state)
{
    const char* name = luaL_checkstring(state, 1);
    std::string upperName = name;
    for (char& c : upperName) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (upperName == "MODULEPATH" || upperName == "MODULENAME" || upperName == "MODULEBASENAME")
        return pushModulePart(state, upperName);
    if (upperName == "APPDATA")
        return pushPath(state, platform::shellFolderPath(platform::ShellFolder::AppData));
    if (upperName == "PROGRAMFILES")
        return pushPath(state, platform::shellFolderPath(platform::ShellFolder::ProgramFiles));
    if (upperName == "PROGRAMFILES(X86)")
        return pushPath(state, platform::shellFolderPath(platform::ShellFolder::ProgramFilesX86));
    if (upperName == "COMMONPROGRAMFILES" || upperName == "COMMONPROGRAMFILES(X86)")
        return 0;  // no shared-components folder on this system
    const char* value = std::getenv(name);
    if (!value)
        return 0;
    lua_pushstring(state, value);
    return 1;
}

// Replaced at start-up by the Lua version that reads through utf8.open.
int utf8Loadfile(lua_State* state)
{
    const char* path = luaL_checkstring(state, 1);
    if (luaL_loadfile(state, path) != 0) {
        lua_pushnil(state);
        lua_insert(state, -2);
        return 2;
    }
    return 1;
}

int utf8Popen(lua_State* state)
{
    const char* command = luaL_checkstring(state, 1);
    // Text and binary mode are the same here; the pipe takes only the direction.
    std::string mode;
    for (const char* c = luaL_optstring(state, 2, "r"); *c; ++c) {
        if (*c != 'b' && *c != 't')
            mode += *c;
    }
    FILE** handle = newFileHandle(state);
    std::fflush(nullptr);
    *handle = ::popen(command, mode.c_str());
    return *handle ? 1 : pushFailure(state, command, errno);
}

// Runs a command line without a shell and waits for it: its exit code, nil when that cannot be read;
// nil and errno when it cannot start. The "hidden" argument has no meaning here: no console opens.
int utf8Execute(lua_State* state)
{
    if (lua_isnoneornil(state, 1))
        return 0;
    const char* commandLine = luaL_checkstring(state, 1);
    const liborv::ProcessOutcome outcome = liborv::runAndWait(commandLine);
    if (outcome.startError != 0) {
        platform::debugOutput("CreateProcessW failed.\n");
        platform::debugOutput(std::string(commandLine) + "\n");
        lua_pushnil(state);
        lua_pushinteger(state, outcome.startError);
        return 2;
    }
    if (outcome.exitCodeRead)
        lua_pushinteger(state, outcome.exitCode);
    else
        lua_pushnil(state);
    return 1;
}

int utf8Remove(lua_State* state)
{
    const char* path = luaL_checkstring(state, 1);
    const bool ok = std::remove(path) == 0;
    return pushSuccess(state, ok, path, errno);
}

int utf8Rename(lua_State* state)
{
    const char* from = luaL_checkstring(state, 1);
    const char* to = luaL_checkstring(state, 2);
    const bool ok = std::rename(from, to) == 0;
    return pushSuccess(state, ok, from, errno);
}

const char* typeName(mode_t mode)
{
    if (S_ISDIR(mode))
        return "directory";
    if (S_ISREG(mode))
        return "regular";
    if (S_ISCHR(mode))
        return "character special";
    return "unknown";
}

// {type, size, accesTime, modificationTime, creationTime}, or no value. Sizes are 64-bit; the
// creation time is the birth time where the file system keeps one, else the last status change.
int utf8Stat(lua_State* state)
{
    const char* path = luaL_checkstring(state, 1);
    struct statx info {};
    if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return 0;
    const auto creation = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec;
    lua_createtable(state, 0, 5);
    lua_pushstring(state, typeName(info.stx_mode));
    lua_setfield(state, -2, "type");
    lua_pushnumber(state, static_cast<lua_Number>(info.stx_size));
    lua_setfield(state, -2, "size");
    lua_pushinteger(state, static_cast<lua_Integer>(info.stx_atime.tv_sec));
    lua_setfield(state, -2, "accesTime");
    lua_pushinteger(state, static_cast<lua_Integer>(info.stx_mtime.tv_sec));
    lua_setfield(state, -2, "modificationTime");
    lua_pushinteger(state, static_cast<lua_Integer>(creation));
    lua_setfield(state, -2, "creationTime");
    return 1;
}

// Changes the current folder of the whole process: every state and thread sees it.
int utf8Chdir(lua_State* state)
{
    const char* path = luaL_checkstring(state, 1);
    if (::chdir(path) != 0)
        return luaL_error(state, "Can't change directory to %s.", path);
    return 0;
}

int utf8Pwd(lua_State* state)
{
    char folder[PATH_MAX];
    if (!getcwd(folder, sizeof folder))
        return 0;
    lua_pushstring(state, folder);
    return 1;
}

// Opens a document, folder or address with the desktop's handler; a program given with parameters
// is started with them. Always false.
int utf8Launch(lua_State* state)
{
    const char* target = luaL_checkstring(state, 1);
    const char* parameters = luaL_optstring(state, 2, "");
    std::vector<std::string> arguments;
    if (*parameters) {
        arguments = liborv::splitCommandLine(parameters);
        arguments.insert(arguments.begin(), target);
    } else {
        arguments = {"xdg-open", target};
    }
    liborv::startDetached(arguments);
    lua_pushboolean(state, 0);
    return 1;
}

// Shows the folder in the desktop's file manager; true when that could be started.
int utf8Reveal(lua_State* state)
{
    const char* folder = luaL_checkstring(state, 1);
    lua_pushboolean(state, liborv::startDetached({"xdg-open", folder}) == 0);
    return 1;
}

int utf8Mkdir(lua_State* state)
{
    const char* path = luaL_checkstring(state, 1);
    lua_pushboolean(state, ::mkdir(path, 0777) == 0);
    return 1;
}

int utf8Getuserdatapath(lua_State* state)
{
    return pushPath(state, platform::shellFolderPath(platform::ShellFolder::AppData));
}

// Gives the function utf8[name] an environment whose `__close` is the close routine of the io
// library function io[ioName], so that the files it creates close as that function's do.
void shareCloseRoutine(lua_State* state, int utf8Table, const char* name, const char* ioName)
{
    lua_createtable(state, 0, 1);
    lua_getglobal(state, LUA_IOLIBNAME);
    if (lua_istable(state, -1)) {
        lua_getfield(state, -1, ioName);
        if (lua_isfunction(state, -1)) {
            lua_getfenv(state, -1);
            if (lua_istable(state, -1)) {
                lua_getfield(state, -1, "__close");
                lua_setfield(state, -5, "__close");
            }
            lua_pop(state, 1);
        }
        lua_pop(state, 1);
    }
    lua_pop(state, 1);
    lua_getfield(state, utf8Table, name);
    lua_insert(state, -2);
    lua_setfenv(state, -2);
    lua_pop(state, 1);
}

constexpr const char* kLoadfile =
    "utf8.loadfile = function(fn)\n  local f, e = utf8.open(fn, 'r')\n  if not f then return f, e end\n  return loadstring(f:read('*a'))\nend\n";
constexpr const char* kSort = "utf8.sort = function(t) return table.sort(t, utf8.less) end";
constexpr const char* kReplaceBuiltIns =
    "utf8.replaceBuiltIns = function() io.open = utf8.open;io.popen = utf8.popen;os.getenv = utf8.getenv;"
    "os.execute = utf8.execute;os.remove = utf8.remove;os.rename = utf8.rename;loadfile = utf8.loadfile;"
    "string.upper = utf8.upper;string.lower = utf8.lower;end";

} // namespace

int luaopen_liborv_utf8(lua_State* state)
{
    static const luaL_Reg functions[] = {
        {"open", utf8Open},
        {"less", utf8Less},
        {"upper", utf8Upper},
        {"lower", utf8Lower},
        {"dir", utf8Dir},
        {"getenv", utf8Getenv},
        {"loadfile", utf8Loadfile},
        {"popen", utf8Popen},
        {"execute", utf8Execute},
        {"remove", utf8Remove},
        {"rename", utf8Rename},
        {"stat", utf8Stat},
        {"chdir", utf8Chdir},
        {"pwd", utf8Pwd},
        {"launch", utf8Launch},
        {"reveal", utf8Reveal},
        {"mkdir", utf8Mkdir},
        {"getuserdatapath", utf8Getuserdatapath},
        {nullptr, nullptr},
    };
    luaL_register(state, "utf8", functions);
    const int table = lua_gettop(state);
    shareCloseRoutine(state, table, "popen", "popen");
    shareCloseRoutine(state, table, "open", "open");
    runLuaStatement(state, kLoadfile);
    runLuaStatement(state, kSort);
    runLuaStatement(state, kReplaceBuiltIns);
    lua_pushvalue(state, table);
    return 1;
}
