// The helpers of cmake/Tinewood.cmake turn a missing piece into a configure error: a library folder
// with neither sources nor headers, a test folder without sources, a test folder without its
// CMakeLists.txt. Each case configures a small project that includes the helpers, in a temporary
// folder, and reads what CMake printed.

#include "tests/host_isolation/run_command.h"
#include "tests/support/scratch_tree.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using test_support::ScratchTree;

// One configure run per case: the files are written under a fresh scratch root, `configures` is
// compared with CMake's exit status, and `printed` is searched for in the output after oneLine has
// joined it.
struct ConfigureCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path from the project's root, text
    bool configures;                                          // whether configuring succeeds
    const char* printed;                                      // words that CMake prints
};

// GoogleTest calls this overload to print a parameter in failure messages, so a failing case
// appears under its name rather than as raw bytes.
void PrintTo(const ConfigureCase& project, std::ostream* out)
{
    *out << project.name;
}

// The project's root CMakeLists.txt: the helpers, then `body`.
std::string rootList(const std::string& body)
{
    // TW_SOURCE_DIR is a string literal that joins the literals around it at compile time, so the
    // include line holds an absolute path and a project in a temporary folder still finds the
    // helpers; LANGUAGES NONE lets CMake configure without looking for a compiler.
    return "cmake_minimum_required(VERSION 3.25)\nproject(Fixture LANGUAGES NONE)\ninclude(\"" TW_SOURCE_DIR
           "/cmake/Tinewood.cmake\")\n" +
           body;
}

// The pairs differ by one piece each: the .cc glob finds nothing beside knob.cpp, so ${found}
// expands to nothing, as the undefined ${nothing} does; sliders has a test source but no
// CMakeLists.txt; and the SUPPORT folder is either absent or has a CMakeLists.txt of its own.
const ConfigureCase kCases[] = {
    {"LibraryWithNeitherSourcesNorHeaders",
     {{"CMakeLists.txt", rootList("add_subdirectory(widgets)\n")},
      {"widgets/CMakeLists.txt", "tw_library(widgets)\n"},
      {"widgets/notes.txt", "not a source\n"}},
     false,
     "tw_widgets: no sources and no headers"},
    {"LibraryOfHeadersOnly",
     {{"CMakeLists.txt", rootList("add_subdirectory(widgets)\n")},
      {"widgets/CMakeLists.txt",
       "tw_library(widgets)\nget_target_property(kind tw_widgets TYPE)\nmessage(STATUS \"kind ${kind}\")\n"},
      {"widgets/knob.h", "#pragma once\n"}},
     true,
     "kind INTERFACE_LIBRARY"},
    {"LibraryWhoseSourceListCameOutEmpty",
     {{"CMakeLists.txt", rootList("add_subdirectory(widgets)\n")},
      {"widgets/CMakeLists.txt", "file(GLOB found \"${CMAKE_CURRENT_SOURCE_DIR}/*.cc\")\n"
                                 "tw_library(widgets SOURCES ${found})\n"},
      {"widgets/knob.cpp", ""}},
     false,
     "tw_widgets: SOURCES lists no file"},
    {"TestWithoutSources",
     {{"CMakeLists.txt", rootList("add_subdirectory(tests)\n")},
      {"tests/CMakeLists.txt", "tw_test(knobs)\n"},
      {"tests/knob_rig.h", "#pragma once\n"}},
     false,
     "test_knobs: no .cpp file"},
    {"TestWhoseSourceListCameOutEmpty",
     {{"CMakeLists.txt", rootList("add_subdirectory(tests)\n")},
      {"tests/CMakeLists.txt", "tw_test(knobs SOURCES ${nothing})\n"},
      {"tests/knob_test.cpp", ""}},
     false,
     "test_knobs: SOURCES lists no file"},
    {"TestFolderWithoutItsCMakeLists",
     {{"CMakeLists.txt", rootList("add_subdirectory(tests)\n")},
      {"tests/CMakeLists.txt", "tw_test_folders(SUPPORT support)\n"},
      {"tests/support/rig.h", "#pragma once\n"},
      {"tests/knobs/CMakeLists.txt", "message(STATUS \"added knobs\")\n"},
      {"tests/sliders/slider_test.cpp", ""}},
     false,
     "has no CMakeLists.txt"},
    {"EveryTestFolderHasItsCMakeLists",
     {{"CMakeLists.txt", rootList("add_subdirectory(tests)\n")},
      {"tests/CMakeLists.txt", "tw_test_folders(SUPPORT support)\n"},
      {"tests/support/rig.h", "#pragma once\n"},
      {"tests/knobs/CMakeLists.txt", "message(STATUS \"added knobs\")\n"},
      {"tests/sliders/CMakeLists.txt", "message(STATUS \"added sliders\")\n"}},
     true,
     "added sliders"},
    {"SupportFolderThatIsMissing",
     {{"CMakeLists.txt", rootList("add_subdirectory(tests)\n")},
      {"tests/CMakeLists.txt", "tw_test_folders(SUPPORT support)\n"},
      {"tests/knobs/CMakeLists.txt", "message(STATUS \"added knobs\")\n"}},
     false,
     "Support folder support is missing"},
    {"SupportFolderWithTestsOfItsOwn",
     {{"CMakeLists.txt", rootList("add_subdirectory(tests)\n")},
      {"tests/CMakeLists.txt", "tw_test_folders(SUPPORT support)\n"},
      {"tests/support/CMakeLists.txt", "message(STATUS \"added support\")\n"}},
     false,
     "take it off the SUPPORT list"},
};

// CMake's output with every run of spaces and line breaks made one space, as CMake wraps its messages.
std::string oneLine(const std::string& text)
{
    // Leading blanks are dropped because nothing has been appended yet, and each later run adds
    // only one space: "tw_widgets: no\n   sources" becomes "tw_widgets: no sources". A trailing
    // run leaves a single space at the end.
    std::string line;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (!space)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    return line;
}

// Parameterized over kCases; each case gets its own scratch folder, so the cases share no build
// state.
class Configure : public ::testing::TestWithParam<ConfigureCase> {};

TEST_P(Configure, FailsExactlyWhenAPieceIsMissing)
{
    const ConfigureCase& project = GetParam();
    // An empty root means the scratch folder could not be made, and the case stops before writing
    // anything.
    ScratchTree scratch("tw-cmake-helpers");
    ASSERT_FALSE(scratch.root().empty());
    scratch.write(project.files);

    const std::string source = scratch.root().string();
    // Configures in place, with the build folder inside the scratch root; the command is passed as
    // an argument list, so paths with spaces need no quoting.
    const host_isolation::CommandResult result =
        host_isolation::runCommand({TW_CMAKE_COMMAND, "-S", source, "-B", source + "/build"});
    // `started` is false when the CMake executable could not be launched at all, which is a setup
    // failure rather than a configure result.
    ASSERT_TRUE(result.started) << TW_CMAKE_COMMAND;
    const std::string& output = result.output;
    const bool configured = result.exitStatus == 0;

    // On failure the whole of CMake's output is streamed, showing which message came out.
    EXPECT_EQ(configured, project.configures) << output;
    // The expected words are matched against the joined text because CMake may wrap a long message
    // across lines.
    EXPECT_NE(oneLine(output).find(project.printed), std::string::npos) << output;
    // A support folder is never added.
    EXPECT_EQ(output.find("added support"), std::string::npos) << output;
}

// The name generator turns each case's camel-case name into its test name, which GoogleTest
// accepts only if it is letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Projects, Configure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConfigureCase>& info) { return info.param.name; });

} // namespace
