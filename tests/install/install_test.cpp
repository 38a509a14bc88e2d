// The plug-in as a musician installs it: `cmake --install` into a prefix, the prefix moved elsewhere,
// the user install of scripts/install, and installations that are broken. Every installed copy is
// loaded through the test host and played. All of it happens in the test's own temporary folder.

#include "tools/render.h"
#include "tools/vst_host.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vsthost::AudioBuffer;
using vsthost::PluginHost;
using vsthost::TimedMidi;

// The start of the plug-in's report line. Tests count it to check that a report appears exactly
// once or not at all.
constexpr const char* kReport = "Tinewood cannot play: ";
constexpr const char* kLibrary = "lib/vst/tinewood_vst.so";

// Runs a shell command; true when it exits with 0.
bool run(const std::string& command)
{
    // std::system returns the shell's wait status, which is zero only when the command exited with
    // 0.
    return std::system(command.c_str()) == 0;
}

// Single-quotes the path for the shell. Each quote inside becomes '\'' (close the quote, escape
// the quote, reopen), so it's gives 'it'\''s'.
std::string quoted(const fs::path& path)
{
    std::string text = "'";
    for (char c : path.string())
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    // Counts matches that do not overlap, since the search resumes after each match: "aaaa" with
    // "aa" gives 2.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Whatever this process writes to its standard error (the plug-in's debug output), or to another of
// its file descriptors, while it lives.
class ErrorCapture {
public:
    // Flushing first keeps text buffered earlier out of the capture. Then the descriptor's target
    // is saved and the descriptor is pointed at a temporary file.
    explicit ErrorCapture(int descriptor = 2) : file_(std::tmpfile()), descriptor_(descriptor)
    {
        flushAll();
        saved_ = dup(descriptor_);
        dup2(fileno(file_), descriptor_);
    }
    ~ErrorCapture()
    {
        restore();
        std::fclose(file_);
    }
    // Reads the file from its start, then seeks back to the end so later writes append. Each call
    // returns everything captured so far.
    std::string text()
    {
        flushAll();
        std::string result;
        std::rewind(file_);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            result.append(buffer, n);
        std::fseek(file_, 0, SEEK_END);
        return result;
    }
    // Points the descriptor back at its saved target once; later calls, including the
    // destructor's, return at once.
    void restore()
    {
        if (saved_ < 0)
            return;
        flushAll();
        dup2(saved_, descriptor_);
        close(saved_);
        saved_ = -1;
    }

private:
    static void flushAll()
    {
        std::fflush(stdout);
        std::fflush(stderr);
    }

    std::FILE* file_;
    int descriptor_;
    int saved_ = -1;
};

// The test's temporary folder; one installation made in it with cmake --install and moved once.
class Installation : public ::testing::Test {
protected:
    // Runs once per suite. It installs the vst2 and data components into a staged prefix under a
    // randomly named folder, then renames that prefix to a name containing a space, which quoted()
    // must survive.
    static void SetUpTestSuite()
    {
        std::random_device random;
        // A heap pointer, because the path is only known here and is freed in TearDownTestSuite.
        scratch_ = new fs::path(fs::temp_directory_path() / ("tw_install_test_" + std::to_string(random())));
        fs::create_directories(*scratch_);
        const fs::path staged = *scratch_ / "staged";
        for (const char* component : {"vst2", "data"}) {
            const std::string command = std::string(TW_CMAKE_COMMAND) + " --install " + quoted(TW_BINARY_DIR) +
                                        " --prefix " + quoted(staged) + " --component " + component + " >/dev/null";
            ASSERT_TRUE(run(command)) << command;
        }
        // The whole prefix moves: nothing in it may name the place it was installed to.
        fs::rename(staged, moved());
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        // Errors are ignored so a half-removed folder does not fail the suite's teardown.
        fs::remove_all(*scratch_, ignored);
        delete scratch_;
        scratch_ = nullptr;
    }
    static fs::path scratch() { return *scratch_; }
    static fs::path moved() { return *scratch_ / "moved prefix"; }

private:
    static fs::path* scratch_;
};
fs::path* Installation::scratch_ = nullptr;

// Every test opens, sets rate and block size, and resumes in this order before processing.
void start(PluginHost& host, double rate = 44100.0, int block = 512)
{
    host.open();
    host.setSampleRate(rate);
    host.setBlockSize(block);
    host.resume();
}

// The demo phrase, played by a fresh load of the library at path.
AudioBuffer playDemo(const std::string& path, std::string& errors)
{
    // The capture starts before the load, so reports written during loading, rendering or
    // unloading all land in errors.
    ErrorCapture capture;
    PluginHost host;
    if (!host.load(path)) {
        ADD_FAILURE() << host.error();
        return {};
    }
    start(host);
    const std::vector<TimedMidi> phrase = vsthost::demoPhrase(44100.0);
    // Renders 22050 frames past the last event, half a second at 44.1 kHz, so the phrase's release
    // is included.
    const AudioBuffer audio = vsthost::render(host, phrase, phrase.back().frame + 22050);
    // Unloading before reading the capture includes whatever the library writes while it is
    // released.
    host.unload();
    errors = capture.text();
    return audio;
}

double peak(const AudioBuffer& audio)
{
    double loudest = 0.0;
    for (const auto& channel : audio.channels)
        loudest = std::max(loudest, test_support::peak(channel));
    return loudest;
}

TEST_F(Installation, PutsEachPartWhereLinuxHostsAndTheWrappersLook)
{
    EXPECT_TRUE(fs::is_regular_file(moved() / kLibrary));
    EXPECT_TRUE(fs::is_regular_file(moved() / "share/tinewood/bin64/Tinewood Shared.bin"));
    // The shared copy must have the same size as the library file.
    EXPECT_EQ(fs::file_size(moved() / "share/tinewood/bin64/Tinewood Shared.bin"), fs::file_size(moved() / kLibrary));
    EXPECT_TRUE(fs::is_regular_file(moved() / "share/tinewood/support.lua"));
    EXPECT_TRUE(fs::is_regular_file(moved() / "share/tinewood/src/lua/synth/synth_controller.lua"));
    EXPECT_TRUE(fs::is_regular_file(moved() / "share/tinewood/products/tinewood/lua/synth/tinewood_graph.lua"));
    EXPECT_TRUE(fs::is_regular_file(moved() / "share/tinewood/products/tinewood/lua/shared/tinewood_params.lua"));
}

TEST_F(Installation, AMovedPrefixPlaysTheDemoExactlyAsTheBuildTreeDoes)
{
    std::string builtErrors, movedErrors;
    const AudioBuffer built = playDemo(TW_PLUGIN_PATH, builtErrors);
    const AudioBuffer installed = playDemo((moved() / kLibrary).string(), movedErrors);
    EXPECT_EQ(count(builtErrors, kReport), 0u) << builtErrors;
    EXPECT_EQ(count(movedErrors, kReport), 0u) << movedErrors;
    ASSERT_EQ(installed.channels.size(), 2u);
    EXPECT_GT(peak(built), 0.01);
    // Every sample must match: moving the prefix may not change the sound at all.
    ASSERT_EQ(installed.channels, built.channels);
}

TEST_F(Installation, TheSharedCopyForTheWrappersFindsTheInstallationItLiesIn)
{
    std::string errors;
    const AudioBuffer audio = playDemo((moved() / "share/tinewood/bin64/Tinewood Shared.bin").string(), errors);
    EXPECT_EQ(count(errors, kReport), 0u) << errors;
    EXPECT_GT(peak(audio), 0.01);
}

TEST_F(Installation, TheUserInstallOfTheScriptPlaysFromTheHomeFolders)
{
    const fs::path home = scratch() / "home";
    fs::create_directories(home);
    const std::string command = "HOME=" + quoted(home) + " TW_BUILD_DIR=" + quoted(TW_BINARY_DIR) + " " +
                                quoted(fs::path(TW_SOURCE_DIR) / "scripts/install") + " --no-build >/dev/null";
    ASSERT_TRUE(run(command)) << command;
    EXPECT_TRUE(fs::is_regular_file(home / ".local/share/tinewood/support.lua"));
    EXPECT_TRUE(fs::is_regular_file(home / ".local/share/tinewood/bin64/Tinewood Shared.bin"));

    std::string errors;
    const AudioBuffer audio = playDemo((home / ".vst/tinewood_vst.so").string(), errors);
    EXPECT_EQ(count(errors, kReport), 0u) << errors;
    EXPECT_GT(peak(audio), 0.01);
}

// Plays a few blocks with notes into buffers full of garbage; true when every frame came back 0.
::testing::AssertionResult playsSilence(PluginHost& host, int blocks = 3)
{
    // Left is filled with 1234.5 and right with NaN. A frame the plug-in leaves unwritten fails
    // the check, because NaN also compares unequal to zero.
    constexpr int kFrames = 512;
    for (int block = 0; block < blocks; ++block) {
        std::vector<float> left(kFrames, 1234.5f), right(kFrames, std::nanf(""));
        // Each block sends a different note at frame 0 (60, 61, 62...) and a second note at frame
        // 300.
        host.sendMidi({{0, {0x90, static_cast<unsigned char>(60 + block), 100}}, {300, {0x90, 67, 90}}});
        host.process(left.data(), right.data(), kFrames);
        for (int i = 0; i < kFrames; ++i)
            if (left[i] != 0.0f || right[i] != 0.0f)
                return ::testing::AssertionFailure()
                       << "block " << block << " frame " << i << ": " << left[i] << ", " << right[i];
    }
    return ::testing::AssertionSuccess();
}

// ---- Broken installations and scripts ----

struct Damage {
    const char* name;
    const char* path;     // below the prefix's share/tinewood
    const char* content;  // null: the path is removed
    const char* report;   // a part of the one report line
};

// Each entry damages one part of a copied installation. An empty path names share/tinewood itself,
// so removing it takes the whole data folder.
const Damage kDamages[] = {
    {"InstallationFolderGone", "", nullptr, "no installation folder was found"},
    {"StartUpScriptGone", "support.lua", nullptr, "no installation folder was found"},
    {"ScriptsFolderGone", "src", nullptr, "module 'multi_parameter_converter' not found"},
    {"ProductFolderGone", "products", nullptr, "not found"},
    {"ControllerScriptGone", "src/lua/synth/synth_controller.lua", nullptr, "module 'synth_controller' not found"},
    {"ControllerScriptSyntaxError", "src/lua/synth/synth_controller.lua", "callbacks = {\nlocal = 1\n",
     "the synth controller script: error loading module 'synth_controller'"},
    {"ControllerScriptRaises", "src/lua/synth/synth_controller.lua", "error('the controller is broken', 0)\n",
     "the synth controller script: the controller is broken"},
    {"ParameterScriptSyntaxError", "products/tinewood/lua/shared/tinewood_params.lua", "return { { id = }\n",
     "tinewood_params"},
    {"GraphScriptGone", "products/tinewood/lua/synth/tinewood_graph.lua", nullptr,
     "the graph script: module 'tinewood_graph' not found"},
    {"GraphScriptEmpty", "products/tinewood/lua/synth/tinewood_graph.lua", "",
     "tinewood_graph gives no createLuaSynth function"},
    {"GraphScriptSyntaxError", "products/tinewood/lua/synth/tinewood_graph.lua", "local graph = {\n",
     "the graph script: error loading module 'tinewood_graph'"},
    {"GraphScriptRaises", "products/tinewood/lua/synth/tinewood_graph.lua",
     "local graph = {}\nfunction graph.createLuaSynth(lib) error('no piano today', 0) end\nreturn graph\n",
     "no piano today"},
    {"GraphNamesAnUnknownType", "products/tinewood/lua/synth/tinewood_graph.lua",
     "local graph = {}\n"
     "function graph.createLuaSynth(lib)\n"
     "  lib.add('keyboard', 'tinewood_pm_polyvkey')\n"
     "  lib.add('out', 'no_such_module_type')\n"
     "end\n"
     "return graph\n",
     "no_such_module_type"},
};

void PrintTo(const Damage& damage, std::ostream* out)
{
    *out << damage.name;
}

// Inheriting Installation gives each damaged case the suite's moved prefix to copy from.
class BrokenInstallation : public Installation, public ::testing::WithParamInterface<Damage> {};

TEST_P(BrokenInstallation, LoadsReportsOnceAndPlaysSilence)
{
    const Damage& damage = GetParam();
    // A prefix of its own: the moved installation's library and data, then the damage.
    const fs::path prefix = scratch() / (std::string("broken ") + damage.name);
    fs::create_directories(prefix / "lib/vst");
    fs::create_directories(prefix / "share/tinewood");
    fs::copy_file(moved() / kLibrary, prefix / kLibrary);
    // Copying from the moved prefix gives each case a fresh installation, so one damage never
    // reaches another case.
    fs::copy(moved() / "share/tinewood/products", prefix / "share/tinewood/products", fs::copy_options::recursive);
    fs::copy(moved() / "share/tinewood/src", prefix / "share/tinewood/src", fs::copy_options::recursive);
    fs::copy_file(moved() / "share/tinewood/support.lua", prefix / "share/tinewood/support.lua");
    const fs::path target = prefix / "share/tinewood" / damage.path;
    // Null content removes the path, while an empty string writes an empty file, as
    // GraphScriptEmpty needs.
    if (damage.content)
        writeFile(target, damage.content);
    else
        fs::remove_all(target);

    // The host lives in an inner block, so its destruction happens while the capture is on and
    // before text() is read.
    ErrorCapture capture;
    {
        PluginHost host;
        ASSERT_TRUE(host.load((prefix / kLibrary).string())) << host.error();
        start(host);
        EXPECT_TRUE(playsSilence(host));
        // Switching off and on again changes nothing and says nothing more.
        host.suspend();
        host.resume();
        EXPECT_TRUE(playsSilence(host, 1));
    }
    const std::string errors = capture.text();
    // Restored before the checks, so gtest's own failure messages reach the real standard error.
    capture.restore();
    // Exactly one report across loading, both silent runs and the suspend-resume cycle.
    EXPECT_EQ(count(errors, kReport), 1u) << errors;
    EXPECT_NE(errors.find(damage.report), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Damages, BrokenInstallation, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// A library copied alone, without its installation folder: the one line that says why it cannot
// play, and no script error of the scripts that are not there, on either output.
TEST_F(Installation, ALibraryCopiedAloneSaysOnlyWhyItCannotPlay)
{
    const fs::path alone = scratch() / "alone" / "tinewood_vst.so";
    fs::create_directories(alone.parent_path());
    fs::copy_file(moved() / kLibrary, alone, fs::copy_options::overwrite_existing);

    // Both standard error and standard output are captured to prove the report goes only to
    // standard error.
    ErrorCapture errors(2);
    ErrorCapture output(1);
    {
        PluginHost host;
        ASSERT_TRUE(host.load(alone.string())) << host.error();
        start(host);
        EXPECT_TRUE(playsSilence(host));
    }
    const std::string printed = output.text();
    const std::string reported = errors.text();
    output.restore();
    errors.restore();
    EXPECT_EQ(count(reported, kReport), 1u) << reported;
    // One newline means the report is a single line and nothing else reached standard error.
    EXPECT_EQ(count(reported, "\n"), 1u) << reported;
    EXPECT_NE(reported.find("no installation folder was found"), std::string::npos) << reported;
    EXPECT_EQ(printed, "") << printed;
}

// ---- Sample rates no graph can run at ----

struct Rate {
    const char* name;
    double rate;
};

const Rate kRates[] = {
    {"Zero", 0.0},
    {"Negative", -44100.0},
    {"NotANumber", std::nan("")},
    {"BelowOneHertz", 0.5},
    {"Infinite", INFINITY},
};

void PrintTo(const Rate& rate, std::ostream* out)
{
    *out << rate.name;
}

class UnusableSampleRate : public ::testing::TestWithParam<Rate> {};

TEST_P(UnusableSampleRate, LoadsReportsOncePlaysSilenceAndRecoversAtAUsableRate)
{
    ErrorCapture capture;
    PluginHost host;
    ASSERT_TRUE(host.load(TW_PLUGIN_PATH)) << host.error();
    // The unusable rate is set before resume. The plug-in must still load and output zeros rather
    // than fail.
    start(host, GetParam().rate);
    EXPECT_TRUE(playsSilence(host));
    host.suspend();
    host.resume();
    EXPECT_TRUE(playsSilence(host, 1));
    const std::string errors = capture.text();
    EXPECT_EQ(count(errors, kReport), 1u) << errors;
    EXPECT_NE(errors.find("sample rate"), std::string::npos) << errors;

    // A usable rate, set while suspended, must bring back sound without a second report.
    host.suspend();
    host.setSampleRate(48000.0);
    host.resume();
    // The note lasts 9600 frames, 0.2 s at 48 kHz. Rendering 14400 frames leaves 0.1 s after the
    // note-off.
    const AudioBuffer audio = vsthost::render(host, {{0, {0x90, 60, 110}}, {9600, {0x80, 60, 0}}}, 14400);
    EXPECT_GT(peak(audio), 0.001);
    // The count covers all captured text, so any new report after recovery would raise it above
    // one.
    EXPECT_EQ(count(capture.text(), kReport), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rates, UnusableSampleRate, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<Rate>& info) { return std::string(info.param.name); });

} // namespace
