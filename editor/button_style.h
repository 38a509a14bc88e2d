#pragma once
// ButtonStyle: a look-and-feel for text buttons: a flat, square-cornered face and centred text in
// plain 12-point Helvetica. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

class ButtonStyle : public juce::LookAndFeel_V4 {
public:
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool mouseOver, bool buttonDown) override;
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool mouseOver, bool buttonDown) override;

    // Where drawButtonText puts the text of a button of this size; empty when it draws none.
    static juce::Rectangle<int> textArea(int width, int height, float fontHeight, bool connectedLeft,
                                         bool connectedRight);
    // The face colour for a background colour and the button's state.
    static juce::Colour faceColour(juce::Colour background, bool focused, bool enabled, bool mouseOver,
                                   bool buttonDown);
};
