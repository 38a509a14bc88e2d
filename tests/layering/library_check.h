#pragma once
// The build's libraries against what their files include: each library (tw_<name>) lists as its
// dependencies exactly the libraries whose headers its own files include, no more and no fewer. The
// build writes the list of its libraries (tw_libraries.txt in the build tree: a library a line,
// "tw_<name> <folder> <1 when it takes every source below its folder, else 0> <sources...> | <deps...>",
// paths from the source root); checkLibraries reads it and the files.
//
// A library's files are its sources and the headers it owns. A header belongs to the library that
// builds the source of the same name beside it, otherwise to the library of the nearest folder that
// holds it; of several libraries in that folder, to the one that takes every source below it, else to
// the only one with a source beside the header (none when that is not one library). Only the
// libraries of the tree are judged: a dependency on JUCE, an SDK or Lua is the build's own business.

#include "tests/layering/layer_check.h"

#include <filesystem>
#include <string>
#include <vector>

namespace layering {

struct Library {
    std::string name;                  // tw_<name>
    std::string folder;                // from the root
    bool everySource = false;          // takes every source file below its folder
    std::vector<std::string> sources;  // from the root
    std::vector<std::string> deps;     // the libraries of this tree it lists
};

// The libraries of a list the build wrote; empty when the file cannot be read.
std::vector<Library> readLibraryList(const std::filesystem::path& file);

struct DependencyFinding {
    std::string library;
    std::string other;  // the library it should list or should not
    bool listed;        // true: listed but nothing of it is included; false: included but not listed
    std::string text;   // in words, with the first include that uses `other` when there is one
};

// `declaredForIncluders`: headers that declare what the files including them define (a list of
// functions each of several libraries defines one of): the header's own library depends on each library
// that includes it, not the other way round.
std::vector<DependencyFinding> checkLibraries(const std::filesystem::path& root, const LayerTable& layers,
                                              const std::vector<Library>& libraries,
                                              const std::vector<std::string>& declaredForIncluders);

} // namespace layering
