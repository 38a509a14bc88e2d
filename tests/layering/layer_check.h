#pragma once
// The layering of the source tree as a check that reads the files. Every source file sits on the layer
// of the folder that holds it; a file may include headers of its own layer and of the layers below it,
// never of a layer above, and two folders of one layer never include each other, directly or around a
// ring of folders. checkLayers reads every source file under a root folder and lists each include that
// reaches up, each ring of folders of one layer, and each source file (or included header) in a folder
// that has no layer, so that a new folder has to be given its place.
//
// A quoted include is looked up as the compiler looks it up: beside the including file first, then from
// the root. A path that neither finds nor starts with a folder of the root (an SDK's header,
// "pluginterfaces/base/ipluginbase.h") is outside the tree and not checked. An angle-bracket include
// is the tree's when the root holds the file it names (<engine/module.h>: every library hands the root
// to its users as an include folder, so the compiler finds it), and is checked like a quoted one;
// otherwise it is a system or SDK header. Folders whose names start with a point and build trees (a
// folder holding CMakeCache.txt) are not read.

#include <filesystem>
#include <string>
#include <vector>

namespace layering {

// The folders of one layer, written from the root ("engine", "sdk/vst2"). A file belongs to the layer
// of the longest folder that holds it, so a sub-folder may sit on a layer of its own.
using Layer = std::vector<std::string>;
// Layers from the bottom (included by everything) to the top.
using LayerTable = std::vector<Layer>;

struct Finding {
    enum class Kind {
        IncludeFromAbove,  // `file` includes `included`, which lies on a layer above the file's
        FileWithoutLayer,  // `file` is in a folder that no layer names
        IncludeWithoutLayer,  // `included` is in a folder of the root that no layer names
        Unreadable,           // `file` (or the root folder) could not be read
        FolderRing,  // folders of one layer that include each other: `file` names them, "a b c",
                     // in the order of the ring from the first by name; `text` gives one include a step
    };
    Kind kind;
    std::string file;      // from the root, with '/'
    int line = 0;          // of the include, from 1; 0 for a finding about the whole file
    std::string included;  // as written in the include; empty for a finding about the whole file
    std::string text;      // the finding in words, with file and line first
};

struct Report {
    std::vector<Finding> findings;  // sorted by file and line
    std::vector<std::string> read;  // every source file read, from the root, sorted
};

Report checkLayers(const std::filesystem::path& root, const LayerTable& layers);

// The layers as a text lists them: a layer a line, its folders apart by spaces or tabs, from the bottom;
// lines that are empty or start with '#' are left out. Empty when the file cannot be read.
LayerTable readLayerTable(const std::filesystem::path& file);

// The includes of one file (from the root) that land inside the tree, looked up as checkLayers looks
// them up: the line, the path as written, and the header's path from the root.
struct Include {
    int line = 0;
    std::string written;
    std::string landed;
};
std::vector<Include> treeIncludesOf(const std::filesystem::path& root, const LayerTable& layers,
                                    const std::filesystem::path& file);

// The findings' texts, one a line.
std::string listFindings(const std::vector<Finding>& findings);

} // namespace layering
