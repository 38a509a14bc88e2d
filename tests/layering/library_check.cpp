/*
 * Checks each library of the build against what its files include. It reads the list the build
 * writes and gives every source and header to one library. It follows each file's includes inside
 * the tree to the library that owns the landed header, then compares the libraries used this way
 * with the ones each library lists. Owners answers which library a file belongs to. checkLibraries
 * builds one Owners from the same list, gathers files per library, records one example include per
 * library used, and turns the differences into findings. treeIncludesOf, from the layer check,
 * supplies includes already resolved to paths from the root.
 */
#include "tests/layering/library_check.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

namespace layering {
namespace {

namespace fs = std::filesystem;

// Only these four extensions count as headers. A file with any other extension is never picked up
// by the folder walk in checkLibraries.
bool isHeader(const fs::path& path)
{
    static const std::set<std::string> kExtensions = {".h", ".hh", ".hpp", ".inc"};
    return kExtensions.count(path.extension().string()) != 0;
}

// Is `folder` (from the root) `holder` or below it?
bool holds(const std::string& holder, const std::string& folder)
{
    // Compares whole folder names. With holder "engine", "engine/dsp" is held but "engines" is
    // not, because the character after the prefix must be a slash. An empty holder holds only the
    // empty folder, which is the root itself.
    return folder == holder || (folder.size() > holder.size() && folder.compare(0, holder.size(), holder) == 0 &&
                                folder[holder.size()] == '/');
}

// Keeps a reference to the library list, so the list must outlive it, plus a map from each source
// path to its library's index. When two libraries name the same source, emplace keeps the first.
class Owners {
public:
    explicit Owners(const std::vector<Library>& libraries) : libraries_(libraries)
    {
        for (std::size_t i = 0; i < libraries.size(); ++i)
            for (const std::string& source : libraries[i].sources)
                bySource_.emplace(source, i);
    }

    // The library a file of the tree belongs to, or none.
    std::optional<std::size_t> of(const std::string& file) const
    {
        // A source that a library lists belongs to that library before any folder rule applies.
        if (const auto source = bySource_.find(file); source != bySource_.end())
            return source->second;
        const fs::path path(file);
        // A header goes with the source of its own name beside it. For
        // modules/audio_files/wav_reader.h the lookup tries wav_reader.cpp, .c, .cc and .cxx in
        // the same folder, in that order.
        for (const char* extension : {".cpp", ".c", ".cc", ".cxx"}) {
            fs::path twin = path;
            twin.replace_extension(extension);
            if (const auto source = bySource_.find(twin.generic_string()); source != bySource_.end())
                return source->second;
        }
        // The libraries of the nearest folder that holds the file.
        const std::string folder = path.parent_path().generic_string();
        // Collects the libraries whose folder is the longest one holding the file's folder. A
        // longer match clears the shorter ones, and equal lengths gather side by side.
        std::vector<std::size_t> nearest;
        for (std::size_t i = 0; i < libraries_.size(); ++i) {
            const Library& library = libraries_[i];
            if (!holds(library.folder, folder))
                continue;
            if (!nearest.empty() && library.folder.size() < libraries_[nearest.front()].folder.size())
                continue;
            if (!nearest.empty() && library.folder.size() > libraries_[nearest.front()].folder.size())
                nearest.clear();
            nearest.push_back(i);
        }
        // One candidate wins outright. With none, the file has no owner and its includes are
        // ignored.
        if (nearest.size() <= 1)
            return nearest.empty() ? std::nullopt : std::optional<std::size_t>(nearest.front());
        // Of several, the one that takes every source below the folder, else the only one with a source
        // beside the file.
        for (std::size_t i : nearest)
            if (libraries_[i].everySource)
                return i;
        // Example: two libraries share modules/audio_files and neither takes every source. A
        // header there goes to the one with a source in that same folder. If both have sources
        // there, it goes to neither.
        std::optional<std::size_t> beside;
        for (std::size_t i : nearest)
            for (const std::string& source : libraries_[i].sources)
                if (fs::path(source).parent_path().generic_string() == folder) {
                    if (beside && *beside != i)
                        return std::nullopt;
                    beside = i;
                }
        return beside;
    }

private:
    const std::vector<Library>& libraries_;
    std::map<std::string, std::size_t> bySource_;
};

} // namespace

// A line needs at least a name, a folder and the flag, or it is skipped; only "1" sets the flag.
// Words before "|" are sources and words after it are deps, so "tw_vst2 sdk/vst2 0 |" gives two
// empty lists. A file that cannot be opened yields no lines and an empty list.
std::vector<Library> readLibraryList(const std::filesystem::path& file)
{
    std::vector<Library> libraries;
    std::ifstream input(file);
    std::string line;
    while (std::getline(input, line)) {
        std::istringstream words(line);
        Library library;
        std::string every;
        if (!(words >> library.name >> library.folder >> every))
            continue;
        library.everySource = every == "1";
        bool deps = false;
        for (std::string word; words >> word;) {
            if (word == "|")
                deps = true;
            else
                (deps ? library.deps : library.sources).push_back(word);
        }
        libraries.push_back(library);
    }
    return libraries;
}

std::vector<DependencyFinding> checkLibraries(const std::filesystem::path& root, const LayerTable& layers,
                                              const std::vector<Library>& libraries,
                                              const std::vector<std::string>& declaredForIncluders)
{
    // A library's files start as its listed sources that exist under the root; the headers found
    // by the walks below are appended after them.
    const Owners owners(libraries);
    // Every header of the tree, given to its library.
    std::vector<std::vector<std::string>> files(libraries.size());
    for (std::size_t i = 0; i < libraries.size(); ++i)
        for (const std::string& source : libraries[i].sources)
            if (std::error_code error; fs::is_regular_file(root / source, error))
                files[i].push_back(source);
    // Each distinct library folder is walked once. A nested folder is reached again by its
    // parent's walk, so the owner test below keeps a header only in the walk of its owner's own
    // folder.
    std::set<std::string> folders;
    for (const Library& library : libraries)
        folders.insert(library.folder);
    for (const std::string& folder : folders) {
        std::error_code error;
        for (fs::recursive_directory_iterator walk(root / folder, error), end; !error && walk != end;
             walk.increment(error)) {
            // Hidden folders and build trees (folders holding CMakeCache.txt) are skipped along
            // with everything below them. An error ends that folder's walk without a finding.
            if (walk->is_directory(error) &&
                (walk->path().filename().string().front() == '.' || fs::exists(walk->path() / "CMakeCache.txt")))
                walk.disable_recursion_pending();
            else if (walk->is_regular_file(error) && isHeader(walk->path())) {
                const std::string header = walk->path().lexically_relative(root).generic_string();
                const std::optional<std::size_t> owner = owners.of(header);
                // Only the nearest folder's walk gives a header away, so that none is counted twice.
                if (owner && libraries[*owner].folder == folder)
                    files[*owner].push_back(header);
            }
        }
    }

    // What each library's files include: library -> the first include that uses it.
    std::vector<std::map<std::string, std::string>> used(libraries.size());
    // An include whose header has no owner, or whose owner is the file's own library, is ignored.
    // Because emplace never replaces, each map keeps only the first include found per used
    // library.
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        for (const std::string& file : files[i]) {
            for (const Include& include : treeIncludesOf(root, layers, file)) {
                const std::optional<std::size_t> owner = owners.of(include.landed);
                if (!owner || *owner == i)
                    continue;
                const std::string where = file + ":" + std::to_string(include.line) + " includes " + include.landed;
                // A header that declares what its includers define turns the dependency round: its own
                // library uses the includer.
                if (std::find(declaredForIncluders.begin(), declaredForIncluders.end(), include.landed) !=
                    declaredForIncluders.end())
                    used[*owner].emplace(libraries[i].name, where);
                else
                    used[i].emplace(libraries[*owner].name, where);
            }
        }
    }

    // The names of the tree's own libraries. A listed dependency outside this set, such as
    // tw_juce, is never reported as unused.
    std::set<std::string> names;
    for (const Library& library : libraries)
        names.insert(library.name);
    std::vector<DependencyFinding> findings;
    // Findings come out library by library in list order. Within a library, the missing ones come
    // first in name order (from the map), then the unused ones in listed order.
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        const Library& library = libraries[i];
        for (const auto& [other, where] : used[i])
            if (std::find(library.deps.begin(), library.deps.end(), other) == library.deps.end())
                findings.push_back({library.name, other, false,
                                    library.name + " (" + library.folder + ") does not list " + other + ", which " +
                                        where});
        // Libraries from outside the tree (JUCE, the VST 3 SDK, Lua) are not judged.
        for (const std::string& other : library.deps)
            if (names.count(other) && !used[i].count(other))
                findings.push_back({library.name, other, true,
                                    library.name + " (" + library.folder + ") lists " + other +
                                        ", but none of its files includes a header of it"});
    }
    return findings;
}

} // namespace layering
