// The combined component, the plug-in object's life cycle with its VST 2 instance, the host callback,
// and the parameters with the MIDI controller mapping.
#include "tests/vst3/vst3_fixture.h"

#include "pluginterfaces/base/ustring.h"

namespace vst3test {
namespace {

// Converts a null-terminated UTF-16 text by keeping the low byte of each code unit. ASCII titles
// and names therefore compare exactly, but any other character would be garbled. It stops at the
// first zero unit, so the text must be terminated.
std::string narrow(const char16* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

using PluginTest = WrapperTest;

// Each configuration string goes to the fake instance through makePlugin. The expected counts show
// that a synth has no audio input and an effect has one. An event input bus exists only with
// midi=1.
TEST_F(PluginTest, BusesFollowTheInstance)
{
    struct Case {
        const char* config;
        int audioIn, audioOut, eventIn;
    } cases[] = {
        {"synth=1,midi=1", 0, 1, 1},
        {"synth=0,midi=1", 1, 1, 1},
        {"synth=1,midi=0", 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        auto* plugin = makePlugin(c.config);
        ASSERT_EQ(lastInitialize, kResultOk);
        EXPECT_EQ(plugin->getBusCount(kAudio, kInput), c.audioIn);
        EXPECT_EQ(plugin->getBusCount(kAudio, kOutput), c.audioOut);
        EXPECT_EQ(plugin->getBusCount(kEvent, kInput), c.eventIn);
        // No configuration yields an event output bus. An unknown media type such as 7 reports
        // zero buses rather than an error.
        EXPECT_EQ(plugin->getBusCount(kEvent, kOutput), 0);
        EXPECT_EQ(plugin->getBusCount(7, kInput), 0);

        BusInfo info{};
        ASSERT_EQ(plugin->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
        EXPECT_EQ(narrow(info.name), "AudioOutput");
        EXPECT_EQ(info.channelCount, 2);
        EXPECT_EQ(info.busType, kMain);
        EXPECT_EQ(info.flags & BusInfo::kDefaultActive, BusInfo::kDefaultActive);
        if (c.eventIn == 1) {
            ASSERT_EQ(plugin->getBusInfo(kEvent, kInput, 0, info), kResultOk);
            EXPECT_EQ(narrow(info.name), "MIDI In");
            EXPECT_EQ(info.channelCount, 1);
        }
        // Bus indices outside the single output bus (-1 and 1) and unknown media types are
        // rejected with kInvalidArgument, whereas getBusCount simply answers 0 for them.
        EXPECT_EQ(plugin->getBusInfo(kAudio, kOutput, -1, info), kInvalidArgument);
        EXPECT_EQ(plugin->getBusInfo(kAudio, kOutput, 1, info), kInvalidArgument);
        EXPECT_EQ(plugin->getBusInfo(7, kOutput, 0, info), kInvalidArgument);
        EXPECT_EQ(plugin->activateBus(kAudio, kOutput, 0, false), kResultOk);
        // Deactivating the existing bus 0 succeeds, while a nonexistent index gives kResultFalse
        // rather than kInvalidArgument.
        EXPECT_EQ(plugin->activateBus(kAudio, kOutput, 3, false), kResultFalse);

        SpeakerArrangement stereo = SpeakerArr::kStereo, mono = SpeakerArr::kMono;
        // Only a configuration with an audio input accepts one stereo input plus one stereo
        // output; a synth has no input bus, so the same request fails. Mono and missing inputs are
        // refused in every case. None of these requests moves the output arrangement away from
        // stereo, as getBusArrangement then shows.
        const bool effect = c.audioIn == 1;
        EXPECT_EQ(plugin->setBusArrangements(&stereo, 1, &stereo, 1), effect ? kResultOk : kResultFalse);
        EXPECT_EQ(plugin->setBusArrangements(&mono, 1, &mono, 1), kResultFalse);
        EXPECT_EQ(plugin->setBusArrangements(nullptr, 0, &mono, 1), kResultFalse);
        SpeakerArrangement arrangement = 0;
        ASSERT_EQ(plugin->getBusArrangement(kOutput, 0, arrangement), kResultOk);
        EXPECT_EQ(arrangement, SpeakerArr::kStereo);
        EXPECT_EQ(plugin->getBusArrangement(kOutput, 1, arrangement), kInvalidArgument);
    }
}

TEST_F(PluginTest, UnitsProcessingSetupAndInterfaces)
{
    auto* plugin = makePlugin();
    // The wrapper exposes exactly one root unit, which has no program list.
    EXPECT_EQ(plugin->getUnitCount(), 1);
    UnitInfo unit{};
    ASSERT_EQ(plugin->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, kRootUnitId);
    EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
    EXPECT_EQ(narrow(unit.name), "Root");
    EXPECT_EQ(unit.programListId, kNoProgramListId);
    // Filling the struct with 0x55 first lets the test see that a refused index clears the id and
    // name instead of leaving the old contents.
    std::memset(&unit, 0x55, sizeof unit);
    EXPECT_EQ(plugin->getUnitInfo(1, unit), kResultFalse);
    EXPECT_EQ(unit.id, 0);
    EXPECT_EQ(unit.name[0], 0);
    EXPECT_EQ(plugin->getProgramListCount(), 0);
    // selectUnit accepts an id that matches no unit and simply echoes it back from
    // getSelectedUnit.
    EXPECT_EQ(plugin->selectUnit(5), kResultOk);
    EXPECT_EQ(plugin->getSelectedUnit(), 5);

    struct ByBus {
        MediaType type;
        BusDirection dir;
        int32 bus, channel;
        tresult answer;
    } byBus[] = {{kEvent, kInput, 0, 0, kResultOk}, {kEvent, kInput, 0, 1, kResultFalse},
                 {kEvent, kOutput, 0, 0, kResultFalse}, {kAudio, kInput, 0, 0, kResultFalse}};
    // Only channel 0 of the event input bus maps to a unit. A second channel, the absent event
    // output and the audio input all answer kResultFalse.
    for (const auto& c : byBus) {
        UnitID id = 99;
        EXPECT_EQ(plugin->getUnitByBus(c.type, c.dir, c.bus, c.channel, id), c.answer);
    }

    // Only 32-bit samples can be processed, so the 64-bit setup below is refused.
    EXPECT_EQ(plugin->canProcessSampleSize(kSample32), kResultOk);
    EXPECT_EQ(plugin->canProcessSampleSize(kSample64), kResultFalse);
    ProcessSetup setup{kRealtime, kSample64, 256, 96000.0};
    EXPECT_EQ(plugin->setupProcessing(setup), kResultFalse);
    // Activating right after the refused setup still sends a sample rate. Searching the log
    // backwards for the latest effSetSampleRate shows that it is 44100, not the refused 96000.
    EXPECT_EQ(plugin->setActive(true), kResultOk);
    auto& calls = log()->calls;
    auto rate = std::find_if(calls.rbegin(), calls.rend(), [](const FakeCall& c) { return c.opcode == vst2::effSetSampleRate; });
    ASSERT_NE(rate, calls.rend());
    EXPECT_EQ(rate->opt, 44100.0f) << "a refused setup keeps the previous one";
    setup.symbolicSampleSize = kSample32;
    // Once a 32-bit setup at the same rate is accepted, activation sends 96000 as the sample rate
    // immediately before effMainsChanged with value 1. The time information handed to the instance
    // takes the new rate as well.
    EXPECT_EQ(plugin->setupProcessing(setup), kResultOk);
    EXPECT_EQ(plugin->setActive(true), kResultOk);
    EXPECT_EQ(calls.back().opcode, vst2::effMainsChanged);
    EXPECT_EQ(calls.back().value, 1);
    EXPECT_EQ(calls[calls.size() - 2].opt, 96000.0f);
    EXPECT_EQ(plugin->timeInfo()->sampleRate, 96000.0);
    // Deactivation logs effMainsChanged again, this time with value 0.
    EXPECT_EQ(plugin->setActive(false), kResultOk);
    EXPECT_EQ(calls.back().value, 0);

    // Both interface bases are probed. IConnectionPoint is refused through either base, while
    // every interface in answered is returned with a reference.
    FUnknown* unknown = static_cast<IAudioProcessor*>(plugin);
    const FUID* refused[] = {&IConnectionPoint::iid};
    const FUID* answered[] = {&IComponent::iid, &IAudioProcessor::iid, &IMidiMapping::iid, &IUnitInfo::iid,
                              &IEditController::iid, &IEditController2::iid, &IPluginBase::iid, &FUnknown::iid};
    for (auto* iid : refused) {
        void* obj = reinterpret_cast<void*>(1);
        EXPECT_EQ(unknown->queryInterface(iid->toTUID(), &obj), kNoInterface);
        EXPECT_EQ(static_cast<IEditController*>(plugin)->queryInterface(iid->toTUID(), &obj), kNoInterface);
    }
    for (auto* iid : answered) {
        void* obj = nullptr;
        ASSERT_EQ(unknown->queryInterface(iid->toTUID(), &obj), kResultOk);
        // Each successful queryInterface adds a reference, so releasing it keeps the plug-in's
        // count balanced.
        static_cast<FUnknown*>(obj)->release();
    }
    // The type checks walk the class chain from UnifiedComponent down to FObject, while isA names
    // only the most derived class.
    for (const char* type : {"UnifiedComponent", "EditController", "ComponentBase", "FObject"})
        EXPECT_TRUE(plugin->isTypeOf(type)) << type;
    EXPECT_STREQ(plugin->isA(), "UnifiedComponent");

    // The same object answers getState differently through its two interfaces: the controller side
    // reports kNotImplemented, and the component side writes into the stream.
    IComponent* component = plugin;
    IEditController* controller = plugin;
    MemoryStream stream;
    EXPECT_EQ(controller->getState(&stream), kNotImplemented) << "the controller keeps no state";
    EXPECT_EQ(controller->setComponentState(&stream), kNotImplemented);
    EXPECT_EQ(component->getState(&stream), kResultOk) << "the component's state is the instance's chunk";
}

TEST_F(PluginTest, LifeCycleOpensAndClosesOneInstancePerInitialize)
{
    // params=4 gives four plain parameters. The extra 2081 is the MIDI block laid out in
    // ParameterLayoutAndMidiMapping: 16 channels of 130 slots plus one program change (16 × 130 +
    // 1 = 2081).
    auto* plugin = makePlugin("params=4");
    ASSERT_EQ(lastInitialize, kResultOk);
    FakeVst2Log* fake = log();
    ASSERT_EQ(fake->instancesCreated, 1);
    vst2::AEffect* first = plugin->effect();
    // The instance's resvd1 carries the address of the wrapper that created it.
    EXPECT_EQ(first->resvd1, reinterpret_cast<vst2::VstIntPtr>(plugin));
    EXPECT_EQ(fake->hostProduct, "Test Host");
    // Filtering the log to effOpen and effCanDo shows that the open comes first, followed by
    // exactly two capability queries. calls[1], the second logged call, carries the text checked
    // next.
    std::vector<int> opening;
    for (const auto& c : fake->calls)
        if (c.opcode == vst2::effOpen || c.opcode == vst2::effCanDo)
            opening.push_back(c.opcode);
    EXPECT_EQ(opening, (std::vector<int>{vst2::effOpen, vst2::effCanDo, vst2::effCanDo}));
    EXPECT_EQ(fake->calls[1].text, "orvIsRunningOnVST3Wrapper");
    EXPECT_EQ(plugin->getParameterCount(), 4 + 2081);

    // terminate switches the instance off and then closes it, so effMainsChanged and effClose are
    // the last two logged calls. Afterwards the effect pointer is null and the parameter and bus
    // counts drop to zero.
    ASSERT_EQ(plugin->terminate(), kResultOk);
    EXPECT_EQ(fake->instancesClosed, 1);
    EXPECT_EQ(fake->calls[fake->calls.size() - 2].opcode, vst2::effMainsChanged);
    EXPECT_EQ(fake->calls.back().opcode, vst2::effClose);
    EXPECT_EQ(plugin->effect(), nullptr);
    EXPECT_EQ(plugin->getParameterCount(), 0);
    EXPECT_EQ(plugin->getBusCount(kAudio, kOutput), 0);

    // Initializing the same object again opens a second instance and rebuilds the full parameter
    // list. The library is still loaded only once across both initializations.
    ASSERT_EQ(plugin->initialize(&host), kResultOk);
    EXPECT_EQ(fake->instancesCreated, 2);
    EXPECT_EQ(plugin->getParameterCount(), 4 + 2081) << "fresh parameters";
    EXPECT_EQ(fake->libraryLoads, 1);

    // A second plug-in object gets its own instance, the third created, distinct from the first
    // object's. The folder still holds a single entry afterwards.
    auto* second = makePlugin();
    EXPECT_EQ(fake->instancesCreated, 3);
    EXPECT_NE(second->effect(), plugin->effect());
    EXPECT_EQ(entriesOf(folder).size(), 1u) << "one private copy for every instance";
}

TEST_F(PluginTest, InitializeWithoutAnInstanceIsAnInternalError)
{
    // decline=1 makes the fake refuse to create an instance, so initialize fails with
    // kInternalError. The object still answers calls but is empty: it has no parameters or buses,
    // activation and getState give kResultFalse, and no editor view is created.
    auto* plugin = makePlugin("decline=1");
    EXPECT_EQ(lastInitialize, kInternalError);
    EXPECT_EQ(plugin->getParameterCount(), 0);
    EXPECT_EQ(plugin->getBusCount(kAudio, kOutput), 0);
    EXPECT_EQ(plugin->setActive(true), kResultFalse);
    MemoryStream stream;
    EXPECT_EQ(static_cast<IComponent*>(plugin)->getState(&stream), kResultFalse);
    EXPECT_EQ(plugin->createView("editor"), nullptr);
}

TEST_F(PluginTest, HostNameReachesTheInstanceCutTo63Bytes)
{
    // Three contexts cover the host name rules. A 70-unit name is cut to 63 bytes, and a bare
    // context yields an empty string. U+00F4 arrives as the two UTF-8 bytes C3 B4.
    HostContext longHost(std::u16string(70, u'h'));
    BareContext bare;
    HostContext accented(u"H\u00f4te");
    struct Case {
        FUnknown* context;
        std::string expected;
    } cases[] = {{&longHost, std::string(63, 'h')}, {&bare, ""}, {&accented, "H\xC3\xB4te"}};
    for (const auto& c : cases) {
        makePlugin("", c.context);
        EXPECT_EQ(log()->hostProduct, c.expected);
    }
    // After every plug-in terminates, longHost's count is back to 1, so each reference the
    // wrappers took on the host interface has been returned.
    for (auto& plugin : plugins)
        plugin->terminate();
    EXPECT_EQ(longHost.references, 1) << "the host interface is released";
}

TEST_F(PluginTest, HostCallbackAnswers)
{
    auto* plugin = makePlugin("params=3");
    vst2::AEffect* effect = plugin->effect();
    // The helper calls the wrapper's host callback directly with opt 0, the way an instance calls
    // its host.
    auto call = [&](vst2::AEffect* e, int opcode, int index, vst2::VstIntPtr value, void* ptr) {
        return vst3wrap::vst3WrapperHostCallback(e, opcode, index, value, ptr, 0.0f);
    };
    char sizeWindow[] = "sizeWindow", other[] = "sendVstMidiEvent";
    EXPECT_EQ(call(effect, vst2::audioMasterVersion, 0, 0, nullptr), 1);
    EXPECT_EQ(call(effect, vst2::audioMasterCanDo, 0, 0, sizeWindow), 1);
    EXPECT_EQ(call(effect, vst2::audioMasterCanDo, 0, 0, other), 0);
    // audioMasterGetTime, called here with 0x602 as value, returns the address of the plug-in's
    // own VstTimeInfo as its integer result. The instance therefore reads the wrapper's structure
    // in place.
    EXPECT_EQ(call(effect, vst2::audioMasterGetTime, 0, 0x602, nullptr),
              reinterpret_cast<vst2::VstIntPtr>(plugin->timeInfo()));
    // Product and vendor strings are not supplied: both answer 0, whether or not a buffer is
    // passed.
    EXPECT_EQ(call(effect, vst2::audioMasterGetProductString, 0, 0, nullptr), 0);
    EXPECT_EQ(call(effect, vst2::audioMasterGetVendorString, 0, 0, other), 0);
    // A resize request answers 0 while no view exists, and an unknown opcode such as 9999 also
    // answers 0.
    EXPECT_EQ(call(effect, vst2::audioMasterSizeWindow, 640, 480, nullptr), 0) << "no view yet";
    EXPECT_EQ(call(effect, 9999, 0, 0, nullptr), 0);
}

TEST_F(PluginTest, AutomationFromTheInstanceReportsItsCurrentValue)
{
    // The handler records each edit call as a tag, an id and a value. Its reference counting is a
    // stub, so it lives on the stack and is detached with setComponentHandler(nullptr) before it
    // goes out of scope.
    struct Handler : IComponentHandler {
        std::vector<std::tuple<char, ParamID, ParamValue>> seen;
        tresult PLUGIN_API beginEdit(ParamID id) override { seen.emplace_back('b', id, 0.0); return kResultOk; }
        tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override { seen.emplace_back('p', id, v); return kResultOk; }
        tresult PLUGIN_API endEdit(ParamID id) override { seen.emplace_back('e', id, 0.0); return kResultOk; }
        tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }
        tresult PLUGIN_API queryInterface(const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
    } handler;
    auto* plugin = makePlugin("params=3");
    plugin->setComponentHandler(&handler);
    vst2::AEffect* effect = plugin->effect();
    // Parameter 2 is set to 0.75 directly on the instance, and then the callback reports an
    // automation with opt 0.1. performEdit receives 0.75, so the wrapper sends the instance's
    // value, not the callback's opt. Begin and end edits are forwarded around it in order.
    effect->setParameter(effect, 2, 0.75f);
    vst3wrap::vst3WrapperHostCallback(effect, vst2::audioMasterBeginEdit, 2, 0, nullptr, 0.0f);
    vst3wrap::vst3WrapperHostCallback(effect, vst2::audioMasterAutomate, 2, 0, nullptr, 0.1f);
    vst3wrap::vst3WrapperHostCallback(effect, vst2::audioMasterEndEdit, 2, 0, nullptr, 0.0f);
    ASSERT_EQ(handler.seen.size(), 3u);
    EXPECT_EQ(handler.seen[0], std::make_tuple('b', ParamID(2), 0.0));
    EXPECT_EQ(handler.seen[1], std::make_tuple('p', ParamID(2), 0.75));
    EXPECT_EQ(handler.seen[2], std::make_tuple('e', ParamID(2), 0.0));
    plugin->setComponentHandler(nullptr);
}

// MIDI ids follow P + channel × 130 + slot, where slots 0–129 are valid. For P=10, channel 2
// controller 7 gives 10 + 260 + 7 = 277, and channel 15 slot 129 gives 10 + 1950 + 129 = 2089, the
// last slot. Channel 16, slot 130 and negative values are refused. With P=0, channel 0 slot 128
// maps to id 128.
TEST_F(PluginTest, ParameterLayoutAndMidiMapping)
{
    struct Case {
        int params;
        int16 channel;
        int16 controller;
        tresult answer;
        ParamID id;
    } cases[] = {
        {10, 2, 7, kResultOk, 277},      {10, 0, 0, kResultOk, 10},     {10, 15, 129, kResultOk, 10 + 2079},
        {10, 16, 7, kResultFalse, 0},    {10, 0, 130, kResultFalse, 0}, {10, -1, 7, kResultFalse, 0},
        {10, 0, -3, kResultFalse, 0},    {0, 0, 128, kResultOk, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "P=" << c.params << " channel " << c.channel << " cc " << c.controller);
        auto* plugin = makePlugin(("params=" + std::to_string(c.params)).c_str());
        ParamID id = 0;
        EXPECT_EQ(plugin->getMidiControllerAssignment(0, c.channel, c.controller, id), c.answer);
        if (c.answer == kResultOk) {
            EXPECT_EQ(id, c.id);
        }
    }

    // With no plain parameters the MIDI block starts at index 0. Its first entry is read-only and
    // titled Internal MIDI. The last entry, id 2080, is the program change with 128 steps, the
    // same id that programChangeId reports.
    auto* none = makePlugin("params=0");
    ASSERT_EQ(none->getParameterCount(), 2081);
    ParameterInfo info{};
    ASSERT_EQ(none->getParameterInfo(0, info), kResultOk);
    EXPECT_EQ(narrow(info.title), "Internal MIDI");
    EXPECT_EQ(info.flags, ParameterInfo::kIsReadOnly);
    ASSERT_EQ(none->getParameterInfo(2080, info), kResultOk);
    EXPECT_EQ(info.id, 2080u);
    EXPECT_EQ(narrow(info.title), "ProgramChange");
    EXPECT_EQ(info.stepCount, 128);
    EXPECT_EQ(info.flags, ParameterInfo::kIsProgramChange);
    EXPECT_EQ(none->programChangeId(), 2080);

    // Reverse lookups for P=10: id 9 is a plain parameter, so its channel and controller are both
    // -1. The program change id 2090 has no channel but controller 0. midiParamIdOf rejects
    // channel 16 and controller 130 with -1.
    auto* ten = makePlugin("params=10");
    struct Id {
        int32 id, channel, controller;
    } ids[] = {{9, -1, -1}, {10, 0, 0}, {277, 2, 7}, {10 + 2079, 15, 129}, {10 + 2080, -1, 0}};
    for (const auto& c : ids) {
        EXPECT_EQ(ten->midiChannelOf(c.id), c.channel) << c.id;
        EXPECT_EQ(ten->midiControllerOf(c.id), c.controller) << c.id;
    }
    EXPECT_EQ(ten->midiParamIdOf(16, 0), -1);
    EXPECT_EQ(ten->midiParamIdOf(0, 130), -1);
}

TEST_F(PluginTest, PlainParametersSpeakToTheInstance)
{
    // With params=3, parameter 2 keeps its index as id, is automatable and continuous (stepCount
    // 0), carries a group prefix in its title and defaults to about 0.2.
    auto* plugin = makePlugin("params=3");
    ParameterInfo info{};
    ASSERT_EQ(plugin->getParameterInfo(2, info), kResultOk);
    EXPECT_EQ(info.id, 2u);
    EXPECT_EQ(narrow(info.title), "Group - Parameter 2");
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
    EXPECT_NEAR(info.defaultNormalizedValue, 0.2, 1e-7);
    EXPECT_EQ(info.stepCount, 0);

    // setParamNormalized reaches the instance's parameter, as getParameter shows, and
    // getParamNormalized reports the same value.
    EXPECT_EQ(plugin->setParamNormalized(1, 0.5), kResultOk);
    EXPECT_EQ(plugin->effect()->getParameter(plugin->effect(), 1), 0.5f);
    EXPECT_EQ(plugin->getParamNormalized(1), 0.5);
    String128 text{};
    // An instance that cannot describe other values: its display text for its current value, the
    // value itself for any other.
    ASSERT_EQ(plugin->getParamStringByValue(1, 0.5, text), kResultOk);
    EXPECT_EQ(narrow(text), "0.500 units") << "the instance describes its current value";
    ASSERT_EQ(plugin->getParamStringByValue(1, 0.9, text), kResultOk);
    EXPECT_EQ(narrow(text), "0.90") << "never the current value's text for another value";
    ParamValue value = 0;
    // The text "0.3" cannot be turned back into a value, because the instance parses no texts.
    char16 input[] = {'0', '.', '3', 0};
    EXPECT_NE(plugin->getParamValueByString(1, input, value), kResultOk) << "the instance reads no texts";

    // With P=3, id 3 + 130 + 7 is controller 7 on channel 1. Setting it, or the program change id
    // 3 + 2080, from the controller side has no effect: both read back as 0.
    const ParamID midi = 3 + 130 + 7;
    plugin->setParamNormalized(midi, 0.8);
    EXPECT_EQ(plugin->getParamNormalized(midi), 0.0);
    plugin->setParamNormalized(3 + 2080, 0.8);
    EXPECT_EQ(plugin->getParamNormalized(3 + 2080), 0.0);

    // longnames=0 and display=0 switch the fake to short titles and no display text. Parameter 1
    // is then titled P1, and 0.5 is shown in the two-decimal fallback form.
    auto* shortNames = makePlugin("params=2,longnames=0,display=0");
    ASSERT_EQ(shortNames->getParameterInfo(1, info), kResultOk);
    EXPECT_EQ(narrow(info.title), "P1");
    ASSERT_EQ(shortNames->getParamStringByValue(1, 0.5, text), kResultOk);
    EXPECT_EQ(narrow(text), "0.50");
}

} // namespace
} // namespace vst3test
