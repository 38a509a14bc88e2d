#include "platform/paths.h"

#include "platform/library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#ifndef TW_INSTALL_ROOT
#define TW_INSTALL_ROOT ""
#endif
#ifndef TW_BUILD_TREE
#define TW_BUILD_TREE ""
#endif

namespace platform {

const InstallLayout kInstallLayouts[] = {
    {"tinewood", ""},
    {"..", "bin64"},
    {"../share/tinewood", "bin"},
    {"../../share/tinewood", "lib/vst"},
    {"../.local/share/tinewood", ".vst"},
    {"../../../../../share/tinewood", "lib/vst3/*.vst3/Contents/x86_64-linux"},
    {"../../../../.local/share/tinewood", ".vst3/*.vst3/Contents/x86_64-linux"},
};
const std::size_t kInstallLayoutCount = std::size(kInstallLayouts);

namespace {

namespace fs = std::filesystem;

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string homeFolder()
{
    return withoutTrailingSlash(environmentValue("HOME"));
}

std::string xdgFolder(const char* variable, const char* fallbackBelowHome)
{
    std::string value = environmentValue(variable);
    if (!value.empty() && value[0] == '/')
        return withoutTrailingSlash(value);
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + fallbackBelowHome;
}

// True when the folder's name fits one part of a layout's place.
bool fitsName(const std::string& name, const std::string& part)
{
    if (part == "*")
        return !name.empty();
    if (part.size() > 1 && part[0] == '*') {
        const std::string ending = part.substr(1);
        return name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
    }
    return name == part;
}

// True when `folder` ends in the folders that `place` names ("a/b/c": folder is .../a/b/c).
bool liesIn(const fs::path& folder, const char* place)
{
    std::vector<std::string> parts;
    for (const char* start = place; *start;) {
        const char* end = std::strchr(start, '/');
        parts.emplace_back(start, end ? static_cast<std::size_t>(end - start) : std::strlen(start));
        if (!end)
            break;
        start = end + 1;
    }
    fs::path at = folder;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (!fitsName(at.filename().string(), *part))
            return false;
        at = at.parent_path();
    }
    return true;
}

// True when no one but this process's user (or the system's administrator) can change what lies at
// `path`: it is owned by the user or by root, and neither its group nor others may write to it. A
// folder that others may write to still passes when its sticky bit is set and `entry` is false
// (the temporary folder: others may add names there, but not replace ours).
bool ownedAlone(const fs::path& path, bool entry)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return !entry && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
}

// The folder's installation files and every folder from it up to the root are the user's alone
// (ownedAlone): a folder that another user could write to, or could swap for another, never holds
// an installation, whatever lies in it.
bool ownedAloneUpToRoot(const fs::path& folder)
{
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error || !ownedAlone(real, true))
        return false;
    for (fs::path at = real.parent_path(); !at.empty(); at = at.parent_path()) {
        if (!ownedAlone(at, false))
            return false;
        if (at == at.root_path())
            break;
    }
    return true;
}

bool holdsInstallation(const fs::path& folder)
{
    std::error_code error;
    bool found = false;
    for (const char* name : {"support.lua", "support.lbin"}) {
        if (!fs::is_regular_file(folder / name, error))
            continue;
        if (!ownedAlone(folder / name, true))
            return false;
        found = true;
    }
    return found && ownedAloneUpToRoot(folder);
}

// True when `file` lies below `folder` (both absolute, compared by their lexical form).
bool liesInside(const fs::path& file, const std::string& folder)
{
    if (folder.empty())
        return false;
    std::error_code error;
    fs::path base = fs::weakly_canonical(folder, error);
    if (error)
        base = fs::path(folder).lexically_normal();
    const fs::path relative = file.lexically_normal().lexically_relative(base);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

std::string environmentValue(const char* name)
{
    const char* value = name ? std::getenv(name) : nullptr;
    return value ? value : "";
}

InstallSearch searchInstallRoot(const std::string& library, const std::string& buildTree,
                                const std::string& developmentRoot)
{
    InstallSearch search;
    search.library = library;
    if (!library.empty()) {
        const fs::path folder = fs::path(library).lexically_normal().parent_path();
        for (const InstallLayout& layout : kInstallLayouts) {
            if (!liesIn(folder, layout.place))
                continue;
            const fs::path candidate = (folder / layout.folder).lexically_normal();
            search.searched.push_back(withoutTrailingSlash(candidate.string()));
            if (holdsInstallation(candidate)) {
                search.root = search.searched.back();
                return search;
            }
        }
    }
    if (library.empty() || liesInside(fs::path(library), buildTree)) {
        search.root = withoutTrailingSlash(developmentRoot);
        search.development = true;
    }
    return search;
}

namespace {

std::mutex originalLibraryMutex;
std::string& originalLibrary()
{
    static std::string path;
    return path;
}

} // namespace

void setOriginalLibrary(const std::string& path)
{
    std::lock_guard<std::mutex> guard(originalLibraryMutex);
    originalLibrary() = path;
}

const InstallSearch& installSearch()
{
    static const InstallSearch search = [] {
        std::string start;
        {
            std::lock_guard<std::mutex> guard(originalLibraryMutex);
            start = originalLibrary();
        }
        if (start.empty())
            start = pathOfLibraryContaining(reinterpret_cast<const void*>(&installSearch));
        return searchInstallRoot(start, TW_BUILD_TREE, TW_INSTALL_ROOT);
    }();
    return search;
}

InstallSearch installSearchFor(const std::string& library)
{
    return searchInstallRoot(library, TW_BUILD_TREE, TW_INSTALL_ROOT);
}

std::string installRoot()
{
    return installSearch().root;
}

std::string shellFolderPath(ShellFolder folder)
{
    switch (folder) {
    case ShellFolder::AppData:
        return xdgFolder("XDG_CONFIG_HOME", "/.config");
    case ShellFolder::LocalAppData:
        return xdgFolder("XDG_DATA_HOME", "/.local/share");
    case ShellFolder::ProgramFiles:
    case ShellFolder::ProgramFilesX86:
        return installRoot();
    case ShellFolder::Documents:
        return homeFolder();
    case ShellFolder::Temp: {
        const std::string tmp = environmentValue("TMPDIR");
        return tmp.empty() ? "/tmp" : withoutTrailingSlash(tmp);
    }
    }
    return {};
}

} // namespace platform
