#pragma once
// The one loader of the instrument's VST 2 library that each wrapper plug-in (VST 3, AAX) holds for
// the whole process. The first instance copies the library into a private folder made with mkdtemp
// and loads the copy (or, when no copy can be made, the installed file), telling the copy which
// installed file it came from (vst2::kOriginalLibraryEntry); every later instance is
// created from the same loaded library. The copy and its folder go when the loader is destroyed, at
// the wrapper library's unload. Not thread-safe: the hosts create instances on their main thread.

#include "sdk/vst2/abi.h"

#include <string>

namespace wrappers {

class SharedLibraryLoader {
public:
    // installFolder: the folder that holds the installed library; fileName: its file name. An empty
    // installFolder means the installation could not be found: nothing is ever loaded.
    // callback: the host callback given to every instance this loader creates.
    SharedLibraryLoader(std::string installFolder, std::string fileName,
                        vst2::audioMasterCallback callback);
    ~SharedLibraryLoader();
    SharedLibraryLoader(const SharedLibraryLoader&) = delete;
    SharedLibraryLoader& operator=(const SharedLibraryLoader&) = delete;

    // The loaded library's handle, loading it on the first successful call; null when it could not
    // be loaded (the next call tries again from the start).
    void* load();
    // A new VST 2 instance, created closed by the library's VSTPluginMain; null when the library is
    // not loaded, has no VSTPluginMain or declines.
    vst2::AEffect* createEffect();

    // For tests and diagnostics.
    const std::string& temporaryFolder() const { return temporaryFolder_; }
    const std::string& loadedPath() const { return loadedPath_; }

private:
    void removeCopy();

    std::string installFolder_;
    std::string fileName_;
    vst2::audioMasterCallback callback_;
    std::string temporaryFolder_; // empty until a load attempt made one
    std::string loadedPath_;
    void* handle_ = nullptr;
};

// The folder of the installed VST 2 library for a wrapper library at modulePath: the folder that holds
// the wrapper's bundle, that is modulePath with `levels` trailing path components removed. Empty when
// the path has fewer components.
std::string installationFolderOf(const std::string& modulePath, int levels);

} // namespace wrappers
