// The AAX editor view over the instrument's own editor (tinewood_vst.so with its JUCE editor) on an
// X server (xvfb-run): the harness plays the host, which gives the view container its own X window.
// Opening places the instrument's editor as a child window into it, where the GUI's idle calls let it
// draw; closing takes it out again, and a reopened editor goes into the new host window.

#include "tests/aax/aax_fixture.h"
#include "tests/real_host/x_screen.h"
#include "x_children.h"

#include <chrono>
#include <thread>

#ifdef TW_PLUGIN_PATH

namespace aaxtest {
namespace {

// Polls the host window until it has `wanted` children or a generous time has passed (a loaded
// machine is slow); the children last seen.
std::vector<unsigned long> waitForChildren(unsigned long window, std::size_t wanted)
{
    std::vector<unsigned long> seen;
    for (int waited = 0; waited < 5000; waited += 20) {
        seen = childWindowsOf(window);
        if (seen.size() == wanted)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
}

// The colour of the panel's background (installation/products/tinewood/lua/gui/app.lua), seen in its
// left margin between the parameter boxes.
constexpr std::uint32_t kPanelBackground = 0x203040;
constexpr int kMarginX = 8, kMarginY = 300;

bool near(std::uint32_t a, std::uint32_t b)
{
    for (int shift = 0; shift < 24; shift += 8) {
        const int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
        if (x - y > 2 || y - x > 2)
            return false;
    }
    return true;
}

class EditorView : public AaxTest {
protected:
    void SetUp() override
    {
        AaxTest::SetUp();
        useLibrary(TW_PLUGIN_PATH);
        if (!screen.available())
            GTEST_SKIP() << "no X server (run under xvfb-run)";
    }
    XScreen screen;
};

TEST_F(EditorView, TheInstrumentsEditorOpensIntoTheHostWindowAndLeavesItOnClose)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    ASSERT_NE(wrapper->effect(), nullptr);
    ASSERT_TRUE(wrapper->hasEditor());

    std::unique_ptr<aax::AAX_CEffectGUI> gui(aaxwrap::createVSTAAXWrapperGUI());
    gui->initialize(wrapper);
    aax::ViewSize size{};
    ASSERT_EQ(gui->getViewSize(&size), aax::kResultSuccess);
    EXPECT_GT(size.vert, 0.0f);
    EXPECT_GT(size.horz, 0.0f);

    const unsigned long first = screen.createWindow(0, 0, static_cast<int>(size.horz), static_cast<int>(size.vert));
    ASSERT_NE(first, 0u);
    HostViewContainer container;
    container.window = reinterpret_cast<void*>(first);
    gui->setViewContainer(&container);
    EXPECT_EQ(wrapper->editor(), gui.get());
    EXPECT_EQ(waitForChildren(first, 1).size(), 1u) << "the editor is a child of the host's window";
    // The host's idle calls, until the panel shows in the host's window.
    std::uint32_t seen = 0;
    for (int waited = 0; waited < 10000; waited += 20) {
        gui->idle();
        const std::vector<std::uint32_t> pixel = screen.grab(kMarginX, kMarginY, 1, 1);
        seen = pixel.empty() ? 0 : pixel[0];
        if (near(seen, kPanelBackground))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(near(seen, kPanelBackground)) << std::hex << seen;

    gui->setViewContainer(nullptr);
    EXPECT_EQ(wrapper->editor(), nullptr);
    EXPECT_EQ(waitForChildren(first, 0).size(), 0u) << "closed: the host's window is empty again";

    const unsigned long second = screen.createWindow(0, 0, static_cast<int>(size.horz), static_cast<int>(size.vert));
    HostViewContainer other;
    other.window = reinterpret_cast<void*>(second);
    gui->setViewContainer(&other);
    EXPECT_EQ(waitForChildren(second, 1).size(), 1u) << "reopened into the new window";
    gui->setViewContainer(nullptr);
    gui.reset();
    screen.destroyWindow(second);
    screen.destroyWindow(first);
}

} // namespace
} // namespace aaxtest

#endif
