// The VST 3 view over the instrument's own editor (tinewood_vst.so with its JUCE editor) on an X
// server (a private one, private_x_server.cpp), in a host whose frame has a run loop, as Linux VST 3
// hosts have. The view has the run loop watch the editor's connection to the X server beside its
// timer from attach to removal; the test plays the host's loop: it polls the descriptor, calls the
// handler when the connection has something to read and the timer otherwise. Events that Xlib read
// during a call and keeps queued never make the descriptor readable; the editor handles them before
// each of its calls returns.

#include "tests/aax/editor/x_children.h"
#include "tests/real_host/x_screen.h"
#include "tests/vst3/host_frame.h"
#include "tests/vst3/learned_moves.h"
#include "tests/vst3/vst3_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#ifdef TW_PLUGIN_PATH

namespace vst3test {
namespace {

class EditorRunLoop : public WrapperTest {
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        useLibrary(TW_PLUGIN_PATH);
        if (!screen.available())
            GTEST_SKIP() << "no X server";
    }

    // The plug-in's editor view in the frame, and its size (null view: the test failed).
    static IPlugView* viewIn(GenericVst3Plugin* plugin, FrameWithRunLoop& frame, ViewRect& size)
    {
        IPlugView* view = plugin->createView("editor");
        EXPECT_NE(view, nullptr);
        if (view == nullptr)
            return nullptr;
        EXPECT_EQ(view->setFrame(static_cast<Frame*>(&frame)), kResultOk);
        EXPECT_EQ(view->getSize(&size), kResultOk);
        return view;
    }

    XScreen screen;
};

TEST_F(EditorRunLoop, TheHostsRunLoopServesTheEditorsConnectionFromAttachToRemoval)
{
    auto* plugin = makePlugin();
    ASSERT_EQ(lastInitialize, kResultOk);
    FrameWithRunLoop frame;
    ViewRect size{};
    IPlugView* view = viewIn(plugin, frame, size);
    ASSERT_FALSE(view == nullptr || HasFailure());

    for (int attach = 0; attach < 2; ++attach) {
        SCOPED_TRACE(attach == 0 ? "first attach" : "attached again");
        const unsigned long window = screen.createWindow(0, 0, size.getWidth(), size.getHeight());
        ASSERT_NE(window, 0u);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID), kResultOk);
        ASSERT_NE(frame.events, nullptr) << "the editor's connection is watched";
        ASSERT_NE(frame.timer, nullptr) << "beside the timer";
        struct stat about {};
        ASSERT_EQ(::fstat(frame.descriptor, &about), 0);
        EXPECT_TRUE(S_ISSOCK(about.st_mode)) << "a connection to the X server";

        // The editor's window goes into the host's. The events that makes mostly reach the editor
        // while it waits for the server's answers inside attached() and the timer's calls, and are
        // handled there: they need not show on the connection at all.
        const auto placed = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < placed && childWindowsOf(window).size() != 1)
            frame.runOnce();
        const std::vector<unsigned long> editor = childWindowsOf(window);
        ASSERT_EQ(editor.size(), 1u) << "the editor is a child of the host's window";

        // Events that come while the host waits in its loop are the loop's to serve: the server asks
        // the editor to draw again (asked anew should a timer call have read the request first).
        int handled = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (handled == 0 && std::chrono::steady_clock::now() < end) {
            ASSERT_TRUE(exposeWindow(editor.front()));
            for (int round = 0; round < 5 && handled == 0; ++round)
                handled += frame.runOnce() ? 1 : 0;
        }
        EXPECT_GT(handled, 0) << "the connection's events reached the handler";

        ASSERT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(frame.events, nullptr) << "the handler goes with the view";
        EXPECT_EQ(frame.timer, nullptr) << "and the timer";
        EXPECT_EQ(frame.references, 0) << "the run loop is given back";
        const auto closing = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!childWindowsOf(window).empty() && std::chrono::steady_clock::now() < closing)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(childWindowsOf(window).size(), 0u) << "the host's window is empty again";
        screen.destroyWindow(window);
    }
}

// While the editor is open, a host hears of a control moved by a learned controller from the editor,
// on the thread that runs its loop (the UI thread), as of a panel edit: begin, the value it reads
// back, end; whether or not it gives its blocks an output list, which then stays empty. No thread of
// the plug-in calls the handler.
class EditorRunLoopWithList : public EditorRunLoop, public ::testing::WithParamInterface<bool> {};

TEST_P(EditorRunLoopWithList, ALearnedMoveReachesTheHandlerOnTheRunLoopsThread)
{
    const bool hostGivesList = GetParam();
    RecordingHandler handler;
    auto* plugin = makePlugin();
    ASSERT_EQ(lastInitialize, kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(plugin->setupProcessing(setup), kResultOk);
    ASSERT_EQ(plugin->setActive(true), kResultOk);
    learnVolume(plugin);
    plugin->setComponentHandler(&handler);
    FrameWithRunLoop frame;
    ViewRect size{};
    IPlugView* view = viewIn(plugin, frame, size);
    ASSERT_FALSE(view == nullptr || HasFailure());
    const unsigned long window = screen.createWindow(0, 0, size.getWidth(), size.getHeight());
    ASSERT_NE(window, 0u);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID), kResultOk);
    handler.taken();

    for (const double value : {0.0, 1.0}) {
        SCOPED_TRACE(::testing::Message() << "controller 20 at " << value);
        // The audio thread's block, on a thread of the host's own.
        ParameterChanges outputs;
        std::thread audio(
            [&] { EXPECT_EQ(playController(plugin, {value}, hostGivesList ? &outputs : nullptr), kResultOk); });
        audio.join();
        EXPECT_EQ(outputs.getParameterCount(), 0) << "no output change while the editor tells of it";
        std::vector<RecordingHandler::Edit> seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.size() < 3 && std::chrono::steady_clock::now() < end) {
            frame.runOnce();
            for (const RecordingHandler::Edit& edit : handler.taken())
                seen.push_back(edit);
        }
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(std::string() + seen[0].kind + seen[1].kind + seen[2].kind, "bpe");
        for (const RecordingHandler::Edit& edit : seen) {
            EXPECT_EQ(edit.id, ParamID(0));
            EXPECT_EQ(edit.thread, std::this_thread::get_id()) << "the run loop's thread";
        }
        EXPECT_NEAR(seen[1].value, value, 1e-5);
        EXPECT_EQ(seen[1].value, plugin->getParamNormalized(0)) << "the value the host reads back";
    }

    ASSERT_EQ(view->removed(), kResultOk);
    plugin->setComponentHandler(nullptr);
    screen.destroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Hosts, EditorRunLoopWithList, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WithOutputList") : std::string("WithoutOutputList");
                         });

} // namespace
} // namespace vst3test

#endif
