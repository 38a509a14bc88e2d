#pragma once
// Context menus of the editor scripts: platformGUI.showContextMenu turns a table of item tables into
// a JUCE popup menu drawn by a look of its own, shows it without blocking at a point of the current
// component, and later hands the chosen item's result id to a script function (0 when the menu was
// dismissed).
//
// Item ids are counted per call from 1 in table order, shared by all sub-menu levels; a sub-menu
// item takes its id after everything inside it. Entries labelled "-", "--" and "---" are a separator
// line, a spacer and JUCE's separator; an entry without "id" is a section header.
//
// Everything reads the scripts' tables completely before the first JUCE object of a menu exists, so
// a bad table raises its Lua error with nothing of the menu built. Message thread, in a component's
// Lua state, under its lock.

#include <juce_gui_basics/juce_gui_basics.h>

#include <lua.hpp>

#include <memory>

namespace orv {

class LuaComponent;

namespace ui {

// The look of the context menus: a rounded background in its own colour with a grey outline, items
// 17 units high and at least `minimumWidth` wide, bold section headers.
class ContextMenuLook : public juce::LookAndFeel_V4 {
public:
    ContextMenuLook();

    juce::Font font;
    juce::Colour backgroundColour = juce::Colours::transparentBlack;
    bool dropShadow = true;
    int minimumWidth = 0;

    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    int getMenuWindowFlags() override;
    bool shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&) override;
};

// A bold label that cannot be chosen; 1.25 times the width of an item with the same text, 17 high.
class CustomHeaderItemComponent : public juce::PopupMenu::CustomComponent {
public:
    explicit CustomHeaderItemComponent(const juce::String& label);
    void paint(juce::Graphics& g) override;
    void getIdealSize(int& idealWidth, int& idealHeight) override;
};

// An empty gap of the given height.
class CustomSpacerItemComponent : public juce::PopupMenu::CustomComponent {
public:
    explicit CustomSpacerItemComponent(int height);
    void getIdealSize(int& idealWidth, int& idealHeight) override;

private:
    int height_;
};

// A grey line across the middle of an entry of the given height.
class CustomSeparatorItemComponent : public juce::PopupMenu::CustomComponent {
public:
    explicit CustomSeparatorItemComponent(int height);
    void paint(juce::Graphics& g) override;
    void getIdealSize(int& idealWidth, int& idealHeight) override;

private:
    int height_;
};

} // namespace ui

// Colours and behaviour that every level of one menu shares.
struct MenuStyle {
    juce::Colour text = juce::Colours::white;
    juce::Colour disabled = juce::Colour(0xff888888);
    juce::Colour checked = juce::Colours::white;
    bool disabledItemsClickable = false;
};

// Adds the entries of the items table at the stack index to the menu, numbering ids from `counter`
// (advanced past the ids it gives). Raises the Lua errors of a bad entry before the menu changes.
void addMenuItemsFromTable(juce::PopupMenu& menu, lua_State* state, int items, int& counter, const MenuStyle& style);

// Adds a sub-menu item (a copy of subMenu) with its own text colour; it is enabled when `enabled`
// and either it has an id or the sub-menu has items.
void addColouredSubMenu(juce::PopupMenu& menu, const juce::String& label, const juce::PopupMenu& subMenu,
                        int resultId, bool enabled, bool ticked, juce::Colour colour);

// platformGUI.showContextMenu (items, callback, options), bound through the binding layer: 0 when the
// menu was put up (also when it has nothing to show), -1 when items is not a table. Pushes its result.
int showContextMenu(lua_State* state);

// Adds showContextMenu to platformGUI. Raises Lua errors (call from a protected call).
void registerContextMenuFunctions(lua_State* state);

} // namespace orv
