/*
 * A shared fixture for the VST 3 wrapper tests. Each test runs inside its own temporary folder,
 * and the wrapper's global library loader points at a loader of the fake VST 2 library, which a
 * derived fixture may swap for another library. makePlugin sets the fake's configuration through
 * an environment variable and initialises a GenericVst3Plugin against a named host context. The
 * fixture keeps every plug-in it makes and terminates them at tear-down. The host-side lists,
 * queues and streams are plain vectors, so tests can fill them before a call and inspect them
 * afterwards.
 */
#pragma once
// Fixture of the VST 3 wrapper tests: a private temporary folder (TMPDIR points into it, so the
// loader's copies land there), a loader of the fake VST 2 library, a host context, and small host-side
// implementations of the SDK's event list, parameter changes and stream.

#include "tests/vst3/fake_vst2.h"
#include "tests/vst3/wrapper_test_folder.h"
#include "wrappers/shared/shared_library_loader.h"
#include "wrappers/vst3/generic_vst3_plugin.h"

#include "public.sdk/source/common/memorystream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vst3test {

using namespace Steinberg;
using namespace Steinberg::Vst;
using vst3wrap::GenericVst3Plugin;

using wrappertest::entriesOf;
using wrappertest::fileOf;
using wrappertest::folderOf;
using wrappertest::removeTree;

// A host-side object that lives on the test's stack: no further interfaces, no reference counting.
template <class Interface>
class StackObject : public Interface {
public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The counts are constant, so these objects never delete themselves and must outlive every
    // call that uses them.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class HostContext : public IHostApplication {
public:
    explicit HostContext(std::u16string name) : name_(std::move(name)) {}
    tresult PLUGIN_API getName(String128 name) override
    {
        // At most 127 characters are copied and the terminator goes at index i ≤ 127, inside
        // String128's 128 slots. Longer names are cut off.
        size_t i = 0;
        for (; i < 127 && i < name_.size(); ++i)
            name[i] = static_cast<char16>(name_[i]);
        name[i] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        // Answers both IHostApplication and FUnknown with the same pointer, counting the reference
        // as addRef would.
        if (FUnknownPrivate::iidEqual(iid, IHostApplication::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *obj = static_cast<IHostApplication*>(this);
            ++references;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }
    // Starts at 1 for the fixture that owns it, so a plug-in that balances its addRef and release
    // calls leaves it at 1.
    int references = 1;

private:
    std::u16string name_;
};

// A context that offers no IHostApplication.
class BareContext : public StackObject<FUnknown> {};

class EventList : public StackObject<IEventList> {
public:
    std::vector<Event> events;
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events.size()); }
    tresult PLUGIN_API getEvent(int32 index, Event& e) override
    {
        // Out-of-range indexes, including negative ones, are refused rather than read.
        if (index < 0 || index >= getEventCount())
            return kInvalidArgument;
        e = events[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Event& e) override
    {
        events.push_back(e);
        return kResultOk;
    }
};

class ValueQueue : public StackObject<IParamValueQueue> {
public:
    ParamID id = 0;
    std::vector<std::pair<int32, ParamValue>> points;
    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kInvalidArgument;
        offset = points[static_cast<size_t>(index)].first;
        value = points[static_cast<size_t>(index)].second;
        return kResultOk;
    }
    // Points are appended in call order, with no sorting or merging by offset. The index returned
    // is the point's position.
    tresult PLUGIN_API addPoint(int32 offset, ParamValue value, int32& index) override
    {
        index = getPointCount();
        points.emplace_back(offset, value);
        return kResultOk;
    }
};

class ParameterChanges : public StackObject<IParameterChanges> {
public:
    std::vector<std::unique_ptr<ValueQueue>> queues;
    void add(ParamID id, std::vector<std::pair<int32, ParamValue>> points)
    {
        auto queue = std::make_unique<ValueQueue>();
        queue->id = id;
        queue->points = std::move(points);
        queues.push_back(std::move(queue));
    }
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[static_cast<size_t>(index)].get() : nullptr;
    }
    // The queue of the id, made when the list has none yet (as a host's output list does).
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override
    {
        // Linear search: a second request for the same id returns the existing queue and its
        // index, so each id has at most one queue.
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i]->id == id) {
                index = static_cast<int32>(i);
                return queues[i].get();
            }
        // A new empty queue goes at the end, so its index is the count minus one.
        add(id, {});
        index = getParameterCount() - 1;
        return queues.back().get();
    }
};

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before the loader is set up if the folder cannot be
        // entered.
        ASSERT_TRUE(temporary.enter("tw-vst3-test"));
        folder = temporary.path;
        // The fake library by default. A derived fixture can call useLibrary again after this.
        useLibrary(TW_FAKE_VST2_PATH);
    }

    void TearDown() override
    {
        // Plug-ins are terminated and released while the loader that served them still exists. The
        // global pointer is cleared before that loader is destroyed, and the folder is left last.
        for (auto& plugin : plugins)
            plugin->terminate();
        plugins.clear();
        vst3wrap::setPluginLibraryLoader(nullptr);
        loader.reset();
        temporary.leave();
    }

    void useLibrary(const std::string& path)
    {
        // Clearing the global first means it never points at the old loader while the assignment
        // below destroys it.
        vst3wrap::setPluginLibraryLoader(nullptr);
        loader = std::make_unique<wrappers::SharedLibraryLoader>(folderOf(path), fileOf(path),
                                                                 vst3wrap::vst3WrapperHostCallback);
        vst3wrap::setPluginLibraryLoader(loader.get());
    }

    // Meaningful only while the fake library is loaded, since it reads the fake's log through the
    // loader.
    FakeVst2Log* log() { return wrappertest::fakeVst2LogOf(*loader); }

    // A plug-in initialised with a fake instance configured by `config`; terminated at tear-down.
    GenericVst3Plugin* makePlugin(const char* config = "", FUnknown* context = nullptr)
    {
        ::setenv("TW_FAKE_VST2", config, 1);
        // The plugins vector holds the owning pointer, so the returned raw pointer stays valid
        // until TearDown.
        auto plugin = owned(new GenericVst3Plugin());
        // A null context means the named host. Tests check lastInitialize, because makePlugin
        // returns the plug-in even when initialize fails.
        lastInitialize = plugin->initialize(context != nullptr ? context : static_cast<FUnknown*>(&host));
        plugins.push_back(plugin);
        return plugin.get();
    }

    wrappertest::TestFolder temporary;
    std::string folder;
    std::unique_ptr<wrappers::SharedLibraryLoader> loader;
    std::vector<IPtr<GenericVst3Plugin>> plugins;
    HostContext host{u"Test Host"};
    tresult lastInitialize = kResultOk;
};

} // namespace vst3test
