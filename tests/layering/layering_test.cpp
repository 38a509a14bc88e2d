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

// The layers of the tree, bottom to top. A file may include headers of its own layer and of the
// layers below; folders on one line share a layer (every module family is one folder of "modules",
// so the families may include each other). A folder that holds source files and is on no line is a
// finding of its own: a new folder is placed here before it is used.
const LayerTable kLayers = {
    {"platform"},
    {"sdk/vst2", "sdk/aax"},
    {"parameters"},
    {"engine"},
    {"synth"},
    {"modules"},
    {"catalogue"},
    {"lua"},
    {"plugin"},
    {"editor"},
    {"standalone", "wrappers"},
    {"tools", "benchmarks"},
    {"tests"},
};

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
      {"modules/filters/ladder.cpp", "#include \"modules/mixing/gains.h\"\n#include \"synth/host.h\"\n"},
      {"modules/mixing/gains.h", "#include \"modules/filters/ladder.h\"\n"},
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
    EXPECT_TRUE(unexpected.empty()) << "Includes that break the layering (kLayers in " << __FILE__ << "):\n"
                                    << layering::listFindings(unexpected);

    for (const KnownInclude& entry : kKnownIncludes) {
        const auto same = [&entry](const Finding& finding) { return matches(finding, entry); };
        EXPECT_TRUE(std::any_of(report.findings.begin(), report.findings.end(), same))
            << entry.file << " no longer includes " << entry.included << " from above (" << entry.reason
            << "): remove its entry from kKnownIncludes";
    }
}

} // namespace
