/*
 * Maps each user folder to a fixed path under the platform's local app-data folder and checks that
 * a name from a script stays inside it. confineToUserFolder first refuses names that are wrong on
 * their face: empty, starting with '/', holding a ".." part or holding a NUL byte. It then joins
 * the name to the folder and hands the result to staysInside, which checks it against the real
 * file system, symbolic links included. A name is allowed only when it passes both checks. Nothing
 * is created during these checks; createParentFolders is the separate step for a caller about to
 * write the file.
 */
#include "modules/audio_files/user_folders.h"

#include "platform/paths.h"

#include <filesystem>
#include <system_error>

namespace audio_files {

namespace {

// True when `path`, a lexical child of `base`, is still inside `base` once every symbolic link on the
// way is followed (the folder itself may be a link). A link that leads nowhere is refused too: a file
// created through it would land wherever it points.
bool staysInside(const std::string& base, const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // weakly_canonical resolves the part of the path that exists through its links and keeps the
    // rest as written. Any error refuses the path instead of judging a half-resolved one.
    const fs::path resolvedBase = fs::weakly_canonical(base, error);
    if (error)
        return false;
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (error)
        return false;
    // An empty result means the path resolved to the folder itself, which is not a file inside it.
    // A first part of ".." means it resolved outside: base /d/R with resolved /d/Other/x gives
    // "../Other/x".
    const fs::path relative = resolved.lexically_relative(resolvedBase);
    if (relative.empty() || *relative.begin() == "..")
        return false;
    // Walks the name one part at a time from the unresolved folder. exists follows links, so a
    // link at any level whose target is missing is refused.
    fs::path walked = base;
    for (const fs::path& part : fs::path(path).lexically_relative(base)) {
        walked /= part;
        const fs::file_status status = fs::symlink_status(walked, error);
        if (fs::is_symlink(status) && !fs::exists(walked, error))
            return false;
    }
    return true;
}

} // namespace

std::string userFolderPath(UserFolder folder)
{
    const std::string data = platform::shellFolderPath(platform::ShellFolder::LocalAppData);
    if (data.empty())
        return {};
    // Any folder other than Recordings gets the samples subfolder.
    return data + (folder == UserFolder::Recordings ? "/Quillory/Tinewood/Recordings" : "/Quillory/Tinewood/Samples");
}

ConfinedPath confineToUserFolder(UserFolder folder, std::string_view name)
{
    ConfinedPath result;
    const std::string base = userFolderPath(folder);
    const char* what = folder == UserFolder::Recordings ? "recording" : "sample";
    if (base.empty()) {
        result.refusal = std::string("ERROR: no user data folder for the ") + what + " file";
        return result;
    }
    bool parent = false;
    // Splits on '/', including the empty piece after a trailing slash. "a/../b" yields "a", "..",
    // "b" and sets parent. "a..b" stays one piece and passes.
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            parent = true;
        start = end + 1;
    }
    if (name.empty() || name.front() == '/' || parent || name.find('\0') != std::string_view::npos) {
        // The quoted name is cut at the first NUL, so the printed line stops there.
        result.refusal = std::string("ERROR: refused the ") + what + " path \"" +
                         std::string(name.substr(0, name.find('\0'))) + "\": name a file inside " + base +
                         " (no absolute path, no \"..\")";
        return result;
    }
    const std::string path = base + "/" + std::string(name);
    if (!staysInside(base, path)) {
        result.refusal = std::string("ERROR: refused the ") + what + " path \"" + std::string(name) +
                         "\": it leads out of " + base + " through a symbolic link";
        return result;
    }
    result.allowed = true;
    result.path = path;
    return result;
}

bool createParentFolders(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The folder must exist as a folder afterwards. A failed creation, or a file already standing
    // in its place, gives false.
    return !error && std::filesystem::is_directory(folder, error);
}

} // namespace audio_files
