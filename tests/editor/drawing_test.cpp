// Drawing-operation lists, bitmap objects and font objects, rendered with JUCE's software renderer
// into images and read back pixel by pixel.

#include "editor/bitmaps.h"
#include "editor/drawing_operations.h"
#include "editor/fonts.h"
#include "editor/lua_component.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <memory>
#include <set>
#include <string>

namespace {

// A fixture for drawing tests. Each test builds its own 100 x 100 LuaComponent, so it gets a fresh
// Lua state, and globals such as img or font set by one test never reach another.
class Drawing : public ::testing::Test {
protected:
    // The state is read from the component in the initializer list. This works only because
    // `component` is declared before `state`. Swapping the two field declarations would read an
    // unset pointer.
    Drawing()
        : component(std::make_unique<orv::LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f, nullptr, false,
                                                        nullptr)),
          state(component->luaState())
    {
    }

    // Runs a chunk that must succeed. The ASSERT only returns from this helper, not from the test,
    // and its message is the Lua error left on top of the stack.
    void run(const std::string& code)
    {
        ASSERT_EQ(luaL_dostring(state, code.c_str()), 0) << lua_tostring(state, -1);
    }

    // The mirror of run: runs a chunk that must fail and returns the error text so matchers can
    // check it. A chunk that unexpectedly succeeds yields "(no error)", which makes the matcher
    // fail with readable output.
    std::string failure(const std::string& code)
    {
        if (luaL_dostring(state, code.c_str()) == 0)
            return "(no error)";
        std::string message = lua_tostring(state, -1);
        // Popping the message keeps the stack balanced for later calls on the same state.
        lua_pop(state, 1);
        return message;
    }

    // Executes the list that the Lua expression makes on a transparent image.
    juce::Image draw(const std::string& list, int width = 40, int height = 20)
    {
        // The last argument clears the image, so every pixel starts with alpha 0. Any nonzero
        // alpha afterwards was put there by the list.
        juce::Image image(juce::Image::ARGB, width, height, true);
        // Remembering the height lets the lua_settop below drop the list and whatever else the
        // chunk or the drawing left behind.
        const int top = lua_gettop(state);
        // Leaves the list on top of the stack when executeDrawingOperations runs. EXPECT rather
        // than ASSERT still lets the image be returned when the chunk fails.
        EXPECT_EQ(luaL_dostring(state, ("return " + list).c_str()), 0) << lua_tostring(state, -1);
        {
            // The Graphics lives only in this block, so the context that draws into the image has
            // ended before the stack is reset and the image is handed back.
            juce::Graphics g(image);
            orv::executeDrawingOperations(component.get(), state, g);
        }
        lua_settop(state, top);
        return image;
    }

    // The columns of row y that hold any colour.
    static std::set<int> inkedColumns(const juce::Image& image, int y)
    {
        // Any nonzero alpha counts, so antialiased fringes are included in the set.
        std::set<int> columns;
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
                columns.insert(x);
        return columns;
    }

    static juce::Rectangle<int> inkBounds(const juce::Image& image)
    {
        // Stays empty for a fully transparent image. The text tests rely on that to show nothing
        // was drawn, for example with empty text.
        juce::Rectangle<int> bounds;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getAlpha() != 0)
                    bounds = bounds.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                              : bounds.getUnion(juce::Rectangle<int>(x, y, 1, 1));
        return bounds;
    }

    // Must stay declared before `state`, which is initialized from it. The component also owns the
    // Lua state, so resetting it closes that state.
    std::unique_ptr<orv::LuaComponent> component;
    lua_State* state;
};

// Full-opacity reference colours compared against pixels read back from the rendered images.
const juce::Colour red(255, 0, 0);
const juce::Colour blue(0, 0, 255);

// ---- lines, dots and rectangles ----

struct DottedCase {
    const char* name;
    // A Lua table constructor. After `n` come the values: op code, x, y, length, red, green, blue,
    // alpha, dash, gap.
    const char* list;
    std::set<int> inked; // columns of row 5 (or rows of column 5 for vertical lines)
    // Selects scanning column 5 downwards instead of row 5 across.
    bool vertical;
    friend void PrintTo(const DottedCase& c, std::ostream* out) { *out << c.name; }
};

// Combines the drawing fixture with parameters, so each case gets its own component.
class DottedLines : public Drawing, public ::testing::WithParamInterface<DottedCase> {};

TEST_P(DottedLines, DrawTheirDashes)
{
    const DottedCase& c = GetParam();
    const juce::Image image = draw(c.list);
    std::set<int> inked;
    // Vertical lines are checked by walking column 5 row by row, since inkedColumns only reads
    // across a row.
    if (c.vertical) {
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt(5, y).getAlpha() != 0)
                inked.insert(y);
    } else {
        inked = inkedColumns(image, 5);
    }
    EXPECT_EQ(inked, c.inked);
}

// Dash3Gap2 traced: a line from x 0 of length 10 covers pixels 0 to 9. It goes dash 0, 1, 2, gap
// 3, 4, dash 5, 6, 7, gap 8, 9. FromAnOffset starts at x 4 with length 5: dash 4, 5, gap 6, dash
// 7, 8. A dash plus gap below one, such as 3 and -3, draws nothing, and so does length 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DottedLines,
    ::testing::Values(DottedCase{"Dash3Gap2", "{n = 10, 110, 0, 5, 10, 255, 0, 0, 255, 3, 2}", {0, 1, 2, 5, 6, 7}, false},
                      DottedCase{"Dash1Gap1Vertical", "{n = 10, 120, 5, 0, 7, 255, 0, 0, 255, 1, 1}", {0, 2, 4, 6}, true},
                      DottedCase{"FromAnOffset", "{n = 10, 110, 4, 5, 5, 255, 0, 0, 255, 2, 1}", {4, 5, 7, 8}, false},
                      DottedCase{"Dash0DrawsNothing", "{n = 10, 110, 0, 5, 10, 255, 0, 0, 255, 0, 5}", {}, false},
                      DottedCase{"DashPlusGapBelowOneDrawsNothing", "{n = 10, 110, 0, 5, 10, 255, 0, 0, 255, 3, -3}", {},
                                 false},
                      DottedCase{"BothBelowOneDrawsNothing", "{n = 10, 110, 0, 5, 10, 255, 0, 0, 255, 0, 0}", {}, false},
                      DottedCase{"ZeroLength", "{n = 10, 110, 0, 5, 0, 255, 0, 0, 255, 1, 1}", {}, false}),
    [](const ::testing::TestParamInfo<DottedCase>& info) { return std::string(info.param.name); });

// One list and the colours expected at chosen pixels once it is drawn into a 40 x 20 image.
struct PixelCase {
    const char* name;
    const char* list;
    std::vector<std::pair<juce::Point<int>, juce::Colour>> pixels; // transparent: alpha 0 expected
    friend void PrintTo(const PixelCase& c, std::ostream* out) { *out << c.name; }
};

// Shares the Drawing fixture, so each case draws into a fresh transparent image from its own
// component.
class Pixels : public Drawing, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(Pixels, AreWhereTheListPutsThem)
{
    const PixelCase& c = GetParam();
    const juce::Image image = draw(c.list);
    for (const auto& [point, colour] : c.pixels) {
        const juce::Colour seen = image.getPixelAt(point.x, point.y);
        // Puts the point and the colour actually read into any failure message, so a bad case
        // shows where and what it saw.
        SCOPED_TRACE(point.toString() + " is " + seen.toDisplayString(true));
        // A transparent expectation checks only alpha, since the colour channels of an empty pixel
        // carry no meaning.
        if (colour.getAlpha() == 0) {
            EXPECT_EQ(seen.getAlpha(), 0);
        } else {
            // A tolerance of 3 per channel absorbs rounding when JUCE converts its stored pixels
            // back to plain colours, for example a half-transparent red.
            EXPECT_NEAR(seen.getRed(), colour.getRed(), 3);
            EXPECT_NEAR(seen.getGreen(), colour.getGreen(), 3);
            EXPECT_NEAR(seen.getBlue(), colour.getBlue(), 3);
            EXPECT_NEAR(seen.getAlpha(), colour.getAlpha(), 3);
        }
    }
}

const juce::Colour none(0x00000000);
// juce::Colour takes ARGB, so this is alpha 128 with full red. The list's packed form 0xFF000080
// in PackedColour is ordered red, green, blue, alpha and must come out as the same colour.
const juce::Colour halfRed = juce::Colour(0x80FF0000);

// In CountBelowTheArray, n = 9 covers exactly the first fill: 250 with x, y, w, h and four colour
// values. The blue fill at x 20 lies past n and is never drawn. In UnknownCodeEndsTheList, code
// 999 stops the list, so the fill after it leaves (5, 5) empty. In Translate, the pixel at (0, 0)
// is expected at (10, 5) after the origin moves by 10.7, 5.2.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pixels,
    ::testing::Values(
        PixelCase{"EmptyList", "{n = 0, 250, 0, 0, 40, 20, 255, 0, 0, 255}", {{{5, 5}, none}}},
        PixelCase{"CountBelowTheArray", "{n = 9, 250, 0, 0, 10, 10, 255, 0, 0, 255, 250, 20, 0, 10, 10, 0, 0, 255, 255}",
                  {{{5, 5}, red}, {{25, 5}, none}}},
        PixelCase{"Pixel", "{n = 7, 150, 3, 4, 255, 0, 0, 255}", {{{3, 4}, red}, {{4, 4}, none}, {{3, 5}, none}}},
        PixelCase{"FilledRectangle", "{n = 9, 250, 2, 2, 5, 5, 0, 0, 255, 255}",
                  {{{2, 2}, blue}, {{6, 6}, blue}, {{7, 7}, none}}},
        PixelCase{"PackedColour", "{n = 6, 1250, 0, 0, 10, 10, 0xFF000080}", {{{5, 5}, halfRed}}},
        PixelCase{"RoundedFillCornerZeroIsPlain", "{n = 10, 260, 0, 0, 10, 10, 255, 0, 0, 255, 0}",
                  {{{0, 0}, red}, {{9, 9}, red}}},
        PixelCase{"RoundedFillCorner", "{n = 10, 260, 0, 0, 20, 20, 255, 0, 0, 255, 8}",
                  {{{0, 0}, none}, {{10, 10}, red}}},
        PixelCase{"OutlineInside", "{n = 10, 200, 0, 0, 10, 10, 255, 0, 0, 255, 1}",
                  {{{0, 5}, red}, {{9, 5}, red}, {{5, 5}, none}}},
        PixelCase{"RoundedOutlineCornerZeroIsOutline", "{n = 11, 210, 0, 0, 10, 10, 255, 0, 0, 255, 1, 0}",
                  {{{0, 5}, red}, {{9, 5}, red}, {{5, 5}, none}}},
        PixelCase{"RoundedOutlineRing", "{n = 11, 210, 0, 0, 20, 20, 255, 0, 0, 255, 2, 6}",
                  {{{0, 10}, red}, {{1, 10}, red}, {{10, 10}, none}, {{0, 0}, none}}},
        PixelCase{"Line", "{n = 10, 100, 0, 5.5, 40, 5.5, 255, 0, 0, 255, 1}", {{{20, 5}, red}, {{20, 10}, none}}},
        PixelCase{"PackedLine", "{n = 7, 1100, 0, 5.5, 40, 5.5, 0x0000FFFF, 1}", {{{20, 5}, blue}, {{20, 10}, none}}},
        PixelCase{"VerticalGradient", "{n = 17, 251, 0, 0, 10, 20, 255, 0, 0, 255, 0, 0, 255, 255}",
                  {{{5, 0}, juce::Colour(249, 0, 6)}, {{5, 19}, juce::Colour(6, 0, 249)}}},
        PixelCase{"Pie", "{n = 11, 270, 0, 0, 20, 20, 255, 0, 0, 255, 0, 1.5707963}",
                  {{{14, 6}, red}, {{5, 14}, none}}},
        PixelCase{"Arc", "{n = 12, 220, 0, 0, 20, 20, 255, 0, 0, 255, 0, 6.2831853, 2}",
                  {{{10, 1}, red}, {{10, 10}, none}}},
        PixelCase{"Checkerboard", "{n = 16, 263, 0, 0, 20, 20, 255, 0, 0, 255, 0, 0, 255, 255, 5, 5, 0}",
                  {{{2, 2}, red}, {{7, 2}, blue}, {{7, 7}, red}}},
        PixelCase{"RoundedCheckerboard", "{n = 16, 263, 0, 0, 20, 20, 255, 0, 0, 255, 0, 0, 255, 255, 5, 5, 4}",
                  {{{0, 0}, none}, {{2, 7}, blue}, {{7, 7}, red}, {{12, 2}, red}}},
        PixelCase{"RoundedCheckerboardOneColour", "{n = 16, 263, 0, 0, 20, 20, 255, 0, 0, 255, 255, 0, 0, 255, 5, 5, 4}",
                  {{{0, 0}, none}, {{7, 2}, red}}},
        PixelCase{"ColourField", "{n = 9, 262, 0, 0, 10, 10, 255, 0, 0, 0}",
                  {{{0, 0}, juce::Colours::white}, {{9, 0}, juce::Colour(255, 25, 25)}}},
        PixelCase{"SetClip", "{n = 14, 0, 5, 5, 5, 5, 250, 0, 0, 40, 20, 255, 0, 0, 255}",
                  {{{6, 6}, red}, {{4, 4}, none}, {{10, 10}, none}}},
        PixelCase{"ExcludeRectangle", "{n = 15, 30, 5, 5, 5, 5, 0, 250, 0, 0, 40, 20, 255, 0, 0, 255}",
                  {{{6, 6}, none}, {{4, 4}, red}, {{10, 10}, red}}},
        PixelCase{"Translate", "{n = 12, 2020, 10.7, 5.2, 150, 0, 0, 255, 0, 0, 255}", {{{10, 5}, red}, {{0, 0}, none}}},
        PixelCase{"IntersectClipThenRestore",
                  "{n = 25, 2000, 2010, 0, 0, 5, 5, 250, 0, 0, 40, 20, 255, 0, 0, 255, 2001, 250, 20, 0, 5, 5, 0, 0, 255, 255}",
                  {{{2, 2}, red}, {{7, 7}, none}, {{22, 2}, blue}}},
        PixelCase{"IntersectClipFollowsTheOrigin",
                  "{n = 17, 2020, 10, 0, 2010, 0, 0, 5, 5, 250, 0, 0, 40, 20, 255, 0, 0, 255}",
                  {{{12, 2}, red}, {{2, 2}, none}, {{17, 2}, none}}},
        PixelCase{"UnknownCodeEndsTheList", "{n = 10, 999, 250, 0, 0, 10, 10, 255, 0, 0, 255}", {{{5, 5}, none}}}),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// The unknown code comes after a complete pixel operation. Only the exact one-line message is
// allowed on stderr.
TEST_F(Drawing, UnknownCodeIsReported)
{
    testing::internal::CaptureStderr();
    draw("{n = 8, 150, 1, 1, 255, 0, 0, 255, 999}");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "UNKNOWN GC OPERATION: 999\n");
}

// ---- images ----

bool near(juce::Colour seen, juce::Colour wanted)
{
    // The same 3-per-channel tolerance as the Pixels cases, returned as a bool so it can sit
    // inside EXPECT_TRUE at several sample points.
    return std::abs(seen.getRed() - wanted.getRed()) <= 3 && std::abs(seen.getGreen() - wanted.getGreen()) <= 3 &&
           std::abs(seen.getBlue() - wanted.getBlue()) <= 3 && std::abs(seen.getAlpha() - wanted.getAlpha()) <= 3;
}

TEST_F(Drawing, ImagesAreDrawnScaledFilledAndUsedAsClips)
{
    // 2 x 2: red, blue / transparent, opaque white. Scaled up (smoothly), sampled at the outer corners.
    run("img = platformGUI.createBitmap(2, 2, 'rgba', string.char(255,0,0,255, 0,0,255,255, 0,0,0,0, 255,255,255,255))");
    // Operation 300 takes the image, a 20 x 20 destination at (0, 0), the full 2 x 2 source and
    // alpha 255. Smooth scaling blends the middle, so samples are taken one pixel in from each
    // corner, where the source colours survive.
    const juce::Image scaled = draw("{n = 11, 300, img, 0, 0, 20, 20, 0, 0, 2, 2, 255}", 40, 40);
    EXPECT_TRUE(near(scaled.getPixelAt(1, 1), red));
    EXPECT_TRUE(near(scaled.getPixelAt(18, 1), blue));
    EXPECT_EQ(scaled.getPixelAt(1, 18).getAlpha(), 0);
    EXPECT_TRUE(near(scaled.getPixelAt(18, 18), juce::Colours::white));
    // Column 21 lies past the 20-pixel destination, so nothing may have been drawn there.
    EXPECT_EQ(scaled.getPixelAt(21, 1).getAlpha(), 0);
    // Drawing at alpha 128 leaves the opaque red source pixel about half transparent.
    const juce::Image faded = draw("{n = 11, 300, img, 0, 0, 2, 2, 0, 0, 2, 2, 128}");
    EXPECT_NEAR(faded.getPixelAt(0, 0).getAlpha(), 128, 2);

    // Operation 310 paints the given green wherever the image has alpha. The image's own colours
    // are not used, and its transparent pixel stays empty.
    const juce::Image filled = draw("{n = 14, 310, img, 0, 0, 20, 20, 0, 0, 2, 2, 0, 255, 0, 255}", 40, 40);
    EXPECT_TRUE(near(filled.getPixelAt(1, 1), juce::Colour(0, 255, 0)));
    EXPECT_TRUE(near(filled.getPixelAt(18, 18), juce::Colour(0, 255, 0)));
    EXPECT_EQ(filled.getPixelAt(1, 18).getAlpha(), 0);

    // Scale 2 and origin (1, 0): drawn from x = 2 * 1 + 10.
    run("solid = platformGUI.createBitmap(4, 4, 'rgba', string.rep(string.char(255, 0, 0, 255), 16))"
        "solid:SetScaling(2) solid:MoveOrigin(1, 0)");
    // The 4 x 4 bitmap at scale 2 covers 8 x 8 pixels. Starting at x 12 and y 0, it fills columns
    // 12 to 19 and rows 0 to 7, which is why (20, 3) and (12, 8) stay empty.
    const juce::Image transformed = draw("{n = 5, 1300, 10, 0, solid, 1}");
    EXPECT_EQ(transformed.getPixelAt(11, 3).getAlpha(), 0);
    EXPECT_EQ(transformed.getPixelAt(12, 3), red);
    EXPECT_EQ(transformed.getPixelAt(19, 7), red);
    EXPECT_EQ(transformed.getPixelAt(20, 3).getAlpha(), 0);
    EXPECT_EQ(transformed.getPixelAt(12, 8).getAlpha(), 0);

    // Operation 20 clips to the image's alpha placed at (5, 5), so the full-size fill that follows
    // only lands where img is opaque. Image pixel (0, 1) is transparent and keeps (5, 6) empty.
    const juce::Image clipped = draw("{n = 13, 20, img, 5, 5, 250, 0, 0, 40, 20, 0, 255, 0, 255}");
    EXPECT_EQ(clipped.getPixelAt(5, 5), juce::Colour(0, 255, 0));
    EXPECT_EQ(clipped.getPixelAt(5, 6).getAlpha(), 0);
    EXPECT_EQ(clipped.getPixelAt(4, 5).getAlpha(), 0);
}

TEST_F(Drawing, FreedBitmapsRaiseTheSameErrorInEveryImageOperation)
{
    // Calling the finalizer by hand frees the bitmap while the Lua value still exists, so each
    // operation below receives a dead bitmap.
    run("gone = platformGUI.createBitmap(2, 2, 'rgba') getmetatable(gone).__gc(gone)");
    // The operation number in each message is the array index of the op code. In the first list,
    // 150 and its six values fill indices 1 to 7, so the clip code 20 sits at index 8.
    const struct {
        const char* list;
        const char* message;
    } cases[] = {
        {"{n = 11, 150, 0, 0, 255, 0, 0, 255, 20, gone, 0, 0}", "ReduceClippingArea: invalid image provided at operation 8."},
        {"{n = 10, 300, gone, 0, 0, 2, 2, 0, 0, 2, 2, 255}", "DrawImage: invalid image provided at operation 1."},
        {"{n = 13, 310, gone, 0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 0, 255}", "FillImageAlpha: invalid image provided at operation 1."},
        {"{n = 5, 1300, 0, 0, gone, 1}", "DrawImage: invalid image provided at operation 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        // These errors are printed to stdout rather than raised, so draw still returns an image
        // and the message is read from the capture.
        testing::internal::CaptureStdout();
        const juce::Image image = draw(c.list);
        EXPECT_THAT(testing::internal::GetCapturedStdout(), ::testing::HasSubstr(c.message));
    }
    // What came before the failing operation is drawn.
    testing::internal::CaptureStdout();
    const juce::Image image = draw("{n = 11, 150, 0, 0, 255, 0, 0, 255, 20, gone, 0, 0}");
    testing::internal::GetCapturedStdout();
    // The pixel drawn by operation 150 before the failing clip is still red: a failure stops the
    // list without undoing earlier work.
    EXPECT_EQ(image.getPixelAt(0, 0), red);
}

// ---- text ----

TEST_F(Drawing, TextLandsWhereItsJustificationPutsIt)
{
    run("font = platformGUI.createFont(1, 0, 12)");
    // Measures where ink lands in a 100 x 40 image, one fresh image per list.
    const auto bounds = [this](const std::string& list) { return inkBounds(draw(list, 100, 40)); };

    const juce::Rectangle<int> left = bounds("{n = 7, 1400, 50, 20, 'Hello', 0x000000FF, font, 'left'}");
    const juce::Rectangle<int> right = bounds("{n = 7, 1400, 50, 20, 'Hello', 0x000000FF, font, 'right'}");
    const juce::Rectangle<int> centre = bounds("{n = 7, 1400, 50, 20, 'Hello', 0x000000FF, font, 'center'}");
    ASSERT_FALSE(left.isEmpty());
    // Left-justified text starts at its x of 50. One pixel of slack allows for antialiasing.
    EXPECT_GE(left.getX(), 49);
    EXPECT_LE(right.getRight(), 51);
    EXPECT_LT(centre.getX(), 50);
    EXPECT_GT(centre.getRight(), 50);
    // The baseline is y 20. Two pixels of slack allow for antialiasing below glyphs that have no
    // descenders.
    EXPECT_LE(left.getBottom(), 22) << "drawn on the baseline";

    // In a box: clipped to the box and centred on its middle.
    const juce::Rectangle<int> boxed = bounds("{n = 9, 1405, 10, 10, 40, 20, 'Hello world', 0x000000FF, font, 'center'}");
    ASSERT_FALSE(boxed.isEmpty());
    EXPECT_GE(boxed.getX(), 10);
    EXPECT_LE(boxed.getRight(), 50);
    EXPECT_NEAR(boxed.getCentreY(), 20, 3);

    // Laid out in a width: justified within it, wrapping onto more lines.
    const juce::Rectangle<int> laidOut =
        bounds("{n = 18, 410, 0, 0, 100, 0, 0, 0, 255, 'Hello', 3, font, 0, nil, nil, nil, false, false, 1}");
    ASSERT_FALSE(laidOut.isEmpty());
    EXPECT_GT(laidOut.getX(), 60) << "top-right";
    const juce::Rectangle<int> wrapped = bounds(
        "{n = 18, 410, 0, 0, 30, 0, 0, 0, 255, 'one two three', 1, font, 0, nil, nil, nil, false, false, 1}");
    // The 30-wide layout cannot hold "one two three" on one line, so it wraps to more than 20
    // pixels of height.
    EXPECT_GT(wrapped.getHeight(), 20);
    const juce::Rectangle<int> fitted = bounds(
        "{n = 18, 410, 0, 0, 40, 0, 0, 0, 255, 'a rather long text', 1, font, 14, nil, nil, nil, false, true, 1}");
    EXPECT_LE(fitted.getBottom(), 14);
    EXPECT_LE(fitted.getRight(), 40);
    // Empty text leaves no ink, so inkBounds returns its empty rectangle.
    EXPECT_TRUE(inkBounds(draw("{n = 18, 410, 0, 0, 100, 0, 0, 0, 255, '', 1, font, 0, nil, nil, nil, false, false, 1}"))
                    .isEmpty());
}

TEST_F(Drawing, TextArgumentsOfTheWrongKindAreErrors)
{
    run("font = platformGUI.createFont(1, 0, 12)");
    testing::internal::CaptureStdout();
    // Wrong arguments are printed and drawing continues. Both faulty lists run before the single
    // capture is read.
    draw("{n = 7, 1400, 0, 10, 'x', 0x000000FF, font, 'middle'}");
    draw("{n = 17, 410, 0, 0, 100, 0, 0, 0, 255, 'x', 4, font, 0}");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, ::testing::HasSubstr("invalid option 'middle'"));
    EXPECT_THAT(out, ::testing::HasSubstr("expected justification integer 1, 2 or 3"));
}

// ---- bitmap objects ----

TEST_F(Drawing, BitmapsFromBytes)
{
    // A 2 x 2 RGBA bitmap needs 2 * 2 * 4 = 16 bytes. Supplying 15 raises the error quoted.
    EXPECT_THAT(failure("platformGUI.createBitmap(2, 2, 'rgba', string.rep('x', 15))"),
                ::testing::EndsWith("Data size is 15, expected 16 (width * height * 4 byte per pixel)"));
    EXPECT_THAT(failure("platformGUI.createBitmap(2, 2, 'bgr')"), ::testing::HasSubstr("invalid option 'bgr'"));

    run("single = platformGUI.createBitmap(3, 2, 'single', string.char(1, 2, 3, 4, 5, 6))"
        "rgb = platformGUI.createBitmap(3, 1, 'rgb', string.char(10,20,30, 40,50,60, 70,80,90))");
    lua_getglobal(state, "single");
    const orv::BitmapRecord* single = orv::checkBitmap(state, -1);
    lua_getglobal(state, "rgb");
    const orv::BitmapRecord* rgb = orv::checkBitmap(state, -1);
    lua_pop(state, 2);
    ASSERT_NE(single, nullptr);
    ASSERT_NE(rgb, nullptr);
    // The 'single' format stores one byte per pixel, so its raw bytes are read directly. Row-major
    // order puts the fourth byte, 4, at (0, 1) of a 3-wide image.
    const juce::Image::BitmapData bytes(single->image, juce::Image::BitmapData::readOnly);
    EXPECT_EQ(*bytes.getPixelPointer(0, 0), 1);
    EXPECT_EQ(*bytes.getPixelPointer(2, 0), 3);
    EXPECT_EQ(*bytes.getPixelPointer(0, 1), 4);
    EXPECT_EQ(*bytes.getPixelPointer(2, 1), 6);
    EXPECT_EQ(rgb->image.getPixelAt(0, 0), juce::Colour(10, 20, 30));
    EXPECT_EQ(rgb->image.getPixelAt(2, 0), juce::Colour(70, 80, 90));
    run("assert(single:PixelFormat() == 'single' and rgb:PixelFormat() == 'rgb')"
        "assert(single:Width() == 3 and single:Height() == 2 and single:Editable())");
}

TEST_F(Drawing, PngRoundTripAndItsErrors)
{
    // The process id keeps the folder apart from concurrent test runs.
    const auto folder = std::filesystem::temp_directory_path() / ("tw_editor_png_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "round.png").string();
    // Saving twice to the same path checks that overwriting an existing file still reports true.
    // The file is then loaded both by path and from its bytes read with io.
    run("img = platformGUI.createBitmap(2, 1, 'rgba', string.char(255,0,0,255, 0,0,255,128))"
        "assert(platformGUI.savePNGFile(img, '" + path + "') == true)"
        "assert(platformGUI.savePNGFile(img, '" + path + "') == true)"
        "back = platformGUI.loadPNGFile('" + path + "')"
        "local f = io.open('" + path + "', 'rb') again = platformGUI.loadPNGString(f:read('*a')) f:close()"
        "assert(back:Width() == 2 and back:Height() == 1 and not back:Editable())");
    for (const char* name : {"back", "again"}) {
        lua_getglobal(state, name);
        const orv::BitmapRecord* record = orv::checkBitmap(state, -1);
        lua_pop(state, 1);
        ASSERT_NE(record, nullptr) << name;
        EXPECT_EQ(record->image.getPixelAt(0, 0), red) << name;
        // The half-transparent second pixel keeps alpha 128 through the PNG round trip.
        EXPECT_EQ(record->image.getPixelAt(1, 0).getAlpha(), 128) << name;
    }
    EXPECT_THAT(failure("platformGUI.loadPNGFile('" + (folder / "missing.png").string() + "')"),
                ::testing::EndsWith("Could not open PNG file: " + (folder / "missing.png").string()));
    EXPECT_THAT(failure("platformGUI.loadPNGString('not a png')"), ::testing::EndsWith("Provided PNG data is not valid."));
    // A PNG cut short: the header is right, the pixel data is not there.
    EXPECT_THAT(failure("local f = io.open('" + path + "', 'rb') local d = f:read('*a') f:close()"
                        "platformGUI.loadPNGString(d:sub(1, 40))"),
                ::testing::EndsWith("Provided PNG data is not valid."));
    {
        // The PNG signature followed by garbage. A file gets its own message naming the path,
        // unlike a bad string.
        std::ofstream broken(folder / "broken.png", std::ios::binary);
        broken << "\x89PNG\r\n\x1a\n garbage";
    }
    EXPECT_THAT(failure("platformGUI.loadPNGFile('" + (folder / "broken.png").string() + "')"),
                ::testing::EndsWith("PNG file " + (folder / "broken.png").string() + " is not valid."));
    // Bitmaps loaded from PNG are not editable. A Clone of one is, and Clear then succeeds on the
    // copy.
    EXPECT_THAT(failure("back:Clear()"), ::testing::EndsWith("image:Clear() can only be called on editable images."));
    run("copy = back:Clone() copy:Clear() assert(copy:Editable())");
    std::filesystem::remove_all(folder);
}

TEST_F(Drawing, CroppingSnapsToTheGranularity)
{
    // One opaque pixel at (5, 7) of a 16 x 16 image.
    std::string bytes(16 * 16 * 4, '\0');
    // The alpha byte of pixel (5, 7) sits at index (7 * 16 + 5) * 4 + 3 = 471.
    bytes[(7 * 16 + 5) * 4 + 3] = '\xff';
    // The data is full of zero bytes, so it is pushed with an explicit length rather than written
    // into the Lua source.
    lua_pushlstring(state, bytes.data(), bytes.size());
    lua_setglobal(state, "bytes");
    // With granularity 4, pixel (5, 7) snaps to the 4-aligned cell x 4..7 and y 4..7, giving 4, 4,
    // 4, 4. Without it, the crop is the tight 5, 7, 1, 1. A fully transparent bitmap returns
    // nothing. A bitmap with no transparent margin returns itself and its full size.
    run("img = platformGUI.createBitmap(16, 16, 'rgba', bytes)"
        "cropped, x, y, w, h = platformGUI.cropBitmap(img, 4)"
        "assert(cropped ~= img and x == 4 and y == 4 and w == 4 and h == 4, table.concat({x, y, w, h}, ' '))"
        "assert(cropped:Width() == 4 and cropped:Editable())"
        "one, x1, y1, w1, h1 = platformGUI.cropBitmap(img)"
        "assert(x1 == 5 and y1 == 7 and w1 == 1 and h1 == 1)"
        "empty = platformGUI.createBitmap(3, 3, 'rgba')"
        "assert(select('#', platformGUI.cropBitmap(empty)) == 0)"
        "full = platformGUI.createBitmap(2, 2, 'rgba', string.rep(string.char(1, 2, 3, 255), 4))"
        "same, a, b, c, d = platformGUI.cropBitmap(full)"
        "assert(same == full and a == 0 and b == 0 and c == 2 and d == 2)");
    EXPECT_THAT(failure("platformGUI.cropBitmap(platformGUI.createBitmap(2, 2, 'rgb'))"),
                ::testing::EndsWith("cropBitmap: bitmap must be in RGBA format."));
}

TEST_F(Drawing, AlphaChannelsAndViews)
{
    run("img = platformGUI.createBitmap(1, 1, 'rgba', string.char(10, 20, 30, 200))"
        "img:InvertAlphaChannel()");
    lua_getglobal(state, "img");
    orv::BitmapRecord* record = orv::checkBitmap(state, -1);
    lua_pop(state, 1);
    ASSERT_NE(record, nullptr);
    // Inverting replaces alpha a with 255 - a, so 200 becomes 55. A second inversion restores 200.
    EXPECT_EQ(record->image.getPixelAt(0, 0).getAlpha(), 55);
    run("img:InvertAlphaChannel()");
    EXPECT_EQ(record->image.getPixelAt(0, 0).getAlpha(), 200);
    EXPECT_THAT(failure("platformGUI.createBitmap(1, 1, 'rgb'):InvertAlphaChannel()"),
                ::testing::EndsWith("Image has no alpha channel."));

    // The view's numbers combine with the image's. The origin becomes 1 + 10 = 11 and 1 + 20 = 21,
    // and the scale becomes 0.5 * 2 = 1.
    run("img:MoveOrigin(1, 1) img:SetScaling(0.5) view = img:NewViewOnImageData(10, 20, 2)"
        "assert(not view:Editable())");
    lua_getglobal(state, "view");
    const orv::BitmapRecord* view = orv::checkBitmap(state, -1);
    lua_pop(state, 1);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->originX, 11.0f);
    EXPECT_EQ(view->originY, 21.0f);
    EXPECT_EQ(view->scale, 1.0f);
    // Views share the pixels.
    run("img:Clear()");
    EXPECT_EQ(view->image.getPixelAt(0, 0).getAlpha(), 0);

    testing::internal::CaptureStdout();
    run("alpha = img:CopyAlphaChannel() assert(alpha:Editable() and alpha:Width() == 1)");
    EXPECT_THAT(testing::internal::GetCapturedStdout(), ::testing::StartsWith("TODO Copy alpha only channel "));
}

// One view is kept alive and another is dropped and collected early. Both paths of freeing a view
// are exercised before the component goes.
TEST_F(Drawing, ViewsLiveAtMostAsLongAsTheirComponent)
{
    run("img = platformGUI.createBitmap(1, 1, 'rgba') keep = img:NewViewOnImageData(0, 0, 1)"
        "early = img:NewViewOnImageData(0, 0, 1) early = nil collectgarbage()");
    // Destroying the component closes the state (collecting everything) and frees the views left;
    // nothing is freed twice (the sanitizer build would see it).
    component.reset();
    // Passing here only means the reset above finished without failing.
    SUCCEED();
}

// ---- fonts ----

TEST_F(Drawing, FontsAndTheirErrors)
{
    // The first argument must be an integer from 1 to 3 or a name. Style must be a combination of
    // the flags 1, 2 and 4, so 8 and -1 are rejected.
    EXPECT_THAT(failure("platformGUI.createFont(4)"), ::testing::HasSubstr("expected integer between 1 and 3, or string"));
    EXPECT_THAT(failure("platformGUI.createFont('Sans', 8)"),
                ::testing::HasSubstr("expected a combination of style flags 0, 1, 2 and 4"));
    EXPECT_THAT(failure("platformGUI.createFont('Sans', -1)"),
                ::testing::HasSubstr("expected a combination of style flags 0, 1, 2 and 4"));
    EXPECT_THAT(failure("platformGUI.createFont(1, 0, 15, nil, 'x')"), ::testing::HasSubstr("number expected"));
    // Line height rounds a fractional size up: 14.2 gives 15, while 14 stays 14. Style 3 combines
    // the bold and italic flags, which the checks below read back from the JUCE font.
    run("serif = platformGUI.createFont(2) assert(serif:ExactHeight() == 15)"
        "bold = platformGUI.createFont(1, 3) assert(bold:LineHeight() == 15)"
        "odd = platformGUI.createFont(1, 0, 14.2) assert(odd:LineHeight() == 15)"
        "even = platformGUI.createFont(1, 0, 14) assert(even:LineHeight() == 14)"
        "even:SetExtraKerningFactor(0.1)"
        "default = platformGUI.createFont() assert(default:ExactHeight() > 0)");
    lua_getglobal(state, "bold");
    const orv::FontRecord* bold = orv::checkFont(state, -1);
    lua_pop(state, 1);
    ASSERT_NE(bold, nullptr);
    EXPECT_TRUE(bold->font.isBold());
    EXPECT_TRUE(bold->font.isItalic());
    EXPECT_GT(bold->centringOffset, 0.0f);
}

TEST_F(Drawing, MeasuringText)
{
    // Single-line heights equal the font size of 14. Wrapping in 40 pixels with a line height of
    // 10 gives a multiple of 10 above one line. With the last flag true, the result is the glyph
    // box, which for X is shorter than the size. Without a font, getMultiTextWidth returns an
    // empty table, and the number 7 is measured as text.
    run("font = platformGUI.createFont(1, 0, 14)"
        "w, h = platformGUI.measureText('', 100, 1, font, false) assert(w == 0 and h == 0, w .. ' ' .. h)"
        "w1, h1 = platformGUI.measureText('Hello', 1000, 1, font, false)"
        "w2, h2 = platformGUI.measureText('Hello Hello', 1000, 1, font, false)"
        "assert(w1 > 0 and w2 > w1 and h1 == 14 and h2 == 14, table.concat({w1, h1, w2, h2}, ' '))"
        "w3, h3 = platformGUI.measureText('one two three four', 40, 1, font, false, 10)"
        "assert(h3 % 10 == 0 and h3 > 10, h3)"
        "x, y, bw, bh = platformGUI.measureText('X', 100, 1, font, true) assert(bh > 5 and bh < 14, bh)"
        "assert(platformGUI.getTextWidth({}) == 0)"
        "assert(platformGUI.getTextWidth({text = 'Hello', font = font}) > 0)"
        "assert(next(platformGUI.getMultiTextWidth({font = font, text = {}})) == nil)"
        "assert(next(platformGUI.getMultiTextWidth({text = {'a'}})) == nil)"
        "local widths = platformGUI.getMultiTextWidth({font = font, text = {'a', 'aaaa', 7}})"
        "assert(#widths == 3 and widths[2] > widths[1])");
    EXPECT_THAT(failure("platformGUI.measureText('x', 100, 4, font, false)"),
                ::testing::HasSubstr("expected justification integer 1, 2 or 3"));
    // A freed font gives no values from LineHeight and ignores SetExtraKerningFactor. Only
    // measureText raises an error for it.
    run("gone = platformGUI.createFont(1) getmetatable(gone).__gc(gone)"
        "assert(select('#', gone:LineHeight()) == 0) gone:SetExtraKerningFactor(1)");
    EXPECT_THAT(failure("platformGUI.measureText('x', 100, 1, gone, false)"), ::testing::HasSubstr("bad font"));
}

TEST_F(Drawing, ReferenceTextSetsTheOutlineHeight)
{
    // A reference text 'X' scales the font so the outline of X is 10 pixels tall. A space as
    // reference gives an ExactHeight of 15 regardless of the size 7.
    run("font = platformGUI.createFont(1, 0, 10, 'X')"
        "x, y, w, h = platformGUI.measureText('X', 100, 1, font, true)"
        "assert(math.abs(h - 10) < 0.5, h)"
        "space = platformGUI.createFont(1, 0, 7, ' ') assert(math.abs(space:ExactHeight() - 15) < 0.01)");
}

TEST_F(Drawing, UnreadableFontFileFallsBack)
{
    // An empty file stands in for a font that cannot be read.
    const auto file = std::filesystem::temp_directory_path() / ("tw_editor_empty_font_" + std::to_string(::getpid()));
    { std::ofstream touch(file); }
    testing::internal::CaptureStderr();
    // Loading fails with the stderr line below, yet a font of the asked height 20 still results.
    run("font = platformGUI.createFont('" + file.string() + "', 0, 20) assert(font:ExactHeight() == 20)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LuaComponent createFontFromFile: could not load font data from " + file.string() + "\n");
    std::filesystem::remove(file);
}

} // namespace

namespace {

TEST(Guiutil, BuildsAndSavesACustomTypeface)
{
    const auto path = std::filesystem::temp_directory_path() / ("tw_editor_typeface_" + std::to_string(::getpid()));
    // A bare Lua state with no component: only the guiutil library is opened in it.
    lua_State* state = luaL_newstate();
    luaL_openlibs(state);
    lua_pushcfunction(state, orv::luaopen_guiutil);
    // The opener returns the library table. The script below calls the global guiutil, so it must
    // be set as a global too.
    lua_call(state, 0, 1);
    EXPECT_TRUE(lua_istable(state, -1));
    lua_pop(state, 1);
    const std::string code = "f = guiutil.createFont(1, 0, 20)"
                             "local w, h = guiutil.measureText('AB', 100, 1, f, false) assert(w > 0 and h == 20)"
                             "t = guiutil.createCustomTypeface('Mine', f) t:addGlyphs(f, 65, 26) t:save('" +
                             path.string() + "') t:save('" + path.string() + "')";
    // Saving twice shows that writing over an existing typeface file succeeds.
    ASSERT_EQ(luaL_dostring(state, code.c_str()), 0) << lua_tostring(state, -1);
    // The state is closed before the file is read, so what is checked below is what save wrote.
    lua_close(state);

    juce::FileInputStream stream(juce::File(path.string()));
    ASSERT_TRUE(stream.openedOk());
    // CustomTypeface reads the saved stream back. The name 'Mine' given in the script must come
    // back with it.
    juce::Typeface::Ptr loaded(new juce::CustomTypeface(stream));
    EXPECT_EQ(loaded->getName(), "Mine");
    // A nonzero width for "ABC" shows that the glyphs added with addGlyphs were stored and
    // reloaded.
    EXPECT_GT(juce::Font(loaded).getStringWidthFloat("ABC"), 0.0f);
    std::filesystem::remove(path);
}

} // namespace
