// The editor view over the instance's own editor, and the class factory.
#include "tests/vst3/host_frame.h"
#include "tests/vst3/vst3_fixture.h"

#include "wrappers/vst3/plugin_factory.h"
#include "wrappers/vst3/plugin_view.h"

#include <cstdio>

namespace vst3test {
namespace {

using ViewTest = WrapperTest;

TEST_F(ViewTest, BridgesTheInstanceEditor)
{
    auto* plugin = makePlugin();
    // The view name must be exactly "editor": a different case, or null, yields no view.
    EXPECT_EQ(plugin->createView("Editor"), nullptr);
    EXPECT_EQ(plugin->createView(nullptr), nullptr);
    IPlugView* view = plugin->createView("editor");
    ASSERT_NE(view, nullptr);

    void* obj = nullptr;
    // Only IPlugView's iid is answered; even FUnknown's iid is refused.
    EXPECT_EQ(view->queryInterface(IPlugView::iid, &obj), kResultOk);
    EXPECT_EQ(obj, view);
    EXPECT_EQ(view->queryInterface(FUnknown::iid, &obj), kNoInterface);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(view->canResize(), kResultFalse);
    EXPECT_EQ(view->onKeyUp('a', 0, 0), kResultFalse);

    ViewRect size{};
    // With the default configuration the fake reports a 640 by 480 editor rectangle at the origin.
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.left, 0);
    EXPECT_EQ(size.top, 0);
    EXPECT_EQ(size.right, 640);
    EXPECT_EQ(size.bottom, 480);

    // An arbitrary window id. attached passes it unchanged as the value of effEditOpen, as the
    // next two checks show.
    void* window = reinterpret_cast<void*>(0x2a00007);
    EXPECT_EQ(view->attached(window, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(log()->calls.back().opcode, vst2::effEditOpen);
    EXPECT_EQ(log()->calls.back().value, 0x2a00007);
    // The key code goes out as the value and the modifier as opt: 65 and 1 give value 65 and opt
    // 1.0f.
    EXPECT_EQ(view->onKeyDown('a', 65, 1), kResultOk);
    EXPECT_EQ(log()->calls.back().opcode, vst2::effEditKeyDown);
    EXPECT_EQ(log()->calls.back().value, 65);
    EXPECT_EQ(log()->calls.back().opt, 1.0f);
    EXPECT_EQ(view->onKeyDown('b', 66, 0), kResultFalse);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(log()->calls.back().opcode, vst2::effEditClose);

    // Size requests of the instance go to the host's frame.
    vst2::AEffect* effect = plugin->effect();
    // Calls the wrapper's host callback directly, as the instance would. It answers 0 with no
    // frame, 1 once the frame accepts and records the new rectangle in frame.last, and 0 when the
    // frame refuses.
    auto sizeWindow = [&](int w, int h) {
        return vst3wrap::vst3WrapperHostCallback(effect, vst2::audioMasterSizeWindow, w, h, nullptr, 0.0f);
    };
    EXPECT_EQ(sizeWindow(800, 600), 0) << "no frame yet";
    Frame frame;
    view->setFrame(&frame);
    EXPECT_EQ(sizeWindow(800, 600), 1);
    EXPECT_EQ(frame.last.right, 800);
    EXPECT_EQ(frame.last.bottom, 600);
    frame.accept = false;
    EXPECT_EQ(sizeWindow(900, 700), 0);
    ViewRect hostSize(0, 0, 10, 10);
    // Resizing goes only from the instance to the host, and the host's own onSize is refused.
    EXPECT_EQ(view->onSize(&hostSize), kResultFalse) << "the host may not resize the view itself";
}

// attached registers a timer on the frame's run loop at kIdleIntervalMs. Each tick sends
// effEditIdle. removed unregisters the timer and releases the run loop, bringing its reference
// count back to 0.
TEST_F(ViewTest, AnOpenEditorGetsItsIdleCallsFromTheHostsRunLoop)
{
    auto* plugin = makePlugin();
    IPlugView* view = plugin->createView("editor");
    ASSERT_NE(view, nullptr);
    FrameWithRunLoop frame;
    view->setFrame(static_cast<Frame*>(&frame));
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(0x2a00007), kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_NE(frame.timer, nullptr);
    EXPECT_EQ(frame.interval, vst3wrap::View::kIdleIntervalMs);
    frame.timer->onTimer();
    EXPECT_EQ(log()->calls.back().opcode, vst2::effEditIdle);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(frame.timer, nullptr) << "closing stops the timer";
    EXPECT_EQ(frame.references, 0) << "and gives the run loop back";
    EXPECT_EQ(log()->calls.back().opcode, vst2::effEditClose);
    EXPECT_EQ(frame.events, nullptr) << "an instance that reports no event descriptor gets no handler";
}

TEST_F(ViewTest, TheHostsRunLoopWatchesTheEditorsConnectionWhileTheViewIsAttached)
{
    // "editorfd=23" makes the fake report descriptor 23. Two attach rounds show that registration
    // is made again after each removal, not only once.
    auto* plugin = makePlugin("editorfd=23");
    IPlugView* view = plugin->createView("editor");
    ASSERT_NE(view, nullptr);
    FrameWithRunLoop frame;
    view->setFrame(static_cast<Frame*>(&frame));
    for (int attach = 0; attach < 2; ++attach) {
        SCOPED_TRACE(attach);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(0x2a00007), kPlatformTypeX11EmbedWindowID), kResultOk);
        ASSERT_NE(frame.events, nullptr) << "registered on attach";
        EXPECT_EQ(frame.descriptor, 23) << "the descriptor the instance reported";
        EXPECT_NE(frame.timer, nullptr) << "beside the timer";
        // Activity on the descriptor is answered with effEditIdle, the same call the timer makes.
        frame.events->onFDIsSet(23);
        EXPECT_EQ(log()->calls.back().opcode, vst2::effEditIdle) << "events make the editor work them off";
        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(frame.events, nullptr) << "removed with the view";
        EXPECT_EQ(frame.timer, nullptr);
        EXPECT_EQ(frame.references, 0);
    }
}

TEST_F(ViewTest, CopesWithAnInstanceWithoutEditor)
{
    // "rect=0" makes the fake report no rectangle: getSize fails and zeroes the given rect (1, 2,
    // 3, 4 gives width and height 0), yet attach and remove still succeed.
    auto* plugin = makePlugin("rect=0");
    IPlugView* view = plugin->createView("editor");
    ASSERT_NE(view, nullptr);
    ViewRect size(1, 2, 3, 4);
    EXPECT_EQ(view->getSize(&size), kResultFalse);
    EXPECT_EQ(size.getWidth(), 0);
    EXPECT_EQ(size.getHeight(), 0);
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(7), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(view->removed(), kResultOk);
}

TEST(ClassIdentity, ReadsTheIdTextInRegistryOrder)
{
    const auto id = vst3wrap::makePluginClassId("TWD4", "Tinewood");
    char guid[40];
    // Registry text order: bytes 3 to 0, then 5, 4, then 7, 6, then 8 to 15 as stored, as in the
    // usual printed form of a GUID.
    std::snprintf(guid, sizeof guid, "%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X",
                  id[3], id[2], id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10], id[11], id[12],
                  id[13], id[14], id[15]);
    // "VSTTWD4tinewood" and the zero that pads the nine name characters.
    EXPECT_STREQ(guid, "5653545457443474696E65776F6F6400");
    const auto longer = vst3wrap::makePluginClassId("ABCD", "Big Name Here");
    // After the seven bytes of prefix and four-character code, nine bytes remain for the name.
    // "Big Name Here" keeps "big name ", and bytes 8 to 15 read "ig name ".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(longer.data()) + 8, 8), "ig name ");
}

using FactoryTest = WrapperTest;

TEST_F(FactoryTest, OneInstrumentClassMakingIndependentPlugins)
{
    IPluginFactory* factory = vst3wrap::pluginFactory();
    // addRef returns the new count, so `references` includes the reference pluginFactory just
    // handed out. The release brings it back by one.
    const uint32 references = factory->addRef();
    factory->release();
    IPluginFactory* again = vst3wrap::pluginFactory();
    EXPECT_EQ(factory, again);
    // Trace from r references before the first call: the first call makes r + 1, addRef r + 2,
    // release r + 1, the second call r + 2, and this addRef r + 3, which is references + 1. The
    // two releases and the final factory->release return it to r.
    EXPECT_EQ(again->addRef(), references + 1) << "each call adds one reference";
    again->release();
    again->release();

    PFactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Quillory");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    ASSERT_EQ(factory->countClasses(), 1);

    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)), kResultOk);
    PClassInfo2 classInfo{};
    ASSERT_EQ(factory3->getClassInfo2(0, &classInfo), kResultOk);
    EXPECT_STREQ(classInfo.category, "Audio Module Class");
    EXPECT_STREQ(classInfo.name, "Tinewood");
    EXPECT_STREQ(classInfo.subCategories, "Instrument");
    EXPECT_STREQ(classInfo.version, "4");
    EXPECT_STREQ(classInfo.sdkVersion, "VST 3.6.7");
    EXPECT_EQ(classInfo.cardinality, PClassInfo::kManyInstances);
    PClassInfoW wide{};
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &wide), kResultOk);
    EXPECT_STREQ(wide.category, "Audio Module Class");
    EXPECT_STREQ(wide.subCategories, "Instrument");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide.name)), u"Tinewood");
    EXPECT_EQ(std::memcmp(wide.cid, classInfo.cid, sizeof(TUID)), 0);
    EXPECT_EQ(factory3->getClassInfo2(1, &classInfo), kInvalidArgument);

    IComponent* first = nullptr;
    IComponent* second = nullptr;
    // Two calls with the same class id give two distinct components.
    ASSERT_EQ(factory->createInstance(classInfo.cid, IComponent::iid, reinterpret_cast<void**>(&first)), kResultOk);
    ASSERT_EQ(factory->createInstance(classInfo.cid, IComponent::iid, reinterpret_cast<void**>(&second)), kResultOk);
    ASSERT_NE(first, second);
    void* none = nullptr;
    TUID wrong = {};
    // An unknown class id fails with kNoInterface and still sets the out pointer to null.
    EXPECT_EQ(factory->createInstance(wrong, IComponent::iid, &none), kNoInterface);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(first->initialize(&host), kResultOk);
    ASSERT_EQ(second->initialize(&host), kResultOk);
    // Two instances are created from a single load of the library.
    EXPECT_EQ(log()->instancesCreated, 2);
    EXPECT_EQ(log()->libraryLoads, 1);
    first->terminate();
    second->terminate();
    // createInstance handed over the only reference, so each release after terminate reaches 0.
    EXPECT_EQ(first->release(), 0u);
    EXPECT_EQ(second->release(), 0u);
    factory3->release();
    factory->release();
}

} // namespace
} // namespace vst3test

#ifdef TW_VST3_MODULE_PATH
namespace vst3test {
namespace {

std::vector<std::string> dynamicSymbols(const char* options)
{
    // The module path is wrapped in single quotes so spaces in it survive the shell.
    const std::string command = std::string("nm -D ") + options + " '" + TW_VST3_MODULE_PATH + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> names;
    // If the command cannot be started, the result is an empty list and no pclose check runs.
    if (pipe == nullptr)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text = line;
        // Trailing newline and spaces are removed first, so the text after the last space is the
        // symbol name, the last field of the nm line.
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        names.push_back(text.substr(text.find_last_of(' ') + 1));
    }
    // A nonzero exit status of nm fails the test, even when it printed some lines.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return names;
}

// Hosts that bring their own Lua (Ardour) or their own VST 3 SDK (JUCE) must not reach ours, nor we
// theirs.
TEST(Bundle, ExportsOnlyItsEntryPointsAndImportsNoLua)
{
    // nm lists symbols sorted by name by default, so the three entry points are compared in that
    // order and nothing else may be defined.
    EXPECT_EQ(dynamicSymbols("--defined-only"),
              (std::vector<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
    const auto imported = dynamicSymbols("--undefined-only");
    EXPECT_FALSE(imported.empty());
    for (const auto& name : imported)
        EXPECT_TRUE(name.rfind("lua", 0) != 0 && name.rfind("luaL_", 0) != 0) << name;
}

} // namespace
} // namespace vst3test
#endif
