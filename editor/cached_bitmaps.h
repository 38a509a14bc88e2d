#pragma once
// Cached bitmaps and rendering into bitmaps. The store of cached bitmaps is one for the whole process,
// shared by every editor window and Lua state, so that a second or re-opened editor finds what an
// earlier one rendered; it owns every record ever cached for the rest of the process. Every access
// takes the store's lock (any thread). The render functions run on the message thread in a
// component's Lua state.

#include <juce_graphics/juce_graphics.h>

#include <lua.hpp>

#include <optional>
#include <string>

namespace orv {

struct BitmapRecord;

struct CachedBitmap {
    BitmapRecord* record = nullptr; // null when the name was cached without a bitmap
    bool editable = false;          // the record was editable when it was cached
    std::optional<std::string> text;
};

// Caches the record (possibly null) under the name, replacing an earlier entry of that name; a text
// replaces the name's earlier text, no text keeps it. The store owns the record from now on.
void addCachedBitmap(const std::string& name, BitmapRecord* record, bool editable,
                     const std::optional<std::string>& text);
// The entry of the name, or nothing when the name was never cached.
std::optional<CachedBitmap> findCachedBitmap(const std::string& name);
// True when the store owns the record.
bool isCachedBitmap(const BitmapRecord* record);

// Adds addCachedBitmap, getCachedBitmap, renderGCOnBitmap and renderGCOnBluredBitmap to the table on
// top of the stack (platformGUI).
void registerCachedBitmapFunctions(lua_State* state);

// The size of the surface that drawing commands are rendered on for a bitmap of width × height when
// the bitmap's size is `ratio` times the surface's.
juce::Rectangle<int> renderSurfaceSize(int width, int height, float ratio);

} // namespace orv
