/*
 * The standalone window's content. It hosts the VST2 plugin, drives it from the JUCE audio device
 * and feeds it MIDI, and shows a bar with a Setup button and the CPU load. The constructor swaps
 * JUCE's JACK device type for the program's own, whose client also carries jackMidi's port.
 * initialisePlugin then creates the plugin, sizes the window to its editor plus the bar, and opens
 * audio with two outputs. MIDI inputs push into midiRing on their thread, and each audio block
 * merges those messages with the timed ones in jackMidiRing before processReplacing.
 */
#include "standalone/main_content_component.h"

#include "platform/float_mode.h"
#include "plugin/editor_shell.h"
#include "standalone/jack_audio_device.h"
#include "standalone/setup_menu.h"
#include "standalone/vst_entry.h"

#include <array>
#include <cstring>

namespace orv {

namespace {

const juce::Colour kBarText(200, 200, 200);
// The CPU label's text colour above 80 %.
const juce::Colour kOverloaded(255, 0, 0);

} // namespace

MainContentComponent::MainContentComponent(std::string settingsPath)
    : audioMidiSetup(deviceManager, this, std::move(settingsPath))
{
    setupButton.setButtonText("Setup");
    StandaloneInterface::currentStandalone = this;

    // The bar height is zero without the bar, and it is added to every window size taken from the
    // plugin's editor.
    barHeight_ = kBarHeight * (showBar ? 1 : 0);
    setStandaloneBarHeight(barHeight_);

    // The component itself ignores clicks, while its children still get them.
    setInterceptsMouseClicks(false, true);

    if (showBar) {
        addAndMakeVisible(setupButton);
        setupButton.addListener(this);
        setupButton.setColour(juce::TextButton::buttonColourId, juce::Colour(50, 50, 50));
        setupButton.setColour(juce::TextButton::textColourOnId, kBarText);
        setupButton.setColour(juce::TextButton::textColourOffId, kBarText);
        setupButton.setLookAndFeel(&buttonStyle);
        addAndMakeVisible(cpuLabel);
        cpuLabel.setColour(juce::Label::textColourId, kBarText);
        cpuLabel.setJustificationType(juce::Justification::centredRight);
        cpuLabel.setFont(juce::Font("Helvetica", 12.0f, juce::Font::plain));
        cpuLabel.setText("0 %", juce::dontSendNotification);
    }
    setSize(200, 200);
    // The program's own JACK device in place of JUCE's: one client, named for the program, with the
    // audio ports and the MIDI input.
    for (juce::AudioIODeviceType* type : deviceManager.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK") {
            // Removed first so that only one type is named "JACK"; the loop breaks because removal
            // changes the array it walks.
            deviceManager.removeAudioDeviceType(type);
            break;
        }
    auto jack = std::make_unique<JackAudioDeviceType>(getExecutableBaseName(), &jackMidi);
    jack->scanForDevices(); // the manager has scanned the types it made already
    deviceManager.addAudioDeviceType(std::move(jack));
    deviceManager.addChangeListener(&deviceWatch);
}

MainContentComponent::~MainContentComponent()
{
    // Open Setup dialogs go first, because their panels were built on audioMidiSetup.
    for (auto& dialog : setupDialogs)
        delete dialog.getComponent();
    setupDialogs.clear();
    stopTimer();
    // The settings are saved while the device and MIDI inputs are still as the user left them,
    // before the inputs are disabled and audio shuts down.
    audioMidiSetup.saveSettings();
    for (const std::string& name : audioMidiSetup.getMidiInputNames())
        audioMidiSetup.enableMidiInput(name, false);
    deviceManager.removeChangeListener(&deviceWatch);
    // Audio stops before the plugin is closed, so no audio callback reaches a closed plugin.
    shutdownAudio();
    if (plugin) {
        plugin->dispatcher(plugin, vst2::effEditClose, 0, 0, nullptr, 0.0f);
        plugin->dispatcher(plugin, vst2::effClose, 0, 0, nullptr, 0.0f);
        plugin = nullptr;
    }
    setupButton.setLookAndFeel(nullptr);
    if (StandaloneInterface::currentStandalone == this)
        StandaloneInterface::currentStandalone = nullptr;
}

void MainContentComponent::initialisePlugin()
{
    // Without a plugin, no editor opens, audio is not opened and the timer does not start.
    plugin = vst::createPluginInstance(VSTPluginMain, this);
    if (!plugin)
        return;
    vst2::ERect* rect = nullptr;
    plugin->dispatcher(plugin, vst2::effEditGetRect, 0, 0, &rect, 0.0f);
    // The editor's size plus the bar, e.g. left 0, right 400, top 0, bottom 300 gives 400 by 300
    // plus barHeight_.
    if (rect)
        setSize(rect->right - rect->left, rect->bottom - rect->top + barHeight_);
    // The editor is opened only when the component already sits on a native window.
    if (auto* peer = getPeer())
        plugin->dispatcher(plugin, vst2::effEditOpen, 0, 0, peer->getNativeHandle(), 0.0f);
    setAudioChannels(0, 2);
    repaint();
    startTimer(200);
}

// ---- MIDI input thread ----

void MainContentComponent::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    // Messages are dropped unless a device is playing, so the ring fills only while audio blocks
    // drain it.
    auto* device = deviceManager.getCurrentAudioDevice();
    if (!device || !device->isPlaying())
        return;
    const auto* bytes = message.getRawData();
    const int length = message.getRawDataSize();
    if (!isRingMidiMessage(bytes, length))
        return;
    midiRing.push(bytes, length);
}

// ---- audio device thread ----

void MainContentComponent::prepareToPlay(int, double sampleRate)
{
    if (!plugin)
        return;
    // The sample rate is set first, then effMainsChanged 1 resumes the plugin, and JACK messages
    // are accepted only after that.
    plugin->dispatcher(plugin, vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    plugin->dispatcher(plugin, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
    jackMidi.setAccepting(true);
}

void MainContentComponent::releaseResources()
{
    // The reverse of prepareToPlay: JACK messages stop before the plugin is suspended.
    jackMidi.setAccepting(false);
    if (plugin)
        plugin->dispatcher(plugin, vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
}

void MainContentComponent::getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill)
{
    // Subnormals flushed to zero for the callback; the device thread's mode comes back after it.
    const platform::ScopedFlushDenormals flushDenormals;
    // Cleared first so that every early return leaves silence.
    bufferToFill.clearActiveBufferRegion();
    juce::AudioBuffer<float>* buffer = bufferToFill.buffer;
    if (!plugin || !buffer || buffer->getNumChannels() < 2)
        return;
    // Only the first two outputs are used, and the rest stay null.
    std::array<float*, 16> outputs{};
    outputs[0] = buffer->getWritePointer(0, bufferToFill.startSample);
    outputs[1] = buffer->getWritePointer(1, bufferToFill.startSample);
    // Messages from the MIDI inputs come first, without timing, then the JACK messages at their
    // frames within this block.
    midiEvents.fillFrom(midiRing);
    midiEvents.appendTimedFrom(jackMidiRing, bufferToFill.numSamples);
    plugin->dispatcher(plugin, vst2::effProcessEvents, 0, 0, midiEvents.events(), 0.0f);
    plugin->processReplacing(plugin, nullptr, outputs.data(), bufferToFill.numSamples);
}

// ---- message thread ----

void MainContentComponent::followAudioDevice()
{
    // The JACK device puts the MIDI port on its client while it is open.
    audioMidiSetup.setClockedMidiPort(jackMidi.fullPortName());
}

void MainContentComponent::timerCallback()
{
    // The first tick repaints once after the editor has opened.
    if (firstTick) {
        firstTick = false;
        repaint();
    }
    if (!showBar)
        return;
    showCpuLoad(static_cast<int>(deviceManager.getCpuUsage() * 100.0));
}

void MainContentComponent::showCpuLoad(int load)
{
    // The colour changes only when the load crosses 80 %, e.g. 81 turns the label red and 80
    // brings back the bar colour.
    if (load > 80 && !cpuOverloaded) {
        cpuLabel.setColour(juce::Label::textColourId, kOverloaded);
        cpuOverloaded = true;
    } else if (load <= 80 && cpuOverloaded) {
        cpuLabel.setColour(juce::Label::textColourId, kBarText);
        cpuOverloaded = false;
    }
    cpuLabel.setText(juce::String(load) + " %", juce::dontSendNotification);
}

void MainContentComponent::resized()
{
    if (!showBar)
        return;
    const int h = getHeight();
    const int w = getWidth();
    // The button is as tall as its style needs for the whole 12-point label (descenders included),
    // centred in the bar.
    setupButton.setBounds(10, h - barHeight_ + 2, 60, barHeight_ - 4);
    // The label is right-justified, ending 10 px from the right edge.
    cpuLabel.setBounds(w - 70, h - barHeight_ + 5, 60, barHeight_ - 8);
}

void MainContentComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(10, 10, 10));
}

vst2::VstIntPtr MainContentComponent::handleAudioMasterCall(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                                            vst2::VstIntPtr value, void* ptr, float)
{
    switch (opcode) {
    case vst2::audioMasterSizeWindow:
        // The editor asks for a new size, with width in index and height in value; the bar is
        // added, and the whole peer is repainted.
        setSize(index, static_cast<int>(value) + barHeight_);
        if (auto* peer = getPeer())
            peer->repaint(peer->getBounds().withZeroOrigin());
        return 1;
    case vst2::audioMasterCanDo:
        // Of the capability names, only "sizeWindow" is answered yes.
        return ptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0 ? 1 : 0;
    default:
        return 0;
    }
}

void MainContentComponent::buttonClicked(juce::Button* button)
{
    if (button == &setupButton)
        showAudioAndMidiSetup();
}

void MainContentComponent::showAudioAndMidiSetup()
{
    auto panel = std::make_unique<SetupMenu>(audioMidiSetup);
    panel->setSize(280, 490);
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Setup";
    options.content.setOwned(panel.release());
    options.componentToCentreAround = this;
    options.dialogBackgroundColour = juce::Colour(61, 61, 61);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    // Entries whose dialog has been deleted compare equal to null and are pruned before the new
    // dialog is added.
    std::erase_if(setupDialogs, [](const auto& dialog) { return dialog == nullptr; });
    setupDialogs.emplace_back(options.launchAsync());
}

} // namespace orv
