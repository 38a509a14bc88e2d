#pragma once
// Bitmap objects of the editor scripts: full userdata with the registry metatable
// "LuaComponent.bitmap", each holding a bitmap record (a shared JUCE image with its scale and
// origin); platformGUI's bitmap functions. Message thread, in a component's Lua state.

#include <juce_graphics/juce_graphics.h>

#include <lua.hpp>

namespace orv {

class LuaComponent;

struct BitmapRecord {
    juce::Image image;
    float scale = 1.0f;
    float originX = 0.0f;
    float originY = 0.0f;
    // The main component whose destruction frees this record (views not cached), else null.
    LuaComponent* viewOwner = nullptr;
};

// Creates the "LuaComponent.bitmap" metatable and adds the bitmap functions to the table on top of
// the stack (platformGUI). Raises Lua errors.
void registerBitmapFunctions(lua_State* state);

// The record of the bitmap object at the index (raises Lua's type error for another value); null when
// the object's record is gone.
BitmapRecord* checkBitmap(lua_State* state, int index);

// Pushes a new bitmap object owning the record.
void pushBitmap(lua_State* state, BitmapRecord* record);

// Called by a main component being destroyed: frees its views still alive and forgets which records
// it counted as editable.
void releaseBitmapsOf(LuaComponent* component);

// Whether the main component counts the record as editable (it may be cleared and painted into).
bool isEditableBitmap(LuaComponent* component, const BitmapRecord* record);
void markEditable(LuaComponent* component, BitmapRecord* record);

} // namespace orv
