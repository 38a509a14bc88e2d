#include "platform/library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>

namespace platform {

void* loadLibrary(const std::string& path)
{
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* librarySymbol(void* library, const char* name)
{
    return library ? dlsym(library, name) : nullptr;
}

void unloadLibrary(void* library)
{
    if (library)
        dlclose(library);
}

std::string lastLibraryError()
{
    const char* message = dlerror();
    return message ? message : "";
}

std::string pathOfLibraryContaining(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    // The program itself has no file name of its own in the loader's list: dladdr then answers the
    // name it was started by, which names a file relative to the folder it was started from (or
    // found on PATH). The kernel knows the file.
    if (map && map->l_name && map->l_name[0] == '\0') {
        const ssize_t length = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
        if (length > 0) {
            resolved[length] = '\0';
            return resolved;
        }
    }
    if (realpath(info.dli_fname, resolved))
        return resolved;
    return info.dli_fname;
}

} // namespace platform
