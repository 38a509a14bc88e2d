#pragma once
// The drawing-operation list: a flat Lua table {n = count, code, arguments..., code, arguments...}
// that an editor script returns from "onPaint", executed on a JUCE graphics context without calling
// back into Lua except for painter objects. Message thread; the caller holds the state's lock.

#include <juce_graphics/juce_graphics.h>

#include <lua.hpp>

namespace orv {

class LuaComponent;

// Executes the list on top of the stack (which stays there) on g, protected: a Lua error raised by an
// operation, or a value that is not a table, is printed like the component's callback errors and
// ends the list. The component may be null (drawing into a bitmap). False when an error ended it.
bool executeDrawingOperations(LuaComponent* component, lua_State* state, juce::Graphics& g);

// The same, unprotected: errors are raised as Lua errors to the caller (a bound function).
void executeDrawingOperationsUnprotected(LuaComponent* component, lua_State* state, juce::Graphics& g, int list);

// A script colour 0xRRGGBBAA as JUCE's ARGB colour.
juce::Colour packedColour(lua_Number value);

// table[key] as a script colour into colour when the key holds a value; nil leaves colour as it is
// and any other non-number raises Lua's type error (number expected).
void readOptionalColour(lua_State* state, int table, const char* key, juce::Colour& colour);

} // namespace orv
