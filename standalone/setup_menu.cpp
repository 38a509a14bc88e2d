/*
 * Builds the audio and MIDI setup panel over an AudioMidiSetup. SetupMenu fills its boxes and
 * lists from the settings object and writes the user's choices back through its setters; each
 * change the settings object broadcasts makes it refill everything. Refills select items without
 * notification, so rebuilding the controls never echoes a value back into the settings.
 * MultiSelectionList is a checkbox list whose clicks reach its listeners later, on the message
 * thread, and SetupMenuStyle draws the panel's boxes, menus and scroll bars.
 */
#include "standalone/setup_menu.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orv {

namespace {

const juce::Colour kPanel(245, 245, 245);
const juce::Colour kOutline(189, 189, 189);
const juce::Colour kText(33, 33, 33);
const juce::Colour kArrow(97, 97, 97);
const juce::Colour kLabel(66, 66, 66);

juce::Font helvetica12()
{
    return juce::Font("Helvetica", 12.0f, juce::Font::plain);
}

juce::String utf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str());
}

// Fills a box with texts (ids 1, 2, ...) and selects, without notification, the item at `selected`
// (none when it is -1).
void fillBox(juce::ComboBox& box, const std::vector<std::string>& texts, int selected)
{
    box.clear(juce::dontSendNotification);
    for (std::size_t i = 0; i < texts.size(); ++i)
        box.addItem(utf8(texts[i]), static_cast<int>(i) + 1);
    // Ids start at 1 because JUCE reserves 0 for "nothing selected": selected -1 gives id 0 and an
    // empty box, while index 2 selects id 3.
    box.setSelectedId(selected + 1, juce::dontSendNotification);
}

// The last index whose value equals `current`, else -1.
template <typename T>
int lastIndexOf(const std::vector<T>& values, const T& current)
{
    // Scanning to the end lets the last of several equal entries win; a value not in the list
    // gives -1 and so no selection.
    int found = -1;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] == current)
            found = static_cast<int>(i);
    return found;
}

} // namespace

// ---- SetupMenuStyle ----

void SetupMenuStyle::drawScrollbar(juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                   bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool)
{
    juce::Colour thumb(117, 117, 117);
    if (mouseOver)
        thumb = thumb.brighter(0.25f);
    // The thumb is inset by one pixel on each side; std::max keeps a bar or thumb thinner than two
    // pixels from getting a negative size.
    juce::Rectangle<float> area = vertical
        ? juce::Rectangle<float>(float(x + 1), float(thumbStart + 1), float(std::max(0, width - 2)),
                                 float(std::max(0, thumbSize - 2)))
        : juce::Rectangle<float>(float(thumbStart + 1), float(y + 1), float(std::max(0, thumbSize - 2)),
                                 float(std::max(0, height - 2)));
    g.setColour(thumb);
    g.fillRoundedRectangle(area, 4.0f);
}

void SetupMenuStyle::drawPopupMenuBackground(juce::Graphics& g, int, int)
{
    g.fillAll(juce::Colour(238, 238, 238));
}

void SetupMenuStyle::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                       bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                       const juce::String& text, const juce::String& shortcutKeyText,
                                       const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    if (isSeparator) {
        auto r = area.reduced(5, 0);
        // Moves the separator line to the vertical middle of the item: for an item 9 pixels high
        // it starts 4 pixels down.
        r.removeFromTop(juce::roundToInt(r.getHeight() * 0.5f - 0.5f));
        g.setColour(kText.withAlpha(0.3f));
        g.fillRect(r.removeFromTop(1));
        return;
    }
    const juce::Colour textColour = textColourToUse ? *textColourToUse : kText;
    auto r = area.reduced(1);
    if (isHighlighted && isActive) {
        g.setColour(juce::Colour(224, 224, 224));
        g.fillRect(r);
        g.setColour(kText);
    } else {
        g.setColour(textColour.withMultipliedAlpha(isActive ? 1.0f : 0.5f));
    }
    r.reduce(std::min(5, area.getWidth() / 20), 0);
    juce::Font font = helvetica12();
    // Caps the font so the text fits. An item 22 pixels high leaves 20 after the 1-pixel inset,
    // which gives a cap of about 15.4, so the 12-point font stays as it is.
    const float maxFontHeight = r.getHeight() / 1.3f;
    if (font.getHeight() > maxFontHeight)
        font.setHeight(maxFontHeight);
    g.setFont(font);

    // A square strip as wide as the capped font height is kept on the left for an icon or tick
    // even when neither is drawn, so all item texts line up.
    const auto iconArea = r.removeFromLeft(juce::roundToInt(maxFontHeight)).toFloat();
    if (icon) {
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
    } else if (isTicked) {
        const auto tick = getTickShape(1.0f);
        g.fillPath(tick, tick.getTransformToScaleToFit(iconArea.reduced(iconArea.getWidth() / 5, 0).toFloat(), true));
    }
    if (hasSubMenu) {
        const float arrowH = 0.6f * getPopupMenuFont().getAscent();
        const float x = static_cast<float>(r.removeFromRight(static_cast<int>(arrowH)).getX());
        const float halfH = static_cast<float>(r.getCentreY());
        juce::Path path;
        path.startNewSubPath(x, halfH - arrowH * 0.5f);
        path.lineTo(x + arrowH * 0.6f, halfH);
        path.lineTo(x, halfH + arrowH * 0.5f);
        g.strokePath(path, juce::PathStrokeType(2.0f));
    }
    r.removeFromRight(3);
    g.drawFittedText(text, r, juce::Justification::centredLeft, 1);
    if (shortcutKeyText.isNotEmpty()) {
        juce::Font small = font;
        small.setHeight(font.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        g.setFont(small);
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void SetupMenuStyle::drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool up)
{
    // A triangle 0.6 of the height wide, centred across the strip: pointing up, its base is at 0.6
    // of the height and its tip at 0.3; pointing down, the two swap.
    const float a = 0.3f * height;
    const float centre = width / 2.0f;
    const float base = up ? 0.6f * height : 0.3f * height;
    const float point = up ? 0.3f * height : 0.6f * height;
    juce::Path arrow;
    arrow.addTriangle(centre - a, base, centre + a, base, centre, point);
    g.setColour(kArrow.withAlpha(0.5f));
    g.fillPath(arrow);
}

void SetupMenuStyle::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                  juce::ComboBox& box)
{
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, float(width), float(height), 2.0f);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle(0.5f, 0.5f, float(std::max(0, width - 1)), float(std::max(0, height - 1)), 2.0f, 1.0f);
    const float w = static_cast<float>(box.getWidth());
    juce::Path arrow;
    // The arrow sits in the box's right 20 pixels, which positionComboBoxText leaves free by
    // making the text label 30 pixels narrower than the box.
    arrow.addTriangle(w - 20.0f, 7.0f, w - 10.0f, 7.0f, w - 15.0f, 13.0f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.fillPath(arrow);
}

juce::Font SetupMenuStyle::getComboBoxFont(juce::ComboBox&)
{
    return helvetica12();
}

juce::Label* SetupMenuStyle::createComboBoxTextBox(juce::ComboBox&)
{
    return new juce::Label({}, {});
}

void SetupMenuStyle::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The text starts one pixel in and two down, inside the rounded outline, and stops 30 pixels
    // short of the right edge, clear of the arrow.
    label.setBounds(1, 2, box.getWidth() - 30, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

// ---- MultiSelectionList ----

MultiSelectionList::MultiSelectionList() : juce::ListBox({}, nullptr)
{
    // The list is its own model, so its rows come straight from items and its clicks reach
    // listBoxItemClicked below.
    setModel(this);
    setMultipleSelectionEnabled(true);
    setClickingTogglesRowSelection(true);
    setOutlineThickness(1);
    setColour(juce::ListBox::backgroundColourId, kPanel);
    setColour(juce::ListBox::outlineColourId, kOutline);
}

MultiSelectionList::~MultiSelectionList()
{
    *alive_ = false;
    setModel(nullptr);
}

int MultiSelectionList::getNumRows()
{
    return static_cast<int>(items.size());
}

void MultiSelectionList::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= getNumRows())
        return;
    g.setColour(kPanel);
    g.fillRect(0, 0, width, height);
    // The check box is a square of the row height minus 10, placed at (5, 4): a 22-pixel row gives
    // a 12-pixel box, and the text begins at x 25, to its right.
    const float s = static_cast<float>(height - 10);
    const juce::Colour colour = selected ? juce::Colours::black : juce::Colour(158, 158, 158);
    g.setColour(colour);
    g.drawRoundedRectangle(5.0f, 4.0f, s, s, 3.0f, 1.0f);
    if (selected) {
        juce::Path tick;
        tick.startNewSubPath(7.0f, s - 1.0f);
        tick.lineTo(10.0f, s + 1.0f);
        tick.lineTo(s + 2.0f, 6.0f);
        g.strokePath(tick, juce::PathStrokeType(1.5f));
    }
    g.setFont(helvetica12());
    g.drawText(utf8(items[static_cast<std::size_t>(row)]), 25, 0, width - 25, height, juce::Justification::centredLeft,
               true);
}

void MultiSelectionList::listBoxItemClicked(int, const juce::MouseEvent&)
{
    // Listeners hear of clicks later, on the message thread; several clicks made before that
    // update runs coalesce into one selectionChanged per listener.
    triggerAsyncUpdate();
}

void MultiSelectionList::handleAsyncUpdate()
{
    const std::shared_ptr<bool> alive = alive_;
    // Iterates over a copy, newest listener first, so a listener that adds or removes listeners
    // during its call does not disturb the loop.
    const std::vector<Listener*> listeners = listeners_;
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
        (*it)->selectionChanged(*this);
        if (!*alive)
            return;
    }
}

void MultiSelectionList::addListener(Listener* listener)
{
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void MultiSelectionList::removeListener(Listener* listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void MultiSelectionList::notifyListeners(juce::NotificationType type)
{
    if (type == juce::dontSendNotification)
        return;
    triggerAsyncUpdate();
    // sendNotificationSync delivers at once through handleUpdateNowIfNeeded; any other sending
    // type waits for the message loop.
    if (type == juce::sendNotificationSync)
        handleUpdateNowIfNeeded();
}

// ---- SetupMenu ----

SetupMenu::SetupMenu(AudioMidiSetup& settings) : setup(settings)
{
    // From here on, each change the settings object broadcasts refills the whole panel through
    // changeListenerCallback; the destructor removes the listener again.
    setup.addChangeListener(this);
    // The fixed 280 by 490 size matches the layout in resized, whose Close button ends 10 pixels
    // above the bottom edge.
    setSize(280, 490);

    for (juce::Label* label : {&deviceTypeLabel, &outputDeviceLabel, &outputPairLabel, &sampleRateLabel,
                               &bufferSizeLabel, &midiInputLabel}) {
        label->setFont(helvetica12());
        label->setColour(juce::Label::textColourId, kLabel);
    }
    for (juce::ComboBox* box : {&deviceTypeBox, &outputDeviceBox, &sampleRateBox, &bufferSizeBox}) {
        box->setLookAndFeel(&style);
        box->setColour(juce::ComboBox::backgroundColourId, kPanel);
        box->setColour(juce::ComboBox::outlineColourId, kOutline);
        box->setColour(juce::ComboBox::textColourId, kText);
        box->setColour(juce::ComboBox::arrowColourId, kArrow);
        box->addListener(this);
    }
    deviceTypeLabel.setText("Audio Device", juce::dontSendNotification);
    outputDeviceLabel.setText("Audio Output", juce::dontSendNotification);
    outputPairLabel.setText("Output Channels", juce::dontSendNotification);
    sampleRateLabel.setText("Sample Rate", juce::dontSendNotification);
    bufferSizeLabel.setText("Buffer Size", juce::dontSendNotification);
    midiInputLabel.setText("MIDI Inputs", juce::dontSendNotification);
    for (MultiSelectionList* list : {&outputPairList, &midiInputList}) {
        list->setLookAndFeel(&style);
        list->addListener(this);
    }
    for (juce::Component* child :
         std::initializer_list<juce::Component*>{&deviceTypeLabel, &deviceTypeBox, &outputDeviceLabel, &outputDeviceBox,
                                                 &outputPairLabel, &outputPairList, &sampleRateLabel, &sampleRateBox,
                                                 &bufferSizeLabel, &bufferSizeBox, &midiInputLabel, &midiInputList})
        addAndMakeVisible(child);

    for (juce::TextButton* button : {&editButton, &closeButton}) {
        button->addListener(this);
        button->setColour(juce::TextButton::buttonColourId, kPanel);
        button->setColour(juce::TextButton::buttonOnColourId, kPanel);
        button->setColour(juce::TextButton::textColourOffId, kText);
        button->setColour(juce::TextButton::textColourOnId, kText);
    }
    editButton.setButtonText("Edit");
    // Added hidden; refresh shows it only while the settings object reports a control panel.
    addChildComponent(editButton);
    closeButton.setButtonText("Close");
    addAndMakeVisible(closeButton);

    for (juce::Label* label : {&deviceProblemLabel, &midiSourceLabel}) {
        label->setFont(juce::Font("Helvetica", 11.0f, juce::Font::plain));
        label->setColour(juce::Label::textColourId, kLabel);
        label->setJustificationType(juce::Justification::topLeft);
        label->setMinimumHorizontalScale(1.0f);
        addChildComponent(label);
    }
    deviceProblemLabel.setColour(juce::Label::textColourId, juce::Colour(170, 30, 30));
    midiSourceLabel.setVisible(true);

    refresh();
}

SetupMenu::~SetupMenu()
{
    setup.removeChangeListener(this);
    // Detaches the style from every control, so none of them keeps a pointer to it once the panel
    // is gone.
    for (juce::ComboBox* box : {&deviceTypeBox, &outputDeviceBox, &sampleRateBox, &bufferSizeBox})
        box->setLookAndFeel(nullptr);
    outputPairList.setLookAndFeel(nullptr);
    midiInputList.setLookAndFeel(nullptr);
}

void SetupMenu::paint(juce::Graphics& g)
{
    g.fillAll(kPanel);
}

void SetupMenu::resized()
{
    deviceTypeLabel.setBounds(17, 10, 80, 15);
    // Each label sits 18 pixels above its control. The next label is 30 below the previous
    // control's top, or 10 below a list's bottom, so the boxes land at y 28, 76, 252 and 300 and
    // the 100-pixel lists at 124 and 348.
    deviceTypeBox.setBounds(20, deviceTypeLabel.getY() + 18, 240, 20);
    outputDeviceLabel.setBounds(17, deviceTypeBox.getY() + 30, 80, 15);
    outputDeviceBox.setBounds(20, outputDeviceLabel.getY() + 18, 240, 20);
    outputPairLabel.setBounds(17, outputDeviceBox.getY() + 30, 120, 15);
    outputPairList.setBounds(20, outputPairLabel.getY() + 18, 240, 100);
    sampleRateLabel.setBounds(17, outputPairList.getBottom() + 10, 80, 15);
    sampleRateBox.setBounds(20, sampleRateLabel.getY() + 18, 240, 20);
    bufferSizeLabel.setBounds(17, sampleRateBox.getY() + 30, 80, 15);
    bufferSizeBox.setBounds(20, bufferSizeLabel.getY() + 18, 240, 20);
    midiInputLabel.setBounds(17, bufferSizeBox.getY() + 30, 80, 15);
    midiInputList.setBounds(20, midiInputLabel.getY() + 18, 240, 100);
    editButton.setBounds(deviceTypeBox.getRight() - 30, 10, 30, 15);
    closeButton.setBounds(getWidth() - 50, getHeight() - 30, 40, 20);
    // The device problem note takes the output pair list's place, and
    // showDeviceProblemAndMidiSource shows only one of the two at a time.
    deviceProblemLabel.setBounds(outputPairList.getBounds());
    // The MIDI source note fills the gap between the MIDI list and the panel's bottom, left of the
    // Close button: at 280 by 490 that is 208 by 38 pixels, starting at y 450.
    midiSourceLabel.setBounds(17, midiInputList.getBottom() + 2, closeButton.getX() - 22, getHeight() - midiInputList.getBottom() - 4);
}

void SetupMenu::refresh()
{
    fillDeviceTypes();
    fillOutputDevices();
    fillSampleRates();
    fillBufferSizes();
    fillMidiInputs();
    fillOutputPairs();
    editButton.setVisible(setup.hasControlPanel());
    showDeviceProblemAndMidiSource();
}

void SetupMenu::showDeviceProblemAndMidiSource()
{
    const std::string problem = setup.audioDeviceProblem();
    deviceProblemLabel.setText(juce::String::fromUTF8(problem.c_str()), juce::dontSendNotification);
    deviceProblemLabel.setVisible(!problem.empty());
    // While the settings report a device problem, its text replaces the output pair list; an empty
    // problem text brings the list back.
    outputPairList.setVisible(problem.empty());

    std::string source;
    if (!problem.empty())
        source = "Notes are taken only while an audio device plays.";
    else if (!setup.clockedMidiPort().empty())
        source = "Notes come from the JACK MIDI port " + setup.clockedMidiPort() + " and the ticked inputs.";
    else if (setup.getMidiInputNames().empty())
        source = "Notes come from ALSA MIDI inputs; none is connected.";
    else
        source = "Notes come from the ticked ALSA MIDI inputs.";
    midiSourceLabel.setText(juce::String::fromUTF8(source.c_str()), juce::dontSendNotification);
}

void SetupMenu::fillDeviceTypes()
{
    const std::vector<std::string> types = setup.getDeviceTypeNames();
    fillBox(deviceTypeBox, types, lastIndexOf(types, setup.getDeviceTypeName()));
}

void SetupMenu::fillOutputDevices()
{
    const std::vector<std::string> devices = setup.getOutputDeviceNames();
    fillBox(outputDeviceBox, devices, lastIndexOf(devices, setup.getDeviceName()));
}

void SetupMenu::fillSampleRates()
{
    // Shown as whole hertz; the selected item is the rate that equals the current one exactly.
    const std::vector<double> rates = setup.getSampleRates();
    std::vector<std::string> texts;
    for (double rate : rates)
        texts.push_back(std::to_string(static_cast<long long>(rate)));
    fillBox(sampleRateBox, texts, lastIndexOf(rates, setup.getSampleRate()));
}

void SetupMenu::fillBufferSizes()
{
    const std::vector<int> sizes = setup.getBufferSizes();
    std::vector<std::string> texts;
    for (int size : sizes)
        texts.push_back(std::to_string(size));
    fillBox(bufferSizeBox, texts, lastIndexOf(sizes, setup.getBufferSize()));
}

void SetupMenu::fillMidiInputs()
{
    midiInputList.items.clear();
    midiInputList.updateContent();
    for (const std::string& name : setup.getMidiInputNames()) {
        midiInputList.items.push_back(name);
        // updateContent after each push lets the ListBox count the new row, since it only selects
        // rows within the count it last read.
        midiInputList.updateContent();
        if (setup.isMidiInputEnabled(name))
            midiInputList.selectRow(static_cast<int>(midiInputList.items.size()) - 1, true, false);
    }
}

void SetupMenu::fillOutputPairs()
{
    outputPairList.items.clear();
    outputPairList.updateContent();
    const std::vector<std::string> names = setup.getOutputChannelPairNames();
    for (std::size_t k = 0; k < names.size(); ++k) {
        outputPairList.items.push_back(names[k]);
        outputPairList.updateContent();
        if (setup.isOutputPairActive(static_cast<int>(k)))
            outputPairList.selectRow(static_cast<int>(k), true, false);
    }
}

void SetupMenu::comboBoxChanged(juce::ComboBox* box)
{
    // Every box is read back through its shown text: device names as they are, rates and sizes
    // parsed as numbers, so "48000" gives 48000.0.
    const std::string text = box->getText().toStdString();
    if (box == &deviceTypeBox)
        setup.setDeviceType(text);
    else if (box == &outputDeviceBox)
        setup.setOutputDevice(text);
    else if (box == &sampleRateBox)
        setup.setSampleRate(std::strtod(text.c_str(), nullptr));
    else if (box == &bufferSizeBox)
        setup.setBufferSize(static_cast<int>(std::strtol(text.c_str(), nullptr, 10)));
}

void SetupMenu::changeListenerCallback(juce::ChangeBroadcaster*)
{
    refresh();
}

void SetupMenu::selectionChanged(MultiSelectionList& list)
{
    if (&list == &midiInputList) {
        // Every row's state is written back, not only the clicked row's, so the settings end up
        // matching the ticks exactly.
        for (std::size_t i = 0; i < list.items.size(); ++i)
            setup.setMidiInputEnabled(list.items[i], list.isRowSelected(static_cast<int>(i)));
        return;
    }
    if (&list == &outputPairList) {
        const int active = setup.getOutputPairIndex();
        const int count = list.getNumSelectedRows();
        // The output pair list acts as a single choice. When no row is left ticked, the active
        // pair is ticked again and nothing changes.
        if (count == 0) {
            list.selectRow(active, true, true);
            return;
        }
        // Clicking another pair leaves two rows ticked, and the active one is unticked: with pair
        // 0 active and row 2 clicked, row 2 is chosen.
        if (count == 2)
            list.deselectRow(active);
        const int chosen = list.getSelectedRow(0);
        if (chosen >= 0)
            setup.setOutputChannelPair(chosen);
    }
}

void SetupMenu::buttonClicked(juce::Button* button)
{
    if (button == &editButton) {
        setup.showControlPanel();
    } else if (button == &closeButton) {
        // Ends the modal state of the dialog window holding the panel; outside a dialog the button
        // does nothing.
        if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
            dialog->exitModalState(0);
    }
}

} // namespace orv
