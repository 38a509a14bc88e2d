#include "platform/library.h"

#include <dlfcn.h>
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
    if (!dladdr(address, &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved))
        return resolved;
    return info.dli_fname;
}

} // namespace platform
