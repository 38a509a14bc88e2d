#pragma once
// platformGUI's window, scaling and child-component functions: the size of the window and of the
// dialog around it, the display's limits, the corner resizer, and the tree of child components that
// scripts build. Message thread, in a component's Lua state.

#include <juce_gui_basics/juce_gui_basics.h>

#include <lua.hpp>

namespace orv {

// Adds the functions to the table on top of the stack (platformGUI).
void registerWindowFunctions(lua_State* state);

// Where the height of the standalone program's bar above the editor comes from (the plug-in layer
// sets it while the library loads; without it the bar counts as 0 pixels).
void setStandaloneBarHeightSource(int (*source)());

// The scale at which a GUI with these screen bounds, drawn at `scale`, would reach the bottom of the
// usable area less the bar's height.
float maximumScaling(juce::Rectangle<int> bounds, juce::Rectangle<int> usableArea, int barHeight, float scale);

// Where a dialog of the given size goes when its content changes from oldContent to newContent:
// centred on its old place, then kept inside the usable area.
juce::Point<int> resizedDialogPosition(juce::Rectangle<int> dialog, juce::Point<int> oldContent,
                                       juce::Point<int> newContent, juce::Rectangle<int> usableArea);

} // namespace orv
