#pragma once
// Fixture of the AAX wrapper tests: a private temporary folder (TMPDIR points into it, so the loader's
// copies land there), a loader of the fake VST 2 library (tests/vst3/fake) with the wrapper's host
// callback, and the harness's host objects.

#include "tests/aax/aax_host.h"
#include "tests/vst3/fake_vst2.h"
#include "wrappers/aax/vst_aax_wrapper.h"
#include "wrappers/aax/vst_aax_wrapper_gui.h"
#include "wrappers/shared/shared_library_loader.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace aaxtest {

using aaxwrap::VSTAAXWrapper;

inline std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }
inline std::string fileOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

inline void removeTree(const std::string& path)
{
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string child = path + "/" + name;
            if (::unlink(child.c_str()) != 0)
                removeTree(child);
        }
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}

class AaxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/tw-aax-test-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        folder = templ;
        previousTmp = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", folder.c_str(), 1);
        ::unsetenv("TW_FAKE_VST2");
        useLibrary(TW_FAKE_VST2_PATH);
    }

    void TearDown() override
    {
        wrappers_.clear();
        aaxwrap::setPluginLibraryLoader(nullptr);
        loader.reset();
        if (previousTmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", previousTmp.c_str(), 1);
        ::unsetenv("TW_FAKE_VST2");
        removeTree(folder);
    }

    void useLibrary(const std::string& path)
    {
        aaxwrap::setPluginLibraryLoader(nullptr);
        loader = std::make_unique<wrappers::SharedLibraryLoader>(folderOf(path), fileOf(path),
                                                                 aaxwrap::aaxWrapperHostCallback);
        aaxwrap::setPluginLibraryLoader(loader.get());
    }

    FakeVst2Log* log()
    {
        void* handle = loader->load();
        if (handle == nullptr)
            return nullptr;
        auto function = reinterpret_cast<FakeVst2LogFunction>(::dlsym(handle, "fakeVst2Log"));
        return function != nullptr ? function() : nullptr;
    }

    // A wrapper made by its create procedure over a fake instance configured by `config`, initialised
    // by the platform with the harness's controller unless `initialise` is false. Destroyed at tear-down.
    VSTAAXWrapper* makeWrapper(const char* config = "", bool initialise = true)
    {
        ::setenv("TW_FAKE_VST2", config, 1);
        auto* wrapper = static_cast<VSTAAXWrapper*>(aaxwrap::createVSTAAXWrapper());
        wrappers_.emplace_back(wrapper);
        if (initialise) {
            EXPECT_EQ(wrapper->initialize(&controller), aax::kResultSuccess);
        }
        return wrapper;
    }

    // Destroys a wrapper made by makeWrapper before tear-down.
    void destroy(VSTAAXWrapper* wrapper)
    {
        for (auto it = wrappers_.begin(); it != wrappers_.end(); ++it)
            if (it->get() == wrapper) {
                wrappers_.erase(it);
                return;
            }
    }

    // Calls from the dispatcher opcode (or -1 setParameter, -2 processReplacing) in the log.
    std::vector<FakeCall> callsOf(int opcode)
    {
        std::vector<FakeCall> found;
        for (const auto& call : log()->calls)
            if (call.opcode == opcode)
                found.push_back(call);
        return found;
    }

    std::string folder;
    std::string previousTmp;
    std::unique_ptr<wrappers::SharedLibraryLoader> loader;
    HostController controller;
    HostTransportNode transport;
    HostMidiNode midi;

private:
    std::vector<std::unique_ptr<VSTAAXWrapper>> wrappers_;
};

} // namespace aaxtest
