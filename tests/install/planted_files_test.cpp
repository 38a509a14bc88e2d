// Scripts that another user plants where a broken or missing installation might be looked for: in
// the temporary folder (where the wrappers put their private copy of the library) and in the host's
// current folder (where Lua's default search path and an unresolved installation path point). The
// plug-in is loaded as a host loads it, by itself and through the wrappers' loader, from the build
// tree (installation found) and as a library copied alone (no installation). No planted script
// may run. Everything lives in the test's own folder, which TMPDIR and the current folder point
// into while it runs.

#include "tools/vst_host.h"
#include "wrappers/shared/shared_library_loader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The scripts a planted file may pose as, and where relative to a planting folder.
const char* const kPlantedScripts[] = {
    "support.lua",
    "support.lbin",
    "synth_controller.lua",
    "parameter_converter.lua",
    "multi_parameter_converter.lua",
    "tinewood_graph.lua",
    "tinewood_params.lua",
    "socket.lua",
    "$(PROGRAMFILES(X86))/support.lua",
    "tinewood/support.lua",
    "share/tinewood/support.lua",
    ".local/share/tinewood/support.lua",
};

class PlantedFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "tw_planted_XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
        temporary_ = root_ / "tmp";
        current_ = root_ / "current";
        marks_ = root_ / "marks";
        for (const fs::path& folder : {temporary_, current_, marks_})
            fs::create_directories(folder);
        int n = 0;
        for (const fs::path& folder : {temporary_, current_}) {
            for (const char* script : kPlantedScripts)
                plant(folder / script, "planted " + std::to_string(n++) + " " + script);
        }

        previousTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", temporary_.c_str(), 1);
        const char* development = std::getenv("ORV_LOAD_FROM_BUILD_DIRECTORY");
        previousDevelopment_ = development ? development : "";
        ::unsetenv("ORV_LOAD_FROM_BUILD_DIRECTORY");
        char here[PATH_MAX];
        ASSERT_NE(::getcwd(here, sizeof here), nullptr);
        previousCurrent_ = here;
        ASSERT_EQ(::chdir(current_.c_str()), 0);
    }

    void TearDown() override
    {
        (void)::chdir(previousCurrent_.c_str());
        if (previousTmp_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", previousTmp_.c_str(), 1);
        if (!previousDevelopment_.empty())
            ::setenv("ORV_LOAD_FROM_BUILD_DIRECTORY", previousDevelopment_.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A script that leaves a mark named after itself when it runs.
    void plant(const fs::path& path, const std::string& name)
    {
        fs::create_directories(path.parent_path());
        std::string mark;
        for (char c : name)
            mark += (c == '/' || c == '$' || c == '(' || c == ')') ? '_' : c;
        std::ofstream(path) << "local f = io.open([[" << (marks_ / mark).string() << "]], 'w')\n"
                            << "if f then f:write('ran') f:close() end\n";
    }

    // A library copied alone into a folder of the test, with nothing beside it.
    std::string libraryAlone()
    {
        const fs::path folder = root_ / "alone";
        fs::create_directories(folder);
        const fs::path copy = folder / "tinewood_vst.so";
        if (!fs::exists(copy))
            fs::copy_file(TW_PLUGIN_PATH, copy);
        return copy.string();
    }

    std::vector<std::string> marks() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(marks_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path root_, temporary_, current_, marks_;

private:
    std::string previousTmp_, previousDevelopment_, previousCurrent_;
};

// Opens the instance, plays a few blocks and switches it off again, as a host does.
void play(vst2::AEffect* effect)
{
    ASSERT_NE(effect, nullptr);
    auto dispatch = [effect](vst2::VstInt32 opcode, vst2::VstIntPtr value = 0, float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, 0, value, nullptr, opt);
    };
    dispatch(vst2::effOpen);
    dispatch(vst2::effSetSampleRate, 0, 44100.0f);
    dispatch(vst2::effSetBlockSize, 256);
    dispatch(vst2::effMainsChanged, 1);
    std::vector<float> left(256), right(256);
    std::vector<float*> outputs(static_cast<std::size_t>(std::max(effect->numOutputs, 2)), nullptr);
    std::vector<std::vector<float>> scratch(outputs.size(), std::vector<float>(256));
    for (std::size_t i = 0; i < outputs.size(); ++i)
        outputs[i] = scratch[i].data();
    std::vector<std::vector<float>> silence(static_cast<std::size_t>(std::max(effect->numInputs, 1)),
                                            std::vector<float>(256));
    std::vector<float*> inputs;
    for (auto& channel : silence)
        inputs.push_back(channel.data());
    for (int block = 0; block < 4; ++block)
        effect->processReplacing(effect, inputs.data(), outputs.data(), 256);
    dispatch(vst2::effMainsChanged, 0);
}

vst2::VstIntPtr minimalHost(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32, vst2::VstIntPtr, void*, float)
{
    return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

TEST_F(PlantedFiles, NoneRunsInALibraryLoadedByItself)
{
    for (const std::string& library : {std::string(TW_PLUGIN_PATH), libraryAlone()}) {
        SCOPED_TRACE(library);
        vsthost::PluginHost host;
        ASSERT_TRUE(host.load(library)) << host.error();
        play(host.aeffect());
        host.unload();
    }
    EXPECT_EQ(marks(), std::vector<std::string>{});
}

TEST_F(PlantedFiles, NoneRunsInTheWrappersPrivateCopy)
{
    const std::string alone = libraryAlone();
    for (const std::string& library : {std::string(TW_PLUGIN_PATH), alone}) {
        SCOPED_TRACE(library);
        const fs::path path(library);
        wrappers::SharedLibraryLoader loader(path.parent_path().string(), path.filename().string(), minimalHost);
        vst2::AEffect* effect = loader.createEffect();
        ASSERT_NE(effect, nullptr);
        // The copy lies in the temporary folder, beside the planted scripts' folder.
        EXPECT_EQ(fs::path(loader.loadedPath()).parent_path().parent_path(), temporary_);
        play(effect);
        effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
    }
    EXPECT_EQ(marks(), std::vector<std::string>{});
}

} // namespace
