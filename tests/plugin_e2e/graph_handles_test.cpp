// A user's graph script added after the product's graph, in an installation of its own beside a copy
// of the built plug-in library: building functions it keeps past the synth they belong to answer a
// Lua error, whether a finalizer calls them when the plug-in closes or a Lua-defined module calls a
// sub-synth's after a sample-rate change rebuilt the graph, and the plug-in plays on. So do the
// parameter-access functions the converter script receives, kept and called from a finalizer when
// the plug-in closes. What the scripts saw goes to a file of the test's temporary folder.

#include "tools/vst_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vsthost::PluginHost;

constexpr const char* kGone = "The synth this function belongs to no longer exists.";
constexpr int kBlock = 512;

// The plug-in library and the source tree's installation in a temporary folder, the product's graph
// script renamed product_graph and a graph script of the test's in its place that builds the
// product's graph, then runs `userScript` with the same building table `lib`. `loadScript` runs
// when the graph script is loaded. RESULT_PATH names the file the scripts write to.
class UserGraph {
public:
    UserGraph(const std::string& loadScript, const std::string& userScript)
    {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("tw_graph_handles_" + std::to_string(random()));
        fs::create_directories(root_);
        fs::copy_file(TW_PLUGIN_PATH, library());
        fs::copy(fs::path(TW_SOURCE_DIR) / "installation", root_ / "tinewood", fs::copy_options::recursive);
        const fs::path synth = root_ / "tinewood/products/tinewood/lua/synth";
        fs::rename(synth / "tinewood_graph.lua", synth / "product_graph.lua");
        std::ofstream(synth / "tinewood_graph.lua", std::ios::binary)
            << "RESULT_PATH = [[" << result().string() << "]]\n"
            << "local function note(text) local f = io.open(RESULT_PATH, 'a') f:write(text, '\\n') f:close() end\n"
            << loadScript << "\n"
            << "local product = require 'product_graph'\n"
            << "local graph = {}\n"
            << "function graph.createLuaSynth(lib)\n"
            << "  product.createLuaSynth(lib)\n"
            << userScript << "\n"
            << "end\n"
            << "return graph\n";
    }
    ~UserGraph()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::string library() const { return (root_ / "tinewood_vst.so").string(); }
    fs::path result() const { return root_ / "result.txt"; }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> all;
        std::ifstream input(result());
        for (std::string line; std::getline(input, line);)
            all.push_back(line);
        return all;
    }

private:
    fs::path root_;
};

// The energy of `blocks` blocks, a note held from the first.
double playNote(PluginHost& host, int blocks)
{
    host.sendMidi({{0, {0x90, 60, 100}}});
    std::vector<float> left(kBlock), right(kBlock);
    double energy = 0.0;
    for (int b = 0; b < blocks; ++b) {
        host.process(left.data(), right.data(), kBlock);
        for (int i = 0; i < kBlock; ++i)
            energy += double(left[i]) * left[i] + double(right[i]) * right[i];
    }
    host.sendMidi({{0, {0x80, 60, 0}}});
    host.process(left.data(), right.data(), kBlock);
    return energy;
}

void start(PluginHost& host, double rate)
{
    host.open();
    host.setSampleRate(rate);
    host.setBlockSize(kBlock);
    host.resume();
}

// Calls the functions named in KEPT_NAMES of the table kept in `kept` with KEPT_ARGUMENTS, each
// protected, and notes "<tag> <name>: <its error>" (or "returned").
constexpr const char* kFinalizers = R"lua(
local function callKept(tag)
  if not kept then return end
  for _, name in ipairs(KEPT_NAMES) do
    local ok, e = pcall(kept[name], unpack(KEPT_ARGUMENTS))
    note(tag .. ' ' .. name .. ': ' .. (ok and 'returned' or tostring(e)))
  end
end
function makeKeeper(tag)
  local keeper = newproxy(true)
  getmetatable(keeper).__gc = function() callKept(tag) end
  return keeper
end
-- Made before the functions' table: Lua finalizes it after the table's own handle.
keeperBefore = makeKeeper('before')
)lua";

// Opens the plug-in, plays a note (the user's graph script runs beside the product's) and closes it;
// then every line the finalizers noted is the error, from both keepers.
void playCloseAndExpectEveryKeptCallFailed(const UserGraph& graph, std::size_t functions)
{
    {
        PluginHost host;
        ASSERT_TRUE(host.load(graph.library())) << host.error();
        start(host, 44100.0);
        EXPECT_GT(playNote(host, 20), 1e-3);
    }
    const std::vector<std::string> lines = graph.lines();
    ASSERT_EQ(lines.size(), 2 * functions);
    for (const std::string& line : lines)
        EXPECT_EQ(line.substr(line.find(": ") + 2), kGone) << line;
}

TEST(UserGraphScript, AFinalizerCallingGraphFunctionsWhenThePlugInClosesGetsAnErrorFromEach)
{
    UserGraph graph(std::string("KEPT_NAMES = { 'getSamplingRate', 'add', 'connect', 'setInternalValue' }\n"
                                "KEPT_ARGUMENTS = { 'x', 'stereo_audio_out', 1, 'out', 1 }\n") +
                        kFinalizers,
                    "kept = lib keeperAfter = keeperAfter or makeKeeper('after')");
    playCloseAndExpectEveryKeptCallFailed(graph, 4);
}

// The graph script wraps the converter's init, which receives the access functions, to keep them.
TEST(UserGraphScript, AFinalizerCallingTheConvertersAccessFunctionsWhenThePlugInClosesGetsAnErrorFromEach)
{
    UserGraph graph(std::string("KEPT_NAMES = { 'getParameter', 'setParameter', 'getDirectParameter',\n"
                                "  'setDirectParameter', 'getModuleIdFromName', 'getParameterIdFromName' }\n"
                                "KEPT_ARGUMENTS = { 1, 1, 0.5 }\n") +
                        kFinalizers +
                        "local init = multiParameterConverter.initOldSchoolParametersForObject\n"
                        "function multiParameterConverter.initOldSchoolParametersForObject(object, access)\n"
                        "  kept = access\n"
                        "  keeperAfter = keeperAfter or makeKeeper('after')\n"
                        "  return init(object, access)\n"
                        "end\n",
                    "");
    playCloseAndExpectEveryKeptCallFailed(graph, 6);
}

// The sub-synth's creation function keeps its first table; a Lua-defined module of the outer graph
// notes each new answer of calling it. A rate change rebuilds the graph with a new sub-synth. (A
// sub-synth run at another rate than its first rebuilds its own graph in the shared state, which
// starts the Lua-defined modules' tables afresh: the outer module is silent until the next outer
// build, here the change back to 44100 Hz.)
TEST(UserGraphScript, ASubSynthsTableCalledFromALuaModuleAfterRateChangesAnswersAnErrorAndThePlugInPlaysOn)
{
    UserGraph graph("", R"lua(
  lib.addSubSynth('sub', 'LuaSynthModule', "return {}, function(lib) _G.subLib = _G.subLib or lib end")
  lib.addLua('caller', 0, 1, function(n, inputs, outputs)
    local ok, e = pcall(subLib.getSamplingRate)
    local answer = ok and ('rate ' .. tostring(e)) or tostring(e)
    if answer ~= lastAnswer then
      lastAnswer = answer
      note(answer)
    end
  end)
)lua");
    PluginHost host;
    ASSERT_TRUE(host.load(graph.library())) << host.error();
    start(host, 44100.0);
    EXPECT_GT(playNote(host, 20), 1e-3);
    for (const double rate : {48000.0, 44100.0}) {
        host.suspend();
        host.setSampleRate(rate);
        host.resume();
        EXPECT_GT(playNote(host, 20), 1e-3) << "the plug-in plays on after the rebuild at " << rate << " Hz";
    }
    const std::vector<std::string> lines = graph.lines();
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? std::string() : lines[0]);
    EXPECT_EQ(lines[0], "rate 44100");
    EXPECT_EQ(lines[1], kGone);
}

} // namespace
