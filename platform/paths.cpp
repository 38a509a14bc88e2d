#include "platform/paths.h"

#include <cstdlib>

#ifndef TW_INSTALL_ROOT
#define TW_INSTALL_ROOT "/usr/lib/tinewood"
#endif

namespace platform {
namespace {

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

} // namespace

std::string environmentValue(const char* name)
{
    const char* value = name ? std::getenv(name) : nullptr;
    return value ? value : "";
}

std::string installRoot()
{
    return withoutTrailingSlash(TW_INSTALL_ROOT);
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
