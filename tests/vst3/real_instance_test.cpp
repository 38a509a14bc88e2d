// The wrapper over the instrument's own VST 2 library, tinewood_vst.so, loaded through the wrapper's
// loader: a state the host loads is what every parameter reads at once, and the programs a host lists
// are the instance's, under their names.
#include "tests/vst3/vst3_fixture.h"

#include "tests/support/parameter_values.h"
#include "tools/vst_host.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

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

std::u16string u16(const String128 text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// Hosts label automation lanes and tooltips with the text of any value, not only the current one,
// and hand back what a player typed. The texts are whole (a VST 2 host gets at most 7 characters).
TEST_F(RealInstance, TextsDescribeTheValueAskedAndTypedTextsReadBack)
{
    auto* plugin = makePlugin();
    ASSERT_EQ(lastInitialize, kResultOk);
    renderOneBlock(plugin);
    constexpr ParamID volume = 0, damperNoise = 6, polyphony = 9, shape = 18;
    ASSERT_EQ(plugin->setParamNormalized(volume, 0.2), kResultOk);
    struct Case {
        ParamID id;
        ParamValue value;
        const char16_t* text;
    } cases[] = {
        {volume, 0.2, u"-46.8dB"},   {volume, 0.9, u"-0.6dB"},  {volume, 0.0, u"-60.0dB"},
        {volume, 1.0, u"6.0dB"},     {polyphony, 0.0, u"2"},    {polyphony, 1.0, u"64"},
        {shape, 0.0, u"Triangle"},   {shape, 1.0, u"Square"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "parameter " << c.id << " at " << c.value);
        String128 text{};
        ASSERT_EQ(plugin->getParamStringByValue(c.id, c.value, text), kResultOk);
        EXPECT_EQ(u16(text), c.text);
        ParamValue read = -1.0;
        ASSERT_EQ(plugin->getParamValueByString(c.id, text, read), kResultOk) << "the text reads back";
        EXPECT_NEAR(read, c.value, 0.001);
    }
    EXPECT_EQ(plugin->getParamNormalized(volume), plugin->effect()->getParameter(plugin->effect(), 0))
        << "asking changes nothing";
    EXPECT_NEAR(plugin->getParamNormalized(volume), 0.2, 1e-6);

    struct Typed {
        ParamID id;
        const char16_t* text;
        bool reads;
        ParamValue value;
    } typed[] = {
        {shape, u"square", true, 1.0},       {shape, u" Triangle ", true, 0.0}, {shape, u"Sine", false, 0.0},
        {volume, u"0 dB", true, 0.908818},   {volume, u"-inf", true, 0.0},      {volume, u"loud", false, 0.0},
        {volume, u"+40", true, 1.0},         {polyphony, u"16", true, 14.0 / 62.0},
        {polyphony, u"many", false, 0.0},    {polyphony, u"", false, 0.0},
        {damperNoise, u"50 %", true, 0.5},   {volume, u"-6 dB", true, 0.817927},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(::testing::Message() << "parameter " << t.id << " typed \""
                                          << std::string(t.text, t.text + std::char_traits<char16_t>::length(t.text))
                                          << "\"");
        String128 text{};
        std::char_traits<char16_t>::copy(reinterpret_cast<char16_t*>(text), t.text,
                                         std::char_traits<char16_t>::length(t.text) + 1);
        ParamValue read = -1.0;
        const tresult answer = plugin->getParamValueByString(t.id, text, read);
        EXPECT_EQ(answer == kResultOk, t.reads);
        if (t.reads)
            EXPECT_NEAR(read, t.value, 0.0005);
    }
}

// A control moved by a learned MIDI controller reaches the host as a panel edit does: begin, the new
// value, end, on the component handler. The handler is called from the instance's worker thread.
TEST_F(RealInstance, ALearnedControllerReachesTheHostAsEditCalls)
{
    struct Handler : IComponentHandler {
        std::mutex mutex;
        std::vector<std::tuple<char, ParamID, ParamValue>> seen;
        void add(char kind, ParamID id, ParamValue v)
        {
            std::lock_guard<std::mutex> hold(mutex);
            seen.emplace_back(kind, id, v);
        }
        std::vector<std::tuple<char, ParamID, ParamValue>> taken()
        {
            std::lock_guard<std::mutex> hold(mutex);
            return std::exchange(seen, {});
        }
        tresult PLUGIN_API beginEdit(ParamID id) override { add('b', id, 0.0); return kResultOk; }
        tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override { add('p', id, v); return kResultOk; }
        tresult PLUGIN_API endEdit(ParamID id) override { add('e', id, 0.0); return kResultOk; }
        tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }
        tresult PLUGIN_API queryInterface(const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
    } handler;
    auto* plugin = makePlugin();
    ASSERT_EQ(lastInitialize, kResultOk);
    const int32 count = plugin->effect()->numParams;
    renderOneBlock(plugin);
    // The instance's own state with Volume mapped to controller 20 on channel 1.
    MemoryStream saved;
    ASSERT_EQ(static_cast<IComponent*>(plugin)->getState(&saved), kResultOk);
    std::string text(saved.getData(), static_cast<size_t>(saved.getSize()));
    text += "midiLearn volume 1 20\n";
    MemoryStream learned;
    learned.write(text.data(), static_cast<int32>(text.size()), nullptr);
    learned.seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(static_cast<IComponent*>(plugin)->setState(&learned), kResultOk);
    plugin->setComponentHandler(&handler);

    float left[512] = {}, right[512] = {};
    float* channels[2] = {left, right};
    AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    for (const double value : {0.0, 1.0}) {
        SCOPED_TRACE(::testing::Message() << "controller 20 at " << value);
        handler.taken();
        ParameterChanges changes;
        changes.add(static_cast<ParamID>(count + 20), {{0, value}}); // channel 1, controller 20
        ProcessData data{};
        data.numSamples = 512;
        data.numOutputs = 1;
        data.outputs = &output;
        data.symbolicSampleSize = kSample32;
        data.inputParameterChanges = &changes;
        ASSERT_EQ(plugin->process(data), kResultOk);
        std::vector<std::tuple<char, ParamID, ParamValue>> seen;
        for (int waited = 0; waited < 5000 && seen.size() < 3; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (auto& edit : handler.taken())
                seen.push_back(edit);
        }
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0], std::make_tuple('b', ParamID(0), 0.0));
        EXPECT_EQ(std::get<0>(seen[1]), 'p');
        EXPECT_EQ(std::get<1>(seen[1]), ParamID(0));
        EXPECT_NEAR(std::get<2>(seen[1]), value, 1e-5);
        EXPECT_EQ(std::get<2>(seen[1]), plugin->getParamNormalized(0)) << "the value the host reads back";
        EXPECT_EQ(seen[2], std::make_tuple('e', ParamID(0), 0.0));
    }
    plugin->setComponentHandler(nullptr);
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
