/*
 * Tests the platform layer's shell folders, installation search, library loading and debug output.
 * EnvGuard saves and restores HOME and XDG_CONFIG_HOME around the shell-folder checks.
 * ScratchFolder builds throwaway directory trees in which searchInstallRoot is given a library
 * path, a build-tree path and a development root, and must find an installation. Two table-driven
 * suites cover the accepted layouts and the owner and permission cases in which a found
 * installation is refused. Each check reads the returned InstallSearch: its root, development
 * flag, library and the ordered list of folders searched.
 */
#include "platform/debug.h"
#include "platform/library.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    // The value is read once at construction, so the guard must exist before the test changes the
    // variable. name_ keeps only the pointer, so the string it points to must outlive the guard;
    // literals do.
    explicit EnvGuard(const char* name) : name_(name)
    {
        // A variable that is absent is kept apart from one set to an empty string. had_ stays
        // false only when getenv returns null, and in that case the destructor removes the
        // variable instead of setting it empty.
        if (const char* v = std::getenv(name)) {
            had_ = true;
            value_ = v;
        }
    }
    // The overwrite flag 1 replaces whatever value the test left behind.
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
    // Both guards are declared before any setenv, so they record the values from before the test.
    // They restore in reverse order of declaration when the test ends.
    EnvGuard config("XDG_CONFIG_HOME"), home("HOME");
    setenv("HOME", "/home/player", 1);
    unsetenv("XDG_CONFIG_HOME");
    // With XDG_CONFIG_HOME unset, the expected folder is HOME followed by "/.config".
    EXPECT_EQ(platform::shellFolderPath(platform::ShellFolder::AppData), "/home/player/.config");
    setenv("XDG_CONFIG_HOME", "/cfg/", 1);
    // A trailing separator is expected to be dropped, so "/cfg/" gives "/cfg".
    EXPECT_EQ(platform::shellFolderPath(platform::ShellFolder::AppData), "/cfg");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as XDG says
    EXPECT_EQ(platform::shellFolderPath(platform::ShellFolder::AppData), "/home/player/.config");
}

TEST(ShellFolders, ProgramFilesAreTheInstallRoot)
{
    EXPECT_FALSE(platform::installRoot().empty());
    // Both program-files folders are expected to give the install root, whatever the architecture
    // suffix in their names.
    EXPECT_EQ(platform::shellFolderPath(platform::ShellFolder::ProgramFiles), platform::installRoot());
    EXPECT_EQ(platform::shellFolderPath(platform::ShellFolder::ProgramFilesX86), platform::installRoot());
}

TEST(InstallRoot, AProgramInsideTheBuildTreeUsesTheSourceTreesInstallation)
{
    // This asks about the running test binary itself, which lies in the build tree. So the result
    // is expected to be a development search rooted at the source tree's installation folder;
    // TW_SOURCE_DIR is supplied by the build.
    const platform::InstallSearch& search = platform::installSearch();
    EXPECT_TRUE(search.development);
    EXPECT_NE(search.library.find("test_platform"), std::string::npos) << search.library;
    // Both sides are compared as std::filesystem::path values, which compare element by element
    // rather than as raw strings.
    EXPECT_EQ(std::filesystem::path(search.root), std::filesystem::path(TW_SOURCE_DIR "/installation"));
}

// A fresh folder below the system's temporary folder, removed at the end.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // The random number keeps concurrent runs from sharing a folder. A repeated name would not
        // fail, because create_directories accepts a folder that already exists.
        std::random_device random;
        root_ = std::filesystem::temp_directory_path() / ("tw_install_layout_" + std::to_string(random()));
        std::filesystem::create_directories(root_);
        // canonical resolves any symbolic links in the temporary folder's path. Paths built from
        // root_ then match the fully resolved paths a search may report.
        root_ = std::filesystem::canonical(root_);
    }
    ~ScratchFolder()
    {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // lexically_normal folds "." and ".." and repeated separators without touching the disk. It
    // gives the single spelling that every expected path in these tests is compared in.
    std::string path(const std::string& below) const { return (root_ / below).lexically_normal().string(); }
    // Missing parent folders are made first. The ofstream is a temporary, so the file is flushed
    // and closed at the end of the statement. The default text makes a non-empty start-up script.
    void write(const std::string& below, const std::string& text = "-- start-up\n") const
    {
        std::filesystem::create_directories(std::filesystem::path(path(below)).parent_path());
        std::ofstream(path(below)) << text;
    }

private:
    std::filesystem::path root_;
};

// All three paths are relative to the scratch folder.
struct LayoutCase {
    const char* name;
    const char* library;    // where the library or program lies
    const char* marker;     // the start-up script of the installation
    const char* expected;   // the installation folder found
};

// Each case writes the start-up script only where its layout should find it. For example, the
// library usr/lib/vst3/Tinewood.vst3/Contents/x86_64-linux/Tinewood.so is expected to find
// usr/share/tinewood. The last case uses support.lbin instead of support.lua, so a precompiled
// start-up script must also mark an installation.
const LayoutCase kLayouts[] = {
    {"SystemVst2", "usr/lib/vst/tinewood_vst.so", "usr/share/tinewood/support.lua", "usr/share/tinewood"},
    {"UserVst2", "home/.vst/tinewood_vst.so", "home/.local/share/tinewood/support.lua", "home/.local/share/tinewood"},
    {"SystemProgram", "opt/tw/bin/tinewood_standalone", "opt/tw/share/tinewood/support.lua", "opt/tw/share/tinewood"},
    {"UserProgram", "home/.local/bin/tinewood_standalone", "home/.local/share/tinewood/support.lua",
     "home/.local/share/tinewood"},
    {"SystemVst3Bundle", "usr/lib/vst3/Tinewood.vst3/Contents/x86_64-linux/Tinewood.so",
     "usr/share/tinewood/support.lua", "usr/share/tinewood"},
    {"UserVst3Bundle", "home/.vst3/Tinewood.vst3/Contents/x86_64-linux/Tinewood.so",
     "home/.local/share/tinewood/support.lua", "home/.local/share/tinewood"},
    {"SharedCopyInTheInstallationsBinFolder", "usr/share/tinewood/bin64/Tinewood Shared.bin",
     "usr/share/tinewood/support.lua", "usr/share/tinewood"},
    {"DataBesideTheLibrary", "plugins/tinewood_vst.so", "plugins/tinewood/support.lua", "plugins/tinewood"},
    {"PrecompiledStartUpScript", "usr/lib/vst/tinewood_vst.so", "usr/share/tinewood/support.lbin",
     "usr/share/tinewood"},
};

// This lets gtest name a case in its output instead of printing the struct's raw bytes.
void PrintTo(const LayoutCase& layout, std::ostream* out)
{
    *out << layout.name;
}

class InstallLayout : public ::testing::TestWithParam<LayoutCase> {};

// Only the marker file is created; the library file and the build folder need not exist. The
// development root lies outside the scratch folder, so a result that falls back to it can never
// match an expected path.
TEST_P(InstallLayout, IsFoundFromWhereTheLibraryLies)
{
    const LayoutCase& layout = GetParam();
    ScratchFolder scratch;
    scratch.write(layout.marker);
    const platform::InstallSearch search =
        platform::searchInstallRoot(scratch.path(layout.library), scratch.path("build"), "/dev/root");
    EXPECT_EQ(search.root, scratch.path(layout.expected));
    EXPECT_FALSE(search.development);
    EXPECT_EQ(search.library, scratch.path(layout.library));
    // searched holds the folders tried, in order. The last one is expected to be the one taken,
    // which is why the list must not be empty.
    ASSERT_FALSE(search.searched.empty());
    EXPECT_EQ(search.searched.back(), search.root);
}

// The name generator uses each case's name, so the names must be unique and consist of letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Layouts, InstallLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(InstallRoot, WithoutAnInstallationOnlyALibraryOfTheBuildTreeFallsBackToTheDevelopmentRoot)
{
    ScratchFolder scratch;
    // A data folder without its start-up script is no installation.
    std::filesystem::create_directories(scratch.path("usr/share/tinewood/src"));

    // No start-up script exists anywhere, so nothing is found. The library lies outside the build
    // tree, so there is no fallback to the development root either.
    const platform::InstallSearch installed =
        platform::searchInstallRoot(scratch.path("usr/lib/vst/tinewood_vst.so"), scratch.path("build"), "/dev/root");
    EXPECT_EQ(installed.root, "");
    EXPECT_FALSE(installed.development);
    // Only the layouts that put a library in lib/vst are searched.
    EXPECT_EQ(installed.searched,
              (std::vector<std::string>{scratch.path("usr/lib/vst/tinewood"), scratch.path("usr/share/tinewood")}));

    // The library lies under scratch/build, so with no installation found the development root is
    // used. Its trailing slash is expected to be dropped.
    const platform::InstallSearch built =
        platform::searchInstallRoot(scratch.path("build/plugin/tinewood_vst.so"), scratch.path("build"), "/dev/root/");
    EXPECT_EQ(built.root, "/dev/root");
    EXPECT_TRUE(built.development);

    // A folder that only starts like the build tree is not inside it.
    EXPECT_FALSE(platform::searchInstallRoot(scratch.path("build2/tinewood_vst.so"), scratch.path("build"), "/dev/root")
                     .development);

    // An empty library path searches nothing and goes straight to the development root.
    const platform::InstallSearch unknown = platform::searchInstallRoot("", scratch.path("build"), "/dev/root");
    EXPECT_EQ(unknown.root, "/dev/root");
    EXPECT_TRUE(unknown.searched.empty());
}

TEST(InstallRoot, ALibraryOutsideTheInstalledPlacesTakesNothingFromTheFoldersAroundIt)
{
    ScratchFolder scratch;
    // What any user could plant around a library copied alone into the temporary folder.
    for (const char* planted : {"tmp/support.lua", "tmp/share/tinewood/support.lua", "share/tinewood/support.lua",
                                "tmp/.local/share/tinewood/support.lua", ".local/share/tinewood/support.lua"})
        scratch.write(planted);
    // Each library lies at a different depth under tmp. For every one, the only folder expected to
    // be searched is the library's own folder plus "/tinewood"; for example,
    // tmp/copy/tinewood_vst.so gives tmp/copy/tinewood. The scripts planted higher up are
    // therefore never reached.
    for (const char* library : {"tmp/copy/tinewood_vst.so", "tmp/tinewood-wrapper-abc123/tinewood_vst.so",
                                "tmp/a/b/c/d/tinewood_vst.so"}) {
        SCOPED_TRACE(library);
        const platform::InstallSearch search =
            platform::searchInstallRoot(scratch.path(library), scratch.path("build"), "/dev/root");
        EXPECT_EQ(search.root, "");
        EXPECT_FALSE(search.development);
        // The substr up to the last '/' is the library's folder.
        EXPECT_EQ(search.searched, (std::vector<std::string>{scratch.path(library).substr(
                                       0, scratch.path(library).rfind('/')) + "/tinewood"}));
    }
}

// An installation where a library copied alone finds one (a tinewood/ folder beside it, or the
// parent of a folder named bin64) counts only while no other user can change it: one planted there
// by another user, or lying in a folder that others may write to, is not taken. (The tests run as
// root: "another user" is a made-up user id, given with chown.)
struct PlantedCase {
    const char* name;
    // The path is relative to the scratch folder. It names either the installation, its start-up
    // script, or a folder above the installation.
    const char* changed;  // below the scratch folder: what another user can change
    // OtherOwner gives the path to another user id. WritableByOthers adds o+w and WritableByGroup
    // adds g+w. StickyWritable sets the mode to 1777, like a shared temporary folder.
    enum { OtherOwner, WritableByOthers, WritableByGroup, StickyWritable } how;
    // taken says whether the installation is still expected to be found.
    bool taken;
};

// The sticky-bit case differs by layout. A world-writable sticky folder above lib/tinewood is
// accepted, but the same mode on the bin64 parent, which is itself the installation, is refused.
const PlantedCase kPlanted[] = {
    {"FolderOfAnotherUser", "lib/tinewood", PlantedCase::OtherOwner, false},
    {"ScriptOfAnotherUser", "lib/tinewood/support.lua", PlantedCase::OtherOwner, false},
    {"FolderEveryoneWrites", "lib/tinewood", PlantedCase::WritableByOthers, false},
    {"ScriptEveryoneWrites", "lib/tinewood/support.lua", PlantedCase::WritableByOthers, false},
    {"ScriptTheGroupWrites", "lib/tinewood/support.lua", PlantedCase::WritableByGroup, false},
    {"FolderAboveEveryoneWrites", "lib", PlantedCase::WritableByOthers, false},
    {"FolderAboveOfAnotherUser", "lib", PlantedCase::OtherOwner, false},
    // Like the temporary folder: others may add names but not replace the user's.
    {"FolderAboveEveryoneWritesWithTheStickyBit", "lib", PlantedCase::StickyWritable, true},
    {"Bin64ParentOfAnotherUser", "bin64parent", PlantedCase::OtherOwner, false},
    {"Bin64ParentEveryoneWrites", "bin64parent", PlantedCase::WritableByOthers, false},
    {"Bin64ParentEveryoneWritesWithTheStickyBit", "bin64parent", PlantedCase::StickyWritable, false},
};

void PrintTo(const PlantedCase& planted, std::ostream* out)
{
    *out << planted.name;
}

class PlantedInstallation : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedInstallation, IsTakenOnlyWhenNoOtherUserCanChangeIt)
{
    namespace fs = std::filesystem;
    const PlantedCase& planted = GetParam();
    ScratchFolder scratch;
    // rfind starting at position 0 works as a starts-with test.
    const bool bin64 = std::string(planted.changed).rfind("bin64parent", 0) == 0;
    // A library inside a folder named bin64 makes that folder's parent the installation. Otherwise
    // the installation is the tinewood folder beside the library.
    const std::string library = bin64 ? "bin64parent/bin64/tinewood_vst.so" : "lib/tinewood_vst.so";
    const std::string installation = bin64 ? "bin64parent" : "lib/tinewood";
    // The library is written empty because only its existence matters.
    scratch.write(library, "");
    scratch.write(installation + "/support.lua");
    const std::string changed = scratch.path(planted.changed);
    switch (planted.how) {
    case PlantedCase::OtherOwner:
        // chown to a foreign id needs privileges, and the ASSERT stops the case if the call fails.
        // The id only has to differ from the test's own.
        ASSERT_EQ(::chown(changed.c_str(), 12345, 12345), 0);
        break;
    case PlantedCase::WritableByOthers:
        fs::permissions(changed, fs::perms::others_write, fs::perm_options::add);
        break;
    case PlantedCase::WritableByGroup:
        fs::permissions(changed, fs::perms::group_write, fs::perm_options::add);
        break;
    case PlantedCase::StickyWritable:
        // replace sets rwxrwxrwx plus the sticky bit, so anyone may create entries but not remove
        // another user's.
        fs::permissions(changed, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
        break;
    }
    const platform::InstallSearch search =
        platform::searchInstallRoot(scratch.path(library), scratch.path("build"), "/dev/root");
    // Refusal is expected to leave the root empty rather than fall back, because the library lies
    // outside the build tree.
    EXPECT_EQ(search.root, planted.taken ? scratch.path(installation) : "");
    EXPECT_FALSE(search.development);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedInstallation, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

TEST(InstallRoot, AnInstallationBesideTheBuiltLibraryWinsOverTheDevelopmentRoot)
{
    ScratchFolder scratch;
    scratch.write("build/share/tinewood/support.lua");
    // The library is inside the build tree, yet the installation at build/share/tinewood is
    // expected first, before the development fallback.
    const platform::InstallSearch search =
        platform::searchInstallRoot(scratch.path("build/lib/vst/tinewood_vst.so"), scratch.path("build"), "/dev/root");
    EXPECT_EQ(search.root, scratch.path("build/share/tinewood"));
    EXPECT_FALSE(search.development);
}

TEST(Libraries, FindTheFileThatHoldsAFunctionAndLoadSystemLibraries)
{
    // installRoot is linked into the test binary, so the file holding its address is expected to
    // be the test program.
    const std::string self = platform::pathOfLibraryContaining(reinterpret_cast<const void*>(&platform::installRoot));
    EXPECT_NE(self.find("test_platform"), std::string::npos) << self;

    // libm.so.6 is the C math library on glibc systems. cos must resolve in it, and an unknown
    // symbol must give null.
    void* libm = platform::loadLibrary("libm.so.6");
    ASSERT_NE(libm, nullptr) << platform::lastLibraryError();
    EXPECT_NE(platform::librarySymbol(libm, "cos"), nullptr);
    EXPECT_EQ(platform::librarySymbol(libm, "no_such_symbol_here"), nullptr);
    platform::unloadLibrary(libm);
    // A failed load is expected to leave a non-empty error text behind.
    EXPECT_EQ(platform::loadLibrary("/nonexistent/lib.so"), nullptr);
    EXPECT_FALSE(platform::lastLibraryError().empty());
}

TEST(Debug, OutputCanBeCaptured)
{
    std::string captured;
    // The sink captures a reference to captured. It is reset to an empty function before the test
    // returns, so later output cannot write into a string that no longer exists.
    platform::setDebugOutputSink([&](std::string_view text) { captured.append(text); });
    platform::debugOutput("hello\n");
    platform::setDebugOutputSink({});
    EXPECT_EQ(captured, "hello\n");
}

} // namespace
