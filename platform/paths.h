#pragma once
// Where things live on this machine: the stand-ins for the Windows shell folders, and the
// installation folder that holds the scripts, images and fonts. Control threads only.

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

enum class ShellFolder {
    AppData,           // per-user settings: $XDG_CONFIG_HOME, else $HOME/.config
    LocalAppData,      // per-user data: $XDG_DATA_HOME, else $HOME/.local/share
    ProgramFiles,      // the installation folder (installRoot)
    ProgramFilesX86,   // the same folder: there is one build per machine here
    Documents,         // $HOME
    Temp,              // $TMPDIR, else /tmp
};

// The folder's path without a trailing separator; empty when it cannot be found.
std::string shellFolderPath(ShellFolder folder);

// How the installation folder was found for one library or program file.
struct InstallSearch {
    std::string root;                   // the installation folder; empty when none was found
    bool development = false;           // the build-time root, for a file inside the build tree
    std::string library;                // the file the search started from (empty: unknown)
    std::vector<std::string> searched;  // the folders looked at, in order
};

// The installation folders an install puts beside a library or program, relative to the folder
// the file lies in, in the order they are tried, each only where such an install puts the file
// (the folders the file lies in, outermost first; "*" stands for any name, "*.vst3" for any name
// ending so). A folder counts when it holds support.lua (or its precompiled support.lbin) and is the
// user's alone: the folder, those files and every folder above it are owned by the user (or root)
// and writable by no group and no other user; a folder above may also be one that others can write
// to with the sticky bit set (the temporary folder). What the installation's scripts load from its
// subfolders is not checked: they lie in a folder that only the user can change.
//   tinewood                           anywhere: data beside the file (a self-contained folder)
//   ..                                 bin64: the file in the installation's own bin64 folder
//   ../share/tinewood                  bin: P/bin/program, ~/.local/bin/program
//   ../../share/tinewood               lib/vst: P/lib/vst/tinewood_vst.so
//   ../.local/share/tinewood           .vst: ~/.vst/tinewood_vst.so
//   ../../../../../share/tinewood      lib/vst3/*.vst3/Contents/x86_64-linux: P/lib/vst3/Tinewood.vst3/...
//   ../../../../.local/share/tinewood  .vst3/*.vst3/Contents/x86_64-linux: ~/.vst3/Tinewood.vst3/...
// So a file that lies anywhere else never takes an installation from the folders around it, and a
// library copied alone into the temporary folder (or into a folder named bin64 there) takes no
// tinewood/ or support.lua that another user put beside it: that user owns them, or the folder
// holding them is one that every user can write to.
struct InstallLayout {
    const char* folder;  // relative to the file's folder
    const char* place;   // the folders the file must lie in; "" for anywhere
};
extern const InstallLayout kInstallLayouts[];
extern const std::size_t kInstallLayoutCount;

// Searches the layouts above that fit where the file at `library` lies. When none holds the installation and the
// file lies inside `buildTree` (or is unknown), the answer is `developmentRoot`; otherwise there
// is no installation and root is empty. Paths are taken as given (the caller resolves links).
InstallSearch searchInstallRoot(const std::string& library, const std::string& buildTree,
                                const std::string& developmentRoot);

// The search for the library (or program) that holds this code, against the build tree and the
// installation folder of the source tree fixed at build time. Done once per process. For a private
// copy of the library (a wrapper's), the search starts from the file it was copied from
// (setOriginalLibrary), never from the copy: the folders around a copy in the temporary folder are
// open to every user.
const InstallSearch& installSearch();

// Names the installed file that this library is a private copy of. The wrapper that made the copy
// calls it (through the library's exported entry) before anything of the library runs; a call after
// the first search changes nothing. Any thread.
void setOriginalLibrary(const std::string& path);

// The same search for another library or program file (a wrapper's view of the instrument
// library it loads), against the same build tree and source-tree installation.
InstallSearch installSearchFor(const std::string& library);

// installSearch().root: the installation folder, empty when there is none.
std::string installRoot();

// The value of an environment variable, empty when unset.
std::string environmentValue(const char* name);

} // namespace platform
