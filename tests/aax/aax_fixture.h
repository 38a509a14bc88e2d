#pragma once
// Fixture of the AAX wrapper tests: a private temporary folder (TMPDIR points into it, so the loader's
// copies land there), a loader of the fake VST 2 library (tests/vst3/fake) with the wrapper's host
// callback, and the harness's host objects.

#include "tests/aax/aax_host.h"
#include "tests/vst3/fake_vst2.h"
#include "tests/vst3/wrapper_test_folder.h"
#include "wrappers/aax/vst_aax_wrapper.h"
#include "wrappers/aax/vst_aax_wrapper_gui.h"
#include "wrappers/shared/shared_library_loader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

namespace aaxtest {

using aaxwrap::VSTAAXWrapper;

using wrappertest::fileOf;
using wrappertest::folderOf;

class AaxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temporary.enter("tw-aax-test"));
        useLibrary(TW_FAKE_VST2_PATH);
    }

    void TearDown() override
    {
        wrappers_.clear();
        aaxwrap::setPluginLibraryLoader(nullptr);
        loader.reset();
        temporary.leave();
    }

    void useLibrary(const std::string& path)
    {
        aaxwrap::setPluginLibraryLoader(nullptr);
        loader = std::make_unique<wrappers::SharedLibraryLoader>(folderOf(path), fileOf(path),
                                                                 aaxwrap::aaxWrapperHostCallback);
        aaxwrap::setPluginLibraryLoader(loader.get());
    }

    FakeVst2Log* log() { return wrappertest::fakeVst2LogOf(*loader); }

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

    wrappertest::TestFolder temporary;
    std::unique_ptr<wrappers::SharedLibraryLoader> loader;
    HostController controller;
    HostTransportNode transport;
    HostMidiNode midi;

private:
    std::vector<std::unique_ptr<VSTAAXWrapper>> wrappers_;
};

} // namespace aaxtest
