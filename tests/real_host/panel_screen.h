#pragma once
// The installation's panel as the real-host tests find it on the screen, whichever host shows it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "x_screen.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The installation's panel (installation/products/tinewood/lua/gui/app.lua and panel_layout.lua):
// its colours, and where the first control, the Volume knob, lies in unscaled panel units.
inline const juce::Colour background(32, 48, 64);
inline const juce::Colour band(230, 120, 30);
inline const juce::Colour knobBody(200, 200, 200);
inline const juce::Colour valueArc(230, 120, 30);
inline const juce::Colour arcTrack(20, 28, 38);
inline const juce::Point<int> marginPoint(8, 300);      // the panel's left margin, between the boxes
inline const juce::Point<int> volumeKnob(72, 199);      // the knob's centre
inline const juce::Point<int> volumeBody(57, 199);      // on the knob, left of its pointer
inline const juce::Point<int> volumeArcAtOne(98, 182);  // on the value arc, one radian right of the top
// The zoom buttons in the title band: 100 %, 150 %, 200 %.
inline const juce::Point<int> zoomButton[] = {{802, 28}, {860, 28}, {918, 28}};

inline bool near(juce::Colour a, juce::Colour b)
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

// The panel at its default values: its title band, its background, the Volume knob with its value
// arc at 0 dB (most of the way round). `shot` holds the panel's area.
inline void expectPanelAtDefaults(const juce::Image& shot)
{
    const struct {
        const char* what;
        juce::Point<int> at;
        juce::Colour colour;
    } expected[] = {
        {"title band", {shot.getWidth() - 10, 4}, band},
        {"margin", marginPoint, background},
        {"knob", volumeBody, knobBody},
        {"value arc", volumeArcAtOne, valueArc},
    };
    for (const auto& point : expected)
        EXPECT_TRUE(near(shot.getPixelAt(point.at.x, point.at.y), point.colour))
            << point.what << ": " << shot.getPixelAt(point.at.x, point.at.y).toString();
}

// Keeps a screenshot as a test artefact: build/artefacts/<name>.
inline void saveArtefact(const juce::Image& image, const std::string& name)
{
    const auto artefacts = std::filesystem::path(TW_BINARY_DIR) / "artefacts";
    std::filesystem::create_directories(artefacts);
    juce::FileOutputStream out(juce::File((artefacts / name).string()));
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
}
