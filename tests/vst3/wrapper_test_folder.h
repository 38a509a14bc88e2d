#pragma once
// What the tests of both wrapper plug-ins (VST 3 and AAX) share: a private temporary folder that
// TMPDIR points into while a test runs (so the library loader's copies land there), file-name helpers,
// and the log of the fake VST 2 library (fake_vst2.h) that a loader has loaded.

#include "tests/vst3/fake_vst2.h"
#include "wrappers/shared/shared_library_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace wrappertest {

inline std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }
inline std::string fileOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Entries of a folder, "." and ".." left out.
inline std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

inline void removeTree(const std::string& path)
{
    for (const auto& name : entriesOf(path)) {
        const std::string child = path + "/" + name;
        if (::unlink(child.c_str()) != 0)
            removeTree(child);
    }
    ::rmdir(path.c_str());
}

// A folder of its own for one test, with TMPDIR pointing into it and TW_FAKE_VST2 unset until leave().
class TestFolder {
public:
    // False when no folder could be made.
    bool enter(const char* prefix)
    {
        std::string templ = std::string("/tmp/") + prefix + "-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr)
            return false;
        path = templ;
        previousTmp_ = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", path.c_str(), 1);
        ::unsetenv("TW_FAKE_VST2");
        return true;
    }

    void leave()
    {
        if (previousTmp_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", previousTmp_.c_str(), 1);
        ::unsetenv("TW_FAKE_VST2");
        if (!path.empty())
            removeTree(path);
    }

    std::string path;

private:
    std::string previousTmp_;
};

// The log of the fake VST 2 library the loader loads; null when it loads nothing or another library.
inline FakeVst2Log* fakeVst2LogOf(wrappers::SharedLibraryLoader& loader)
{
    void* handle = loader.load();
    if (handle == nullptr)
        return nullptr;
    auto function = reinterpret_cast<FakeVst2LogFunction>(::dlsym(handle, "fakeVst2Log"));
    return function != nullptr ? function() : nullptr;
}

} // namespace wrappertest
