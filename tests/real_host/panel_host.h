#pragma once
// The panel inside a JUCE host's window, whichever plug-in format carries it: the host's message
// loop, its window around the editor, and the MIDI-learn round a player makes (learn, play, save the
// song, reopen it, forget), with screenshots of the panel at 100 % and 200 % kept as artefacts.

#include <juce_audio_processors/juce_audio_processors.h>

#include "panel_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace panel_host {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

inline void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Runs the host's message loop until the screen shows the colour at the point, or a generous time
// has passed (a loaded machine paints late); the colour last seen there.
inline juce::Colour waitForColour(const Screen& screen, juce::Point<int> point, juce::Colour wanted)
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

// One block of audio carrying a controller message on channel 1, as the host's audio thread plays it.
inline void playController(juce::AudioPluginInstance& plugin, int controller, int value)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, controller, value), 0);
    plugin.processBlock(buffer, midi);
}

// Plays the controller value until the screen shows the colour at the point, or five seconds pass;
// whether it did.
inline bool knobFollows(juce::AudioPluginInstance& plugin, const Screen& screen, int controller, int value,
                        juce::Point<int> point, juce::Colour wanted)
{
    for (int waited = 0; waited < 5000; waited += 20) {
        playController(plugin, controller, value);
        pump(20);
        if (near(screen.grab({point.x, point.y, 1, 1}).getPixelAt(0, 0), wanted))
            return true;
    }
    return false;
}

// The learn round on the Volume knob with controller 20. `create` makes a fresh, prepared instance;
// `format` names the screenshots ("vst2", "vst3"). `hostSeesOwnChanges`: the host's copy of the parameter
// follows the learned controller (the instrument tells the host of each move as of a panel edit: JUCE's
// VST 2 hosting then asks the plug-in, its VST 3 hosting takes the value from the edit calls).
// `keysReachThePanel`: a key pressed over the panel reaches it (Escape cancels learning), with no
// click after the menu that started the learning.
inline void learnKeepAndForget(const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& create,
                               const std::string& format, bool hostSeesOwnChanges, bool keysReachThePanel)
{
    Screen screen;
    XScreen input;
    ASSERT_TRUE(screen.available() && input.available()) << "no X display: run the tests under xvfb-run";
    constexpr int controller = 20;
    const float half = 64.0f / 127.0f;

    const auto rightClickAndChoose = [&](juce::Point<int> at, int downs) {
        input.movePointer(at.x, at.y);
        pump(50);
        input.button(3, true);
        pump(50);
        input.button(3, false);
        pump(300);
        for (int k = 0; k < downs; ++k) {
            input.key("Down", true);
            input.key("Down", false);
            pump(60);
        }
        input.key("Return", true);
        input.key("Return", false);
        pump(200);
    };
    // The Volume parameter as the host reads it, once the host's copy settled on `expected` (or two
    // seconds passed: the host refreshes its copy from its message loop).
    const auto volume = [](juce::AudioPluginInstance& plugin, float expected) {
        juce::AudioProcessorParameter& parameter = *plugin.getParameters()[0];
        for (int waited = 0; waited < 2000 && std::abs(parameter.getValue() - expected) > 0.002f; waited += 20)
            pump(20);
        return parameter.getValue();
    };

    juce::MemoryBlock song;
    {
        std::unique_ptr<juce::AudioPluginInstance> plugin = create();
        ASSERT_NE(plugin, nullptr);
        HostWindow host(*plugin);
        ASSERT_NE(host.editor, nullptr);
        pump(100);
        host.fit();
        const juce::Rectangle<int> area = host.editor->getScreenBounds();
        const juce::Point<int> origin = area.getPosition();
        ASSERT_TRUE(near(waitForColour(screen, origin + volumeArcAtOne, valueArc), valueArc));
        saveArtefact(screen.grab(area), "panel_" + format + "_100.png");

        // MIDI Learn is the menu's third choice (after reset and typing a value). Escape, or the
        // same choice again, stops the waiting: the controller then turns nothing.
        const auto learnsNothing = [&] {
            for (int k = 0; k < 10; ++k) {
                playController(*plugin, controller, 0);
                pump(30);
            }
            return near(screen.grab({(origin + volumeArcAtOne).x, (origin + volumeArcAtOne).y, 1, 1}).getPixelAt(0, 0),
                        valueArc);
        };
        if (keysReachThePanel) {
            rightClickAndChoose(origin + volumeKnob, 3);
            // Straight after the menu, with nothing clicked since: the menu took the keyboard focus
            // away, and the key reaches the panel all the same.
            input.movePointer((origin + marginPoint).x, (origin + marginPoint).y);
            pump(100);
            input.key("Escape", true);
            input.key("Escape", false);
            pump(300);
            EXPECT_TRUE(learnsNothing()) << "Escape cancels";
        }
        rightClickAndChoose(origin + volumeKnob, 3);
        rightClickAndChoose(origin + volumeKnob, 3);
        EXPECT_TRUE(learnsNothing()) << "choosing MIDI Learn again cancels";
        rightClickAndChoose(origin + volumeKnob, 3);
        EXPECT_TRUE(knobFollows(*plugin, screen, controller, 0, origin + volumeArcAtOne, arcTrack))
            << "the first controller moved is learnt and the knob follows it";
        if (hostSeesOwnChanges)
            EXPECT_NEAR(volume(*plugin, 0.0f), 0.0f, 0.002f);
        EXPECT_TRUE(knobFollows(*plugin, screen, controller, 127, origin + volumeArcAtOne, valueArc));
        if (hostSeesOwnChanges)
            EXPECT_NEAR(volume(*plugin, 1.0f), 1.0f, 0.002f);
        for (int k = 0; k < 5; ++k)
            playController(*plugin, controller, 64);
        pump(100);
        if (hostSeesOwnChanges) {
            EXPECT_NEAR(volume(*plugin, half), half, 0.002f) << "across the knob's range";
            // Another controller is not the learnt one.
            for (int k = 0; k < 5; ++k)
                playController(*plugin, controller + 1, 0);
            EXPECT_NEAR(volume(*plugin, half), half, 0.002f);
        }

        input.movePointer((origin + zoomButton[2]).x, (origin + zoomButton[2]).y);
        pump(30);
        input.button(1, true);
        pump(30);
        input.button(1, false);
        for (int waited = 0; waited < 5000 && host.editor->getWidth() != 1920; waited += 20)
            pump(20);
        EXPECT_EQ(host.editor->getWidth(), 1920); // 200 %
        host.fit();
        EXPECT_TRUE(near(waitForColour(screen, origin + marginPoint * 2.0f, background), background));
        saveArtefact(screen.grab(host.editor->getScreenBounds()), "panel_" + format + "_200.png");
        plugin->getStateInformation(song);
        ASSERT_GT(song.getSize(), 0u);
    }

    // The song reopened in a fresh instance: the value, the zoom and the mapping are back.
    std::unique_ptr<juce::AudioPluginInstance> plugin = create();
    ASSERT_NE(plugin, nullptr);
    plugin->setStateInformation(song.getData(), static_cast<int>(song.getSize()));
    EXPECT_NEAR(volume(*plugin, half), half, 0.002f) << "the value the controller left";
    HostWindow host(*plugin);
    ASSERT_NE(host.editor, nullptr);
    pump(100);
    for (int waited = 0; waited < 5000 && host.editor->getWidth() != 1920; waited += 20)
        pump(20);
    EXPECT_EQ(host.editor->getWidth(), 1920) << "the zoom came back with the song";
    host.fit();
    const juce::Point<int> origin = host.editor->getScreenBounds().getPosition();
    EXPECT_TRUE(near(waitForColour(screen, origin + marginPoint * 2.0f, background), background));
    EXPECT_TRUE(knobFollows(*plugin, screen, controller, 127, origin + volumeArcAtOne * 2.0f, valueArc))
        << "the mapping came back with the song";

    // Forget MIDI Learn is the fourth choice where a mapping exists.
    rightClickAndChoose(origin + volumeKnob * 2.0f, 4);
    pump(300);
    for (int k = 0; k < 10; ++k) {
        playController(*plugin, controller, 0);
        pump(20);
    }
    pump(200);
    EXPECT_TRUE(near(screen.grab({(origin + volumeArcAtOne * 2.0f).x, (origin + volumeArcAtOne * 2.0f).y, 1, 1})
                         .getPixelAt(0, 0),
                     valueArc))
        << "forgotten: the controller no longer turns the knob";
    if (hostSeesOwnChanges) {
        EXPECT_NEAR(volume(*plugin, 1.0f), 1.0f, 0.002f);
        juce::MemoryBlock after;
        plugin->getStateInformation(after);
        EXPECT_EQ(after.toString().indexOf("midiLearn"), -1);
    }
}

} // namespace panel_host
