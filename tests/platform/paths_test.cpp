#include "platform/debug.h"
#include "platform/library.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name)
    {
        if (const char* v = std::getenv(name)) {
            had_ = true;
            value_ = v;
        }
    }
    ~EnvGuard()
    {
        if (had_)
            setenv(name_, value_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string value_;
};

TEST(ShellFolders, AppDataFollowsTheXdgConfigHome)
{
    EnvGuard config("XDG_CONFIG_HOME"), home("HOME");
    setenv("HOME", "/home/player", 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::shellFolderPath(platform::ShellFolder::AppData), "/home/player/.config");
    setenv("XDG_CONFIG_HOME", "/cfg/", 1);
    EXPECT_EQ(platform::shellFolderPath(platform::ShellFolder::AppData), "/cfg");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as XDG says
    EXPECT_EQ(platform::shellFolderPath(platform::ShellFolder::AppData), "/home/player/.config");
}

TEST(ShellFolders, ProgramFilesAreTheInstallRoot)
{
    EXPECT_FALSE(platform::installRoot().empty());
    EXPECT_EQ(platform::shellFolderPath(platform::ShellFolder::ProgramFiles), platform::installRoot());
    EXPECT_EQ(platform::shellFolderPath(platform::ShellFolder::ProgramFilesX86), platform::installRoot());
}

TEST(Libraries, FindTheFileThatHoldsAFunctionAndLoadSystemLibraries)
{
    const std::string self = platform::pathOfLibraryContaining(reinterpret_cast<const void*>(&platform::installRoot));
    EXPECT_NE(self.find("test_platform"), std::string::npos) << self;

    void* libm = platform::loadLibrary("libm.so.6");
    ASSERT_NE(libm, nullptr) << platform::lastLibraryError();
    EXPECT_NE(platform::librarySymbol(libm, "cos"), nullptr);
    EXPECT_EQ(platform::librarySymbol(libm, "no_such_symbol_here"), nullptr);
    platform::unloadLibrary(libm);
    EXPECT_EQ(platform::loadLibrary("/nonexistent/lib.so"), nullptr);
    EXPECT_FALSE(platform::lastLibraryError().empty());
}

TEST(Debug, OutputCanBeCaptured)
{
    std::string captured;
    platform::setDebugOutputSink([&](std::string_view text) { captured.append(text); });
    platform::debugOutput("hello\n");
    platform::setDebugOutputSink({});
    EXPECT_EQ(captured, "hello\n");
}

} // namespace
