// The waveform view: its geometry, the bars it paints from the shared values, and its script class.

#include "editor/drawing_operations.h"
#include "editor/lua_component.h"
#include "editor/waveform.h"

#include "tests/editor/script_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using editor_test::eval;
using editor_test::makeEditor;

// The rows of column x that hold any colour, as [first, last]; {-1, -1} when none.
std::pair<int, int> inkedRows(const juce::Image& image, int x)
{
    int first = -1, last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt(x, y).getAlpha() > 128) {
            if (first < 0)
                first = y;
            last = y;
        }
    return {first, last};
}

juce::Image paint(orv::ui::Waveform& view, int width, int height, int x = 0, int y = 0)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    view.Paint(x, y, g);
    return image;
}

void fill(orv::ui::Waveform& view, float maximum, float minimum)
{
    SharedBuffer* values = view.GetValues();
    for (std::uint64_t i = 0; i + 1 < values->length; i += 2) {
        values->set(i, maximum);
        values->set(i + 1, minimum);
    }
}

TEST(Waveform, GeometryAndStartingValues)
{
    orv::ui::Waveform view(100, 40, 24);
    EXPECT_FLOAT_EQ(view.gap(), 1.12f);
    EXPECT_FLOAT_EQ(view.barWidth(), 3.0f);
    EXPECT_TRUE(view.NeedsUpdate());
    ASSERT_EQ(view.GetValues()->length, 48u);
    for (std::uint64_t i = 0; i < 48; ++i)
        EXPECT_EQ(view.GetValues()->get(i), 0.0f);
    // Zeros draw bars of no height.
    const juce::Image image = paint(view, 100, 40);
    for (int x = 0; x < 100; ++x)
        EXPECT_EQ(inkedRows(image, x), std::make_pair(-1, -1)) << x;
}

TEST(Waveform, FullBarsInTheMiddleAndTaperedEnds)
{
    orv::ui::Waveform view(100, 40, 24);
    fill(view, 1.0f, -1.0f);
    const juce::Image image = paint(view, 100, 40);
    // Bar 1 starts at 1.12 + 4.12 = 5.24; bar 12 at 1.12 + 12 × 4.12 = 50.56.
    EXPECT_EQ(inkedRows(image, 52), std::make_pair(0, 39));
    // Bar 0 (x 1.12 … 4.12) spans a fifth of the height about the centre line: 16 … 24.
    const auto [top, bottom] = inkedRows(image, 2);
    EXPECT_GE(top, 16);
    EXPECT_LE(bottom, 24);
    EXPECT_GT(bottom, top);
    // Bar 23, the newest, the same.
    const auto [lastTop, lastBottom] = inkedRows(image, 97);
    EXPECT_GE(lastTop, 16);
    EXPECT_LE(lastBottom, 24);
    EXPECT_EQ(image.getPixelAt(52, 20), juce::Colour(0xFFDBDDDEu));
    // The buffer itself is not tapered.
    EXPECT_EQ(view.GetValues()->get(0), 1.0f);
}

TEST(Waveform, ValuesBeyondTheRangeAreDrawnAtItsEdgesAndPositionMoves)
{
    orv::ui::Waveform view(100, 40, 24);
    fill(view, 7.0f, -0.0f);
    const juce::Image image = paint(view, 120, 80, 10, 30);
    // Middle bar 12 spans centre (30 + 20) to the bottom (30 + 40).
    const auto [top, bottom] = inkedRows(image, 62);
    EXPECT_EQ(top, 50);
    EXPECT_EQ(bottom, 69);
    EXPECT_EQ(inkedRows(image, 5), std::make_pair(-1, -1));
}

struct SmallCase {
    const char* name;
    int count;
};

class SmallWaveform : public ::testing::TestWithParam<SmallCase> {};

// Fewer bars than the two tapers need: each stays within its own bars, bars in both are scaled twice.
TEST_P(SmallWaveform, PaintsWithinItsOwnBars)
{
    const int count = GetParam().count;
    orv::ui::Waveform view(60, 40, count);
    EXPECT_TRUE(std::isfinite(view.gap()));
    fill(view, 1.0f, -1.0f);
    const juce::Image image = paint(view, 60, 40);
    if (count == 0) {
        for (int x = 0; x < 60; ++x)
            EXPECT_EQ(inkedRows(image, x), std::make_pair(-1, -1));
        return;
    }
    // Bar 0 is scaled by 0.2 from the start and by the end's factor for its place from the end.
    const float endFactors[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    const float factor = 0.2f * (count <= 4 ? endFactors[count - 1] : 1.0f);
    const int centre = static_cast<int>(view.gap()) + 2;
    const auto [top, bottom] = inkedRows(image, centre);
    if (factor * 20.0f < 1.0f)
        return; // thinner than a pixel
    EXPECT_NEAR(bottom - top + 1, factor * 40.0f, 2.0f);
}

INSTANTIATE_TEST_SUITE_P(Counts, SmallWaveform,
                         ::testing::Values(SmallCase{"None", 0}, SmallCase{"One", 1}, SmallCase{"Two", 2},
                                           SmallCase{"Three", 3}, SmallCase{"Four", 4}, SmallCase{"Seven", 7}),
                         [](const ::testing::TestParamInfo<SmallCase>& info) { return info.param.name; });

TEST(Waveform, NegativeCountIsRefused)
{
    EXPECT_THROW(orv::ui::Waveform(10, 10, -1), std::invalid_argument);
}



TEST(WaveformScripts, CreateShareAndPaint)
{
    auto editor = makeEditor();
    lua_State* state = editor->luaState();
    EXPECT_EQ(eval(*editor, "view = pluginGUI.createWaveform(100, 40, 24) return view:NeedsUpdate()"), "true");
    EXPECT_EQ(eval(*editor, "values = view:GetValues() return values ~= nil"), "true");
    EXPECT_EQ(eval(*editor, "return pluginGUI.createWaveform(100, 'tall', 24)").rfind("error: ", 0), 0u);
    EXPECT_EQ(eval(*editor, "return pluginGUI.createWaveform(100, 40, -3)").rfind("error: ", 0), 0u);
    EXPECT_EQ(eval(*editor, "return pluginGUI.SharedBuffer()").rfind("error: ", 0), 0u);

    // The buffer that scripts hand to a module is the view's own.
    lua_getglobal(state, "values");
    auto* shared = static_cast<SharedBuffer*>(orv::ui::checkSharedBuffer(state, -1));
    lua_pop(state, 1);
    ASSERT_EQ(shared->length, 48u);
    for (std::uint64_t i = 0; i < shared->length; i += 2) {
        shared->set(i, 1.0f);
        shared->set(i + 1, -1.0f);
    }

    // Painted by the drawing operation at its position.
    juce::Image image(juce::Image::ARGB, 120, 60, true);
    ASSERT_EQ(luaL_dostring(state, "return {n = 4, 500, view, 10, 10}"), 0) << lua_tostring(state, -1);
    {
        juce::Graphics g(image);
        EXPECT_TRUE(orv::executeDrawingOperations(editor.get(), state, g));
    }
    lua_pop(state, 1);
    EXPECT_EQ(inkedRows(image, 62), std::make_pair(10, 49));

    // A buffer is no painter.
    ASSERT_EQ(luaL_dostring(state, "return {n = 4, 500, values, 10, 10}"), 0);
    {
        juce::Graphics g(image);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(orv::executeDrawingOperations(editor.get(), state, g));
        ::testing::internal::GetCapturedStdout();
    }
    lua_pop(state, 1);
}

TEST(WaveformScripts, SharedBufferOutlivesTheViewWhileAModuleHoldsIt)
{
    SharedBuffer kept;
    {
        orv::ui::Waveform view(10, 10, 2);
        kept = *view.GetValues();
        kept.set(3, 0.5f);
    }
    EXPECT_EQ(kept.length, 4u);
    EXPECT_EQ(kept.get(3), 0.5f);
}

} // namespace
