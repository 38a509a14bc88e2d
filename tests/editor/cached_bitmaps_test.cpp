// The process-wide cache of bitmaps, seen from scripts of several editor windows and from two
// threads, and drawing commands rendered into bitmaps at a ratio or blurred.

#include "editor/bitmaps.h"
#include "editor/cached_bitmaps.h"
#include "editor/lua_component.h"

#include "tests/editor/script_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

using editor_test::eval;
using editor_test::makeEditor;



// select('#', ...) counts the values returned, so "0" shows that an unknown name returns nothing
// at all rather than nil. A name cached with text but a nil bitmap returns nil, the text and true.
TEST(CachedBitmaps, LookUpsFromScripts)
{
    auto editor = makeEditor();
    EXPECT_EQ(eval(*editor, "return select('#', platformGUI.getCachedBitmap('never cached'))"), "0");
    // A name cached without a bitmap.
    EXPECT_EQ(eval(*editor, R"(platformGUI.addCachedBitmap('cb.text only', nil, 'hello')
                               local b, t, found = platformGUI.getCachedBitmap('cb.text only')
                               return tostring(b) .. ' ' .. t .. ' ' .. tostring(found))"),
              "nil hello true");
    // A second bitmap under the same name, with no text, keeps the earlier text.
    EXPECT_EQ(eval(*editor, R"(platformGUI.addCachedBitmap('cb.replaced', platformGUI.createBitmap(4, 2, 'rgba'), 'old')
                               platformGUI.addCachedBitmap('cb.replaced', platformGUI.createBitmap(7, 3, 'rgba'))
                               local b, t = platformGUI.getCachedBitmap('cb.replaced')
                               return b:Width() .. ' ' .. t)"),
              "7 old");
    // With neither bitmap nor text, the call raises an argument error that names the bitmap type;
    // eval returns that error text.
    EXPECT_NE(eval(*editor, "platformGUI.addCachedBitmap('cb.absent')").find("LuaComponent.bitmap"), std::string::npos);
}

// The cache is process-wide: entries are added under the first editor, which is destroyed at the
// end of the block, and are read from a second one. Setting b to nil and collecting garbage shows
// that the cache, not the script's variable, keeps the bitmap alive.
TEST(CachedBitmaps, OutliveTheirObjectsAndTheirEditorsAndKeepTheirEditability)
{
    {
        auto first = makeEditor();
        ASSERT_EQ(eval(*first, R"(local b = platformGUI.createBitmap(5, 4, 'rgba')
                                  platformGUI.addCachedBitmap('cb.editable', b)
                                  platformGUI.addCachedBitmap('cb.view', b:NewViewOnImageData(0, 0, 1))
                                  b = nil
                                  collectgarbage('collect')
                                  return platformGUI.getCachedBitmap('cb.editable'):Width())"),
                  "5");
    }
    auto second = makeEditor();
    // The bitmap made by createBitmap stays editable after it has been cached, while the view made
    // from it does not.
    EXPECT_EQ(eval(*second, "return platformGUI.getCachedBitmap('cb.editable'):Editable()"), "true");
    EXPECT_EQ(eval(*second, "return platformGUI.getCachedBitmap('cb.view'):Editable()"), "false");
    EXPECT_EQ(eval(*second, "return platformGUI.getCachedBitmap('cb.view'):Height()"), "4");
    // Each lookup makes a script object for the entry; collecting three of them must not release
    // the cached bitmap.
    EXPECT_EQ(eval(*second, R"(for i = 1, 3 do platformGUI.getCachedBitmap('cb.editable') end
                               collectgarbage('collect')
                               return platformGUI.getCachedBitmap('cb.editable'):Height())"),
              "4");
}

// Each thread reuses 50 names of its own (i % 50), so every entry is replaced 40 times while the
// other thread reads its ".0" entry. Its last write to cb.thread1.49 is round 1999, since 1999 %
// 50 is 49, which gives text "1999" and, 1999 being odd, not editable.
TEST(CachedBitmaps, StoreIsSafeFromTwoThreads)
{
    constexpr int kRounds = 2000;
    std::atomic<int> misses{0};
    auto work = [&](int thread) {
        for (int i = 0; i < kRounds; ++i) {
            auto* record = new orv::BitmapRecord; // the store owns it for the rest of the process
            const std::string name = "cb.thread" + std::to_string(thread) + "." + std::to_string(i % 50);
            orv::addCachedBitmap(name, record, i % 2 == 0, std::to_string(i));
            const auto entry = orv::findCachedBitmap(name);
            // A miss is an entry that is absent, has no text or whose record the store no longer
            // recognises right after this thread wrote it.
            if (!entry || !entry->text || !orv::isCachedBitmap(entry->record))
                ++misses;
            // The result is ignored; the lookup only puts concurrent reads against the other
            // thread's writes.
            orv::findCachedBitmap("cb.thread" + std::to_string(1 - thread) + ".0");
        }
    };
    std::thread a(work, 0);
    std::thread b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(misses.load(), 0);
    const auto last = orv::findCachedBitmap("cb.thread1.49");
    ASSERT_TRUE(last);
    EXPECT_EQ(*last->text, std::to_string(kRounds - 1));
    EXPECT_FALSE(last->editable);
}

// A render ratio and the surface size expected for a 100 × 50 bitmap.
struct SurfaceCase {
    const char* name;
    float ratio;
    int width, height;
};

class RenderSurface : public ::testing::TestWithParam<SurfaceCase> {};

// The commands fill the right half of the surface; on the bitmap (100 × 50) that is its right half.
TEST_P(RenderSurface, SizeFollowsTheRatio)
{
    const SurfaceCase& c = GetParam();
    // The size is the bitmap's divided by the ratio and rounded up: 100 / 0.3 = 333.3 gives 334
    // and 50 / 0.3 = 166.7 gives 167.
    EXPECT_EQ(orv::renderSurfaceSize(100, 50, c.ratio), juce::Rectangle<int>(c.width, c.height));

    auto editor = makeEditor();
    lua_State* state = editor->luaState();
    // The rectangle is given in surface pixels, from width / 2 across the full width and height,
    // in opaque white; 'box' names the filter that scales the surface down onto the bitmap.
    const std::string code = "bitmap = platformGUI.createBitmap(100, 50, 'rgba')\n"
                             "platformGUI.renderGCOnBitmap({n = 9, 250, " +
                             std::to_string(c.width / 2) + ", 0, " + std::to_string(c.width) + ", " +
                             std::to_string(c.height) + ", 255, 255, 255, 255}, bitmap, " + std::to_string(c.ratio) +
                             ", 'box', 2.2)\nreturn bitmap";
    // luaL_dostring returns nonzero on error and leaves the message on top of the stack, which is
    // streamed on failure.
    ASSERT_EQ(luaL_dostring(state, code.c_str()), 0) << lua_tostring(state, -1);
    // Reads the bitmap the chunk returned, which is still on top of the stack.
    orv::BitmapRecord* record = orv::checkBitmap(state, -1);
    ASSERT_NE(record, nullptr);
    const juce::Image& image = record->image;
    // Columns 20 and 45 lie in the empty left half and 55 lies inside the fill. Column 99 is at
    // the filtered edge, where only near-full alpha is required.
    for (int y : {0, 25, 49}) {
        EXPECT_EQ(image.getPixelAt(20, y).getAlpha(), 0) << y;
        EXPECT_EQ(image.getPixelAt(45, y).getAlpha(), 0) << y;
        // The scaled paths filter the surface's edges a little.
        EXPECT_EQ(image.getPixelAt(55, y), juce::Colours::white) << y;
        EXPECT_GT(image.getPixelAt(99, y).getAlpha(), 240) << y;
    }
    // Pops the returned bitmap so the stack is as the chunk found it.
    lua_pop(state, 1);
}

INSTANTIATE_TEST_SUITE_P(Ratios, RenderSurface,
                         ::testing::Values(SurfaceCase{"One", 1.0f, 100, 50}, SurfaceCase{"Half", 0.5f, 200, 100},
                                           SurfaceCase{"Quarter", 0.25f, 400, 200},
                                           SurfaceCase{"PointThree", 0.3f, 334, 167},
                                           SurfaceCase{"Double", 2.0f, 50, 25}),
                         [](const ::testing::TestParamInfo<SurfaceCase>& info) { return info.param.name; });

// The 36 bytes of \255 fill all 3 × 3 × 4 channels, so the bitmap starts opaque white. An empty
// command list leaves it as it is, so cropBitmap returns the same object, while an empty blurred
// render clears it and cropBitmap then returns nothing.
TEST(RenderIntoBitmaps, EmptyCommandsKeepTheBitmapAndEmptyBlurClearsIt)
{
    auto editor = makeEditor();
    EXPECT_EQ(eval(*editor, R"(local b = platformGUI.createBitmap(3, 3, 'rgba', string.rep('\255', 36))
                               platformGUI.renderGCOnBitmap({n = 0}, b)
                               local kept = platformGUI.cropBitmap(b) == b
                               platformGUI.renderGCOnBluredBitmap({n = 0}, b)
                               return tostring(kept) .. ' ' .. select('#', platformGUI.cropBitmap(b)))"),
              "true 0");
}

// The red rectangle starts at x = 20; the blur spreads it left, so x = 19 is partly covered, x = 5
// stays clear and x = 30 keeps most of its alpha.
TEST(RenderIntoBitmaps, BlurSoftensEdges)
{
    auto editor = makeEditor();
    lua_State* state = editor->luaState();
    ASSERT_EQ(luaL_dostring(state, R"(local b = platformGUI.createBitmap(40, 20, 'rgba')
                                      platformGUI.renderGCOnBluredBitmap({n = 9, 250, 20, 0, 20, 20, 255, 0, 0, 255}, b)
                                      return b)"),
              0)
        << lua_tostring(state, -1);
    const juce::Image& image = orv::checkBitmap(state, -1)->image;
    EXPECT_EQ(image.getPixelAt(5, 10).getAlpha(), 0);
    EXPECT_GT(image.getPixelAt(19, 10).getAlpha(), 0);
    EXPECT_LT(image.getPixelAt(19, 10).getAlpha(), 255);
    EXPECT_GT(image.getPixelAt(30, 10).getAlpha(), 200);
    lua_pop(state, 1);
}

// Covers a view that cannot be edited, a number in place of a bitmap, a zero or NaN ratio (0/0),
// an unknown filter, a non-table list and counts n beyond the list's entries; 1e300 shows that n
// is printed in %g form.
TEST(RenderIntoBitmaps, ArgumentErrors)
{
    auto editor = makeEditor();
    const std::string notEditable = "Expected editable bitmap object created with createBitmap.";
    struct Case {
        const char* code;
        std::string message;
    } cases[] = {
        {"platformGUI.renderGCOnBitmap({n = 0}, platformGUI.createBitmap(2, 2, 'rgba'):NewViewOnImageData(0, 0, 1))",
         "bad argument #2 to 'renderGCOnBitmap' (" + notEditable + ")"},
        {"platformGUI.renderGCOnBluredBitmap({n = 0}, 5)", "bad argument #2 to 'renderGCOnBluredBitmap' (" + notEditable + ")"},
        {"platformGUI.renderGCOnBitmap({n = 0}, platformGUI.createBitmap(2, 2, 'rgba'), 0)", "ratio must be a positive"},
        {"platformGUI.renderGCOnBitmap({n = 0}, platformGUI.createBitmap(2, 2, 'rgba'), 0/0)", "ratio must be a positive"},
        {"platformGUI.renderGCOnBitmap({n = 0}, platformGUI.createBitmap(2, 2, 'rgba'), 0.3, 'nearest')",
         "unknown filter name"},
        {"platformGUI.renderGCOnBitmap(5, platformGUI.createBitmap(2, 2, 'rgba'))", "must be a table"},
        {"platformGUI.renderGCOnBitmap({n = 2^31 - 1, 10}, platformGUI.createBitmap(2, 2, 'rgba'))",
         "count n (2147483647) is beyond the list's 1 entries"},
        {"platformGUI.renderGCOnBitmap({n = 1e300, 10}, platformGUI.createBitmap(2, 2, 'rgba'), 0.5)",
         "count n (1e+300) is beyond the list's 1 entries"},
    };
    // eval runs a second time only to put the actual message in the failure output.
    for (const Case& c : cases)
        EXPECT_NE(eval(*editor, c.code).find(c.message), std::string::npos) << c.code << " gave " << eval(*editor, c.code);
}

} // namespace
