/*
 * Binds bitmap objects into Lua. Each Lua userdata holds only a pointer to a heap BitmapRecord,
 * and a process-wide set of live records lets checkBitmap turn a pointer to a freed record into
 * null instead of using it. Creation functions build a record with newRecord and hand it out with
 * pushBitmap. Created, cropped and cloned bitmaps are also marked editable for the calling main
 * component, which Clear requires; loaded PNGs and views are not marked. Records are freed by Lua
 * collection unless cached; views are also freed by releaseBitmapsOf when their owning component
 * goes.
 */
#include "editor/bitmaps.h"

#include "editor/cached_bitmaps.h"
#include "editor/lua_component.h"
#include "editor/lua_interface.h"
#include "platform/convert.h"

#include <png.h>

#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace orv {
namespace {

// Registry name of the metatable. luaL_checkudata in checkBitmap and collectBitmap rejects any
// userdata that does not carry it.
constexpr const char* kBitmapMeta = "LuaComponent.bitmap";

// Records alive (so that one is never freed twice) and, per main component, the editable ones.
std::set<BitmapRecord*>& liveRecords()
{
    static std::set<BitmapRecord*> live;
    return live;
}
std::map<LuaComponent*, std::set<const BitmapRecord*>>& editableSets()
{
    static std::map<LuaComponent*, std::set<const BitmapRecord*>> sets;
    return sets;
}

void freeRecord(BitmapRecord* record)
{
    // Erasing from the live set decides ownership. A pointer that is not live, whether already
    // freed or never made here, is left alone, so freeing the same record a second time does
    // nothing.
    if (!record || liveRecords().erase(record) == 0)
        return;
    // The record is removed from every component's editable set, so a later record allocated at
    // the same address does not inherit editability.
    for (auto& [component, editable] : editableSets())
        editable.erase(record);
    delete record;
}

BitmapRecord* newRecord(juce::Image image)
{
    auto* record = new BitmapRecord;
    record->image = std::move(image);
    liveRecords().insert(record);
    return record;
}

// Gives the bytes per pixel of the caller's packed data in createBitmap, not of JUCE's own
// storage. Every format other than ARGB and RGB counts as 1.
int bytesPerPixel(juce::Image::PixelFormat format)
{
    switch (format) {
    case juce::Image::ARGB: return 4;
    case juce::Image::RGB: return 3;
    default: return 1;
    }
}

int integerArgument(lua_State* state, int index)
{
    return platform::saturatingCast<int>(luaL_checknumber(state, index));
}

juce::Image deepCopy(const juce::Image& image)
{
    // createCopy gives the copy its own pixels. A plain juce::Image copy shares them, which
    // newViewOnImageData relies on.
    return image.createCopy();
}

// JUCE's PNG decoder, built against the system's libpng, returns from libpng's error callback
// instead of jumping out of it, so corrupt data crashes the process. Data is first decoded in full
// through libpng's own simplified interface, which contains its errors; only data that passes is
// handed to JUCE.
juce::Image decodePng(const void* data, std::size_t size)
{
    png_image check{};
    check.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&check, data, size))
        return {};
    check.format = PNG_FORMAT_RGBA;
    // With RGBA requested, the buffer holds width × height × 4 bytes, for example 400 bytes for a
    // 10 × 10 image.
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(check));
    // A row stride of 0 asks for packed rows. The whole image is decoded here only to learn
    // whether it decodes; the pixels are then dropped.
    const bool valid = png_image_finish_read(&check, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&check);
    if (!valid)
        return {};
    // The false argument makes the stream read the caller's buffer in place, so the data must stay
    // alive for this call.
    juce::MemoryInputStream stream(data, size, false);
    return juce::PNGImageFormat().decodeImage(stream);
}

int createBitmap(lua_State* state)
{
    LuaComponent* main = mainComponent(state);
    const int width = integerArgument(state, 1);
    const int height = integerArgument(state, 2);
    // With no default given, luaL_checkoption makes the format argument required. It returns the
    // argument's index in formats, so pixelFormats must match formats entry for entry.
    static const char* const formats[] = {"single", "rgb", "rgba", nullptr};
    static const juce::Image::PixelFormat pixelFormats[] = {juce::Image::SingleChannel, juce::Image::RGB,
                                                            juce::Image::ARGB};
    const juce::Image::PixelFormat format = pixelFormats[luaL_checkoption(state, 3, nullptr, formats)];
    const int bytes = bytesPerPixel(format);
    std::size_t length = 0;
    const char* data = lua_isnoneornil(state, 4) ? nullptr : luaL_checklstring(state, 4, &length);
    // The expected size is computed in 64 bits, with negative sizes counted as 0; for example, 100
    // × 50 rgba expects 20000 bytes. When data is given, a wrong length is reported before an
    // invalid size.
    const long long expected = static_cast<long long>(std::max(width, 0)) * std::max(height, 0) * bytes;
    if (data && static_cast<long long>(length) != expected)
        luaL_error(state, "Data size is %d, expected %d (width * height * %d byte per pixel)", static_cast<int>(length),
                   static_cast<int>(expected), bytes);
    if (width <= 0 || height <= 0)
        luaL_error(state, "Bitmap size %d x %d is not valid.", width, height);
    juce::Image image(format, width, height, true);
    if (data) {
        juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        const auto* source = reinterpret_cast<const juce::uint8*>(data);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Source rows are packed with no padding. rgba bytes come in R, G, B, A order, and
                // rgb pixels get alpha 255.
                const juce::uint8* in = source + (static_cast<std::size_t>(y) * width + x) * bytes;
                juce::uint8* out = pixels.getPixelPointer(x, y);
                if (format == juce::Image::ARGB)
                    reinterpret_cast<juce::PixelARGB*>(out)->setARGB(in[3], in[0], in[1], in[2]);
                else if (format == juce::Image::RGB)
                    reinterpret_cast<juce::PixelRGB*>(out)->setARGB(255, in[0], in[1], in[2]);
                else
                    *out = in[0];
            }
        }
    }
    BitmapRecord* record = newRecord(std::move(image));
    markEditable(main, record);
    pushBitmap(state, record);
    return 1;
}

int loadPNGFile(lua_State* state)
{
    mainComponent(state);
    const char* path = luaL_checkstring(state, 1);
    // Relative paths are resolved against the process's current working directory.
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path));
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        luaL_error(state, "Could not open PNG file: %s", path);
    juce::MemoryBlock data;
    stream.readIntoMemoryBlock(data);
    juce::Image image = decodePng(data.getData(), data.getSize());
    if (!image.isValid())
        luaL_error(state, "PNG file %s is not valid.", path);
    pushBitmap(state, newRecord(std::move(image)));
    return 1;
}

int loadPNGString(lua_State* state)
{
    mainComponent(state);
    std::size_t length = 0;
    const char* data = luaL_checklstring(state, 1, &length);
    juce::Image image = decodePng(data, length);
    if (!image.isValid())
        luaL_error(state, "Provided PNG data is not valid.");
    pushBitmap(state, newRecord(std::move(image)));
    return 1;
}

// Pushes true only when the file opened, was reset to empty and the PNG was written. A failing
// step yields false rather than a Lua error, and a freed bitmap yields no result at all.
int savePNGFile(lua_State* state)
{
    BitmapRecord* record = checkBitmap(state, 1);
    const char* path = luaL_checkstring(state, 2);
    if (!record)
        return 0;
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path));
    // A file written anew: what was there before is replaced, not appended to.
    juce::FileOutputStream stream(file, 16384);
    bool written = stream.openedOk() && stream.setPosition(0) && stream.truncate().wasOk();
    written = written && juce::PNGImageFormat().writeImageToStream(record->image, stream);
    lua_pushboolean(state, written);
    return 1;
}

int cropBitmap(lua_State* state)
{
    LuaComponent* main = mainComponent(state);
    BitmapRecord* record = checkBitmap(state, 1);
    if (!record)
        return 0;
    if (record->image.getFormat() != juce::Image::ARGB)
        luaL_error(state, "cropBitmap: bitmap must be in RGBA format.");
    const int granularity = platform::saturatingCast<int>(luaL_optnumber(state, 2, 1));
    // Snapping divides by the granularity: below 1 it snaps to single pixels.
    const int g = std::max(1, granularity);
    const int w = record->image.getWidth();
    const int h = record->image.getHeight();
    if (w <= 0)
        return 0;
    // The bounds start inverted so that the first pixel with non-zero alpha sets all four. right
    // stays -1 when every pixel is transparent, and then nothing is returned.
    int left = w, right = -1, top = h, bottom = -1;
    {
        const juce::Image::BitmapData pixels(record->image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (reinterpret_cast<const juce::PixelARGB*>(pixels.getPixelPointer(x, y))->getAlpha() != 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
    }
    if (right < 0)
        return 0;
    // The box is snapped outward to the grid: with g = 8, left = 5 and right = 20, x = 0 and width
    // = 24. The far edge always moves past the last pixel, so right = 24 gives a width of 32. The
    // box can therefore reach beyond the image, and that part of the new bitmap stays transparent.
    const int x = g * (left / g);
    const int y = g * (top / g);
    const int width = (right - right % g + g) - x;
    const int height = (bottom - bottom % g + g) - y;
    // When the box has the source's own size, the source userdata itself is returned, with no new
    // record and no change to its editable mark.
    if (width == w && height == h) {
        lua_pushvalue(state, 1);
    } else {
        juce::Image cropped(juce::Image::ARGB, width, height, true);
        {
            // Graphics is scoped so that drawing ends before the image is moved into the record.
            // Drawing at -x, -y puts the box's corner at 0, 0.
            juce::Graphics g2(cropped);
            g2.drawImageAt(record->image, -x, -y);
        }
        BitmapRecord* result = newRecord(std::move(cropped));
        markEditable(main, result);
        pushBitmap(state, result);
    }
    lua_pushinteger(state, x);
    lua_pushinteger(state, y);
    lua_pushinteger(state, width);
    lua_pushinteger(state, height);
    return 5;
}

// ---- methods ----

int pixelFormat(lua_State* state)
{
    BitmapRecord* record = checkBitmap(state, 1);
    if (!record)
        return 0;
    switch (record->image.getFormat()) {
    case juce::Image::ARGB: lua_pushstring(state, "rgba"); return 1;
    case juce::Image::RGB: lua_pushstring(state, "rgb"); return 1;
    case juce::Image::SingleChannel: lua_pushstring(state, "single"); return 1;
    default: return 0;
    }
}

int width(lua_State* state)
{
    BitmapRecord* record = checkBitmap(state, 1);
    if (!record)
        return 0;
    lua_pushinteger(state, record->image.getWidth());
    return 1;
}

int height(lua_State* state)
{
    BitmapRecord* record = checkBitmap(state, 1);
    if (!record)
        return 0;
    lua_pushinteger(state, record->image.getHeight());
    return 1;
}

int editable(lua_State* state)
{
    LuaComponent* main = mainComponent(state);
    BitmapRecord* record = checkBitmap(state, 1);
    if (!record)
        return 0;
    lua_pushboolean(state, isEditableBitmap(main, record));
    return 1;
}

// Arguments are checked before the freed-record test, so bad arguments raise an error even on a
// freed bitmap. The scale replaces the old one, whereas MoveOrigin adds to the origin.
int setScaling(lua_State* state)
{
    BitmapRecord* record = checkBitmap(state, 1);
    const lua_Number scale = luaL_checknumber(state, 2);
    if (record)
        record->scale = static_cast<float>(scale);
    return 0;
}

int moveOrigin(lua_State* state)
{
    BitmapRecord* record = checkBitmap(state, 1);
    const lua_Number dx = luaL_checknumber(state, 2);
    const lua_Number dy = luaL_checknumber(state, 3);
    if (record) {
        record->originX += static_cast<float>(dx);
        record->originY += static_cast<float>(dy);
    }
    return 0;
}

int clone(lua_State* state)
{
    LuaComponent* main = mainComponent(state);
    BitmapRecord* record = checkBitmap(state, 1);
    if (!record)
        return 0;
    // The copy has its own pixels and carries over scale and origin. It is editable for the
    // calling component even when the source was not.
    BitmapRecord* copy = newRecord(deepCopy(record->image));
    copy->scale = record->scale;
    copy->originX = record->originX;
    copy->originY = record->originY;
    markEditable(main, copy);
    pushBitmap(state, copy);
    return 1;
}

int newViewOnImageData(lua_State* state)
{
    LuaComponent* main = mainComponent(state);
    BitmapRecord* record = checkBitmap(state, 1);
    const lua_Number dx = luaL_checknumber(state, 2);
    const lua_Number dy = luaL_checknumber(state, 3);
    const lua_Number s = luaL_checknumber(state, 4);
    if (!record)
        return 0;
    // The view shares the source's pixels, so a change through either shows in both. Its scale
    // multiplies the source's (2 × 0.5 gives 1), and its origin is offset by dx, dy. viewOwner
    // ties the view to the calling component for releaseBitmapsOf, and the view is not editable.
    BitmapRecord* view = newRecord(record->image);
    view->scale = static_cast<float>(s) * record->scale;
    view->originX = record->originX + static_cast<float>(dx);
    view->originY = record->originY + static_cast<float>(dy);
    view->viewOwner = main;
    pushBitmap(state, view);
    return 1;
}

int copyAlphaChannel(lua_State* state)
{
    LuaComponent* main = mainComponent(state);
    BitmapRecord* record = checkBitmap(state, 1);
    if (!record)
        return 0;
    if (record->image.getFormat() == juce::Image::RGB)
        luaL_error(state, "Image has no alpha channel.");
    std::printf("TODO Copy alpha only channel %s %d\n", __FILE__, __LINE__);
    std::fflush(stdout);
    BitmapRecord* copy = newRecord(deepCopy(record->image));
    markEditable(main, copy);
    pushBitmap(state, copy);
    return 1;
}

int invertAlphaChannel(lua_State* state)
{
    mainComponent(state);
    BitmapRecord* record = checkBitmap(state, 1);
    if (!record)
        return 0;
    juce::Image& image = record->image;
    if (image.getFormat() == juce::Image::RGB)
        luaL_error(state, "Image has no alpha channel.");
    // Inverts in place without checking editability. ARGB pixels get 255 minus their alpha (200
    // becomes 55), and single-channel pixels get 255 minus their value.
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) {
            juce::uint8* pixel = pixels.getPixelPointer(x, y);
            if (image.getFormat() == juce::Image::ARGB) {
                auto* argb = reinterpret_cast<juce::PixelARGB*>(pixel);
                argb->setAlpha(static_cast<juce::uint8>(255 - argb->getAlpha()));
            } else {
                *pixel = static_cast<juce::uint8>(255 - *pixel);
            }
        }
    return 0;
}

int clear(lua_State* state)
{
    LuaComponent* main = mainComponent(state);
    BitmapRecord* record = checkBitmap(state, 1);
    if (!record)
        return 0;
    // Only records that this component created, cropped or cloned pass this check. The clear then
    // sets every pixel of the bounds to zero.
    if (!isEditableBitmap(main, record))
        luaL_error(state, "image:Clear() can only be called on editable images.");
    record->image.clear(record->image.getBounds());
    return 0;
}

// Collection never raises (the main component may be gone by then): the record is freed unless the
// cache owns it or the component's destruction freed it already.
int collectBitmap(lua_State* state)
{
    // The slot is nulled first so that any later use of this userdata reads null, and checkBitmap
    // then returns null.
    auto** slot = static_cast<BitmapRecord**>(luaL_checkudata(state, 1, kBitmapMeta));
    BitmapRecord* record = *slot;
    *slot = nullptr;
    // The live check covers records that releaseBitmapsOf has already freed. Cached records are
    // left to the cache.
    if (record && liveRecords().count(record) && !isCachedBitmap(record))
        freeRecord(record);
    return 0;
}

} // namespace

BitmapRecord* checkBitmap(lua_State* state, int index)
{
    // Raises a Lua error for a value that is not a bitmap userdata. Returns null for a record that
    // is no longer live, and callers then return nothing.
    BitmapRecord* record = *static_cast<BitmapRecord**>(luaL_checkudata(state, index, kBitmapMeta));
    return record && liveRecords().count(record) ? record : nullptr;
}

void pushBitmap(lua_State* state, BitmapRecord* record)
{
    // The userdata holds only the pointer; ownership stays with the live set.
    auto** slot = static_cast<BitmapRecord**>(lua_newuserdata(state, sizeof(BitmapRecord*)));
    *slot = record;
    luaL_getmetatable(state, kBitmapMeta);
    lua_setmetatable(state, -2);
}

bool isEditableBitmap(LuaComponent* component, const BitmapRecord* record)
{
    const auto found = editableSets().find(component);
    return found != editableSets().end() && found->second.count(record) != 0;
}

void markEditable(LuaComponent* component, BitmapRecord* record)
{
    editableSets()[component].insert(record);
}

void releaseBitmapsOf(LuaComponent* component)
{
    // Views are gathered first because freeRecord erases from the live set, which would invalidate
    // the loop's iterator. Only views owned by the component are freed. Other records stay live
    // but lose their editable mark when the component's set is erased.
    std::vector<BitmapRecord*> views;
    for (BitmapRecord* record : liveRecords())
        if (record->viewOwner == component && !isCachedBitmap(record))
            views.push_back(record);
    for (BitmapRecord* view : views)
        freeRecord(view);
    editableSets().erase(component);
}

void registerBitmapFunctions(lua_State* state)
{
    // The caller's table is at the top of the stack on entry. Its index is taken before anything
    // is pushed, so addFunctions still reaches it.
    const int table = lua_gettop(state);
    registerMetatable(state, kBitmapMeta, {
        {"__gc", collectBitmap},
        {"PixelFormat", pixelFormat},
        {"Width", width},
        {"Height", height},
        {"Editable", editable},
        {"SetScaling", setScaling},
        {"MoveOrigin", moveOrigin},
        {"Clone", clone},
        {"NewViewOnImageData", newViewOnImageData},
        {"CopyAlphaChannel", copyAlphaChannel},
        {"InvertAlphaChannel", invertAlphaChannel},
        {"Clear", clear},
    });
    addFunctions(state, table, {
        {"createBitmap", createBitmap},
        {"loadPNGFile", loadPNGFile},
        {"loadPNGString", loadPNGString},
        {"savePNGFile", savePNGFile},
        {"cropBitmap", cropBitmap},
    });
}

} // namespace orv
