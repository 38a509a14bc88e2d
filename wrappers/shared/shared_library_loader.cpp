/*
 * Loads the instrument's VST 2 library at most once per loader and hands out instances through the
 * library's VSTPluginMain, each given the loader's host callback. load prefers a copy placed in a
 * fresh mkdtemp folder and falls back to the installed file; it keeps the handle, the folder and
 * the loaded path in the loader. createEffect goes through load, and the destructor unloads the
 * handle before deleting the copy and its folder.
 */
#include "wrappers/shared/shared_library_loader.h"

#include "platform/library.h"
#include "platform/paths.h"
#include "sdk/vst2/export.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wrappers {

namespace {

// Copies source to destination (created with mode 0700, overwritten when present). False on any
// failure, leaving no partial file behind.
bool copyFile(const std::string& source, const std::string& destination)
{
    // O_CLOEXEC keeps both descriptors out of any child process started while the copy is being
    // made.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // Mode 0700 leaves the copy readable, writable and executable by its owner only.
    const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            // An interrupted read is retried instead of counting as a failure.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // write may take fewer bytes than asked, so the inner loop resumes at done until the whole
        // block is written. A put of 0 counts as failure so the loop cannot spin.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok)
            break;
    }
    ::close(in);
    // Closing the written file can report a deferred write error, so its result decides success as
    // well.
    if (::close(out) != 0)
        ok = false;
    // Removes whatever was written, so a failed copy never leaves a truncated library behind.
    if (!ok)
        ::unlink(destination.c_str());
    return ok;
}

} // namespace

SharedLibraryLoader::SharedLibraryLoader(std::string installFolder, std::string fileName,
                                         vst2::audioMasterCallback callback)
    : installFolder_(std::move(installFolder)), fileName_(std::move(fileName)), callback_(callback)
{
}

SharedLibraryLoader::~SharedLibraryLoader()
{
    // The library is released first and its copy removed afterwards.
    if (handle_ != nullptr) {
        platform::unloadLibrary(handle_);
        handle_ = nullptr;
    }
    removeCopy();
}

void SharedLibraryLoader::removeCopy()
{
    // Empty when mkdtemp never succeeded or the copy was already removed, which makes repeated
    // calls harmless. The file is unlinked before rmdir because rmdir only removes an empty
    // folder.
    if (temporaryFolder_.empty())
        return;
    ::unlink((temporaryFolder_ + "/" + fileName_).c_str());
    ::rmdir(temporaryFolder_.c_str());
    temporaryFolder_.clear();
}

void* SharedLibraryLoader::load()
{
    // Every later call, and so every later instance, shares the library loaded first.
    if (handle_ != nullptr)
        return handle_;
    if (installFolder_.empty() || fileName_.empty())
        return nullptr;
    const std::string installed = installFolder_ + "/" + fileName_;

    // A private folder per process and attempt: no other user or process can place a library there.
    std::string loadPath;
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder with
    // mode 0700. templ.data() is writable storage since C++17.
    std::string templ = platform::shellFolderPath(platform::ShellFolder::Temp) + "/tinewood-wrapper-XXXXXX";
    if (::mkdtemp(templ.data()) != nullptr) {
        temporaryFolder_ = templ;
        const std::string copy = temporaryFolder_ + "/" + fileName_;
        // On a failed copy, copyFile has already removed the partial file. The empty folder stays
        // in temporaryFolder_ and goes with removeCopy.
        if (copyFile(installed, copy))
            loadPath = copy;
    }
    if (loadPath.empty())
        loadPath = installed;

    handle_ = platform::loadLibrary(loadPath);
    if (handle_ == nullptr) {
        // The next attempt starts again with a new folder; this one is of no further use.
        removeCopy();
        loadedPath_.clear();
        return nullptr;
    }
    loadedPath_ = loadPath;
    // The copy looks for its installation beside the installed file, never beside itself: the
    // folders around the temporary folder are open to every user.
    if (loadPath != installed) {
        char resolved[PATH_MAX];
        // realpath resolves links and relative parts into the PATH_MAX buffer it requires; when it
        // fails, the unresolved installed path is passed instead.
        const std::string original = ::realpath(installed.c_str(), resolved) ? std::string(resolved) : installed;
        // The entry is optional: a library without the symbol is simply not told where it was
        // installed.
        if (auto entry = reinterpret_cast<vst2::OriginalLibraryEntry>(
                platform::librarySymbol(handle_, vst2::kOriginalLibraryEntry)))
            entry(original.c_str());
    }
    return handle_;
}

vst2::AEffect* SharedLibraryLoader::createEffect()
{
    void* handle = load();
    if (handle == nullptr)
        return nullptr;
    using Entry = vst2::AEffect* (*)(vst2::audioMasterCallback);
    // Each call creates a separate instance; a library without VSTPluginMain gives none.
    auto entry = reinterpret_cast<Entry>(platform::librarySymbol(handle, "VSTPluginMain"));
    if (entry == nullptr)
        return nullptr;
    return entry(callback_);
}

// Example: "/a/b/c/lib.so" with levels 2 loses "/lib.so" and then "/c", giving "/a/b". A slash at
// index 0 gives empty, so "/x" with levels 1 is empty rather than the root. Levels 0 returns the
// path unchanged.
std::string installationFolderOf(const std::string& modulePath, int levels)
{
    std::string path = modulePath;
    for (int i = 0; i < levels; ++i) {
        const auto slash = path.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return {};
        path.erase(slash);
    }
    return path;
}

} // namespace wrappers
