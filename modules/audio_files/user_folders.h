#pragma once
// The folders under the user's data folder where the instrument keeps the audio files that scripts
// and messages name: recordings the recorder writes, samples the sound player reads. A name from a
// script is a path inside one of them; it cannot leave it. Control threads only.
//
//   <user data folder>/Quillory/Tinewood/Recordings
//   <user data folder>/Quillory/Tinewood/Samples
// The user data folder is the platform's per-user data folder ($XDG_DATA_HOME, else
// ~/.local/share).

#include <string>
#include <string_view>

namespace audio_files {

enum class UserFolder { Recordings, Samples };

// The folder's path without a trailing separator; empty when there is no user data folder.
std::string userFolderPath(UserFolder folder);

struct ConfinedPath {
    bool allowed = false;
    std::string path;     // the file inside the folder, when allowed
    std::string refusal;  // one line saying why not, when refused
};

// A relative path inside the folder: refused when empty, absolute, holding a ".." part or a NUL
// byte, when a symbolic link on its way leads out of the folder (or nowhere), or when there is no
// user data folder. Nothing is created.
ConfinedPath confineToUserFolder(UserFolder folder, std::string_view name);

// Creates the folders above `path` that do not exist yet; false when that fails.
bool createParentFolders(const std::string& path);

} // namespace audio_files
