/*
 * Draws text buttons as a flat face whose colour follows focus, enabled, hover and press state,
 * with centred text in a fixed font. drawButtonText asks getTextButtonFont for the font and
 * textArea for the box, so changing either one moves the text.
 */
#include "editor/button_style.h"

juce::Colour ButtonStyle::faceColour(juce::Colour background, bool focused, bool enabled, bool mouseOver,
                                     bool buttonDown)
{
    // Focus raises saturation by 1.3 and no focus lowers it to 0.9; a disabled button is drawn at
    // half alpha. A press takes precedence over hover.
    juce::Colour colour = background.withMultipliedSaturation(focused ? 1.3f : 0.9f)
                              .withMultipliedAlpha(enabled ? 1.0f : 0.5f);
    if (buttonDown)
        colour = colour.contrasting(0.2f);
    else if (mouseOver)
        colour = colour.contrasting(0.05f);
    return colour;
}

void ButtonStyle::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                       bool mouseOver, bool buttonDown)
{
    g.setColour(faceColour(backgroundColour, button.hasKeyboardFocus(true), button.isEnabled(), mouseOver,
                           buttonDown));
    // The face is inset half a pixel and is one pixel smaller than the button, so a 40-wide button
    // gets a 39-wide face starting at 0.5; a button of 1 pixel or less gets an empty face.
    const auto size = [](int extent) { return extent - 1 < 1 ? 0.0f : static_cast<float>(extent - 1); };
    g.fillRect(juce::Rectangle<float>(0.5f, 0.5f, size(button.getWidth()), size(button.getHeight())));
}

juce::Font ButtonStyle::getTextButtonFont(juce::TextButton&, int)
{
    return juce::Font("Helvetica", 12.0f, juce::Font::plain);
}

juce::Rectangle<int> ButtonStyle::textArea(int width, int height, float fontHeight, bool connectedLeft,
                                           bool connectedRight)
{
    // Example: an 80 × 20 button with a 12-point font gives yIndent 4, corner 10, scaledFont 7,
    // both indents min(7, 2 + 10/2) = 7, and the box (7, 4, 66, 14). A side connected to another
    // button uses a quarter of the corner instead: 2 + 10/4 = 4.
    const int yIndent = std::min(4, juce::roundToInt(0.3f * static_cast<float>(height)));
    const int cornerSize = std::min(height, width) / 2;
    const int scaledFont = juce::roundToInt(fontHeight * 0.6f);
    const int leftIndent = std::min(scaledFont, 2 + cornerSize / (connectedLeft ? 4 : 2));
    const int rightIndent = std::min(scaledFont, 2 + cornerSize / (connectedRight ? 4 : 2));
    const int textWidth = width - leftIndent - rightIndent;
    if (textWidth <= 0)
        return {};
    return {leftIndent, yIndent, textWidth, height - 2 * yIndent + 2};
}

void ButtonStyle::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const juce::Font font = getTextButtonFont(button, button.getHeight());
    g.setFont(font);
    g.setColour(button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                          : juce::TextButton::textColourOffId)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    const juce::Rectangle<int> area = textArea(button.getWidth(), button.getHeight(), font.getHeight(),
                                               button.isConnectedOnLeft(), button.isConnectedOnRight());
    // Nothing is drawn when the indents leave no width; the text may wrap onto two lines.
    if (!area.isEmpty())
        g.drawFittedText(button.getButtonText(), area, juce::Justification::centred, 2);
}
