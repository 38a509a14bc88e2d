#include "platform/paths.h"

#include "platform/library.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>

#ifndef TW_INSTALL_ROOT
#define TW_INSTALL_ROOT ""
#endif
#ifndef TW_BUILD_TREE
#define TW_BUILD_TREE ""
#endif

namespace platform {

const char* const kInstallLayouts[] = {
    "tinewood",
    "..",
    "../share/tinewood",
    "../../share/tinewood",
    "../.local/share/tinewood",
    "../../../../../share/tinewood",
    "../../../../.local/share/tinewood",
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

bool holdsInstallation(const fs::path& folder)
{
    std::error_code error;
    return fs::is_regular_file(folder / "support.lua", error) || fs::is_regular_file(folder / "support.lbin", error);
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
        const fs::path folder = fs::path(library).parent_path();
        for (std::size_t i = 0; i < kInstallLayoutCount; ++i) {
            const fs::path candidate = (folder / kInstallLayouts[i]).lexically_normal();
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

const InstallSearch& installSearch()
{
    static const InstallSearch search = searchInstallRoot(
        pathOfLibraryContaining(reinterpret_cast<const void*>(&installSearch)), TW_BUILD_TREE, TW_INSTALL_ROOT);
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
