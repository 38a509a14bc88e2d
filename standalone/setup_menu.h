#pragma once
// orv::SetupMenu: the content of the program's "Setup" dialog, a fixed 280 x 490 panel in light greys
// where the user picks the audio device type, the output device, one output channel pair, the sample
// rate, the buffer size and the enabled MIDI inputs. Every choice applies at once through the settings
// object; the panel refills itself on every device change it reports. Message thread only.

#include "standalone/audio_midi_setup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace orv {

// The look of the panel's combo boxes, lists, scroll bars and pop-up menus.
class SetupMenuStyle : public juce::LookAndFeel_V4 {
public:
    void drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                       bool isMouseDown) override;
    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool isScrollUpArrow) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox& box) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
};

// A list with a check box on every row; clicking a row toggles it. Listeners hear of every click
// asynchronously.
class MultiSelectionList : public juce::ListBox, public juce::ListBoxModel, public juce::AsyncUpdater {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void selectionChanged(MultiSelectionList& list) = 0;
    };

    MultiSelectionList();
    ~MultiSelectionList() override;

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override;
    void handleAsyncUpdate() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    // None does nothing; every other type posts the update, the synchronous one also delivers it now.
    void notifyListeners(juce::NotificationType type);

    std::vector<std::string> items; // one text per row, filled by the panel

private:
    std::vector<Listener*> listeners_;
    // Tells handleAsyncUpdate that a listener deleted the list.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class SetupMenu : public juce::Component,
                  public juce::ChangeListener,
                  public juce::ComboBox::Listener,
                  public juce::Button::Listener,
                  public MultiSelectionList::Listener {
public:
    explicit SetupMenu(AudioMidiSetup& setup);
    ~SetupMenu() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void selectionChanged(MultiSelectionList& list) override;
    void buttonClicked(juce::Button* button) override;

    // Refills every control from the settings object.
    void refresh();

    // For tests and the dialog: the controls as the user sees them.
    juce::ComboBox& deviceTypes() { return deviceTypeBox; }
    juce::ComboBox& outputDevices() { return outputDeviceBox; }
    juce::ComboBox& sampleRates() { return sampleRateBox; }
    juce::ComboBox& bufferSizes() { return bufferSizeBox; }
    MultiSelectionList& outputPairs() { return outputPairList; }
    MultiSelectionList& midiInputs() { return midiInputList; }
    juce::TextButton& edit() { return editButton; }
    // Why no audio device is open (shown in place of the output channels), and where notes come from.
    const juce::Label& deviceProblem() const { return deviceProblemLabel; }
    const juce::Label& midiSource() const { return midiSourceLabel; }

private:
    void fillDeviceTypes();
    void fillOutputDevices();
    void fillSampleRates();
    void fillBufferSizes();
    void fillMidiInputs();
    void fillOutputPairs();
    void showDeviceProblemAndMidiSource();

    AudioMidiSetup& setup;
    SetupMenuStyle style;
    juce::Label deviceTypeLabel;
    juce::ComboBox deviceTypeBox;
    juce::Label outputDeviceLabel;
    juce::ComboBox outputDeviceBox;
    juce::Label outputPairLabel;
    MultiSelectionList outputPairList;
    juce::Label sampleRateLabel;
    juce::ComboBox sampleRateBox;
    juce::Label bufferSizeLabel;
    juce::ComboBox bufferSizeBox;
    juce::Label midiInputLabel;
    MultiSelectionList midiInputList;
    juce::TextButton editButton;
    juce::TextButton closeButton;
    juce::Label deviceProblemLabel;
    juce::Label midiSourceLabel;
};

} // namespace orv
