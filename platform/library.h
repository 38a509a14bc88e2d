#pragma once
// Loading shared libraries at run time, and finding the file a loaded function lives in.
// Control threads only.

#include <string>

namespace platform {

void* loadLibrary(const std::string& path);  // null on failure; lastLibraryError() says why
void* librarySymbol(void* library, const char* name);
void unloadLibrary(void* library);
std::string lastLibraryError();

// Full path of the executable or shared library that contains the given address; empty if unknown.
std::string pathOfLibraryContaining(const void* address);

} // namespace platform
