#pragma once
// The layering of the source tree as a check that reads the files. Every source file sits on the layer
// of the folder that holds it; a file may include (#include "...") headers of its own layer and of the
// layers below it, never of a layer above. checkLayers reads every source file under a root folder and
// lists each include that reaches up, and each source file (or included header) in a folder that has
// no layer, so that a new folder has to be given its place.
//
// An include is looked up as the compiler looks up a quoted include: beside the including file first,
// then from the root. A path that neither finds nor starts with a folder of the root (an SDK's header,
// "pluginterfaces/base/ipluginbase.h") is outside the tree and not checked; angle-bracket includes
// never are. Folders whose names start with a point and build trees (a folder holding
// CMakeCache.txt) are not read.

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

// The findings' texts, one a line.
std::string listFindings(const std::vector<Finding>& findings);

} // namespace layering
