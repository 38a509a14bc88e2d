#include "modules/audio_files/user_folders.h"

#include "platform/paths.h"

#include <filesystem>
#include <system_error>

namespace audio_files {

std::string userFolderPath(UserFolder folder)
{
    const std::string data = platform::shellFolderPath(platform::ShellFolder::LocalAppData);
    if (data.empty())
        return {};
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
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            parent = true;
        start = end + 1;
    }
    if (name.empty() || name.front() == '/' || parent || name.find('\0') != std::string_view::npos) {
        result.refusal = std::string("ERROR: refused the ") + what + " path \"" +
                         std::string(name.substr(0, name.find('\0'))) + "\": name a file inside " + base +
                         " (no absolute path, no \"..\")";
        return result;
    }
    result.allowed = true;
    result.path = base + "/" + std::string(name);
    return result;
}

bool createParentFolders(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return !error && std::filesystem::is_directory(folder, error);
}

} // namespace audio_files
