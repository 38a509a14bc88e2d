#pragma once
// orv::ui::PainterObject: a native object that an editor script lists in its drawing operations,
// where it paints itself (operation 500). Scripts see it as pluginGUI.PainterObject, which has no
// constructor; concrete painters register their own classes with it as super class.
// Message thread only.

#include <juce_graphics/juce_graphics.h>

#include <lua.hpp>

namespace orv::ui {

class PainterObject {
public:
    // True when the object wants to be painted again.
    virtual bool NeedsUpdate() = 0;
    // Paints with the object's top-left corner at (x, y) of the drawing's coordinates.
    virtual void Paint(int x, int y, juce::Graphics& g) = 0;

protected:
    // Painters are owned and destroyed through their concrete classes.
    virtual ~PainterObject() = default;
};

// Registers pluginGUI.PainterObject in the state; raises Lua errors (call from a protected call).
void registerPainterObjectClass(lua_State* state);

// The painter at the stack index, checked the way bound methods check their object (raises
// "expect userdata, got %s" or "%s expected, got %s").
PainterObject* checkPainterObject(lua_State* state, int index);

} // namespace orv::ui
