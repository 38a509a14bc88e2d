// Our plug-in's editor inside JUCE's VST 2 host window on an X server (xvfb-run): the host opens the
// editor in its own window, drives it with its idle calls, and closes it again. What the editor drew
// is read back from the screen (the root window, as xwd -root sees it), since the editor draws into
// its own child window of the host's window, which no JUCE snapshot of the host's component shows.

#include <juce_audio_processors/juce_audio_processors.h>

#include "tools/vst_host.h"
#include "x_screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#ifdef TW_PLUGIN_PATH

namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The colours of the installation's start-up panel (installation/products/tinewood/lua/gui/app.lua).
const juce::Colour background(32, 48, 64);
const juce::Colour band(230, 120, 30);

bool near(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) <= 2 && std::abs(a.getGreen() - b.getGreen()) <= 2 &&
           std::abs(a.getBlue() - b.getBlue()) <= 2;
}

// The screen as a JUCE image.
class Screen {
public:
    bool available() const { return screen_.available(); }
    juce::Image grab(juce::Rectangle<int> area) const
    {
        juce::Image image(juce::Image::RGB, std::max(1, area.getWidth()), std::max(1, area.getHeight()), true);
        const std::vector<std::uint32_t> pixels = screen_.grab(area.getX(), area.getY(), image.getWidth(), image.getHeight());
        if (pixels.empty())
            return image;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                image.setPixelAt(x, y, juce::Colour(0xFF000000u | pixels[static_cast<std::size_t>(y * image.getWidth() + x)]));
        return image;
    }

private:
    XScreen screen_;
};

void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Runs the host's message loop until the screen shows the colour at the point, or a generous time
// has passed (a loaded machine paints late); the colour last seen there.
juce::Colour waitForColour(const Screen& screen, juce::Point<int> point, juce::Colour wanted)
{
    juce::Colour seen;
    for (int waited = 0; waited < 10000; waited += 20) {
        seen = screen.grab({point.x, point.y, 1, 1}).getPixelAt(0, 0);
        if (near(seen, wanted))
            break;
        pump(20);
    }
    return seen;
}

std::unique_ptr<juce::AudioPluginInstance> createInstance(juce::VSTPluginFormat& format)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, TW_PLUGIN_PATH);
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
}

// A host window holding the plug-in's editor, as a host's plug-in window does.
struct HostWindow {
    explicit HostWindow(juce::AudioPluginInstance& plugin) : editor(plugin.createEditorIfNeeded())
    {
        if (!editor)
            return;
        window.setOpaque(true);
        window.addAndMakeVisible(editor);
        window.setBounds(40, 30, std::max(32, editor->getWidth()), std::max(32, editor->getHeight()));
        window.addToDesktop(0);
        window.setVisible(true);
    }
    ~HostWindow()
    {
        if (editor) {
            window.removeChildComponent(editor);
            delete editor; // the host closes the plug-in's editor (effEditClose)
        }
    }
    // After the editor opened, the host fits its window to the editor's size.
    void fit() { window.setSize(editor->getWidth(), editor->getHeight()); }

    juce::Component window;
    juce::AudioProcessorEditor* editor;
};

class JuceHostShowsTheEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.available()) << "no X display: run the tests under xvfb-run";
        plugin = createInstance(format);
        ASSERT_NE(plugin, nullptr);
        EXPECT_TRUE(plugin->hasEditor());
    }

    juce::VSTPluginFormat format;
    Screen screen;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_F(JuceHostShowsTheEditor, ScriptsDrawingAppearsInTheHostWindow)
{
    HostWindow host(*plugin);
    ASSERT_NE(host.editor, nullptr);
    pump(100);
    host.fit();
    const juce::Rectangle<int> area = host.editor->getScreenBounds();
    waitForColour(screen, area.getCentre(), background);
    EXPECT_EQ(area.getWidth(), 960);
    EXPECT_EQ(area.getHeight(), 540);

    const juce::Image shot = screen.grab(area);
    const auto artefacts = std::filesystem::path(TW_BINARY_DIR) / "artefacts";
    std::filesystem::create_directories(artefacts);
    juce::FileOutputStream out(juce::File((artefacts / "editor_in_juce_host.png").string()));
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(shot, out);

    // The panel: its band along the top, its background in the middle, its frame's left edge.
    EXPECT_TRUE(near(shot.getPixelAt(area.getWidth() - 10, 4), band)) << shot.getPixelAt(area.getWidth() - 10, 4).toString();
    EXPECT_TRUE(near(shot.getPixelAt(area.getWidth() / 2, area.getHeight() / 2), background))
        << shot.getPixelAt(area.getWidth() / 2, area.getHeight() / 2).toString();
    EXPECT_TRUE(near(shot.getPixelAt(21, area.getHeight() / 2), juce::Colour(200, 200, 200)))
        << shot.getPixelAt(21, area.getHeight() / 2).toString();
}

TEST_F(JuceHostShowsTheEditor, OpensAndClosesTwentyTimes)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        HostWindow host(*plugin);
        ASSERT_NE(host.editor, nullptr);
        pump(20);
        host.fit();
        const juce::Colour seen = waitForColour(screen, host.editor->getScreenBounds().getCentre(), background);
        EXPECT_TRUE(near(seen, background)) << seen.toString();
    }
    pump(50);
}

// Every instance makes its own editor; the last one closed takes the editor's GUI support down, and
// the next one brings it up again.
TEST_F(JuceHostShowsTheEditor, InstancesComeAndGoWithTheirEditors)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto second = createInstance(format);
        ASSERT_NE(second, nullptr);
        {
            HostWindow first(*plugin);
            HostWindow other(*second);
            ASSERT_NE(other.editor, nullptr);
            pump(20);
            other.fit();
            first.fit();
            const juce::Colour seen = waitForColour(screen, other.editor->getScreenBounds().getCentre(), background);
            EXPECT_TRUE(near(seen, background)) << seen.toString();
        }
        second.reset();
        plugin.reset();
        plugin = createInstance(format);
        ASSERT_NE(plugin, nullptr);
    }
}

// A host that is not JUCE (Ardour runs its plug-in windows on a thread of their own): it makes a
// bare X window, and opens, idles and closes the editor from whichever thread it likes. Our own test
// host plays that host here; each editor call comes from a new thread.
TEST(EditorCalledFromChangingThreads, OpensIdlesAndClosesOnEach)
{
    Screen screen;
    XScreen windows;
    ASSERT_TRUE(windows.available());
    vsthost::PluginHost host;
    ASSERT_TRUE(host.load(TW_PLUGIN_PATH)) << host.error();
    host.open();
    const unsigned long window = windows.createWindow(60, 50, 960, 540);
    ASSERT_NE(window, 0u);
    const juce::Point<int> centre(60 + 480, 50 + 270);

    const auto onNewThread = [](auto work) { std::thread(work).join(); };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        vst2::VstIntPtr opened = 0;
        onNewThread([&] { opened = host.dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(window)); });
        ASSERT_EQ(opened, 1);
        juce::Colour seen;
        onNewThread([&] {
            for (int waited = 0; waited < 10000 && !near(seen, background); waited += 20) {
                host.dispatch(vst2::effEditIdle);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                seen = screen.grab({centre.x, centre.y, 1, 1}).getPixelAt(0, 0);
            }
        });
        EXPECT_TRUE(near(seen, background)) << seen.toString();
        onNewThread([&] { host.dispatch(vst2::effEditClose); });
    }
    host.unload();
    windows.destroyWindow(window);
}

} // namespace

#endif
