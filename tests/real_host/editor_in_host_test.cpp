// Our plug-in's editor inside JUCE's VST 2 host window on an X server (xvfb-run): the host opens the
// editor in its own window, drives it with its idle calls, and closes it again. What the editor drew
// is read back from the screen (the root window, as xwd -root sees it), since the editor draws into
// its own child window of the host's window, which no JUCE snapshot of the host's component shows.

#include <juce_audio_processors/juce_audio_processors.h>

#include "tools/vst_host.h"
#include "panel_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#ifdef TW_PLUGIN_PATH

namespace {

using namespace panel_host;

std::unique_ptr<juce::AudioPluginInstance> createInstance(juce::VSTPluginFormat& format)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, TW_PLUGIN_PATH);
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
}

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
    waitForColour(screen, area.getPosition() + marginPoint, background);
    EXPECT_EQ(area.getWidth(), 960);
    EXPECT_EQ(area.getHeight(), 540);

    const juce::Image shot = screen.grab(area);
    saveArtefact(shot, "editor_in_juce_host.png");

    expectPanelAtDefaults(shot);
}

TEST_F(JuceHostShowsTheEditor, OpensAndClosesTwentyTimes)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        HostWindow host(*plugin);
        ASSERT_NE(host.editor, nullptr);
        pump(20);
        host.fit();
        const juce::Colour seen = waitForColour(screen, host.editor->getScreenBounds().getPosition() + marginPoint, background);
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
            const juce::Colour seen =
                waitForColour(screen, other.editor->getScreenBounds().getPosition() + marginPoint, background);
            EXPECT_TRUE(near(seen, background)) << seen.toString();
        }
        second.reset();
        plugin.reset();
        plugin = createInstance(format);
        ASSERT_NE(plugin, nullptr);
    }
}

// What the host hears of its plug-in's parameters: values reported to it and edit gestures.
struct HostListener : juce::AudioProcessorListener {
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        changes.emplace_back(index, value);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        begins.push_back(index);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        ends.push_back(index);
    }
    std::mutex mutex;
    std::vector<std::pair<int, float>> changes;
    std::vector<int> begins, ends;
};

// The panel's controls, driven as a player drives them and as the host's automation does.
class PanelInHost : public JuceHostShowsTheEditor {
protected:
    void SetUp() override
    {
        JuceHostShowsTheEditor::SetUp();
        ASSERT_TRUE(mouse.available());
        plugin->addListener(&listener);
    }
    void TearDown() override
    {
        if (plugin)
            plugin->removeListener(&listener);
    }

    // Opens the editor and waits until the panel shows.
    juce::Rectangle<int> showPanel(HostWindow& host)
    {
        pump(100);
        host.fit();
        const juce::Rectangle<int> area = host.editor->getScreenBounds();
        const juce::Colour seen = waitForColour(screen, area.getPosition() + marginPoint, background);
        EXPECT_TRUE(near(seen, background)) << seen.toString();
        return area;
    }

    void click(juce::Point<int> at)
    {
        mouse.movePointer(at.x, at.y);
        pump(30);
        mouse.button(1, true);
        pump(30);
        mouse.button(1, false);
        pump(30);
    }

    void typeKeys(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            mouse.key(name, true);
            mouse.key(name, false);
            pump(60);
        }
    }

    juce::AudioProcessorParameter& volume() { return *plugin->getParameters()[0]; }

    HostListener listener;
    XScreen mouse;
};

TEST_F(PanelInHost, DraggingAKnobDownTurnsTheHostParameterDown)
{
    HostWindow host(*plugin);
    ASSERT_NE(host.editor, nullptr);
    const juce::Point<int> origin = showPanel(host).getPosition();
    const float before = volume().getValue();

    // Half the knob's travel: 100 pixels down.
    const juce::Point<int> start = origin + volumeKnob;
    mouse.movePointer(start.x, start.y);
    pump(50);
    mouse.button(1, true);
    pump(50);
    for (int step = 1; step <= 10; ++step) {
        mouse.movePointer(start.x, start.y + step * 10);
        pump(30);
    }
    mouse.button(1, false);
    pump(200);

    const float after = volume().getValue();
    EXPECT_NEAR(after, before - 0.5f, 0.03f) << "before " << before;
    const std::lock_guard<std::mutex> hold(listener.mutex);
    ASSERT_FALSE(listener.changes.empty());
    EXPECT_EQ(listener.changes.back().first, 0);
    EXPECT_NEAR(listener.changes.back().second, after, 1e-6f);
    EXPECT_EQ(listener.begins, std::vector<int>{0});
    EXPECT_EQ(listener.ends, std::vector<int>{0});
    // The knob shows the new value: its arc no longer reaches one radian right of the top.
    const juce::Colour arc = waitForColour(screen, origin + volumeArcAtOne, arcTrack);
    EXPECT_TRUE(near(arc, arcTrack)) << arc.toString();
}

TEST_F(PanelInHost, ValueSetByTheHostRedrawsItsKnob)
{
    HostWindow host(*plugin);
    ASSERT_NE(host.editor, nullptr);
    const juce::Point<int> origin = showPanel(host).getPosition();
    juce::Colour arc = waitForColour(screen, origin + volumeArcAtOne, valueArc);
    ASSERT_TRUE(near(arc, valueArc)) << arc.toString();

    volume().setValue(0.0f); // the host's automation: -60 dB
    arc = waitForColour(screen, origin + volumeArcAtOne, arcTrack);
    EXPECT_TRUE(near(arc, arcTrack)) << arc.toString();
    volume().setValue(1.0f);
    arc = waitForColour(screen, origin + volumeArcAtOne, valueArc);
    EXPECT_TRUE(near(arc, valueArc)) << arc.toString();
    // Values the host set are not reported back to it as the player's edits.
    const std::lock_guard<std::mutex> hold(listener.mutex);
    EXPECT_TRUE(listener.begins.empty());
}

TEST_F(PanelInHost, ZoomButtonsScaleThePanel)
{
    HostWindow host(*plugin);
    ASSERT_NE(host.editor, nullptr);
    const juce::Point<int> origin = showPanel(host).getPosition();

    // The plug-in asks the host for the new size (audioMasterSizeWindow); the host fits its window.
    const auto zoomTo = [&](juce::Point<int> button, int width, int height) {
        click(button);
        for (int waited = 0; waited < 5000 && host.editor->getWidth() != width; waited += 20)
            pump(20);
        EXPECT_EQ(host.editor->getWidth(), width);
        EXPECT_EQ(host.editor->getHeight(), height);
        host.fit();
    };
    zoomTo(origin + zoomButton[1], 1440, 810); // 150 %
    const juce::Colour body = waitForColour(screen, origin + volumeBody * 1.5f, knobBody);
    EXPECT_TRUE(near(body, knobBody)) << body.toString();
    const juce::Colour title = waitForColour(screen, origin + juce::Point<int>(10, 80), band);
    EXPECT_TRUE(near(title, band)) << title.toString();

    zoomTo(origin + zoomButton[0] * 1.5f, 960, 540); // back to 100 %
    const juce::Colour margin = waitForColour(screen, origin + marginPoint, background);
    EXPECT_TRUE(near(margin, background)) << margin.toString();
}

// The right button's menu on a knob: its first entry resets the value to the default.
TEST_F(PanelInHost, MenuResetsAValueToItsDefault)
{
    HostWindow host(*plugin);
    ASSERT_NE(host.editor, nullptr);
    const juce::Point<int> origin = showPanel(host).getPosition();
    const float initial = volume().getValue();
    volume().setValue(0.0f);
    ASSERT_TRUE(near(waitForColour(screen, origin + volumeArcAtOne, arcTrack), arcTrack));

    const juce::Point<int> knob = origin + volumeKnob;
    mouse.movePointer(knob.x, knob.y);
    pump(50);
    mouse.button(3, true);
    pump(50);
    mouse.button(3, false);
    pump(300);
    typeKeys({"Down", "Return"});

    for (int waited = 0; waited < 5000 && volume().getValue() < initial - 1e-4f; waited += 20)
        pump(20);
    EXPECT_NEAR(volume().getValue(), initial, 1e-4f);
    EXPECT_TRUE(near(waitForColour(screen, origin + volumeArcAtOne, valueArc), valueArc));
}

// A double-click opens a value editor beside the knob; a typed value goes to the host.
TEST_F(PanelInHost, DoubleClickTakesATypedValue)
{
    HostWindow host(*plugin);
    ASSERT_NE(host.editor, nullptr);
    const juce::Point<int> origin = showPanel(host).getPosition();
    const juce::Point<int> knob = origin + volumeKnob;
    mouse.movePointer(knob.x, knob.y);
    pump(50);
    for (int press = 0; press < 2; ++press) {
        mouse.button(1, true);
        mouse.button(1, false);
    }
    pump(300);
    typeKeys({"minus", "6", "Return"}); // the whole text is selected: "-6" replaces it

    // -6 dB is a gain of about 0.5 on Volume's range of 0.001 to 2 (logarithmic).
    const float expected = static_cast<float>(std::log(0.5 / 0.001) / std::log(2.0 / 0.001));
    for (int waited = 0; waited < 5000 && std::abs(volume().getValue() - expected) > 0.002f; waited += 20)
        pump(20);
    EXPECT_NEAR(volume().getValue(), expected, 0.002f);
    const std::lock_guard<std::mutex> hold(listener.mutex);
    EXPECT_EQ(listener.begins, std::vector<int>{0});
}

// The value editor closes on Return (taking the value) and on Escape (leaving it): the panel shows
// again where the box was, right of the Volume knob over the next group's box.
TEST_F(PanelInHost, TheValueEditorClosesOnReturnAndOnEscape)
{
    HostWindow host(*plugin);
    ASSERT_NE(host.editor, nullptr);
    const juce::Point<int> origin = showPanel(host).getPosition();
    const juce::Point<int> underTheBox = origin + juce::Point<int>(160, 207);
    const juce::Colour box(44, 62, 80);
    ASSERT_TRUE(near(waitForColour(screen, underTheBox, box), box));
    const auto openEditor = [&] {
        const juce::Point<int> knob = origin + volumeKnob;
        mouse.movePointer(knob.x, knob.y);
        pump(50);
        for (int press = 0; press < 2; ++press) {
            mouse.button(1, true);
            mouse.button(1, false);
        }
        for (int waited = 0; waited < 5000 && near(screen.grab({underTheBox.x, underTheBox.y, 1, 1}).getPixelAt(0, 0), box);
             waited += 20)
            pump(20);
        EXPECT_FALSE(near(screen.grab({underTheBox.x, underTheBox.y, 1, 1}).getPixelAt(0, 0), box)) << "the box opened";
    };
    const struct {
        const char* key;
        float value;
    } cases[] = {{"Return", static_cast<float>(std::log(0.5 / 0.001) / std::log(2.0 / 0.001))}, {"Escape", -1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const float before = volume().getValue();
        openEditor();
        typeKeys({"minus", "6", c.key});
        EXPECT_TRUE(near(waitForColour(screen, underTheBox, box), box)) << "the box closed";
        EXPECT_NEAR(volume().getValue(), c.value < 0.0f ? before : c.value, 0.002f);
    }
}

// The host keeps rendering on its audio thread while the player opens and closes the editor.
TEST_F(PanelInHost, OpensAndClosesWhileAudioRuns)
{
    plugin->setPlayConfigDetails(0, 2, sampleRate, blockSize);
    plugin->prepareToPlay(sampleRate, blockSize);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        int note = 0;
        while (!stop.load()) {
            midi.clear();
            if (note++ % 40 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
            buffer.clear();
            plugin->processBlock(buffer, midi);
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    if (!std::isfinite(buffer.getSample(channel, i)))
                        finite.store(false);
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        HostWindow host(*plugin);
        ASSERT_NE(host.editor, nullptr);
        showPanel(host);
        volume().setValue(round % 2 ? 0.9f : 0.4f);
        pump(50);
    }
    stop.store(true);
    audio.join();
    plugin->releaseResources();
    EXPECT_GT(blocks.load(), 10);
    EXPECT_TRUE(finite.load());
}

// MIDI learn from the Volume knob's menu: the parameter and the knob follow the controller; the
// mapping and the zoom come back with the saved state in a fresh instance; forgetting removes it.
TEST(PanelLearnsInJuceHost, TheMappingAndTheZoomComeBackWithTheSong)
{
    juce::VSTPluginFormat format;
    learnKeepAndForget(
        [&] {
            std::unique_ptr<juce::AudioPluginInstance> plugin = createInstance(format);
            if (plugin) {
                plugin->setPlayConfigDetails(0, 2, sampleRate, blockSize);
                plugin->prepareToPlay(sampleRate, blockSize);
            }
            return plugin;
        },
        "vst2", true, true);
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
    const juce::Point<int> centre = juce::Point<int>(60, 50) + marginPoint;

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
