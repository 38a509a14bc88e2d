#include "tests/layering/layer_check.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <tuple>

namespace layering {
namespace {

namespace fs = std::filesystem;

bool isSourceFile(const fs::path& path)
{
    static const std::string kExtensions[] = {".h", ".hh", ".hpp", ".inc", ".c", ".cc", ".cpp", ".cxx", ".mm"};
    return std::find(std::begin(kExtensions), std::end(kExtensions), path.extension().string()) !=
           std::end(kExtensions);
}

std::vector<std::string> partsOf(const fs::path& path)
{
    std::vector<std::string> parts;
    for (const fs::path& part : path)
        if (!part.empty() && part != ".")
            parts.push_back(part.string());
    return parts;
}

// The folder parts of a file's path from the root (the file's name left out).
std::vector<std::string> folderOf(const fs::path& file)
{
    std::vector<std::string> parts = partsOf(file);
    if (!parts.empty())
        parts.pop_back();
    return parts;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "/") + part;
    return text;
}

// A layer's index (0 at the bottom) and the folder of the table that placed a file there.
struct Place {
    std::size_t layer;
    std::string folder;
};

// The place of the longest folder of the table that holds `folder`; none when no folder does.
std::optional<Place> placeOf(const LayerTable& layers, const std::vector<std::string>& folder)
{
    std::optional<Place> best;
    std::size_t bestLength = 0;
    for (std::size_t layer = 0; layer < layers.size(); ++layer) {
        for (const std::string& entry : layers[layer]) {
            const std::vector<std::string> parts = partsOf(entry);
            if (parts.empty() || parts.size() > folder.size() || parts.size() <= bestLength)
                continue;
            if (std::equal(parts.begin(), parts.end(), folder.begin())) {
                best = Place{layer, joined(parts)};
                bestLength = parts.size();
            }
        }
    }
    return best;
}

// An include as written on a line: the path between its quotes or angle brackets.
struct Written {
    std::string path;
    bool angle = false;
};

// The include on the line, or none.
std::optional<Written> includeOn(const std::string& line)
{
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#')
        return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0)
        return std::nullopt;
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || (line[at] != '"' && line[at] != '<'))
        return std::nullopt;
    const bool angle = line[at] == '<';
    const std::size_t end = line.find(angle ? '>' : '"', at + 1);
    if (end == std::string::npos)
        return std::nullopt;
    return Written{line.substr(at + 1, end - at - 1), angle};
}

bool leavesTheTree(const fs::path& path)
{
    return path.empty() || path.is_absolute() || *path.begin() == "..";
}

bool isFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool isFolder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// Where an include of a file in `folder` (from the root) lands, from the root. A quoted include lands
// beside the file when it is there, otherwise from the root when that is inside the tree (a folder of
// the root or of the table starts it, whether the header exists or not); an angle-bracket include lands
// from the root when the root holds the file. None for a header from outside.
std::optional<fs::path> landingOf(const fs::path& root, const LayerTable& layers, const fs::path& folder,
                                  const Written& written)
{
    const fs::path fromRoot = fs::path(written.path).lexically_normal();
    if (written.angle) {
        if (!leavesTheTree(fromRoot) && isFile(root / fromRoot))
            return fromRoot;
        return std::nullopt;
    }
    const fs::path beside = (folder / written.path).lexically_normal();
    if (!leavesTheTree(beside) && isFile(root / beside))
        return beside;
    if (leavesTheTree(fromRoot))
        return std::nullopt;
    const std::vector<std::string> parts = partsOf(fromRoot);
    if (parts.size() < 2)
        return std::nullopt;
    if (placeOf(layers, folderOf(fromRoot)) || isFolder(root / parts.front()))
        return fromRoot;
    return std::nullopt;
}

std::string layerName(const Place& place)
{
    return place.folder + " (layer " + std::to_string(place.layer + 1) + ")";
}

// Folders that are not read: hidden ones (.git) and build trees.
bool skipped(const fs::path& folder)
{
    const std::string name = folder.filename().string();
    return (!name.empty() && name[0] == '.') || isFile(folder / "CMakeCache.txt");
}

// Includes between two folders of one layer: for each folder, the folders it includes, each with the
// first include that showed it ("file:line includes header").
using FolderGraph = std::map<std::string, std::map<std::string, std::string>>;

void checkFile(const fs::path& root, const LayerTable& layers, const fs::path& file,
               std::vector<Finding>& findings, FolderGraph& sideways)
{
    const std::string name = file.generic_string();
    const std::vector<std::string> folder = folderOf(file);
    const std::optional<Place> own = placeOf(layers, folder);
    if (!own) {
        const std::string where = folder.empty() ? "the root folder" : "the folder " + joined(folder);
        findings.push_back({Finding::Kind::FileWithoutLayer, name, 0, "",
                            name + ": no layer holds " + where});
        return;
    }
    std::ifstream input(root / file, std::ios::binary);
    if (!input) {
        findings.push_back({Finding::Kind::Unreadable, name, 0, "", name + ": cannot be read"});
        return;
    }
    std::string line;
    for (int number = 1; std::getline(input, line); ++number) {
        const std::optional<Written> include = includeOn(line);
        if (!include)
            continue;
        const std::optional<fs::path> landing = landingOf(root, layers, file.parent_path(), *include);
        if (!landing)
            continue;
        // The place in words; the header's path from the root follows when the include reads otherwise.
        const std::string& written = include->path;
        const std::string landed = landing->generic_string();
        const std::string shown = include->angle ? "<" + written + ">" : "\"" + written + "\"";
        const std::string where = name + ":" + std::to_string(number) + ": #include " + shown +
                                  (landed == written ? "" : " (" + landed + ")");
        const std::optional<Place> target = placeOf(layers, folderOf(*landing));
        if (!target) {
            findings.push_back({Finding::Kind::IncludeWithoutLayer, name, number, written,
                                where + ": no layer holds the folder " + joined(folderOf(*landing))});
        } else if (target->layer > own->layer) {
            findings.push_back({Finding::Kind::IncludeFromAbove, name, number, written,
                                where + " reaches up from " + layerName(*own) + " to " + layerName(*target)});
        } else if (target->layer == own->layer && target->folder != own->folder) {
            sideways[own->folder].emplace(target->folder,
                                          name + ":" + std::to_string(number) + " includes " + landed);
        }
    }
}

// The shortest ring from `start` back to itself, as the folders after `start` in order; empty if none.
std::vector<std::string> ringThrough(const FolderGraph& graph, const std::string& start)
{
    std::map<std::string, std::string> cameFrom;
    std::deque<std::string> queue{start};
    while (!queue.empty()) {
        const std::string folder = queue.front();
        queue.pop_front();
        const auto out = graph.find(folder);
        if (out == graph.end())
            continue;
        for (const auto& [next, example] : out->second) {
            if (next == start) {
                std::vector<std::string> ring{start};
                for (std::string at = folder; at != start; at = cameFrom[at])
                    ring.insert(ring.begin() + 1, at);
                return ring;
            }
            if (cameFrom.emplace(next, folder).second)
                queue.push_back(next);
        }
    }
    return {};
}

// Every folder that `start` reaches through one include or more.
std::set<std::string> reachedFrom(const FolderGraph& graph, const std::string& start)
{
    std::set<std::string> reached;
    std::deque<std::string> queue{start};
    while (!queue.empty()) {
        const auto out = graph.find(queue.front());
        queue.pop_front();
        if (out == graph.end())
            continue;
        for (const auto& [next, example] : out->second)
            if (reached.insert(next).second)
                queue.push_back(next);
    }
    return reached;
}

// One finding for each group of folders that reach each other, naming the shortest ring through the
// group's first folder by name.
void findRings(const FolderGraph& graph, std::vector<Finding>& findings)
{
    std::set<std::string> placed;
    for (const auto& [folder, out] : graph) {
        if (placed.count(folder))
            continue;
        const std::vector<std::string> ring = ringThrough(graph, folder);
        if (ring.empty())
            continue;
        // Every folder that this one reaches and that reaches it back is of its group: no ring of its own.
        placed.insert(folder);
        for (const std::string& other : reachedFrom(graph, folder))
            if (reachedFrom(graph, other).count(folder))
                placed.insert(other);
        std::string names;
        std::string steps;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const std::string& next = ring[(i + 1) % ring.size()];
            names += (i ? " " : "") + ring[i];
            steps += (i ? "; " : "") + graph.at(ring[i]).at(next);
        }
        findings.push_back({Finding::Kind::FolderRing, names, 0, "",
                            "the folders " + names + " include each other: " + steps});
    }
}

} // namespace

std::vector<Include> treeIncludesOf(const std::filesystem::path& root, const LayerTable& layers,
                                    const std::filesystem::path& file)
{
    std::vector<Include> includes;
    std::ifstream input(root / file, std::ios::binary);
    std::string line;
    for (int number = 1; std::getline(input, line); ++number) {
        const std::optional<Written> include = includeOn(line);
        if (!include)
            continue;
        if (const std::optional<fs::path> landing = landingOf(root, layers, file.parent_path(), *include))
            includes.push_back({number, include->path, landing->generic_string()});
    }
    return includes;
}

LayerTable readLayerTable(const std::filesystem::path& file)
{
    LayerTable layers;
    std::ifstream input(file);
    std::string line;
    while (std::getline(input, line)) {
        std::istringstream words(line);
        Layer layer;
        for (std::string folder; words >> folder;)
            layer.push_back(folder);
        if (!layer.empty() && layer.front()[0] != '#')
            layers.push_back(layer);
    }
    return layers;
}

Report checkLayers(const std::filesystem::path& root, const LayerTable& layers)
{
    Report report;
    std::vector<Finding>& findings = report.findings;
    FolderGraph sideways;
    std::error_code error;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        if (entry.is_directory(error)) {
            if (skipped(entry.path()))
                walk.disable_recursion_pending();
        } else if (entry.is_regular_file(error) && isSourceFile(entry.path())) {
            const fs::path file = entry.path().lexically_relative(root);
            report.read.push_back(file.generic_string());
            checkFile(root, layers, file, findings, sideways);
        }
    }
    findRings(sideways, findings);
    if (error)
        findings.push_back({Finding::Kind::Unreadable, root.string(), 0, "",
                            root.string() + ": cannot be read to the end (" + error.message() + ")"});
    std::sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        return std::tie(a.file, a.line) < std::tie(b.file, b.line);
    });
    std::sort(report.read.begin(), report.read.end());
    return report;
}

std::string listFindings(const std::vector<Finding>& findings)
{
    std::string list;
    for (const Finding& finding : findings)
        list += finding.text + "\n";
    return list;
}

} // namespace layering
