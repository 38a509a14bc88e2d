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
    XScreen screen;
};

TEST_F(EditorRunLoop, TheHostsRunLoopServesTheEditorsConnectionFromAttachToRemoval)
{
    auto* plugin = makePlugin();
    ASSERT_EQ(lastInitialize, kResultOk);
    IPlugView* view = plugin->createView("editor");
    ASSERT_NE(view, nullptr);
    FrameWithRunLoop frame;
    ASSERT_EQ(view->setFrame(static_cast<Frame*>(&frame)), kResultOk);
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);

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

} // namespace
} // namespace vst3test

#endif
