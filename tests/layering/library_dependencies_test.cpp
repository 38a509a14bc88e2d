// Each library of the build lists as its dependencies exactly the libraries whose headers its files
// include. The check runs on a small tree written for the cases, then on the build's own list.

#include "tests/layering/library_check.h"
#include "tests/support/scratch_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using layering::checkLibraries;
using layering::DependencyFinding;
using layering::Library;
using test_support::ScratchTree;

const layering::LayerTable kLayers = layering::readLayerTable(TW_SOURCE_DIR "/cmake/layers.txt");

// Headers that declare what the files including them define: the families' row functions, which each
// family defines and modules/module_types gathers.
const std::vector<std::string> kDeclaredForIncluders = {"modules/family_types.h"};

std::vector<std::string> briefs(const std::vector<DependencyFinding>& findings)
{
    std::vector<std::string> out;
    for (const DependencyFinding& finding : findings)
        out.push_back(finding.library + (finding.listed ? " lists " : " misses ") + finding.other);
    return out;
}

std::string texts(const std::vector<DependencyFinding>& findings)
{
    std::string out;
    for (const DependencyFinding& finding : findings)
        out += finding.text + "\n";
    return out;
}

TEST(LibraryCheck, FindsMissingAndUnusedDependencies)
{
    ScratchTree scratch("tw-libraries");
    ASSERT_FALSE(scratch.root().empty());
    scratch.write("platform/text.h", "#pragma once\n");
    scratch.write("platform/text.cpp", "#include \"platform/text.h\"\n");
    scratch.write("engine/module.h", "#pragma once\n#include \"platform/text.h\"\n");
    scratch.write("engine/module.cpp", "#include \"engine/module.h\"\n");
    // A header without a source of its name belongs to the nearest library's folder.
    scratch.write("engine/dsp/constants.h", "#pragma once\n");
    // Of two libraries in one folder, a header goes with the source of its name.
    scratch.write("modules/audio_files/wav_reader.h", "#pragma once\n#include <engine/dsp/constants.h>\n");
    scratch.write("modules/audio_files/wav_reader.cpp", "#include \"wav_reader.h\"\n");
    scratch.write("modules/audio_files/recorder.cpp", "#include \"modules/audio_files/wav_reader.h\"\n");
    scratch.write("modules/family_types.h", "#pragma once\n");
    scratch.write("modules/module_types.cpp", "#include \"modules/family_types.h\"\n");
    scratch.write("modules/effects/chorus.cpp", "#include \"modules/family_types.h\"\n#include \"engine/module.h\"\n");

    const std::vector<Library> libraries = {
        {"tw_platform", "platform", true, {"platform/text.cpp"}, {}},
        {"tw_engine", "engine", true, {"engine/module.cpp"}, {"tw_platform"}},
        // Lists a library it does not use, and misses the engine its reader's header includes.
        {"tw_audio_files", "modules/audio_files", false, {"modules/audio_files/wav_reader.cpp"}, {"tw_platform"}},
        {"tw_audio_file_modules", "modules/audio_files", false, {"modules/audio_files/recorder.cpp"},
         {"tw_audio_files"}},
        {"tw_effects", "modules/effects", true, {"modules/effects/chorus.cpp"}, {"tw_engine", "tw_juce"}},
        // Gathers what the families define through a header they include: it uses the families.
        {"tw_module_types", "modules", false, {"modules/module_types.cpp"}, {}},
    };
    const std::vector<DependencyFinding> findings =
        checkLibraries(scratch.root(), kLayers, libraries, kDeclaredForIncluders);
    EXPECT_EQ(briefs(findings),
              (std::vector<std::string>{"tw_audio_files misses tw_engine", "tw_audio_files lists tw_platform",
                                        "tw_module_types misses tw_effects"}))
        << texts(findings);
    ASSERT_EQ(findings.size(), 3u);
    EXPECT_EQ(findings[0].text, "tw_audio_files (modules/audio_files) does not list tw_engine, which "
                                "modules/audio_files/wav_reader.h:2 includes engine/dsp/constants.h");
}

TEST(LibraryCheck, TheBuildsListReadsALibraryALine)
{
    ScratchTree scratch("tw-libraries");
    ASSERT_FALSE(scratch.root().empty());
    scratch.write("tw_libraries.txt", "tw_engine engine 1 engine/a.cpp engine/b.cpp | tw_parameters tw_platform\n"
                                      "tw_vst2 sdk/vst2 0 |\n");
    const std::vector<Library> libraries = layering::readLibraryList(scratch.root() / "tw_libraries.txt");
    ASSERT_EQ(libraries.size(), 2u);
    EXPECT_EQ(libraries[0].name, "tw_engine");
    EXPECT_TRUE(libraries[0].everySource);
    EXPECT_EQ(libraries[0].sources, (std::vector<std::string>{"engine/a.cpp", "engine/b.cpp"}));
    EXPECT_EQ(libraries[0].deps, (std::vector<std::string>{"tw_parameters", "tw_platform"}));
    EXPECT_EQ(libraries[1].folder, "sdk/vst2");
    EXPECT_FALSE(libraries[1].everySource);
    EXPECT_TRUE(libraries[1].sources.empty());
    EXPECT_TRUE(libraries[1].deps.empty());
}

TEST(Repository, EveryLibraryListsTheLibrariesItsFilesInclude)
{
    const std::vector<Library> libraries = layering::readLibraryList(TW_BINARY_DIR "/tw_libraries.txt");
    ASSERT_GE(libraries.size(), 20u) << "the build wrote no list of its libraries";
    std::vector<DependencyFinding> findings;
    // The test programs' support library is test code; its headers serve the test programs, which list
    // what they link themselves.
    for (const DependencyFinding& finding : checkLibraries(TW_SOURCE_DIR, kLayers, libraries, kDeclaredForIncluders))
        if (finding.library != "tw_test_support")
            findings.push_back(finding);
    EXPECT_TRUE(findings.empty()) << "Dependencies (DEPS of tw_library) that differ from the includes:\n"
                                  << texts(findings);
}

} // namespace
