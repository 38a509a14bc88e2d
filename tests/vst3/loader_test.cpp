// The shared library loader: one private copy loaded once per process, removed at the end, and the
// failure cases.
#include "tests/vst3/vst3_fixture.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include <algorithm>

namespace vst3test {
namespace {

using LoaderTest = WrapperTest;

// Three instances from one loader must share one load of one private copy, which outlives the
// instances and goes with the loader.
TEST_F(LoaderTest, SeveralInstancesShareOneCopyLoadedOnceAndTheCopyGoesWithTheLoader)
{
    std::vector<vst2::AEffect*> effects;
    for (int i = 0; i < 3; ++i)
        effects.push_back(loader->createEffect());
    for (auto* effect : effects)
        ASSERT_NE(effect, nullptr);

    // libraryLoads counts static initialisations, so 1 shows that all three createEffect calls
    // used one load.
    ASSERT_EQ(log()->libraryLoads, 1);
    EXPECT_EQ(log()->instancesCreated, 3);
    // Exactly one entry appears in the test folder: the loader's private folder for the copy.
    const auto folders = entriesOf(folder);
    ASSERT_EQ(folders.size(), 1u);
    const std::string copyFolder = folder + "/" + folders[0];
    EXPECT_EQ(loader->temporaryFolder(), copyFolder);
    // The copy alone; it was told the installed file it came from, beside which it finds its scripts.
    EXPECT_EQ(entriesOf(copyFolder), (std::vector<std::string>{"fake_vst2.so"}));
    // The loader reports the installed file by its resolved path, so the expectation goes through
    // realpath.
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(TW_FAKE_VST2_PATH, resolved), nullptr);
    EXPECT_EQ(log()->originalLibrary, resolved);
    EXPECT_EQ(loader->loadedPath(), copyFolder + "/fake_vst2.so");
    struct stat info {};
    ASSERT_EQ(::stat(copyFolder.c_str(), &info), 0);
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the copy's folder is private";

    for (auto* effect : effects)
        effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
    EXPECT_FALSE(entriesOf(copyFolder).empty()) << "closing instances keeps the library";
    // Deleting the loader removes the copy and its folder; the wrapper's global loader is cleared
    // too.
    loader.reset();
    vst3wrap::setPluginLibraryLoader(nullptr);
    EXPECT_TRUE(entriesOf(folder).empty());
}

TEST_F(LoaderTest, ALoaderThatNeverLoadedCreatesAndDeletesNothing)
{
    loader.reset();
    EXPECT_TRUE(entriesOf(folder).empty());
}

struct FailureCase {
    const char* name;
    const char* library; // path of the "installed" library; empty: installation not found
    const char* config; // TW_FAKE_VST2
    bool usableTemp;
    bool loads; // the library is loaded in the end
    bool copied; // ... from the private copy
};

class LoaderFailureTest : public WrapperTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoaderFailureTest, ReportsAsTheTableSays)
{
    const FailureCase& c = GetParam();
    const std::string path = c.library;
    // An empty library path means an empty installation folder and a placeholder file name, the
    // "installation not found" row.
    loader = std::make_unique<wrappers::SharedLibraryLoader>(path.empty() ? "" : folderOf(path),
                                                             path.empty() ? "x.so" : fileOf(path),
                                                             vst3wrap::vst3WrapperHostCallback);
    ::setenv("TW_FAKE_VST2", c.config, 1);
    // TMPDIR points two levels into a folder that does not exist, so no private copy can be made.
    if (!c.usableTemp)
        ::setenv("TMPDIR", (folder + "/missing/deeper").c_str(), 1);

    // Two rounds show a failure repeats: createEffect stays null while load reports whether a
    // library is held.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(loader->createEffect(), nullptr) << "attempt " << attempt;
        EXPECT_EQ(loader->load() != nullptr, c.loads);
    }
    if (c.loads) {
        // A copied library is loaded from somewhere other than the installed path; without a copy
        // the installed path itself is loaded.
        EXPECT_EQ(loader->loadedPath() == path, !c.copied);
        EXPECT_EQ(entriesOf(folder).size(), c.copied ? 1u : 0u);
    } else {
        EXPECT_TRUE(entriesOf(folder).empty()) << "a failed attempt leaves no folder behind";
    }
    loader.reset();
    EXPECT_TRUE(entriesOf(folder).empty());
}

// Each row's name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderFailureTest,
    ::testing::Values(
        FailureCase{"NoInstallationFolder", "", "", true, false, false},
        FailureCase{"LibraryMissing", TW_FAKE_VST2_DIR "/absent.so", "", true, false, false},
        FailureCase{"NoVstPluginMainStaysLoaded", TW_NO_ENTRY_PATH, "", true, true, true},
        FailureCase{"VstPluginMainDeclines", TW_FAKE_VST2_PATH, "decline=1", true, true, true},
        FailureCase{"NoTemporaryFolderLoadsTheInstalledFile", TW_NO_ENTRY_PATH, "", false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With an unusable TMPDIR the installed file is loaded directly and still makes working instances.
TEST_F(LoaderTest, WithoutATemporaryFolderTheInstalledFileMakesInstances)
{
    ::setenv("TMPDIR", (folder + "/missing").c_str(), 1);
    auto* effect = loader->createEffect();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(loader->loadedPath(), TW_FAKE_VST2_PATH);
    effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
}

TEST(InstallationFolder, IsTheFolderHoldingTheBundle)
{
    // Dropping four components from the bundle's library leaves the folder holding the bundle; a
    // path with too few components, or no slash, gives empty.
    EXPECT_EQ(wrappers::installationFolderOf("/usr/lib/vst3/Tinewood.vst3/Contents/x86_64-linux/Tinewood.so", 4),
              "/usr/lib/vst3");
    EXPECT_EQ(wrappers::installationFolderOf("/Tinewood.so", 4), "");
    EXPECT_EQ(wrappers::installationFolderOf("relative", 1), "");
}

} // namespace
} // namespace vst3test
