#pragma once
// Font objects of the editor scripts: full userdata with the registry metatable "LuaComponent.font",
// each owning a font record; platformGUI's font functions (createFont, measureText, getTextWidth,
// getMultiTextWidth). Message thread, in a component's Lua state.

#include <juce_graphics/juce_graphics.h>

#include <lua.hpp>

namespace orv {

struct FontRecord {
    juce::Font font;
    // Half of (ascent - descent) of the font as first made: added to a box's vertical centre, it
    // gives the baseline that centres a line of text in the box.
    float centringOffset = 0.0f;
};

// Creates the "LuaComponent.font" metatable and adds the font functions to the table on top of the
// stack (platformGUI). Raises Lua errors.
void registerFontFunctions(lua_State* state);

// The record of the font object at the index (raises Lua's type error for another value); null when
// the object's record is gone.
FontRecord* checkFont(lua_State* state, int index);

// The justification argument: 1 top-left, 2 top-centred, 3 top-right; raises the argument error
// "expected justification integer 1, 2 or 3" otherwise.
juce::Justification checkJustification(lua_State* state, int index);

// The library guiutil (measureText, createFont, createCustomTypeface), for states that build
// typefaces outside an editor; leaves the table on the stack. No start-up path opens it.
int luaopen_guiutil(lua_State* state);

} // namespace orv
