// The wrapper over the instrument's own VST 2 library, tinewood_vst.so, loaded through the wrapper's
// loader: a state the host loads is what every parameter reads at once, and the programs a host lists
// are the instance's, under their names.
#include "tests/vst3/vst3_fixture.h"

#include "tests/support/parameter_values.h"
#include "tools/vst_host.h"

#ifdef TW_PLUGIN_PATH

namespace vst3test {
namespace {

class RealInstance : public WrapperTest {
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        useLibrary(TW_PLUGIN_PATH);
    }

    // One block through process on the calling thread: from now on the instance takes this thread for
    // an audio thread (the wrapper's host does not say which threads are which).
    static void renderOneBlock(GenericVst3Plugin* plugin)
    {
        ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
        ASSERT_EQ(plugin->setupProcessing(setup), kResultOk);
        ASSERT_EQ(plugin->setActive(true), kResultOk);
        float left[512] = {}, right[512] = {};
        float* channels[2] = {left, right};
        AudioBusBuffers output{};
        output.numChannels = 2;
        output.channelBuffers32 = channels;
        ProcessData data{};
        data.numSamples = 512;
        data.numOutputs = 1;
        data.outputs = &output;
        data.symbolicSampleSize = kSample32;
        ASSERT_EQ(plugin->process(data), kResultOk);
    }
};

TEST_F(RealInstance, EveryParameterReadsTheRestoredStateAsSoonAsItIsLoaded)
{
    auto* plugin = makePlugin();
    ASSERT_EQ(lastInitialize, kResultOk);
    const int32 count = plugin->effect()->numParams;
    ASSERT_GT(count, 0);
    renderOneBlock(plugin);
    for (int32 i = 0; i < count; ++i)
        ASSERT_EQ(plugin->setParamNormalized(static_cast<ParamID>(i), parameter_values::spread(i)), kResultOk);
    MemoryStream saved;
    ASSERT_EQ(static_cast<IComponent*>(plugin)->getState(&saved), kResultOk);
    const std::vector<unsigned char> bytes(saved.getData(), saved.getData() + saved.getSize());

    // What the saved state reads as: the instance's chunk in a fresh VST 2 instance whose host converts
    // at once.
    vsthost::PluginHost reference;
    ASSERT_TRUE(reference.load(TW_PLUGIN_PATH)) << reference.error();
    reference.open();
    ASSERT_EQ(reference.setChunk(bytes), static_cast<vst2::VstIntPtr>(bytes.size()));
    std::vector<ParamValue> expected;
    for (int32 i = 0; i < count; ++i)
        expected.push_back(reference.getParameter(i));

    for (int32 i = 0; i < count; ++i)
        plugin->setParamNormalized(static_cast<ParamID>(i), parameter_values::farEnd(i));
    MemoryStream changed;
    ASSERT_EQ(static_cast<IComponent*>(plugin)->getState(&changed), kResultOk);
    ASSERT_NE(std::string(changed.getData(), static_cast<size_t>(changed.getSize())),
              std::string(saved.getData(), static_cast<size_t>(saved.getSize())))
        << "the parameters changed";

    saved.seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(static_cast<IComponent*>(plugin)->setState(&saved), kResultOk);
    for (int32 i = 0; i < count; ++i)
        EXPECT_EQ(plugin->getParamNormalized(static_cast<ParamID>(i)), expected[static_cast<size_t>(i)])
            << "parameter " << i;
}

// A state loaded into a fresh instance, on a thread that renders (the wrapper's host does not say
// which threads are which), reads back at once, every parameter, exactly as the instrument reads it.
TEST_F(RealInstance, AStateLoadedIntoAFreshInstanceReadsBackAtOnce)
{
    auto* source = makePlugin();
    ASSERT_EQ(lastInitialize, kResultOk);
    const int32 count = source->effect()->numParams;
    ASSERT_GT(count, 0);
    renderOneBlock(source);
    for (int32 i = 0; i < count; ++i)
        ASSERT_EQ(source->setParamNormalized(static_cast<ParamID>(i), parameter_values::spread(i)), kResultOk);
    MemoryStream saved;
    ASSERT_EQ(static_cast<IComponent*>(source)->getState(&saved), kResultOk);
    const std::vector<unsigned char> bytes(saved.getData(), saved.getData() + saved.getSize());

    vsthost::PluginHost reference;
    ASSERT_TRUE(reference.load(TW_PLUGIN_PATH)) << reference.error();
    reference.open();
    ASSERT_EQ(reference.setChunk(bytes), static_cast<vst2::VstIntPtr>(bytes.size()));

    for (const bool renderedFirst : {false, true}) {
        SCOPED_TRACE(renderedFirst ? "after its first block" : "before its first block");
        auto* fresh = makePlugin();
        ASSERT_EQ(lastInitialize, kResultOk);
        if (renderedFirst)
            renderOneBlock(fresh);
        saved.seek(0, IBStream::kIBSeekSet, nullptr);
        ASSERT_EQ(static_cast<IComponent*>(fresh)->setState(&saved), kResultOk);
        for (int32 i = 0; i < count; ++i)
            EXPECT_EQ(fresh->getParamNormalized(static_cast<ParamID>(i)), static_cast<ParamValue>(reference.getParameter(i)))
                << "parameter " << i;
        MemoryStream again;
        ASSERT_EQ(static_cast<IComponent*>(fresh)->getState(&again), kResultOk);
        EXPECT_EQ(std::string(again.getData(), static_cast<size_t>(again.getSize())),
                  std::string(bytes.begin(), bytes.end()));
    }
}

// A state the instrument refuses, unreadable or longer than any it writes, is refused to the host,
// and every parameter reads what it read before.
TEST_F(RealInstance, ARefusedStateIsRefusedToTheHostAndChangesNoParameter)
{
    auto* plugin = makePlugin();
    ASSERT_EQ(lastInitialize, kResultOk);
    const int32 count = plugin->effect()->numParams;
    renderOneBlock(plugin);
    for (int32 i = 0; i < count; ++i)
        plugin->setParamNormalized(static_cast<ParamID>(i), parameter_values::farEnd(i));
    MemoryStream saved;
    ASSERT_EQ(static_cast<IComponent*>(plugin)->getState(&saved), kResultOk);
    std::string tooLong(saved.getData(), static_cast<size_t>(saved.getSize()));
    tooLong.resize(2u << 20, '\n');

    for (int32 i = 0; i < count; ++i)
        plugin->setParamNormalized(static_cast<ParamID>(i), parameter_values::spread(i));
    std::vector<ParamValue> before;
    for (int32 i = 0; i < count; ++i)
        before.push_back(plugin->getParamNormalized(static_cast<ParamID>(i)));

    for (const std::string& refused : {std::string("this is not a state"), tooLong}) {
        SCOPED_TRACE(refused.substr(0, 20));
        MemoryStream stream;
        stream.write(const_cast<char*>(refused.data()), static_cast<int32>(refused.size()), nullptr);
        EXPECT_EQ(static_cast<IComponent*>(plugin)->setState(&stream), kResultFalse);
        for (int32 i = 0; i < count; ++i)
            EXPECT_EQ(plugin->getParamNormalized(static_cast<ParamID>(i)), before[static_cast<size_t>(i)])
                << "parameter " << i;
    }
}

TEST_F(RealInstance, TheHostListsTheInstancesProgramsByName)
{
    auto* plugin = makePlugin();
    ASSERT_EQ(lastInitialize, kResultOk);
    vst2::AEffect* effect = plugin->effect();
    ASSERT_EQ(effect->numPrograms, 1);

    UnitInfo unit{};
    ASSERT_EQ(plugin->getUnitInfo(0, unit), kResultOk);
    ASSERT_EQ(plugin->getProgramListCount(), 1);
    ProgramListInfo list{};
    ASSERT_EQ(plugin->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(unit.programListId, list.id) << "the root unit's programs";
    EXPECT_EQ(list.id, plugin->programChangeId());
    EXPECT_EQ(list.programCount, 1);
    String128 name = {};
    ASSERT_EQ(plugin->getProgramName(list.id, 0, name), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"Default");
    EXPECT_EQ(plugin->getProgramName(list.id, 1, name), kInvalidArgument);
}

} // namespace
} // namespace vst3test

#endif
