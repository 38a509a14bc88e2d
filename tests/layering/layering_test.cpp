// The source tree keeps its layering: no file includes a header from a layer above its own. The
// checker runs on small trees written for each case (to show that it finds what it should, and only
// that) and then on the repository itself.

#include "tests/layering/layer_check.h"
#include "tests/support/scratch_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using layering::checkLayers;
using layering::Finding;
using layering::LayerTable;
using test_support::ScratchTree;

// The layers of the tree, bottom to top, as the build reads them: a file may include headers of its
// own layer and of the layers below; folders on one line share a layer (every module family is one
// folder of that line, so the families may include each other, but never both ways). A folder that
// holds source files and is on no line is a finding of its own: a new folder is placed there before it
// is used.
const LayerTable kLayers = layering::readLayerTable(TW_SOURCE_DIR "/cmake/layers.txt");

// Includes of the repository that reach up today, each with the reason it is still there. An entry
// that no longer matches an include is a finding too, so that the list only ever shrinks.
struct KnownInclude {
    const char* file;
    const char* included;
    const char* reason;
};
// None today: keep it that way.
const std::vector<KnownInclude> kKnownIncludes = {};

// A finding as the cases expect it: "file:line \"included\"", or "file: <kind>" for a whole file.
std::string brief(const Finding& finding)
{
    switch (finding.kind) {
    case Finding::Kind::IncludeFromAbove:
        return finding.file + ":" + std::to_string(finding.line) + " \"" + finding.included + "\"";
    case Finding::Kind::IncludeWithoutLayer:
        return finding.file + ":" + std::to_string(finding.line) + " \"" + finding.included + "\" without layer";
    case Finding::Kind::FileWithoutLayer:
        return finding.file + ": without layer";
    case Finding::Kind::Unreadable:
        return finding.file + ": unreadable";
    case Finding::Kind::FolderRing:
        return "ring " + finding.file;
    }
    return finding.text;
}

struct TreeCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path from the root, text
    std::vector<std::string> expected;                       // brief(finding), in file and line order
};

// A failure names the case, not its bytes.
void PrintTo(const TreeCase& tree, std::ostream* out)
{
    *out << tree.name;
}

// Headers that the cases include, so that includes written beside a file find them.
const std::pair<std::string, std::string> kPlatformText{"platform/text.h", "#pragma once\n"};
const std::pair<std::string, std::string> kLuaState{"lua/lua_state.h", "#pragma once\n"};

const TreeCase kTreeCases[] = {
    {"EveryIncludeGoesDownOrSideways",
     {kPlatformText,
      kLuaState,
      {"sdk/vst2/effect.h", "#pragma once\n#include \"platform/text.h\"\n"},
      {"engine/module.h", "#pragma once\n#include \"parameters/parameter.h\"\n#include <vector>\n"},
      // Beside the file, the way the compiler finds it first.
      {"engine/module.cpp", "#include \"module.h\"\n  #  include \"engine/ports.h\"\n"},
      {"engine/dsp/filter.cpp", "#include \"../module.h\"\n"},
      // Words about an include are no include.
      {"engine/notes.cpp", "// #include \"lua/lua_state.h\"\nconst char* t = \"#include \\\"lua/x.h\\\"\";\n"},
      // One family uses another's header, and that one a third's: no ring.
      {"modules/filters/ladder.cpp", "#include \"modules/mixing/gains.h\"\n#include \"synth/host.h\"\n"},
      {"modules/mixing/gains.h", "#include \"modules/effects/pattern.h\"\n"},
      {"modules/effects/pattern.h", "#include <engine/module.h>\n"},
      // Angle-bracket includes of headers the root does not hold are the system's or an SDK's.
      {"engine/dsp/fft.cpp", "#include <vector>\n#include <pluginterfaces/base/ftypes.h>\n#include <lua/lua.h>\n"},
      {"editor/glue.cpp", "#include \"plugin/editor_shell.h\"\n"},
      // An SDK's header is outside the tree.
      {"wrappers/vst3/view.cpp", "#include \"pluginterfaces/base/ipluginbase.h\"\n#include \"aeffect.h\"\n"},
      {"tests/engine/module_test.cpp", "#include \"editor/glue.h\"\n#include \"tools/render.h\"\n"},
      // Build trees and hidden folders are not read.
      {"build/CMakeCache.txt", ""},
      {"build/generated/version.cpp", "#include \"tests/engine/module_test.h\"\n"},
      {".git/hooks/check.cpp", "#include \"tests/engine/module_test.h\"\n"},
      {"README.md", "#include \"tests/x.h\"\n"}},
     {}},
    {"EngineIncludesLua",
     {kLuaState,
      {"engine/module.cpp", "#include \"engine/module.h\"\n#include \"lua/x.h\"\n#include <cstdio>\n"}},
     {"engine/module.cpp:2 \"lua/x.h\""}},
    {"EngineIncludesThePluginThroughAngleBrackets",
     {{"plugin/live_objects.h", "#pragma once\n"},
      {"engine/registry.cpp", "#include <vector>\n#include <plugin/live_objects.h>\n"}},
     {"engine/registry.cpp:2 \"plugin/live_objects.h\""}},
    {"TwoFamiliesIncludeEachOther",
     {{"modules/filters/comb.h", "#include \"modules/effects/delay_line.h\"\n"},
      {"modules/effects/delay_line.h", "#pragma once\n"},
      {"modules/effects/chorus.cpp", "#include \"modules/effects/delay_line.h\"\n#include <modules/filters/comb.h>\n"}},
     {"ring modules/effects modules/filters"}},
    {"ThreeFamiliesIncludeEachOtherAroundARing",
     {{"modules/brass/lip.cpp", "#include \"modules/wave_guide/bore.h\"\n"},
      {"modules/wave_guide/bore.h", "#include \"modules/exciters/reed.h\"\n"},
      {"modules/exciters/reed.h", "#include \"modules/brass/lip.h\"\n"},
      {"modules/brass/lip.h", "#pragma once\n"},
      // A fourth family that only uses the ring is no part of it.
      {"modules/guitar/string.cpp", "#include \"modules/brass/lip.h\"\n"}},
     {"ring modules/brass modules/wave_guide modules/exciters"}},
    {"IncludeBesideTheFileClimbsToAHigherFolder",
     {kLuaState, {"engine/dsp/filter.cpp", "#include \"../../lua/lua_state.h\"\n"}},
     {"engine/dsp/filter.cpp:1 \"../../lua/lua_state.h\""}},
    {"SubFoldersOfOneFolderSitOnTheirOwnLayers",
     {{"sdk/vst2/effect.h", "#include \"parameters/range.h\"\n#include \"sdk/aax/aax.h\"\n"},
      {"parameters/range.h", "#include \"sdk/vst2/effect.h\"\n"}},
     {"sdk/vst2/effect.h:1 \"parameters/range.h\""}},
    {"ThePluginLayerDoesNotReachTheEditor",
     {{"plugin/editor_shell.cpp", "#include \"plugin/editor_shell.h\"\n#include \"editor/lua_component.h\"\n"},
      {"editor/glue.cpp", "#include \"plugin/editor_shell.h\"\n"},
      {"standalone/main.cpp", "#include \"editor/lua_component.h\"\n#include \"tools/render.h\"\n"}},
     {"plugin/editor_shell.cpp:2 \"editor/lua_component.h\"", "standalone/main.cpp:2 \"tools/render.h\""}},
    {"AFolderWithoutALayerIsNamed",
     {{"widgets/knob.cpp", "#include \"widgets/knob.h\"\n"},
      {"widgets/knob.h", "#pragma once\n"},
      {"engine/module.cpp", "#include \"widgets/knob.h\"\n"},
      {"loose.cpp", ""}},
     {"engine/module.cpp:1 \"widgets/knob.h\" without layer", "loose.cpp: without layer",
      "widgets/knob.cpp: without layer", "widgets/knob.h: without layer"}},
};

class LayerCheck : public ::testing::TestWithParam<TreeCase> {};

TEST_P(LayerCheck, FindsExactlyTheIncludesThatReachUp)
{
    const TreeCase& tree = GetParam();
    ScratchTree scratch("tw-layering");
    ASSERT_FALSE(scratch.root().empty());
    scratch.write(tree.files);

    const layering::Report report = checkLayers(scratch.root(), kLayers);
    std::vector<std::string> found;
    for (const Finding& finding : report.findings)
        found.push_back(brief(finding));
    EXPECT_EQ(found, tree.expected) << layering::listFindings(report.findings);
    for (const std::string& file : report.read) {
        EXPECT_NE(file.rfind("build/", 0), 0u) << file;
        EXPECT_NE(file.rfind(".git/", 0), 0u) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, LayerCheck, ::testing::ValuesIn(kTreeCases),
                         [](const ::testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

TEST(LayerCheck, TheTextOfAFindingNamesFileLineAndBothLayers)
{
    ScratchTree scratch("tw-layering");
    ASSERT_FALSE(scratch.root().empty());
    scratch.write("engine/dsp/filter.cpp", "\n#include \"../../lua/lua_state.h\"\n");
    scratch.write("lua/lua_state.h", "#pragma once\n");

    const layering::Report report = checkLayers(scratch.root(), kLayers);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].text, "engine/dsp/filter.cpp:2: #include \"../../lua/lua_state.h\" (lua/lua_state.h) "
                                       "reaches up from engine (layer 4) to lua (layer 8)");
    EXPECT_EQ(report.read, (std::vector<std::string>{"engine/dsp/filter.cpp", "lua/lua_state.h"}));
}

TEST(LayerCheck, TheTextOfARingNamesOneIncludeAStep)
{
    ScratchTree scratch("tw-layering");
    ASSERT_FALSE(scratch.root().empty());
    scratch.write("modules/midi/split.cpp", "\n\n#include \"modules/drums/pads.h\"\n");
    scratch.write("modules/drums/pads.h", "#include \"modules/midi/split.h\"\n");
    scratch.write("modules/midi/split.h", "#pragma once\n");

    const layering::Report report = checkLayers(scratch.root(), kLayers);
    ASSERT_EQ(report.findings.size(), 1u) << layering::listFindings(report.findings);
    EXPECT_EQ(report.findings[0].text, "the folders modules/drums modules/midi include each other: "
                                       "modules/drums/pads.h:1 includes modules/midi/split.h; "
                                       "modules/midi/split.cpp:3 includes modules/drums/pads.h");
}

TEST(LayerCheck, TheLayerTableReadsALayerALine)
{
    ScratchTree scratch("tw-layering");
    ASSERT_FALSE(scratch.root().empty());
    scratch.write("layers.txt", "# bottom first\nplatform\n\nsdk/vst2\tsdk/aax\n  # an aside\ntests \n");
    EXPECT_EQ(layering::readLayerTable(scratch.root() / "layers.txt"),
              (LayerTable{{"platform"}, {"sdk/vst2", "sdk/aax"}, {"tests"}}));
    EXPECT_TRUE(layering::readLayerTable(scratch.root() / "missing.txt").empty());
}

TEST(LayerCheck, AMissingRootIsAFinding)
{
    const layering::Report report = checkLayers("/nonexistent/tw-layering-root", kLayers);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].kind, Finding::Kind::Unreadable);
}

bool matches(const Finding& finding, const KnownInclude& known)
{
    return finding.kind == Finding::Kind::IncludeFromAbove && finding.file == known.file &&
           finding.included == known.included;
}

TEST(Repository, EveryFolderOfTheLayerTableIsBuilt)
{
    ASSERT_GE(kLayers.size(), 10u) << "cmake/layers.txt was not read";
    for (const layering::Layer& layer : kLayers)
        for (const std::string& folder : layer)
            EXPECT_TRUE(fs::is_regular_file(fs::path(TW_SOURCE_DIR) / folder / "CMakeLists.txt")) << folder;
}

TEST(Repository, NoFileIncludesAHeaderFromALayerAboveItsOwn)
{
    const layering::Report report = checkLayers(TW_SOURCE_DIR, kLayers);
    // The walk reached the bottom and the top of the tree.
    for (const char* file : {"platform/random.h", "engine/module.h", "tests/layering/layering_test.cpp"})
        EXPECT_TRUE(std::binary_search(report.read.begin(), report.read.end(), file)) << file << " was not read";

    std::vector<Finding> unexpected;
    for (const Finding& finding : report.findings) {
        const auto known = [&finding](const KnownInclude& entry) { return matches(finding, entry); };
        if (std::none_of(kKnownIncludes.begin(), kKnownIncludes.end(), known))
            unexpected.push_back(finding);
    }
    EXPECT_TRUE(unexpected.empty()) << "Includes that break the layering (cmake/layers.txt):\n"
                                    << layering::listFindings(unexpected);

    for (const KnownInclude& entry : kKnownIncludes) {
        const auto same = [&entry](const Finding& finding) { return matches(finding, entry); };
        EXPECT_TRUE(std::any_of(report.findings.begin(), report.findings.end(), same))
            << entry.file << " no longer includes " << entry.included << " from above (" << entry.reason
            << "): remove its entry from kKnownIncludes";
    }
}

} // namespace
