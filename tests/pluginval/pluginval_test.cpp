// pluginval, the validator plug-in developers run before a release, at its highest strictness with its
// editor tests, on the built VST 2 plug-in and the VST 3 bundle: it loads each as a host does and
// tests scanning, programs, audio processing at several rates and block sizes, state save and
// restore, parameters from several threads, automation, fuzzing and the editor. Every group must
// pass; the warnings its VST 2 host gives about itself (a stereo plug-in shown as two mono buses)
// are not failures. A fixed seed makes every run the same run.
//
// The validator is a program of its own in the shared tools folder beside the repository
// (../shared/tools/pluginval, with its README); without it the cases are skipped with a message.
// It runs on this program's own X server (private_x_server.cpp), in a private home and temporary
// folder.

#include "tests/host_isolation/run_command.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using host_isolation::CommandResult;
using host_isolation::runCommand;

constexpr int kStrictness = 10;
constexpr int kSeed = 4242;
constexpr int kTimeoutMs = 300000; // for one test group; a whole run takes well under a minute

fs::path validator()
{
    return (fs::path(TW_SOURCE_DIR).parent_path() / "shared" / "tools" / "pluginval" / "pluginval").lexically_normal();
}

// The lines of the validator's report that name failures.
std::string failures(const std::string& output)
{
    std::istringstream lines(output);
    std::string found;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("!!! Test", 0) == 0 || line.find("FAILED") != std::string::npos)
            found += line + "\n";
    return found;
}

struct Format {
    const char* name;
    const char* path; // the .so, or the .vst3 bundle folder
};

class Pluginval : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override
    {
        if (!fs::exists(validator()))
            GTEST_SKIP() << "pluginval is not at " << validator().string()
                         << " (the shared tools folder beside the repository): the plug-ins were not validated";
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X server for pluginval's editor tests (run under xvfb-run)";
        folder = fs::temp_directory_path() / ("tw_pluginval_" + std::to_string(getpid()) + "_" + GetParam().name);
        fs::remove_all(folder);
        fs::create_directories(folder / "home");
        fs::create_directories(folder / "tmp");
    }
    void TearDown() override
    {
        if (!folder.empty())
            fs::remove_all(folder);
    }

    fs::path folder;
};

TEST_P(Pluginval, PassesEveryGroupAtStrictness10WithTheEditorTests)
{
    const fs::path home = folder / "home";
    const CommandResult run = runCommand(
        {validator().string(), "--strictness-level", std::to_string(kStrictness), "--random-seed",
         std::to_string(kSeed), "--timeout-ms", std::to_string(kTimeoutMs), "--validate", GetParam().path},
        {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
         "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
         "TMPDIR=" + (folder / "tmp").string()});
    ASSERT_TRUE(run.started) << validator().string() << " did not start";
    EXPECT_EQ(run.exitStatus, 0) << failures(run.output) << "\n" << run.output;
    EXPECT_NE(run.output.find("\nSUCCESS"), std::string::npos) << run.output;
    // The groups that made this plug-in fail before, and the editor's, ran.
    for (const char* group : {"Plugin state restoration", "Plugin programs", "Editor", "Fuzz parameters"})
        EXPECT_NE(run.output.find(std::string("Starting tests in: pluginval / ") + group + "..."), std::string::npos)
            << group;
}

INSTANTIATE_TEST_SUITE_P(Formats, Pluginval,
                         ::testing::Values(Format{"Vst2Plugin", TW_PLUGIN_PATH}, Format{"Vst3Bundle", TW_VST3_BUNDLE_PATH}),
                         [](const auto& info) { return case_names::fromText(info.param.name, info.index); });

} // namespace
