// The wrapper over the instrument's own VST 2 library, tinewood_vst.so, loaded through the wrapper's
// loader: a state the host loads is what every parameter reads at once, and the programs a host lists
// are the instance's, under their names.
#include "tests/vst3/learned_moves.h"
#include "tests/vst3/vst3_fixture.h"

#include "tests/support/parameter_values.h"
#include "tools/vst_host.h"

#include <atomic>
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

    // A plug-in that rendered a block, with Volume learned for controller 20 and the handler set.
    GenericVst3Plugin* makeLearnedPlugin(RecordingHandler& handler)
    {
        auto* plugin = makePlugin();
        EXPECT_EQ(lastInitialize, kResultOk);
        if (lastInitialize != kResultOk)
            return nullptr;
        renderOneBlock(plugin);
        learnVolume(plugin);
        plugin->setComponentHandler(&handler);
        return plugin;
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

// A control moved by a learned MIDI controller is a change made on the audio thread: the host hears of
// it as an output parameter change of the block, with the value it reads back, and no thread of the
// plug-in calls the component handler. Without the host's list the move waits for the next one.
TEST_F(RealInstance, ALearnedControllerReachesTheHostAsAnOutputParameterChange)
{
    RecordingHandler handler;
    auto* plugin = makeLearnedPlugin(handler);
    ASSERT_FALSE(plugin == nullptr || HasFailure());

    for (const double value : {0.0, 1.0}) {
        SCOPED_TRACE(::testing::Message() << "controller 20 at " << value);
        ParameterChanges outputs;
        ASSERT_EQ(playController(plugin, {value}, &outputs), kResultOk);
        ASSERT_EQ(outputs.queues.size(), 1u);
        const auto points = pointsOf(outputs, 0);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_NEAR(points[0].second, value, 1e-5);
        EXPECT_EQ(points[0].second, plugin->getParamNormalized(0)) << "the value the host reads back";
    }

    ParameterChanges outputs;
    ASSERT_EQ(playController(plugin, {1.0, 0.0, 1.0, 0.0}, &outputs), kResultOk);
    EXPECT_EQ(pointsOf(outputs, 0).size(), 1u) << "moved four times in the block: one change, its value";
    EXPECT_NEAR(pointsOf(outputs, 0).at(0).second, 0.0, 1e-5);

    ASSERT_EQ(playController(plugin, {1.0}, nullptr), kResultOk);
    ParameterChanges later;
    ASSERT_EQ(playController(plugin, {}, &later), kResultOk);
    ASSERT_EQ(pointsOf(later, 0).size(), 1u) << "the move made while the host gave no list";
    EXPECT_NEAR(pointsOf(later, 0)[0].second, 1.0, 1e-5);
    ParameterChanges quiet;
    ASSERT_EQ(playController(plugin, {}, &quiet), kResultOk);
    EXPECT_TRUE(quiet.queues.empty()) << "told once";

    // The threads of the plug-in (its worker, say) had every chance to call.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const RecordingHandler::Edit& edit : handler.taken())
        ADD_FAILURE() << "edit call '" << edit.kind << "' for " << edit.id << " without a view";
    plugin->setComponentHandler(nullptr);
}

// A host whose audio thread plays a flood of a learned controller, giving its output list to every
// other block, then stops processing and at once deactivates and terminates the plug-in, round after
// round: the moves reach it as output parameter changes, and no edit call reaches its component
// handler from a thread of the plug-in's own, nor once it began to stop.
TEST_F(RealInstance, AFloodOfALearnedControllerTerminatedAtOnceCallsTheHandlerForNoEdit)
{
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RecordingHandler handler;
        auto* plugin = makeLearnedPlugin(handler);
        ASSERT_FALSE(plugin == nullptr || HasFailure());
        plugin->setProcessing(true);
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::atomic<int> told{0};
        std::thread audio([&] {
            ParameterChanges outputs;
            for (double value = 0.0; !stop.load(); value = 1.0 - value) {
                const bool withList = blocks.load() % 2 == 0;
                outputs.queues.clear();
                playController(plugin, {value, 1.0 - value, value}, withList ? &outputs : nullptr);
                told.fetch_add(static_cast<int>(pointsOf(outputs, 0).size()));
                blocks.fetch_add(1);
            }
        });
        for (int waited = 0; waited < 10000 && blocks.load() < 20; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop.store(true);
        audio.join();
        EXPECT_GT(told.load(), 0) << "the moves reach the host as output parameter changes";

        handler.closing.store(true);
        plugin->setProcessing(false);
        plugin->setActive(false);
        plugin->terminate();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const RecordingHandler::Edit& edit : handler.taken())
            ADD_FAILURE() << "edit call '" << edit.kind << "' for " << edit.id
                          << (edit.whileClosing ? " after the host began to stop" : " during the flood");
        plugin->setComponentHandler(nullptr);
        if (::testing::Test::HasFailure())
            break;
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
