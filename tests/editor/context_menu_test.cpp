// Context menus: the menu a script's item tables make (ids, kinds of entry, flags, colours), the
// look's sizes and drawing, showContextMenu end to end (choice, dismissal, errors that leave nothing
// behind) and callbacks that arrive after their component is gone.

#include "editor/context_menu.h"
#include "editor/lua_component.h"

#include "tests/editor/desktop_support.h"
#include "tests/editor/script_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace {

using editor_test::eval;

// One item of a built menu, flattened: depth 0 for the top level.
struct Seen {
    int depth;
    juce::String text;
    int id;
    bool enabled;
    bool ticked;
    bool separator;
    // A raw pointer to a component owned by the menu item, valid only while that menu lives;
    // menuOf keeps every menu for the whole test for this reason.
    juce::PopupMenu::CustomComponent* custom;
    juce::Colour colour;
};

// Depth-first, in menu order, with each sub-menu's item listed just before that sub-menu's own
// items.
void flatten(const juce::PopupMenu& menu, int depth, std::vector<Seen>& out)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item& item = it.getItem();
        out.push_back({depth, item.text, item.itemID, item.isEnabled, item.isTicked, item.isSeparator,
                       item.customComponent.get(), item.colour});
        if (item.subMenu)
            flatten(*item.subMenu, depth + 1, out);
    }
}

// Every test gets a 300 × 200 editor and a global `font`, which showContextMenu's options need
// before a menu can be shown.
class ContextMenus : public ::testing::Test {
protected:
    void SetUp() override
    {
        editor = editor_test::makeEditor("", 300, 200);
        state = editor->luaState();
        eval(*editor, "font = platformGUI.createFont()");
    }
    void TearDown() override
    {
        // Closes any menu a test left open and runs the loop so that its callback finishes before
        // the next test starts.
        juce::PopupMenu::dismissAllActiveMenus();
        pump();
    }

    // Runs the message loop for the given time so that menus can appear and their asynchronous
    // callbacks can run.
    static void pump(int milliseconds = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds); }
    // An open context menu counts as a modal component, so this is the number of menus showing.
    static int openMenus() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

    // The menu that the global table `name` makes, flattened (the menu lives as long as the test).
    std::vector<Seen> menuOf(const char* name, const orv::MenuStyle& style = {}, int* next = nullptr)
    {
        // Kept in `menus` so that the custom-component pointers in the returned items stay valid.
        juce::PopupMenu& menu = *menus.emplace_back(std::make_unique<juce::PopupMenu>());
        // Ids are handed out from this counter starting at 1, and `next` receives the value it
        // ends on.
        int counter = 1;
        lua_getglobal(state, name);
        orv::addMenuItemsFromTable(menu, state, -1, counter, style);
        lua_pop(state, 1);
        if (next)
            *next = counter;
        std::vector<Seen> seen;
        flatten(menu, 0, seen);
        return seen;
    }

    std::vector<std::unique_ptr<juce::PopupMenu>> menus;
    editor_test::DesktopSupport desktop;
    std::unique_ptr<orv::LuaComponent> editor;
    lua_State* state = nullptr;
};

// Children take ids before their sub-menu: x = 1, y = 2, Sub = 3, Z = 4, leaving the counter at 5.
// The id = 0 values are not used as ids.
TEST_F(ContextMenus, IdsCountThroughSubMenusInTableOrder)
{
    eval(*editor, "items = {{'Sub', id = 0, submenu = {{'x', id = 0}, {'y', id = 0}}}, {'Z', id = 0}}");
    int next = 0;
    const std::vector<Seen> seen = menuOf("items", {}, &next);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].text, "Sub");
    EXPECT_EQ(seen[0].id, 3);
    EXPECT_EQ(seen[1].text, "x");
    EXPECT_EQ(seen[1].depth, 1);
    EXPECT_EQ(seen[1].id, 1);
    EXPECT_EQ(seen[2].id, 2);
    EXPECT_EQ(seen[3].text, "Z");
    EXPECT_EQ(seen[3].id, 4);
    EXPECT_EQ(next, 5);
}

// Nine entries give eight items: the bare 5 prints an error and is skipped. The id field's value
// is ignored here too, so B (id = true) gets 1 from the counter and 42 (id = 1) gets 2.
TEST_F(ContextMenus, EntriesBecomeHeadersSeparatorsSpacersAndItems)
{
    eval(*editor, "items = {{'A'}, 5, {'B', id = true}, {'-', height = 20}, {'-'}, {'--'}, {'--', spaceHeight = 7},"
                  " {'---'}, {42, id = 1}}");
    testing::internal::CaptureStdout();
    const std::vector<Seen> seen = menuOf("items");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR : ContextMenu - Value is not a table\n");
    ASSERT_EQ(seen.size(), 8u);

    // Width and height a custom item asks for; every custom item here asks for a width of 3.
    auto idealSize = [](const Seen& s) {
        int w = 0, h = 0;
        s.custom->getIdealSize(w, h);
        return std::make_pair(w, h);
    };
    EXPECT_NE(dynamic_cast<orv::ui::CustomHeaderItemComponent*>(seen[0].custom), nullptr);
    EXPECT_EQ(seen[0].id, -1);
    EXPECT_FALSE(seen[0].custom->isTriggeredAutomatically());
    EXPECT_EQ(seen[1].text, "B");
    EXPECT_EQ(seen[1].id, 1);
    EXPECT_TRUE(seen[1].enabled);
    EXPECT_NE(dynamic_cast<orv::ui::CustomSeparatorItemComponent*>(seen[2].custom), nullptr);
    EXPECT_EQ(idealSize(seen[2]), std::make_pair(3, 20));
    EXPECT_EQ(idealSize(seen[3]), std::make_pair(3, 9));
    EXPECT_NE(dynamic_cast<orv::ui::CustomSpacerItemComponent*>(seen[4].custom), nullptr);
    EXPECT_EQ(idealSize(seen[4]), std::make_pair(3, 3));
    EXPECT_EQ(idealSize(seen[5]), std::make_pair(3, 7));
    // Headers, separators with a height and spacers have no id and do not close the menu when
    // clicked.
    for (int i : {2, 3, 4, 5}) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)].id, -1);
        EXPECT_FALSE(seen[static_cast<std::size_t>(i)].custom->isTriggeredAutomatically());
    }
    EXPECT_TRUE(seen[6].separator);
    EXPECT_EQ(seen[7].text, "42") << "a number label is converted";
    EXPECT_EQ(seen[7].id, 2);
}

// The callbacks run only for entries that set them, in table order, and each receives its own
// entry; e's literal disabled = true and checked = 'yes' call nothing.
TEST_F(ContextMenus, CheckedAndDisabledFunctionsSeeTheirOwnEntry)
{
    eval(*editor, "calls = {} local function isTwo(item) calls[#calls + 1] = item[1] return item.id == 2 end"
                  " items = {{'a', id = 1, checked = isTwo}, {'b', id = 2, checked = isTwo}, {'c', id = 3},"
                  " {'d', id = 4, disabled = isTwo}, {'e', id = 5, disabled = true, checked = 'yes'}}");
    const std::vector<Seen> seen = menuOf("items");
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_FALSE(seen[0].ticked);
    EXPECT_TRUE(seen[1].ticked);
    EXPECT_FALSE(seen[2].ticked);
    EXPECT_TRUE(seen[3].enabled) << "d's id is 4";
    EXPECT_FALSE(seen[4].enabled);
    EXPECT_FALSE(seen[4].ticked) << "a value that is neither boolean nor function counts as false";
    EXPECT_EQ(eval(*editor, "return table.concat(calls, ',')"), "a,b,d");
}

// Clickable disabled items stay enabled and take the disabled colour, including the disabled
// sub-menu. Index 4 is the sub-menu's child x, so the empty sub-menu is at index 5.
TEST_F(ContextMenus, ClickableDisabledItemsStayEnabledInTheDisabledColour)
{
    eval(*editor, "items = {{'on', id = 1}, {'off', id = 1, disabled = true}, {'tick', id = 1, checked = true},"
                  " {'sub', disabled = true, submenu = {{'x', id = 1}}}, {'empty', submenu = {}}}");
    orv::MenuStyle style;
    style.text = juce::Colours::white;
    style.disabled = juce::Colours::red;
    style.checked = juce::Colours::blue;
    style.disabledItemsClickable = true;
    const std::vector<Seen> clickable = menuOf("items", style);
    ASSERT_EQ(clickable.size(), 6u);
    EXPECT_EQ(clickable[0].colour, juce::Colours::white);
    EXPECT_TRUE(clickable[1].enabled);
    EXPECT_EQ(clickable[1].colour, juce::Colours::red);
    EXPECT_EQ(clickable[2].colour, juce::Colours::blue);
    EXPECT_TRUE(clickable[3].enabled);
    EXPECT_EQ(clickable[3].colour, juce::Colours::red);
    EXPECT_FALSE(clickable[5].enabled) << "a sub-menu without id and without items cannot open";

    // The same table is built again with the flag off; both menus stay alive in `menus`.
    style.disabledItemsClickable = false;
    const std::vector<Seen> plain = menuOf("items", style);
    EXPECT_FALSE(plain[1].enabled);
    EXPECT_EQ(plain[1].colour, juce::Colour()) << "drawn in the text colour at reduced opacity";
    EXPECT_FALSE(plain[3].enabled);
}

// A and B get ids 1 and 2 from the counter, so ending the modal state with 2 stands for choosing
// B, and dismissal reaches the callback as 0.
TEST_F(ContextMenus, ChoosingAndDismissingReachTheCallback)
{
    const char* show = "return platformGUI.showContextMenu({{'A', id = 1}, {'B', id = 1}},"
                       " function(r) chosen = r end, {font = font, x = 10, y = 20})";
    EXPECT_EQ(eval(*editor, show), "0");
    ASSERT_EQ(openMenus(), 1);
    juce::ModalComponentManager::getInstance()->getModalComponent(0)->exitModalState(2);
    pump();
    EXPECT_EQ(eval(*editor, "return chosen"), "2");
    EXPECT_EQ(openMenus(), 0);

    EXPECT_EQ(eval(*editor, show), "0");
    juce::PopupMenu::dismissAllActiveMenus();
    pump();
    EXPECT_EQ(eval(*editor, "return chosen"), "0");

    // Without options: default look, no point.
    EXPECT_EQ(eval(*editor, "return platformGUI.showContextMenu({{'A', id = 1}}, function(r) chosen = r end)"), "0");
    // This menu stays open; TearDown dismisses it.
    EXPECT_EQ(openMenus(), 1);
}

// With no options, a string where the item table belongs returns -1 and shows nothing; an empty
// table returns 0. A non-function callback still shows the header menu, which may appear only
// after the loop runs, hence the wait of up to two seconds.
TEST_F(ContextMenus, NothingToShowCallsNothing)
{
    EXPECT_EQ(eval(*editor, "return platformGUI.showContextMenu('items', function(r) chosen = r end)"), "-1");
    EXPECT_EQ(eval(*editor, "return platformGUI.showContextMenu({}, function(r) chosen = r end)"), "0");
    EXPECT_EQ(eval(*editor, "return platformGUI.showContextMenu({{'only a header'}}, 'not a function')"), "0");
    for (int waited = 0; waited < 2000 && openMenus() == 0; waited += 50)
        pump();
    EXPECT_EQ(openMenus(), 1) << "the header menu";
    juce::PopupMenu::dismissAllActiveMenus();
    pump();
    // None of the three calls ever ran a callback.
    EXPECT_EQ(eval(*editor, "return chosen"), "nil");
}

// Every bad table fails before any menu exists: no window, no callback, the lock free.
TEST_F(ContextMenus, BadTablesRaiseWithNothingShown)
{
    struct Case {
        const char* call;
        const char* error;
    };
    // The last case gives "font is required." for a string item list, so with an options table the
    // font is checked before the item list, unlike the -1 returned without options.
    const Case cases[] = {
        {"{{{}}}, f, {font = font}", "string expected, got table"},
        {"{{'a', id = 1, checked = function() error('no tick') end}}, f, {font = font}", "no tick"},
        {"{{'a', id = 1}}, f, {}", "font is required."},
        {"{{'a', id = 1}}, f, {font = 3}", "font"},
        {"{{'a', id = 1}}, f, {font = io.stdout}", "LuaComponent.font expected"},
        {"{{'a', id = 1}}, f, {font = font, textColor = 'red'}", "number expected, got string"},
        {"{{'-cmd-', commandManager = 3}}, f, {font = font}", "expect userdata, got number"},
        {"{{'-cmd-', commandManager = font, commandId = 1}}, f, {font = font}", "unknown class"},
        {"'not a table', f, {}", "font is required."},
    };
    // Each error comes back through eval as text containing "error: ", and no menu may be open
    // after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string result =
            eval(*editor, std::string("f = function(r) chosen = r end return platformGUI.showContextMenu(") + c.call + ")");
        EXPECT_NE(result.find("error: "), std::string::npos) << result;
        EXPECT_NE(result.find(c.error), std::string::npos) << result;
        EXPECT_EQ(openMenus(), 0);
    }
    pump();
    EXPECT_EQ(eval(*editor, "return chosen"), "nil");
    // The editor's lock must be released on every error path, or later script calls would wait on
    // it.
    EXPECT_TRUE(editor_test::lockIsFree(editor->lock()));
}

TEST_F(ContextMenus, AFailingCallbackIsReportedAndReleasesTheLock)
{
    eval(*editor, "platformGUI.showContextMenu({{'A', id = 1}}, function(r) error('menu broke') end, {font = font})");
    testing::internal::CaptureStderr();
    juce::PopupMenu::dismissAllActiveMenus();
    pump();
    const std::string printed = testing::internal::GetCapturedStderr();
    // rfind with position 0 checks that the report begins with this line.
    EXPECT_EQ(printed.rfind("Error in menu callback:\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("menu broke"), std::string::npos);
    EXPECT_TRUE(editor_test::lockIsFree(editor->lock()));
}

TEST_F(ContextMenus, ACallbackAfterItsComponentIsGoneDoesNothing)
{
    // A menu shown for a child component that the script deletes while the menu is open.
    eval(*editor, "child = platformGUI.createChildComponent(nil, 0, 0, 50, 50)");
    // The registry field LuaCurrentComponent picks the component a menu is shown for; the child is
    // set there for one call and then the editor's pointer is put back.
    lua_getglobal(state, "child");
    lua_setfield(state, LUA_REGISTRYINDEX, "LuaCurrentComponent");
    eval(*editor, "platformGUI.showContextMenu({{'A', id = 1}}, function(r) chosen = r end, {font = font})");
    lua_pushlightuserdata(state, editor.get());
    lua_setfield(state, LUA_REGISTRYINDEX, "LuaCurrentComponent");
    eval(*editor, "platformGUI.deleteChildComponent(child)");
    juce::PopupMenu::dismissAllActiveMenus();
    pump();
    EXPECT_EQ(eval(*editor, "return chosen"), "nil");

    // A menu whose whole editor (and Lua state) is gone.
    eval(*editor, "platformGUI.showContextMenu({{'A', id = 1}}, function(r) chosen = r end, {font = font})");
    // Destroying the editor takes its Lua state with it while the menu is open; the dismissal must
    // close the menu without calling back into it.
    editor.reset();
    juce::PopupMenu::dismissAllActiveMenus();
    pump();
    EXPECT_EQ(openMenus(), 0);
}

// ---- the look ----

TEST(ContextMenuLook, ItemsAre17HighAndAtLeastTheMinimumWide)
{
    // A 12-point font gives items 17 high; minimumWidth only raises the width, and a separator is
    // 10 high at the minimum width.
    orv::ui::ContextMenuLook look;
    look.font = juce::Font(12.0f);
    int w = 0, h = 0;
    look.getIdealPopupMenuItemSize("ab", false, -1, w, h);
    EXPECT_EQ(h, 17);
    const int natural = w;
    look.minimumWidth = 200;
    look.getIdealPopupMenuItemSize("ab", false, -1, w, h);
    EXPECT_EQ(w, std::max(200, natural));
    look.getIdealPopupMenuItemSize("", true, -1, w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(200, 10)) << "a separator keeps its height";

    orv::ui::CustomHeaderItemComponent header("Header");
    header.setLookAndFeel(&look);
    look.minimumWidth = 80;
    int hw = 0, hh = 0;
    header.getIdealSize(hw, hh);
    look.getIdealPopupMenuItemSize("Header", false, -1, w, h);
    // The header asks for the plain item's width plus a quarter, in integer division: 100 gives
    // 125.
    EXPECT_EQ(hw, w + w / 4);
    EXPECT_EQ(hh, 17);
    header.setLookAndFeel(nullptr);

    // Menu windows get a drop shadow unless dropShadow is turned off.
    EXPECT_EQ(look.getMenuWindowFlags(), juce::ComponentPeer::windowHasDropShadow);
    look.dropShadow = false;
    EXPECT_EQ(look.getMenuWindowFlags(), 0);
}

// Draws one item with a fixed label of eight wide letters into a clear image of the given size;
// the flags that follow `active` are all left off.
juce::Image drawItem(orv::ui::ContextMenuLook& look, int width, int height, bool separator, bool active)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    look.drawPopupMenuItem(g, {0, 0, width, height}, separator, active, false, false, false, "MMMMMMMM", {}, nullptr,
                           nullptr);
    return image;
}

TEST(ContextMenuLook, SeparatorsAndDisabledItemsDrawAsSpecified)
{
    orv::ui::ContextMenuLook look;
    look.setColour(juce::PopupMenu::textColourId, juce::Colours::white);
    const juce::Image separator = drawItem(look, 60, 10, true, true);
    // The separator is two lines, a faint one on row 4 and a stronger white one on row 5, with row
    // 3 and the first columns left clear.
    EXPECT_EQ(separator.getPixelAt(30, 4).getAlpha(), 0x33);
    EXPECT_EQ(separator.getPixelAt(30, 5).getAlpha(), 0x66);
    EXPECT_EQ(separator.getPixelAt(30, 5).getRed(), 0xff);
    EXPECT_EQ(separator.getPixelAt(30, 3).getAlpha(), 0);
    EXPECT_EQ(separator.getPixelAt(3, 4).getAlpha(), 0) << "the lines start 5 in";

    auto brightest = [](const juce::Image& image) {
        int most = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                most = std::max(most, static_cast<int>(image.getPixelAt(x, y).getAlpha()));
        return most;
    };
    // An item that is not active is drawn at no more than 77 alpha, about 30 % of full, while an
    // active one reaches above 200.
    EXPECT_GT(brightest(drawItem(look, 120, 17, false, true)), 200);
    EXPECT_LE(brightest(drawItem(look, 120, 17, false, false)), 77);
}

// The columns holding any drawn pixel, as [first, last]; {-1, -1} when nothing is drawn.
std::pair<int, int> drawnColumns(const juce::Image& image)
{
    // The scan goes column by column and breaks at a column's first drawn pixel, so each column is
    // counted once.
    std::pair<int, int> columns{-1, -1};
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt(x, y).getAlpha() > 0) {
                if (columns.first < 0)
                    columns.first = x;
                columns.second = x;
                break;
            }
    return columns;
}

// The tick must fit in columns 6 to 15. The arrow starts a + 3 in from x = 98, where a is half the
// font's ascent, and is a / 2 wide: an ascent of 20 gives a = 10, so it spans about 85 to 90.
TEST(ContextMenuLook, TicksAndSubMenuArrowsSitWhereTheTextLeavesRoom)
{
    orv::ui::ContextMenuLook look;
    look.font = juce::Font(24.0f);
    look.setColour(juce::PopupMenu::textColourId, juce::Colours::white);
    juce::Image ticked(juce::Image::ARGB, 100, 17, true);
    {
        juce::Graphics g(ticked);
        look.drawPopupMenuItem(g, {0, 0, 100, 17}, false, true, false, true, false, "", {}, nullptr, nullptr);
    }
    const auto tick = drawnColumns(ticked);
    EXPECT_GE(tick.first, 6);
    EXPECT_LE(tick.second, 15);

    juce::Image arrow(juce::Image::ARGB, 100, 17, true);
    {
        juce::Graphics g(arrow);
        look.drawPopupMenuItem(g, {0, 0, 100, 17}, false, true, false, false, true, "", {}, nullptr, nullptr);
    }
    const float a = 0.5f * look.font.getAscent();
    const int left = 98 - static_cast<int>(a) - 3;
    const auto drawn = drawnColumns(arrow);
    EXPECT_NEAR(drawn.first, left, 1);
    EXPECT_NEAR(drawn.second, left + 0.5f * a, 1.0f);
}

} // namespace
