#pragma once
// Where things live on this machine: the stand-ins for the Windows shell folders, and the
// installation folder that holds the scripts, images and fonts. Control threads only.

#include <string>

namespace platform {

enum class ShellFolder {
    AppData,           // per-user settings: $XDG_CONFIG_HOME, else $HOME/.config
    LocalAppData,      // per-user data: $XDG_DATA_HOME, else $HOME/.local/share
    ProgramFiles,      // the installation root fixed at build time
    ProgramFilesX86,   // the same root: there is one build per machine here
    Documents,         // $HOME
    Temp,              // $TMPDIR, else /tmp
};

// The folder's path without a trailing separator; empty when it cannot be found.
std::string shellFolderPath(ShellFolder folder);

// The installation folder fixed at build time.
std::string installRoot();

// The value of an environment variable, empty when unset.
std::string environmentValue(const char* name);

} // namespace platform
