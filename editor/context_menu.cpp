/*
 * Turns a Lua description of a context menu into a JUCE popup menu, shows it asynchronously and
 * reports the chosen item to a Lua function. showContextMenu reads the options and the whole item
 * table into MenuEntry values first, so every Lua error is raised before any JUCE object exists;
 * buildMenu then makes the menu. ContextMenuLook draws the menu with the script's font and
 * colours, and the Custom*ItemComponent classes draw headers, spacers and separator lines.
 * ContextMenuCallback is owned by JUCE while the menu is open; it calls the script with the result
 * id and keeps the look alive.
 */
#include "editor/context_menu.h"

#include "editor/drawing_operations.h"
#include "editor/fonts.h"
#include "editor/lua_component.h"
#include "editor/script_callback.h"
#include "lua/binding/lua_binding.h"
#include "platform/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace orv {
namespace ui {

// ---- the look ----

namespace {

constexpr int kItemHeight = 17;
constexpr float kFontToItemHeight = 0.7692308f; // 1 / 1.3: the tallest font an item height takes

// Shrinks a font that would not fit the item height, so 17-pixel items take fonts up to about
// 13.08 pixels; smaller fonts are left as they are.
juce::Font fontForItemHeight(juce::Font font, int height)
{
    const float limit = static_cast<float>(height) * kFontToItemHeight;
    if (font.getHeight() > limit)
        font.setHeight(limit);
    return font;
}

} // namespace

ContextMenuLook::ContextMenuLook() = default;

void ContextMenuLook::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    // Through showContextMenu the backgroundColourId fill is transparent, so the rounded body,
    // inset one pixel, forms the visible shape with its grey outline.
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
    const juce::Rectangle<float> body(1.0f, 1.0f, static_cast<float>(width - 2), static_cast<float>(height - 2));
    g.setColour(backgroundColour);
    g.fillRoundedRectangle(body, 5.0f);
    g.setColour(juce::Colour(0xff808080));
    g.drawRoundedRectangle(body, 5.0f, 1.0f);
}

void ContextMenuLook::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                        bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                        const juce::String& text, const juce::String& shortcutKeyText,
                                        const juce::Drawable* icon, const juce::Colour* textColour)
{
    const int x = area.getX();
    const int y = area.getY();
    const int w = area.getWidth();
    const int h = area.getHeight();

    // A separator is a dark line above a light one at the middle. Each line is drawn only if it
    // falls within the item's rows, so with y 0 and h 9 they sit on rows 3 and 4.
    if (isSeparator) {
        const int lineWidth = std::max(w - 10, 0);
        const auto line = [&](int top, juce::Colour colour) {
            if (top < y || top >= y + h)
                return;
            g.setColour(colour);
            g.fillRect(x + 5, top, lineWidth, 1);
        };
        line(y + h / 2 - 1, juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x33)));
        line(y + h / 2, juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x66)));
        return;
    }

    const juce::Colour colour = textColour ? *textColour : findColour(juce::PopupMenu::textColourId);
    // The highlight spans the item less two pixels at each side; negative sizes are clamped to
    // zero.
    juce::Rectangle<int> r(x + 2, y, std::max(w - 4, 0), std::max(h, 0));
    if (isHighlighted) {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(r);
        g.setColour(findColour(juce::PopupMenu::highlightedTextColourId));
    } else {
        g.setColour(colour);
    }
    // Inactive items draw everything after this point at 30% opacity.
    if (!isActive)
        g.setOpacity(0.3f);

    const juce::Font itemFont = fontForItemHeight(font, h);
    g.setFont(itemFont);

    // The left column for an icon or tick is five quarters of the item height (21 pixels for 17)
    // and is never wider than the row.
    const int iconWidth = std::min(5 * std::max(h, 0) / 4, r.getWidth());
    r.removeFromLeft(iconWidth);
    if (icon) {
        const juce::Rectangle<float> iconArea(static_cast<float>(x + 7), static_cast<float>(y + 5),
                                              static_cast<float>(std::max(iconWidth - 10, 0)),
                                              static_cast<float>(std::max(h - 10, 0)));
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
    } else if (isTicked) {
        const juce::Path tick = getTickShape(1.0f);
        const juce::Rectangle<float> tickArea(static_cast<float>(x + 6), static_cast<float>(y + 4), 9.0f,
                                              static_cast<float>(h > 8 ? h - 8 : 0));
        g.fillPath(tick, tick.getTransformToScaleToFit(tickArea, true));
    }

    // The arrow is half the font's ascent wide and is taken off the right of r, so the shortcut
    // text drawn in r stays clear of it.
    if (hasSubMenu) {
        const float a = 0.5f * font.getAscent();
        const int arrowWidth = std::min(static_cast<int>(a), r.getWidth());
        const float ax = static_cast<float>(r.getRight() - arrowWidth - 3);
        r.removeFromRight(arrowWidth);
        const float cy = static_cast<float>(y + std::max(h, 0) / 2);
        juce::Path arrow;
        arrow.addTriangle(ax, cy - 0.45f * a, ax, cy + 0.45f * a, ax + 0.5f * a, cy);
        g.fillPath(arrow);
    }

    // The label starts 20 pixels in, whatever the icon column; an item 21 pixels wide or less gets
    // an empty area and no label.
    const juce::Rectangle<int> textArea = w > 21 ? juce::Rectangle<int>(x + 20, y, w - 22, std::max(h, 0))
                                                 : juce::Rectangle<int>();
    g.drawFittedText(text, textArea, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty()) {
        juce::Font shortcutFont = itemFont;
        // The shortcut is drawn at three quarters of the item font's height, slightly narrowed,
        // right-aligned in what is left of r.
        shortcutFont.setHeight(shortcutFont.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale(0.95f);
        g.setFont(shortcutFont);
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

juce::Font ContextMenuLook::getPopupMenuFont()
{
    return font;
}

void ContextMenuLook::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                                int standardMenuItemHeight, int& idealWidth, int& idealHeight)
{
    // JUCE's ideal size is kept as a base. The width is raised to minimumWidth, and every
    // non-separator item is 17 pixels tall whatever the standard height.
    juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight, idealWidth,
                                                    idealHeight);
    idealWidth = std::max(idealWidth, minimumWidth);
    if (!isSeparator)
        idealHeight = kItemHeight;
}

int ContextMenuLook::getMenuWindowFlags()
{
    return dropShadow ? juce::ComponentPeer::windowHasDropShadow : 0;
}

bool ContextMenuLook::shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&)
{
    // Returning true makes the menu scale along with its target component.
    return true;
}

// ---- custom entries ----

CustomHeaderItemComponent::CustomHeaderItemComponent(const juce::String& label) : CustomComponent(false)
{
    // The label is stored as the component name, which paint and getIdealSize read. The false
    // passed above keeps a click on the header from triggering it as an item.
    setName(label);
}

void CustomHeaderItemComponent::paint(juce::Graphics& g)
{
    const juce::Rectangle<int> bounds = getLocalBounds();
    // A bold version of the menu font, shrunk to fit the row like the item fonts.
    juce::Font font = fontForItemHeight(getLookAndFeel().getPopupMenuFont(), bounds.getHeight());
    font.setBold(true);
    g.setFont(font);
    g.setColour(findColour(juce::PopupMenu::headerTextColourId));
    // The text is bottom-aligned within the top 80% of the row, 6 pixels in from the left and 10
    // from the right.
    g.drawFittedText(getName(), bounds.getX() + 6, bounds.getY(), bounds.getWidth() - 16,
                     static_cast<int>(static_cast<float>(bounds.getHeight()) * 0.8f),
                     juce::Justification::bottomLeft, 1);
}

void CustomHeaderItemComponent::getIdealSize(int& idealWidth, int& idealHeight)
{
    int width = 0;
    int height = 0;
    getLookAndFeel().getIdealPopupMenuItemSize(getName(), false, -1, width, height);
    // A quarter wider than JUCE's ideal item width for the same text, so 80 becomes 100; the
    // height matches item rows.
    idealWidth = width + width / 4;
    idealHeight = kItemHeight;
}

CustomSpacerItemComponent::CustomSpacerItemComponent(int height) : CustomComponent(false), height_(height) {}

void CustomSpacerItemComponent::getIdealSize(int& idealWidth, int& idealHeight)
{
    // A width of 3 keeps spacers from widening the menu; the height is the script's spaceHeight.
    idealWidth = 3;
    idealHeight = height_;
}

CustomSeparatorItemComponent::CustomSeparatorItemComponent(int height) : CustomComponent(false), height_(height) {}

void CustomSeparatorItemComponent::paint(juce::Graphics& g)
{
    const juce::Rectangle<int> bounds = getLocalBounds();
    // A one-pixel grey line through the vertical middle, across the full width.
    const float middle = static_cast<float>(bounds.getY() + bounds.getHeight() / 2);
    g.setColour(juce::Colour(0xff808080));
    g.drawLine(static_cast<float>(bounds.getX()), middle, static_cast<float>(bounds.getRight()), middle, 1.0f);
}

void CustomSeparatorItemComponent::getIdealSize(int& idealWidth, int& idealHeight)
{
    idealWidth = 3;
    idealHeight = height_;
}

// ---- the callback of a shown menu ----

namespace {

class ContextMenuCallback : public juce::ModalComponentManager::Callback {
public:
    // Whether the value at the callback index is a function is fixed here; for any other value,
    // closing the menu does nothing.
    ContextMenuCallback(lua_State* state, int callback, LuaComponent* component, std::shared_ptr<ContextMenuLook> look)
        : callback_(state, callback, component), isFunction_(lua_isfunction(state, callback)), look_(std::move(look))
    {
    }

    // Called once by JUCE when the menu closes: the chosen item's id, or 0.
    void modalStateFinished(int result) override
    {
        if (!isFunction_)
            return;
        // The chosen id is the only argument. A raised error is printed rather than propagated,
        // because this runs from JUCE after the showing call has returned.
        const std::optional<std::string> failure = callback_.call([result](lua_State* state) {
            lua_pushinteger(state, result);
            return 1;
        });
        if (failure) {
            std::fprintf(stderr, "Error in menu callback:\n%s\n", failure->c_str());
            std::fflush(stderr);
        }
        // The reference is dropped after the single call, whether it succeeded or failed.
        callback_.release();
    }

private:
    ScriptCallback callback_;
    bool isFunction_;
    // The menu holds the look by raw pointer; this shared owner keeps it alive until JUCE deletes
    // the callback after the menu closes.
    std::shared_ptr<ContextMenuLook> look_;
};

} // namespace
} // namespace ui

// ---- reading the scripts' tables ----

namespace {

// One entry of a menu as the script describes it, read completely before any JUCE object is made.
struct MenuEntry {
    // Kind decides which fields apply: height for SeparatorLine and Spacer, commandManager and
    // commandId for Command, children for SubMenu, and resultId for Item and SubMenu.
    enum class Kind { SubMenu, SeparatorLine, Spacer, Separator, Command, Item, Header };
    Kind kind = Kind::Header;
    juce::String label;
    int resultId = 0;
    bool disabled = false;
    bool checked = false;
    int height = 0;
    juce::ApplicationCommandManager* commandManager = nullptr;
    int commandId = -1;
    std::vector<MenuEntry> children;
};

// The string or number on top of the stack; Lua's argument error for any other value.
juce::String topString(lua_State* state)
{
    std::size_t length = 0;
    const char* text = luaL_checklstring(state, lua_gettop(state), &length);
    return juce::String::fromUTF8(text, static_cast<int>(length));
}

// entry[name] as a truth value; a function is called with the entry and its result taken. A failing
// function ends the whole call with its message.
bool flagOf(lua_State* state, int entry, const char* name)
{
    // Any value other than a boolean or a function, nil and numbers included, reads as false.
    lua_getfield(state, entry, name);
    bool value = false;
    if (lua_isboolean(state, -1)) {
        value = lua_toboolean(state, -1) != 0;
    } else if (lua_isfunction(state, -1)) {
        lua_pushvalue(state, entry);
        // The function gets the entry table and must return one value, whose truth decides the
        // flag.
        LuaIntf::callProtected(state, 1, 1);
        value = lua_toboolean(state, -1) != 0;
    }
    lua_pop(state, 1);
    return value;
}

// entry[name] truncated to an integer when it is a number, else the fallback.
int integerOf(lua_State* state, int entry, const char* name, int fallback)
{
    lua_getfield(state, entry, name);
    const int value = lua_type(state, -1) == LUA_TNUMBER ? platform::saturatingCast<int>(lua_tonumber(state, -1))
                                                         : fallback;
    lua_pop(state, 1);
    return value;
}

void readEntries(lua_State* state, int items, int& counter, std::vector<MenuEntry>& entries)
{
    // The check runs once per nesting level, since each level pushes a key, an entry, fields and a
    // submenu table. Running short raises a Lua error with this message.
    luaL_checkstack(state, 8, "menu nested too deeply");
    lua_pushnil(state);
    // Entries are read in the order lua_next visits the table, and result ids are handed out in
    // that order.
    while (lua_next(state, items) != 0) {
        const int entry = lua_gettop(state);
        if (!lua_istable(state, entry)) {
            // A non-table value is reported and skipped; only the value is popped, so its key
            // stays for the next lua_next.
            std::fputs("ERROR : ContextMenu - Value is not a table\n", stdout);
            std::fflush(stdout);
            lua_pop(state, 1);
            continue;
        }
        MenuEntry e;
        lua_pushinteger(state, 1);
        lua_gettable(state, entry);
        // entry[1] is the label and must be a string or a number, or a Lua error is raised.
        e.label = topString(state);
        lua_pop(state, 1);
        lua_getfield(state, entry, "id");
        // Only the presence of id matters; its value is never used, because result ids come from
        // the counter.
        const bool hasId = !lua_isnil(state, -1);
        lua_pop(state, 1);
        e.disabled = flagOf(state, entry, "disabled");
        e.checked = flagOf(state, entry, "checked");
        lua_getfield(state, entry, "submenu");
        // A submenu table takes precedence over the special labels below.
        if (lua_istable(state, -1)) {
            e.kind = MenuEntry::Kind::SubMenu;
            readEntries(state, lua_gettop(state), counter, e.children);
            // A submenu gets its id after its children: {"A", id=1}, {"Sub", id=1, submenu={{"B",
            // id=1}}} gives A 1, B 2 and Sub 3 when visited in that order.
            e.resultId = hasId ? counter++ : 0;
        } else if (e.label == "-") {
            e.kind = MenuEntry::Kind::SeparatorLine;
            // A separator line defaults to 9 pixels high and a spacer to 3.
            e.height = integerOf(state, entry, "height", 9);
        } else if (e.label == "--") {
            e.kind = MenuEntry::Kind::Spacer;
            e.height = integerOf(state, entry, "spaceHeight", 3);
        } else if (e.label == "---") {
            e.kind = MenuEntry::Kind::Separator;
        } else if (e.label == "-cmd-") {
            e.kind = MenuEntry::Kind::Command;
            lua_getfield(state, entry, "commandManager");
            // commandManager must be a bound ApplicationCommandManager; any other value raises a
            // Lua error.
            e.commandManager = static_cast<juce::ApplicationCommandManager*>(LuaIntf::checkObject(
                state, lua_gettop(state), LuaIntf::classKeysOf<juce::ApplicationCommandManager>(), false));
            lua_pop(state, 1);
            lua_getfield(state, entry, "label");
            // A missing or non-string label gives an empty label, for which JUCE's addCommandItem
            // shows the command's own name.
            e.label = lua_type(state, -1) == LUA_TSTRING ? topString(state) : juce::String();
            lua_pop(state, 1);
            e.commandId = integerOf(state, entry, "commandId", -1);
        } else if (hasId) {
            e.kind = MenuEntry::Kind::Item;
            e.resultId = counter++;
        } else {
            // A plain label without an id becomes a header that cannot be clicked.
            e.kind = MenuEntry::Kind::Header;
        }
        // Drops everything pushed for this entry but keeps the key, which lua_next needs for the
        // next step.
        lua_settop(state, entry - 1);
        entries.push_back(std::move(e));
    }
}

void buildMenu(juce::PopupMenu& menu, const std::vector<MenuEntry>& entries, const MenuStyle& style)
{
    for (const MenuEntry& e : entries) {
        // Disabled takes precedence over checked when choosing the colour.
        const juce::Colour colour = e.disabled ? style.disabled : e.checked ? style.checked : style.text;
        switch (e.kind) {
        case MenuEntry::Kind::SubMenu: {
            juce::PopupMenu sub;
            buildMenu(sub, e.children, style);
            // With disabledItemsClickable, disabled entries stay enabled and only take the
            // disabled colour.
            if (style.disabledItemsClickable)
                addColouredSubMenu(menu, e.label, sub, e.resultId, true, e.checked, colour);
            else
                menu.addSubMenu(e.label, sub, !e.disabled, juce::Image(), e.checked, e.resultId);
            break;
        }
        case MenuEntry::Kind::SeparatorLine:
            menu.addCustomItem(-1, std::make_unique<ui::CustomSeparatorItemComponent>(e.height));
            break;
        case MenuEntry::Kind::Spacer:
            menu.addCustomItem(-1, std::make_unique<ui::CustomSpacerItemComponent>(e.height));
            break;
        case MenuEntry::Kind::Separator:
            menu.addSeparator();
            break;
        case MenuEntry::Kind::Command:
            // A command entry without a manager or a commandId adds nothing.
            if (e.commandManager && e.commandId != -1)
                menu.addCommandItem(e.commandManager, e.commandId, e.label);
            break;
        case MenuEntry::Kind::Item:
            if (style.disabledItemsClickable)
                menu.addColouredItem(e.resultId, e.label, colour, true, e.checked);
            else
                menu.addItem(e.resultId, e.label, !e.disabled, e.checked);
            break;
        case MenuEntry::Kind::Header:
            menu.addCustomItem(-1, std::make_unique<ui::CustomHeaderItemComponent>(e.label));
            break;
        }
    }
}

// The options table of showContextMenu, read completely before the menu is made.
struct MenuOptions {
    // These defaults apply to any option left out, and to all options when no options table is
    // given.
    bool hasShadow = true;
    bool disabledItemsClickable = false;
    juce::Colour background = juce::Colour(0xff333333);
    juce::Colour text = juce::Colours::white;
    juce::Colour highlight = juce::Colour(0xff488c2a);
    juce::Colour highlightText = juce::Colours::white;
    juce::Colour headerText = juce::Colour(0xffaaaaaa);
    juce::Colour disabledText = juce::Colour(0xff888888);
    juce::Font font;
    int minimumWidth = 0;
    bool hasPoint = false;
    int x = 0;
    int y = 0;
};

MenuOptions readOptions(lua_State* state, int options)
{
    MenuOptions read;
    if (!lua_istable(state, options))
        return read;
    lua_getfield(state, options, "hasShadow");
    // The shadow is shown unless hasShadow is set to false.
    read.hasShadow = lua_isnil(state, -1) || lua_toboolean(state, -1);
    lua_getfield(state, options, "disabledItemClickable");
    read.disabledItemsClickable = lua_toboolean(state, -1) != 0;
    lua_pop(state, 2);
    readOptionalColour(state, options, "backgroundColor", read.background);
    readOptionalColour(state, options, "textColor", read.text);
    readOptionalColour(state, options, "highlightColor", read.highlight);
    readOptionalColour(state, options, "highlightTextColor", read.highlightText);
    readOptionalColour(state, options, "headerTextColor", read.headerText);
    readOptionalColour(state, options, "disabledTextColor", read.disabledText);
    lua_getfield(state, options, "font");
    // Once an options table is given, font is required and must be a userdata; if checkFont gives
    // no record, the default font stays.
    if (lua_isnil(state, -1))
        luaL_error(state, "font is required.");
    if (!lua_isuserdata(state, -1))
        luaL_error(state, "font must be a font object.");
    if (FontRecord* record = checkFont(state, lua_gettop(state)))
        read.font = record->font;
    lua_pop(state, 1);
    lua_getfield(state, options, "minWidth");
    // minWidth, when present, must be a number.
    if (!lua_isnil(state, -1))
        read.minimumWidth = platform::saturatingCast<int>(luaL_checknumber(state, lua_gettop(state)));
    lua_pop(state, 1);
    lua_getfield(state, options, "x");
    lua_getfield(state, options, "y");
    // The point is used only when x and y are both numbers.
    if (lua_type(state, -2) == LUA_TNUMBER && lua_type(state, -1) == LUA_TNUMBER) {
        read.hasPoint = true;
        read.x = platform::saturatingCast<int>(lua_tonumber(state, -2));
        read.y = platform::saturatingCast<int>(lua_tonumber(state, -1));
    }
    lua_pop(state, 2);
    return read;
}

// The scale at which the component appears on the screen, relative to the desktop's global scale.
float screenScaleOf(const juce::Component& component)
{
    juce::AffineTransform transform;
    // Walks from the component up through its parents, composing each transform, plus the desktop
    // scale of the component on the desktop.
    for (const juce::Component* c = &component; c; c = c->getParentComponent()) {
        transform = transform.followedBy(c->getTransform());
        if (c->isOnDesktop())
            transform = transform.scaled(c->getDesktopScaleFactor());
    }
    // The mean of the two axis scales: the editor is only ever scaled uniformly, never rotated.
    const float scale = (std::abs(transform.mat00) + std::abs(transform.mat11)) / 2.0f;
    return scale / juce::Desktop::getInstance().getGlobalScaleFactor();
}

int showContextMenuIn(lua_State* state)
{
    LuaComponent* component = stateGui(state);
    const float scale = screenScaleOf(*component);
    // Options are read before the item table is checked, so bad options raise an error even when
    // no menu would be shown.
    const MenuOptions options = readOptions(state, 3);
    if (!lua_istable(state, 1)) {
        // Returns -1 when there is no item table and 0 once a menu is shown; the choice arrives
        // later through the callback.
        lua_pushinteger(state, -1);
        return 1;
    }
    // Result ids start at 1, leaving 0 for a dismissed menu.
    int counter = 1;
    std::vector<MenuEntry> entries;
    readEntries(state, 1, counter, entries);

    // Everything the script said is read: from here on nothing raises a Lua error.
    auto look = std::make_shared<ui::ContextMenuLook>();
    look->font = options.font;
    look->dropShadow = options.hasShadow;
    look->backgroundColour = options.background;
    look->minimumWidth = options.minimumWidth;
    // Transparent, so only the rounded body drawn by the look is visible.
    look->setColour(juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);
    look->setColour(juce::PopupMenu::textColourId, options.text);
    look->setColour(juce::PopupMenu::highlightedBackgroundColourId, options.highlight);
    look->setColour(juce::PopupMenu::highlightedTextColourId, options.highlightText);
    look->setColour(juce::PopupMenu::headerTextColourId, options.headerText);
    MenuStyle style;
    style.text = look->findColour(juce::PopupMenu::textColourId);
    // Checked entries use the normal text colour.
    style.checked = style.text;
    style.disabled = options.disabledText;
    style.disabledItemsClickable = options.disabledItemsClickable;

    juce::PopupMenu menu;
    menu.setLookAndFeel(look.get());
    buildMenu(menu, entries, style);

    // Without a point, the menu is placed against an 80 × 1 area at the screen origin.
    juce::Rectangle<int> target(0, 0, 80, 1);
    if (options.hasPoint) {
        const juce::Point<int> origin = component->getScreenPosition();
        // The point is given in the component's unscaled units: with scale 1.5 and x 11 the offset
        // is 11 × 1.5 + 0.5 = 17 after truncation.
        target.setPosition(origin.x + static_cast<int>(options.x * static_cast<double>(scale) + 0.5),
                           origin.y + static_cast<int>(options.y * static_cast<double>(scale) + 0.5));
    }
    // JUCE owns the callback once it is passed to showMenuAsync.
    auto* callback = new ui::ContextMenuCallback(state, 2, component, std::move(look));
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(component).withTargetScreenArea(target),
                       callback);
    lua_pushinteger(state, 0);
    return 1;
}

} // namespace

void addMenuItemsFromTable(juce::PopupMenu& menu, lua_State* state, int items, int& counter, const MenuStyle& style)
{
    // A negative stack index is made absolute because readEntries pushes values onto the stack;
    // pseudo-indices such as the registry's are left as they are.
    if (items < 0 && items > LUA_REGISTRYINDEX)
        items = lua_gettop(state) + items + 1;
    std::vector<MenuEntry> entries;
    readEntries(state, items, counter, entries);
    buildMenu(menu, entries, style);
}

void addColouredSubMenu(juce::PopupMenu& menu, const juce::String& label, const juce::PopupMenu& subMenu,
                        int resultId, bool enabled, bool ticked, juce::Colour colour)
{
    juce::PopupMenu::Item item(label);
    item.itemID = resultId;
    // The submenu is copied into the item.
    item.subMenu = std::make_unique<juce::PopupMenu>(subMenu);
    // An empty submenu without its own id is disabled, whatever enabled says.
    item.isEnabled = enabled && (resultId != 0 || subMenu.getNumItems() > 0);
    item.isTicked = ticked;
    item.colour = colour;
    menu.addItem(std::move(item));
}

int showContextMenu(lua_State* state)
{
    // Fixes the stack at three values so that a missing callback or options table reads as nil at
    // indices 2 and 3.
    lua_settop(state, 3);
    return showContextMenuIn(state);
}

void registerContextMenuFunctions(lua_State* state)
{
    // Adds showContextMenu to the global platformGUI module.
    LuaIntf::ModuleBinding::bind(state, LuaIntf::LuaRef::globals(state), "platformGUI")
        .addFunction("showContextMenu", &showContextMenu);
}

} // namespace orv
